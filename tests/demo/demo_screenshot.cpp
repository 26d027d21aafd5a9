// Photographs both pages of MergeDemo's main window from the X server it runs on.
// Usage: demo_screenshot OUTPUT_DIR   (the window reads the database of the build tree)
#include <QComboBox>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"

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
      app.quit();
    });
  });
  app.exec();
  return status;
}
