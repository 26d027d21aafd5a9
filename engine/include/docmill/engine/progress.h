// The progress window as the report engine sees it, and the factory that makes one.
//
// The engine creates one window per build (TDocMill::Build), sizes and shows it, steps it,
// and closes it in Quit. A window is a TComponent: its owner frees it when the owner goes,
// and Close frees it at once, so a closed window must not be touched again. While a window
// lives, the unit-level ProgressForm may point at it; the window clears that reference when
// it is destroyed, so ProgressForm never refers to a freed window.
//
// The program installs the factory: the Qt program the Qt window (engine/qt), a headless
// program the terminal window below (the default), tests a recording one. One thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "docmill/rtl/classes.h"

namespace docmill {

class TProgressWindow : public TComponent {
 public:
  explicit TProgressWindow(TComponent* AOwner) : TComponent(AOwner) {}
  ~TProgressWindow() override;

  virtual void SetRange(int32_t aMin, int32_t aMax) = 0;
  virtual int32_t Min() const = 0;
  virtual int32_t Max() const = 0;
  virtual int32_t Position() const = 0;
  // A position outside the range is shown clamped to it (a full bar past the maximum).
  virtual void SetPosition(int32_t aPosition) = 0;
  // Shows the window without waiting on it.
  virtual void Show() = 0;

  // Adds the amount to the position.
  void StepProgress(int32_t amount) { SetPosition(Position() + amount); }
  // Closes the window, which frees it: the object is gone when Close returns.
  void Close();

 protected:
  // Takes the window off the screen before it is freed.
  virtual void Hide() {}
};

// The current progress window, or none.
extern TProgressWindow* ProgressForm;

// Makes a hidden progress window owned by aOwner (which may be null).
using ProgressWindowFactory = std::function<TProgressWindow*(TComponent* aOwner)>;

// Installs the factory the builds use; an empty factory restores the terminal default.
void SetProgressWindowFactory(ProgressWindowFactory factory);
// Creates a window through the installed factory.
TProgressWindow* CreateProgressWindow(TComponent* aOwner);

// A progress "window" on the standard error stream: a one-line bar that is redrawn in place
// when standard error is a terminal, and nothing at all when it is not.
TProgressWindow* CreateTerminalProgress(TComponent* aOwner);

}  // namespace docmill
