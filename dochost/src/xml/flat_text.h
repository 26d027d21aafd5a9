// A paragraph's text as the reader sees it, flattened from its runs: the characters in order
// and, for each piece, the element it came from, so that a position in the text leads back to
// the XML to edit; and the walks that find a story's paragraphs and rows. The story reads its
// paragraphs so; pasted rows keep their template's. Internal to the document host.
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

struct TWordNames;

// The text of a paragraph (w:p) as the word processor counts it: run text, one character per
// tab, break, symbol, note reference, field character and inline object; bookmarks as markers.
void FlattenParagraph(const TWordNames& names, pugi::xml_node paragraph, TParagraphText& out);
// Whether an element holds properties (w:pPr, w:rPr, w:tblPrEx, w:tblGrid...), never content.
bool IsPropertyElement(pugi::xml_node n);
// The paragraphs and table rows at or below `node` in document order, each row after what it
// holds: the nodes a story's units stand for.
void CollectParagraphsAndRows(const TWordNames& names, pugi::xml_node node, std::vector<pugi::xml_node_struct*>& out);

}  // namespace docmill::dochost
