// The template language through docmill build: conditions inline, over paragraphs, tables and
// rows (per record inside a band), nested, and the refusals of markers that stand wrongly.
// Each result is read back with python-docx, opened by LibreOffice and validated.
#include <gtest/gtest.h>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Quotes a path for the shell, for use inside the argument string given to Docmill.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Joins `args` to the command unchanged, so callers pass paths through Q first.
CommandResult Docmill(const std::string& args) { return RunCommand(Q(BinDir() / "docmill") + " " + args); }

// Wraps the content in a single paragraph, so `inner` may hold runs and bookmark marks but no
// paragraphs. A case that needs several paragraphs in a cell writes its w:tc by hand.
std::string Cell(const std::string& inner) { return "<w:tc><w:p>" + inner + "</w:p></w:tc>"; }
// The text goes into the XML unescaped, so it must not contain "&" or "<". The preserve attribute
// keeps spaces at the ends, which count when a marker splits a sentence.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// `columns` sets only the number of grid columns; the caller keeps it equal to the number of cells
// in a row. The bodies that end with a table add P("") after it, and that empty paragraph is the
// last blank line in their expected text.
std::string Table(const std::string& rows, int columns) {
  std::string grid;
  for (int i = 0; i < columns; ++i) grid += "<w:gridCol w:w=\"2000\"/>";
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>" + grid + "</w:tblGrid>" + rows +
         "</w:tbl>";
}
std::string Row(const std::vector<std::string>& cells) {
  std::string out = "<w:tr>";
  for (const std::string& c : cells) out += Cell(TextRun(c));
  return out + "</w:tr>";
}
// A band row: the bookmark data1 from the first cell's start to the last cell's end.
std::string BandRow(const std::vector<std::string>& cells, const std::string& bookmark = "data1") {
  // The bookmark's id is the last character of its name, so data1 gets id 1 and data2 gets id 2.
  // Start and end must share the id, and two bands in one document need names with different last
  // characters. An empty name would make substr throw.
  std::string out = "<w:tr>";
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string inner = TextRun(cells[i]);
    const std::string id = bookmark.substr(bookmark.size() - 1);
    // With a single cell both conditions hold, and the two bookmark marks enclose the same run.
    if (i == 0) inner = "<w:bookmarkStart w:id=\"" + id + "\" w:name=\"" + bookmark + "\"/>" + inner;
    if (i + 1 == cells.size()) inner += "<w:bookmarkEnd w:id=\"" + id + "\"/>";
    out += Cell(inner);
  }
  return out + "</w:tr>";
}

// The body in order as python-docx reads it, or why it could not be read.
std::string BodyText(const fs::path& docx) {
  // Puts a reading failure into the returned text, so that the comparison with the expected body
  // prints the reason.
  CommandResult r = PythonDocxBody(docx);
  return r.exitCode == 0 ? r.output : "python-docx failed: " + r.output;
}

// Holds members of a JSON object without the outer braces, so that a "variables" member can be put
// beside them; the tests add the braces. Of the four debts, 120, 0, null and 35, only the first
// and the last count as true in a condition. KIND is in the records but not bound to a field here.
const std::string kTenants = R"("datasets": {"Q": [
    {"NAME": "Берёзовая 1", "DEBT": 120, "KIND": "сад"},
    {"NAME": "Берёзовая 2", "DEBT": 0, "KIND": "огород"},
    {"NAME": "Липовая 7", "DEBT": null, "KIND": "сад"},
    {"NAME": "Липовая 9", "DEBT": 35, "KIND": "сад"}]},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME", "Debt": "DEBT"}}})";
// The same band with an empty data set, for conditions that ask whether a band has any records.
const std::string kNoRecords = R"("datasets": {"Q": []},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME", "Debt": "DEBT"}}})";
// Cuts kTenants at its closing "}}}", which ends the fields, the band and the bands, then adds one
// more field and closes them again. It relies on kTenants ending that way and on being defined
// after it in this file, since constants are initialised in order.
const std::string kTenantsWithKind = kTenants.substr(0, kTenants.rfind("}}}")) + R"(, "Kind": "KIND"}}})";

// One build and the text it must give. `body` is the XML inside the document's body, and
// `expected` is what BodyText returns, with table rows written as "|a|b|".
struct TCase {
  std::string name;
  std::string body;
  std::string data;  // the members of the data file
  std::string expected;
};

// The condition's markers stand in paragraphs of their own, and those paragraphs go away with the
// markers: with a debt four paragraphs remain, without one only the greeting and the signature.
const std::string kLetter = P("Уважаемый #(name)!") + P("#[if debt]") + P("За вами долг #(debt) руб.") +
                            P("Просим оплатить его до 1 марта.") + P("#[end]") + P("С уважением, правление");
// The condition opens in the row's first cell and closes in its last, so it decides the whole row
// for each record. With kTenants the rows for 0 and null are dropped and the other two are
// numbered 1 and 2, not 1 and 4.
const std::string kPlots =
    Table(Row({"№", "Участок", "Долг"}) + BandRow({"#[if R(N).Debt]#(N)", "#(R(N).Name)", "#(R(N).Debt)#[end]"}), 3) +
    P("");

// The README's worked example.
const std::string kTenantLetter =
    P("Уважаемый(ая) #(name)!") + P("#[if debt]") + P("За вами долг #(debt) руб. Просим оплатить его до #(dueDate).") +
    P("#[end]") + P("Ваши участки:") +
    Table(Row({"№", "Участок", "Долг"}) +
              BandRow({"#(N)", "#(R(N).Plot)", "#[if R(N).Debt]#(R(N).Debt)#[else]нет#[end]"}, "data1"),
          3) +
    P("#[if not R]У вас нет участков.#[end]") + P("Участки с долгом:") +
    Table(BandRow({"#[if D(M).Debt]#(M)", "#(D(M).Plot)", "#(D(M).Debt)#[end]"}, "data2"), 3) + P("");
// Two bands read the same data set, so one table can list all plots while the other keeps only
// those with a debt.
const std::string kPlotsOfTenant = R"("datasets": {"Plots": [{"PLOT": "Берёзовая 1", "DEBT": 120},
    {"PLOT": "Берёзовая 2", "DEBT": 0}, {"PLOT": "Липовая 9", "DEBT": 35}]},
  "bands": {"R": {"dataset": "Plots", "fields": {"Plot": "PLOT", "Debt": "DEBT"}},
            "D": {"dataset": "Plots", "fields": {"Plot": "PLOT", "Debt": "DEBT"}}})";
// Липовая 9 is number 3 in the first table, where all records have a row, and number 2 in the
// second, where the row for the debt of 0 is dropped. In the first table that row stays, and its
// debt cell takes the else branch, "нет".
const std::string kLetterTables =
    "Ваши участки:\n|№|Участок|Долг|\n|1.|Берёзовая 1|120|\n|2.|Берёзовая 2|нет|\n|3.|Липовая 9|35|\n"
    "Участки с долгом:\n|1.|Берёзовая 1|120|\n|2.|Липовая 9|35|\n\n";

// A paragraph band: a page per tenant, a condition over a paragraph and one over paragraphs
// decided per record, a table inside.
const std::string kTenantPages =
    "<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" +
    TextRun("Арендатор #(N) #(R(N).Name)") + "</w:p>" + P("#[if R(N).Debt]Долг: #(R(N).Debt)#[end]") +
    P("#[if not R(N).Debt]") + P("Долга нет.") + P("#[end]") + Table(Row({"Вид", "#(R(N).Kind)"}), 2) + "<w:p>" +
    TextRun("Конец") + "<w:bookmarkEnd w:id=\"1\"/></w:p>";
// One record with a debt, one with 0 and one with null: the last two must both take the "no debt"
// branch of kTenantPages.
const std::string kThreeTenants = R"("datasets": {"Q": [{"NAME": "А", "DEBT": 5, "KIND": "сад"},
    {"NAME": "Б", "DEBT": 0, "KIND": "огород"}, {"NAME": "В", "DEBT": null, "KIND": "сад"}]},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME", "Debt": "DEBT", "Kind": "KIND"}}})";
// With no records, a paragraph band disappears completely, including the table inside it.
const std::string kNoTenants = R"("datasets": {"Q": []},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME", "Debt": "DEBT", "Kind": "KIND"}}})";

// Master–detail: a paragraph band per tenant holding a table whose row is a band joined to it.
const std::string kTenantPlots =
    "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + TextRun("Арендатор #(N) #(R(N).Name)") + "</w:p>" +
    P("Участки:") +
    Table(Row({"№", "Участок"}) + BandRow({"#(M)", "#(A(M).Plot)#[if A(M).Plot = Липовая 9] (у озера)#[end]"}, "data2"),
          2) +
    "<w:p>" + TextRun("Конец") + "<w:bookmarkEnd w:id=\"1\"/></w:p>";
// The join on K sorts one list into two bands: records with K 0 go to R and those with K 1 to A.
// The order of records ties a plot to the tenant before it, so Иванов gets two plots, Петров none
// and Сидоров one, and the plot numbers start again at 1 for each tenant.
const std::string kTenantsAndPlots = R"("datasets": {"Q": [
    {"K": 0, "NAME": "Иванов"}, {"K": 1, "PLOT": "Берёзовая 1"}, {"K": 1, "PLOT": "Берёзовая 2"},
    {"K": 0, "NAME": "Петров"}, {"K": 0, "NAME": "Сидоров"}, {"K": 1, "PLOT": "Липовая 9"}]},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}, "A": {"dataset": "Q", "fields": {"Plot": "PLOT"}}},
  "joins": [{"key": "K", "bands": [["R", 0], ["A", 1]]}])";

const std::vector<TCase> kCases = {
    {"master and detail", kTenantPlots, kTenantsAndPlots,
     "Арендатор 1. Иванов\nУчастки:\n|№|Участок|\n|1.|Берёзовая 1|\n|2.|Берёзовая 2|\nКонец\n"
     "Арендатор 2. Петров\nУчастки:\n|№|Участок|\nКонец\n"
     "Арендатор 3. Сидоров\nУчастки:\n|№|Участок|\n|1.|Липовая 9 (у озера)|\nКонец\n"},
    {"a paragraph band, 3 records", kTenantPages, kThreeTenants,
     "Арендатор 1. А\nДолг: 5\n|Вид|сад|\nКонец\nАрендатор 2. Б\nДолга нет.\n|Вид|огород|\nКонец\n"
     "Арендатор 3. В\nДолга нет.\n|Вид|сад|\nКонец\n"},
    {"a paragraph band, no record", P("Начало") + kTenantPages, kNoTenants, "Начало\n"},
    {"the letter, with a debt", kTenantLetter,
     R"("variables": {"name": "Иванова А. П.", "debt": 155, "dueDate": "01.03.2012"}, )" + kPlotsOfTenant,
     "Уважаемый(ая) Иванова А. П.!\nЗа вами долг 155 руб. Просим оплатить его до 01.03.2012.\n" + kLetterTables},
    {"the letter, without", kTenantLetter,
     R"("variables": {"name": "Иванова А. П.", "debt": 0, "dueDate": "01.03.2012"}, )" + kPlotsOfTenant,
     "Уважаемый(ая) Иванова А. П.!\n" + kLetterTables},
    {"a paragraph's whole text", P("А") + P("#[if x]Б#[end]") + P("В"), R"("variables": {"x": "0"})", "А\nВ\n"},
    {"inline true", P("Итого#[if debt]: долг #(debt) руб.#[end]"), R"("variables": {"debt": "150"})",
     "Итого: долг 150 руб.\n"},
    {"inline false", P("Итого#[if debt]: долг #(debt) руб.#[end]"), R"("variables": {"debt": "0"})", "Итого\n"},
    {"inline else, false as text", P("#[if paid]Оплачено#[else]Не оплачено#[end]."),
     R"("variables": {"paid": "FALSE"})", "Не оплачено.\n"},
    {"inline else, unassigned", P("#[if paid]Оплачено#[else]Не оплачено#[end]."), R"("variables": {})",
     "Не оплачено.\n"},
    {"inline not and comparisons",
     P("#[if not debt]Долга нет. #[end]#[if kind = сад ]Сад.#[end]#[if kind != сад]Не сад.#[end]"),
     R"("variables": {"debt": "", "kind": "сад"})", "Долга нет. Сад.\n"},
    {"number compared by value", P("#[if debt = 120.50]Ровно.#[end]#[if debt != 120.5]Не ровно.#[end]"),
     R"("variables": {"debt": 120.5})", "Ровно.\n"},
    {"paragraphs true", kLetter, R"("variables": {"name": "Иванов", "debt": "1200"})",
     "Уважаемый Иванов!\nЗа вами долг 1200 руб.\nПросим оплатить его до 1 марта.\nС уважением, правление\n"},
    {"paragraphs false", kLetter, R"("variables": {"name": "Иванов", "debt": 0})",
     "Уважаемый Иванов!\nС уважением, правление\n"},
    {"paragraphs opened and closed by text", P("А") + P("#[if x]Б") + P("В#[else]") + P("Г#[end]") + P("Д"),
     R"("variables": {"x": "нет"})", "А\nБ\nВ\nД\n"},
    {"paragraphs else", P("А") + P("#[if x]Б") + P("В#[else]") + P("Г#[end]") + P("Д"), R"("variables": {"x": "0"})",
     "А\nГ\nД\n"},
    {"nested, both true", P("#[if a]") + P("A#[if b] и B#[end]") + P("#[end]") + P("конец"),
     R"("variables": {"a": 1, "b": 1})", "A и B\nконец\n"},
    {"nested, inner false", P("#[if a]") + P("A#[if b] и B#[end]") + P("#[end]") + P("конец"),
     R"("variables": {"a": 1, "b": 0})", "A\nконец\n"},
    {"nested, outer false", P("#[if a]") + P("A#[if b] и B#[end]") + P("#[end]") + P("конец"),
     R"("variables": {"a": 0, "b": 1})", "конец\n"},
    {"table by a band's records, 3",
     P("Участки:") + P("#[if R]") + kPlots + P("#[end]") + P("#[if not R]Участков нет.#[end]"), kTenants,
     "Участки:\n|№|Участок|Долг|\n|1.|Берёзовая 1|120|\n|2.|Липовая 9|35|\n\n"},
    {"table by a band's records, 0",
     P("Участки:") + P("#[if R]") + kPlots + P("#[end]") + P("#[if not R]Участков нет.#[end]"), kNoRecords,
     "Участки:\nУчастков нет.\n"},
    {"rows per record, numbered without gaps", kPlots, kTenants,
     "|№|Участок|Долг|\n|1.|Берёзовая 1|120|\n|2.|Липовая 9|35|\n\n"},
    {"inline per record",
     Table(BandRow({"#(N)", "#(R(N).Name)#[if R(N).Kind = сад], #(R(N).Kind)#[end]",
                    "#(R(N).Debt)#[if not R(N).Debt]нет#[end]"}),
           3) +
         P(""),
     kTenantsWithKind,
     "|1.|Берёзовая 1, сад|120|\n|2.|Берёзовая 2|0нет|\n|3.|Липовая 7, сад|нет|\n|4.|Липовая 9, сад|35|\n\n"},
    {"a static row", Table(Row({"Итог", "100"}) + Row({"#[if vat]НДС", "20#[end]"}), 2) + P(""),
     R"("variables": {"vat": "false"})", "|Итог|100|\n\n"},
    {"marker paragraphs in a cell",
     Table(Row({"x"}) + "<w:tr><w:tc>" + P("#[if a]") + P("скрыто") + P("#[end]") + "</w:tc></w:tr>", 1) + P(""),
     R"("variables": {"a": ""})", "|x|\n||\n\n"},
};

// Writes each case as a template and a data file, builds it, then compares the body text and
// validates the result against its template.
TEST(TemplateLanguage, BuildsEachCaseIntoAFileEveryReaderOpens) {
  // The text comparison depends on python-docx, so the whole test is skipped without it.
  // LibreOffice serves one extra check, so its absence only turns that check off.
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  const bool office = MissingLibreOffice().empty();
  TempDir dir;
  int n = 0;
  for (const TCase& c : kCases) {
    // Adds the case's name to any failure inside the loop, since all cases share the same lines.
    SCOPED_TRACE(c.name);
    // Numbers the files, so each case has its own template, data and output and cannot read what
    // an earlier one left.
    const std::string base = "case" + std::to_string(++n);
    WriteDocx(dir / (base + ".docx"), c.body);
    WriteFile(dir / (base + ".json"), "{" + c.data + "}");
    const fs::path out = dir / (base + ".out.docx");
    CommandResult r =
        Docmill("build " + Q(dir / (base + ".docx")) + " " + Q(out) + " --data " + Q(dir / (base + ".json")));
    // A failed build ends the test here, so the cases after it are not run.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(BodyText(out), c.expected);
    ExpectValidDocx(out, dir / (base + ".docx"));
    if (office) {
      bool ok = false;
      // The returned text is ignored; only whether the file opens matters, as the wording was
      // compared above.
      LibreOfficeText(out, &ok);
      EXPECT_TRUE(ok) << "LibreOffice does not open it";
    }
  }
}

// A name that only a condition tests is a report variable: --set takes it. --strict keeps the
// library's own rules, in which markers are text and the name is unknown.
TEST(TemplateLanguage, AConditionsNameIsAReportVariableAndStrictTurnsTheLanguageOff) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // flag occurs only inside a marker, while x has an ordinary placeholder.
  WriteDocx(dir / "t.docx", P("#[if flag]Да#[else]Нет#[end] #(x)"));
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "a.docx") + " --set flag=1 --set x=2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(BodyText(dir / "a.docx"), "Да 2\n");
  // Here flag is not assigned, because under --strict it would be refused. The markers come out as
  // typed and both branches stay, while #(x) is still filled.
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "b.docx") + " --strict --set x=2");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(BodyText(dir / "b.docx"), "#[if flag]Да#[else]Нет#[end] 2\n");
  // The same assignment that the first build accepted is now an error, since no placeholder
  // #(flag) exists in the text.
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "c.docx") + " --strict --set flag=1");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Переменная \"flag\" отсутствует в документе"), std::string::npos) << r.output;
}

// docmill merge decides each letter's conditions by its own record; --strict keeps the markers.
TEST(TemplateLanguage, MergeDecidesEachLettersConditionsByItsRecord) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  // The condition stands within one paragraph, so a letter without a debt must close up to
  // "Петров." with no gap left.
  WriteDocx(dir / "t.docx", P("#(NAME)#[if DEBT]: долг #(DEBT)#[end]."));
  WriteFile(dir / "d.json", R"({"datasets": {"T": [{"NAME": "Иванов", "DEBT": 5}, {"NAME": "Петров", "DEBT": 0}]}})");
  // Writes one file per record of T. {N} in the output name becomes the record's number from 1, so
  // Иванов is in 1.docx and Петров in 2.docx.
  CommandResult r =
      Docmill("merge " + Q(dir / "t.docx") + " --each T --data " + Q(dir / "d.json") + " --out " + Q(dir / "{N}.docx"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(BodyText(dir / "1.docx"), "Иванов: долг 5.\n");
  EXPECT_EQ(BodyText(dir / "2.docx"), "Петров.\n");
  ExpectValidDocx(dir / "2.docx", dir / "t.docx");
  // Uses a different output pattern, so the first run's letters are not overwritten.
  r = Docmill("merge " + Q(dir / "t.docx") + " --each T --data " + Q(dir / "d.json") + " --strict --out " +
              Q(dir / "s{N}.docx"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The markers are text under --strict, but #(DEBT) between them is still filled, here with 0.
  EXPECT_EQ(BodyText(dir / "s2.docx"), "Петров#[if DEBT]: долг 0#[end].\n");
}

// A whole data file with its outer braces, unlike the constants above. The band has one record and
// the single field Name, so a condition on R(N).Sum has nothing to refer to.
const std::string kNamesOnly = R"({"datasets": {"Q": [{"NAME": "а"}]},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}}})";

// One page per record: the band's first paragraph starts a page, and no empty page follows.
TEST(TemplateLanguage, AParagraphBandMakesAPagePerRecord) {
  // Both programs are needed: soffice to make the PDF and pdfinfo to count its pages.
  if (RunCommand("command -v soffice && command -v pdfinfo").exitCode != 0)
    GTEST_SKIP() << "needs LibreOffice (soffice) and pdfinfo (poppler-utils)";
  TempDir dir;
  // The band's first paragraph has pageBreakBefore, so each of the three copies starts on a new
  // page. A break placed after each copy instead would leave a fourth, empty page.
  WriteDocx(dir / "t.docx", kTenantPages);
  WriteFile(dir / "d.json", "{" + kThreeTenants + "}");
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "r.pdf") + " --data " + Q(dir / "d.json"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The line break after the 3 pins the whole number, so a count such as 30 would not match. The
  // spaces are pdfinfo's own padding and must be kept exactly.
  EXPECT_NE(RunCommand("pdfinfo " + Q(dir / "r.pdf")).output.find("Pages:           3\n"), std::string::npos);
  // The library's own rule stays with --strict: a band's bookmark lies in a table.
  WriteDocx(dir / "p.docx", "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + TextRun("#(N) #(R(N).Name)") +
                                "</w:p><w:p>" + TextRun("#(R(N).Debt) #(R(N).Kind)") +
                                "<w:bookmarkEnd w:id=\"1\"/></w:p>");
  // Reuses d.json with a bookmark that spans two plain paragraphs. The default rules accept such a
  // band, while --strict refuses it.
  r = Docmill("build " + Q(dir / "p.docx") + " " + Q(dir / "s.docx") + " --strict --data " + Q(dir / "d.json"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Закладка не является частью таблицы"), std::string::npos) << r.output;
}

// docmill check knows the markers: each problem with its place, the names only conditions test
// as report variables of the data file; --strict reads them as text.
TEST(TemplateLanguage, CheckListsTheMarkersProblemsWithTheirPlaces) {
  TempDir dir;
  // A correct template with complete data: the check must succeed and print nothing at all.
  WriteDocx(dir / "letter.docx", kTenantLetter);
  WriteFile(dir / "letter.json",
            R"({"variables": {"name": "И", "debt": 1, "dueDate": "1.3"}, )" + kPlotsOfTenant + "}");
  CommandResult r = Docmill("check " + Q(dir / "letter.docx") + " --data " + Q(dir / "letter.json"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "");

  // The markers' own faults are listed all at once, in the build's words.
  WriteDocx(dir / "bad.docx", P("#[if x]а#[else]б#[else]в") + P("#[fi y]") + P("#[end] #[end] #[if z") +
                                  P("#[if Q(N).Sum]") + Table(BandRow({"#(N)", "#(R(N).Name)"}), 2) + P(""));
  r = Docmill("check " + Q(dir / "bad.docx"));
  EXPECT_EQ(r.exitCode, 1);
  // The check goes on after the first fault, and the faults are in four different paragraphs. Each
  // line begins with its place, and the message repeats it in the build's wording. The last one
  // shows that a marker that is well formed but not closed is also listed, under the paragraph
  // where it opens.
  for (const char* problem : {"абзац 1: Условие \"#[if x]\" (абзац 1) имеет вторую метку \"#[else]\" (абзац 1)",
                              "абзац 2: Неизвестное слово \"fi\" в метке \"#[fi y]\" (абзац 2)",
                              "абзац 3: Метка \"#[end]\" (абзац 3) стоит без парной метки \"#[if …]\"",
                              "абзац 3: Метка \"#[if z\" (абзац 3) не закрыта скобкой \"]\"",
                              "абзац 4: Условие \"#[if Q(N).Sum]\" (абзац 4) не закрыто меткой \"#[end]\""})
    EXPECT_NE(r.output.find(problem), std::string::npos) << problem << "\n" << r.output;
  // In the JSON output the quotes inside a message are escaped, so the search text needs a
  // backslash before each of them.
  r = Docmill("check " + Q(dir / "bad.docx") + " --json");
  EXPECT_NE(r.output.find("\"message\":\"Неизвестное слово \\\"fi\\\" в метке \\\"#[fi y]\\\""), std::string::npos)
      << r.output;
  // Markers that pair up are judged by the build's condition pass, with the build's refusal.
  WriteDocx(dir / "band.docx", P("#[if Q(N).Sum]да#[end]") + Table(BandRow({"#(N)", "#(R(N).Name)"}), 2) + P(""));
  // The markers pair up here, but the condition names Q while the table's band is R, so the fault
  // appears only when conditions are tied to bands.
  const CommandResult built = Docmill("build " + Q(dir / "band.docx") + " " + Q(dir / "band.out.docx"));
  EXPECT_NE(built.exitCode, 0);
  r = Docmill("check " + Q(dir / "band.docx"));
  EXPECT_EQ(r.exitCode, 1);
  // Must be an ASSERT: if the phrase were missing, find would return npos and the substr below
  // would throw.
  ASSERT_NE(built.output.find("Переменная секции"), std::string::npos) << built.output;
  // Cuts the message from this phrase to the end of its line, dropping whatever the build prints
  // before it. The check must then contain the same sentence, so the two commands cannot drift
  // apart in wording.
  const std::string refusal = built.output.substr(built.output.find("Переменная секции"));
  EXPECT_NE(r.output.find(refusal.substr(0, refusal.find('\n'))), std::string::npos) << built.output << "\n"
                                                                                     << r.output;
  r = Docmill("check " + Q(dir / "bad.docx") + " --strict");
  // The exit code is not tested here, only that the marker is no longer reported.
  EXPECT_EQ(r.output.find("#[fi y]"), std::string::npos) << r.output;
}

// A template body and a part of the message that refuses it. The message also serves as the trace
// label in the loop.
struct TRefusal {
  std::string body;
  std::string message;
};

// Each template breaks one rule, and the message must name the marker and its place. Paragraphs
// are counted through table cells too: in the table with two rows of three cells, the second cell
// of row 2 is paragraph 3 + 2 = 5. "¶" in a quoted marker shows where a paragraph ended inside it.
TEST(TemplateLanguage, RefusesMarkersThatStandWronglyNamingThePlace) {
  const std::vector<TRefusal> refusals = {
      {P("А") + P("текст #[if x"), "Метка \"#[if x\" (абзац 2) не закрыта скобкой \"]\""},
      {P("текст #[end]"), "Метка \"#[end]\" (абзац 1) стоит без парной метки \"#[if …]\""},
      {P("#[if x]а#[else]б#[else]в#[end]"), "Условие \"#[if x]\" (абзац 1) имеет вторую метку \"#[else]\" (абзац 1)"},
      {P("#[fi x]а#[end]"), "Неизвестное слово \"fi\" в метке \"#[fi x]\" (абзац 1)"},
      {P("#[if") + P("x]"), "Метка \"#[if¶x]\" разорвана между абзацами (абзац 1 и абзац 2)"},
      {P("#[if x]а"), "Условие \"#[if x]\" (абзац 1) не закрыто меткой \"#[end]\""},
      {P("#[if = 3]"), "Метка \"#[if = 3]\" (абзац 1) записана неверно"},
      {Table(Row({"#[if x]а", "б", "в#[end]"}) + Row({"г", "#[if x]д", "е#[end]"}), 3) + P(""),
       "Условие \"#[if x]\" (абзац 5, таблица 1, строка 2, ячейка 2) открывается в одной ячейке, а закрывается в "
       "другой (\"#[end]\", абзац 6, таблица 1, строка 2, ячейка 3)"},
      {P("#[if x]") + Table(Row({"а"}) + Row({"б#[end]"}), 1) + P(""),
       "Условие \"#[if x]\" (абзац 1) открывается в одной ячейке, а закрывается в другой"},
      {P("#[if x]") + Table(BandRow({"#(N)", "#(R(N).Name)#[end]"}), 2) + P(""),
       "Условие \"#[if x]\" (абзац 1) пересекает границу закладки \"data1\" секции \"R\": \"#[end]\" (абзац 3, "
       "таблица 1, строка 1, ячейка 2)"},
      {P("#[if x]а") + P("б#[end] в"), "Условие \"#[if x]\" (абзац 1) охватывает несколько абзацев"},
      {P("#[if R(N).Name]а#[end]") + Table(BandRow({"#(N)", "#(R(N).Name)"}), 2) + P(""),
       "Переменная секции \"R(N).Name\" в условии \"#[if R(N).Name]\" (абзац 1) стоит вне закладки своей секции"},
      {Table(BandRow({"#(N)", "#(R(N).Name)#[if R(N).Sum]а#[end]"}), 2) + P(""),
       "Переменная \"R(N).Sum\" условия \"#[if R(N).Sum]\" (абзац 2, таблица 1, строка 1, ячейка 2) отсутствует в "
       "секции \"R\" документа"},
  };
  TempDir dir;
  // An inner band neither joined to its paragraph band nor bound to a data set of its own.
  WriteDocx(dir / "loose.docx", kTenantPlots);
  // Binds only R. The template's inner band A then has no join to R and no data set, so nothing
  // says which records its rows should take.
  WriteFile(dir / "loose.json", R"({"datasets": {"Q": [{"NAME": "а"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}}})");
  CommandResult loose =
      Docmill("build " + Q(dir / "loose.docx") + " " + Q(dir / "loose.out.docx") + " --data " + Q(dir / "loose.json"));
  // The message names both bands with their bookmarks, so that the user can find the inner and the
  // outer one.
  EXPECT_EQ(loose.exitCode, 1);
  EXPECT_NE(loose.output.find("Секция \"A\" (закладка \"data2\") стоит внутри секции \"R\" из абзацев (закладка "
                              "\"data1\"), но не связана с ней и не привязана к своему набору данных"),
            std::string::npos)
      << loose.output;
  int n = 0;
  for (const TRefusal& c : refusals) {
    SCOPED_TRACE(c.message);
    const std::string base = "bad" + std::to_string(++n);
    WriteDocx(dir / (base + ".docx"), c.body);
    // A body with a band needs data that binds it, otherwise the build could fail for that reason
    // and not for the marker. The others get an empty object, which leaves x unassigned.
    WriteFile(dir / (base + ".json"), c.body.find("data1") != std::string::npos ? kNamesOnly : "{}");
    CommandResult r = Docmill("build " + Q(dir / (base + ".docx")) + " " + Q(dir / (base + ".out.docx")) + " --data " +
                              Q(dir / (base + ".json")));
    // EXPECT lets the loop go on, so one run shows all the refusals that differ.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // As the markers are refused, no output file may appear, not even a partly filled one.
    EXPECT_FALSE(fs::exists(dir / (base + ".out.docx")));
  }
}

}  // namespace
}  // namespace docmill::testing
