// The native host's ranges over a document's stories, its tables, rows and bookmarks. Each
// holds its document alive and resolves its positions anew at each call, so it follows every
// edit; a story range keeps live positions of its own.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/clean_value.h"
#include "docmill/rtl/sysutils.h"
#include "find/batch_replace.h"
#include "automation/native_document.h"
#include "automation/native_find.h"
#include "automation/native_selection.h"

namespace docmill::dochost::native {

using namespace automation;

namespace {

// A range of the main story, kept as a function that yields its positions. Whether it follows
// edits depends on that function: one that looks up a bookmark or table does, one that returns
// fixed numbers does not.
class TNativeRange : public IRange {
 public:
  TNativeRange(std::shared_ptr<TNativeDocument> doc, std::function<void(int32_t*, int32_t*)> resolve)
      : fDoc(std::move(doc)), fResolve(std::move(resolve)) {}
  void Select() override {
    int32_t s, e;
    Resolve(&s, &e);
    fDoc->Selection().Set(s, e);
  }
  void Copy() override {
    int32_t s, e;
    Resolve(&s, &e);
    TStory& story = fDoc->Story();
    TClipboard& clipboard = fDoc->App().clipboard;
    pugi::xml_node first, last;
    // A range of whole table rows goes to the clipboard as rows, anything else as plain text.
    if (story.WholeRows(s, e, &first, &last)) {
      story.CopyRows(first, last, clipboard);
    } else {
      // The text is read before the clipboard is emptied, so a failure in reading leaves the old
      // content in place.
      std::u16string text = story.Text(s, e);
      clipboard.Clear();
      clipboard.text = text;
    }
  }
  int32_t Start() override {
    int32_t s, e;
    Resolve(&s, &e);
    return s;
  }
  int32_t End() override {
    int32_t s, e;
    Resolve(&s, &e);
    return e;
  }
  std::string Text() override {
    int32_t s, e;
    Resolve(&s, &e);
    return Utf16ToUtf8(fDoc->Story().Text(s, e));
  }
  std::shared_ptr<ITables> Tables() override {
    // The function below gets copies of the document and the resolver, not this range, because the
    // tables object may outlive it.
    std::shared_ptr<TNativeDocument> doc = fDoc;
    auto resolve = fResolve;
    return fDoc->MakeTables([doc, resolve]() {
      int32_t s, e;
      resolve(&s, &e);
      TStory& story = doc->Story();
      // A range inside a table: that (innermost) table. Otherwise the top-level tables it meets.
      if (pugi::xml_node table = story.TableAt(s)) {
        int32_t ts, te;
        story.TableRange(table, &ts, &te);
        // A range that starts in a table but ends beyond it falls through: 12..40 with a table at
        // 10..30 is answered with the top-level tables it meets.
        if (e <= te) return std::vector<pugi::xml_node>{table};
      }
      std::vector<pugi::xml_node> inside;
      for (pugi::xml_node t : story.TopLevelTables()) {
        int32_t ts, te;
        story.TableRange(t, &ts, &te);
        // Touching at an edge is not meeting. For a range 5..25, a table at 10..20 counts, but one
        // at 0..5 fails te > s and one at 25..40 fails ts < e. An empty range is treated as one
        // position wide.
        if (ts < std::max(e, s + 1) && te > s) inside.push_back(t);
      }
      return inside;
    });
  }
  std::shared_ptr<IRows> Rows() override;
  void CopyParagraphs() override {
    int32_t s, e;
    Resolve(&s, &e);
    if (!fDoc->Story().CopyBlocks(s, e, fDoc->App().clipboard))
      throw EAutomationError(
          "Range.CopyParagraphs: the range does not cover whole paragraphs and tables of one cell "
          "or of the body");
  }
  void Delete() override {
    int32_t s, e;
    Resolve(&s, &e);
    fDoc->Story().DeleteRange(s, e);
  }
  IBatchReplace* BatchReplace() override {
    // Made at the first call and kept. Its callbacks point back to this range, so the returned
    // pointer is good only while the range lives.
    if (!fBatch)
      fBatch = MakeBatchReplace([this]() -> TStory& { return fDoc->Story(); },
                                [this](int32_t* s, int32_t* e) { Resolve(s, e); }, CleanValue);
    return fBatch.get();
  }

 private:
  void Resolve(int32_t* s, int32_t* e) {
    // Asked only for its check: the functions made by Range() and RangeOf() do not look whether
    // the document is closed.
    fDoc->Story();
    fResolve(s, e);
  }
  std::shared_ptr<TNativeDocument> fDoc;
  std::function<void(int32_t*, int32_t*)> fResolve;
  std::unique_ptr<IBatchReplace> fBatch;
};

// A range over a whole story other than through the selection: it keeps its own live
// positions in its story and searches and writes there.
class TStoryRange : public IRange {
 public:
  TStoryRange(std::shared_ptr<TNativeDocument> doc, std::shared_ptr<TStory> story, std::string part)
      : fDoc(std::move(doc)),
        fStory(std::move(story)),
        fPart(std::move(part)),
        fStart(fStory->Live(0)),
        fEnd(fStory->Live(fStory->Length())),
        fFind(std::make_unique<TNativeFind>(*fDoc, fStart, fEnd, fStory.get())) {}
  void Select() override {
    Story();
    throw EAutomationError("Select: only the main story can hold the selection");
  }
  void Copy() override {
    std::u16string text = Story().Text(fStart.Get(), fEnd.Get());
    TClipboard& clipboard = fDoc->App().clipboard;
    clipboard.Clear();
    clipboard.text = text;
  }
  // The comma runs Story() first, so a closed document raises before a position is read.
  int32_t Start() override { return Story(), fStart.Get(); }
  int32_t End() override { return Story(), fEnd.Get(); }
  std::string Text() override { return Utf16ToUtf8(Story().Text(fStart.Get(), fEnd.Get())); }
  std::shared_ptr<ITables> Tables() override {
    Story();
    return fDoc->MakeTables([] { return std::vector<pugi::xml_node>{}; });
  }
  // Tables and rows are those of the main story only.
  std::shared_ptr<IRows> Rows() override;
  IFind& Find() override { return Story(), *fFind; }
  void SetText(const std::string& text) override {
    TStory& story = Story();
    // The start is read before the replacement, since the edit may move the live positions; both
    // are set again afterwards so that the range covers the text just written. The min and max
    // accept the two positions in either order.
    const int32_t start = std::min(fStart.Get(), fEnd.Get());
    int32_t end = story.ReplaceText(start, std::max(fStart.Get(), fEnd.Get()), CleanValue(text));
    fStart.Set(start);
    fEnd.Set(end);
  }
  IBatchReplace* BatchReplace() override {
    if (!fBatch)
      fBatch = MakeBatchReplace([this]() -> TStory& { return Story(); },
                                [this](int32_t* s, int32_t* e) { *s = fStart.Get(), *e = fEnd.Get(); }, CleanValue);
    return fBatch.get();
  }
  IMedia* Media() override {
    // The document's media are fetched through a callback, so they are made only when a picture or
    // link needs them. The part name goes along because this story lives in another part than the
    // main one.
    if (!fMedia)
      fMedia = std::make_unique<TStoryMedia>(
          [this]() -> TStory& { return Story(); }, [this]() -> TStory& { return fDoc->Story(); },
          [this]() -> TDocumentMedia& { return fDoc->Media(); }, fPart, fStart, fEnd);
    return fMedia.get();
  }

 private:
  TStory& Story() {
    fDoc->Story();  // raises once the document is closed
    return *fStory;
  }
  std::shared_ptr<TNativeDocument> fDoc;
  std::shared_ptr<TStory> fStory;
  std::string fPart;
  // The two positions must stay declared before fFind: members are built in this order, and the
  // find keeps references to both. They are destroyed in reverse, so the find goes first.
  TLivePosition fStart;
  TLivePosition fEnd;
  std::unique_ptr<TNativeFind> fFind;
  std::unique_ptr<IBatchReplace> fBatch;
  std::unique_ptr<TStoryMedia> fMedia;
};

// Numbers the stories from 1 in the order of StoryParts(). The first use of any member reads the
// other stories, so even Count can raise on a part that cannot be read.
class TNativeStoryRanges : public IStoryRanges {
 public:
  explicit TNativeStoryRanges(std::shared_ptr<TNativeDocument> doc) : fDoc(std::move(doc)) {}
  int32_t Count() override { return static_cast<int32_t>(fDoc->StoryParts().size()); }
  std::shared_ptr<IRange> Item(int32_t index) override {
    const auto& parts = fDoc->StoryParts();
    if (index < 1 || index > static_cast<int32_t>(parts.size()))
      throw EAutomationError("The requested member of the collection does not exist (story " + std::to_string(index) +
                             " of " + std::to_string(parts.size()) + ")");
    // The main story gets the ordinary document range, which can be selected and has tables and
    // rows.
    if (index == 1) return fDoc->Range();
    const auto& part = parts[static_cast<size_t>(index - 1)];
    // Each call makes a new range with positions and a Find of its own, so a search series goes on
    // only if the caller keeps the range.
    return std::make_shared<TStoryRange>(fDoc, part.story, part.partName);
  }
  std::string PartName(int32_t index) override {
    const auto& parts = fDoc->StoryParts();
    // An index out of range gives an empty name, as the main story at index 1 does; the result
    // alone does not tell the two apart.
    if (index < 1 || index > static_cast<int32_t>(parts.size())) return {};
    return parts[static_cast<size_t>(index - 1)].partName;
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
};

// A table kept as an XML node. The node is a bare handle that does not keep its element alive, so
// each use first asks the story whether the table still exists.
class TNativeTable : public ITable {
 public:
  TNativeTable(std::shared_ptr<TNativeDocument> doc, pugi::xml_node table) : fDoc(std::move(doc)), fTable(table) {}
  int32_t NestingLevel() override { return Story().NestingLevel(fTable); }
  std::shared_ptr<IRange> Range() override {
    Story();
    // Copied for the function below, which may run after this table object is gone.
    std::shared_ptr<TNativeDocument> doc = fDoc;
    pugi::xml_node table = fTable;
    return fDoc->MakeRange([doc, table](int32_t* s, int32_t* e) {
      // The check is repeated at each use of the range, since the table may be deleted between two
      // calls.
      if (!doc->Story().Alive(table)) throw EAutomationError("The table has been deleted");
      doc->Story().TableRange(table, s, e);
    });
  }
  // What Range()->Select() does, without making the range: the engine selects its band's
  // table before every row it pastes.
  void Select() override {
    int32_t s, e;
    Story().TableRange(fTable, &s, &e);
    fDoc->Selection().Set(s, e);
  }

 private:
  TStory& Story() {
    TStory& story = fDoc->Story();
    // Must come before any use of fTable: positions asked for a deleted table would be read
    // through a dead handle.
    if (!story.Alive(fTable)) throw EAutomationError("The table has been deleted");
    return story;
  }
  std::shared_ptr<TNativeDocument> fDoc;
  pugi::xml_node fTable;
};

// The rows a range touched when it was asked; a pasted row that is edited later becomes a
// row object of its own, so a row is looked up again rather than kept.
class TNativeRows : public IRows {
 public:
  TNativeRows(std::shared_ptr<TNativeDocument> doc, std::vector<pugi::xml_node> rows)
      : fDoc(std::move(doc)), fRows(std::move(rows)) {}
  int32_t Count() override { return static_cast<int32_t>(fRows.size()); }
  std::shared_ptr<IRow> Item(int32_t index) override;

 private:
  std::shared_ptr<TNativeDocument> fDoc;
  std::vector<pugi::xml_node> fRows;
};

// Stands here and not in the class because TNativeRows has to be complete first; the list is
// empty, so Count is 0 and each Item raises.
std::shared_ptr<IRows> TStoryRange::Rows() {
  Story();
  return std::make_shared<TNativeRows>(fDoc, std::vector<pugi::xml_node>{});
}

// One row, kept as a bare node like a table. Its range raises once the row is deleted or replaced
// by an edit, and the caller then has to ask for the rows again.
class TNativeRow : public IRow {
 public:
  TNativeRow(std::shared_ptr<TNativeDocument> doc, pugi::xml_node row) : fDoc(std::move(doc)), fRow(row) {}
  std::shared_ptr<IRange> Range() override {
    std::shared_ptr<TNativeDocument> doc = fDoc;
    pugi::xml_node row = fRow;
    return fDoc->MakeRange([doc, row](int32_t* s, int32_t* e) {
      if (!doc->Story().Alive(row)) throw EAutomationError("The table row has been deleted or edited");
      doc->Story().RowRange(row, s, e);
    });
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
  pugi::xml_node fRow;
};

std::shared_ptr<IRow> TNativeRows::Item(int32_t index) {
  if (index < 1 || index > Count())
    throw EAutomationError("The requested member of the collection does not exist (row " + std::to_string(index) +
                           " of " + std::to_string(fRows.size()) + ")");
  return std::make_shared<TNativeRow>(fDoc, fRows[static_cast<size_t>(index - 1)]);
}

std::shared_ptr<IRows> TNativeRange::Rows() {
  int32_t s, e;
  Resolve(&s, &e);
  // The list of rows is fixed at this point: rows pasted later are not in it, and a deleted one
  // still counts but raises when its range is used.
  return std::make_shared<TNativeRows>(fDoc, fDoc->Story().RowsIn(s, e));
}

// Keeps the function that lists the tables, not a list. Numbers therefore mean the tables of the
// moment: after the first of three is deleted, Item(2) is the former third, and a loop that
// deletes should run from the last to the first.
class TNativeTables : public ITables {
 public:
  TNativeTables(std::shared_ptr<TNativeDocument> doc, std::function<std::vector<pugi::xml_node>()> list)
      : fDoc(std::move(doc)), fList(std::move(list)) {}
  int32_t Count() override { return static_cast<int32_t>(fList().size()); }
  std::shared_ptr<ITable> Item(int32_t index) override {
    // Listed once per call, so that the bounds check and the element come from the same list.
    std::vector<pugi::xml_node> tables = fList();
    if (index < 1 || index > static_cast<int32_t>(tables.size()))
      throw EAutomationError("The requested member of the collection does not exist (table " + std::to_string(index) +
                             " of " + std::to_string(tables.size()) + ")");
    return fDoc->MakeTable(tables[index - 1]);
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
  std::function<std::vector<pugi::xml_node>()> fList;
};

// Holds the bookmark's name and not a pointer to it, as edits may remove or rebuild the entry;
// each use looks the name up again and raises if it is gone.
class TNativeBookmark : public IBookmark {
 public:
  TNativeBookmark(std::shared_ptr<TNativeDocument> doc, std::string name)
      : fDoc(std::move(doc)), fName(std::move(name)) {}
  std::string Name() override { return fName; }
  std::shared_ptr<IRange> Range() override {
    std::shared_ptr<TNativeDocument> doc = fDoc;
    std::string name = fName;
    auto resolve = [doc, name](int32_t* s, int32_t* e) {
      TStory& story = doc->Story();
      const TBookmark* b = story.FindBookmark(name);
      if (!b) throw EAutomationError("The bookmark \"" + name + "\" no longer exists");
      story.BookmarkRange(*b, s, e);
    };
    // The range is worked out when it is used (the bookmark moves with every edit); here it
    // is enough that the bookmark still exists.
    if (!fDoc->Story().FindBookmark(fName)) throw EAutomationError("The bookmark \"" + fName + "\" no longer exists");
    return fDoc->MakeRange(resolve);
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
  std::string fName;
};

// Count and Item by number see the visible bookmarks only, whereas Exists and Item by name ask the
// story without that filter. Looping over the numbers may thus miss a bookmark that can be had by
// name.
class TNativeBookmarks : public IBookmarks {
 public:
  explicit TNativeBookmarks(std::shared_ptr<TNativeDocument> doc) : fDoc(std::move(doc)) {}
  int32_t Count() override { return static_cast<int32_t>(fDoc->VisibleBookmarks().size()); }
  bool Exists(const std::string& name) override { return fDoc->Story().FindBookmark(name) != nullptr; }
  std::shared_ptr<IBookmark> Item(const std::string& name) override {
    const TBookmark* b = fDoc->Story().FindBookmark(name);
    if (!b) throw EAutomationError("The requested member of the collection does not exist (bookmark \"" + name + "\")");
    return std::make_shared<TNativeBookmark>(fDoc, b->name);
  }
  std::shared_ptr<IBookmark> Item(int32_t index) override {
    std::vector<const TBookmark*> visible = fDoc->VisibleBookmarks();
    if (index < 1 || index > static_cast<int32_t>(visible.size()))
      throw EAutomationError("The requested member of the collection does not exist (bookmark " +
                             std::to_string(index) + " of " + std::to_string(visible.size()) + ")");
    // The numbers are those BookmarkNumberAt returns, as both count the same list from 1. The name
    // is copied out, so the pointers are not needed after this call.
    return std::make_shared<TNativeBookmark>(fDoc, visible[index - 1]->name);
  }
  std::vector<std::pair<int32_t, int32_t>> HiddenRanges(const std::string& name) override {
    return fDoc->Story().HiddenBookmarkRanges(name);
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
};

}  // namespace

std::shared_ptr<IRange> TNativeDocument::MakeRange(std::function<void(int32_t*, int32_t*)> resolve) {
  // shared_from_this needs a document that is already owned by a shared_ptr, so none of these
  // makers may be called from the constructor.
  return std::make_shared<TNativeRange>(shared_from_this(), std::move(resolve));
}

std::shared_ptr<ITables> TNativeDocument::MakeTables(std::function<std::vector<pugi::xml_node>()> list) {
  return std::make_shared<TNativeTables>(shared_from_this(), std::move(list));
}

std::shared_ptr<ITable> TNativeDocument::MakeTable(pugi::xml_node table) {
  return std::make_shared<TNativeTable>(shared_from_this(), table);
}

std::shared_ptr<IRange> TNativeDocument::RangeOf(int32_t start, int32_t end) {
  const int32_t length = Story().Length();
  // An empty range is allowed, also at the very end: in a story of length 10, 10..10 passes and
  // 10..11 raises.
  if (start < 0 || end < start || end > length)
    throw EAutomationError("Document.Range: the positions " + std::to_string(start) + " to " + std::to_string(end) +
                           " lie outside the story of " + std::to_string(length));
  // The two numbers are fixed. They are checked against the length only here and do not move when
  // text before them is edited.
  return MakeRange([start, end](int32_t* s, int32_t* e) {
    *s = start;
    *e = end;
  });
}

std::shared_ptr<IRange> TNativeDocument::Range() {
  Story();
  // A bare pointer is enough, since the range made from it holds the document and the document
  // holds the story. The length is asked at each use, so the range covers the whole story after
  // edits too.
  TStory* story = fStory.get();
  return MakeRange([story](int32_t* s, int32_t* e) {
    *s = 0;
    *e = story->Length();
  });
}

std::vector<IDocument::TTextBox> TNativeDocument::TextBoxes() {
  std::vector<TTextBox> out;
  for (auto& [anchor, text] : Story().TextBoxes()) out.push_back({anchor, Utf16ToUtf8(text)});
  return out;
}

std::shared_ptr<IBookmarks> TNativeDocument::Bookmarks() {
  Story();
  return std::make_shared<TNativeBookmarks>(shared_from_this());
}

std::shared_ptr<ITables> TNativeDocument::Tables() {
  // Raises at once on a closed document, not only when the tables are first listed.
  Story();
  TStory* story = fStory.get();
  return MakeTables([story] { return story->TopLevelTables(); });
}

std::shared_ptr<IStoryRanges> TNativeDocument::StoryRanges() {
  Story();
  return std::make_shared<TNativeStoryRanges>(shared_from_this());
}

}  // namespace docmill::dochost::native
