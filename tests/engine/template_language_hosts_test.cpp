// The template language on both hosts. The model host keeps a document as lines, the native
// one as WordprocessingML; both must answer the calls the language makes (the main text, ranges
// by position, their deletion, whole paragraphs copied and pasted) with the same positions and
// text, and so give the same document for every template: conditions inline, over paragraphs,
// rows, tables and nested, paragraph bands, master and detail, and the same refusals. With the
// language off, markers are text on both.
#include <deque>

#include "engine_fixture.h"

namespace docmill::testing {
namespace {

using automation::IApplication;
using automation::IDocument;

// --- The calls themselves ------------------------------------------------------------------

// A tenant's page: a heading, a paragraph, a table whose second row is the plots' band, and a
// closing paragraph, under the paragraph band's bookmark.
TTemplate TenantPage() {
  return TTemplate()
      .Para("Начало 𝔸")
      .Open("data1")
      .Para("Арендатор #(N) #(R(N).Name)")
      .Para("Долг: #(R(N).Debt)")
      .Table({{{"№", "Участок"}}, {{"#(M)", "#(A(M).Plot)"}, "data2"}})
      .Para("Конец")
      .Close("data1")
      .Para("Итого", "data3");
}

// The main text with its marks spelled out.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("¶") : c == '\a' ? std::string("¤") : std::string(1, c);
  return out;
}

// What a host answers while the same edits are made through the automation interface: the
// main text, the bookmarks' and rows' positions, and what the selection stands on.
std::string Observe(IApplication& app, IDocument& doc) {
  std::string log;
  auto text = [&](const std::string& after) {
    log += after + ": " + Shown(doc.Range()->Text()) + " [" + std::to_string(doc.Range()->End()) + "]\n";
  };
  auto span = [&](const std::string& bookmark) {
    auto range = doc.Bookmarks()->Item(bookmark)->Range();
    return std::make_pair(range->Start(), range->End());
  };
  text("opened");
  for (const char* name : {"data1", "data2", "data3"}) {
    auto [s, e] = span(name);
    log += std::string(name) + " " + std::to_string(s) + ".." + std::to_string(e) + " rows " +
           std::to_string(doc.RangeOf(s, s)->Rows()->Count()) + " tables " +
           std::to_string(doc.Bookmarks()->Item(name)->Range()->Tables()->Count()) + "\n";
  }
  auto rows = doc.Tables()->Item(1)->Range()->Rows();
  for (int32_t r = 1; r <= rows->Count(); ++r)
    log += "row " + std::to_string(r) + " " + std::to_string(rows->Item(r)->Range()->Start()) + ".." +
           std::to_string(rows->Item(r)->Range()->End()) + "\n";

  // Text within a paragraph and within a cell, after a character beyond the first plane.
  const int32_t first = span("data1").first;
  doc.RangeOf(first + 10, first + 14)->Delete();
  text("a word of a paragraph deleted");
  const int32_t row = rows->Item(2)->Range()->Start();
  log += "cell text " + Shown(doc.RangeOf(row, row + 5)->Text()) + "\n";
  doc.RangeOf(row + 5, row + 6)->Delete();
  text("a character of a cell deleted");
  doc.RangeOf(row, row + 4)->Select();
  app.Selection().SetText("№ 1");
  log += "selection " + std::to_string(app.Selection().Start()) + ".." + std::to_string(app.Selection().End()) + "\n";
  text("a cell's whole text rewritten");
  doc.RangeOf(row, row + 4)->Delete();
  text("a cell's one paragraph deleted");

  // The band's whole paragraphs copied twice before themselves, the original deleted.
  auto [s, e] = span("data1");
  int32_t start = s, end = e + 1;
  doc.RangeOf(start, end)->CopyParagraphs();
  doc.RangeOf(start, start)->Select();
  for (int copy = 0; copy < 2; ++copy) app.Selection().Paste();
  log += "after the copies " + std::to_string(app.Selection().Start()) + "\n";
  text("pasted twice");
  log += "tables " + std::to_string(doc.Tables()->Count()) + "\n";
  const int32_t length = end - start;
  doc.RangeOf(start + 2 * length, start + 3 * length)->Delete();
  text("the original deleted");

  // A copy's band row pasted onto itself, then the row it was pasted above deleted.
  auto copyRows = doc.Tables()->Item(2)->Range()->Rows();
  auto bandRow = copyRows->Item(2)->Range();
  const int32_t rowStart = bandRow->Start(), rowLength = bandRow->End() - bandRow->Start();
  bandRow->Copy();
  doc.RangeOf(rowStart, rowStart + rowLength)->Select();
  app.Selection().Paste();
  log += "rows " + std::to_string(doc.Tables()->Item(2)->Range()->Rows()->Count()) + "\n";
  doc.RangeOf(rowStart + rowLength, rowStart + 2 * rowLength)->Delete();
  text("a row pasted, the one below deleted");

  // The paragraphs after the last table deleted: the body still ends with a paragraph.
  const int32_t tail = doc.Tables()->Item(2)->Range()->End();
  doc.RangeOf(tail, doc.Range()->End())->Delete();
  text("everything after the last table deleted");
  return log;
}

TEST(TemplateLanguageCalls, BothHostsGiveThePositionsAndTextOfTheSameEdits) {
  const TempDir dir;
  const std::string path = (dir / "page.docx").string();
  WriteTemplateDocx(path, TenantPage());
  ModelTemplates()[path] = TenantPage();
  std::shared_ptr<IApplication> native;
  try {
    native = automation::CreateOleObject("Word.Application");
  } catch (const std::exception& e) { GTEST_SKIP() << "the native document host is not available: " << e.what(); }
  TModelApplication model(TModelOptions{}, std::make_shared<TModelLog>());
  const std::string expected = Observe(*native, *native->Documents().Add(path));
  EXPECT_EQ(Observe(model, *model.Documents().Add(path)), expected);
  native->Quit();
  ModelTemplates().clear();
  // The native host's answers, worked out by hand from the template, so that a fault both
  // hosts share shows too.
  EXPECT_NE(expected.find("opened: Начало 𝔸¶Арендатор #(N) #(R(N).Name)¶Долг: #(R(N).Debt)¶№¶¤Участок¶¤¶¤#(M)¶¤#(A("
                          "M).Plot)¶¤¶¤¶Конец¶Итого¶ [100]\n"),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find("data1 10..93 rows 0 tables 1\ndata2 68..87 rows 1 tables 1\ndata3 94..99 rows 0 tables 0\n"
                          "row 1 57..68\nrow 2 68..87\n"),
            std::string::npos)
      << expected;
}

// --- Whole builds --------------------------------------------------------------------------

struct TLanguageCase {
  TLanguageCase(std::string aName, TTemplate aShape, std::vector<std::pair<std::string, Variant>> aValues,
                std::vector<std::vector<Variant>> aRecords, std::string aExpected, std::string aError = {},
                bool aJoined = false, bool aBindA = true)
      : name(std::move(aName)),
        shape(std::move(aShape)),
        values(std::move(aValues)),
        records(std::move(aRecords)),
        expected(std::move(aExpected)),
        error(std::move(aError)),
        joined(aJoined),
        bindA(aBindA) {}
  std::string name;
  TTemplate shape;
  std::vector<std::pair<std::string, Variant>> values;  // report variables
  // Records of the one data set every band is bound to: key K, NAME, DEBT, KIND, PLOT.
  std::vector<std::vector<Variant>> records;
  std::string expected;  // the body as BodyText reads it, or
  std::string error;     // a part of the message the build is refused with
  bool joined = false;   // R (key 0) and A (key 1) joined
  bool bindA = true;     // band A, where there is one, is bound
  bool language = true;
};

const Variant kNull = Variant::Null();

std::vector<std::vector<Variant>> Tenants() {
  return {{0, "Берёзовая 1", 120.0, "сад", kNull},
          {0, "Берёзовая 2", 0.0, "огород", kNull},
          {0, "Липовая 7", kNull, "сад", kNull},
          {0, "Липовая 9", 35.0, "сад", kNull}};
}

TTemplate Letter() {
  return TTemplate()
      .Para("Уважаемый #(name)!")
      .Para("#[if debt]")
      .Para("За вами долг #(debt) руб.")
      .Para("Просим оплатить его до 1 марта.")
      .Para("#[end]")
      .Para("С уважением, правление");
}
const std::vector<TRow> kPlotRows = {{{"№", "Участок", "Долг"}},
                                     {{"#[if R(N).Debt]#(N)", "#(R(N).Name)", "#(R(N).Debt)#[end]"}, "data1"}};
TTemplate Plots() { return TTemplate().Table(kPlotRows); }
TTemplate PlotsIfAny() {
  return TTemplate()
      .Para("Участки:")
      .Para("#[if R]")
      .Table(kPlotRows)
      .Para("#[end]")
      .Para("#[if not R]Участков нет.#[end]");
}
TTemplate ABranch() { return TTemplate().Para("А").Para("#[if x]Б").Para("В#[else]").Para("Г#[end]").Para("Д"); }
TTemplate Nested() { return TTemplate().Para("#[if a]").Para("A#[if b] и B#[end]").Para("#[end]").Para("конец"); }
TTemplate StaticRow() { return TTemplate().Table({{{"Итог", "100"}}, {{"#[if vat]НДС", "20#[end]"}}}); }
// A page per tenant: a condition over a paragraph's text and one over paragraphs, both decided
// per record, and a table.
TTemplate TenantPages(const std::string& before = {}) {
  TTemplate t;
  if (!before.empty()) t.Para(before);
  return t.Open("data1")
      .Para("Арендатор #(N) #(R(N).Name)")
      .Para("#[if R(N).Debt]Долг: #(R(N).Debt)#[end]")
      .Para("#[if not R(N).Debt]")
      .Para("Долга нет.")
      .Para("#[end]")
      .Table({{{"Вид", "#(R(N).Kind)"}}})
      .Para("Конец")
      .Close("data1");
}
TTemplate TenantPlots(const TRow& plot = {{"#(M)", "#(A(M).Plot)#[if A(M).Plot = Липовая 9] (у озера)#[end]"},
                                          "data2"}) {
  return TTemplate()
      .Open("data1")
      .Para("Арендатор #(N) #(R(N).Name)")
      .Para("Участки:")
      .Table({{{"№", "Участок"}}, plot})
      .Para("Конец")
      .Close("data1");
}
std::vector<std::vector<Variant>> TenantsAndPlots() {
  return {{0, "Иванов", kNull, kNull, kNull},      {1, kNull, kNull, kNull, "Берёзовая 1"},
          {1, kNull, kNull, kNull, "Берёзовая 2"}, {0, "Петров", kNull, kNull, kNull},
          {0, "Сидоров", kNull, kNull, kNull},     {1, kNull, kNull, kNull, "Липовая 9"}};
}
const std::string kPlotsKept = "|№|Участок|Долг|\n|1.|Берёзовая 1|120|\n|2.|Липовая 9|35|\n\n";

std::vector<TLanguageCase> Cases() {
  const std::vector<std::vector<Variant>> three = {{0, "Берёзовая 1", 120.0, "сад", kNull},
                                                   {0, "Берёзовая 2", 0.0, "огород", kNull},
                                                   {0, "Липовая 9", 35.0, "сад", kNull}};
  const std::vector<std::vector<Variant>> pages = {
      {0, "А", 5.0, "сад", kNull}, {0, "Б", 0.0, "огород", kNull}, {0, "В", kNull, "сад", kNull}};
  const TTemplate inlineDebt = TTemplate().Para("Итого#[if debt]: долг #(debt) руб.#[end]");
  const TTemplate flag = TTemplate().Para("#[if flag]Да#[else]Нет#[end] #(x)");
  std::vector<TLanguageCase> cases = {
      {"inline, true", inlineDebt, {{"debt", "150"}}, {}, "Итого: долг 150 руб.\n"},
      {"inline, false", inlineDebt, {{"debt", "0"}}, {}, "Итого\n"},
      {"inline else, unassigned",
       TTemplate().Para("#[if paid]Оплачено#[else]Не оплачено#[end]."),
       {},
       {},
       "Не оплачено.\n"},
      {"inline not and comparisons",
       TTemplate().Para("#[if not debt]Долга нет. #[end]#[if kind = сад ]Сад.#[end]#[if kind != сад]Не сад.#[end]"),
       {{"debt", ""}, {"kind", "сад"}},
       {},
       "Долга нет. Сад.\n"},
      {"a paragraph's whole text", TTemplate().Para("А").Para("#[if x]Б#[end]").Para("В"), {{"x", "0"}}, {}, "А\nВ\n"},
      {"paragraphs, true",
       Letter(),
       {{"name", "Иванов"}, {"debt", "1200"}},
       {},
       "Уважаемый Иванов!\nЗа вами долг 1200 руб.\nПросим оплатить его до 1 марта.\nС уважением, правление\n"},
      {"paragraphs, false",
       Letter(),
       {{"name", "Иванов"}, {"debt", 0}},
       {},
       "Уважаемый Иванов!\nС уважением, правление\n"},
      {"paragraphs opened and closed by text, true", ABranch(), {{"x", "нет"}}, {}, "А\nБ\nВ\nД\n"},
      {"paragraphs opened and closed by text, else", ABranch(), {{"x", "0"}}, {}, "А\nГ\nД\n"},
      {"a static row, true", StaticRow(), {{"vat", "да"}}, {}, "|Итог|100|\n|НДС|20|\n\n"},
      {"a static row, false", StaticRow(), {{"vat", "false"}}, {}, "|Итог|100|\n\n"},
      {"a static row, a cell of markers only",
       TTemplate().Table({{{"#[if vat]", "НДС", "20#[end]"}}}),
       {{"vat", 1}},
       {},
       "||НДС|20|\n\n"},
      {"rows per record, numbered without gaps", Plots(), {}, Tenants(), kPlotsKept},
      {"inline per record",
       TTemplate().Table({{{"#(N)", "#(R(N).Name)#[if R(N).Kind = сад], #(R(N).Kind)#[end]",
                            "#(R(N).Debt)#[if not R(N).Debt]нет#[end]"},
                           "data1"}}),
       {},
       Tenants(),
       "|1.|Берёзовая 1, сад|120|\n|2.|Берёзовая 2|0нет|\n|3.|Липовая 7, сад|нет|\n|4.|Липовая 9, сад|35|\n\n"},
      {"a table by a band's records, 3", PlotsIfAny(), {}, three, "Участки:\n" + kPlotsKept},
      {"a table by a band's records, 0", PlotsIfAny(), {}, {}, "Участки:\nУчастков нет.\n"},
      {"nested, both true", Nested(), {{"a", 1}, {"b", 1}}, {}, "A и B\nконец\n"},
      {"nested, inner false", Nested(), {{"a", 1}, {"b", 0}}, {}, "A\nконец\n"},
      {"nested, outer false", Nested(), {{"a", 0}, {"b", 1}}, {}, "конец\n"},
      {"a paragraph band, 3 records",
       TenantPages(),
       {},
       pages,
       "Арендатор 1. А\nДолг: 5\n|Вид|сад|\n\nКонец\nАрендатор 2. Б\nДолга нет.\n|Вид|огород|\n\nКонец\n"
       "Арендатор 3. В\nДолга нет.\n|Вид|сад|\n\nКонец\n"},
      {"a paragraph band, no record", TenantPages("Начало"), {}, {}, "Начало\n"},
      {"a paragraph band, no record, nothing else", TenantPages(), {}, {}, "\n"},
      {"master and detail",
       TenantPlots(),
       {},
       TenantsAndPlots(),
       "Арендатор 1. Иванов\nУчастки:\n|№|Участок|\n|1.|Берёзовая 1|\n|2.|Берёзовая 2|\n\nКонец\n"
       "Арендатор 2. Петров\nУчастки:\n|№|Участок|\n\nКонец\n"
       "Арендатор 3. Сидоров\nУчастки:\n|№|Участок|\n|1.|Липовая 9 (у озера)|\n\nКонец\n",
       "",
       true},
      {"master and detail, the detail's rows by a condition",
       TenantPlots({{"#[if A(M).Plot != Берёзовая 2]#(M)", "#(A(M).Plot)#[end]"}, "data2"}),
       {},
       TenantsAndPlots(),
       "Арендатор 1. Иванов\nУчастки:\n|№|Участок|\n|1.|Берёзовая 1|\n\nКонец\n"
       "Арендатор 2. Петров\nУчастки:\n|№|Участок|\n\nКонец\n"
       "Арендатор 3. Сидоров\nУчастки:\n|№|Участок|\n|1.|Липовая 9|\n\nКонец\n",
       "",
       true},
      {"an inner band neither joined nor bound",
       TenantPlots(),
       {},
       {{0, "Иванов", kNull, kNull, kNull}},
       "",
       "Секция \"A\" (закладка \"data2\") стоит внутри секции \"R\" из абзацев (закладка \"data1\"), но не связана с "
       "ней и не привязана к своему набору данных",
       false,
       false},
      {"a condition over two cells of a row",
       TTemplate().Table({{{"#[if x]а", "б", "в#[end]"}}, {{"г", "#[if x]д", "е#[end]"}}}),
       {},
       {},
       "",
       "Условие \"#[if x]\" (абзац 5, таблица 1, строка 2, ячейка 2) открывается в одной ячейке, а закрывается в "
       "другой (\"#[end]\", абзац 6, таблица 1, строка 2, ячейка 3)"},
      {"a condition across a band's bookmark",
       TTemplate().Para("#[if x]").Table({{{"#(N)", "#(R(N).Name)#[end]"}, "data1"}}),
       {},
       Tenants(),
       "",
       "Условие \"#[if x]\" (абзац 1) пересекает границу закладки \"data1\" секции \"R\": \"#[end]\" (абзац 3, "
       "таблица 1, строка 1, ячейка 2)"},
  };
  // With the language off, the markers are text and the bands are tables' rows only.
  const std::vector<TLanguageCase> off = {
      {"off: inline", flag, {{"x", 2}}, {}, "#[if flag]Да#[else]Нет#[end] 2\n"},
      {"off: paragraphs",
       Letter(),
       {{"name", "Иванов"}, {"debt", 0}},
       {},
       "Уважаемый Иванов!\n#[if debt]\nЗа вами долг 0 руб.\nПросим оплатить его до 1 марта.\n#[end]\n"
       "С уважением, правление\n"},
      {"off: rows",
       Plots(),
       {},
       Tenants(),
       "|№|Участок|Долг|\n|#[if R(N).Debt]1.|Берёзовая 1|120#[end]|\n|#[if R(N).Debt]2.|Берёзовая 2|0#[end]|\n"
       "|#[if R(N).Debt]3.|Липовая 7|#[end]|\n|#[if R(N).Debt]4.|Липовая 9|35#[end]|\n\n"},
      {"off: a paragraph band",
       TenantPages(),
       {},
       pages,
       "",
       "Закладка \"data1\" выходит за пределы своей таблицы: закладка секции охватывает целые строки одной таблицы"},
  };
  for (TLanguageCase c : off) {
    c.language = false;
    cases.push_back(std::move(c));
  }
  return cases;
}

// The body of a saved document in order, as BodyText of the model gives it.
std::string NativeBodyText(const std::string& result) {
  CommandResult r = PythonDocxBody(result);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

class TemplateLanguageHostsTest : public TEngineFixture {
 protected:
  THost Host() const override { return fHost; }
  void SetUp() override { Use(THost::Native); }
  void Use(THost host) {
    fScoped.reset();
    fHost = host;
    TEngineFixture::SetUp();
  }

  struct TOutcome {
    std::string error, body;
  };

  TOutcome Build(const TLanguageCase& c, const std::string& name) {
    auto set = std::make_unique<TMemDataSet>();
    set->AddColumn("K", TFieldType::ftInteger);
    set->AddColumn("NAME", TFieldType::ftString);
    set->AddColumn("DEBT", TFieldType::ftFloat);
    set->AddColumn("KIND", TFieldType::ftString);
    set->AddColumn("PLOT", TFieldType::ftString);
    for (const auto& record : c.records) set->AppendRow(record);
    TMemDataSet* variable = set.get();
    const std::map<std::string, std::string> columns = {
        {"Name", "NAME"}, {"Debt", "DEBT"}, {"Kind", "KIND"}, {"Plot", "PLOT"}};

    TDocMill mill;
    mill.SetTemplateLanguage(c.language);
    mill.SetTemplateDocFileName(MakeTemplate(c.shape, name + "-template.docx"));
    const std::string result = (fDir / (name + ".docx")).string();
    mill.SetResultDocFileName(result);
    mill.SetShowResult(false);
    TOutcome outcome;
    try {
      BuildAndQuit(mill, [&](TDocMill& m) {
        for (const auto& [name, value] : c.values)
          if (m.ReportVars().FindParam(name)) m.SetValue(name, value);
        for (const char* bandName : {"R", "A"}) {
          TDataBand* band = m.Bands(bandName);
          if (!band || (!c.bindA && band->Name() == "A")) continue;
          band->AssignDataSet(&variable);
          for (int32_t k = 1; k <= band->VariableCount(); ++k)
            band->SetField(band->VariableName(k), columns.at(band->VariableName(k)), "");
        }
        if (c.joined) m.JoinBands("K", "R", 0, "A", 1);
      });
    } catch (const Exception& e) {
      outcome.error = e.Message();
      return outcome;
    }
    if (Native()) {
      // Only a report that was written goes to the closing check that LibreOffice opens it.
      NativeResults().push_back(KeepDir().Path() / (std::to_string(NativeResults().size()) + "-" + name + ".docx"));
      std::filesystem::copy_file(result, NativeResults().back());
    }
    outcome.body = Native() ? NativeBodyText(result) : fModelApp.lock()->Doc().BodyText();
    return outcome;
  }

  THost fHost = THost::Native;
};

TEST_F(TemplateLanguageHostsTest, EachCaseGivesTheSameDocumentOnBothHosts) {
  int n = 0;
  for (const TLanguageCase& c : Cases()) {
    SCOPED_TRACE(c.name + ": " + TemplateBody(c.shape));
    const std::string name = "case" + std::to_string(++n);
    Use(THost::Model);
    const TOutcome model = Build(c, name);
    Use(THost::Native);
    const TOutcome native = Build(c, name);
    EXPECT_EQ(model.error, native.error);
    EXPECT_EQ(model.body, native.body);
    if (c.error.empty()) {
      EXPECT_EQ(native.error, "");
      EXPECT_EQ(native.body, c.expected);
    } else {
      EXPECT_NE(native.error.find(c.error), std::string::npos) << native.error;
    }
  }
}

// A build that its conditions refuse leaves nothing of them behind: the next build of the same
// process (a mail merge makes many) fills every record of its band.
TEST_F(TemplateLanguageHostsTest, ARefusedBuildLeavesNoConditionsBehind) {
  const std::vector<TLanguageCase> builds = {
      {"refused", TTemplate().Para("#[if x]").Table({{{"#(N)", "#(R(N).Name)#[end]"}, "data1"}}), {}, Tenants(), ""},
      {"the next, the language off", TTemplate().Table({{{"#(N)", "#(R(N).Name)"}, "data1"}}), {}, Tenants(), ""}};
  for (THost host : {THost::Model, THost::Native}) {
    Use(host);
    SCOPED_TRACE(host == THost::Model ? "model host" : "native host");
    EXPECT_NE(Build(builds[0], "refused").error, "");
    TLanguageCase off = builds[1];
    off.language = false;
    const TOutcome next = Build(off, "next");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(next.body, "|1.|Берёзовая 1|\n|2.|Берёзовая 2|\n|3.|Липовая 7|\n|4.|Липовая 9|\n\n");
  }
}

}  // namespace
}  // namespace docmill::testing
