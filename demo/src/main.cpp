/*
 * Builds the report window, connects it to the database and turns a button press into a saved
 * report. The constructor creates the database, its transaction, three queries, the save dialog
 * and the report engine, then opens the connection and fills the settlement list. A press asks for
 * the output file, picks a template and a handler by the button's Tag, and builds. The handler
 * reads the input fields, opens the queries and binds them to the template's bands. All queries
 * share one connection and one transaction, and the report queries stay open until the next report
 * or the form's end.
 */
#include "docmill/demo/main.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/demo/report_queries.h"
#include "docmill/demo/user_database.h"
#include "docmill/demo/viewer.h"
#include "docmill/engine/doc_mill.h"
#include "ui_main.h"

namespace docmill {

namespace {

// The short date format of the format settings in Qt's notation ("dd.mm.yyyy" becomes
// "dd.MM.yyyy"), so the date pickers show dates as the rest of the program writes them.
QString QtDateFormat(const TFormatSettings& settings) {
  QString out;
  // Every character other than the letters and the slash is quoted, so Qt shows it literally:
  // "dd.mm.yyyy" gives dd'.'MM'.'yyyy. The slash stands for the configured separator and is
  // replaced by it.
  for (char c : settings.ShortDateFormat) {
    // Qt reads a lower-case m as minutes, so both cases must become a capital M to mean the month.
    if (c == 'm' || c == 'M') out += 'M';
    else if (c == 'd' || c == 'D') out += 'd';
    else if (c == 'y' || c == 'Y') out += 'y';
    else if (c == '/') out += QChar(settings.DateSeparator);
    else out += QString("'%1'").arg(QChar(c));
  }
  return out;
}

TDateTime DateOf(const QDateEdit* picker) {
  QDate d = picker->date();
  return EncodeDate(d.year(), d.month(), d.day());
}

// The entry the user chose: the current entry while the edit field shows its text, none (-1)
// once typed text has left the list.
int ChosenEntry(const QComboBox* box) {
  int index = box->currentIndex();
  return index >= 0 && box->itemText(index) == box->currentText() ? index : -1;
}

}  // namespace

// Goes up two levels, past the executable and its directory: "/opt/demo/bin/app" gives
// "/opt/demo/". A bare "app" or "bin/app" has nothing above that and gives "", which leaves the
// paths built on it relative. The result otherwise ends in a slash, so callers append to it
// directly.
std::string BaseDirOf(const std::string& executablePath) {
  std::filesystem::path exe(executablePath);
  std::filesystem::path base = exe.parent_path().parent_path();
  if (base.empty()) return "";
  std::string text = base.string();
  if (text.back() != '/') text += '/';
  return text;
}

TForm1::TForm1(const TDemoSettings& settings, QWidget* parent)
    : QWidget(parent), TComponent(nullptr), fUi(std::make_unique<Ui::TForm1>()), fSettings(settings) {
  SetName("Form1");
  fUi->setupUi(this);
  PageControl1 = fUi->PageControl1;
  TabSheet1 = fUi->TabSheet1;
  TabSheet2 = fUi->TabSheet2;
  Label1 = fUi->Label1;
  Label2 = fUi->Label2;
  Label3 = fUi->Label3;
  Label4 = fUi->Label4;
  Label5 = fUi->Label5;
  Label6 = fUi->Label6;
  ComboBox1 = fUi->ComboBox1;
  ComboBox2 = fUi->ComboBox2;
  DateTimePicker1 = fUi->DateTimePicker1;
  DateTimePicker2 = fUi->DateTimePicker2;
  DateTimePicker3 = fUi->DateTimePicker3;
  Button1 = fUi->Button1;
  Button2 = fUi->Button2;

  // Tahoma at a character height of 13 pixels. Where Tahoma is not installed the stand-in
  // is usually wider, and the labels, sized to their text in Tahoma, would be cut: the
  // stand-in is narrowed until every one-line label fits.
  QFont formFont("Tahoma");
  formFont.setPixelSize(13);
  if (QFontInfo(formFont).family() != "Tahoma") {
    // Widest first, so the narrowing stops at the first stretch that fits. If even 75 is too wide,
    // the font stays at 75.
    for (int stretch : {100, 95, 90, 85, 80, 75}) {
      formFont.setStretch(stretch);
      QFontMetrics metrics(formFont);
      bool fits = true;
      for (QLabel* label : {Label1, Label2, Label3, Label4, Label5})
        fits = fits && metrics.horizontalAdvance(label->text()) <= label->width();
      if (fits) break;
    }
  }
  setFont(formFont);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFixedSize(482, 269);
  PageControl1->setCurrentIndex(0);
  ComboBox2->setCurrentIndex(0);
  for (TDateTimePicker* picker : {DateTimePicker1, DateTimePicker2, DateTimePicker3})
    picker->setDisplayFormat(QtDateFormat(FormatSettings()));

  IBDB = new TIBDatabase(this);
  IBDB->SetName("IBDB");
  RTransact = new TIBTransaction(this);
  RTransact->SetName("RTransact");
  // Database and transaction refer to each other, so both must exist before either link is set;
  // the queries then get the same pair.
  IBDB->SetDefaultTransaction(RTransact);
  RTransact->SetDefaultDatabase(IBDB);
  // Reads see what other connections have committed, taking the latest committed version of a row,
  // and a lock conflict fails at once instead of waiting.
  RTransact->Params() = {"read_committed", "rec_version", "nowait"};
  QWillages = new TIBQuery(this);
  QWillages->SetName("QWillages");
  Query1 = new TIBQuery(this);
  Query1->SetName("Query1");
  QTotals = new TIBQuery(this);
  QTotals->SetName("QTotals");
  for (TIBQuery* q : {QWillages, Query1, QTotals}) {
    q->SetDatabase(IBDB);
    q->SetTransaction(RTransact);
  }
  SaveDlg = new TSaveDialog(this);
  SaveDlg->SetName("SaveDlg");
  SaveDlg->SetDefaultExt("docx");
  SaveDlg->SetFilter("Документы Word|*.docx|Документы Word 97-2003|*.doc");
  DocMill1 = new TDocMill(this);
  DocMill1->SetName("DocMill1");

  // The button itself is passed on because Button1Click tells the reports apart by its Tag
  // property.
  connect(Button1, &QPushButton::clicked, this, [this] { ReportButtonClicked(Button1); });
  connect(Button2, &QPushButton::clicked, this, [this] { ReportButtonClicked(Button2); });

  // An error is shown instead of leaving the constructor, so the form exists even without a
  // connection. Code that creates the form must find out by other means, as RunReport does through
  // its message box hook.
  try {
    FormCreate(this);
  } catch (const std::exception& e) { ShowException(e, this); }
}

TForm1::~TForm1() {
  // A destructor must not let an exception out, as that would end the program. The box gets no
  // parent because the form is already being destroyed.
  try {
    FormDestroy(this);
  } catch (const std::exception& e) { ShowException(e, nullptr); }
}

std::string TForm1::GetBaseDir() const {
  return BaseDirOf(fSettings.ExecutablePath.empty() ? ExecutablePath() : fSettings.ExecutablePath);
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  // With a server "srv" and the base directory "/opt/demo/", the name becomes
  // "srv:/opt/demo/db/zu_lakeside.fdb". Without a server, UsersDemoDatabase decides which file is
  // opened.
  std::string databaseName = GetBaseDir() + "db/zu_lakeside.fdb";
  if (!fSettings.DbServer.empty()) databaseName = fSettings.DbServer + ":" + databaseName;
  else databaseName = UsersDemoDatabase(databaseName);
  ConnectDatabase(databaseName, "IS_USER", fSettings.DbPassword);
  LoadWillages();
}

void TForm1::FormDestroy(TObject* /*Sender*/) { IBDB->Close(); }

void TForm1::ReportButtonClicked(QPushButton* button) {
  // The exception is shown here rather than let through Qt's signal code, which is not
  // written to be unwound.
  try {
    Button1Click(button);
  } catch (const std::exception& e) { ShowException(e, this); }
}

// Serves both buttons: Tag 1 lists tenants, Tag 2 contracts. Cancelling the dialog leaves the
// engine untouched. Errors are raised to the caller, which is ReportButtonClicked in the window
// and RunReport without one.
void TForm1::Button1Click(QObject* Sender) {
  if (!SaveDlg->Execute(this)) return;
  DocMill1->SetResultDocFileName(SaveDlg->FileName());
  switch (Sender ? Sender->property("Tag").toInt() : 0) {
    case 1:
      DocMill1->SetTemplateDocFileName(GetBaseDir() + "template/СписокАрендаторов.docx");
      DocMill1->SetOnReadMaket(TNotifyEvent(this, &TForm1::DocMill1ReadMaket1));
      break;
    case 2:
      DocMill1->SetTemplateDocFileName(GetBaseDir() + "template/СписокДоговоров.docx");
      DocMill1->SetOnReadMaket(TNotifyEvent(this, &TForm1::DocMill1ReadMaket2));
      break;
  }
  // A build error is held back, so that Quit still runs and the window is restored before the
  // caller hears of it.
  std::exception_ptr failure;
  try {
    DocMill1->Build();
  } catch (...) { failure = std::current_exception(); }
  // setWindowState rather than showMinimized: a hidden window (the headless mode) stays
  // hidden.
  if (DocMill1->ShowResult()) setWindowState(windowState() | Qt::WindowMinimized);
  // After a built report Quit fails only in showing it: the report is saved all the same.
  std::string notShown;
  std::exception_ptr quitFailure;
  try {
    DocMill1->Quit();
  } catch (const std::exception& e) {
    if (failure || !std::filesystem::exists(DocMill1->ResultDocFileName())) quitFailure = std::current_exception();
    else notShown = e.what();
  } catch (...) { quitFailure = std::current_exception(); }
  // Back at once: a minimised window looks like a program that has gone, and the boxes
  // that say what failed need their window.
  if (DocMill1->ShowResult()) setWindowState(windowState() & ~Qt::WindowMinimized);
  // When both steps failed, the caller gets Quit's error and not the one from the build.
  if (quitFailure) std::rethrow_exception(quitFailure);
  if (failure) std::rethrow_exception(failure);
  if (!notShown.empty()) SayReportNotShown(this, DocMill1->ResultDocFileName(), notShown);
}

void TForm1::DocMill1ReadMaket1(TObject* /*Sender*/) {
  int32_t WillageId = 0;
  std::string WillageName;
  // Entry 0 is "Все" and -1 means no entry, so both leave WillageId at 0, which the statements
  // take as no settlement filter.
  if (int entry = ChosenEntry(ComboBox1); entry > 0) {
    WillageId = ComboBox1->itemData(entry).toInt();
    WillageName = ComboBox1->itemText(entry).toStdString();
  }
  // Typed text that names no entry counts as "Все".
  uint8_t PersonType = static_cast<uint8_t>(std::max(ChosenEntry(ComboBox2), 0));
  TDateTime RepDate = DateOf(DateTimePicker1);

  // Both queries get the same settlement and person type, so that the totals cover the same
  // selection as the rows above them.
  OpenPersonsLands(WillageId, PersonType, RepDate);
  OpenLandsTotals(WillageId, PersonType, RepDate);

  // For person type 0 both texts stay empty, and the template's places for them are filled with
  // nothing.
  std::string TypeA, TypeB;
  if (PersonType == 1) {
    TypeA = "физических лиц-";
    TypeB = "по физическим лицам";
  } else if (PersonType == 2) {
    TypeA = "юридических лиц-";
    TypeB = "по юридическим лицам";
  }
  DocMill1->SetValue("Willage", WillageId > 0 ? "по поселению " + WillageName : std::string());
  DocMill1->SetValue("curDate", DateToStr(RepDate));
  DocMill1->SetValue("curYear", static_cast<uint16_t>(YearOf(RepDate)));
  DocMill1->SetValue("Person.TypeA", TypeA);
  DocMill1->SetValue("Person.TypeB", TypeB);

  if (DocMill1->BandExists("R")) {
    TDataBand* band = DocMill1->Bands("R");
    band->AssignDataSet(&Query1);
    band->SetField("Name", "P_NAME", "");
    band->SetField("Adress", "P_ADRESS", "");
    // The width is 10 with two decimals: 1234.5 becomes "1234.50" with three spaces before it.
    band->SetField("tadd", "TADD", "%10.2f");
    band->SetField("tsub", "TSUB", "%10.2f");
  }
  // Bands R and A read the same Query1. Its GRID column separates them: 0 marks a tenant row for
  // R, 1 a land plot row for A.
  if (DocMill1->BandExists("A")) {
    TDataBand* band = DocMill1->Bands("A");
    band->AssignDataSet(&Query1);
    band->SetField("Adress", "A_ADRESS", "");
    band->SetField("s", "A_SIZE", "");
    band->SetField("UseType", "UT_NAME", "");
    band->SetField("kk", "UT_KKORR", "%8.6g");
  }
  // Made whether or not both bands were found: a template without one of them fails here.
  DocMill1->JoinBands("GRID", "R", 0, "A", 1);
  if (DocMill1->BandExists("T")) {
    TDataBand* band = DocMill1->Bands("T");
    band->AssignDataSet(&QTotals);
    band->SetField("UseType", "UT_NAME", "");
    band->SetField("ACount", "ZCOUNT", "");
    band->SetField("S", "SSIZE", "");
    band->SetField("tadd", "TADD", "%10.2f");
    band->SetField("tsub", "TSUB", "%10.2f");
  }
}

// Both dates belong to the period. If the first is later than the second, the condition matches no
// row and the report has no contracts.
void TForm1::DocMill1ReadMaket2(TObject* /*Sender*/) {
  TDateTime DateBegin = DateOf(DateTimePicker2);
  TDateTime DateEnd = DateOf(DateTimePicker3);
  OpenContracts(DateBegin, DateEnd);
  DocMill1->SetValue("Rdate1", DateToStr(DateBegin));
  DocMill1->SetValue("Rdate2", DateToStr(DateEnd));
  if (DocMill1->BandExists("C")) {
    TDataBand* band = DocMill1->Bands("C");
    band->AssignDataSet(&Query1);
    band->SetField("num", "C_NUMBER", "");
    band->SetField("name", "P_NAME", "");
    band->SetField("odate", "C_ODATE", "");
    band->SetField("cdate", "C_CDATE", "");
    band->SetField("balance", "TBALANCE", "%10.2f");
  }
}

void TForm1::OpenContracts(TDateTime DateBegin, TDateTime DateEnd) {
  // Query1 serves both reports, so the rows of the previous one are closed first. The statement
  // raises if the date format does not suit the server, and the query then stays closed.
  Query1->Close();
  Query1->SetSQL(ContractsStatement(DateBegin, DateEnd));
  Query1->Open();
}

void TForm1::OpenPersonsLands(int32_t WillageId, uint8_t PersonType, TDateTime RepDate) {
  Query1->Close();
  // A date of 15 March 2024 selects year 2024 and contracts dated up to that day. Person type 1
  // becomes p_is_org=0 and 2 becomes p_is_org=1; 0 adds no condition.
  Query1->SetSQL(PersonsLandsStatement(WillageId, PersonType, RepDate));
  Query1->Open();
}

void TForm1::OpenLandsTotals(int32_t WillageId, uint8_t PersonType, TDateTime RepDate) {
  QTotals->Close();
  // Only the year of RepDate enters this statement, along with the two filters.
  QTotals->SetSQL(LandsTotalsStatement(WillageId, PersonType, RepDate));
  QTotals->Open();
}

bool TForm1::ConnectDatabase(const std::string& DatabaseName, const std::string& UserName,
                             const std::string& Password) {
  IBDB->SetDatabaseName(DatabaseName);
  // Cleared first, so that a repeated call does not pile up a second set of parameters.
  IBDB->Params().clear();
  IBDB->Params().push_back("lc_ctype=WIN1251");
  IBDB->Params().push_back("user_name=" + UserName);
  IBDB->Params().push_back("password=" + Password);
  IBDB->Params().push_back("sql_role_name=RDB$ADMIN");
  IBDB->SetLoginPrompt(false);
  try {
    IBDB->Open();
  } catch (const EDatabaseError& e) {
    // Only database errors are reported here and turned into false; other exceptions go on to the
    // caller.
    ShowMessageBox({this, QString::fromUtf8("Ошибка подключения к базе данных: " + e.Message()), "Ошибка",
                    QMessageBox::Critical, QMessageBox::Ok});
    return false;
  }
  return IBDB->Connected();
}

void TForm1::LoadWillages() {
  QWillages->Close();
  ComboBox1->clear();
  // Must stay the first entry: the report code treats index 0 as no filter. The entries carry the
  // settlement id as item data, which is what the reports and RunReport's lookup use, not the
  // name.
  ComboBox1->addItem("Все", 0);
  // Adding to an empty list selects the entry; the list has no chosen entry until the
  // settlements are in.
  ComboBox1->setCurrentIndex(-1);
  QWillages->SetSQL("SELECT id_willage, w_name FROM tz_willages;");
  QWillages->Open();
  for (QWillages->First(); !QWillages->Eof(); QWillages->Next())
    ComboBox1->addItem(QString::fromStdString(QWillages->FieldByName("W_NAME")->AsString()),
                       QWillages->FieldByName("ID_WILLAGE")->AsInteger());
  ComboBox1->setCurrentIndex(0);
}

}  // namespace docmill
