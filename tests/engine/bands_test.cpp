// Bands: declarations in the template, binding, joins, replication and filling.
#include "band_phase.h"
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

// Small templates are put together in code, built by a TDocMill, and checked in one of two places:
// inside the handler, where the bands and their bindings can be inspected, or afterwards in the
// tables and text of the result file. BuildWith reduces a build to one string, so a test compares
// the error message or expects it to be empty. The filling tests take records from Persons and
// keep a pointer variable to them. Bands are bound to the address of that variable, so it has to
// live until the build ends.
class BandsTest : public EngineTest {
 protected:
  // Builds and hands the component to `check` inside OnReadMaket; returns the raised
  // message, empty when the build succeeded.
  std::string BuildWith(const TTemplate& t, std::function<void(TDocMill&)> handler, const std::string& result = {}) {
    // A new mill for each call: tests that build several times in a loop start without bands,
    // bindings or values from the build before.
    TDocMill mill;
    mill.SetTemplateDocFileName(MakeTemplate(t));
    // Tests that look only at the message or at band state leave the result path out, and the
    // output then goes to a throwaway name in the fixture's folder.
    mill.SetResultDocFileName(result.empty() ? (fDir / "unused.docx").string() : result);
    try {
      // Only an Exception is turned into a returned message. Anything of another type passes
      // through and fails the test by itself, so it can't be mistaken for an expected error text.
      BuildAndQuit(mill, std::move(handler));
    } catch (const Exception& e) { return e.Message(); }
    return {};
  }
};

// A data set of the demo's shape: key GRID, name, plot, sum.
std::unique_ptr<TMemDataSet> Persons(const std::vector<std::vector<Variant>>& rows) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->AddColumn("GRID", TFieldType::ftInteger);
  ds->AddColumn("P_NAME", TFieldType::ftString);
  ds->AddColumn("PLOT", TFieldType::ftString);
  ds->AddColumn("TADD", TFieldType::ftFloat);
  // Values go to columns by position, so a row has to follow the order above: {0, "Иванов",
  // Variant::Null(), 10.5} is key 0, that name, no plot and the sum 10.5.
  for (const auto& r : rows) ds->AppendRow(r);
  return ds;
}

// An accepted name starts with "data" in either letter case, followed by a digit from 1 to 8. Text
// after the digit does no harm, as "data3x" shows, but text before "data" does, as "xdata1" shows.
TEST_P(BandsTest, BookmarkNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"data1", true},  {"Data2", true}, {"DATA8", true}, {"data3x", true}, {"data9", false},
                        {"data0", false}, {"data", false}, {"dat1", false}, {"xdata1", false}};
  for (const Case& c : cases) {
    // Minus one can't be a band count, so a later match with 1 also proves that the handler was
    // run.
    int bands = -1;
    std::string error =
        BuildWith(TTemplate().Table({{{"#(R(N).Name)"}, c.name}}), [&](TDocMill& m) { bands = m.BandCount(); });
    if (c.accepted) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(bands, 1) << c.name;
    } else {
      EXPECT_EQ(error, "Имя закладки секции не соответствует спецификации") << c.name;
    }
  }
}

// The table row declares band R properly, so the only thing wrong is the paragraph that uses the
// band outside a bookmark. The message has to carry the placeholder as written, not just the name
// "Total".
TEST_P(BandsTest, APlaceholderOutsideEveryBookmarkIsQuotedInFull) {
  EXPECT_EQ(BuildWith(TTemplate().Table({{{"#(R(N).Name)"}, "data1"}}).Para("итого #(R(N).Total)"), nullptr),
            "Переменная \"#(R(N).Total)\" объявлена вне закладки");
}

// Three bookmarked rows yield two bands, because band names are case-sensitive and a band may be
// spread over several rows. R gathers Name and name from data1, Sum from data2 and Last from
// data3; repeated names are dropped, and the first bookmark remains its row bookmark.
TEST_P(BandsTest, Declarations) {
  TTemplate t;
  t.Para("#(n) #(title) #(K)")
      .Table({{{"#(N)", "#(R(N).Name)", "#(R(N).name)", "#(R(N).Name)"}, "data1"},
              {{"#(r(K).Name)", "#(R(X).Sum)"}, "data2"},
              {{"#(R(N).Name)", "#(R(N).Last)"}, "data3"}});
  std::string error = BuildWith(t, [](TDocMill& m) {
    // A failed ASSERT inside the lambda leaves only the lambda, and the build goes on. It still
    // guards the lines after it, which dereference the bands.
    ASSERT_EQ(m.BandCount(), 2);
    TDataBand* R = m.Bands("R");
    TDataBand* r = m.Bands("r");
    ASSERT_TRUE(R && r);
    EXPECT_NE(R, r);
    EXPECT_EQ(m.Bands("x"), nullptr);
    EXPECT_FALSE(m.BandExists("RR"));
    EXPECT_TRUE(m.BandExists("r"));
    std::vector<std::string> vars;
    // Variable names are numbered from 1, not 0. BandPlaceholder below fits this numbering by
    // giving index 0 to the counter, so index 3 there is the third variable, Sum.
    for (int k = 1; k <= R->VariableCount(); ++k) vars.push_back(R->VariableName(k));
    EXPECT_EQ(vars, (std::vector<std::string>{"Name", "name", "Sum", "Last"}));
    EXPECT_EQ(R->RowBookmark(), "data1");
    EXPECT_EQ(R->CounterName(), "N");
    EXPECT_EQ(r->CounterName(), "K");
    EXPECT_EQ(r->RowBookmark(), "data2");
    // The counters N (also written #(n)) and K left the report variables.
    ASSERT_EQ(m.ReportVars().Count(), 1);
    EXPECT_EQ(m.ReportVars().Items(0)->Name(), "title");
    // Placeholders carry the band's first counter name, whatever a later one said.
    EXPECT_EQ(detail::BandPlaceholder(*R, 0), "#(N)");
    EXPECT_EQ(detail::BandPlaceholder(*R, 3), "#(R(N).Sum)");
    // The state of a band nobody has bound or joined yet: the counter stands at 1, the key name is
    // empty and there is no partner.
    EXPECT_EQ(R->CounterVal(), 1);
    EXPECT_EQ(R->KeyName(), "");
    EXPECT_EQ(R->NextBand(), nullptr);
  });
  EXPECT_EQ(error, "");
}

// A bookmark alone makes no band. Without a placeholder of the band form in the row, #(N) is no
// counter either, and the build still succeeds.
TEST_P(BandsTest, NoBandsInATemplateWithoutBandPlaceholders) {
  int bands = -1;
  EXPECT_EQ(
      BuildWith(TTemplate().Table({{{"#(N)", "#(plain)"}, "data1"}}), [&](TDocMill& m) { bands = m.BandCount(); }), "");
  EXPECT_EQ(bands, 0);
}

TEST_P(BandsTest, LimitsOfBandsAndVariables) {
  std::vector<TRow> nine;
  // The ninth name has to pass the bookmark check, or the build would stop on the name and not on
  // the count. "data1a" is valid by its first digit and still differs from "data1".
  const char* marks[] = {"data1", "data2", "data3", "data4", "data5", "data6", "data7", "data8", "data1a"};
  for (int i = 0; i < 9; ++i) nine.push_back({{"#(B" + std::to_string(i + 1) + "(N).v)"}, marks[i]});
  EXPECT_EQ(BuildWith(TTemplate().Table(nine), nullptr),
            "Секция \"B9\" не помещается в шаблон: в шаблоне может быть не более 8 секций");
  TRow wide({}, "data1");
  // Seventeen variables, v1 to v17, in one row: the first sixteen fit, so the message names v17.
  for (int i = 1; i <= 17; ++i) wide.cells.push_back("#(R(N).v" + std::to_string(i) + ")");
  EXPECT_EQ(BuildWith(TTemplate().Table({wide}), nullptr),
            "Переменная \"v17\" не помещается в секцию \"R\" документа: в секции может быть не более 16 переменных");
}

TEST_P(BandsTest, BindingFieldsAndJoins) {
  TTemplate t;
  // The bands sit in different surroundings: P in a paragraph, R and A in the second top-level
  // table, Q in a nested one. Table numbers start at 1, so the header-only table takes 1 and R's
  // table is number 2.
  t.Para("вне таблиц #(P(N).x)", "data5")
      .Table({{{"шапка"}}})
      .Table({{{"#(N)", "#(R(N).Name)"}, "data1"}, {{"#(K)", "#(A(K).Plot)"}, "data2"}})
      .Table({{{"#(Q(N).q)"}, "data3"}}, true);
  auto ds = Persons({});
  TMemDataSet* variable = ds.get();
  TMemDataSet* emptyVariable = nullptr;
  std::string error = BuildWith(t, [&](TDocMill& m) {
    TDataBand& R = *m.Bands("R");
    EXPECT_THROW_MSG(R.AssignDataSet(nullptr), Exception, "Неправильный указатель на TDataset");
    EXPECT_THROW_MSG(R.AssignDataSet(&emptyVariable), Exception, "Неправильный указатель на TDataset");
    // Both refused calls, with no variable and with a variable holding null, must leave the band
    // unbound.
    EXPECT_FALSE(R.DataSetRef());
    R.AssignDataSet(&variable);
    EXPECT_EQ(R.DataSet(), ds.get());
    EXPECT_EQ(R.TableNumber(), 2);
    // The band reads the variable at each use.
    variable = nullptr;
    EXPECT_EQ(R.DataSet(), nullptr);
    // The variable must point at the data again before P is bound. While it is null, AssignDataSet
    // would raise the pointer message and never get to the table check.
    variable = ds.get();

    TDataBand& P = *m.Bands("P");
    // The order inside AssignDataSet shows here: the data set is stored before the table is looked
    // for, so the call throws and P keeps the reference with table number 0.
    EXPECT_THROW_MSG(P.AssignDataSet(&variable), Exception, "Закладка не является частью таблицы");
    EXPECT_EQ(P.DataSet(), ds.get());
    EXPECT_EQ(P.TableNumber(), 0);
    TDataBand& Q = *m.Bands("Q");
    Q.AssignDataSet(&variable);
    EXPECT_EQ(Q.TableNumber(), 0) << "a nested table has no number";

    EXPECT_THROW_MSG(R.SetField("Sum", "TADD", ""), Exception,
                     "Переменная \"Sum\" отсутствует в секции \"R\" документа");
    R.SetField("Name", "P_NAME", "%10.2f");
    // A second SetField replaces the format along with the field, so the empty string clears
    // "%10.2f". SetFormat below changes the format alone.
    R.SetField("Name", "P_NAME", "");
    EXPECT_EQ(R.Field("Name"), "P_NAME");
    EXPECT_EQ(R.Format("Name"), "");
    R.SetFormat("Name", "%8.6g");
    EXPECT_EQ(R.Format("Name"), "%8.6g");

    // The first band is looked up before the second, so with both names unknown the message is
    // about X. Both are found before anything is linked, which is why R still has no partner after
    // the second failure.
    EXPECT_THROW_MSG(m.JoinBands("GRID", "X", 0, "Y", 1), Exception, "Секция \"X\" не найдена в указанном шаблоне");
    EXPECT_THROW_MSG(m.JoinBands("GRID", "R", 0, "Y", 1), Exception, "Секция \"Y\" не найдена в указанном шаблоне");
    EXPECT_EQ(R.NextBand(), nullptr);
    m.JoinBands("GRID", "R", 0, "A", 1);
    TDataBand& A = *m.Bands("A");
    // A join is mutual: each band is the other's NextBand. They share the key name, while each
    // keeps its own key value, 0 for R and 1 for A.
    EXPECT_EQ(R.NextBand(), &A);
    EXPECT_EQ(A.NextBand(), &R);
    EXPECT_EQ(R.KeyName(), "GRID");
    EXPECT_EQ(A.KeyName(), "GRID");
    EXPECT_EQ(R.KeyValue(), 0);
    EXPECT_EQ(A.KeyValue(), 1);
  });
  EXPECT_EQ(error, "");
}

// A band's table: a header, the template row, a footer.
TTemplate PlainTemplate() {
  return TTemplate()
      .Para("Отчёт #(title)")
      .Table(
          {{{"№", "ФИО", "Сумма"}}, {{"#(N)", "#(R(N).Name)", "#(R(N).Sum)"}, "data1"}, {{"Итого", "", "#(total)"}}});
}

// One record becomes one numbered row. The data covers a null name, which gives an empty cell,
// rounding of 0.126 to 0,13, a negative sum, and an ampersand that has to survive being stored as
// XML.
TEST_P(BandsTest, PlainFilling) {
  auto ds = Persons({{0, "Иванов", Variant::Null(), 1234.5},
                     {0, Variant::Null(), Variant::Null(), 0.126},
                     {0, "Сидоров & сын", Variant::Null(), -7.0}});
  TMemDataSet* query = ds.get();
  const std::string result = ResultPath();
  EXPECT_EQ(BuildWith(
                PlainTemplate(),
                [&](TDocMill& m) {
                  m.SetValue("title", "за 2011");
                  m.SetValue("total", 1227.625);
                  m.Bands("R")->AssignDataSet(&query);
                  m.Bands("R")->SetField("Name", "P_NAME", "");
                  m.Bands("R")->SetField("Sum", "TADD", "%10.2f");
                },
                result),
            "");
  // The rows below the template row stand above the copies once it is cut.
  EXPECT_EQ(Tables(result),
            "№\tФИО\tСумма\n"
            "Итого\t\t1227,625\n"
            "1.\tИванов\t1234,50\n"
            "2.\t\t0,13\n"
            "3.\tСидоров & сын\t-7,00\n\n");
  EXPECT_EQ(Text(result), "Отчёт за 2011\n");
  ASSERT_EQ(fProgress.size(), 1u);
  // The maximum is two report variables, three records and a fixed 60. The steps are five ones,
  // then 10 and 40, which makes 55 out of 65.
  EXPECT_EQ(fProgress[0]->max, 2 + 3 + 60);
  EXPECT_EQ(fProgress[0]->steps, (std::vector<int32_t>{1, 1, 1, 1, 1, 10, 40}));
  EXPECT_TRUE(query->Eof());
}

// The two bands end differently. R has a data set without records, so its template row goes and no
// copy takes its place; S has no data set, so its row stays with the placeholders as text. The
// unset total becomes an empty cell.
TEST_P(BandsTest, EmptyDataSetAndBandWithoutDataSet) {
  auto empty = Persons({});
  TMemDataSet* query = empty.get();
  TTemplate t = PlainTemplate();
  t.Table({{{"#(M)", "#(S(M).Name)"}, "data2"}});
  const std::string result = ResultPath();
  EXPECT_EQ(BuildWith(
                t,
                [&](TDocMill& m) {
                  m.Bands("R")->AssignDataSet(&query);
                  m.Bands("R")->SetField("Name", "P_NAME", "");
                },
                result),
            "");
  EXPECT_EQ(Tables(result), "№\tФИО\tСумма\nИтого\t\t\n\n#(M)\t#(S(M).Name)\n\n");
  EXPECT_EQ(fProgress[0]->max, 2 + 60);
}

// An empty band whose row was its table's only row takes the table with it when the row is
// cut; the tables after it move up one place, and a later band must still fill its own.
TEST_P(BandsTest, ABandAfterATableThatWentFillsItsOwnTable) {
  auto none = Persons({});
  auto two = Persons({{0, "Иванов", Variant::Null(), 1.0}, {0, "Петров", Variant::Null(), 2.0}});
  TMemDataSet* empty = none.get();
  TMemDataSet* query = two.get();
  TTemplate t;
  t.Table({{{"#(M)", "#(S(M).Name)"}, "data1"}})
      .Table({{{"№", "ФИО"}}, {{"#(N)", "#(R(N).Name)"}, "data2"}})
      .Table({{{"другая", "таблица"}}});
  const std::string result = ResultPath();
  EXPECT_EQ(BuildWith(
                t,
                [&](TDocMill& m) {
                  m.Bands("S")->AssignDataSet(&empty);
                  m.Bands("S")->SetField("Name", "P_NAME", "");
                  // At this moment R's table is the second. Once the row of S is cut and its table
                  // goes, R's becomes the first, and a number remembered from here would lead to
                  // the table "другая", which must come out unchanged.
                  m.Bands("R")->AssignDataSet(&query);
                  m.Bands("R")->SetField("Name", "P_NAME", "");
                },
                result),
            "");
  EXPECT_EQ(Tables(result), "№\tФИО\n1.\tИванов\n2.\tПетров\n\nдругая\tтаблица\n\n");
}

TEST_P(BandsTest, AFormatOnTextThatIsNoNumberEndsTheBuild) {
  auto ds = Persons({{0, "Иванов", Variant::Null(), 1.0}});
  TMemDataSet* query = ds.get();
  std::string error = BuildWith(PlainTemplate(), [&](TDocMill& m) {
    m.Bands("R")->AssignDataSet(&query);
    m.Bands("R")->SetField("Name", "P_NAME", "%10.2f");
    // Sum gets no format, so the error can only come from the name, which "%10.2f" can't take as a
    // number.
    m.Bands("R")->SetField("Sum", "TADD", "");
  });
  EXPECT_NE(error.find("Иванов"), std::string::npos) << error;
}

// Tenants (key 0) and their plots (key 1) in one data set, two bands in one table.
TTemplate JoinedTemplate() {
  // The variables a, b and c are never given values. They supply the 3 in the progress totals that
  // the tests below expect.
  return TTemplate()
      .Para("#(a) #(b) #(c)")
      .Table({{{"№", "Арендатор / участок", "Сумма"}},
              {{"#(N)", "#(R(N).Name)", "#(R(N).Sum)"}, "data1"},
              {{"#(K)", "#(A(K).Plot)", "#(A(K).Sum)"}, "data2"}});
}

// Passing the same variable twice gives a pair that is filled; two different variables give one
// that is left alone. The join names A first although R's row stands first in the table, so the
// filled result doesn't hang on the order of the arguments.
void BindPair(TDocMill& m, TMemDataSet** variable, TMemDataSet** partnerVariable) {
  m.Bands("R")->AssignDataSet(variable);
  m.Bands("R")->SetField("Name", "P_NAME", "");
  m.Bands("R")->SetField("Sum", "TADD", "%8.6g");
  m.Bands("A")->AssignDataSet(partnerVariable);
  m.Bands("A")->SetField("Plot", "PLOT", "");
  m.Bands("A")->SetField("Sum", "TADD", "%10.2f");
  m.JoinBands("GRID", "A", 1, "R", 0);
}

// A record goes to the band whose key value equals its GRID, in data set order. A's counter starts
// again after a record of R, while R's runs on: keys 0, 1, 1, 0, 1 are numbered 1, 1, 2, 2, 1.
TEST_P(BandsTest, KeyedFillingInterleavesByKey) {
  struct Case {
    const char* what;
    std::vector<std::vector<Variant>> rows;
    std::string table;
  };
  const Case cases[] = {
      {"tenant, plot, plot, tenant, plot",
       {{0, "Иванов", Variant::Null(), 10.5},
        {1, Variant::Null(), "уч. 1", 1.0},
        {1, Variant::Null(), "уч. 2", 2.0},
        {0, "Петров", Variant::Null(), 3.0},
        {1, Variant::Null(), "уч. 3", 3.0}},
       "1.\tИванов\t10,5\n1.\tуч. 1\t1,00\n2.\tуч. 2\t2,00\n2.\tПетров\t3\n1.\tуч. 3\t3,00\n"},
      {"a tenant without plots is numbered on",
       {{0, "Иванов", Variant::Null(), 1.0}, {0, "Петров", Variant::Null(), 2.0}, {1, Variant::Null(), "уч. 1", 3.0}},
       "1.\tИванов\t1\n2.\tПетров\t2\n1.\tуч. 1\t3,00\n"},
      {"a record of neither key is skipped",
       {{0, "Иванов", Variant::Null(), 1.0}, {7, "никто", "нигде", 0.0}, {1, Variant::Null(), "уч. 1", 3.0}},
       "1.\tИванов\t1\n1.\tуч. 1\t3,00\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture keeps the progress of earlier builds, so without clearing the list the size
    // check below would fail from the second case on.
    fProgress.clear();
    auto ds = Persons(c.rows);
    TMemDataSet* query = ds.get();
    const std::string result = ResultPath("keyed" + std::to_string(++number) + ".docx");
    EXPECT_EQ(BuildWith(
                  JoinedTemplate(), [&](TDocMill& m) { BindPair(m, &query, &query); }, result),
              "");
    EXPECT_EQ(Tables(result), "№\tАрендатор / участок\tСумма\n" + c.table + "\n");
    ASSERT_EQ(fProgress.size(), 1u);
    // A record that neither band takes still counts. The last case has three records and two
    // filled rows, yet its maximum is 3 + 3 + 60 = 66 and its steps add up to 56.
    EXPECT_EQ(fProgress[0]->max, 3 + static_cast<int>(c.rows.size()) + 60) << "a joined pair counts once";
    int stepped = 0;
    for (int s : fProgress[0]->steps) stepped += s;
    EXPECT_EQ(stepped, 3 + static_cast<int>(c.rows.size()) + 10 + 40);
  }
}

TEST_P(BandsTest, ProgressTotalOfAJoinedPair) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 25; ++i) rows.push_back({i % 5 == 0 ? 0 : 1, "Арендатор", "уч.", static_cast<double>(i)});
  auto ds = Persons(rows);
  TMemDataSet* query = ds.get();
  EXPECT_EQ(BuildWith(
                JoinedTemplate(), [&](TDocMill& m) { BindPair(m, &query, &query); }, ResultPath()),
            "");
  // 3 variables + 25 records + 60 = 88. Counting the shared data set once for each band would give
  // 113.
  EXPECT_EQ(fProgress[0]->max, 88);
}

TEST_P(BandsTest, PairsWhosePreconditionFailsAreLeftAlone) {
  auto tenants = Persons({{0, "Иванов", Variant::Null(), 1.0}});
  auto plots = Persons({{1, Variant::Null(), "уч. 1", 1.0}});
  TMemDataSet* first = tenants.get();
  TMemDataSet* second = plots.get();
  TMemDataSet* none = nullptr;
  const std::string untouched =
      "№\tАрендатор / участок\tСумма\n#(N)\t#(R(N).Name)\t#(R(N).Sum)\n#(K)\t#(A(K).Plot)\t#(A(K).Sum)\n\n";
  // Two data-set variables: not replicated, not filled.
  std::string result = ResultPath("different.docx");
  EXPECT_EQ(BuildWith(
                JoinedTemplate(), [&](TDocMill& m) { BindPair(m, &first, &second); }, result),
            "");
  EXPECT_EQ(Tables(result), untouched);
  // The first band without a data set: the pair is left alone, no data set is read.
  result = ResultPath("unbound.docx");
  EXPECT_EQ(BuildWith(
                JoinedTemplate(),
                [&](TDocMill& m) {
                  // R gets no data set in this build, and the variable behind A is null by the
                  // time of filling. Since `first` stays null afterwards, a build that needs the
                  // tenants has to come before this one.
                  m.JoinBands("GRID", "R", 0, "A", 1);
                  m.Bands("A")->AssignDataSet(&first);
                  first = none;  // the variable the band reads is emptied after binding
                },
                result),
            "");
  EXPECT_EQ(Tables(result), untouched);
}

// Each test above runs once for either document host, so an expected text has to hold for both. A
// new TEST_P of this class is picked up without any change here.
INSTANTIATE_TEST_SUITE_P(Hosts, BandsTest, ::testing::Values(THost::Model, THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
