// TSaveDialog: the demo's save-file dialog as a component. The filter is written as
// "description|pattern" pairs joined by "|"; DefaultExt is added to a chosen name that has
// no extension. Replacing an existing file is not asked about. A test may replace the
// dialog with a hook that answers for the user.
#pragma once

#include <string>

#include "docmill/rtl/classes.h"

class QWidget;

namespace docmill {

class TSaveDialog : public TComponent {
 public:
  explicit TSaveDialog(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  const std::string& Filter() const { return fFilter; }
  void SetFilter(const std::string& value) { fFilter = value; }
  const std::string& DefaultExt() const { return fDefaultExt; }
  void SetDefaultExt(const std::string& value) { fDefaultExt = value; }
  const std::string& FileName() const { return fFileName; }
  void SetFileName(const std::string& value) { fFileName = value; }

  // Asks for a file; true with FileName set when the user chose one, false on cancel.
  bool Execute(QWidget* parent = nullptr);

  // The hook answers instead of the dialog: it returns false for cancel, or true after
  // setting the file name.
  using TExecuteHook = bool (*)(TSaveDialog& dialog);
  static TExecuteHook SetExecuteHook(TExecuteHook hook);

  // "Документы Word (*.docx);;..." from the "description|pattern" filter.
  std::string QtFilter() const;
  // The name with DefaultExt added when it has no extension.
  std::string WithDefaultExt(const std::string& name) const;

 private:
  std::string fFilter;
  std::string fDefaultExt;
  std::string fFileName;
};

}  // namespace docmill
