// Band templates that once built with records in the wrong cells or placeholders left: each
// now fills as its author meant or is refused, naming the place; Check lists the same
// refusal, with the same place, without building.
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

class BandFaultsTest : public EngineTest {};

std::unique_ptr<TMemDataSet> Names(const std::vector<std::string>& names) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->AddColumn("GRID", TFieldType::ftInteger);
  ds->AddColumn("P_NAME", TFieldType::ftString);
  ds->AddColumn("TADD", TFieldType::ftString);
  int32_t key = 0;
  for (const std::string& n : names) ds->AppendRow({Variant(static_cast<int64_t>(key++ % 2)), Variant(n), Variant(n)});
  return ds;
}

struct TFaultCase {
  std::string name;
  TTemplate shape;
  std::vector<std::string> bands;  // bound to the data set, each variable to P_NAME
  std::string tables = {};         // the filled result, when it builds
  std::string refusal = {};        // the message, when it is refused
  std::string join = {};           // "R A": the two bands joined by GRID 0 and 1; "R R": a self-join
  std::string format = {};         // the format of every variable
  std::string firstName = "Анна";  // the first record's name
};

TEST_P(BandFaultsTest, FillsAsMeantOrRefusesNamingThePlace) {
  const std::vector<TFaultCase> cases = {
      {"the counter in the row's last cell",
       TTemplate().Table({{{"#(R(N).Name)", "#(N)"}, "data1"}}),
       {"R"},
       "Анна\t1.\nБорис\t2.\nВера\t3.\n\n"},
      {"the counter and a variable twice in a row",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)", "#(N)", "#(R(N).Name)"}, "data1"}}),
       {"R"},
       "1.\tАнна\t1.\tАнна\n2.\tБорис\t2.\tБорис\n3.\tВера\t3.\tВера\n\n"},
      {"two bands of two tables counting with one counter",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}).Para("").Table({{{"#(N)", "#(S(N).Name)"}, "data2"}}),
       {"R", "S"},
       "1.\tАнна\n2.\tБорис\n3.\tВера\n\n1.\tАнна\n2.\tБорис\n3.\tВера\n\n"},
      // The native host writes a band's records in one go until a value breaks a paragraph.
      {"a value of two paragraphs in the row's last placeholder",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}),
       {"R"},
       "1.\tАнна\nП\n2.\tБорис\n3.\tВера\n\n",
       "",
       "",
       "",
       "Анна\nП"},
      {"two bands in one bookmarked row",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)", "#(S(N).Name)"}, "data1"}}),
       {"R", "S"},
       "",
       "Секции \"R\" и \"S\" объявлены в одной закладке data1: у каждой секции своя закладка"},
      {"a joined pair in one bookmark",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)", "#(A(N).Name)"}, "data1"}}),
       {"R", "A"},
       "",
       "Секции \"R\" и \"A\" объявлены в одной закладке data1: у каждой секции своя закладка",
       "R A"},
      {"a band joined with itself",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}),
       {"R"},
       "",
       "Секция \"R\" связана сама с собой: связываются две секции, каждая в своей строке",
       "R R"},
      {"one band under two bookmarks",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}).Para("").Table({{{"#(R(N).Name)"}, "data2"}}),
       {"R"},
       "",
       "Переменная \"#(R(N).Name)\" секции \"R\" объявлена в закладке data2, а секция — в закладке data1: все "
       "переменные секции объявляются в её закладке"},
      {"a date under a number format",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}),
       {"R"},
       "",
       "Значение \"Анна\" поля \"P_NAME\" (запись 1 набора данных \"Q\") не является числом, а формат \"%10.2f\" "
       "переменной \"Name\" секции \"R\" форматирует число",
       "",
       "%10.2f"},
  };
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = Names({c.firstName, "Борис", "Вера"});
    ds->SetName("Q");
    TMemDataSet* query = ds.get();
    auto bind = [&](TDocMill& m) {
      for (const std::string& band : c.bands) {
        TDataBand* b = m.Bands(band);
        ASSERT_NE(b, nullptr) << band;
        b->AssignDataSet(&query);
        b->SetField("Name", "P_NAME", c.format);
      }
      if (!c.join.empty()) m.JoinBands("GRID", c.join.substr(0, 1), 0, c.join.substr(2, 1), 1);
    };
    const std::string templatePath = MakeTemplate(c.shape);
    TDocMill checker;
    checker.SetTemplateDocFileName(templatePath);
    checker.SetOnReadMaket(TNotifyEvent(&checker, [&](TObject*) { bind(checker); }));
    const TTemplateProblems problems = checker.Check(false);

    TDocMill mill;
    mill.SetTemplateDocFileName(templatePath);
    // Only a result that is written goes to the closing LibreOffice check.
    const std::string result =
        c.refusal.empty() ? ResultPath(std::to_string(&c - cases.data()) + ".docx") : (fDir / "refused.docx").string();
    mill.SetResultDocFileName(result);
    mill.SetShowResult(false);
    std::string refusal, place;
    try {
      BuildAndQuit(mill, bind);
    } catch (const Exception& e) {
      auto lines = ErrorLines(e);
      refusal = lines.at(0);
      if (lines.size() > 1) place = lines[1];
    }
    EXPECT_EQ(refusal, c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(Tables(result), c.tables);
      EXPECT_TRUE(problems.empty()) << problems.front().Message;
      continue;
    }
    // A fault of the records themselves shows only when they are written; the others Check
    // finds as the build does, at the same place.
    if (!c.format.empty()) continue;
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.front().Message, c.refusal);
    EXPECT_TRUE(problems.front().Refuses);
    if (Native()) {
      EXPECT_EQ(PlaceText(problems.front().Place), place);
      EXPECT_NE(place.find("основной текст, абзац"), std::string::npos) << place;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, BandFaultsTest, ::testing::Values(THost::Model, THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
