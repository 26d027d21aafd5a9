#include "docmill/demo/application.h"

#include <clocale>

#include "docmill/demo/translations.h"

namespace docmill {

namespace {
TMessageBoxHook gMessageBoxHook = nullptr;
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
  TMessageBoxHook previous = gMessageBoxHook;
  gMessageBoxHook = hook;
  return previous;
}

QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& request) {
  if (gMessageBoxHook) {
    gMessageBoxHook(request);
    return QMessageBox::NoButton;
  }
  QMessageBox box(request.Icon, request.Caption, request.Text, request.Buttons, request.Parent);
  box.exec();
  return box.standardButton(box.clickedButton());
}

void ShowException(const std::exception& e, QWidget* parent) {
  QString caption = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString("MergeDemo");
  // Each part of the message with its cause in the user's language; the engine starts a
  // part after the first with a carriage return.
  QStringList lines = QString::fromUtf8(e.what()).split('\n');
  for (QString& line : lines) {
    const QString start = line.startsWith('\r') ? "\r" : "";
    line = start + QString::fromStdString(TranslatedCause(line.mid(start.size()).toStdString()));
  }
  ShowMessageBox({parent, lines.join('\n'), caption, QMessageBox::Critical, QMessageBox::Ok});
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("MergeDemo");
  // QApplication sets the C library's locale from the user's; the program's dates and
  // numbers follow the user through its format settings, while the libraries underneath
  // (number parsing in the XML and database layers) need the C locale's decimal point.
  std::setlocale(LC_NUMERIC, "C");
  fTranslations = std::make_unique<TTranslations>();
}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // An exception must not unwind through Qt's event loop; this is the one place that
  // stops it, shows it and lets the program go on.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) { ShowException(e, activeWindow()); } catch (...) {
    ShowMessageBox({activeWindow(), QCoreApplication::translate("MergeDemo", "Unknown error"), applicationName(),
                    QMessageBox::Critical, QMessageBox::Ok});
  }
  return false;
}

}  // namespace docmill
