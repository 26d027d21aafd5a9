#include "docmill/engine/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace docmill {

TProgressWindow* ProgressForm = nullptr;

TProgressWindow::~TProgressWindow() {
  if (ProgressForm == this) ProgressForm = nullptr;
}

void TProgressWindow::Close() {
  Hide();
  // The window frees itself on closing; its owner, if any, forgets it on the way.
  delete this;
}

namespace {

ProgressWindowFactory& InstalledFactory() {
  static ProgressWindowFactory factory;
  return factory;
}

// The bar on standard error. It is redrawn only when the shown percentage changes, so that
// a build of many records does not spend its time writing to the terminal.
class TTerminalProgress final : public TProgressWindow {
 public:
  explicit TTerminalProgress(TComponent* AOwner) : TProgressWindow(AOwner), fTerminal(isatty(STDERR_FILENO) == 1) {}

  void SetRange(int32_t aMin, int32_t aMax) override {
    fMin = aMin;
    fMax = std::max(aMin, aMax);
    Redraw();
  }
  int32_t Min() const override { return fMin; }
  int32_t Max() const override { return fMax; }
  int32_t Position() const override { return fPosition; }
  void SetPosition(int32_t aPosition) override {
    fPosition = aPosition;
    Redraw();
  }
  void Show() override {
    fVisible = true;
    fShownPercent = -1;
    Redraw();
  }

 protected:
  void Hide() override {
    if (fVisible && fTerminal) std::fputs("\n", stderr);
    fVisible = false;
  }

 private:
  void Redraw() {
    if (!fVisible || !fTerminal) return;
    int32_t span = fMax - fMin;
    int32_t shown = std::clamp(fPosition, fMin, fMax) - fMin;
    int percent = span > 0 ? static_cast<int>(int64_t{shown} * 100 / span) : 0;
    if (percent == fShownPercent) return;
    fShownPercent = percent;
    constexpr int kWidth = 30;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\rОперация выполняется, ждите... [%s] %3d%%", bar.c_str(), percent);
    std::fflush(stderr);
  }

  bool fTerminal;
  bool fVisible = false;
  int32_t fMin = 0, fMax = 100, fPosition = 0;
  int fShownPercent = -1;
};

}  // namespace

void SetProgressWindowFactory(ProgressWindowFactory factory) { InstalledFactory() = std::move(factory); }

TProgressWindow* CreateProgressWindow(TComponent* aOwner) {
  const ProgressWindowFactory& factory = InstalledFactory();
  return factory ? factory(aOwner) : CreateTerminalProgress(aOwner);
}

TProgressWindow* CreateTerminalProgress(TComponent* aOwner) { return new TTerminalProgress(aOwner); }

}  // namespace docmill
