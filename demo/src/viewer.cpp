/*
 * Tells the user that a saved report could not be shown, and why, and offers to open the folder
 * that holds it. The reason is reworded through the installed translations; a second box appears
 * only if opening the folder fails too.
 */
#include "docmill/demo/viewer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "docmill/demo/application.h"
#include "docmill/demo/translations.h"

namespace docmill {

void SayReportNotShown(QWidget* parent, const std::string& path, const std::string& failure) {
  // The host names the viewer, the file and the system's reason; the file is said once.
  static const QRegularExpression viewerFailed("^The viewer \"(.*)\" could not be started for \".*\": (.*)$");
  const QRegularExpressionMatch match = viewerFailed.match(QString::fromStdString(failure));
  // The viewer "xyz" could not be started for "/tmp/a.pdf": Permission denied becomes the viewer
  // "xyz" could not be started (Permission denied), without the path the box already names. Other
  // messages go to TranslatedCause, which returns unknown ones unchanged.
  const QString why = match.hasMatch()
                          ? QCoreApplication::translate("MergeDemo", "the viewer \"%1\" could not be started (%2)")
                                .arg(match.captured(1), match.captured(2))
                          : QString::fromStdString(TranslatedCause(failure));
  const QString shownPath = QString::fromStdString(path);
  const QMessageBox::StandardButton answer =
      ShowMessageBox({parent,
                      QCoreApplication::translate("MergeDemo",
                                                  "The report was saved to \"%1\", but it could not be shown: %2.\n\n"
                                                  "Open the folder that holds it?")
                          .arg(shownPath, why),
                      QCoreApplication::applicationName(), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No});
  if (answer != QMessageBox::Yes) return;
  // absolutePath resolves a relative report path against the working directory, as the file URL
  // needs a full path.
  const QString folder = QFileInfo(shownPath).absolutePath();
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
    ShowMessageBox(
        {parent, QCoreApplication::translate("MergeDemo", "The folder \"%1\" could not be opened either.").arg(folder),
         QCoreApplication::applicationName(), QMessageBox::Warning, QMessageBox::Ok});
}

}  // namespace docmill
