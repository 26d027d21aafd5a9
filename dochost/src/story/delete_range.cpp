// Deleting a range of the story: text inside a paragraph, whole rows, or whole paragraphs and
// tables that stand side by side in one container.
#include <algorithm>

#include "docmill/dochost/automation.h"
#include "story/story.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

pugi::xml_node ElementAfter(pugi::xml_node n) {
  for (n = n.next_sibling(); n && !IsElement(n); n = n.next_sibling()) {}
  return n;
}

pugi::xml_node ContentBefore(pugi::xml_node n) {
  for (n = n.previous_sibling(); n && (!IsElement(n) || IsPropertyElement(n)); n = n.previous_sibling()) {}
  return n;
}

}  // namespace

void TStory::DeleteRange(int32_t start, int32_t end) {
  if (start > end) std::swap(start, end);
  if (start == end) return;
  int32_t offset = 0;
  const TUnitId first = fUnits.AtPosition(start, &offset);
  if (first == kNoUnit) throw EAutomationError("Range.Delete: the range lies beyond the end of the story");
  const int32_t firstStart = start - offset;
  if (!IsRowUnit(first) && end - firstStart <= fUnits.Length(first) - 1) {
    ReplaceText(start, end, u"");
    return;
  }
  pugi::xml_node firstRow, lastRow;
  if (WholeRows(start, end, &firstRow, &lastRow)) {
    TClipboard removed;
    CutRows(firstRow, lastRow, removed);
    removed.Clear();
    return;
  }
  int32_t lastOffset = 0;
  const TUnitId last = end <= Length() ? fUnits.AtPosition(end - 1, &lastOffset) : kNoUnit;
  if (offset != 0 || last == kNoUnit || end - 1 - lastOffset + fUnits.Length(last) != end)
    throw EAutomationError("Range.Delete: a range over several paragraphs must cover whole paragraphs");
  for (int32_t i = fUnits.IndexOf(first), n = fUnits.IndexOf(last); i <= n; ++i)
    if (IsPastedParagraph(fUnits.AtIndex(i)))
      throw EAutomationError("Range.Delete: pasted rows are deleted as whole rows only");

  // The two outermost elements below the innermost node that holds both ends.
  std::vector<pugi::xml_node> lastChain;
  for (pugi::xml_node n = NodeOf(last); n; n = n.parent()) lastChain.push_back(n);
  pugi::xml_node from, to, container;
  for (pugi::xml_node n = NodeOf(first); n && !container; n = n.parent()) {
    auto at = std::find(lastChain.begin(), lastChain.end(), n.parent());
    if (at != lastChain.end() && at != lastChain.begin()) {
      container = n.parent();
      from = n;
      to = *(at - 1);
    }
  }
  if (!container || Is(container, fNames->tr) || Is(container, fNames->tbl) || FirstUnitIn(from) != first ||
      LastUnitIn(to) != last)
    throw EAutomationError("Range.Delete: the range covers part of a table or of a paragraph");

  std::vector<pugi::xml_node> nodes;
  for (pugi::xml_node n = from;; n = n.next_sibling()) {
    nodes.push_back(n);
    if (n == to) break;
  }
  fEdited = true;
  ++fContentVersion;
  RemoveBookmarksIn(nodes);
  for (TUnitId u : fUnits.Erase(fUnits.IndexOf(first), fUnits.IndexOf(last) + 1)) {
    if (pugi::xml_node node = fUnits.Payload(u).Node()) fUnits.Unmap(node);
    Invalidate(u);
  }
  const pugi::xml_node before = ContentBefore(from);
  const pugi::xml_node after = ElementAfter(to);
  for (pugi::xml_node n : nodes) {
    if (n == fAddedParagraph) fAddedParagraph = pugi::xml_node();
    container.remove_child(n);
  }
  fTablesDirty = true;
  Shift(start, end, 0);
  // The body and a cell end with a paragraph; what was taken must not leave a table last or
  // the container empty.
  const bool endsThere = !after || Is(after, fNames->sectPr);
  if (endsThere && (!before || Is(before, fNames->tbl))) {
    pugi::xml_node p =
        after ? container.insert_child_before(fNames->p.c_str(), after) : container.append_child(fNames->p.c_str());
    const TUnitId u = NewUnit(p);
    const TUnitId at = fUnits.AtPosition(start, nullptr);
    fUnits.InsertBefore(at == kNoUnit ? fUnits.Count() : fUnits.IndexOf(at), {u});
    Shift(start, start, 1);
  }
}

}  // namespace docmill::dochost
