// The story's side of pictures and links: an object written in place of text, and the
// drawings a story holds, found and edited where a pasted row may still share its template's
// XML.
#include <algorithm>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "story/story.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

const std::string& TStory::WordPrefix() const { return fNames->space; }

// Positions count through the whole story; a and b are start and end measured from the beginning
// of the paragraph that holds start. The object takes `length` positions and the result is the one
// just behind it: for a paragraph at 100, start 103, end 105 and length 1, a is 3, b is 5 and 104
// comes back.
int32_t TStory::ReplaceByObject(int32_t start, int32_t end, int32_t length,
                                const std::function<void(pugi::xml_node run)>& place) {
  if (start > end) std::swap(start, end);
  int32_t offset = 0;
  const TUnitId unit = fUnits.AtPosition(start, &offset);
  if (unit == kNoUnit || IsRowUnit(unit))
    throw EAutomationError("A picture or a link cannot be written at a table row's end mark");
  const int32_t unitStart = start - offset;
  // The last position of a unit is its end mark, which textLen leaves out, so a range that takes
  // in the mark is refused.
  const int32_t textLen = fUnits.Length(unit) - 1;
  if (end - unitStart > textLen) throw EAutomationError("A picture or a link replaces text inside one paragraph only");
  const int32_t a = offset, b = end - unitStart;
  // This must come before Paragraph() below: the flattened segments point at XML nodes, and those
  // have to be the paragraph's own, not ones shared with a template.
  if (IsPastedParagraph(unit)) fPasted->Materialize(NodeOf(unit));
  fEdited = true;
  ++fContentVersion;
  const TParagraphText flat = Paragraph(unit);
  SpliceObjectIn(NodeOf(unit), flat, a, b, place);
  // The new length counts the end mark too: 10 characters with 2 of them replaced by an object of
  // length 1 give 10 + 1 - 2 + 1 = 10.
  Remeasure(unit, std::u16string(), textLen + 1 - (b - a) + length);
  Shift(unitStart + a, unitStart + b, length);
  return unitStart + a + length;
}

void TStory::SpliceObject(pugi::xml_node paragraph, int32_t a, int32_t b,
                          const std::function<void(pugi::xml_node run)>& place) {
  TParagraphText flat;
  FlattenParagraph(*fNames, paragraph, flat);
  SpliceObjectIn(paragraph, flat, a, b, place);
}

// `flat` must describe the paragraph as it stands on entry, because both the insertion point and
// the deletion go by its segments.
void TStory::SpliceObjectIn(pugi::xml_node paragraph, const TParagraphText& flat, int32_t a, int32_t b,
                            const std::function<void(pugi::xml_node run)>& place) {
  int32_t insertAt = 0;
  pugi::xml_node insertT = InsertionPoint(paragraph, flat, a, &insertAt);
  DeleteText(flat, a, b, insertT);
  // The run splits at the insertion point and the object goes between its halves.
  pugi::xml_node run = insertT.parent();
  const std::u16string value = TextValue(insertT);
  // With "abcd" and insertAt 2, insertT keeps "ab" and a new text element behind it takes "cd",
  // which the split then moves to the second run. At the end of the text there is nothing to move.
  if (static_cast<size_t>(insertAt) < value.size()) {
    SetLongTextValue(run.insert_child_after(fNames->t.c_str(), insertT), value.substr(static_cast<size_t>(insertAt)));
    SetTextValue(insertT, value.substr(0, static_cast<size_t>(insertAt)));
  }
  pugi::xml_node tail = SplitElement(run, insertT);
  place(run);
  // Empty halves are removed after place has run, since place needs the first half as its anchor.
  // A run holding nothing but its properties counts as empty.
  auto hasContent = [&](pugi::xml_node r) {
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
      if (IsElement(c) && !Is(c, fNames->rPr)) return true;
    return false;
  };
  if (TextValue(insertT).empty()) run.remove_child(insertT);
  if (!hasContent(tail)) tail.parent().remove_child(tail);
  if (!hasContent(run)) run.parent().remove_child(run);
}

// Returns false, leaving *newEnd alone, when there are no pasted rows, start is not in a pasted
// paragraph, the range leaves that paragraph or fPasted declines.
bool TStory::WriteObject(int32_t start, int32_t end, const std::shared_ptr<const IRowObject>& object,
                         const std::function<TObjectUse(pugi::xml_node paragraph, pugi::xml_node table)>& use,
                         int32_t* newEnd) {
  if (fPasted->Empty()) return false;
  if (start > end) std::swap(start, end);
  int32_t offset = 0;
  const TUnitId unit = fUnits.AtPosition(start, &offset);
  if (unit == kNoUnit || !IsPastedParagraph(unit)) return false;
  const int32_t unitStart = start - offset;
  if (end - unitStart > fUnits.Length(unit) - 1) return false;
  if (!fPasted->WriteObject(unit, unitStart, offset, end - unitStart, object, use)) return false;
  *newEnd = start + 1;
  return true;
}

int32_t TStory::FindDrawing(int32_t from, const std::function<bool(pugi::xml_node drawing)>& match) {
  int32_t offset = 0;
  // The offset matters in the first unit alone, where drawings before `from` are skipped; later
  // units are searched from their beginning.
  for (TUnitId u = fUnits.AtPosition(std::max(from, 0), &offset); u != kNoUnit; u = fUnits.Next(u), offset = 0) {
    if (IsRowUnit(u)) continue;
    const TParagraphText& flat = Paragraph(u);
    for (const TSegment& s : flat.segments) {
      if (s.kind != TSegmentKind::Char || s.start < offset) continue;
      pugi::xml_node node(s.node);
      if (LocalIs(node, "drawing") && match(node)) return UnitStart(u) + s.start;
    }
  }
  return -1;
}

// The caller gets a node it may change, so the paragraph is materialized, marked as edited and
// flattened afresh before the node is looked up.
pugi::xml_node TStory::EditDrawing(int32_t position) {
  int32_t offset = 0;
  const TUnitId unit = fUnits.AtPosition(position, &offset);
  if (unit == kNoUnit || IsRowUnit(unit)) throw EAutomationError("There is no picture at this place");
  if (IsPastedParagraph(unit)) fPasted->Materialize(NodeOf(unit));
  fEdited = true;
  ++fContentVersion;
  const TParagraphText& flat = Paragraph(unit);
  for (const TSegment& s : flat.segments)
    if (s.kind == TSegmentKind::Char && s.start == offset && LocalIs(pugi::xml_node(s.node), "drawing"))
      return pugi::xml_node(s.node);
  throw EAutomationError("There is no picture at this place");
}

}  // namespace docmill::dochost
