#include "docmill/demo/main.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/engine/doc_mill.h"
#include "ui_main.h"

namespace docmill {

namespace {

// The short date format of the format settings in Qt's notation ("dd.mm.yyyy" becomes
// "dd.MM.yyyy"), so the date pickers show dates as the rest of the program writes them.
QString QtDateFormat(const TFormatSettings& settings) {
  QString out;
  for (char c : settings.ShortDateFormat) {
    if (c == 'm' || c == 'M') out += 'M';
    else if (c == 'd' || c == 'D') out += 'd';
    else if (c == 'y' || c == 'Y') out += 'y';
    else if (c == '/') out += QChar(settings.DateSeparator);
    else out += QString("'%1'").arg(QChar(c));
  }
  return out;
}

}  // namespace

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
  IBDB->SetDefaultTransaction(RTransact);
  RTransact->SetDefaultDatabase(IBDB);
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

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button1Click(Button2); });

  try {
    FormCreate(this);
  } catch (const std::exception& e) {
    ShowException(e, this);
  }
}

TForm1::~TForm1() {
  try {
    FormDestroy(this);
  } catch (const std::exception& e) {
    ShowException(e, nullptr);
  }
}

std::string TForm1::GetBaseDir() const {
  return BaseDirOf(fSettings.ExecutablePath.empty() ? ExecutablePath() : fSettings.ExecutablePath);
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  std::string databaseName = GetBaseDir() + "db/zu_lakeside.fdb";
  if (!fSettings.DbServer.empty()) databaseName = fSettings.DbServer + ":" + databaseName;
  ConnectDatabase(databaseName, "IS_USER", fSettings.DbPassword);
  LoadWillages();
}

void TForm1::FormDestroy(TObject* /*Sender*/) { IBDB->Close(); }

void TForm1::Button1Click(QObject* /*Sender*/) {}

bool TForm1::ConnectDatabase(const std::string& DatabaseName, const std::string& UserName, const std::string& Password) {
  IBDB->SetDatabaseName(DatabaseName);
  IBDB->Params().clear();
  IBDB->Params().push_back("lc_ctype=WIN1251");
  IBDB->Params().push_back("user_name=" + UserName);
  IBDB->Params().push_back("password=" + Password);
  IBDB->Params().push_back("sql_role_name=RDB$ADMIN");
  IBDB->SetLoginPrompt(false);
  try {
    IBDB->Open();
  } catch (const EDatabaseError& e) {
    ShowMessageBox({this, QString::fromUtf8("Ошибка подключения к базе данных: " + e.Message()), "Ошибка",
                    QMessageBox::Critical, QMessageBox::Ok});
    return false;
  }
  return IBDB->Connected();
}

void TForm1::LoadWillages() {
  QWillages->Close();
  ComboBox1->clear();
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
