// A paragraph's text as the reader sees it, flattened from its runs: the characters in order
// and, for each piece, the element it came from, so that a position in the text leads back to
// the XML to edit. The story makes them; pasted rows keep their template's. Internal to the
// document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace docmill::dochost {

enum class TSegmentKind : uint8_t { Text, Char, Marker };

// One piece of a paragraph's flattened text: a w:t (Text), an element that stands for one
// character such as w:tab (Char), or a zero-width bookmark marker (Marker).
struct TSegment {
  int32_t start;
  int32_t length;
  pugi::xml_node_struct* node;
  TSegmentKind kind;
  bool code = false;  // a field's instruction (w:instrText): it has positions but is never found
};

struct TParagraphText {
  std::u16string text;
  std::vector<TSegment> segments;
  bool hasCode = false;
};

// The segment whose run new text at `a` takes the formatting of: the one holding `a`, else
// the last before it; -1 where there is none.
int32_t ReferenceSegment(const TParagraphText& flat, int32_t a);

}  // namespace docmill::dochost
