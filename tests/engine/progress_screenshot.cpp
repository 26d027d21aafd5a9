// Takes a screenshot of the progress window while a build of a large template runs: the
// picture is taken from inside the build, when the bar has passed 40 %, which also shows
// that the window paints although the build processes no input events.
// Usage: progress_screenshot OUTDIR   (run under an X server, e.g. xvfb-run)
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <cstdio>

#include "docmill/engine/doc_mill.h"
#include "docmill/engine/qt/form_host.h"
#include "docmill/engine/qt/progress_form.h"
#include "model_host.h"
#include "test_support.h"

using namespace docmill;
using namespace docmill::testing;

namespace {

// Builds a report of 4000 records with a progress form that photographs itself on the way. A
// factory hands the engine a TShotForm, whose SetPosition is called as the build advances and
// saves two pictures once the bar is far enough. Before that, main tries the native document host
// and turns to the model host if this throws. The factory, the template and the data set must all
// be in place before Build is called.
class TOwnerForm : public TComponent, public IFormHost {
 public:
  TOwnerForm() {
    fWindow.setWindowTitle("MergeDemo");
    fWindow.setCentralWidget(new QLabel("  Список арендаторов: отчёт строится..."));
    fWindow.setGeometry(100, 80, 760, 520);
    fWindow.show();
  }
  QWidget* FormWidget() override { return &fWindow; }
  QMainWindow fWindow;
};

class TShotForm final : public TProgressForm {
 public:
  TShotForm(TComponent* AOwner, QString outDir) : TProgressForm(AOwner), fOutDir(std::move(outDir)) {}
  void SetPosition(int32_t aPosition) override {
    // The base class moves the bar first, so the picture shows the new position.
    TProgressForm::SetPosition(aPosition);
    // With a maximum of 60 the picture is taken from position 24 on, as 24 * 10 is no longer below
    // 60 * 4. Without the check for a maximum of 0, position 0 would pass the test before a range
    // is set.
    if (fTaken || Max() <= 0 || aPosition * 10 < Max() * 4) return;
    fTaken = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 grabs the whole screen, with the owner form behind; the second grab takes the
    // progress window alone.
    screen->grabWindow(0).save(fOutDir + "/progress-screen.png");
    screen->grabWindow(Form()->winId()).save(fOutDir + "/progress.png");
    std::printf("screenshot at %d of %d\n", aPosition, Max());
  }

 private:
  QString fOutDir;
  bool fTaken = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: progress_screenshot OUTDIR\n");
    return 2;
  }
  QString outDir = QString::fromLocal8Bit(argv[1]);
  // The lambda holds its own copy of outDir, since it is called later, from within the build.
  SetProgressWindowFactory([outDir](TComponent* aOwner) -> TProgressWindow* { return new TShotForm(aOwner, outDir); });

  constexpr int kRecords = 4000;
  TTemplate t;
  t.Para("Список арендаторов на #(curDate)")
      .Table({{{"№", "ФИО", "Сумма"}}, {{"#(N)", "#(R(N).Name)", "#(R(N).Sum)"}, "data1"}});
  TempDir dir;
  std::string templatePath = (dir / "big.docx").string();
  // Declared outside the try block so that the model host stays registered until the build is
  // over.
  std::unique_ptr<automation::TScopedProgId> model;
  bool native = true;
  try {
    // Creating and quitting the application is only a probe: an exception here, or while the
    // template is written, selects the model host.
    automation::CreateOleObject("Word.Application")->Quit();
    WriteTemplateDocx(templatePath, t);
  } catch (const std::exception& e) {
    native = false;
    std::printf("native document host unavailable (%s): building on the model host\n", e.what());
    ModelTemplates()[templatePath] = t;
    auto log = std::make_shared<TModelLog>();
    model = std::make_unique<automation::TScopedProgId>(
        "Word.Application", [log] { return std::make_shared<TModelApplication>(TModelOptions{}, log); });
  }
  TMemDataSet ds;
  ds.AddColumn("P_NAME", TFieldType::ftString);
  ds.AddColumn("TADD", TFieldType::ftFloat);
  for (int i = 0; i < kRecords; ++i) ds.AppendRow({"Арендатор " + std::to_string(i + 1), i * 10.5});
  TMemDataSet* query = &ds;

  auto* owner = new TOwnerForm;
  // Lets the owner form appear now, because the build itself handles no input events.
  app.processEvents();
  auto* mill = new TDocMill(owner);
  mill->SetTemplateDocFileName(templatePath);
  mill->SetResultDocFileName((dir / "big-result.docx").string());
  mill->SetShowResult(false);
  mill->SetOnReadMaket(TNotifyEvent(mill, [&](TObject*) {
    mill->SetValue("curDate", "31.12.2011");
    mill->Bands("R")->AssignDataSet(&query);
    mill->Bands("R")->SetField("Name", "P_NAME", "");
    mill->Bands("R")->SetField("Sum", "TADD", "%10.2f");
  }));
  int status = 0;
  // A failed build sets the exit status to 1 but still reaches Quit and the deletion of the owner,
  // which frees mill too.
  try {
    mill->Build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build failed: %s\n", e.what());
    status = 1;
  }
  mill->Quit();
  std::printf("built %d records on the %s host\n", kRecords, native ? "native" : "model");
  delete owner;
  return status;
}
