// Unit Main of MergeDemo: the main window TForm1. Its layout lives in the Designer form
// main.ui; the window offers the parameters of the tenants report and of the contracts
// report on two pages, connects to the land-lease database while it is created and lists
// the settlements.
//
// Ownership: the window is a component that owns the database, the transaction, the three
// queries, the save dialog and the report component (freed newest first when the window
// is destroyed); Qt's parent tree owns the controls. The published pointers to controls and
// components stay valid for the window's life. One thread.
//
// A report request (Button1Click) asks for the result file, points DocMill1 at the report's
// template under the base folder and builds it; the OnReadMaket handlers open the report's
// queries and bind the template's variables and bands. The same handlers serve the headless
// mode (headless.h), which drives a hidden window.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "docmill/demo/date_time_picker.h"
#include "docmill/demo/save_dialog.h"
#include "docmill/demo/settings.h"
#include "docmill/engine/qt/form_host.h"
#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"
#include "docmill/rtl/classes.h"
#include "docmill/rtl/sysutils.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
namespace Ui {
class TForm1;
}

namespace docmill {

class TDocMill;

// The base folder of an executable: the folder above the executable's folder, with a
// trailing "/" ("/opt/demo/bin/MergeDemo" gives "/opt/demo/"); "" for a bare file name.
std::string BaseDirOf(const std::string& executablePath);

class TForm1 : public QWidget, public TComponent, public IFormHost {
  Q_OBJECT

 public:
  // Builds the window and runs FormCreate; an exception FormCreate lets out is shown by
  // the application's default handler and the window is usable all the same.
  explicit TForm1(const TDemoSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  QWidget* FormWidget() override { return this; }

  // Controls, as the form names them.
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QComboBox* ComboBox1;
  QComboBox* ComboBox2;
  TDateTimePicker* DateTimePicker1;
  TDateTimePicker* DateTimePicker2;
  TDateTimePicker* DateTimePicker3;
  QPushButton* Button1;
  QPushButton* Button2;

  // Non-visual components.
  TIBDatabase* IBDB;
  TIBTransaction* RTransact;
  TIBQuery* QWillages;
  TIBQuery* Query1;
  TIBQuery* QTotals;
  TSaveDialog* SaveDlg;
  TDocMill* DocMill1;

  // Event handlers.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // Both "Сформировать" buttons; the sender's "Tag" property tells the reports apart
  // (1 tenants, 2 contracts). Quit runs whether or not the build raised; the build's
  // exception then leaves the handler (a click hands it to the application's default
  // handler). A viewer that could not show a built report is said in a box that names the
  // saved file (viewer.h). The window is minimised while the build ends and restored after
  // it, so it is never left minimised.
  void Button1Click(QObject* Sender);
  // OnReadMaket of the tenants report and of the contracts report.
  void DocMill1ReadMaket1(TObject* Sender);
  void DocMill1ReadMaket2(TObject* Sender);

 private:
  std::string GetBaseDir() const;
  bool ConnectDatabase(const std::string& DatabaseName, const std::string& UserName, const std::string& Password);
  void LoadWillages();
  void OpenContracts(TDateTime DateBegin, TDateTime DateEnd);
  void OpenPersonsLands(int32_t WillageId, uint8_t PersonType, TDateTime RepDate);
  void OpenLandsTotals(int32_t WillageId, uint8_t PersonType, TDateTime RepDate);
  // A click on a report button; an exception goes to the application's default handler.
  void ReportButtonClicked(QPushButton* button);

  std::unique_ptr<Ui::TForm1> fUi;
  TDemoSettings fSettings;
};

}  // namespace docmill
