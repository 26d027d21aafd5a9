// The language of docmill's texts. The user's locale decides: under a Russian one every text
// docmill shows is Russian, under any other its own texts are English, while the engine's
// fixed messages stay Russian as the engine writes them.
//
// Texts are written in English where they are used; the English text is also the key of its
// translation in the Russian table (texts.cpp). What the layers below raise (the document
// host, the data layer, the C library) is translated here, at the program's edge, line by
// line, by the forms those layers use; a line of an unknown form passes unchanged.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace docmill::cli {

enum class TLanguage { English, Russian };

// From LC_ALL, LC_MESSAGES and LANG, the first that is set: a name starting with "ru" is
// Russian.
TLanguage LanguageFromEnvironment();
// The language the texts are given in; English until a program chooses.
void UseLanguage(TLanguage language);
TLanguage Language();

// `english` in the language in use.
const char* Tr(const char* english);
std::string Tr(const std::string& english);
// The same for a text with fmt's {} in it, filled with `args`.
template <class... Args>
std::string TrFormat(const char* english, Args&&... args) {
  return fmt::format(fmt::runtime(Tr(english)), std::forward<Args>(args)...);
}

// A line of an error from the layers below, in the language in use.
std::string TranslateCause(std::string_view line);

}  // namespace docmill::cli
