// MergeDemo's main window under Qt's offscreen platform: its controls, the connection to
// real Firebird databases made for each test, and what the user sees when things fail.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>
#include <optional>

#include "docmill/demo/application.h"
#include "docmill/demo/command_line.h"
#include "docmill/demo/headless.h"
#include "docmill/demo/main.h"
#include "docmill/demo/settings.h"
#include "docmill/demo/translations.h"
#include "docx_validator.h"
#include "fb_fixture.h"
#include "test_support.h"

namespace docmill {
namespace {

using testing::CreateDatabase;
using testing::TempDir;

// Requests recorded by CaptureBox, oldest first, so gBoxes[0] is the first box a step raised and
// back() the latest. The list is shared by the whole process: DemoTest::SetUp empties it before
// each test, and tests that loop over cases clear it again for each case.
std::vector<TMessageBoxRequest> gBoxes;
void CaptureBox(const TMessageBoxRequest& r) { gBoxes.push_back(r); }

// Owns the one Qt application of the process. GoogleTest calls SetUp before the first test and
// TearDown after the last, so every test can build widgets, which Qt allows only while an
// application object exists.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to come before the application is constructed, because Qt chooses its platform plugin
    // there. Programs started by the tests inherit the variable too, which is why
    // QtsOwnOptionsAreQtsAndNeedNoDisplay removes it again for its children.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps referring to argc and argv for as long as the application lives, so they are static
    // rather than locals that would end with SetUp. The array ends in a null pointer, as main's
    // does.
    static int argc = 1;
    static char name[] = "demo_test";
    static char* argv[] = {name, nullptr};
    fApp = std::make_unique<TApplication>(argc, argv);
    // From here on a message box becomes an entry in gBoxes, which lets tests that provoke
    // failures check the text, icon and buttons.
    SetMessageBoxHook(&CaptureBox);
  }
  // Destroys the application while the test program is still running, not during the destruction
  // of static objects, when things Qt relies on may already be gone.
  void TearDown() override { fApp.reset(); }

 private:
  std::unique_ptr<TApplication> fApp;
};
// The initialiser registers the environment before main runs, so no main of this file's own is
// needed. GoogleTest takes ownership of the object and deletes it; the pointer must not be deleted
// here.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// A base folder of its own: bin/MergeDemo (never run; it only places the base folder)
// and db/zu_lakeside.fdb made from `script`, or no database when the script is null.
class TDemoTree {
 public:
  // fDir is constructed before the body runs, so DatabasePath() can already be used here. With a
  // null script the db folder still exists and only the file is absent, which makes opening the
  // database fail on the file itself.
  explicit TDemoTree(const char* script) {
    std::filesystem::create_directories(fDir.Path() / "bin");
    std::filesystem::create_directories(fDir.Path() / "db");
    if (script) CreateDatabase(DatabasePath(), script);
  }
  // The program finds its files from the executable's path: T/bin/MergeDemo gives the base folder
  // T/, and so T/db/zu_lakeside.fdb. The server stays at its default, and the password is a
  // distinctive text that a test can look for in messages where it must not appear.
  TDemoSettings Settings() const {
    TDemoSettings s;
    s.ExecutablePath = (fDir.Path() / "bin" / "MergeDemo").string();
    s.DbPassword = "not-shown-7Qx";
    return s;
  }
  std::string DatabasePath() const { return (fDir.Path() / "db" / "zu_lakeside.fdb").string(); }

 private:
  TempDir fDir;
};

class DemoTest : public ::testing::Test {
 protected:
  // Format settings are global and DatePickersFollowTheShortDateFormat changes them. Setting them
  // before each test keeps the expected dates, such as 31.12.2011, independent of the order in
  // which tests run.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Russian());
    gBoxes.clear();
  }
  // Lists a box's entries as text and id in their order. An entry without data reads as 0, because
  // toInt() of an empty QVariant is 0, so the pair cannot tell "no data" from the id 0.
  static std::vector<std::pair<QString, int>> Entries(QComboBox* box) {
    std::vector<std::pair<QString, int>> out;
    for (int i = 0; i < box->count(); ++i) out.emplace_back(box->itemText(i), box->itemData(i).toInt());
    return out;
  }
};

// The rows are stored neither by id (7, 2, 5, 1) nor by name, so a list that was sorted on the way
// to the window would differ from the expected one. The grant lets IS_USER, the account the window
// connects as, read the table.
constexpr const char* kWillages = R"SQL(
CREATE TABLE tz_willages (id_willage INTEGER NOT NULL, w_name VARCHAR(60) NOT NULL);
INSERT INTO tz_willages VALUES (7, 'Михайловское');
INSERT INTO tz_willages VALUES (2, 'Заречное');
INSERT INTO tz_willages VALUES (5, 'Луговское');
INSERT INTO tz_willages VALUES (1, 'Приозёрское');
GRANT SELECT ON tz_willages TO IS_USER;
)SQL";

TEST_F(DemoTest, WindowControlsTextsAndGeometry) {
  // Declared before the form on purpose: locals are destroyed in reverse order, so the form and
  // its connection go first and the folder with the open database file after them. The other tests
  // keep the same order.
  TDemoTree tree(kWillages);
  // The constructor alone connects and fills the settlement list; show() is not needed for that.
  // The check at the end that no box appeared therefore covers the connection and the query as
  // well.
  TForm1 form(tree.Settings());
  EXPECT_EQ(form.windowTitle(), "Пример работы TDocMill");
  EXPECT_EQ(form.size(), QSize(482, 269));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // cannot be resized
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pixelSize(), 13);
  EXPECT_EQ(form.PageControl1->geometry(), QRect(0, 0, 482, 269));
  ASSERT_EQ(form.PageControl1->count(), 2);
  EXPECT_EQ(form.PageControl1->tabText(0), "Список арендаторов");
  EXPECT_EQ(form.PageControl1->tabText(1), "Список договоров");
  EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);

  // One row for each control. The geometry is relative to the parent, here the tab page and not
  // the window, so it means something only together with the page column. A Tag of 0 also matches
  // a control without the property; the two report buttons have 1 and 2.
  struct TControl {
    QWidget* widget;
    QWidget* page;
    QRect geometry;
    QString text;
    int tag;
  } controls[] = {
      {form.Label1, form.TabSheet1, {24, 16, 68, 16}, "Поселение:", 0},
      {form.ComboBox1, form.TabSheet1, {24, 38, 425, 24}, "Все", 0},
      {form.Label2, form.TabSheet1, {24, 72, 107, 16}, "Тип арендаторов:", 0},
      {form.ComboBox2, form.TabSheet1, {24, 94, 425, 24}, "Все", 0},
      {form.Label3, form.TabSheet1, {24, 128, 50, 16}, "На дату:", 0},
      {form.DateTimePicker1, form.TabSheet1, {24, 150, 425, 24}, "31.12.2011", 0},
      {form.Label6,
       form.TabSheet1,
       {24, 180, 281, 55},
       "Предупреждение: В БД есть даные только за 2011 год. Поэтому формировать отчеты за другие периоды бессмысленно.",
       0},
      {form.Button1, form.TabSheet1, {328, 200, 121, 25}, "Сформировать", 1},
      {form.Label4, form.TabSheet2, {24, 16, 101, 16}, "Начало периода:", 0},
      {form.DateTimePicker2, form.TabSheet2, {24, 38, 425, 24}, "01.01.2011", 0},
      {form.Label5, form.TabSheet2, {24, 72, 93, 16}, "Конец периода:", 0},
      {form.DateTimePicker3, form.TabSheet2, {24, 94, 425, 24}, "31.12.2011", 0},
      {form.Button2, form.TabSheet2, {328, 136, 121, 25}, "Сформировать", 2},
  };
  for (const TControl& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->parentWidget(), c.page);
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    // Each control matches one of the four casts below. A control of another kind would leave the
    // text empty and fail the comparison, so a new kind in the table needs a cast of its own.
    QString text;
    if (auto* l = qobject_cast<QLabel*>(c.widget)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(c.widget)) text = b->text();
    if (auto* cb = qobject_cast<QComboBox*>(c.widget)) text = cb->currentText();
    // The text follows the short date format in force when the form was built; with the Russian
    // settings from SetUp, 31 December 2011 reads "31.12.2011".
    if (auto* d = qobject_cast<QDateEdit*>(c.widget)) text = d->text();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(c.widget->property("Tag").toInt(), c.tag);
  }
  EXPECT_TRUE(form.Label6->wordWrap());
  for (QComboBox* box : {form.ComboBox1, form.ComboBox2}) {
    EXPECT_TRUE(box->isEditable());  // a drop-down list with an edit field
    // An editable QComboBox adds what the user types and confirms to its list by default. NoInsert
    // keeps the list to the entries the program put there.
    EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert);
  }
  // The data of all three entries reads as 0, unlike the settlements with their ids, so only the
  // index or the text of an entry tells the tenant types apart.
  EXPECT_EQ(Entries(form.ComboBox2),
            (std::vector<std::pair<QString, int>>{{"Все", 0}, {"Физические лица", 0}, {"Юридические лица", 0}}));
  EXPECT_EQ(form.ComboBox2->currentIndex(), 0);
  EXPECT_EQ(form.DateTimePicker1->date(), QDate(2011, 12, 31));
  EXPECT_EQ(form.DateTimePicker2->date(), QDate(2011, 1, 1));
  EXPECT_EQ(form.DateTimePicker3->date(), QDate(2011, 12, 31));
  for (QDateEdit* d : {form.DateTimePicker1, form.DateTimePicker2, form.DateTimePicker3})
    EXPECT_TRUE(d->calendarPopup());

  // The components the window owns, with their settings.
  EXPECT_EQ(form.IBDB->Owner(), &form);
  // The database and the transaction refer to each other: the database names its default
  // transaction and, in the next check, the transaction names its default database. Both links are
  // checked, as one does not prove the other.
  EXPECT_EQ(form.IBDB->DefaultTransaction(), form.RTransact);
  EXPECT_EQ(form.RTransact->DefaultDatabase(), form.IBDB);
  // The order counts, since vectors are compared. In Firebird these options let each statement see
  // the latest committed row versions, even where another transaction has an uncommitted change,
  // and report a lock conflict at once instead of waiting.
  EXPECT_EQ(form.RTransact->Params(), (std::vector<std::string>{"read_committed", "rec_version", "nowait"}));
  EXPECT_FALSE(form.IBDB->LoginPrompt());
  for (TIBQuery* q : {form.QWillages, form.Query1, form.QTotals}) EXPECT_EQ(q->Database(), form.IBDB);
  EXPECT_EQ(form.SaveDlg->DefaultExt(), "docx");
  // Qt separates the filters with ";;" and takes the patterns from the parentheses. The first
  // filter is the docx one, in agreement with the default extension above, which is given without
  // a dot.
  EXPECT_EQ(form.SaveDlg->QtFilter(), "Документы Word (*.docx);;Документы Word 97-2003 (*.doc)");
  EXPECT_NE(form.DocMill1, nullptr);
  EXPECT_EQ(form.FormWidget(), &form);
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(DemoTest, DatePickersFollowTheShortDateFormat) {
  TDemoTree tree(kWillages);
  // The default settings are the American ones. They replace those of SetUp and must be in place
  // before the form is built, because the pickers' texts are read right after construction. The
  // next test's SetUp brings the Russian settings back.
  TFormatSettings us;  // mm/dd/yyyy
  SetFormatSettings(us);
  TForm1 form(tree.Settings());
  EXPECT_EQ(form.DateTimePicker1->text(), "12/31/2011");
  EXPECT_EQ(form.DateTimePicker2->text(), "01/01/2011");
}

TEST_F(DemoTest, TabOrderOfBothPages) {
  TDemoTree tree(kWillages);
  TForm1 form(tree.Settings());
  form.show();
  QApplication::setActiveWindow(&form);
  // Only an active window has a focus widget, and activation arrives as an event. Without waiting,
  // focusWidget() could still be null when the key clicks below are sent to it, so the test stops
  // here if the window does not become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Accepts the control itself or a widget inside it, since combo boxes and date edits contain an
  // inner editor. With no focus at all the result is false, and the null pointer is not followed.
  auto focused = [](QWidget* w) {
    QWidget* f = QApplication::focusWidget();
    return f == w || (f && w->isAncestorOf(f));
  };
  struct TPage {
    int index;
    std::vector<QWidget*> order;
  } pages[] = {{0, {form.ComboBox1, form.ComboBox2, form.DateTimePicker1, form.Button1}},
               {1, {form.DateTimePicker2, form.DateTimePicker3, form.Button2}}};
  for (const TPage& p : pages) {
    SCOPED_TRACE(p.index);
    form.PageControl1->setCurrentIndex(p.index);
    // Puts the focus on the first control by hand, because changing the page does not promise
    // where it goes. The Tab presses then have a known starting point.
    p.order.front()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (size_t i = 0; i < p.order.size(); ++i) {
      ASSERT_TRUE(focused(p.order[i])) << "step " << i << ": "
                                       << QApplication::focusWidget()->objectName().toStdString();
      // The last control gets no Tab, since where the focus goes after it is not part of the
      // check. The first page has four controls and so takes three presses.
      if (i + 1 < p.order.size()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
  }
  // Labels never take the focus.
  for (QLabel* l : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.Label6})
    EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
}

TEST_F(DemoTest, SettlementsInTheServersOrder) {
  struct TCase {
    const char* name;
    const char* script;
    // The expected list starts with "Все" and id 0, an entry the window adds itself: it is there
    // even when the relation has no rows, as the second case shows.
    std::vector<std::pair<QString, int>> entries;
  } cases[] = {
      {"rows as stored",
       kWillages,
       {{"Все", 0}, {"Михайловское", 7}, {"Заречное", 2}, {"Луговское", 5}, {"Приозёрское", 1}}},
      {"empty relation",
       "CREATE TABLE tz_willages (id_willage INTEGER, w_name VARCHAR(60));\nGRANT SELECT ON tz_willages TO IS_USER;",
       {{"Все", 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    gBoxes.clear();
    // Each case gets a folder and a database of its own, so no relation from the case before is
    // left when the next script runs.
    TDemoTree tree(c.script);
    TForm1 form(tree.Settings());
    EXPECT_EQ(Entries(form.ComboBox1), c.entries);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox1->currentText(), "Все");
    EXPECT_TRUE(form.IBDB->Connected());
    // Without a server the name is the bare path of the file. With one, the server and a colon
    // stand before it, as ConnectionFailuresAreShownAndTheWindowStillOpens checks.
    EXPECT_EQ(form.IBDB->DatabaseName(), tree.DatabasePath());
    // Compared in order, like the transaction's options. The connection's character set is
    // WIN1251, while the entries above are compared as Unicode, so this case also covers the
    // conversion of the Russian names.
    EXPECT_EQ(form.IBDB->Params(), (std::vector<std::string>{"lc_ctype=WIN1251", "user_name=IS_USER",
                                                             "password=not-shown-7Qx", "sql_role_name=RDB$ADMIN"}));
    EXPECT_TRUE(gBoxes.empty());
  }
}

TEST_F(DemoTest, TheDemoDatabaseListsItsSettlements) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "bin");
  // Only bin was made above, so the script has to create the db folder as well as the file. Its
  // output is printed if it fails, and the assertion stops the test before a window is built on a
  // database that is not there.
  testing::CommandResult made =
      testing::RunCommand(testing::ShellQuote((testing::SourceDir() / "db" / "create-db").string()) + " " +
                          testing::ShellQuote((dir.Path() / "db" / "zu_lakeside.fdb").string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Apart from the path nothing is set, so the settings' own defaults have to be enough to open
  // the database that the script makes.
  TDemoSettings settings;
  settings.ExecutablePath = (dir.Path() / "bin" / "MergeDemo").string();
  TForm1 form(settings);
  EXPECT_EQ(Entries(form.ComboBox1), (std::vector<std::pair<QString, int>>{{"Все", 0},
                                                                           {"Приозёрское", 1},
                                                                           {"Заречное", 2},
                                                                           {"Сосновское", 3},
                                                                           {"Берёзовское", 4},
                                                                           {"Луговское", 5},
                                                                           {"Красноборское", 6},
                                                                           {"Михайловское", 7}}));
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(DemoTest, ConnectionFailuresAreShownAndTheWindowStillOpens) {
  struct TCase {
    const char* name;
    const char* script;  // null: no database file
    std::string server;
    std::string connectMessageStart;  // empty: the connection succeeds
    std::string handlerMessageStart;  // the default handler's box after FormCreate
  };
  // Made before the table because the expected messages contain its path. A case without a script
  // uses this tree and not its own, whose path could not be known when the table was written.
  TDemoTree missing(nullptr);
  TCase cases[] = {
      {"missing database", nullptr, "",
       "Ошибка подключения к базе данных: I/O error during \"open\" operation for file \"" + missing.DatabasePath() +
           "\"",
       "I/O error during \"open\" operation for file \"" + missing.DatabasePath() + "\""},
      {"no server at that port", nullptr, "127.0.0.1/1",
       "Ошибка подключения к базе данных: Unable to complete network request to host \"127.0.0.1\"",
       "Unable to complete network request to host \"127.0.0.1\""},
      {"no settlement relation", "CREATE TABLE other (x INTEGER);", "", "",
       "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-TZ_WILLAGES"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    gBoxes.clear();
    TDemoTree own(c.script);
    // `own` is built for every case, but with a null script the shared tree is taken, so that the
    // path in the error is the one the table expects.
    const TDemoTree& tree = c.script ? own : missing;
    TDemoSettings settings = tree.Settings();
    settings.DbServer = c.server;
    TForm1 form(settings);
    form.show();
    EXPECT_TRUE(form.isVisible());

    // A failed connection gives two boxes: the first with the connection's introduction, the
    // second with the bare reason when the settlement query tries again. Where the connection
    // succeeds and only the relation is absent, the query's box is the only one. The count is
    // asserted first, as gBoxes[0] is read next.
    size_t expectedBoxes = c.connectMessageStart.empty() ? 1 : 2;
    ASSERT_EQ(gBoxes.size(), expectedBoxes);
    if (!c.connectMessageStart.empty()) {
      // Only the start is compared, since the rest of the text comes from the database client and
      // the operating system and may differ between machines.
      EXPECT_TRUE(gBoxes[0].Text.toStdString().starts_with(c.connectMessageStart)) << gBoxes[0].Text.toStdString();
      EXPECT_EQ(gBoxes[0].Icon, QMessageBox::Critical);
      EXPECT_EQ(gBoxes[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // The settlement query tried again (or failed on its own) and the default handler
    // showed that.
    const TMessageBoxRequest& last = gBoxes.back();
    EXPECT_TRUE(last.Text.toStdString().starts_with(c.handlerMessageStart)) << last.Text.toStdString();
    EXPECT_EQ(last.Icon, QMessageBox::Critical);
    for (const TMessageBoxRequest& box : gBoxes) EXPECT_FALSE(box.Text.contains("not-shown-7Qx"));

    // "Все" is already in the list when the query fails, but the selection is not made: the index
    // is -1 here and 0 after a successful query in SettlementsInTheServersOrder.
    EXPECT_EQ(Entries(form.ComboBox1), (std::vector<std::pair<QString, int>>{{"Все", 0}}));
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    // The server's text may carry a port after a slash; it goes unchanged before the colon and the
    // path.
    if (!c.server.empty()) { EXPECT_EQ(form.IBDB->DatabaseName(), c.server + ":" + tree.DatabasePath()); }
  }
}

// Without a window the connection's failure is said once, although the settlement query
// tries the connection again and fails for the same reason.
TEST_F(DemoTest, AHeadlessRunSaysAConnectionFailureOnce) {
  // The tree has no database file, so the run fails at the connection, before a template or an
  // output file matters.
  TDemoTree missing(nullptr);
  TempDir out;
  TReportRequest request;
  request.Report = TReportRequest::TReport::Contracts;
  request.OutFile = (out / "c.docx").string();
  ::testing::internal::CaptureStderr();
  const int code = RunReport(missing.Settings(), request);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  const std::string reason = "I/O error during \"open\" operation for file \"" + missing.DatabasePath() + "\"";
  EXPECT_TRUE(errors.starts_with("MergeDemo: Ошибка подключения к базе данных: " + reason)) << errors;
  // The first and the last occurrence lie at the same place, so the reason appears exactly once.
  // The check above has already shown that it is there; without that, two failed searches would be
  // equal too. The next line does the same for the program's prefix.
  EXPECT_EQ(errors.find(reason), errors.rfind(reason)) << errors;
  EXPECT_EQ(errors.find("MergeDemo:"), errors.rfind("MergeDemo:")) << errors;
  EXPECT_FALSE(std::filesystem::exists(out / "c.docx"));
}

// A build that cannot open its template says the engine's message a part a line, then the
// document host's reason.
TEST_F(DemoTest, AHeadlessRunWithoutItsTemplateSaysWhy) {
  // The database is there but the tree has no template folder, so the connection succeeds and the
  // run fails when it opens the template.
  TDemoTree tree(kWillages);
  TempDir out;
  TReportRequest request;
  request.Report = TReportRequest::TReport::Contracts;
  request.OutFile = (out / "c.docx").string();
  ::testing::internal::CaptureStderr();
  const int code = RunReport(tree.Settings(), request);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // BaseDirOf ends its result with a slash, so "template/" is joined without another one.
  const std::string path = BaseDirOf(tree.Settings().ExecutablePath) + "template/СписокДоговоров.docx";
  // The whole of standard error is compared, so a third line would fail the test. The engine's
  // line is Russian in itself; the host's stays English because no TTranslations object exists in
  // this test.
  EXPECT_EQ(errors, "MergeDemo: Не удалось открыть шаблон: \"" + path + "\"\nMergeDemo: Cannot open \"" + path +
                        "\": the file does not exist\n");
}

TEST_F(DemoTest, ExceptionsOfEventHandlersAreShownAndTheProgramGoesOn) {
  // Throws for the User event alone and passes the rest to QObject, so that the one event sent
  // below is what raises the box.
  class TThrower : public QObject {
   public:
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) throw Exception("Переменная \"x\" отсутствует в документе");
      return QObject::event(e);
    }
  } thrower;
  QEvent event(QEvent::User);
  // Qt does not carry exceptions through its event dispatch, so the application has to catch this
  // one while delivering the event. It then reports the event as not handled, hence false, and
  // sendEvent returns normally.
  EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].Text, "Переменная \"x\" отсутствует в документе");
  // The caption is the program's fixed name and not taken from argv[0], which is "demo_test" here.
  EXPECT_EQ(gBoxes[0].Caption, "MergeDemo");
  EXPECT_EQ(gBoxes[0].Icon, QMessageBox::Critical);
}

// A report the viewer cannot show: the box says that it was saved and where, in the
// user's language, and offers its folder; the window is not left minimised. The window
// works on a copy of the staged demo tree (the embedded engine lets one process at a time
// open a database file).
TEST_F(DemoTest, AReportTheViewerCannotShowIsSaidWithItsPlace) {
  // The staged tree is the folder above the one with the built programs. Both the database and the
  // templates are needed; if either is absent the test is skipped, not failed.
  const std::filesystem::path staged = testing::BinDir().parent_path();
  if (!std::filesystem::exists(staged / "db" / "zu_lakeside.fdb") || !std::filesystem::exists(staged / "template"))
    GTEST_SKIP() << "needs the staged demo tree (scripts/prepare-test-data)";
  TempDir tree;
  std::filesystem::create_directories(tree.Path() / "bin");
  std::filesystem::create_directories(tree.Path() / "db");
  std::filesystem::copy_file(staged / "db" / "zu_lakeside.fdb", tree.Path() / "db" / "zu_lakeside.fdb");
  std::filesystem::copy(staged / "template", tree.Path() / "template", std::filesystem::copy_options::recursive);
  TDemoSettings settings;
  settings.ExecutablePath = (tree.Path() / "bin" / "MergeDemo").string();
  // Static so that the lambda below can use it without a capture. The path is assigned in a
  // separate statement because a static's initialiser runs only once, while each run of the test
  // has a new temporary folder.
  static std::string result;
  result = (tree.Path() / "договоры.docx").string();
  const TSaveDialog::TExecuteHook previous = TSaveDialog::SetExecuteHook([](TSaveDialog& dialog) {
    dialog.SetFileName(result);
    return true;
  });
  // Documents opened through "Word.Application" get a host whose viewer path names no program. The
  // report is still built and saved, and only the start of the viewer fails, with the system's "no
  // such file" error.
  automation::TScopedProgId host("Word.Application",
                                 [] { return dochost::CreateNativeApplication({.Viewer = "/nonexistent/viewer"}); });
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    // Lives for one pass of the loop. The English pass comes first with no translations; in the
    // second they are made before the form, so that they are in force for all it says.
    std::optional<TTranslations> translations;
    if (russian) translations.emplace(QLocale(QLocale::Russian, QLocale::Russia));
    gBoxes.clear();
    TForm1 form(settings);
    // Makes sure that building the window raised no box, so the one counted after the click
    // belongs to the report.
    ASSERT_TRUE(gBoxes.empty());
    // The sender decides the report: Button2 is the one on the contracts page, and the result is
    // checked against the contracts template below.
    form.Button1Click(form.Button2);
    ASSERT_EQ(gBoxes.size(), 1u);
    // The system's own wording is part of the message and is not translated by the program, so
    // both languages expect the same text from strerror.
    const std::string reason = std::strerror(ENOENT);
    EXPECT_EQ(gBoxes[0].Text.toStdString(), russian ? "Отчёт сохранён в файл \"" + result +
                                                          "\", но показать его не удалось: программа просмотра "
                                                          "\"/nonexistent/viewer\" не запускается (" +
                                                          reason + ").\n\nОткрыть папку с отчётом?"
                                                    : "The report was saved to \"" + result +
                                                          "\", but it could not be shown: the viewer "
                                                          "\"/nonexistent/viewer\" could not be started (" +
                                                          reason + ").\n\nOpen the folder that holds it?");
    EXPECT_EQ(gBoxes[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_FALSE(form.isMinimized());
    ASSERT_TRUE(std::filesystem::exists(result));
    testing::ExpectValidDocx(result, tree.Path() / "template" / "СписокДоговоров.docx");
    // The second pass saves to the same path. Without the removal, its check that the file exists
    // would be met by the file of the first.
    std::filesystem::remove(result);
  }
  TSaveDialog::SetExecuteHook(previous);
}

TEST(DemoSettings, BaseFolderAndOptions) {
  struct TBase {
    const char* exe;
    // The base folder is the path without its last two parts, with the slash kept:
    // /opt/docmill/bin/MergeDemo gives /opt/docmill/. The program's own name does not matter, and
    // a bare name without a folder gives an empty base.
    const char* base;
  } bases[] = {{"/opt/docmill/bin/MergeDemo", "/opt/docmill/"},
               {"/opt/docmill/build/bin/MergeDemo-renamed", "/opt/docmill/build/"},
               {"/bin/MergeDemo", "/"},
               {"MergeDemo", ""}};
  for (const TBase& b : bases) EXPECT_EQ(BaseDirOf(b.exe), b.base) << b.exe;

  setenv("DOCMILL_DB_PASSWORD", "from-env", 1);
  setenv("DOCMILL_DB_SERVER", "", 1);
  TDemoSettings s = TDemoSettings::FromEnvironment();
  EXPECT_EQ(s.DbPassword, "from-env");
  // Kept to compare after parsing. An option on the line replaces the environment's value, as the
  // password and server do here, while a setting that the line does not mention must stay.
  const std::string viewer = s.Viewer;  // no option: the environment's stays
  TReportRequest request;
  // Mixes the two ways to give a value, as the next argument and after "=". An empty result means
  // that the line was accepted.
  EXPECT_EQ(ParseCommandLine({"--db-server", "db.example/3051", "--db-password=from-args", "--report", "contracts",
                              "--out", "отчёт.docx", "--from", "1.3.2011"},
                             s, request),
            "");
  EXPECT_EQ(s.DbServer, "db.example/3051");
  EXPECT_EQ(s.DbPassword, "from-args");
  EXPECT_EQ(s.Viewer, viewer);
  EXPECT_EQ(request.Report, TReportRequest::TReport::Contracts);
  EXPECT_EQ(request.OutFile, "отчёт.docx");
  // The day comes first and may have one digit: "1.3.2011" is 1 March. No --to was given, so the
  // end of the period keeps its default, 31 December 2011.
  EXPECT_EQ(request.From, QDate(2011, 3, 1));
  EXPECT_EQ(request.To, QDate(2011, 12, 31));
  // The environment belongs to the process, so values left here would reach later tests and the
  // programs they start.
  unsetenv("DOCMILL_DB_PASSWORD");
  unsetenv("DOCMILL_DB_SERVER");

  // The host's options: the viewer and a conversion limit that is a number of seconds.
  struct TLimit {
    const char* value;
    int seconds;
  } const limits[] = {{"45", 45}, {"0", 0}, {"-5", 0}, {"12s", 0}, {"", 0}, {"86401", 0}};
  // The whole text has to be a usable number: "12s" is not read as 12. Negative, empty and too
  // large values become 0 as well; 86401 is one second more than a day.
  for (const TLimit& l : limits) {
    setenv("DOCMILL_CONVERSION_TIMEOUT", l.value, 1);
    setenv("DOCMILL_VIEWER", "okular", 1);
    dochost::TNativeHostOptions host = TDemoSettings::FromEnvironment().HostOptions();
    EXPECT_EQ(host.ConversionTimeLimit, l.seconds) << l.value;
    EXPECT_EQ(host.Viewer, "okular");
  }
  unsetenv("DOCMILL_CONVERSION_TIMEOUT");
  // Set to "none" and not removed, so that later tests, and the programs they start, which inherit
  // the environment, do not get the viewer named in the loop.
  setenv("DOCMILL_VIEWER", "none", 1);
}

// The command line: what each report reads, and what is refused before anything runs, in
// English and under a Russian locale.
TEST(CommandLine, OptionsThatTheReportDoesNotReadOrThatMeanNothingAreRefused) {
  struct TCase {
    // The arguments without the program's name, so places count from 1: in "--report tenants --out
    // t.docx secret" the unknown one is argument 5.
    QStringList args;
    // Empty: accepted; a text ending in "\n": the start of the problem.
    std::string english;
    std::string russian;
  };
  // The accepted lines come first and include the edges: settlement 0, and a period that starts
  // and ends on the same day. "-3" after --settlement is taken as its value and refused for its
  // meaning, not mistaken for an option. "31.02.2011" has the right form but is no date in the
  // calendar.
  const TCase cases[] = {
      {{"--report", "tenants", "--out", "t.docx", "--settlement", "5", "--tenant-type", "2", "--date", "30.09.2011"},
       "",
       ""},
      {{"--report", "tenants", "--out", "t.docx", "--settlement", "0"}, "", ""},
      {{"--report=contracts", "--out=c.docx", "--from", "1.3.2011", "--to", "31.03.2011"}, "", ""},
      {{"--report", "contracts", "--out", "c.docx", "--from", "31.12.2011", "--to", "31.12.2011"}, "", ""},
      {{}, "", ""},
      {{"--report", "tenants", "--out", "t.docx", "--settlement", "-3"},
       "--settlement: a settlement's id cannot be negative (-3); all settlements are 0",
       "--settlement: номер поселения не может быть отрицательным (-3); все поселения — 0"},
      {{"--report", "tenants", "--out", "t.docx", "--settlement=-1"},
       "--settlement: a settlement's id cannot be negative (-1); all settlements are 0",
       "--settlement: номер поселения не может быть отрицательным (-1); все поселения — 0"},
      {{"--report", "tenants", "--out", "t.docx", "--settlement", "5x"},
       "--settlement must be a whole number",
       "--settlement: нужно целое число"},
      {{"--report", "tenants", "--out", "t.docx", "--tenant-type", "3"},
       "--tenant-type must be 0, 1 or 2",
       "--tenant-type: нужно 0, 1 или 2"},
      {{"--report", "contracts", "--out", "c.docx", "--from", "31.02.2011"},
       "--from must be a date written DD.MM.YYYY, not \"31.02.2011\"",
       "--from: нужна дата в виде ДД.ММ.ГГГГ, а не \"31.02.2011\""},
      {{"--report", "contracts", "--out", "c.docx", "--from", "01.02.2011", "--to", "01.01.2011"},
       "The period's start --from 01.02.2011 lies after its end --to 01.01.2011",
       "Начало периода --from 01.02.2011 позже его конца --to 01.01.2011"},
      // The default end of the period is 31.12.2011.
      {{"--report", "contracts", "--out", "c.docx", "--from", "01.02.2012"},
       "The period's start --from 01.02.2012 lies after its end --to 31.12.2011",
       "Начало периода --from 01.02.2012 позже его конца --to 31.12.2011"},
      {{"--report", "tenants", "--out", "t.docx", "--from", "01.01.2011"},
       "--from sets the period of the contracts report; the tenants report has one date, --date",
       "--from задаёт период отчёта contracts; у отчёта tenants одна дата, --date"},
      {{"--report", "tenants", "--out", "t.docx", "--to", "01.01.2011"},
       "--to sets the period of the contracts report; the tenants report has one date, --date",
       "--to задаёт период отчёта contracts; у отчёта tenants одна дата, --date"},
      {{"--report", "contracts", "--out", "c.docx", "--date", "01.01.2011"},
       "--date belongs to the tenants report; the contracts report takes the period --from and --to",
       "--date относится к отчёту tenants; отчёт contracts задаётся периодом --from и --to"},
      {{"--report", "contracts", "--out", "c.docx", "--settlement", "5"},
       "--settlement belongs to the tenants report; the contracts report takes the period --from and --to",
       "--settlement относится к отчёту tenants; отчёт contracts задаётся периодом --from и --to"},
      {{"--report", "weekly", "--out", "w.docx"},
       "--report must be tenants or contracts, not \"weekly\"",
       "--report: отчёт tenants или contracts, а не \"weekly\""},
      {{"--report", "tenants"}, "--report needs --out FILE", "Для --report нужен --out FILE"},
      {{"--out", "x.docx"},
       "The report options need --report tenants|contracts",
       "Параметрам отчёта нужен --report tenants|contracts"},
      {{"--db-password"}, "The option --db-password needs a value", "Параметру --db-password не задано значение"},
      {{"--report", "tenants", "--out"}, "The option --out needs a value", "Параметру --out не задано значение"},
      // An argument that is not known is named by its place: its text may be a password.
      {{"--db-pasword=secret"}, "Unknown argument 1\n", "Неизвестный аргумент 1\n"},
      {{"--report", "tenants", "--out", "t.docx", "secret"}, "Unknown argument 5\n", "Неизвестный аргумент 5\n"},
      {{"--viewer", "none", "-secret", "--report", "tenants"}, "Unknown argument 3\n", "Неизвестный аргумент 3\n"},
      // "--" ends nothing here (but is a value where an option waits for one).
      {{"--viewer", "none", "--", "secret"}, "Unknown argument 3\n", "Неизвестный аргумент 3\n"},
      {{"--viewer", "--", "secret"}, "Unknown argument 3\n", "Неизвестный аргумент 3\n"},
  };
  for (const bool russian : {false, true}) {
    std::optional<TTranslations> translations;
    if (russian) translations.emplace(QLocale(QLocale::Russian, QLocale::Russia));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.args.join(' ').toStdString() + (russian ? " (ru)" : ""));
      const std::string& wanted = russian ? c.russian : c.english;
      // New for every case, so that an option accepted in one line, such as an output file, cannot
      // satisfy a check in the next.
      TDemoSettings settings;
      TReportRequest request;
      // Starts as true so that the check below proves that parsing clears it; the help cases at
      // the end start from false for the same reason.
      bool help = true;
      const std::string problem = ParseCommandLine(c.args, settings, request, &help);
      EXPECT_FALSE(help);
      if (wanted.ends_with('\n')) {
        EXPECT_TRUE(problem.starts_with(wanted)) << problem;
        // An unknown argument may be a mistyped password option, so its text must not be repeated
        // anywhere in the answer, including the part after the first line that the comparison
        // above leaves open.
        EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
      } else {
        EXPECT_EQ(problem, wanted);
      }
    }
    // The usage is the reader's language too, Qt's own words of it included.
    const std::string usage = CommandLineUsage();
    EXPECT_NE(usage.find(russian ? "Использование:" : "Usage:"), std::string::npos) << usage;
    EXPECT_NE(usage.find(russian ? "номер поселения (по умолчанию 0 — все)" : "id of the settlement (default 0: all)"),
              std::string::npos)
        << usage;
  }
  // Help wins over anything else on the line.
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"--report", "weekly", "-h"}}) {
    TDemoSettings settings;
    TReportRequest request;
    bool help = false;
    // The usage comes back through the same string as a problem does, so a caller has to look at
    // the help flag to tell the two apart.
    EXPECT_EQ(ParseCommandLine(args, settings, request, &help), CommandLineUsage());
    EXPECT_TRUE(help);
  }
}

// The host's and the data layer's causes are put into the user's language at the
// program's edge; a cause nested in another is translated too, and a line the table does
// not know stays as it is.
TEST(Translations, CausesOfTheLibrariesInTheUsersLanguage) {
  // The translations hold for the life of this object. They are made before the causes are looked
  // up; without them the texts would stay in English.
  TTranslations russian(QLocale(QLocale::Russian, QLocale::Russia));
  // The first path contains "%2", which Qt's arg() would read as a place marker; it has to come
  // out as it went in. The two "Cannot save" lines carry a second cause after the path that is
  // translated in turn, while the details in parentheses stay as they are.
  const struct {
    std::string line, translated;
  } cases[] = {
      {"Cannot open \"/tmp/a%2b.docx\": No such file or directory",
       "Не удалось открыть \"/tmp/a%2b.docx\": No such file or directory"},
      {"Cannot save \"/r/x.doc\": LibreOffice could not convert it (exit code 1)",
       "Не удалось сохранить \"/r/x.doc\": LibreOffice не смог его преобразовать (exit code 1)"},
      {"Cannot save \"/r/x.docx\": cannot create a temporary file in \"/r\" (Permission denied)",
       "Не удалось сохранить \"/r/x.docx\": не удаётся создать временный файл в \"/r\" (Permission denied)"},
      {"Q: Field 'SUM' not found", "Q: Поле 'SUM' не найдено"},
      {"Переменная \"x\" отсутствует в документе", "Переменная \"x\" отсутствует в документе"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslatedCause(c.line), c.translated);
}

// The program itself: Qt's application takes Qt's own options out of the line, the rest is
// MergeDemo's, and a wrong argument is named by its place on the line as typed. No display.
TEST(CommandLine, QtsOwnOptionsAreQtsAndNeedNoDisplay) {
  struct TCase {
    // Goes into the shell command unquoted, so the shell splits it into words; an argument with
    // spaces would need quotes of its own.
    std::string args;
    int exitCode;
    std::string errors;  // the start of standard error
  };
  // Places refer to the line as typed: in "-style fusion --dta secret" Qt removes the first two
  // words, yet the unknown one is still argument 3. "-reverse" is Qt's, but "-reverse=secret" is
  // not, and is refused as argument 1.
  const TCase cases[] = {
      {"-platform offscreen -reverse -style=fusion --viewer none --report weekly --out w.docx", 2,
       "--report must be tenants or contracts, not \"weekly\""},
      {"-style fusion --dta secret", 2, "Unknown argument 3\n"},
      {"-reverse=secret", 2, "Unknown argument 1\n"},
      {"-platform offscreen --report tenants", 2, "--report needs --out FILE"},
  };
  const std::string exe = testing::ShellQuote((testing::BinDir() / "MergeDemo").string());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    // Standard error goes to a file of its own, so its very start can be compared without other
    // output mixed in.
    const std::string errFile = (dir.Path() / "stderr").string();
    // QT_QPA_PLATFORM is removed because this process set it to "offscreen" and the child would
    // inherit it, which would hide a need for a display. LC_ALL=C makes the messages English,
    // whatever the locale of the machine.
    testing::CommandResult r = testing::RunCommand(
        "env -u DISPLAY -u QT_QPA_PLATFORM LC_ALL=C " + exe + " " + c.args + " 2>" + testing::ShellQuote(errFile),
        false);
    const std::string errors = testing::ReadFile(errFile);
    // Code 2 stands for a refused command line; a report that was started and failed gives 1, as
    // the headless tests above show.
    EXPECT_EQ(r.exitCode, c.exitCode) << errors;
    EXPECT_TRUE(errors.starts_with(c.errors)) << errors;
    EXPECT_EQ(errors.find("secret"), std::string::npos) << errors;
  }
  // Asking for help counts as success, so the code is 0. Qt's own option before it must not get in
  // the way, and no display is available here either.
  testing::CommandResult help = testing::RunCommand("env -u DISPLAY LC_ALL=C " + exe + " -style fusion --help", false);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--tenant-type <0|1|2>"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace docmill
