// A component that is shown as a Qt window: forms that own report components implement it,
// so that windows the engine opens on their behalf (the progress window) can be centred over
// them and parented to them.
#pragma once

class QWidget;

namespace docmill {

class IFormHost {
 public:
  virtual ~IFormHost() = default;
  virtual QWidget* FormWidget() = 0;
};

}  // namespace docmill
