// TProgressForm: the progress window of a build, in Qt Widgets.
//
// A Qt program installs it with InstallProgressForm() after it has made its QApplication;
// each build then gets a TProgressForm owned by the report component's owner. When that
// owner is a form (IFormHost), the window is its transient tool window and is centred over
// it; otherwise it is centred on the screen. Closing the window, from the engine or by its
// close box, frees it. The engine processes no events while it builds, so the window paints
// itself synchronously when it is shown and, at most every few hundredths of a second, when
// its bar moves. One thread only (the GUI thread).
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>

#include "docmill/engine/progress.h"

class QProgressBar;

namespace docmill {

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TProgressForm : public TProgressWindow {
 public:
  explicit TProgressForm(TComponent* AOwner);
  ~TProgressForm() override;

  void SetRange(int32_t aMin, int32_t aMax) override;
  int32_t Min() const override;
  int32_t Max() const override;
  int32_t Position() const override;
  void SetPosition(int32_t aPosition) override;
  void Show() override;

  // The close handler: closing frees the window.
  void FormClose(TObject* Sender, TCloseAction& Action);

  // The window and its bar, for tests and screenshots (null once the window is gone).
  QWidget* Form() const { return fForm; }
  QProgressBar* ProgressBar1() const { return fProgressBar1; }

 protected:
  void Hide() override;

 private:
  class TFormWidget;
  void Paint(bool force);
  // Called by the window when the user closes it.
  void ClosedByUser();
  void ScheduleFree();

  QPointer<QWidget> fForm;
  QProgressBar* fProgressBar1 = nullptr;
  std::chrono::steady_clock::time_point fLastPaint{};
  bool fPainting = false;
};

// Installs TProgressForm as the factory of progress windows.
void InstallProgressForm();

}  // namespace docmill
