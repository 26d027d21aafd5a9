// Pasted table rows that share one template: what the copies of a clipboard row have in
// common. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "story.h"

namespace docmill::dochost {

// What the pasted copies of one clipboard row share: the row's XML cut around its texts,
// and its paragraphs' flattened text with each piece's w:t number.
struct TRowTemplate {
  pugi::xml_node row;
  bool usable = false;
  std::vector<TParagraphText> paragraphs;
  std::vector<std::vector<int32_t>> numbers;  // per paragraph and segment: the w:t number, -1 if none
  std::vector<char> cellEnd;
  std::vector<int32_t> lengths;     // of the row's units: its paragraphs, then its mark
  std::vector<std::string> texts;   // the w:t texts, UTF-8
  std::vector<std::string> pieces;  // the row's XML before, between and after them
  // Per text, the markup that ends its element and starts another like it, which a long
  // text is cut by; empty where the element's start tag is not right before its text.
  std::vector<std::string> continuations;
};

}  // namespace docmill::dochost
