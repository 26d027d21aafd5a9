/*
 * Asks the user for a file to save under and keeps the answer in fFileName, which also serves as
 * the dialog's initial selection. A process-wide hook, when set, takes the place of the Qt dialog
 * and decides the result alone.
 */
#include "docmill/demo/save_dialog.h"

#include <QFileDialog>

#include <filesystem>

namespace docmill {

namespace {
TSaveDialog::TExecuteHook gExecuteHook = nullptr;
}

// Returns the previous hook so that a caller can put it back; null brings the Qt dialog back.
TSaveDialog::TExecuteHook TSaveDialog::SetExecuteHook(TExecuteHook hook) {
  TExecuteHook previous = gExecuteHook;
  gExecuteHook = hook;
  return previous;
}

// Turns "Text|*.txt|All|*.*" into "Text (*.txt);;All (*.*)"; a last description with no bar after
// it is dropped.
std::string TSaveDialog::QtFilter() const {
  std::string out;
  size_t pos = 0;
  while (pos <= fFilter.size() && !fFilter.empty()) {
    size_t bar = fFilter.find('|', pos);
    if (bar == std::string::npos) break;
    size_t next = fFilter.find('|', bar + 1);
    std::string description = fFilter.substr(pos, bar - pos);
    std::string pattern = fFilter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    if (!out.empty()) out += ";;";
    out += description + " (" + pattern + ")";
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return out;
}

// With "doc" as default, "report" becomes "report.doc", while "report.v2" counts as having an
// extension and stays.
std::string TSaveDialog::WithDefaultExt(const std::string& name) const {
  if (fDefaultExt.empty() || name.empty() || std::filesystem::path(name).has_extension()) return name;
  return name + "." + fDefaultExt;
}

bool TSaveDialog::Execute(QWidget* parent) {
  if (gExecuteHook) return gExecuteHook(*this);
  QString chosen =
      QFileDialog::getSaveFileName(parent, QString(), QString::fromStdString(fFileName),
                                   QString::fromStdString(QtFilter()), nullptr, QFileDialog::DontConfirmOverwrite);
  // Cancelling leaves fFileName as it was.
  if (chosen.isEmpty()) return false;
  fFileName = WithDefaultExt(chosen.toStdString());
  return true;
}

}  // namespace docmill
