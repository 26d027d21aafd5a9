// The demo's application object and its message boxes.
//
// TApplication shows every exception that escapes an event handler in a message box and
// goes on, as the application's default handler does; ShowException is that handler, also
// called for exceptions raised while the main window is created. All message boxes of the
// demo go through ShowMessageBox, whose hook a test may replace to capture them instead of
// showing them. One thread (the user-interface thread).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>
#include <memory>

namespace docmill {

struct TMessageBoxRequest {
  QWidget* Parent = nullptr;
  QString Text;
  QString Caption;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
};

// Shows a modal message box and gives the button pressed; with a hook set, hands the request
// to the hook instead and gives NoButton.
QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& request);
using TMessageBoxHook = void (*)(const TMessageBoxRequest& request);
// Returns the previous hook; nullptr restores the real message box.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

// The default handler: the exception's message in an error box captioned with the
// application's name.
void ShowException(const std::exception& e, QWidget* parent = nullptr);

class TTranslations;

// Speaks the user's language from its creation on (translations.h).
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  std::unique_ptr<TTranslations> fTranslations;
};

}  // namespace docmill
