// What is wrong with a template, and where: the one judgement behind both TDocMill::Build,
// which refuses at the first problem, and TDocMill::Check, which lists them all.
//
// A place is given as a template's author finds it in a word processor: the story, the
// paragraph counted from 1 within it, the table, row and cell (counted from 1; 0 where the
// place lies in no table), and the bookmark the problem concerns. A problem either makes the
// build refuse (Refuses) or is one the build fills past, leaving the template's text as it
// was written (an unclosed "#(", a band left without data). Plain values; no ownership.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace docmill {

// The names of the stories a place can lie in.
inline constexpr const char* kMainStoryName = "основной текст";
inline constexpr const char* kDataFileName = "файл данных";

struct TTemplatePlace {
  std::string Story;
  int32_t Paragraph = 0, Table = 0, Row = 0, Cell = 0;
  std::string Bookmark;
};

struct TTemplateProblem {
  TTemplatePlace Place;
  std::string Message;
  bool Refuses = true;
};

using TTemplateProblems = std::vector<TTemplateProblem>;

// "основной текст, абзац 3, таблица 1, строка 1, ячейка 2, закладка data1"; the parts that
// are not known are left out.
std::string PlaceText(const TTemplatePlace& place);

}  // namespace docmill
