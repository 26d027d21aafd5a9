// The native document host's automation objects over TStory. The application owns its
// clipboard and its list of open documents; a document owns its package and story and its
// selection; ranges, bookmarks and tables hold their document alive and resolve their
// positions anew at each call, so they follow every edit.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <vector>

#include "docmill/dochost/native.h"
#include "docmill/rtl/sysutils.h"
#include "batch_replace.h"
#include "converter.h"
#include "matcher.h"
#include "package.h"
#include "story.h"

extern char** environ;

namespace docmill::dochost {

namespace {

using namespace automation;

class TNativeDocument;

// Shared by the application and its documents, so it lives until the last of them is gone. `open`
// owns nothing: a document adds itself when constructed, Close takes it out, and the destructor
// calls Close if nobody did, so no pointer outlasts its document. The last entry is the document
// whose selection the application hands out.
struct TAppState {
  TNativeHostOptions options;
  TClipboard clipboard;
  std::vector<TNativeDocument*> open;
};

// Parts whose drawing and content-control ids may share one space with the main story's
// (headers, footers, notes, comments, and parts a content type does not name): a copy made in
// the story must not take theirs, so every XML part but the main one is looked through.
bool HoldsUniqueIds(const std::string& partName) {
  // The size test keeps size() - 4 from wrapping below zero for shorter names. "word/header1.xml"
  // gives true, "word/media/image1.png" false, and the package's content-type list is XML but no
  // part of the document's contents.
  return partName.size() > 4 && partName.compare(partName.size() - 4, 4, ".xml") == 0 &&
         partName.rfind("[Content_Types]", 0) != 0;
}

// The characters a written value may carry: XML's own, with CR, LF and CR LF as one
// paragraph mark (CR), VT kept for line breaks and TAB for tabs.
std::u16string CleanText(std::u16string text) {
  // Cleaned in place: the text only ever gets shorter.
  size_t o = 0;
  // o counts the units kept and never passes i, so a write cannot spoil a unit still to be read.
  // Example: "a", CR, LF, "b", LF, "c" comes out as "a", CR, "b", CR, "c".
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x20 && c < 0xD800) {
      text[o++] = c;
    } else if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      text[o++] = u'\r';
    } else if (c == u'\n') {
      text[o++] = u'\r';
    } else if (c == 9 || c == 11) {
      text[o++] = c;
    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      // 0xFFFE and 0xFFFF have to be caught here, since the last branch would let them through
      // with the other characters above the surrogates.
      continue;
    } else if (c >= 0xD800 && c < 0xDC00) {
      // A high surrogate is kept only together with its low half. Alone, at the end of the text or
      // before anything else, it is dropped, because XML cannot hold it; the next branch does the
      // same for a lone low half.
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        text[o++] = c;
        text[o++] = text[++i];
      }
    } else if (c >= 0xDC00 && c < 0xE000) {
      continue;
    } else {
      text[o++] = c;
    }
  }
  text.resize(o);
  return text;
}

// Also handed to MakeBatchReplace, so that a batch prepares a value just as SetText does.
std::u16string CleanValue(const std::string& value) { return CleanText(Utf8ToUtf16(value)); }

class TNativeSelection;

// The ranges, tables, rows and bookmarks handed out hold a shared pointer to their document, taken
// with shared_from_this, so a document must itself be owned by a shared_ptr. Close only marks it
// and takes it off the application's list; story and package stay in memory until the last holder
// lets go.
class TNativeDocument : public IDocument, public std::enable_shared_from_this<TNativeDocument> {
 public:
  TNativeDocument(std::shared_ptr<TAppState> app, std::unique_ptr<TPackage> package, std::shared_ptr<TStory> story);
  // Defined further down, after TNativeSelection, because destroying fSelection needs the complete
  // type.
  ~TNativeDocument() override;

  std::shared_ptr<IRange> Range() override;
  std::shared_ptr<IBookmarks> Bookmarks() override;
  std::shared_ptr<ITables> Tables() override;
  void SaveAs(const std::string& path) override;
  void Close() override;
  std::string FullName() override { return fFullName; }

  // Work on the main story comes through here so that it raises after Close. Code that must still
  // run on a closed document, such as the destructor, uses fStory directly.
  TStory& Story() {
    if (fClosed) throw EAutomationError("The document has been closed");
    return *fStory;
  }
  TNativeSelection& Selection() { return *fSelection; }
  TAppState& App() { return *fApp; }
  bool Closed() const { return fClosed; }
  std::shared_ptr<IRange> MakeRange(std::function<void(int32_t*, int32_t*)> resolve);
  std::shared_ptr<ITables> MakeTables(std::function<std::vector<pugi::xml_node>()> list);
  std::shared_ptr<ITable> MakeTable(pugi::xml_node table);
  std::shared_ptr<IStoryRanges> StoryRanges() override;
  // The main story, then the other stories, read from their parts at the first call.
  struct TStoryPart {
    std::string partName;  // empty for the main story
    std::shared_ptr<TStory> story;
  };
  const std::vector<TStoryPart>& StoryParts();
  // The enclosing visible bookmark of a position as its number for Bookmarks.Item, 0 if none.
  int32_t BookmarkNumberAt(int32_t position);
  std::vector<const TBookmark*> VisibleBookmarks();

 private:
  std::shared_ptr<TAppState> fApp;
  std::unique_ptr<TPackage> fPackage;
  std::shared_ptr<TStory> fStory;
  std::unique_ptr<TNativeSelection> fSelection;
  // Empty until StoryParts() is first called. SaveAs walks it without filling it, so headers and
  // notes that nobody asked for are not parsed just to be saved.
  std::vector<TStoryPart> fStoryParts;
  std::string fFullName;
  bool fClosed = false;
};

// ----- Find ----------------------------------------------------------------------------

class TNativeFind : public IFind {
 public:
  // The selection's search in the main story; with `story`, a story range's search in that
  // story, whose series begin at the range's start.
  TNativeFind(TNativeDocument& doc, int32_t* selStart, int32_t* selEnd, TStory* story = nullptr)
      : fDoc(doc), fStory(story), fSelStart(selStart), fSelEnd(selEnd) {
    // The story keeps the address of fAnchor and moves the number along with its edits, so the
    // place where a wrapped search stops stays right while matches are being replaced. The find
    // must therefore stay where it is in memory.
    Story().Track(&fAnchor);
  }
  ~TNativeFind() override = default;
  // The destructor does not do this, so the owner has to call it before the find is destroyed;
  // otherwise the story would keep the address of a dead variable.
  void Detach(TStory& story) { story.Untrack(&fAnchor); }

  void ClearFormatting() override { Changed(); }
  void SetText(const std::string& text) override {
    fText = text;
    Changed();
  }
  std::string Text() override { return fText; }
  IReplacement& Replacement() override { return fReplacementView; }
  void SetForward(bool value) override { fForward = value, Changed(); }
  void SetWrap(int32_t value) override { fWrap = value, Changed(); }
  void SetFormat(bool value) override { fFormat = value, Changed(); }
  void SetMatchCase(bool value) override { fMatchCase = value, Changed(); }
  void SetMatchWholeWord(bool value) override { fWholeWord = value, Changed(); }
  void SetMatchAllWordForms(bool value) override { fWordForms = value, Changed(); }
  void SetMatchSoundsLike(bool value) override { fSoundsLike = value, Changed(); }
  void SetMatchWildcards(bool value) override { fWildcards = value, Changed(); }

  // One call gives one match: it puts the selection (or the story range) on it and returns true,
  // and the next call goes on from the end of what is then selected, which after a SetText is the
  // end of the new text. A series ends with false, at the end of the story or, with
  // wdFindContinue, after a second pass from 0 to the anchor. An empty search text gives false
  // without starting a series.
  bool Execute() override {
    TStory& story = Story();
    // The setters take any value and the unsupported ones are refused only here, so a caller may
    // set them to false, or to true and back, without an error.
    if (fWholeWord || fWordForms || fSoundsLike)
      throw EAutomationError("Find: whole words, all word forms and sounds-like matching are not supported");
    if (!fForward) throw EAutomationError("Find: searching backwards is not supported");
    if (fText.empty()) return false;
    if (fNewSession) {
      // Compiling comes first because it can raise on a bad pattern; fNewSession is then still
      // true and the next Execute starts afresh.
      fMatcher = Compiled();
      fAnchor = *fSelStart;
      fFromStart = true;
      fWrapped = false;
      fNewSession = false;
    }
    int32_t s = 0, e = 0;
    // A new story range spans its whole story, so its first search has to begin at the range's
    // start; from its end there would be nothing left to find. The selection's search goes on from
    // the selection's end in either case.
    int32_t from = fStory && fFromStart ? *fSelStart : *fSelEnd;
    fFromStart = false;
    if (!fWrapped) {
      if (story.Find(*fMatcher, from, story.Length(), &s, &e)) return Found(s, e);
      if (fWrap != wdFindContinue) return Finished();
      // Later calls of the series now skip the first pass. With the anchor at 40 in a story of
      // 100, the matches from the selection's end up to 100 come first, then those from 0 up to
      // the anchor.
      fWrapped = true;
      from = 0;
    }
    if (story.Find(*fMatcher, from, fAnchor, &s, &e)) return Found(s, e);
    return Finished();
  }

 private:
  void Changed() { fNewSession = true; }
  TStory& Story() {
    // Asked for even when the search is in another story, since that story does not know whether
    // the document is closed.
    TStory& main = fDoc.Story();  // raises once the document is closed
    return fStory ? *fStory : main;
  }
  // The engine prepares the same few searches once per record: compile each only once.
  std::shared_ptr<TMatcher> Compiled() {
    // The few searches of a band's record come round again and again: look at them first,
    // without making a key.
    for (const TRecent& r : fRecent)
      if (r.wildcards == fWildcards && r.matchCase == fMatchCase && r.text == fText) return r.matcher;
    std::shared_ptr<TMatcher> matcher = Lookup();
    // fRecent works as a ring: it grows to kRecent entries, after which fNextRecent overwrites the
    // one stored longest ago, however often it was used since. When Lookup raises, nothing has
    // been stored.
    if (fRecent.size() < kRecent) fRecent.push_back({});
    TRecent& slot = fRecent[fNextRecent];
    fNextRecent = (fNextRecent + 1) % kRecent;
    slot = {fText, fWildcards, fMatchCase, matcher};
    return matcher;
  }
  std::shared_ptr<TMatcher> Lookup() {
    std::string key = fText;
    // The tail has a fixed length, so one text searched in different ways gets different keys:
    // "ab" as plain text with case ignored becomes "ab", the byte 1 and "pi".
    key += fWildcards ? "\x01w" : "\x01p";
    key += fMatchCase ? 'c' : 'i';
    auto it = fCompiled.find(key);
    if (it != fCompiled.end()) return it->second;
    std::u16string text = Utf8ToUtf16(fText);
    // Counted in UTF-16 units, so a character beyond the basic plane takes two. A text found in
    // the map above has already passed this test.
    if (text.size() > 255) throw EAutomationError("Find: the search text is longer than 255 characters");
    auto matcher = std::make_shared<TMatcher>(text, fWildcards, fMatchCase);
    // Emptying the whole map keeps it bounded without tracking use. The matchers are shared, so
    // the one in fMatcher and those in fRecent live on.
    if (fCompiled.size() >= 256) fCompiled.clear();
    fCompiled.emplace(std::move(key), matcher);
    return matcher;
  }
  bool Found(int32_t s, int32_t e) {
    *fSelStart = s;
    *fSelEnd = e;
    return true;
  }
  bool Finished() {
    fNewSession = true;  // a further Execute begins a new series
    return false;
  }
  // The replacement text is kept for the caller; Execute never replaces by itself.
  struct TReplacementView : IReplacement {
    void ClearFormatting() override {}
    // Does not call Changed(): a new replacement text between two calls of Execute leaves the
    // running series where it is.
    void SetText(const std::string& value) override { text = value; }
    std::string Text() override { return text; }
    std::string text;
  };

  TNativeDocument& fDoc;
  TStory* fStory;
  int32_t* fSelStart;
  int32_t* fSelEnd;
  int32_t fAnchor = 0;
  bool fWrapped = false;
  bool fFromStart = false;
  bool fNewSession = true;
  std::shared_ptr<TMatcher> fMatcher;
  std::map<std::string, std::shared_ptr<TMatcher>> fCompiled;
  struct TRecent {
    std::string text;
    bool wildcards = false, matchCase = false;
    std::shared_ptr<TMatcher> matcher;
  };
  static constexpr size_t kRecent = 16;
  std::vector<TRecent> fRecent;
  size_t fNextRecent = 0;
  std::string fText;
  TReplacementView fReplacementView;
  bool fForward = true, fFormat = false, fMatchCase = false, fWholeWord = false, fWordForms = false,
       fSoundsLike = false, fWildcards = false;
  int32_t fWrap = 0;
};

// ----- Selection -----------------------------------------------------------------------

class TNativeSelection : public ISelection {
 public:
  explicit TNativeSelection(TNativeDocument& doc) : fDoc(doc) {
    // The story tracks the addresses of fStart and fEnd and moves them as it is edited. The
    // methods below therefore copy a position they need after an edit into a local first.
    TStory& story = doc.Story();
    story.Track(&fStart);
    story.Track(&fEnd);
    fFind = std::make_unique<TFindHolder>(doc, &fStart, &fEnd);
  }
  // Has to run while the story still exists and before the selection is destroyed; the document's
  // destructor sees to both.
  void Detach(TStory& story) {
    story.Untrack(&fStart);
    story.Untrack(&fEnd);
    fFind->find.Detach(story);
  }

  int32_t Start() override { return fStart; }
  int32_t End() override { return fEnd; }
  void Set(int32_t start, int32_t end) {
    fStart = start;
    fEnd = end;
  }
  std::string Text() override {
    TStory& story = fDoc.Story();
    // A collapsed selection reads as the one character after it: with both ends at 5 the text is
    // that of [5, 6).
    return Utf16ToUtf8(story.Text(fStart, fEnd > fStart ? fEnd : fStart + 1));
  }
  void SetText(const std::string& text) override {
    TStory& story = fDoc.Story();
    // Set takes the two ends in either order, hence min and max. The start is held in a local
    // because ReplaceText may move fStart itself; afterwards the selection covers the text just
    // written.
    int32_t start = std::min(fStart, fEnd);
    int32_t end = story.ReplaceText(start, std::max(fStart, fEnd), CleanValue(text));
    Set(start, end);
  }
  void Collapse(int32_t direction) override {
    // A direction other than wdCollapseStart collapses to the end.
    if (direction == wdCollapseStart) fEnd = fStart;
    else fStart = fEnd;
  }
  int32_t BookmarkID() override { return fDoc.BookmarkNumberAt(fStart); }
  void Paste() override {
    TStory& story = fDoc.Story();
    TClipboard& clipboard = fDoc.App().clipboard;
    // Rows win over text when the clipboard has them. In both cases the selection ends up
    // collapsed at the position the story returns, so a following Paste does not replace what was
    // just pasted.
    if (!clipboard.rows.empty()) {
      int32_t at = story.PasteRows(fStart, fEnd, clipboard);
      Set(at, at);
    } else if (clipboard.owner || !clipboard.text.empty()) {
      // The story keeps only what a w:t can hold of it (copied cell marks are dropped).
      int32_t at = story.ReplaceText(fStart, fEnd, clipboard.text);
      Set(at, at);
    } else {
      throw EAutomationError("Paste: the clipboard is empty");
    }
  }
  void Cut() override {
    TStory& story = fDoc.Story();
    TClipboard& clipboard = fDoc.App().clipboard;
    pugi::xml_node first, last;
    // Whole table rows go to the clipboard as rows and not as text, which is what lets Paste
    // insert them as rows again.
    if (story.WholeRows(fStart, fEnd, &first, &last)) {
      int32_t at = story.CutRows(first, last, clipboard);
      Set(at, at);
      return;
    }
    // With nothing selected the clipboard keeps what it had.
    if (fStart == fEnd) return;
    std::u16string text = story.Text(fStart, fEnd);
    int32_t start = fStart;
    story.ReplaceText(fStart, fEnd, u"");
    // Comes after the edit, so a ReplaceText that raises leaves the clipboard as it was. Clear is
    // needed as well as the new text, since Paste would prefer rows left from an earlier copy.
    clipboard.Clear();
    clipboard.text = text;
    Set(start, start);
  }
  IFind& Find() override { return fFind->find; }

 private:
  struct TFindHolder {
    TFindHolder(TNativeDocument& doc, int32_t* s, int32_t* e) : find(doc, s, e) {}
    TNativeFind find;
  };
  TNativeDocument& fDoc;
  int32_t fStart = 0;
  int32_t fEnd = 0;
  std::unique_ptr<TFindHolder> fFind;
};

// ----- Ranges, tables, bookmarks -------------------------------------------------------

class TNativeRange : public IRange {
 public:
  // `resolve` works out the positions at each call, so this kind of range stores none and needs no
  // tracking in the story. It may raise, for instance when the table, row or bookmark behind it is
  // gone.
  TNativeRange(std::shared_ptr<TNativeDocument> doc, std::function<void(int32_t*, int32_t*)> resolve)
      : fDoc(std::move(doc)), fResolve(std::move(resolve)) {}
  void Select() override {
    int32_t s, e;
    Resolve(&s, &e);
    // Here the positions become plain numbers: from now on the selection moves with the edits by
    // itself and is no longer tied to the table or bookmark it came from.
    fDoc->Selection().Set(s, e);
  }
  void Copy() override {
    int32_t s, e;
    Resolve(&s, &e);
    TStory& story = fDoc->Story();
    TClipboard& clipboard = fDoc->App().clipboard;
    pugi::xml_node first, last;
    if (story.WholeRows(s, e, &first, &last)) {
      story.CopyRows(first, last, clipboard);
    } else {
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
    std::shared_ptr<TNativeDocument> doc = fDoc;
    auto resolve = fResolve;
    // The list holds the document and a copy of the resolver, not this range, which may be gone by
    // the time Count or Item runs it.
    return fDoc->MakeTables([doc, resolve]() {
      int32_t s, e;
      resolve(&s, &e);
      TStory& story = doc->Story();
      // A range inside a table: that (innermost) table. Otherwise the top-level tables it meets.
      if (pugi::xml_node table = story.TableAt(s)) {
        int32_t ts, te;
        story.TableRange(table, &ts, &te);
        // A range that starts in this table but runs past its end is not inside it and goes on to
        // the top-level tables below.
        if (e <= te) return std::vector<pugi::xml_node>{table};
      }
      std::vector<pugi::xml_node> inside;
      for (pugi::xml_node t : story.TopLevelTables()) {
        int32_t ts, te;
        story.TableRange(t, &ts, &te);
        // Two half-open ranges overlap: for the range [5, 30) a table at [10, 20) is taken and one
        // at [30, 40) is not. An empty range counts as one character long, or it could miss a
        // table that begins right at it.
        if (ts < std::max(e, s + 1) && te > s) inside.push_back(t);
      }
      return inside;
    });
  }
  std::shared_ptr<IRows> Rows() override;
  // Made at the first call and kept, so the caller gets the same object each time and must not use
  // the pointer once the range is gone. The lambdas can hold `this` because fBatch is a member and
  // dies with the range.
  IBatchReplace* BatchReplace() override {
    if (!fBatch)
      fBatch = MakeBatchReplace([this]() -> TStory& { return fDoc->Story(); },
                                [this](int32_t* s, int32_t* e) { Resolve(s, e); }, CleanValue);
    return fBatch.get();
  }

 private:
  // A resolver may read the story without asking whether the document is closed, as the one for
  // the whole document does, so that is checked here before it runs.
  void Resolve(int32_t* s, int32_t* e) {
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
  TStoryRange(std::shared_ptr<TNativeDocument> doc, std::shared_ptr<TStory> story)
      : fDoc(std::move(doc)), fStory(std::move(story)), fEnd(fStory->Length()) {
    // The story gets the addresses of both ends, and the find shares them: a match found through
    // it becomes the range's new extent, which Text and SetText then work on.
    fStory->Track(&fStart);
    fStory->Track(&fEnd);
    fFind = std::make_unique<TNativeFind>(*fDoc, &fStart, &fEnd, fStory.get());
  }
  // Uses *fStory and not Story(), which raises after Close and would end the program from within a
  // destructor. The document can keep the story longer than this range lives, so the find's anchor
  // and both ends have to be untracked.
  ~TStoryRange() override {
    fFind->Detach(*fStory);
    fStory->Untrack(&fStart);
    fStory->Untrack(&fEnd);
  }
  void Select() override {
    // Called only for its check, so that a closed document is reported before the general refusal.
    Story();
    throw EAutomationError("Select: only the main story can hold the selection");
  }
  void Copy() override {
    std::u16string text = Story().Text(fStart, fEnd);
    TClipboard& clipboard = fDoc->App().clipboard;
    clipboard.Clear();
    clipboard.text = text;
  }
  int32_t Start() override { return Story(), fStart; }
  int32_t End() override { return Story(), fEnd; }
  std::string Text() override { return Utf16ToUtf8(Story().Text(fStart, fEnd)); }
  std::shared_ptr<ITables> Tables() override {
    Story();
    return fDoc->MakeTables([] { return std::vector<pugi::xml_node>{}; });
  }
  // Tables and rows are those of the main story only.
  std::shared_ptr<IRows> Rows() override;
  IFind& Find() override { return Story(), *fFind; }
  void SetText(const std::string& text) override {
    TStory& story = Story();
    int32_t start = std::min(fStart, fEnd);
    int32_t end = story.ReplaceText(start, std::max(fStart, fEnd), CleanValue(text));
    fStart = start;
    fEnd = end;
  }
  IBatchReplace* BatchReplace() override {
    if (!fBatch)
      fBatch = MakeBatchReplace([this]() -> TStory& { return Story(); },
                                [this](int32_t* s, int32_t* e) { *s = fStart, *e = fEnd; }, CleanValue);
    return fBatch.get();
  }

 private:
  TStory& Story() {
    fDoc->Story();  // raises once the document is closed
    return *fStory;
  }
  std::shared_ptr<TNativeDocument> fDoc;
  std::shared_ptr<TStory> fStory;
  int32_t fStart = 0;
  int32_t fEnd = 0;
  std::unique_ptr<TNativeFind> fFind;
  std::unique_ptr<IBatchReplace> fBatch;
};

class TNativeStoryRanges : public IStoryRanges {
 public:
  explicit TNativeStoryRanges(std::shared_ptr<TNativeDocument> doc) : fDoc(std::move(doc)) {}
  int32_t Count() override { return static_cast<int32_t>(fDoc->StoryParts().size()); }
  // Numbers start at 1. The main story comes back as the document's ordinary range; for another
  // story each call makes a new range with ends of its own over the same shared TStory, so text
  // written through one is seen by the others.
  std::shared_ptr<IRange> Item(int32_t index) override {
    const auto& parts = fDoc->StoryParts();
    if (index < 1 || index > static_cast<int32_t>(parts.size()))
      throw EAutomationError("The requested member of the collection does not exist (story " + std::to_string(index) +
                             " of " + std::to_string(parts.size()) + ")");
    if (index == 1) return fDoc->Range();
    return std::make_shared<TStoryRange>(fDoc, parts[static_cast<size_t>(index - 1)].story);
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
};

// Keeps a pugixml node, a bare handle that cannot tell whether its element still exists, so the
// story is asked whether it is alive before the node is used.
class TNativeTable : public ITable {
 public:
  TNativeTable(std::shared_ptr<TNativeDocument> doc, pugi::xml_node table) : fDoc(std::move(doc)), fTable(table) {}
  int32_t NestingLevel() override { return Story().NestingLevel(fTable); }
  std::shared_ptr<IRange> Range() override {
    Story();
    std::shared_ptr<TNativeDocument> doc = fDoc;
    pugi::xml_node table = fTable;
    return fDoc->MakeRange([doc, table](int32_t* s, int32_t* e) {
      // Checked again at each use, since the table may have been deleted after the range was made.
      if (!doc->Story().Alive(table)) throw EAutomationError("The table has been deleted");
      doc->Story().TableRange(table, s, e);
    });
  }
  void Select() override { Range()->Select(); }

 private:
  TStory& Story() {
    TStory& story = fDoc->Story();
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
  // Stays what it was when the rows were asked for, even if rows are added or deleted later; a row
  // that has gone shows only when its range is used.
  int32_t Count() override { return static_cast<int32_t>(fRows.size()); }
  std::shared_ptr<IRow> Item(int32_t index) override;

 private:
  std::shared_ptr<TNativeDocument> fDoc;
  std::vector<pugi::xml_node> fRows;
};

std::shared_ptr<IRows> TStoryRange::Rows() {
  Story();
  return std::make_shared<TNativeRows>(fDoc, std::vector<pugi::xml_node>{});
}

class TNativeRow : public IRow {
 public:
  TNativeRow(std::shared_ptr<TNativeDocument> doc, pugi::xml_node row) : fDoc(std::move(doc)), fRow(row) {}
  std::shared_ptr<IRange> Range() override {
    std::shared_ptr<TNativeDocument> doc = fDoc;
    pugi::xml_node row = fRow;
    return fDoc->MakeRange([doc, row](int32_t* s, int32_t* e) {
      // A row can stop being alive through an edit and not just by deletion. The caller then has
      // to ask a range for its rows anew.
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
  return std::make_shared<TNativeRows>(fDoc, fDoc->Story().RowsIn(s, e));
}

// Holds no tables, just the function that lists them, which Count and Item run at each call. After
// an edit the same index may therefore mean another table.
class TNativeTables : public ITables {
 public:
  TNativeTables(std::shared_ptr<TNativeDocument> doc, std::function<std::vector<pugi::xml_node>()> list)
      : fDoc(std::move(doc)), fList(std::move(list)) {}
  int32_t Count() override { return static_cast<int32_t>(fList().size()); }
  std::shared_ptr<ITable> Item(int32_t index) override {
    // The index is tested against the very list it is then used on, not against an earlier Count.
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

// Keeps the name and not a pointer to the TBookmark, so each use looks the bookmark up again and a
// deleted one raises instead of leaving a stale pointer.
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

class TNativeBookmarks : public IBookmarks {
 public:
  explicit TNativeBookmarks(std::shared_ptr<TNativeDocument> doc) : fDoc(std::move(doc)) {}
  int32_t Count() override { return static_cast<int32_t>(fDoc->VisibleBookmarks().size()); }
  bool Exists(const std::string& name) override { return fDoc->Story().FindBookmark(name) != nullptr; }
  std::shared_ptr<IBookmark> Item(const std::string& name) override {
    const TBookmark* b = fDoc->Story().FindBookmark(name);
    if (!b) throw EAutomationError("The requested member of the collection does not exist (bookmark \"" + name + "\")");
    // Passes on the name stored in the story, so that Name() reports that one and not the caller's
    // argument.
    return std::make_shared<TNativeBookmark>(fDoc, b->name);
  }
  std::shared_ptr<IBookmark> Item(int32_t index) override {
    // BookmarkNumberAt counts in the same list, so a number from BookmarkID picks the same
    // bookmark here as long as no bookmark is added or removed in between.
    std::vector<const TBookmark*> visible = fDoc->VisibleBookmarks();
    if (index < 1 || index > static_cast<int32_t>(visible.size()))
      throw EAutomationError("The requested member of the collection does not exist (bookmark " +
                             std::to_string(index) + " of " + std::to_string(visible.size()) + ")");
    return std::make_shared<TNativeBookmark>(fDoc, visible[index - 1]->name);
  }

 private:
  std::shared_ptr<TNativeDocument> fDoc;
};

// ----- Document ------------------------------------------------------------------------

TNativeDocument::TNativeDocument(std::shared_ptr<TAppState> app, std::unique_ptr<TPackage> package,
                                 std::shared_ptr<TStory> story)
    : fApp(std::move(app)), fPackage(std::move(package)), fStory(std::move(story)) {
  // The selection takes a plain reference: shared_from_this does not work yet inside a
  // constructor, and a shared pointer back to its owner would keep the document alive for ever.
  fSelection = std::make_unique<TNativeSelection>(*this);
  fApp->open.push_back(this);
}

TNativeDocument::~TNativeDocument() {
  // Takes the document off the application's list, which would otherwise keep a pointer to a
  // destroyed object. The selection is then detached through fStory, because Story() raises by
  // now.
  if (!fClosed) Close();
  fSelection->Detach(*fStory);
}

std::shared_ptr<IRange> TNativeDocument::MakeRange(std::function<void(int32_t*, int32_t*)> resolve) {
  return std::make_shared<TNativeRange>(shared_from_this(), std::move(resolve));
}

std::shared_ptr<ITables> TNativeDocument::MakeTables(std::function<std::vector<pugi::xml_node>()> list) {
  return std::make_shared<TNativeTables>(shared_from_this(), std::move(list));
}

std::shared_ptr<ITable> TNativeDocument::MakeTable(pugi::xml_node table) {
  return std::make_shared<TNativeTable>(shared_from_this(), table);
}

std::shared_ptr<IRange> TNativeDocument::Range() {
  Story();
  // A plain pointer is enough here: the range made below holds the document, and the document owns
  // the story.
  TStory* story = fStory.get();
  return MakeRange([story](int32_t* s, int32_t* e) {
    *s = 0;
    *e = story->Length();
  });
}

std::shared_ptr<IBookmarks> TNativeDocument::Bookmarks() {
  Story();
  return std::make_shared<TNativeBookmarks>(shared_from_this());
}

std::shared_ptr<ITables> TNativeDocument::Tables() {
  Story();
  TStory* story = fStory.get();
  return MakeTables([story] { return story->TopLevelTables(); });
}

// Leaves out names that begin with an underscore, which the word processor treats as hidden. The
// order is that of the story's own collection, and the pointers lead into it, so they are meant
// for use at once and not for keeping across an edit.
std::vector<const TBookmark*> TNativeDocument::VisibleBookmarks() {
  std::vector<const TBookmark*> out;
  for (const auto& [key, b] : Story().Bookmarks())
    if (!b.name.empty() && b.name[0] != '_') out.push_back(&b);
  return out;
}

int32_t TNativeDocument::BookmarkNumberAt(int32_t position) {
  std::vector<const TBookmark*> visible = VisibleBookmarks();
  // Among the bookmarks around the position the one with the greatest start wins, and at equal
  // starts the first. With number 1 at [0, 50) and number 2 at [10, 20), position 12 gives 2 and
  // position 20 gives 1, as the end is not included. An empty bookmark encloses nothing, and
  // bestStart begins at -1 so that a start of 0 can win.
  int32_t best = 0, bestStart = -1;
  for (size_t i = 0; i < visible.size(); ++i) {
    int32_t s, e;
    fStory->BookmarkRange(*visible[i], &s, &e);
    if (s <= position && position < e && s > bestStart) {
      best = static_cast<int32_t>(i) + 1;
      bestStart = s;
    }
  }
  return best;
}

std::shared_ptr<IStoryRanges> TNativeDocument::StoryRanges() {
  Story();
  return std::make_shared<TNativeStoryRanges>(shared_from_this());
}

const std::vector<TNativeDocument::TStoryPart>& TNativeDocument::StoryParts() {
  if (!fStoryParts.empty()) return fStoryParts;
  // The main story always takes the first place, which makes it story 1, and shares the document's
  // own TStory, so edits made either way meet in one object.
  fStoryParts.push_back({std::string(), fStory});
  if (!fPackage) return fStoryParts;
  // In the order of the word processor's story types: footnotes, endnotes, then headers
  // and footers.
  const std::string kinds[] = {"footnotes", "endnotes", "header", "footer"};
  for (const std::string& kind : kinds) {
    const std::string type = "application/vnd.openxmlformats-officedocument.wordprocessingml." + kind + "+xml";
    for (const std::string& name : fPackage->PartNames()) {
      // Parts are picked by content type and not by file name, since a package is free to name its
      // parts as it likes.
      if (fPackage->ContentType(name) != type) continue;
      try {
        fStoryParts.push_back({name, std::make_shared<TStory>(fPackage->ReadPart(name), name, true)});
      } catch (const Exception& e) {
        fStoryParts.clear();  // a later call meets the same part and says so again
        throw EAutomationError(std::string("StoryRanges: ") + e.what());
      }
    }
  }
  return fStoryParts;
}

void TNativeDocument::SaveAs(const std::string& path) {
  TStory& story = Story();
  if (!fPackage) throw EAutomationError("The document has no package to save into");
  try {
    // Only the stories written into are written back; the others stay as they were read.
    for (const TStoryPart& part : fStoryParts)
      if (!part.partName.empty() && part.story->Edited())
        fPackage->SetPart(part.partName, part.story->SerializeToString());
    // The main story has an empty part name and was skipped by the loop above; it is handed to
    // Save as a source of its own.
    std::unique_ptr<IPartSource> source = story.Serialize();
    // Save may have to convert the result, so the application's limit must be in force while it
    // runs. It is undone at the end of the block, also when Save raises.
    TConversionTimeLimit limit(fApp->options.ConversionTimeLimit);
    fPackage->Save(path, *source);
  } catch (...) { RethrowAsException<EAutomationError>("Cannot save \"" + path + "\": ", "out of memory"); }
  std::error_code ec;
  // Reached only after a successful save, so a failed one leaves the former name. "/a/b/../c.docx"
  // is kept as "/a/c.docx"; if no absolute path can be had, the path stays as given.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  fFullName = ec ? path : full.lexically_normal().string();
}

void TNativeDocument::Close() {
  if (fClosed) return;
  // Makes a second Close do nothing and Story() raise from here on. Nothing is freed, as ranges
  // may still hold the document.
  fClosed = true;
  auto& open = fApp->open;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

// ----- Application ---------------------------------------------------------------------

class TNativeApplication : public IApplication, public IDocuments {
 public:
  explicit TNativeApplication(const TNativeHostOptions& options) : fState(std::make_shared<TAppState>()) {
    fState->options = options;
  }
  ~TNativeApplication() override {
    Quit();
    // Documents held elsewhere share fState and can outlive the application, so the clipboard is
    // emptied here and not left to the end of fState.
    fState->clipboard.Clear();
  }

  std::string Version() override { return "16.0"; }
  bool Visible() override { return fVisible; }
  void SetVisible(bool value) override {
    // Only the step from hidden to visible starts viewers; setting true again opens nothing twice.
    // Documents not yet saved have no file to show and are passed over.
    bool show = value && !fVisible;
    fVisible = value;
    if (!show) return;
    for (TNativeDocument* doc : fState->open)
      if (!doc->FullName().empty()) View(doc->FullName());
  }
  // The application is its own collection of documents: Add and Count below belong to IDocuments.
  IDocuments& Documents() override { return *this; }
  ISelection& Selection() override {
    if (fState->open.empty()) throw EAutomationError("Selection: no document is open");
    // The document opened last counts as the active one; when it is closed, the one opened before
    // it takes its place.
    return fState->open.back()->Selection();
  }
  void Quit() override {
    // A copy, because each Close erases its document from fState->open, which would upset a loop
    // running over that vector.
    std::vector<TNativeDocument*> open = fState->open;
    for (TNativeDocument* doc : open) doc->Close();
    fDocuments.clear();
    // Collects the viewers that have already ended. WNOHANG keeps Quit from waiting for one the
    // user still has open.
    for (pid_t pid : fViewers) waitpid(pid, nullptr, WNOHANG);
  }

  std::shared_ptr<IDocument> Add(const std::string& templatePath) override {
    // Set before the package is opened, since opening an old binary document already runs a
    // conversion.
    TConversionTimeLimit limit(fState->options.ConversionTimeLimit);
    try {
      std::unique_ptr<TPackage> package = TPackage::Open(templatePath);
      std::shared_ptr<TStory> story;
      try {
        story = std::make_shared<TStory>(package->ReadPart(package->MainPartName()), package->MainPartName());
        for (const std::string& name : package->PartNames())
          if (name != package->MainPartName() && HoldsUniqueIds(name)) story->ReserveIdsOf(package->ReadPart(name));
      } catch (const Exception& e) {
        throw EAutomationError("The document \"" + templatePath + "\" cannot be opened: " + e.what());
      }
      // Has to be created through a shared_ptr for shared_from_this to work later. Its constructor
      // also enters it in fState->open, which makes it the active document.
      auto doc = std::make_shared<TNativeDocument>(fState, std::move(package), std::move(story));
      // Keeps the document alive until Quit even if the caller drops the returned pointer.
      fDocuments.push_back(doc);
      return doc;
    } catch (...) { RethrowAsException<EAutomationError>("Cannot open \"" + templatePath + "\": ", "out of memory"); }
  }
  int32_t Count() override { return static_cast<int32_t>(fState->open.size()); }

 private:
  void View(const std::string& path) {
    // An empty setting means the desktop's xdg-open, and "none" turns viewing off.
    std::string program = fState->options.Viewer.empty() ? "xdg-open" : fState->options.Viewer;
    if (program == "none") return;
    std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // Looks the program up on PATH and starts it without a shell, so spaces or quotes in the path
    // need no escaping. The call does not wait for the viewer; its pid is kept for Quit to
    // collect.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
      throw EAutomationError("The viewer \"" + program + "\" could not be started for \"" + path +
                             "\": " + std::strerror(rc));
    fViewers.push_back(pid);
  }

  std::shared_ptr<TAppState> fState;
  std::vector<std::shared_ptr<TNativeDocument>> fDocuments;
  std::vector<pid_t> fViewers;
  bool fVisible = false;
};

}  // namespace

std::shared_ptr<automation::IApplication> CreateNativeApplication(const TNativeHostOptions& options) {
  return std::make_shared<TNativeApplication>(options);
}

void RegisterNativeHost(const TNativeHostOptions& options) {
  // The options are copied into the factory, so the caller's object may go. Each run of the
  // factory gives a new application with its own clipboard and document list.
  automation::RegisterProgId("Word.Application", [options] { return CreateNativeApplication(options); });
}

}  // namespace docmill::dochost
