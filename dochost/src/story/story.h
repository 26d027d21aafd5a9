// The main story of one document: the parsed document.xml (kept whole, so that everything
// the host does not model is written back as it was), the index of its units (paragraphs and
// table-row marks) by character position, bookmarks, tables, and the edits the automation
// objects make (text replacement, row copy, paste and cut). Positions count as the word
// processor counts them: UTF-16 units of run text, one per paragraph, cell and row mark, tab,
// break or inline object. Live positions (selection, find anchors) made by the story move
// with every edit before them. The story owns its XML; node handles it gives out stay
// valid until the node is removed. Internal to the document host.
//
// Its code is in files by concern: story.cpp (loading, the units of its nodes), paragraph_text.cpp
// (reading paragraphs through their cache, searching), text_edit.cpp (writing text),
// structure.cpp (bookmarks, tables and rows), row_clipboard.cpp (copy, cut and paste of rows),
// row_annotations.cpp (the notes and comments of pasted rows)
// and story_writer.cpp (saving). What it builds on lies in the rooms below: the unit index
// (units/), pasted rows and the ids copies renumber (rows/), a paragraph's flattened text
// (xml/).
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "units/live_position.h"
#include "package/part_source.h"
#include "rows/row_host.h"
#include "rows/row_ids.h"
#include "rows/row_objects.h"
#include "story/text_search.h"
#include "xml/flat_text.h"
#include "units/paragraph_cache.h"
#include "units/unit_index.h"
#include "xml/wordml.h"

namespace docmill::dochost {

// A position kept as a unit and an offset from that unit's start, so that it stays right
// while rows are pasted elsewhere; kNoUnit stands for the end of the story.
struct TAnchor {
  TUnitId unit = kNoUnit;
  int32_t offset = 0;
};

struct TBookmark {
  std::string name;
  pugi::xml_node start;
  pugi::xml_node end;
  // The range as last worked out, while the story's content version is rangeVersion - 1
  // (0: none). Pasting rows and writing into pasted rows leave it valid.
  mutable uint64_t rangeVersion = 0;
  mutable TAnchor rangeStart, rangeEnd;
};

class TStory;
struct TRowTemplate;
class TPastedRows;
struct TWordNames;

// What Copy and Cut leave for Paste: table rows (kept in their story's XML, so that copies
// share its strings) or plain text.
struct TClipboard {
  std::shared_ptr<TStory> owner;
  std::vector<pugi::xml_node> rows;
  std::vector<std::vector<int32_t>> lengths;  // per row, its units' lengths in order
  std::u16string text;
  std::vector<pugi::xml_node> blocks;  // whole paragraphs and tables, owned
  bool hasIds = false;                 // the rows hold drawing or content-control ids to renumber per copy
  // Per row, the shared description its pasted copies refer to (made at the first paste).
  mutable std::vector<std::shared_ptr<TRowTemplate>> templates;
  std::vector<char> owned;                      // rows made for the clipboard (others belong to a template)
  std::vector<pugi::xml_node_struct*> sources;  // the rows copied, and the story's content version then
  uint64_t version = 0;
  mutable int32_t gridColumns = -1;  // the most grid columns a row spans, once a paste asked
  void Clear();
};

// What a pasted copy of a row asks of the document's other parts: a note or comment of its
// own for each one the row refers to, as the word processor gives a pasted row. The document
// implements it.
class IRowCopyParts {
 public:
  // Copies the note (`kind` "footnote" or "endnote") or the comment ("comment") of this id;
  // gives the copy's id, empty where the document has none of that id. Raises
  // EAutomationError where the part holding it cannot be read.
  virtual std::string CopyAnnotation(const char* kind, const std::string& id) = 0;

 protected:
  ~IRowCopyParts() = default;
};

// The story reaches its pasted rows through TPastedRows, and they reach it only through
// IRowHost, which it implements privately.
class TStory final : public std::enable_shared_from_this<TStory>, private IRowHost {
 public:
  // Parses a part; raises EAutomationError naming the cause (and `partName`, where the part
  // nests its elements too deeply for the walks over it). The main part holds its story in
  // w:body; with `storyPart`, `documentXml` is a header, footer, footnotes or endnotes part
  // whose root element (w:hdr, w:ftr, w:footnotes, w:endnotes) holds the story instead.
  explicit TStory(const std::string& documentXml, const std::string& partName = "word/document.xml",
                  bool storyPart = false);
  ~TStory();
  TStory(const TStory&) = delete;
  TStory& operator=(const TStory&) = delete;

  // Keeps copies from taking the drawing and content-control ids that another part of the
  // document (a header, footer or note, given as its XML) uses.
  void ReserveIdsOf(const std::string& partXml);
  // Where pasted copies of rows get their own notes and comments; without it a copy keeps
  // its notes' references and loses its comments' anchors. Not owned.
  void SetCopyParts(IRowCopyParts* parts) { fCopyParts = parts; }
  // Of a footnotes or endnotes story: appends a copy of the note of this id under a new id,
  // which it gives (empty where no note has the id).
  std::string CopyNote(const std::string& id);

  int32_t Length() const { return static_cast<int32_t>(fUnits.TotalLength()); }
  // Whether an edit changed the story since it was read.
  bool Edited() const { return fEdited; }
  std::u16string Text(int32_t start, int32_t end);

  // A live position in this story: moved by every edit made before it, for as long as it lives.
  TLivePosition Live(int32_t position = 0) { return TLivePosition(fLive, position); }

  // Replaces [start, end) (inside one paragraph) by `text`, whose CR starts a new paragraph,
  // VT is a line break, TAB a tab, FF and 14 a page and a column break, 30 and 31 the
  // non-breaking and the soft hyphen; other characters a w:t cannot hold are left out.
  // Gives the end of the new text.
  int32_t ReplaceText(int32_t start, int32_t end, const std::u16string& text);
  // ReplaceText for a value in UTF-8 where a pasted row can take it as it is (the usual
  // write of a band's filling); false, with nothing changed, where ReplaceText must do it.
  bool WriteValue(int32_t start, int32_t end, std::string_view value, int32_t* newEnd);

  // Removes [start, end): text inside one paragraph, whole rows of one table, or whole
  // paragraphs and tables of one container (story/delete_range.cpp); raises for anything else.
  void DeleteRange(int32_t start, int32_t end);
  // Whether [start, end) covers whole paragraphs and tables side by side in one cell or the
  // body (no pasted rows), and which.
  bool WholeBlocks(int32_t start, int32_t end, pugi::xml_node* container, pugi::xml_node* from, pugi::xml_node* to);
  // Copies such a range's paragraphs and tables, without bookmarks, to the clipboard; false
  // (nothing done) for another range.
  bool CopyBlocks(int32_t start, int32_t end, TClipboard& clipboard);
  // Inserts the clipboard's paragraphs and tables before the paragraph that starts at `start`;
  // gives the position after them.
  int32_t PasteBlocks(int32_t start, const TClipboard& clipboard);

  // The first match starting in [from, startLimit), paragraph by paragraph.
  bool Find(ITextSearch& matcher, int32_t from, int32_t startLimit, int32_t* start, int32_t* end);

  // Table rows: whether [start, end) covers whole rows of one table.
  bool WholeRows(int32_t start, int32_t end, pugi::xml_node* first, pugi::xml_node* last);
  void CopyRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard);
  // Removes the rows (and their table when none is left) into the clipboard; gives the
  // position where they were.
  int32_t CutRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard);
  // Pastes clipboard rows onto [start, end): above selected whole rows, as the last rows of a
  // table right before a collapsed `start`, or above the row holding `start`. Gives the
  // position after the pasted rows.
  int32_t PasteRows(int32_t start, int32_t end, const TClipboard& clipboard);

  // Bookmarks, keyed by lower-case name; ranges normalised to whole cells and rows.
  const std::map<std::string, TBookmark>& Bookmarks() const { return fBookmarks; }
  const TBookmark* FindBookmark(const std::string& name) const;
  // The ranges of the bookmarks that a later one of the same name (letter case ignored) hides
  // from Bookmarks(), in document order: a file may hold several, though the word processor
  // keeps a name for one bookmark.
  std::vector<std::pair<int32_t, int32_t>> HiddenBookmarkRanges(const std::string& name);
  // Where each text box of the story (w:txbxContent) is anchored, and its paragraphs' text,
  // each ended by a paragraph mark. A text box drawn twice (a drawing and the fallback that
  // older readers show instead) counts once.
  std::vector<std::pair<int32_t, std::u16string>> TextBoxes();
  void BookmarkRange(const TBookmark& bookmark, int32_t* start, int32_t* end);
  static std::string FoldName(const std::string& name);

  // Tables.
  const std::vector<pugi::xml_node>& TopLevelTables();
  void TableRange(pugi::xml_node table, int32_t* start, int32_t* end);
  int32_t NestingLevel(pugi::xml_node table) const;
  // The rows [start, end) touches, in the innermost table holding both ends, and a row's range.
  std::vector<pugi::xml_node> RowsIn(int32_t start, int32_t end);
  void RowRange(pugi::xml_node row, int32_t* start, int32_t* end);
  // The innermost table holding `position`, empty when it is in none.
  pugi::xml_node TableAt(int32_t position);
  bool Alive(pugi::xml_node node) const;

  // For a batched band fill: the pasted rows that follow one another from the one whose
  // paragraph holds `position`, up to `count` of them, while each is a copy of one template
  // with nothing written into it. Gives that template (null where the position is in no
  // such row) and each row's first unit into `rows`.
  const TRowTemplate* UnwrittenPastedRows(int32_t position, int32_t count, std::vector<TUnitId>& rows);
  // A unit's position, and the unit after it (kNoUnit after the last).
  int32_t UnitPosition(TUnitId unit) const { return UnitStart(unit); }
  TUnitId NextUnit(TUnitId unit) const { return fUnits.Next(unit); }
  // Inline objects, for the media room (media/story_objects.cpp). ReplaceByObject replaces
  // [start, end) inside one paragraph by what `place` puts right after `run`, the run that
  // held the first replaced character (its properties still there to copy; emptied runs go
  // afterwards); the object takes `length` positions. Gives the position after it.
  int32_t ReplaceByObject(int32_t start, int32_t end, int32_t length,
                          const std::function<void(pugi::xml_node run)>& place);
  // ReplaceByObject for a band's filling, where a pasted row can keep `object` as a written
  // value (TPastedRows::WriteObject, which says what `use` is given); `use` gives the use's
  // numbers once the row takes it. False, with nothing asked or changed, where
  // ReplaceByObject must do it.
  bool WriteObject(int32_t start, int32_t end, const std::shared_ptr<const IRowObject>& object,
                   const std::function<TObjectUse(pugi::xml_node paragraph, pugi::xml_node table)>& use,
                   int32_t* newEnd);
  // Changes whenever an edit may change what a row or a bookmark's range is.
  uint64_t ContentVersion() const { return fContentVersion; }
  // The position of the first w:drawing at or after `from` that `match` accepts, -1 if none.
  int32_t FindDrawing(int32_t from, const std::function<bool(pugi::xml_node drawing)>& match);
  // The w:drawing at `position`, made this copy's own XML so that it can be changed.
  pugi::xml_node EditDrawing(int32_t position);
  // A drawing id that no part of the document uses.
  uint32_t TakeDrawingId() { return fIds.TakeDrawingId(); }
  pugi::xml_node Root() const { return fXml.document_element(); }
  const std::string& WordPrefix() const;

  // Streams document.xml as it stands now.
  std::unique_ptr<IPartSource> Serialize();
  std::string SerializeToString();

 private:
  friend struct TClipboard;
  enum class TUnitKind { Paragraph, Row };

  bool Is(pugi::xml_node n, const std::string& name) const { return SameName(n.name(), name); }
  // Makes the units of what `root` holds, in order; with `starts`, also the bookmarks whose
  // start and end it meets (a start waits there for its end).
  void BuildUnits(pugi::xml_node root, std::vector<TUnitId>& out, std::map<std::string, pugi::xml_node>* starts);
  // A start whose end never came, named as a bookmark that begins after it in the same table,
  // begins that bookmark: an office suite writes a bookmark over table rows so, a start in
  // the first cell and a second start and its end, of the same name, in the last.
  void JoinOpenStarts(const std::map<std::string, pugi::xml_node>& openStarts);
  // The unit nodes of a row (its paragraphs, nested rows, then itself) in document order.
  std::vector<int32_t> UnitLengths(pugi::xml_node row) const;
  TUnitId NewUnit(pugi::xml_node node);
  TUnitId UnitOf(pugi::xml_node node) const {
    if (TUnitId u = fUnits.UnitOfNode(node); u != kNoUnit) return u;
    return PastedUnitOf(node);
  }
  // A pasted row's paragraph units carry their row's number with the lowest bit set, its
  // stand-in the row's mark unit; the pasted rows know both.
  pugi::xml_node NodeOf(TUnitId unit) const {
    const TUnitPayload payload = fUnits.Payload(unit);
    return payload.IsPastedParagraph() ? PastedNodeOf(unit) : payload.Node();
  }
  TUnitId PastedUnitOf(pugi::xml_node standIn) const;
  pugi::xml_node PastedNodeOf(TUnitId unit) const;
  bool IsRowUnit(TUnitId unit) const { return !IsPastedParagraph(unit) && Is(NodeOf(unit), fNames->tr); }
  const TParagraphText& Paragraph(TUnitId unit) override;
  // The paragraph's text where the cache holds it (to be patched in place), else null.
  TParagraphText* CachedParagraph(TUnitId unit) override { return fParagraphs.Find(unit); }
  // Find's search of one unit from `offset`, match offsets in the unit.
  bool SearchUnit(ITextSearch& matcher, TUnitId u, int32_t offset, size_t startLimit, size_t* s, size_t* e);
  void Invalidate(TUnitId unit) override;
  const TWordNames& Names() const override { return *fNames; }
  pugi::xml_node Holder() override { return fHolder; }
  void TextReplaced(int32_t start, int32_t end, int32_t length) override {
    fEdited = true;
    Shift(start, end, length);
  }
  void ContentChanged() override { ++fContentVersion; }
  void SpliceObject(pugi::xml_node paragraph, int32_t a, int32_t b,
                    const std::function<void(pugi::xml_node run)>& place) override;
  // ReplaceByObject's edit of the XML of `paragraph`, whose text is `flat`.
  void SpliceObjectIn(pugi::xml_node paragraph, const TParagraphText& flat, int32_t a, int32_t b,
                      const std::function<void(pugi::xml_node run)>& place);
  void UpdateLength(TUnitId unit);
  void Shift(int32_t start, int32_t end, int32_t newLength) { fLive->Shift(start, end, newLength); }

  TUnitId FirstUnitIn(pugi::xml_node node) const;
  TUnitId LastUnitIn(pugi::xml_node node) const;
  // FirstUnitIn for a table, remembered from one call to the next.
  TUnitId FirstUnitOfTable(pugi::xml_node table);
  int32_t UnitStart(TUnitId unit) const { return static_cast<int32_t>(fUnits.PositionOf(unit)); }
  TAnchor MarkerAnchor(pugi::xml_node marker);
  TAnchor NextContentAnchor(pugi::xml_node node);
  int32_t Position(TAnchor anchor) {
    return anchor.unit == kNoUnit ? Length() : UnitStart(anchor.unit) + anchor.offset;
  }
  bool FixedMarker(pugi::xml_node marker) const;
  // A bookmark's range as anchors, and whether it may be kept until the content changes.
  struct TAnchorRange {
    TAnchor start, end;
    bool keep = false;
  };
  void WidenToCells(TUnitId uS, TUnitId uE, int32_t s, int32_t e, TAnchorRange& range);
  pugi::xml_node CellOf(TUnitId unit, pugi::xml_node row) const;
  bool IsFirstCell(pugi::xml_node cell, pugi::xml_node row) const;
  bool IsLastCell(pugi::xml_node cell, pugi::xml_node row) const;
  pugi::xml_node Ancestor(pugi::xml_node node, const std::string& name) const;
  pugi::xml_node RowOf(TUnitId unit) const;
  bool IsCellEnd(TUnitId unit);

  bool IsPastedParagraph(TUnitId unit) const { return fUnits.Payload(unit).IsPastedParagraph(); }
  // The rows of first's table from first through last, in document order, made real XML.
  std::vector<pugi::xml_node> MaterializeRows(pugi::xml_node& first, pugi::xml_node& last);
  // The same rows as they stand; with `nestedStandIns`, the stand-ins of tables nested in them
  // go there.
  std::vector<pugi::xml_node> RowsFrom(pugi::xml_node first, pugi::xml_node last,
                                       std::vector<pugi::xml_node>* nestedStandIns = nullptr) const;
  // Moves the two rows out to enclosing rows until both are rows of one table (or one is empty).
  void SameTable(pugi::xml_node& rowS, pugi::xml_node& rowE) const;
  void RemoveBookmarksIn(const std::vector<pugi::xml_node>& removed);
  void RemoveBookmarkMarks(pugi::xml_node node) const;
  // Where pasted rows go for PasteRows(start, end): above `before`, or below `after` (the last
  // row of a table); raises where rows cannot go.
  void PastePlace(int32_t start, int32_t end, pugi::xml_node* before, pugi::xml_node* after);
  // Adds grid columns to the table holding `row` until it has `columns`.
  void WidenGrid(pugi::xml_node row, int32_t columns);
  // Gives a pasted copy its own notes and comments (row_annotations.cpp); `ownRows` says the
  // rows were copied from this story, whose parts their ids refer to.
  void GiveOwnAnnotations(pugi::xml_node copy, bool ownRows);
  void SplitParagraphAfter(pugi::xml_node run, pugi::xml_node after, pugi::xml_node* newRun);
  // The steps of ReplaceText in one paragraph: the w:t the new text goes into (and where in
  // it), deleting [a, b), inserting the text, and measuring the paragraphs again.
  pugi::xml_node InsertionPoint(pugi::xml_node paragraph, const TParagraphText& flat, int32_t a, int32_t* insertAt);
  void DeleteText(const TParagraphText& flat, int32_t a, int32_t b, pugi::xml_node insertT);
  int32_t InsertText(pugi::xml_node insertT, int32_t insertAt, const std::u16string& text);
  void Remeasure(TUnitId unit, const std::u16string& text, int32_t newLength);
  pugi::xml_node SplitElement(pugi::xml_node element, pugi::xml_node after);

  pugi::xml_document fXml;
  pugi::xml_node fBody;
  pugi::xml_node fHolder;  // detached rows of the clipboard live here, never written
  std::unique_ptr<TWordNames> fNames;
  TUnitIndex fUnits;
  TParagraphCache fParagraphs;
  std::shared_ptr<TLivePositions> fLive = std::make_shared<TLivePositions>();
  std::map<std::string, TBookmark> fBookmarks;
  std::vector<TBookmark> fHiddenBookmarks;  // hidden by a later one of their name, in document order
  std::vector<pugi::xml_node> fTopTables;
  bool fTablesDirty = true;
  bool fEdited = false;
  // Bumped by every edit that may change what a copied row or a bookmark's range is.
  uint64_t fContentVersion = 0;
  // The table whose grid a paste found wide enough for `fWideColumns`, at that version.
  pugi::xml_node_struct* fWideTable = nullptr;
  uint64_t fWideVersion = 0;
  int32_t fWideColumns = 0;
  std::unique_ptr<TPastedRows> fPasted;
  // A paste's new units and the nodes of a row it copies whole, kept from paste to paste: the
  // engine pastes one row per record, and each paste would otherwise grow them afresh.
  std::vector<TUnitId> fPasteUnits;
  std::vector<pugi::xml_node_struct*> fPasteNodes;
  pugi::xml_node fAddedParagraph;  // the paragraph the host put after a final table
  pugi::xml_node fRangeTable;      // the table FirstUnitOfTable last looked at, and its first unit
  TUnitId fRangeFirst = kNoUnit;
  TRowIds fIds;
  IRowCopyParts* fCopyParts = nullptr;
};

}  // namespace docmill::dochost
