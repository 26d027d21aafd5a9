#include "docmill/demo/headless.h"

#include <QComboBox>
#include <QPushButton>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/demo/translations.h"
#include "docmill/engine/doc_mill.h"

namespace docmill {

namespace {

std::string gOutFile;
bool gBoxShown = false;
std::vector<QString> gBoxTexts;

bool AnswerSaveDialog(TSaveDialog& dialog) {
  dialog.SetFileName(gOutFile);
  return true;
}

// A failed connection shows two boxes, as the window does: the connection's own, and the
// default handler's when the settlement query, finding the connection closed, tries it once
// more and fails for the same reason. On a terminal the reason is said once.
void PrintBox(const TMessageBoxRequest& request) {
  gBoxShown = true;
  for (const QString& shown : gBoxTexts)
    if (shown.contains(request.Text)) return;
  gBoxTexts.push_back(request.Text);
  std::fprintf(stderr, "MergeDemo: %s\n", request.Text.toUtf8().constData());
}

// Restores what the run replaced, also when it raises.
class TRunHooks {
 public:
  TRunHooks() : fBoxHook(SetMessageBoxHook(&PrintBox)), fDialogHook(TSaveDialog::SetExecuteHook(&AnswerSaveDialog)) {}
  ~TRunHooks() {
    SetMessageBoxHook(fBoxHook);
    TSaveDialog::SetExecuteHook(fDialogHook);
  }

 private:
  TMessageBoxHook fBoxHook;
  TSaveDialog::TExecuteHook fDialogHook;
};

}  // namespace

int RunReport(const TDemoSettings& settings, const TReportRequest& request) {
  // A run without a window shows its result to nobody.
  dochost::TNativeHostOptions host = settings.HostOptions();
  host.Viewer = "none";
  dochost::RegisterNativeHost(host);
  TRunHooks hooks;
  std::string outFile = std::filesystem::absolute(request.OutFile).lexically_normal().string();
  gOutFile = outFile;
  gBoxShown = false;
  gBoxTexts.clear();

  TForm1 form(settings);
  // The connection or the settlement list failed; the box said why.
  if (gBoxShown) return 1;

  int entry = 0;
  if (request.Settlement > 0) {
    entry = form.ComboBox1->findData(request.Settlement);
    if (entry <= 0) {
      std::fprintf(stderr, "MergeDemo: %s\n",
                   QCoreApplication::translate("MergeDemo", "the database lists no settlement with id %1")
                       .arg(request.Settlement)
                       .toUtf8()
                       .constData());
      return 2;
    }
  }
  form.ComboBox1->setCurrentIndex(entry);
  form.ComboBox2->setCurrentIndex(request.TenantType);
  form.DateTimePicker1->setDate(request.Date);
  form.DateTimePicker2->setDate(request.From);
  form.DateTimePicker3->setDate(request.To);

  bool tenants = request.Report == TReportRequest::TReport::Tenants;
  try {
    form.Button1Click(tenants ? form.Button1 : form.Button2);
  } catch (const std::exception& e) {
    // The parts of the engine's message and the reason nested in it, each on a line of its own.
    for (const std::string& line : ErrorLines(e))
      std::fprintf(stderr, "MergeDemo: %s\n", TranslatedCause(line).c_str());
    return 1;
  }

  // The queries stay open after the build: their rows are the report's rows.
  if (tenants) {
    int32_t persons = 0, lands = 0;
    // Looked up once: a name lookup per record would cost more than the count itself.
    TField* grid = form.Query1->FieldByName("GRID");
    for (form.Query1->First(); !form.Query1->Eof(); form.Query1->Next())
      (grid->AsInteger() == 0 ? persons : lands) += 1;
    std::printf("%s\n", QCoreApplication::translate("MergeDemo", "%1: %2 tenants, %3 land plots, %4 totals by land use")
                            .arg(QString::fromStdString(outFile))
                            .arg(persons)
                            .arg(lands)
                            .arg(form.QTotals->RecordCount())
                            .toUtf8()
                            .constData());
  } else {
    std::printf("%s\n", QCoreApplication::translate("MergeDemo", "%1: %2 contracts")
                            .arg(QString::fromStdString(outFile))
                            .arg(form.Query1->RecordCount())
                            .toUtf8()
                            .constData());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace docmill
