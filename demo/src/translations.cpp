/*
 * Puts the demo's texts, and the English error messages of the layers below it, into the user's
 * language. A TTranslations object keeps the translators installed in the application while it
 * lives, and Tr looks texts up through them. TranslatedCause takes a message apart with the
 * patterns of kCauses and rebuilds it from a wording passed through Tr, so it too depends on those
 * translators being installed.
 */
#include "docmill/demo/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>

namespace docmill {

// Needs the QCoreApplication to exist. A catalogue that does not load for the locale is not
// installed. Qt asks the translator installed last first, so the demo's own catalogue goes before
// Qt's.
TTranslations::TTranslations(const QLocale& locale) {
  if (fQt.load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&fQt);
  if (fDemo.load(locale, "mergedemo", "_", ":/i18n")) QCoreApplication::installTranslator(&fDemo);
}

// installTranslator takes no ownership, so the application must let go of both members before they
// are destroyed.
TTranslations::~TTranslations() {
  QCoreApplication::removeTranslator(&fDemo);
  QCoreApplication::removeTranslator(&fQt);
}

QString Tr(const char* text) { return QCoreApplication::translate("MergeDemo", text); }

namespace {

// A cause as the host or the data layer words it, and its wording here: %1, %2 are the
// pattern's captures in order; a capture named "cause" is translated in its turn.
struct TCause {
  const char* pattern;
  const char* text;
};

// The first match from the top wins. The patterns are anchored at both ends, so a message reworded
// where it is raised passes untranslated. An entry may have three captures at most, as
// TranslatedCause fills in no more.
const TCause kCauses[] = {
    {"^Cannot open \"(.*)\": (?<cause>.*)$", QT_TRANSLATE_NOOP("MergeDemo", "Cannot open \"%1\": %2")},
    {"^Cannot save \"(.*)\": (?<cause>.*)$", QT_TRANSLATE_NOOP("MergeDemo", "Cannot save \"%1\": %2")},
    {"^The document \"(.*)\" cannot be opened: (?<cause>.*)$",
     QT_TRANSLATE_NOOP("MergeDemo", "The document \"%1\" cannot be opened: %2")},
    {"^cannot create a temporary file in \"(.*)\" \\((.*)\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "cannot create a temporary file in \"%1\" (%2)")},
    {"^cannot create a temporary folder \\((.*)\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "cannot create a temporary folder (%1)")},
    {"^cannot create the archive \\((.*)\\)$", QT_TRANSLATE_NOOP("MergeDemo", "cannot create the archive (%1)")},
    {"^cannot write the archive \\((.*)\\)$", QT_TRANSLATE_NOOP("MergeDemo", "cannot write the archive (%1)")},
    {"^LibreOffice, which converts it, is not installed \\(no soffice on PATH\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "LibreOffice, which converts it, is not installed (no soffice on PATH)")},
    {"^saving as (.*) needs LibreOffice, which is not installed \\(no soffice on PATH\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "saving as %1 needs LibreOffice, which is not installed (no soffice on PATH)")},
    {"^LibreOffice did not finish the conversion within (\\d+) s$",
     QT_TRANSLATE_NOOP("MergeDemo", "LibreOffice did not finish the conversion within %1 s")},
    {"^LibreOffice could not convert it \\((.*)\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "LibreOffice could not convert it (%1)")},
    {"^LibreOffice could not be started \\((.*)\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "LibreOffice could not be started (%1)")},
    {"^(.*)Field '(.*)' not found$", QT_TRANSLATE_NOOP("MergeDemo", "%1Field '%2' not found")},
    {"^Cannot copy the demo database \"(.*)\" to \"(.*)\": (.*)$",
     QT_TRANSLATE_NOOP("MergeDemo", "Cannot copy the demo database \"%1\" to \"%2\": %3")},
    {"^Cannot make the lock folder \"(.*)\" of the embedded Firebird engine \\((.*)\\)$",
     QT_TRANSLATE_NOOP("MergeDemo", "Cannot make the lock folder \"%1\" of the embedded Firebird engine (%2)")},
    {"^The lock folder \"(.*)\" of the embedded Firebird engine is not the user's own; set FIREBIRD_LOCK to a "
     "folder of your own$",
     QT_TRANSLATE_NOOP("MergeDemo",
                       "The lock folder \"%1\" of the embedded Firebird engine is not the user's own; "
                       "set FIREBIRD_LOCK to a folder of your own")},
};

}  // namespace

// For Cannot open "a.doc": LibreOffice did not finish the conversion within 60 s, the parts are
// a.doc and the inner message, which a second call rebuilds around 60. The recursion ends because
// each inner cause is shorter than its line.
std::string TranslatedCause(const std::string& line) {
  const QString text = QString::fromStdString(line);
  for (const TCause& cause : kCauses) {
    const QRegularExpression pattern(cause.pattern);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) continue;
    QStringList parts;
    // The list is indexed by group number, 0 being the whole match; without a "cause" group this
    // is -1, which no i equals.
    const int nested = pattern.namedCaptureGroups().indexOf("cause");
    for (int i = 1; i <= pattern.captureCount(); ++i)
      parts << (i == nested ? QString::fromStdString(TranslatedCause(match.captured(i).toStdString()))
                            : match.captured(i));
    // In one pass, so that a "%2" inside a file name stays as it is.
    const QString wording = Tr(cause.text);
    switch (parts.size()) {
      case 0: return wording.toStdString();
      case 1: return wording.arg(parts[0]).toStdString();
      case 2: return wording.arg(parts[0], parts[1]).toStdString();
      default: return wording.arg(parts[0], parts[1], parts[2]).toStdString();
    }
  }
  // A message that fits no pattern comes back as it came.
  return line;
}

}  // namespace docmill
