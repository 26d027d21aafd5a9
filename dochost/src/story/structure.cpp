// Where bookmarks, tables and rows are: the units they begin and end at, and their ranges.
#include "story/story.h"

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

using automation::EAutomationError;

// Asked of a table for every row the engine pastes: each node's name and first child are
// read once.
TUnitId TStory::FirstUnitIn(pugi::xml_node node) const {
  const char* name = node.name();
  if (SameName(name, fNames->p)) return UnitOf(node);
  const bool row = SameName(name, fNames->tr);
  pugi::xml_node c = node.first_child();
  // Only an empty row can be a pasted row's stand-in.
  if (row && !c)
    if (const TPastedRows::TPastedRow* pasted = fPasted->Find(node)) return fPasted->First(*pasted);
  for (; c; c = c.next_sibling()) {
    if (!IsElement(c) || IsPropertyElement(c)) continue;
    TUnitId u = FirstUnitIn(c);
    if (u != kNoUnit) return u;
  }
  return row ? UnitOf(node) : kNoUnit;
}

TUnitId TStory::LastUnitIn(pugi::xml_node node) const {
  if (const char* name = node.name(); SameName(name, fNames->p) || SameName(name, fNames->tr)) return UnitOf(node);
  for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling()) {
    if (!IsElement(c) || IsPropertyElement(c)) continue;
    TUnitId u = LastUnitIn(c);
    if (u != kNoUnit) return u;
  }
  return kNoUnit;
}

TAnchor TStory::NextContentAnchor(pugi::xml_node node) {
  for (pugi::xml_node cur = node; cur && cur != fBody; cur = cur.parent()) {
    for (pugi::xml_node s = cur.next_sibling(); s; s = s.next_sibling()) {
      if (!IsElement(s) || IsPropertyElement(s)) continue;
      TUnitId u = FirstUnitIn(s);
      if (u != kNoUnit) return {u, 0};
    }
    pugi::xml_node parent = cur.parent();
    if (Is(parent, fNames->tr)) return {UnitOf(parent), 0};
  }
  return {};
}

TAnchor TStory::MarkerAnchor(pugi::xml_node marker) {
  pugi::xml_node paragraph = Ancestor(marker, fNames->p);
  if (!paragraph) return NextContentAnchor(marker);
  TUnitId u = UnitOf(paragraph);
  for (const TSegment& s : Paragraph(u).segments)
    if (s.node == marker.internal_object()) return {u, s.start};
  return {u, 0};
}

// Whether pasting rows leaves what a marker stands for alone: so it does for a marker in a
// paragraph and for one that ends a row (as Word ends a whole-row bookmark), but a marker
// between rows or before a table stands for whatever row comes next.
bool TStory::FixedMarker(pugi::xml_node marker) const {
  if (Ancestor(marker, fNames->p)) return true;
  if (!Is(marker.parent(), fNames->tr)) return false;
  for (pugi::xml_node n = marker.next_sibling(); n; n = n.next_sibling())
    if (Is(n, fNames->tc)) return false;
  return true;
}

std::string TStory::FoldName(const std::string& name) {
  std::u16string s = Utf8ToUtf16(name);
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c += 32;
    else if (c >= 0x0410 && c <= 0x042F) c += 32;
    else if (c >= 0x0400 && c <= 0x040F) c += 80;
    else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
  }
  return Utf16ToUtf8(s);
}

const TBookmark* TStory::FindBookmark(const std::string& name) const {
  auto it = fBookmarks.find(FoldName(name));
  return it == fBookmarks.end() ? nullptr : &it->second;
}

void TStory::BookmarkRange(const TBookmark& bookmark, int32_t* start, int32_t* end) {
  // The engine asks for its band rows' ranges once per record while it pastes copies of
  // them: the range is kept as anchors that pastes do not move.
  if (bookmark.rangeVersion == fContentVersion + 1) {
    *start = Position(bookmark.rangeStart);
    *end = Position(bookmark.rangeEnd);
    return;
  }
  const TAnchor markerS = MarkerAnchor(bookmark.start), markerE = MarkerAnchor(bookmark.end);
  int32_t s = Position(markerS), e = Position(markerE);
  if (e < s) e = s;
  *start = s;
  *end = e;
  if (s >= e || e > Length()) return;
  TUnitId uS = fUnits.AtPosition(s, nullptr), uE = fUnits.AtPosition(e - 1, nullptr);
  if (uS == kNoUnit || uE == kNoUnit) return;
  // The result may be kept when neither end can come to stand for another unit: both
  // markers fixed, and the end not right at the start of a unit whose predecessor a paste
  // could change.
  TAnchorRange range{markerS, markerE,
                     FixedMarker(bookmark.start) && FixedMarker(bookmark.end) && markerE.unit != kNoUnit &&
                         (markerE.offset > 0 || IsRowUnit(markerE.unit))};
  WidenToCells(uS, uE, s, e, range);
  *start = Position(range.start);
  *end = Position(range.end);
  if (range.keep) {
    bookmark.rangeStart = range.start;
    bookmark.rangeEnd = range.end;
    bookmark.rangeVersion = fContentVersion + 1;
  }
}

// A range in a table covers whole cells, and whole rows where it spans rows or covers every
// cell of its row, as the word processor selects them.
void TStory::WidenToCells(TUnitId uS, TUnitId uE, int32_t s, int32_t e, TAnchorRange& range) {
  pugi::xml_node rowS = RowOf(uS), rowE = RowOf(uE);
  if (!rowS || !rowE) return;
  SameTable(rowS, rowE);
  if (!rowS || !rowE) return;
  const pugi::xml_node cellS = CellOf(uS, rowS), cellE = CellOf(uE, rowE);
  const TAnchor rowEnd{UnitOf(rowE), 1};
  // The first unit of a row or cell, kept only when it is the row's own (a nested table
  // first in a cell gets rows pasted above).
  auto firstOf = [&](pugi::xml_node node) {
    TUnitId u = FirstUnitIn(node);
    if (u == kNoUnit || RowOf(u) != rowS) range.keep = false;
    return TAnchor{u, 0};
  };
  if (rowS != rowE) {
    range = {firstOf(rowS), rowEnd, range.keep};
    return;
  }
  if (cellS != cellE || !cellE) {
    range.start = firstOf(cellS ? cellS : rowS);
    if (IsFirstCell(cellS, rowS) && IsLastCell(cellE, rowE)) {
      range.end = rowEnd;
    } else {
      TUnitId last = LastUnitIn(cellE);
      if (last == kNoUnit || NodeOf(last).parent() != cellE) range.keep = false;
      range.end = {last, last == kNoUnit ? 0 : fUnits.Length(last)};
    }
    return;
  }
  // One cell: the whole row when the row has this cell only and all of its text is covered.
  TAnchor cellStart = firstOf(cellS);
  TUnitId last = LastUnitIn(cellS);
  int32_t cellTextEnd = UnitStart(last) + fUnits.Length(last) - 1;
  if (s == Position(cellStart) && e >= cellTextEnd && IsFirstCell(cellS, rowS) && IsLastCell(cellS, rowS))
    range = {cellStart, rowEnd, range.keep};
}

// The cell of `row` that holds the unit, null for the row's own mark.
pugi::xml_node TStory::CellOf(TUnitId unit, pugi::xml_node row) const {
  pugi::xml_node n = NodeOf(unit);
  if (n == row) return pugi::xml_node();
  while (n.parent() != row) n = n.parent();
  return n;
}

bool TStory::IsFirstCell(pugi::xml_node cell, pugi::xml_node row) const {
  return cell && FirstUnitIn(row) == FirstUnitIn(cell);
}

// Whether no cell with text follows `cell` in `row`; the row mark itself counts as last.
bool TStory::IsLastCell(pugi::xml_node cell, pugi::xml_node row) const {
  if (!cell) return true;
  for (pugi::xml_node n = cell.next_sibling(); n; n = n.next_sibling())
    if (IsElement(n) && FirstUnitIn(n) != kNoUnit && FirstUnitIn(n) != UnitOf(row)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Tables

const std::vector<pugi::xml_node>& TStory::TopLevelTables() {
  if (!fTablesDirty) return fTopTables;
  fTopTables.clear();
  std::vector<pugi::xml_node> stack;
  for (pugi::xml_node c = fBody.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (!IsElement(n) || IsPropertyElement(n) || Is(n, fNames->p)) continue;
    if (Is(n, fNames->tbl)) {
      fTopTables.push_back(n);
      continue;
    }
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  }
  fTablesDirty = false;
  return fTopTables;
}

// The engine asks for its band's table's range before every row it pastes. The first unit
// found for the table last time is its first still while it lies in the table and the unit
// before it does not (a table's units follow one another), which is quicker to see than
// walking down to it again.
TUnitId TStory::FirstUnitOfTable(pugi::xml_node table) {
  auto inside = [&](TUnitId unit) {
    for (pugi::xml_node n = NodeOf(unit); n && n != fBody; n = n.parent())
      if (n == table) return true;
    return false;
  };
  if (table == fRangeTable && fRangeFirst != kNoUnit && fUnits.InSequence(fRangeFirst) && inside(fRangeFirst)) {
    const TUnitId previous = fUnits.Prev(fRangeFirst);
    if (previous == kNoUnit || !inside(previous)) return fRangeFirst;
  }
  fRangeTable = table;
  fRangeFirst = FirstUnitIn(table);
  return fRangeFirst;
}

void TStory::TableRange(pugi::xml_node table, int32_t* start, int32_t* end) {
  TUnitId first = FirstUnitOfTable(table), last = LastUnitIn(table);
  if (first == kNoUnit) throw EAutomationError("The table has no rows");
  *start = UnitStart(first);
  *end = UnitStart(last) + fUnits.Length(last);
}

int32_t TStory::NestingLevel(pugi::xml_node table) const {
  int32_t level = 1;
  for (pugi::xml_node n = Ancestor(table, fNames->tbl); n; n = Ancestor(n, fNames->tbl)) ++level;
  return level;
}

std::vector<pugi::xml_node> TStory::RowsIn(int32_t start, int32_t end) {
  std::vector<pugi::xml_node> rows;
  if (end <= start) end = start + 1;
  TUnitId uS = fUnits.AtPosition(start, nullptr), uE = fUnits.AtPosition(std::min(end, Length()) - 1, nullptr);
  if (uS == kNoUnit || uE == kNoUnit) return rows;
  pugi::xml_node rowS = RowOf(uS), rowE = RowOf(uE);
  SameTable(rowS, rowE);
  return rowS && rowE ? RowsFrom(rowS, rowE) : rows;
}

void TStory::SameTable(pugi::xml_node& rowS, pugi::xml_node& rowE) const {
  // Rows of one table need not be siblings: content controls may wrap them one by one.
  while (rowS && rowE && Ancestor(rowS, fNames->tbl) != Ancestor(rowE, fNames->tbl)) {
    int32_t depthS = NestingLevel(Ancestor(rowS, fNames->tbl)), depthE = NestingLevel(Ancestor(rowE, fNames->tbl));
    if (depthS >= depthE) rowS = Ancestor(rowS, fNames->tr);
    if (depthE >= depthS) rowE = Ancestor(rowE, fNames->tr);
  }
}

void TStory::RowRange(pugi::xml_node row, int32_t* start, int32_t* end) {
  *start = UnitStart(FirstUnitIn(row));
  *end = UnitStart(UnitOf(row)) + 1;
}

pugi::xml_node TStory::TableAt(int32_t position) {
  TUnitId u = fUnits.AtPosition(position, nullptr);
  if (u == kNoUnit) return {};
  return Ancestor(NodeOf(u), fNames->tbl);
}

}  // namespace docmill::dochost
