// TDateTimePicker: the demo's date picker, a date field with a drop-down calendar. Tab and
// Shift+Tab go to the next and previous control, as in the other fields of a form, instead
// of stepping through the day, month and year (the arrow keys do that).
#pragma once

#include <QDateEdit>

namespace docmill {

class TDateTimePicker : public QDateEdit {
 public:
  using QDateEdit::QDateEdit;

 protected:
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

}  // namespace docmill
