// Photographs both pages of MergeDemo's main window from the X server it runs on, then its
// save dialog, the box after a report that no viewer could show, and the window after a
// report that a recording viewer was started for.
// Usage: demo_screenshot OUTPUT_DIR   (the window reads the database of the build tree)
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/dochost/native.h"

namespace {

std::filesystem::path gReport;
bool AnswerWithReport(docmill::TSaveDialog& dialog) {
  dialog.SetFileName(gReport.string());
  return true;
}

// Photographs the modal window that shows next, then closes it as Escape does.
void ShootNextModal(const std::filesystem::path& file, int& status) {
  QTimer::singleShot(700, [file, &status] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      std::fprintf(stderr, "demo_screenshot: no dialog to photograph for %s\n", file.c_str());
      status = 1;
      return;
    }
    QRect area = modal->frameGeometry();
    QPixmap shot = modal->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(QString::fromStdString(file.string()))) status = 1;
    std::printf("%s\n", file.c_str());
    QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
  });
}

// The save dialog as the report buttons show it; a contracts report with a viewer that does
// not exist, and the box that says so; the same report with a viewer that records that it
// was started, and the window after it.
void ShootDialogs(docmill::TForm1& form, const std::filesystem::path& out, int& status) {
  ShootNextModal(out / "merge-demo-save-dialog.png", status);
  form.SaveDlg->SetFileName((out / "СписокДоговоров.docx").string());
  form.SaveDlg->Execute(&form);

  gReport = out / "merge-demo-report.docx";
  docmill::TSaveDialog::SetExecuteHook(&AnswerWithReport);
  docmill::dochost::RegisterNativeHost({.Viewer = "docmill-viewer-that-is-not-installed"});
  ShootNextModal(out / "merge-demo-no-viewer.png", status);
  form.Button1Click(form.Button2);

  const std::filesystem::path viewer = out / "recording-viewer.sh", record = out / "viewer-started.txt";
  std::filesystem::remove(record);
  std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record.string() << "'\n";
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  docmill::dochost::RegisterNativeHost({.Viewer = viewer.string()});
  form.Button1Click(form.Button2);
  for (int i = 0; i < 50 && !std::filesystem::exists(record); ++i) QTest::qWait(100);
  QTest::qWait(300);
  QApplication::processEvents();
  QPixmap shot = form.screen()->grabWindow(form.winId());
  const std::string file = (out / "merge-demo-after-report.png").string();
  if (!shot.save(QString::fromStdString(file))) status = 1;
  std::printf("%s\n", file.c_str());
  std::ifstream started(record);
  std::string line;
  if (!std::getline(started, line)) {
    std::fprintf(stderr, "demo_screenshot: the recording viewer was not started\n");
    status = 1;
  }
  std::printf("viewer started for %s; window %s\n", line.c_str(), form.isMinimized() ? "minimised" : "restored");
  std::filesystem::remove(viewer);
  std::filesystem::remove(record);
}

}  // namespace

int main(int argc, char** argv) {
  docmill::TApplication app(argc, argv);
  if (argc < 2) {
    std::fputs("usage: demo_screenshot OUTPUT_DIR\n", stderr);
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  // The format settings are the user's locale's, as MergeDemo's (the scripts run it under
  // ru_RU.UTF-8 unless the user names another).
  docmill::TDemoSettings settings = docmill::TDemoSettings::FromEnvironment();
  // The screenshot tool lives beside MergeDemo in bin/, so the base folder is the same.
  docmill::TForm1 form(settings);
  form.move(20, 20);
  form.show();
  int status = 0;
  auto shoot = [&](int page, const char* name) {
    form.PageControl1->setCurrentIndex(page);
    QApplication::processEvents();
    QPixmap shot = form.screen()->grabWindow(form.winId());
    std::string file = (out / name).string();
    if (!shot.save(QString::fromStdString(file))) status = 1;
    std::printf("%s\n", file.c_str());
  };
  QTimer::singleShot(500, [&] {
    shoot(0, "merge-demo-tenants.png");
    shoot(1, "merge-demo-contracts.png");
    // The settlement list dropped down: the popup is a window of its own, so the shot is
    // of the screen where the form lies.
    form.PageControl1->setCurrentIndex(0);
    form.ComboBox1->showPopup();
    QTimer::singleShot(300, [&] {
      QRect area = form.frameGeometry();
      QPixmap shot = form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
      std::string file = (out / "merge-demo-settlements.png").string();
      if (!shot.save(QString::fromStdString(file))) status = 1;
      std::printf("%s\n", file.c_str());
      form.ComboBox1->hidePopup();
      ShootDialogs(form, out, status);
      app.quit();
    });
  });
  app.exec();
  return status;
}
