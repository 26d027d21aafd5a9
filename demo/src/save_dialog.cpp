/*
 * Asks the user for the name of the file to save, or lets an installed hook answer instead.
 * Execute consults the hook first; otherwise it runs Qt's dialog with the converted filter and
 * stores the accepted name with the default extension added where needed. The hook is shared by
 * all dialogs.
 */
#include "docmill/demo/save_dialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

#include <filesystem>

namespace docmill {

namespace {
TSaveDialog::TExecuteHook gExecuteHook = nullptr;
constexpr int kWidth = 760, kHeight = 460;
}  // namespace

// Returns the replaced hook so the caller can put it back; nullptr brings the real dialog back.
TSaveDialog::TExecuteHook TSaveDialog::SetExecuteHook(TExecuteHook hook) {
  TExecuteHook previous = gExecuteHook;
  gExecuteHook = hook;
  return previous;
}

std::string TSaveDialog::QtFilter() const {
  std::string out;
  size_t pos = 0;
  // Takes description and pattern in pairs: "A|*.docx|B|*.doc" gives "A (*.docx);;B (*.doc)". A
  // last description without a pattern is dropped.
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

std::string TSaveDialog::WithDefaultExt(const std::string& name) const {
  // "report" becomes "report.docx" when the default is "docx", while "report.doc" and "report.v2"
  // already have an extension and stay.
  if (fDefaultExt.empty() || name.empty() || std::filesystem::path(name).has_extension()) return name;
  return name + "." + fDefaultExt;
}

bool TSaveDialog::Execute(QWidget* parent) {
  if (gExecuteHook) return gExecuteHook(*this);
  // Qt's own dialog, in the user's language through Qt's translations, sized so that the
  // date column, the last, is read whole.
  QFileDialog dialog(parent, QString(), QString::fromStdString(fFileName), QString::fromStdString(QtFilter()));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
  dialog.resize(kWidth, kHeight);
  if (auto* view = dialog.findChild<QTreeView*>()) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fFileName = WithDefaultExt(dialog.selectedFiles().constFirst().toStdString());
  return true;
}

}  // namespace docmill
