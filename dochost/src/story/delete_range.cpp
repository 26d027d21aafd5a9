// Deleting a range of the story: text inside a paragraph, whole rows, or whole paragraphs and
// tables that stand side by side in one container.
#include <algorithm>

#include "docmill/dochost/automation.h"
#include "story/story.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

// Property elements are not skipped here, since the caller has to recognise a sectPr that follows
// the removed blocks.
pugi::xml_node ElementAfter(pugi::xml_node n) {
  for (n = n.next_sibling(); n && !IsElement(n); n = n.next_sibling()) {}
  return n;
}

// Property elements are passed over, so a container left with nothing else before the removed
// blocks counts as empty there.
pugi::xml_node ContentBefore(pugi::xml_node n) {
  for (n = n.previous_sibling(); n && (!IsElement(n) || IsPropertyElement(n)); n = n.previous_sibling()) {}
  return n;
}

}  // namespace

// Turns a position range into sibling nodes from..to under one container, and returns false when
// the range cuts through a unit or a block. The out nodes are meaningful only on true.
bool TStory::WholeBlocks(int32_t start, int32_t end, pugi::xml_node* container, pugi::xml_node* from,
                         pugi::xml_node* to) {
  int32_t offset = 0, lastOffset = 0;
  const TUnitId first = fUnits.AtPosition(start, &offset);
  const TUnitId last = end > start && end <= Length() ? fUnits.AtPosition(end - 1, &lastOffset) : kNoUnit;
  // Both ends must fall on unit borders. With a last unit of length 6 starting at 10, only end 16
  // passes: position 15 has offset 5, and 16 - 1 - 5 + 6 = 16.
  if (first == kNoUnit || offset != 0 || last == kNoUnit || end - 1 - lastOffset + fUnits.Length(last) != end)
    return false;
  // Paragraphs of a pasted row have no nodes of their own until the row is made real, so there is
  // nothing to take as a block.
  for (int32_t i = fUnits.IndexOf(first), n = fUnits.IndexOf(last); i <= n; ++i)
    if (IsPastedParagraph(fUnits.AtIndex(i))) return false;
  // The two outermost elements below the innermost node that holds both ends.
  std::vector<pugi::xml_node> lastChain;
  for (pugi::xml_node n = NodeOf(last); n; n = n.parent()) lastChain.push_back(n);
  *container = pugi::xml_node();
  for (pugi::xml_node n = NodeOf(first); n && !*container; n = n.parent()) {
    // A hit at the chain's first entry means the parent is the last unit's own node, such as the
    // row whose mark ends the range. No child of it leads to that unit, so the climb goes one
    // level further.
    auto at = std::find(lastChain.begin(), lastChain.end(), n.parent());
    if (at != lastChain.end() && at != lastChain.begin()) {
      *container = n.parent();
      *from = n;
      *to = *(at - 1);
    }
  }
  // The outermost elements may hold more than was asked for. A range from a cell's second
  // paragraph to a body paragraph gives the table as from, but the table's first unit is not
  // first, so it is refused.
  return *container && !Is(*container, fNames->tr) && !Is(*container, fNames->tbl) && !Is(*container, fNames->p) &&
         FirstUnitIn(*from) == first && LastUnitIn(*to) == last;
}

// Tries the narrowest reading first: text within one paragraph, then whole rows, then whole
// blocks. A range that fits none throws before anything is changed.
void TStory::DeleteRange(int32_t start, int32_t end) {
  if (start > end) std::swap(start, end);
  if (start == end) return;
  int32_t offset = 0;
  const TUnitId first = fUnits.AtPosition(start, &offset);
  if (first == kNoUnit) throw EAutomationError("Range.Delete: the range lies beyond the end of the story");
  const int32_t firstStart = start - offset;
  // The paragraph mark is the unit's last position and is not part of this case. For "Hello" at
  // 10, length 6, deleting 12 to 15 is a text edit, while 12 to 16 takes the mark and goes on
  // below.
  if (!IsRowUnit(first) && end - firstStart <= fUnits.Length(first) - 1) {
    ReplaceText(start, end, u"");
    return;
  }
  pugi::xml_node firstRow, lastRow;
  if (WholeRows(start, end, &firstRow, &lastRow)) {
    // CutRows moves the rows into the holder and does the bookkeeping; clearing the local
    // clipboard then frees them there.
    TClipboard removed;
    CutRows(firstRow, lastRow, removed);
    removed.Clear();
    return;
  }
  pugi::xml_node container, from, to;
  if (offset != 0 || !WholeBlocks(start, end, &container, &from, &to))
    throw EAutomationError(
        "Range.Delete: a range over several paragraphs must cover whole paragraphs and tables of one cell or of the "
        "body");
  const TUnitId last = LastUnitIn(to);
  std::vector<pugi::xml_node> nodes;
  // Siblings that are no elements, and bookmark marks between the blocks, are collected too, so
  // nothing in between stays behind.
  for (pugi::xml_node n = from;; n = n.next_sibling()) {
    nodes.push_back(n);
    if (n == to) break;
  }
  fEdited = true;
  ++fContentVersion;
  // This walks up from the bookmark nodes, so it must run while the blocks are still in the tree.
  RemoveBookmarksIn(nodes);
  for (TUnitId u : fUnits.Erase(fUnits.IndexOf(first), fUnits.IndexOf(last) + 1)) {
    // The node map must let go of each node before it is freed below.
    if (pugi::xml_node node = fUnits.Payload(u).Node()) fUnits.Unmap(node);
    Invalidate(u);
  }
  // Looked up after the bookmarks went, because a removed bookmark half may have been the
  // neighbour, and before the blocks go, because they lead to their siblings.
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
  // In a body of table, paragraph and sectPr, deleting the paragraph leaves before at the table
  // and after at the sectPr, so a new empty paragraph goes in between.
  if (endsThere && (!before || Is(before, fNames->tbl))) {
    pugi::xml_node p =
        after ? container.insert_child_before(fNames->p.c_str(), after) : container.append_child(fNames->p.c_str());
    const TUnitId u = NewUnit(p);
    // The units are already erased, so this finds what now stands at start. No unit there means
    // the story ended with the range, and the new one is appended.
    const TUnitId at = fUnits.AtPosition(start, nullptr);
    fUnits.InsertBefore(at == kNoUnit ? fUnits.Count() : fUnits.IndexOf(at), {u});
    Shift(start, start, 1);
  }
}

// A copy carries no bookmark: a name marks one place.
void TStory::RemoveBookmarkMarks(pugi::xml_node node) const {
  for (pugi::xml_node c = node.first_child(); c;) {
    // Fetched first, since removing c would lose the way to its sibling.
    pugi::xml_node next = c.next_sibling();
    if (Is(c, fNames->bookmarkStart) || Is(c, fNames->bookmarkEnd)) node.remove_child(c);
    else if (IsElement(c)) RemoveBookmarkMarks(c);
    c = next;
  }
}

// Leaves the story's content and the clipboard as they were when the range is not made of whole
// blocks.
bool TStory::CopyBlocks(int32_t start, int32_t end, TClipboard& clipboard) {
  pugi::xml_node container, from, to;
  if (start >= end || !WholeBlocks(start, end, &container, &from, &to)) return false;
  // Clearing comes before the new owner is set, because the old blocks have to be removed from the
  // holder of the story that owns them.
  clipboard.Clear();
  clipboard.owner = shared_from_this();
  for (pugi::xml_node n = from;; n = n.next_sibling()) {
    if (IsElement(n) && !Is(n, fNames->bookmarkStart) && !Is(n, fNames->bookmarkEnd)) {
      pugi::xml_node copy = fHolder.append_copy(n);
      RemoveBookmarkMarks(copy);
      clipboard.blocks.push_back(copy);
    }
    if (n == to) break;
  }
  return true;
}

// Returns the position right after the pasted blocks, where the paragraph that stood at start now
// begins.
int32_t TStory::PasteBlocks(int32_t start, const TClipboard& clipboard) {
  int32_t offset = 0;
  const TUnitId at = fUnits.AtPosition(start, &offset);
  if (at == kNoUnit || offset != 0 || IsPastedParagraph(at) || IsRowUnit(at))
    throw EAutomationError("Paste: paragraphs go in only at the start of a paragraph outside pasted rows");
  // Before the outermost element that starts with the paragraph, in a cell or the body.
  pugi::xml_node before = NodeOf(at);
  // Climbing stops at a cell or the body, and at a parent that has earlier units, where going
  // further would put the blocks ahead of those.
  while (before.parent() != fBody && !Is(before.parent(), fNames->tc) && FirstUnitIn(before.parent()) == at)
    before = before.parent();
  pugi::xml_node container = before.parent();
  fEdited = true;
  ++fContentVersion;
  std::vector<TUnitId> units;
  for (pugi::xml_node block : clipboard.blocks) {
    // Each copy goes right before the same node, which keeps the clipboard's order, and the
    // clipboard's own blocks stay for another paste.
    pugi::xml_node copy = container.insert_copy_before(block, before);
    if (Is(copy, fNames->p)) units.push_back(NewUnit(copy));
    else BuildUnits(copy, units, nullptr);
  }
  int32_t length = 0;
  for (TUnitId u : units) length += fUnits.Length(u);
  fUnits.InsertBefore(fUnits.IndexOf(at), units);
  fTablesDirty = true;
  Shift(start, start, length);
  return start + length;
}

}  // namespace docmill::dochost
