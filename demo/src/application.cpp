#include "docmill/demo/application.h"

#include <clocale>

namespace docmill {

namespace {
TMessageBoxHook gMessageBoxHook = nullptr;
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
  TMessageBoxHook previous = gMessageBoxHook;
  gMessageBoxHook = hook;
  return previous;
}

void ShowMessageBox(const TMessageBoxRequest& request) {
  if (gMessageBoxHook) {
    gMessageBoxHook(request);
    return;
  }
  QMessageBox box(request.Icon, request.Caption, request.Text, request.Buttons, request.Parent);
  box.exec();
}

void ShowException(const std::exception& e, QWidget* parent) {
  QString caption = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString("MergeDemo");
  ShowMessageBox({parent, QString::fromUtf8(e.what()), caption, QMessageBox::Critical, QMessageBox::Ok});
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("MergeDemo");
  // QApplication sets the C library's locale from the user's; the program's dates and
  // numbers follow the user through its format settings, while the libraries underneath
  // (number parsing in the XML and database layers) need the C locale's decimal point.
  std::setlocale(LC_NUMERIC, "C");
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // An exception must not unwind through Qt's event loop; this is the one place that
  // stops it, shows it and lets the program go on.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) { ShowException(e, activeWindow()); } catch (...) {
    ShowMessageBox({activeWindow(), "Unknown error", applicationName(), QMessageBox::Critical, QMessageBox::Ok});
  }
  return false;
}

}  // namespace docmill
