// Writing text into the story, and moving the live positions with each edit.
#include "story/story.h"

#include <algorithm>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

pugi::xml_node TStory::SplitElement(pugi::xml_node element, pugi::xml_node after) {
  pugi::xml_node copy = element.parent().insert_child_after(element.name(), element);
  for (pugi::xml_attribute a : element.attributes())
    if (!EndsWith(a.name(), ":paraId") && !EndsWith(a.name(), ":textId")) copy.append_copy(a);
  pugi::xml_node props;
  if (Is(element, fNames->r)) props = element.child(fNames->rPr.c_str());
  else if (Is(element, fNames->p)) props = element.child(fNames->pPr.c_str());
  if (props) copy.append_copy(props);
  pugi::xml_node n = after ? after.next_sibling() : element.first_child();
  while (n && !after && IsElement(n) && IsPropertyElement(n)) n = n.next_sibling();
  while (n) {
    pugi::xml_node next = n.next_sibling();
    copy.append_move(n);
    n = next;
  }
  return copy;
}

void TStory::SplitParagraphAfter(pugi::xml_node run, pugi::xml_node after, pugi::xml_node* newRun) {
  pugi::xml_node paragraph = Ancestor(run, fNames->p);
  pugi::xml_node tail = SplitElement(run, after);
  *newRun = tail;
  pugi::xml_node child = run;
  while (child.parent() != paragraph) {
    pugi::xml_node parent = child.parent();
    SplitElement(parent, child);
    child = parent;
  }
  pugi::xml_node second = SplitElement(paragraph, child);
  // A section break belongs to the end of the paragraph, which is now the second one.
  if (pugi::xml_node pPr = paragraph.child(fNames->pPr.c_str())) pPr.remove_child(fNames->sectPr.c_str());
  TUnitId unit = UnitOf(paragraph);
  TUnitId u2 = fUnits.NewNodeUnit(second, 1);
  fUnits.InsertBefore(fUnits.IndexOf(unit) + 1, {u2});
}

int32_t TStory::ReplaceText(int32_t start, int32_t end, const std::u16string& written) {
  // Only what a w:t can carry goes in: a pasted piece of text brings the document's own
  // marks (cell ends, objects, field characters), which have no place in a run's text.
  std::u16string safe;
  const std::u16string& text = XmlSafe(written, safe);
  fEdited = true;
  if (start > end) std::swap(start, end);
  int32_t total = Length();
  if (start >= total && total > 0) start = end = total - 1;  // before the final paragraph mark
  int32_t offset = 0;
  TUnitId unit = fUnits.AtPosition(start, &offset);
  if (unit == kNoUnit || IsRowUnit(unit)) throw EAutomationError("Text cannot be written at a table row's end mark");
  const int32_t unitStart = start - offset;
  const int32_t textLen = fUnits.Length(unit) - 1;
  if (end - unitStart > textLen) {
    if (end - unitStart == textLen + 1 && start < end) end = unitStart + textLen;  // keep the paragraph mark
    else throw EAutomationError("Replacing text that spans several paragraphs is not supported");
  }
  int32_t a = offset, b = end - unitStart;
  if (IsPastedParagraph(unit)) {
    if (fPasted->Replace(unit, unitStart, a, b, text)) return unitStart + a + static_cast<int32_t>(text.size());
    fPasted->Materialize(NodeOf(unit));
  }
  ++fContentVersion;
  const TParagraphText flat = Paragraph(unit);
  int32_t insertAt = 0;  // in UTF-16 units of the insertion w:t's text
  pugi::xml_node insertT = InsertionPoint(NodeOf(unit), flat, a, &insertAt);
  DeleteText(flat, a, b, insertT);
  const int32_t inserted = InsertText(insertT, insertAt, text);
  Remeasure(unit, text, textLen + 1 - (b - a) + inserted);
  Shift(unitStart + a, unitStart + b, inserted);
  return unitStart + a + inserted;
}

bool TStory::WriteValue(int32_t start, int32_t end, std::string_view value, int32_t* newEnd) {
  if (fPasted->Empty()) return false;
  if (start > end) std::swap(start, end);
  int32_t offset = 0;
  const TUnitId unit = fUnits.AtPosition(start, &offset);
  if (unit == kNoUnit || !IsPastedParagraph(unit)) return false;
  const int32_t unitStart = start - offset;
  if (end - unitStart > fUnits.Length(unit) - 1) return false;  // ReplaceText keeps or refuses the mark
  int32_t written = 0;
  if (!fPasted->WriteValue(unit, unitStart, offset, end - unitStart, value, &written)) return false;
  *newEnd = start + written;
  return true;
}

// The run whose formatting the new text takes is that of the first replaced character, or of
// the character at (else before) the insertion point.
pugi::xml_node TStory::InsertionPoint(pugi::xml_node paragraph, const TParagraphText& flat, int32_t a,
                                      int32_t* insertAt) {
  const int32_t index = ReferenceSegment(flat, a);
  const TSegment* ref = index < 0 ? nullptr : &flat.segments[static_cast<size_t>(index)];
  *insertAt = 0;
  if (!ref) {
    pugi::xml_node pPr = paragraph.child(fNames->pPr.c_str());
    pugi::xml_node run =
        pPr ? paragraph.insert_child_after(fNames->r.c_str(), pPr) : paragraph.prepend_child(fNames->r.c_str());
    if (pPr && pPr.child(fNames->rPr.c_str())) run.append_copy(pPr.child(fNames->rPr.c_str()));
    return run.append_child(fNames->t.c_str());
  }
  if (ref->kind == TSegmentKind::Text) {
    *insertAt = std::clamp(a - ref->start, 0, ref->length);
    return pugi::xml_node(ref->node);
  }
  pugi::xml_node element(ref->node);
  return a >= ref->start + ref->length ? element.parent().insert_child_after(fNames->t.c_str(), element)
                                       : element.parent().insert_child_before(fNames->t.c_str(), element);
}

// Deletes [a, b), last piece first; emptied runs other than the insertion run go.
void TStory::DeleteText(const TParagraphText& flat, int32_t a, int32_t b, pugi::xml_node insertT) {
  std::vector<pugi::xml_node> emptied;
  for (auto it = flat.segments.rbegin(); it != flat.segments.rend(); ++it) {
    const TSegment& s = *it;
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind == TSegmentKind::Marker || from >= to) continue;
    pugi::xml_node node(s.node);
    if (s.kind == TSegmentKind::Text) {
      std::u16string value = TextValue(node);
      value.erase(from - s.start, to - from);
      SetTextValue(node, value);
      if (value.empty() && node != insertT) emptied.push_back(node);
    } else {
      emptied.push_back(node);
    }
  }
  pugi::xml_node insertRun = insertT.parent();
  for (pugi::xml_node n : emptied) {
    pugi::xml_node run = n.parent();
    run.remove_child(n);
    if (run != insertRun && Is(run, fNames->r)) {
      bool content = false;
      for (pugi::xml_node c = run.first_child(); c && !content; c = c.next_sibling())
        content = IsElement(c) && !Is(c, fNames->rPr);
      if (!content) run.parent().remove_child(run);
    }
  }
}

// The right part of insertT moves into a w:t of its own so that breaks and new paragraphs go
// in between. Gives the number of units inserted.
int32_t TStory::InsertText(pugi::xml_node insertT, int32_t insertAt, const std::u16string& text) {
  std::u16string value = TextValue(insertT);
  std::u16string right = value.substr(insertAt);
  value.resize(insertAt);
  pugi::xml_node cursor = insertT;
  std::u16string pending = value;
  pugi::xml_node run = insertT.parent();
  if (!right.empty()) SetLongTextValue(run.insert_child_after(fNames->t.c_str(), insertT), right);
  int32_t inserted = 0;
  auto flush = [&] {
    if (Is(cursor, fNames->t)) cursor = SetLongTextValue(cursor, pending);
    else if (!pending.empty()) cursor = SetLongTextValue(run.insert_child_after(fNames->t.c_str(), cursor), pending);
    pending.clear();
  };
  for (char16_t c : text) {
    ++inserted;
    if (c == kTab || c == kLineBreak || c == kPageBreak || c == kColumnBreak) {
      flush();
      cursor = run.insert_child_after(c == kTab ? fNames->tab.c_str() : fNames->br.c_str(), cursor);
      if (c == kPageBreak || c == kColumnBreak)
        cursor.append_attribute(fNames->Attribute("type").c_str()) = c == kPageBreak ? "page" : "column";
    } else if (c == kNonBreakingHyphen || c == kOptionalHyphen) {
      flush();
      cursor = run.insert_child_after(fNames->Name(c == kNonBreakingHyphen ? "noBreakHyphen" : "softHyphen").c_str(),
                                      cursor);
    } else if (c == kParagraphMark) {
      flush();
      pugi::xml_node newRun;
      SplitParagraphAfter(run, cursor, &newRun);
      run = newRun;
      pugi::xml_node rPr = run.child(fNames->rPr.c_str());
      cursor = rPr ? run.insert_child_after(fNames->t.c_str(), rPr) : run.prepend_child(fNames->t.c_str());
    } else {
      pending += c;
    }
  }
  flush();
  if (Is(cursor, fNames->t) && TextValue(cursor).empty() && cursor != insertT) run.remove_child(cursor);
  return inserted;
}

// Re-measures the paragraphs an edit of `unit` touched: one, of the length given, unless the
// text split it.
void TStory::Remeasure(TUnitId unit, const std::u16string& text, int32_t newLength) {
  int32_t paragraphs = 1;
  for (char16_t c : text)
    if (c == kParagraphMark) ++paragraphs;
  if (paragraphs == 1) {
    Invalidate(unit);
    fUnits.SetLength(unit, newLength);
    return;
  }
  TUnitId u = unit;
  for (int32_t i = 0; i < paragraphs && u != kNoUnit; ++i, u = fUnits.Next(u)) UpdateLength(u);
}

}  // namespace docmill::dochost
