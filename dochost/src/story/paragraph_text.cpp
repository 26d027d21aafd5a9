// Reading the story's paragraphs through their cache, and searching the story by position.
#include "story/story.h"

#include <algorithm>
#include <cstring>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

// On a cache miss the text is read from the pasted rows or flattened from the paragraph's node. A
// row mark has no text, so nothing is read for it.
const TParagraphText& TStory::Paragraph(TUnitId unit) {
  bool held = false;
  TParagraphText& text = fParagraphs.Take(unit, &held);
  if (held) return text;
  if (IsPastedParagraph(unit)) fPasted->ReadParagraph(unit, text);
  else if (!IsRowUnit(unit)) FlattenParagraph(*fNames, NodeOf(unit), text);
  return text;
}

void TStory::Invalidate(TUnitId unit) { fParagraphs.Invalidate(unit); }

// The cached text must be dropped first, or the length would be taken from the text before the
// edit. The extra one is the paragraph mark: "Hello" has length 6.
void TStory::UpdateLength(TUnitId unit) {
  Invalidate(unit);
  fUnits.SetLength(unit, static_cast<int32_t>(Paragraph(unit).text.size()) + 1);
}

// Starts at the parent, so the node itself is never the answer, and stops below the body.
pugi::xml_node TStory::Ancestor(pugi::xml_node node, const std::string& name) const {
  for (pugi::xml_node n = node.parent(); n && n != fBody; n = n.parent())
    if (Is(n, name)) return n;
  return {};
}

pugi::xml_node TStory::RowOf(TUnitId unit) const {
  pugi::xml_node n = NodeOf(unit);
  return Is(n, fNames->tr) ? n : Ancestor(n, fNames->tr);
}

// A paragraph ends its cell when the next unit lies outside that cell.
bool TStory::IsCellEnd(TUnitId unit) {
  if (IsPastedParagraph(unit)) return fPasted->Shape(fPasted->RowOfUnit(unit)).cellEnd[fPasted->ParagraphOfUnit(unit)];
  pugi::xml_node cell = Ancestor(NodeOf(unit), fNames->tc);
  if (!cell) return false;
  TUnitId next = fUnits.Next(unit);
  if (next == kNoUnit) return true;
  // The next unit may sit deep in a nested table, so all its ancestors are compared. A row mark's
  // node is the row, which is outside the cell.
  for (pugi::xml_node n = NodeOf(next); n; n = n.parent())
    if (n == cell) return false;
  return true;
}

// The result can be longer than end - start, since a cell end or row mark takes one position but
// gives two characters. With "ab" ending a cell at 0, the range 1 to 3 yields "b", "\r" and "\a".
std::u16string TStory::Text(int32_t start, int32_t end) {
  std::u16string out;
  int32_t offset = 0;
  TUnitId u = fUnits.AtPosition(start, &offset);
  int32_t pos = start - offset;
  while (u != kNoUnit && pos < end) {
    int32_t len = fUnits.Length(u);
    // Clips the range to this unit; from is above zero only in the first one.
    int32_t from = std::max(start - pos, 0), to = std::min(end - pos, len);
    if (IsRowUnit(u)) {
      out += u"\r\a";
    } else {
      const TParagraphText& p = Paragraph(u);
      int32_t textEnd = static_cast<int32_t>(p.text.size());
      if (from < textEnd) out.append(p.text, from, std::min(to, textEnd) - from);
      // The mark is added only when the range reaches past the text.
      if (to > textEnd) out += IsCellEnd(u) ? u"\r\a" : u"\r";
    }
    pos += len;
    u = fUnits.Next(u);
  }
  return out;
}

// Offsets, limit and results count from the start of the unit, not of the story.
bool TStory::SearchUnit(ITextSearch& matcher, TUnitId u, int32_t offset, size_t startLimit, size_t* s, size_t* e) {
  if (IsPastedParagraph(u)) {
    // A pasted paragraph is searched in its template's text while nothing was written into
    // it, and not at all from its end on (no match takes the paragraph mark): the engine's
    // next placeholder is found without building the text of the paragraph it wrote last.
    if (offset >= fUnits.Length(u) - 1) return false;
    if (const std::u16string* text = fPasted->UntouchedText(u))
      return matcher.Search(text->data(), text->size(), static_cast<size_t>(offset), startLimit, s, e);
  } else if (IsRowUnit(u)) {
    return false;
  }
  const TParagraphText& p = Paragraph(u);
  const char16_t* subject = p.text.data();
  std::u16string masked;
  if (p.hasCode) {  // searches see field results, not field instructions
    masked = p.text;
    // Code is overwritten at equal length rather than cut out, so match offsets still fit the
    // paragraph's real text.
    for (const TSegment& seg : p.segments)
      if (seg.code) std::fill_n(masked.begin() + seg.start, seg.length, u'\uFFFF');
    subject = masked.data();
  }
  // An offset equal to the text's size is allowed, so an empty match at the paragraph's end can
  // still be found.
  return static_cast<size_t>(offset) <= p.text.size() &&
         matcher.Search(subject, p.text.size(), static_cast<size_t>(offset), startLimit, s, e);
}

// Searches unit by unit and stops at the first hit, so no match spans two paragraphs. The out
// values are set only on true.
bool TStory::Find(ITextSearch& matcher, int32_t from, int32_t startLimit, int32_t* start, int32_t* end) {
  int32_t offset = 0;
  TUnitId u = fUnits.AtPosition(std::max(from, 0), &offset);
  int32_t pos = from - offset;
  while (u != kNoUnit && pos < startLimit) {
    size_t s = 0, e = 0;
    // The limit is made relative to the unit: a story limit of 20 is 8 for a unit starting at 12.
    if (SearchUnit(matcher, u, offset, static_cast<size_t>(startLimit - pos), &s, &e)) {
      *start = pos + static_cast<int32_t>(s);
      *end = pos + static_cast<int32_t>(e);
      return true;
    }
    pos += fUnits.Length(u);
    // Only the first unit is entered part way; later ones are searched from their start.
    offset = 0;
    u = fUnits.Next(u);
  }
  return false;
}

}  // namespace docmill::dochost
