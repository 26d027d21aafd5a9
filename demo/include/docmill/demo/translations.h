// MergeDemo's language. The user's locale decides (LANGUAGE, LC_ALL, LC_MESSAGES, LANG):
// under a Russian locale every text the program shows is Russian, Qt's own dialogs
// included. The program's own texts are written in English in the code and come from its
// translation (demo/translations/mergedemo_ru.ts, built into the program); Qt's come from
// the translations Qt ships (Debian's qt6-translations-l10n). The window's texts and the
// engine's messages are Russian in every locale, as the window and the engine define them.
// The document host and the data layer give their causes in English: they are translated
// here, at the program's edge, by TranslatedCause. One thread (the user-interface thread).
#pragma once

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <string>

namespace docmill {

// Installs the translations for `locale` into the application while it lives; a locale
// without translations leaves the English texts. Needs the application object.
class TTranslations {
 public:
  explicit TTranslations(const QLocale& locale = QLocale());
  ~TTranslations();
  TTranslations(const TTranslations&) = delete;
  TTranslations& operator=(const TTranslations&) = delete;

 private:
  QTranslator fQt;
  QTranslator fDemo;
};

// The program's own texts are QCoreApplication::translate("MergeDemo", "…"), which lupdate
// finds; Tr(text) translates a text that a table marks with QT_TRANSLATE_NOOP("MergeDemo", …).
QString Tr(const char* text);

// A line of an error's message in the user's language: the document host's and the data
// layer's causes that a user meets are translated, the causes nested in them too; any
// other line stays as it is.
std::string TranslatedCause(const std::string& line);

}  // namespace docmill
