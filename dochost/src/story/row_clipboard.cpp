// Table rows through the clipboard: copy, cut and paste, and the ids a copy must not share.
#include "story/story.h"

#include <algorithm>
#include <cstring>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

void TClipboard::Clear() {
  if (owner)
    for (size_t i = 0; i < rows.size(); ++i)
      if (i >= owned.size() || owned[i]) owner->fHolder.remove_child(rows[i]);
  if (owner)
    for (pugi::xml_node b : blocks) owner->fHolder.remove_child(b);
  blocks.clear();
  owned.clear();
  owner.reset();
  rows.clear();
  lengths.clear();
  templates.clear();
  sources.clear();
  text.clear();
  hasIds = false;
  gridColumns = -1;
}

namespace {

// The most grid columns a pasted row makes its table's grid hold. The word processor's
// tables have at most 63 columns; a span past this (a file's gridSpan of two billion) is no
// layout to widen a grid for, and the sums below stay far from overflowing.
constexpr int32_t kMostGridColumns = 1024;

int32_t ValueOf(pugi::xml_node properties, const char* local) {
  for (pugi::xml_node n : properties.children())
    if (LocalIs(n, local))
      for (pugi::xml_attribute a : n.attributes())
        if (std::strcmp(LocalName(a.name()), "val") == 0) return std::clamp(a.as_int(), 0, kMostGridColumns);
  return 0;
}

// The grid columns a row's cells take, cells in content controls and custom XML included.
int32_t CellColumns(pugi::xml_node parent) {
  int32_t columns = 0;
  for (pugi::xml_node n : parent.children()) {
    if (!IsElement(n)) continue;
    if (LocalIs(n, "tc")) {
      pugi::xml_node properties = n.find_child([](pugi::xml_node c) { return LocalIs(c, "tcPr"); });
      columns += std::max(ValueOf(properties, "gridSpan"), 1);
    } else if (LocalIs(n, "sdt")) {
      columns += CellColumns(n.find_child([](pugi::xml_node c) { return LocalIs(c, "sdtContent"); }));
    } else if (LocalIs(n, "customXml")) {
      columns += CellColumns(n);
    }
    columns = std::min(columns, kMostGridColumns);
  }
  return columns;
}

// The grid columns a row spans: the ones it leaves out before and after its cells, and theirs.
int32_t GridColumnsOf(pugi::xml_node row) {
  pugi::xml_node properties = row.find_child([](pugi::xml_node c) { return LocalIs(c, "trPr"); });
  return std::min(ValueOf(properties, "gridBefore") + CellColumns(row) + ValueOf(properties, "gridAfter"),
                  kMostGridColumns);
}

}  // namespace

void TStory::ReserveIdsOf(const std::string& partXml) {
  pugi::xml_document part;
  if (part.load_buffer(partXml.data(), partXml.size())) fIds.Reserve(part.document_element());
}

bool TStory::WholeRows(int32_t start, int32_t end, pugi::xml_node* first, pugi::xml_node* last) {
  if (start >= end) return false;
  TUnitId uS = fUnits.AtPosition(start, nullptr), uE = fUnits.AtPosition(end - 1, nullptr);
  if (uS == kNoUnit || uE == kNoUnit || !IsRowUnit(uE)) return false;
  pugi::xml_node lastRow = NodeOf(uE);
  pugi::xml_node firstRow = RowOf(uS);
  const pugi::xml_node table = Ancestor(lastRow, fNames->tbl);
  while (firstRow && Ancestor(firstRow, fNames->tbl) != table) firstRow = Ancestor(firstRow, fNames->tr);
  if (!firstRow || UnitStart(FirstUnitIn(firstRow)) != start) return false;
  *first = firstRow;
  *last = lastRow;
  return true;
}

std::vector<pugi::xml_node> TStory::RowsFrom(pugi::xml_node first, pugi::xml_node last,
                                             std::vector<pugi::xml_node>* nestedStandIns) const {
  std::vector<pugi::xml_node> rows;
  const pugi::xml_node table = Ancestor(first, fNames->tbl);
  const TUnitId end = UnitOf(last);
  for (TUnitId u = FirstUnitIn(first); u != kNoUnit; u = fUnits.Next(u)) {
    if (IsRowUnit(u)) {
      const pugi::xml_node row = NodeOf(u);
      if (Ancestor(row, fNames->tbl) == table) rows.push_back(row);
      else if (nestedStandIns && fPasted->Find(row)) nestedStandIns->push_back(row);
    }
    if (u == end) break;
  }
  return rows;
}

std::vector<pugi::xml_node> TStory::MaterializeRows(pugi::xml_node& first, pugi::xml_node& last) {
  // A copy or a cut takes the rows' XML with everything in it, so copies pasted into a table
  // nested in these rows are made real as well: their stand-ins would go without their rows.
  std::vector<pugi::xml_node> nested;
  std::vector<pugi::xml_node> rows = RowsFrom(first, last, fPasted->Empty() ? nullptr : &nested);
  if (fPasted->Empty() || rows.empty()) return rows;
  for (pugi::xml_node n : nested) fPasted->Materialize(n);
  for (pugi::xml_node& n : rows) n = fPasted->Materialize(n);
  first = rows.front();
  last = rows.back();
  return rows;
}

void TStory::CopyRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard) {
  std::vector<pugi::xml_node> rows = MaterializeRows(first, last);
  clipboard.Clear();
  clipboard.owner = shared_from_this();
  clipboard.version = fContentVersion;
  for (pugi::xml_node row : rows) {
    clipboard.sources.push_back(row.internal_object());
    if (std::shared_ptr<TRowTemplate> shape = fPasted->CachedTemplate(row.internal_object(), fContentVersion)) {
      // Copied before and unchanged since: the template's own row serves.
      clipboard.rows.push_back(shape->row);
      clipboard.owned.push_back(0);
      clipboard.lengths.push_back(shape->lengths);
      clipboard.templates.push_back(shape);
    } else {
      pugi::xml_node copy = fHolder.append_copy(row);
      TRowIds::CleanCopy(copy, &clipboard.hasIds);
      clipboard.rows.push_back(copy);
      clipboard.owned.push_back(1);
      clipboard.lengths.push_back(UnitLengths(copy));
      clipboard.templates.push_back(nullptr);
    }
  }
}

void TStory::RemoveBookmarksIn(const std::vector<pugi::xml_node>& removed) {
  auto inside = [&](pugi::xml_node n) {
    for (; n; n = n.parent())
      for (pugi::xml_node r : removed)
        if (n == r) return true;
    return false;
  };
  for (auto it = fBookmarks.begin(); it != fBookmarks.end();) {
    bool s = inside(it->second.start), e = inside(it->second.end);
    if (s || e) {
      // Neither half may be left behind alone.
      if (!s) it->second.start.parent().remove_child(it->second.start);
      if (!e) it->second.end.parent().remove_child(it->second.end);
      it = fBookmarks.erase(it);
    } else {
      ++it;
    }
  }
  // A hidden bookmark's nodes go with what is removed; none is kept that would stand for a freed node.
  std::erase_if(fHiddenBookmarks, [&](const TBookmark& b) {
    bool s = inside(b.start), e = inside(b.end);
    if (s && !e) b.end.parent().remove_child(b.end);
    if (e && !s) b.start.parent().remove_child(b.start);
    return s || e;
  });
}

int32_t TStory::CutRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard) {
  fEdited = true;
  ++fContentVersion;
  std::vector<pugi::xml_node> rows = MaterializeRows(first, last);
  int32_t start = UnitStart(FirstUnitIn(first));
  int32_t firstIndex = fUnits.IndexOf(FirstUnitIn(first)), lastIndex = fUnits.IndexOf(UnitOf(last));
  int32_t end = UnitStart(UnitOf(last)) + 1;
  RemoveBookmarksIn(rows);
  for (TUnitId u : fUnits.Erase(firstIndex, lastIndex + 1)) {
    if (pugi::xml_node node = fUnits.Payload(u).Node()) fUnits.Unmap(node);
    Invalidate(u);
  }
  clipboard.Clear();
  clipboard.owner = shared_from_this();
  pugi::xml_node table = Ancestor(first, fNames->tbl);
  for (pugi::xml_node row : rows) {
    pugi::xml_node moved = fHolder.append_move(row);
    TRowIds::CleanCopy(moved, &clipboard.hasIds);
    clipboard.rows.push_back(moved);
    clipboard.owned.push_back(1);
    clipboard.lengths.push_back(UnitLengths(moved));
  }
  Shift(start, end, 0);
  // A table with no row left goes; a paragraph stays where it stood when one is needed.
  if (Is(table, fNames->tbl) && FirstUnitIn(table) == kNoUnit) {
    pugi::xml_node parent = table.parent();
    pugi::xml_node next = table.next_sibling();
    while (next && !IsElement(next)) next = next.next_sibling();
    RemoveBookmarksIn({table});
    parent.remove_child(table);
    fTablesDirty = true;
    bool needParagraph = !next || Is(next, fNames->sectPr);
    if (Is(parent, fNames->tc)) {
      needParagraph = true;
      for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (Is(c, fNames->p)) needParagraph = false;
    }
    if (needParagraph) {
      pugi::xml_node p =
          next ? parent.insert_child_before(fNames->p.c_str(), next) : parent.append_child(fNames->p.c_str());
      TUnitId u = NewUnit(p);
      TUnitId at = fUnits.AtPosition(start, nullptr);
      fUnits.InsertBefore(at == kNoUnit ? fUnits.Count() : fUnits.IndexOf(at), {u});
      Shift(start, start, 1);
    }
  }
  return start;
}

void TStory::PastePlace(int32_t start, int32_t end, pugi::xml_node* rowBefore, pugi::xml_node* rowAfter) {
  pugi::xml_node first, last, before, after;
  if (WholeRows(start, end, &first, &last)) {
    before = first;
  } else if (start == end) {
    TUnitId u = fUnits.AtPosition(start, nullptr);
    TUnitId prev = u == kNoUnit ? (fUnits.Count() ? fUnits.AtIndex(fUnits.Count() - 1) : kNoUnit) : fUnits.Prev(u);
    pugi::xml_node row = u == kNoUnit ? pugi::xml_node() : RowOf(u);
    if (prev != kNoUnit && IsRowUnit(prev) && (!row || row != NodeOf(prev))) {
      pugi::xml_node lastRow = NodeOf(prev);
      bool isLast = true;
      for (pugi::xml_node n = lastRow.next_sibling(); n && isLast; n = n.next_sibling()) isLast = !Is(n, fNames->tr);
      bool sameRowAsStart = false;
      for (pugi::xml_node n = u == kNoUnit ? pugi::xml_node() : NodeOf(u); n; n = n.parent())
        if (n == lastRow) sameRowAsStart = true;
      if (isLast && !sameRowAsStart) after = lastRow;
    }
    if (!after && row) before = row;
  }
  if (!before && !after)
    throw EAutomationError("Table rows can only be pasted onto whole rows, into a row or right after a table");
  *rowBefore = before;
  *rowAfter = after;
}

// A table whose grid has fewer columns than a row spans is one no reader lays out as written:
// the missing columns are added, each as wide as the grid's last. Every paste of a band's
// rows asks this of one table: a table found wide enough is not looked at again while no edit
// could have removed it (and so freed its node for another table).
void TStory::WidenGrid(pugi::xml_node row, int32_t columns) {
  pugi::xml_node table = row.parent();
  while (table && !Is(table, fNames->tbl)) table = table.parent();
  if (table.internal_object() == fWideTable && fWideVersion == fContentVersion && columns <= fWideColumns) return;
  fWideTable = table.internal_object();
  fWideVersion = fContentVersion;
  fWideColumns = columns;
  pugi::xml_node grid = table.child(fNames->tblGrid.c_str());
  int32_t have = 0;
  pugi::xml_node last;
  for (pugi::xml_node n = grid.first_child(); n; n = n.next_sibling())
    if (Is(n, fNames->gridCol)) {
      ++have;
      last = n;
    }
  if (!grid || have >= columns) return;
  for (; have < columns; ++have)
    last = last ? grid.insert_copy_after(last, last) : grid.append_child(fNames->gridCol.c_str());
}

int32_t TStory::PasteRows(int32_t start, int32_t end, const TClipboard& clipboard) {
  pugi::xml_node before, after;
  PastePlace(start, end, &before, &after);
  if (clipboard.rows.empty()) return end;
  fEdited = true;
  // Bookmark markers between rows belong to the rows they touch: a start right above the
  // row pasted onto begins that row, an end right below a table's last row ends that row.
  // The copies go outside them, so that no bookmark grows to take the copies in.
  pugi::xml_node above = before;
  if (above)
    while (pugi::xml_node p = above.previous_sibling()) {
      if (IsElement(p) && !Is(p, fNames->bookmarkStart)) break;
      above = p;
    }
  pugi::xml_node cursor = after;
  if (cursor)
    while (pugi::xml_node n = cursor.next_sibling()) {
      if (IsElement(n) && !Is(n, fNames->bookmarkEnd)) break;
      cursor = n;
    }
  std::vector<TUnitId>& units = fPasteUnits;
  std::vector<pugi::xml_node_struct*>& nodes = fPasteNodes;
  units.clear();
  if (clipboard.templates.size() < clipboard.rows.size()) clipboard.templates.resize(clipboard.rows.size());
  for (size_t r = 0; r < clipboard.rows.size(); ++r) {
    pugi::xml_node row = clipboard.rows[r];
    std::shared_ptr<TRowTemplate>& shape = clipboard.templates[r];
    if (!shape && clipboard.owner.get() == this && !clipboard.hasIds)
      shape =
          fPasted->TemplateFor(row, r < clipboard.sources.size() ? clipboard.sources[r] : nullptr, clipboard.version);
    if (shape && shape->usable) {
      pugi::xml_node empty = fPasted->EmptyStandIn(*shape);
      pugi::xml_node standIn =
          above ? above.parent().insert_copy_before(empty, above) : cursor.parent().insert_copy_after(empty, cursor);
      cursor = standIn;
      fPasted->Add(standIn, shape, units);
      continue;
    }
    pugi::xml_node copy =
        above ? above.parent().insert_copy_before(row, above) : cursor.parent().insert_copy_after(row, cursor);
    cursor = copy;
    if (clipboard.hasIds) {
      fIds.Renumber(copy);
      GiveOwnAnnotations(copy, clipboard.owner.get() == this);
    }
    // The copy has the clipboard row's shape, so its units have the lengths measured once.
    nodes.clear();
    CollectParagraphsAndRows(*fNames, copy, nodes);
    const std::vector<int32_t>& lengths = clipboard.lengths[r];
    for (size_t i = 0; i < nodes.size(); ++i) {
      TUnitId u = fUnits.NewNodeUnit(pugi::xml_node(nodes[i]), i < lengths.size() ? lengths[i] : 1);
      units.push_back(u);
    }
  }
  if (clipboard.gridColumns < 0) {
    clipboard.gridColumns = 0;
    for (pugi::xml_node row : clipboard.rows)
      clipboard.gridColumns = std::max(clipboard.gridColumns, GridColumnsOf(row));
  }
  WidenGrid(cursor, clipboard.gridColumns);
  int32_t length = 0;
  for (TUnitId u : units) length += fUnits.Length(u);
  int32_t at;
  if (before) {
    const TUnitId first = FirstUnitIn(before);
    at = UnitStart(first);
    fUnits.InsertBefore(fUnits.IndexOf(first), units);
  } else {
    const TUnitId mark = UnitOf(after);
    at = UnitStart(mark) + 1;
    fUnits.InsertAfter(mark, units);
  }
  Shift(at, at, length);
  return at + length;
}

}  // namespace docmill::dochost
