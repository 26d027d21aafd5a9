// Both reports of MergeDemo end to end on the demo database (the one scripts/prepare-test-data
// stages beside bin/): requests made through the main window under Qt's offscreen platform
// and through the headless command, the documents read back with python-docx and rendered by
// LibreOffice, and what the user sees when a request fails or is cancelled.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/demo/report_queries.h"
#include "docmill/dochost/native.h"
#include "docmill/engine/doc_mill.h"
#include "docmill/engine/qt/progress_form.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "fb_fixture.h"
#include "saved_check.h"
#include "test_support.h"

namespace docmill {
namespace {

namespace fs = std::filesystem;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

std::vector<TMessageBoxRequest> gBoxes;
void CaptureBox(const TMessageBoxRequest& r) { gBoxes.push_back(r); }

// The save dialog's answer: a file name, or empty for cancel.
std::string gSaveAnswer;
int gDialogsShown = 0;
bool AnswerSaveDialog(TSaveDialog& dialog) {
  ++gDialogsShown;
  if (gSaveAnswer.empty()) return false;
  dialog.SetFileName(gSaveAnswer);
  return true;
}

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "reports_test";
    static char* argv[] = {name, nullptr};
    fApp = std::make_unique<TApplication>(argc, argv);
    SetMessageBoxHook(&CaptureBox);
    TSaveDialog::SetExecuteHook(&AnswerSaveDialog);
    InstallProgressForm();
    // Every report built in this process is opened again after its save and compared.
    fChecked = std::make_unique<automation::TScopedProgId>(
        "Word.Application", [] { return std::make_shared<testing::TCheckedApplication>(); });
  }
  void TearDown() override {
    fChecked.reset();
    fApp.reset();
  }

 private:
  std::unique_ptr<TApplication> fApp;
  std::unique_ptr<automation::TScopedProgId> fChecked;
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// The staged tree: <build>/bin/MergeDemo, <build>/db/zu_lakeside.fdb, <build>/template/.
fs::path StagedBase() { return testing::BinDir().parent_path(); }
fs::path DemoDatabase() { return StagedBase() / "db" / "zu_lakeside.fdb"; }

TDemoSettings StagedSettings() {
  TDemoSettings s;
  s.ExecutablePath = (testing::BinDir() / "MergeDemo").string();
  return s;
}

// A connection of the test's own, to read what the report's statements return.
class TOwnConnection {
 public:
  TOwnConnection() {
    fDb.SetDatabaseName(DemoDatabase().string());
    fDb.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "sql_role_name=RDB$ADMIN"};
    fDb.SetDefaultTransaction(&fTr);
    fTr.Params() = {"read_committed", "rec_version", "nowait"};
    fQuery.SetDatabase(&fDb);
  }
  TIBQuery& Open(const std::string& sql) {
    fQuery.SetSQL(sql);
    fQuery.Open();
    return fQuery;
  }

 private:
  TIBDatabase fDb;
  TIBTransaction fTr;
  TIBQuery fQuery;
};

// A field as the engine writes it: nothing for null, the formatted number when a format is
// bound, else the field's text.
std::string Cell(TDataSet& q, const char* field, const char* format = nullptr) {
  TField* f = q.FieldByName(field);
  if (f->IsNull()) return "";
  return format ? Trim(Format(format, {f->AsFloat()})) : f->AsString();
}
std::string Counter(int n) { return std::to_string(n) + "."; }

// Tenant rows and plot rows interleaved as the query returns them: tenants numbered through
// the report, each tenant's plots from 1.
Rows ExpectedTenantRows(TIBQuery& q) {
  Rows rows;
  int tenant = 0, plot = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    if (q.FieldByName("GRID")->AsInteger() == 0) {
      plot = 0;
      rows.push_back({Counter(++tenant), Cell(q, "P_NAME"), Cell(q, "P_ADRESS"), Cell(q, "TADD", "%10.2f"),
                      Cell(q, "TSUB", "%10.2f")});
    } else {
      rows.push_back(
          {Counter(++plot), Cell(q, "A_ADRESS"), Cell(q, "A_SIZE"), Cell(q, "UT_NAME"), Cell(q, "UT_KKORR", "%8.6g")});
    }
  }
  return rows;
}
Rows ExpectedTotalRows(TIBQuery& q) {
  Rows rows;
  int n = 0;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back({Counter(++n), Cell(q, "UT_NAME"), Cell(q, "ZCOUNT"), Cell(q, "SSIZE"), Cell(q, "TADD", "%10.2f"),
                    Cell(q, "TSUB", "%10.2f")});
  return rows;
}
Rows ExpectedContractRows(TIBQuery& q) {
  Rows rows;
  int n = 0;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back({Counter(++n), Cell(q, "C_NUMBER"), Cell(q, "P_NAME"), Cell(q, "C_ODATE"), Cell(q, "C_CDATE"),
                    Cell(q, "TBALANCE", "%10.2f")});
  return rows;
}

// Paragraph texts and the cells of every table (one entry per w:tc, so a merged cell counts
// once) of each document, read by python-docx in one run.
nlohmann::json ReadDocuments(const std::vector<fs::path>& documents) {
  TempDir dir;
  testing::WriteFile(
      dir / "read.py",
      "import sys, json, docx\n"
      "from docx.table import _Cell\n"
      "out = []\n"
      "for path in sys.argv[1:]:\n"
      "    d = docx.Document(path)\n"
      "    tables = [[[_Cell(tc, t).text for tc in tr.tc_lst] for tr in t._tbl.tr_lst] for t in d.tables]\n"
      "    out.append({'paragraphs': [p.text for p in d.paragraphs], 'tables': tables})\n"
      "print(json.dumps(out, ensure_ascii=False))\n");
  std::string cmd = "/usr/bin/python3 " + ShellQuote((dir / "read.py").string());
  for (const fs::path& d : documents) cmd += " " + ShellQuote(d.string());
  testing::CommandResult r = RunCommand(cmd, false);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.exitCode == 0 ? nlohmann::json::parse(r.output) : nlohmann::json::array();
}

Rows TableRows(const nlohmann::json& doc, size_t table) {
  Rows rows;
  if (table < doc["tables"].size())
    for (const auto& row : doc["tables"][table]) rows.push_back(row.get<std::vector<std::string>>());
  return rows;
}

std::string RStrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Text without any white space, so that a name LibreOffice wrapped inside a narrow cell is
// still found.
std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// Converts every document to PDF in one LibreOffice run (a private profile) and returns the
// text pdftotext reads from each, in the same order ("" where the conversion failed).
std::vector<std::string> PdfTexts(const std::vector<fs::path>& documents, const fs::path& outDir) {
  TempDir profile;
  std::string cmd = "HOME=" + ShellQuote(profile.Path().string()) +
                    " timeout 300 soffice --headless --norestore -env:UserInstallation=file://" +
                    profile.Path().string() + " --convert-to pdf --outdir " + ShellQuote(outDir.string());
  for (const fs::path& d : documents) cmd += " " + ShellQuote(d.string());
  RunCommand(cmd + " >/dev/null 2>&1");
  std::vector<std::string> texts;
  for (const fs::path& d : documents) {
    fs::path pdf = outDir / (d.stem().string() + ".pdf");
    testing::CommandResult t = RunCommand("pdftotext -enc UTF-8 " + ShellQuote(pdf.string()) + " -", false);
    texts.push_back(fs::exists(pdf) && t.exitCode == 0 ? t.output : "");
  }
  return texts;
}

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reports are read back with python-docx and LibreOffice.
    if (std::string why = testing::MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
    if (std::string why = testing::MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(fs::exists(DemoDatabase())) << DemoDatabase() << " is missing: run scripts/prepare-test-data";
    SetFormatSettings(TFormatSettings::Russian());
    gBoxes.clear();
    gSaveAnswer.clear();
    gDialogsShown = 0;
  }

  // Presses a report button as the user does: the window restored, the button's page shown.
  // A report it writes goes to the validator with its template.
  static void Press(TForm1& form, QPushButton* button) {
    form.setWindowState(Qt::WindowNoState);
    form.show();
    form.PageControl1->setCurrentWidget(button->parentWidget());
    QApplication::processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!gSaveAnswer.empty() && fs::path(gSaveAnswer).extension() == ".docx" && fs::exists(gSaveAnswer))
      testing::ExpectValidDocx(gSaveAnswer, form.DocMill1->TemplateDocFileName());
  }
};

struct TReportCase {
  const char* name;
  bool tenants;
  int32_t willage = 0;  // settlement id; 0 "Все"
  int personType = 0;
  QDate date{2011, 12, 31};
  QDate from{2011, 1, 1};
  QDate to{2011, 12, 31};
};

const char* const kTypeA[] = {"", "физических лиц-", "юридических лиц-"};
const char* const kTypeB[] = {"", "по физическим лицам", "по юридическим лицам"};

// One window serves every request in turn, so each request also replaces the template, the
// result file and the handler of the one before.
TEST_F(ReportsTest, BothReportsMatchTheirQueries) {
  TOwnConnection own;
  // A contract day of the demo data: a period that ends on it holds its contracts, one that
  // ends the day before does not.
  TIBQuery& dayQuery = own.Open("SELECT FIRST 1 c_odate FROM vt_contracts WHERE c_odate>'01.06.2011';");
  ASSERT_FALSE(dayQuery.Eof());
  int y = 0, m = 0, d = 0;
  DecodeDate(dayQuery.FieldByName("C_ODATE")->AsDateTime(), y, m, d);
  const QDate contractDay(y, m, d);
  const std::string contractDayText = dayQuery.FieldByName("C_ODATE")->AsString();

  const TReportCase cases[] = {
      {.name = "all tenants", .tenants = true},
      {.name = "settlement 3, natural persons", .tenants = true, .willage = 3, .personType = 1},
      {.name = "settlement 6, legal entities, mid-year",
       .tenants = true,
       .willage = 6,
       .personType = 2,
       .date = {2011, 6, 30}},
      {.name = "a year without data", .tenants = true, .willage = 2, .date = {2008, 12, 31}},
      {.name = "contracts of 2011", .tenants = false},
      {.name = "period ending on a contract day",
       .tenants = false,
       .from = contractDay.addDays(-20),
       .to = contractDay},
      {.name = "period ending the day before",
       .tenants = false,
       .from = contractDay.addDays(-20),
       .to = contractDay.addDays(-1)},
      {.name = "start after end", .tenants = false, .from = {2011, 12, 31}, .to = {2011, 1, 1}},
  };

  TempDir out;
  TForm1 form(StagedSettings());
  ASSERT_TRUE(gBoxes.empty()) << gBoxes.front().Text.toStdString();
  std::vector<fs::path> documents;
  std::vector<std::pair<Rows, Rows>> expected;  // band rows of the first and second table
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TReportCase& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.tenants) {
      form.ComboBox1->setCurrentIndex(c.willage == 0 ? 0 : form.ComboBox1->findData(c.willage));
      ASSERT_GE(form.ComboBox1->currentIndex(), 0);
      form.ComboBox2->setCurrentIndex(c.personType);
      form.DateTimePicker1->setDate(c.date);
    } else {
      form.DateTimePicker2->setDate(c.from);
      form.DateTimePicker3->setDate(c.to);
    }
    fs::path document = out / ("report" + std::to_string(i) + ".docx");
    gSaveAnswer = document.string();
    Press(form, c.tenants ? form.Button1 : form.Button2);
    ASSERT_TRUE(gBoxes.empty()) << gBoxes.front().Text.toStdString();
    ASSERT_TRUE(fs::exists(document));
    EXPECT_FALSE(form.isMinimized());  // minimised while the build ended, then restored
    EXPECT_EQ(form.DocMill1->ResultDocFileName(), document.string());
    EXPECT_EQ(form.DocMill1->TemplateDocFileName(),
              (StagedBase() / "template" / (c.tenants ? "СписокАрендаторов.docx" : "СписокДоговоров.docx")).string());
    documents.push_back(document);

    auto toDate = [](QDate q) { return EncodeDate(q.year(), q.month(), q.day()); };
    if (c.tenants) {
      std::string persons = PersonsLandsStatement(c.willage, static_cast<uint8_t>(c.personType), toDate(c.date));
      std::string totals = LandsTotalsStatement(c.willage, static_cast<uint8_t>(c.personType), toDate(c.date));
      EXPECT_EQ(form.Query1->SQL(), persons);
      EXPECT_EQ(form.QTotals->SQL(), totals);
      Rows bandRows = ExpectedTenantRows(own.Open(persons));
      Rows totalRows = ExpectedTotalRows(own.Open(totals));
      expected.emplace_back(bandRows, totalRows);
    } else {
      std::string contracts = ContractsStatement(toDate(c.from), toDate(c.to));
      EXPECT_EQ(form.Query1->SQL(), contracts);
      Rows rows = ExpectedContractRows(own.Open(contracts));
      bool holdsTheDay = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r[3] == contractDayText; });
      if (c.to == contractDay || c.to == contractDay.addDays(-1)) { EXPECT_EQ(holdsTheDay, c.to == contractDay); }
      if (c.from > c.to) { EXPECT_TRUE(rows.empty()); }
      expected.emplace_back(rows, Rows{});
    }
  }
  // The tenants' queries filter something out, or the cases would prove little.
  EXPECT_LT(expected[1].first.size(), expected[0].first.size());
  EXPECT_FALSE(expected[1].first.empty());
  EXPECT_TRUE(expected[3].first.empty());

  nlohmann::json read = ReadDocuments(documents);
  nlohmann::json templates = ReadDocuments(
      {StagedBase() / "template" / "СписокАрендаторов.docx", StagedBase() / "template" / "СписокДоговоров.docx"});
  ASSERT_EQ(read.size(), documents.size());
  ASSERT_EQ(templates.size(), 2u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TReportCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const nlohmann::json& doc = read[i];
    const nlohmann::json& tmpl = templates[c.tenants ? 0 : 1];
    std::vector<std::string> paragraphs = doc["paragraphs"].get<std::vector<std::string>>();
    ASSERT_GE(paragraphs.size(), 2u);
    // The header rows stay as in the template, the band rows follow them.
    Rows first = TableRows(doc, 0);
    Rows firstHeader = TableRows(tmpl, 0);
    firstHeader.resize(firstHeader.size() - (c.tenants ? 2 : 1));
    Rows firstWanted = firstHeader;
    firstWanted.insert(firstWanted.end(), expected[i].first.begin(), expected[i].first.end());
    EXPECT_EQ(first, firstWanted);
    if (c.tenants) {
      ASSERT_GE(paragraphs.size(), 3u);
      std::string willage =
          c.willage ? " по поселению " + form.ComboBox1->itemText(form.ComboBox1->findData(c.willage)).toStdString()
                    : "";
      EXPECT_EQ(paragraphs[0], std::string("Список ") + kTypeA[c.personType] + "арендаторов земельных участков");
      EXPECT_EQ(RStrip(paragraphs[1]), "по состоянию на " + c.date.toString("dd.MM.yyyy").toStdString() + willage);
      EXPECT_EQ(RStrip(paragraphs[2]), RStrip("Начисление и поступление арендной платы за " +
                                              std::to_string(c.date.year()) + " год " + kTypeB[c.personType]));
      Rows totals = TableRows(doc, 1);
      Rows totalsWanted = TableRows(tmpl, 1);
      totalsWanted.pop_back();
      totalsWanted.insert(totalsWanted.end(), expected[i].second.begin(), expected[i].second.end());
      EXPECT_EQ(totals, totalsWanted);
    } else {
      EXPECT_EQ(paragraphs[1], "заключённых в период с " + c.from.toString("dd.MM.yyyy").toStdString() + " по " +
                                   c.to.toString("dd.MM.yyyy").toStdString());
    }
  }

  // LibreOffice renders every report; its text holds the first and last names and sums.
  std::vector<std::string> texts = PdfTexts(documents, out.Path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(texts[i].empty()) << "LibreOffice did not convert " << documents[i];
    std::string text = Squeezed(texts[i]);
    std::vector<std::string> needles;
    for (const Rows* rows : {&expected[i].first, &expected[i].second}) {
      if (rows->empty()) continue;
      for (const auto* row : {&rows->front(), &rows->back()})
        for (size_t col = 1; col < row->size(); ++col) needles.push_back((*row)[col]);
    }
    for (const std::string& n : needles) EXPECT_NE(text.find(Squeezed(n)), std::string::npos) << n;
  }
}

TEST_F(ReportsTest, ACancelledDialogChangesNothing) {
  TempDir out;
  TForm1 form(StagedSettings());
  ASSERT_TRUE(gBoxes.empty());
  for (QPushButton* button : {form.Button1, form.Button2}) {
    SCOPED_TRACE(button->objectName().toStdString());
    gDialogsShown = 0;
    Press(form, button);
    EXPECT_EQ(gDialogsShown, 1);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.DocMill1->ResultDocFileName().empty());
    EXPECT_TRUE(form.DocMill1->TemplateDocFileName().empty());
    EXPECT_FALSE(form.DocMill1->OnReadMaket());
    EXPECT_FALSE(form.Query1->Active());
    EXPECT_TRUE(gBoxes.empty());
  }
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

// A viewer that writes down the file it was given.
fs::path RecordingViewer(const TempDir& dir) {
  fs::path script = dir / "viewer.sh";
  testing::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + ShellQuote((dir / "viewed").string()) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(ReportsTest, AFinishedReportOpensInTheViewer) {
  TempDir dir;
  fs::path viewer = RecordingViewer(dir);
  automation::TScopedProgId host("Word.Application",
                                 [&] { return dochost::CreateNativeApplication({.Viewer = viewer.string()}); });
  TForm1 form(StagedSettings());
  const fs::path result = dir / "contracts.docx";
  gSaveAnswer = result.string();
  Press(form, form.Button2);
  ASSERT_TRUE(gBoxes.empty()) << gBoxes.front().Text.toStdString();
  // The viewer runs on its own; give it a moment to write its line. The file is there before
  // the line is in it.
  auto viewed = [&] { return fs::exists(dir / "viewed") ? testing::ReadFile(dir / "viewed") : std::string(); };
  for (int i = 0; i < 100 && !viewed().ends_with('\n'); ++i) QTest::qWait(50);
  EXPECT_EQ(viewed(), result.string() + "\n");
}

// With no viewer set, the desktop's own opener is started: an xdg-open of the test's on PATH.
TEST_F(ReportsTest, WithoutAViewerSetTheDesktopsOpenerShowsTheReport) {
  TempDir dir;
  fs::create_directory(dir / "bin");
  fs::rename(RecordingViewer(dir), dir / "bin" / "xdg-open");
  const char* path = std::getenv("PATH");
  const std::string before = path ? path : "";
  setenv("PATH", ((dir / "bin").string() + ":" + before).c_str(), 1);
  automation::TScopedProgId host("Word.Application", [&] { return dochost::CreateNativeApplication({.Viewer = ""}); });
  TForm1 form(StagedSettings());
  const fs::path result = dir / "contracts.docx";
  gSaveAnswer = result.string();
  Press(form, form.Button2);
  auto viewed = [&] { return fs::exists(dir / "viewed") ? testing::ReadFile(dir / "viewed") : std::string(); };
  for (int i = 0; i < 100 && !viewed().ends_with('\n'); ++i) QTest::qWait(50);
  setenv("PATH", before.c_str(), 1);
  ASSERT_TRUE(gBoxes.empty()) << gBoxes.front().Text.toStdString();
  EXPECT_EQ(viewed(), result.string() + "\n");
  EXPECT_FALSE(form.isMinimized());
}

// A progress window that records what the build and Quit did to it.
struct TProgressLog {
  int created = 0;
  int32_t max = 0;
  int32_t positionAtClose = -1;
};
TProgressLog gProgress;
class TRecordingProgress : public TProgressWindow {
 public:
  using TProgressWindow::TProgressWindow;
  void SetRange(int32_t aMin, int32_t aMax) override { fMin = aMin, fMax = gProgress.max = aMax; }
  int32_t Min() const override { return fMin; }
  int32_t Max() const override { return fMax; }
  int32_t Position() const override { return fPosition; }
  void SetPosition(int32_t aPosition) override { fPosition = aPosition; }
  void Show() override {}

 protected:
  void Hide() override { gProgress.positionAtClose = fPosition; }

 private:
  int32_t fMin = 0, fMax = 0, fPosition = 0;
};

// A base folder of its own: a copy of the demo database and templates written by the test.
class TOwnBase {
 public:
  TOwnBase() {
    fs::create_directories(fDir / "bin");
    fs::create_directories(fDir / "db");
    fs::create_directories(fDir / "template");
    fs::copy_file(DemoDatabase(), fDir / "db" / "zu_lakeside.fdb");
  }
  void WriteTemplate(const std::string& name, const std::string& body) const {
    testing::WriteDocx(fDir / "template" / name, body);
  }
  TDemoSettings Settings() const {
    TDemoSettings s;
    s.ExecutablePath = (fDir / "bin" / "MergeDemo").string();
    return s;
  }
  fs::path operator/(const std::string& name) const { return fDir / name; }

 private:
  TempDir fDir;
};

std::string TableCell(const std::string& text) { return "<w:tc><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>"; }
// A table row that is the band of `bookmark`: the bookmark opens the first cell's paragraph
// and closes after the last cell.
std::string BandRow(const std::string& bookmark, int id, const std::vector<std::string>& cells) {
  std::string row = "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + bookmark +
                    "\"/><w:r><w:t>" + cells.front() + "</w:t></w:r></w:p></w:tc>";
  for (size_t i = 1; i < cells.size(); ++i) row += TableCell(cells[i]);
  return row + "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/></w:tr>";
}
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid/>" + rows + "</w:tbl>";
}
const std::string kTenantsTitle =
    testing::P("Список #(Person.TypeA)арендаторов на #(curDate) #(Willage) за #(curYear) год #(Person.TypeB)");
const std::vector<std::string> kTenantCells = {"#(N)", "#(R(N).Name)", "#(R(N).Adress)", "#(R(N).tadd)",
                                               "#(R(N).tsub)"};
const std::vector<std::string> kPlotCells = {"#(K)", "#(A(K).Adress)", "#(A(K).s)", "#(A(K).UseType)", "#(A(K).kk)"};

// The bands a report can do without: the tenants' totals and the contracts themselves.
TEST_F(ReportsTest, TemplatesWithoutTheOptionalBands) {
  TOwnBase base;
  base.WriteTemplate("СписокАрендаторов.docx",
                     kTenantsTitle +
                         Table("<w:tr>" + TableCell("№") + TableCell("Арендатор") + "</w:tr>" +
                               BandRow("data1", 0, kTenantCells) + BandRow("data2", 1, kPlotCells)) +
                         testing::P(""));
  base.WriteTemplate("СписокДоговоров.docx", testing::P("Договоры с #(Rdate1) по #(Rdate2)"));
  TForm1 form(base.Settings());
  ASSERT_TRUE(gBoxes.empty());
  form.ComboBox1->setCurrentIndex(form.ComboBox1->findData(4));
  form.ComboBox2->setCurrentIndex(1);
  form.DateTimePicker2->setDate({2011, 7, 1});

  gSaveAnswer = (base / "tenants.docx").string();
  Press(form, form.Button1);
  gSaveAnswer = (base / "contracts.docx").string();
  Press(form, form.Button2);
  ASSERT_TRUE(gBoxes.empty()) << gBoxes.front().Text.toStdString();

  nlohmann::json read = ReadDocuments({base / "tenants.docx", base / "contracts.docx"});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]["paragraphs"][0],
            "Список физических лиц-арендаторов на 31.12.2011 по поселению Берёзовское за 2011 год по физическим лицам");
  ASSERT_EQ(read[0]["tables"].size(), 1u);
  TOwnConnection own;
  Rows wanted = {{"№", "Арендатор"}};
  for (const auto& row : ExpectedTenantRows(own.Open(PersonsLandsStatement(4, 1, EncodeDate(2011, 12, 31)))))
    wanted.push_back(row);
  EXPECT_GT(wanted.size(), 1u);
  EXPECT_EQ(TableRows(read[0], 0), wanted);
  EXPECT_EQ(read[1]["paragraphs"][0], "Договоры с 01.07.2011 по 31.12.2011");
}

TEST_F(ReportsTest, ATenantsTemplateWithoutBandRFailsAtTheJoin) {
  // The plots' band alone: the join cannot be made.
  TOwnBase base;
  base.WriteTemplate("СписокАрендаторов.docx", kTenantsTitle +
                                                   Table("<w:tr>" + TableCell("№") + TableCell("Адрес") + "</w:tr>" +
                                                         BandRow("data2", 0, kPlotCells)) +
                                                   testing::P(""));
  TDemoSettings settings = base.Settings();

  gProgress = {};
  SetProgressWindowFactory([](TComponent* owner) -> TProgressWindow* {
    ++gProgress.created;
    return new TRecordingProgress(owner);
  });
  TForm1 form(settings);
  ASSERT_TRUE(gBoxes.empty());
  const fs::path result = base / "result.docx";
  gSaveAnswer = result.string();
  Press(form, form.Button1);
  InstallProgressForm();

  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].Text, "Секция \"R\" не найдена в указанном шаблоне");
  EXPECT_EQ(gBoxes[0].Icon, QMessageBox::Critical);
  EXPECT_FALSE(form.isMinimized());
  // Quit ran after the failed build: the host was made visible and the progress window got
  // Quit's step before it was closed.
  ASSERT_TRUE(WordApp);
  EXPECT_TRUE(WordApp->Visible());
  EXPECT_EQ(gProgress.created, 1);
  EXPECT_EQ(gProgress.positionAtClose, 40);
  EXPECT_EQ(ProgressForm, nullptr);
  EXPECT_FALSE(fs::exists(result));
  // The handler ran up to the join: the queries were opened.
  EXPECT_TRUE(form.Query1->Active());
  EXPECT_TRUE(form.QTotals->Active());
}

// The headless command: a fresh process per run, no display, the C locale.
struct TCommandCase {
  const char* name;
  std::string args;
  int exitCode;
  std::string stdoutWanted;  // whole first line of standard output; "" for none
  std::string stderrStart;   // start of the message; "" when no message may appear
};

// The viewer setting names a recording viewer, which a run without a window must not start.
testing::CommandResult RunMergeDemo(const fs::path& exe, const std::string& args, const fs::path& viewer,
                                    std::string* errors) {
  TempDir dir;
  testing::CommandResult r =
      RunCommand("env -u DISPLAY -u QT_QPA_PLATFORM DOCMILL_VIEWER=" + ShellQuote(viewer.string()) + " LC_ALL=C " +
                     ShellQuote(exe.string()) + " " + args + " 2>" + ShellQuote((dir / "stderr").string()),
                 false);
  *errors = testing::ReadFile(dir / "stderr");
  return r;
}

TEST_F(ReportsTest, HeadlessRunsWriteTheReportOrSayWhatFailed) {
  // Counted before the runs: the embedded engine lets one process at a time open the file.
  int tenants = 0, plots = 0, totals = 0, contracts = 0, allContracts = 0;
  {
    TOwnConnection own;
    TIBQuery& q = own.Open(PersonsLandsStatement(5, 2, EncodeDate(2011, 9, 30)));
    for (q.First(); !q.Eof(); q.Next()) ++(q.FieldByName("GRID")->AsInteger() == 0 ? tenants : plots);
    totals = own.Open(LandsTotalsStatement(5, 2, EncodeDate(2011, 9, 30))).RecordCount();
    contracts = own.Open(ContractsStatement(EncodeDate(2011, 3, 1), EncodeDate(2011, 3, 31))).RecordCount();
    allContracts = own.Open(ContractsStatement(EncodeDate(2011, 1, 1), EncodeDate(2011, 12, 31))).RecordCount();
  }
  ASSERT_GT(tenants, 0);
  ASSERT_GT(contracts, 0);

  TempDir out;
  const std::string tenantsFile = (out / "арендаторы.docx").string();
  const std::string contractsFile = (out / "договоры.docx").string();
  const std::string defaultsFile = (out / "defaults.docx").string();
  TCommandCase cases[] = {
      {"tenants with every option",
       "--report tenants --out " + ShellQuote(tenantsFile) + " --settlement 5 --tenant-type 2 --date 30.09.2011", 0,
       tenantsFile + ": " + std::to_string(tenants) + " tenants, " + std::to_string(plots) + " land plots, " +
           std::to_string(totals) + " totals by land use",
       ""},
      {"contracts of March",
       "--report=contracts --out=" + ShellQuote(contractsFile) + " --from 1.3.2011 --to 31.03.2011", 0,
       contractsFile + ": " + std::to_string(contracts) + " contracts", ""},
      {"contracts with the defaults", "--report contracts --out " + ShellQuote(defaultsFile), 0,
       defaultsFile + ": " + std::to_string(allContracts) + " contracts", ""},
      {"unknown settlement", "--report tenants --out " + ShellQuote((out / "none.docx").string()) + " --settlement 99",
       2, "", "MergeDemo: the database lists no settlement with id 99"},
      {"tenant type out of range", "--report tenants --out x.docx --tenant-type 3", 2, "",
       "--tenant-type must be 0, 1 or 2"},
      {"a date that is no date", "--report contracts --out x.docx --from 31.02.2011", 2, "",
       "--from must be a date written DD.MM.YYYY, not \"31.02.2011\""},
      {"no result file", "--report tenants", 2, "", "--report needs --out FILE"},
      {"report options without a report", "--out x.docx", 2, "", "The report options need --report"},
  };
  const fs::path exe = testing::BinDir() / "MergeDemo";
  TempDir viewerDir;
  const fs::path viewer = RecordingViewer(viewerDir);
  for (const TCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    testing::CommandResult r = RunMergeDemo(exe, c.args, viewer, &errors);
    EXPECT_EQ(r.exitCode, c.exitCode) << errors;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.stdoutWanted);
    if (!c.stderrStart.empty()) {
      EXPECT_TRUE(errors.starts_with(c.stderrStart)) << errors;
    } else {
      EXPECT_EQ(errors.find("MergeDemo:"), std::string::npos) << errors;
    }
  }
  EXPECT_FALSE(fs::exists(out / "none.docx"));
  EXPECT_FALSE(fs::exists(viewerDir / "viewed"));
  const fs::path templates = StagedBase() / "template";
  testing::ExpectValidDocx(tenantsFile, templates / "СписокАрендаторов.docx");
  testing::ExpectValidDocx(contractsFile, templates / "СписокДоговоров.docx");
  testing::ExpectValidDocx(defaultsFile, templates / "СписокДоговоров.docx");

  // The reports read back as the window writes them: the C locale's dates in the titles.
  nlohmann::json read = ReadDocuments({tenantsFile, contractsFile});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]["paragraphs"][0], "Список юридических лиц-арендаторов земельных участков");
  EXPECT_EQ(TableRows(read[0], 0).size(), static_cast<size_t>(2 + tenants + plots));
  EXPECT_EQ(TableRows(read[1], 0).size(), 1 + static_cast<size_t>(contracts));

  // A base folder without templates: the build's message, after Quit, and a failure code.
  TempDir base;
  fs::create_directories(base / "bin");
  fs::create_directories(base / "db");
  fs::copy_file(exe, base / "bin" / "MergeDemo");
  fs::copy_file(DemoDatabase(), base / "db" / "zu_lakeside.fdb");
  std::string errors;
  testing::CommandResult r = RunMergeDemo(
      base / "bin" / "MergeDemo", "--report contracts --out " + ShellQuote((out / "c.docx").string()), viewer, &errors);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(errors.starts_with("MergeDemo: Не удалось открыть шаблон: \"" + (base / "template").string() +
                                 "/СписокДоговоров.docx\""))
      << errors;
  EXPECT_FALSE(fs::exists(out / "c.docx"));
}

}  // namespace
}  // namespace docmill
