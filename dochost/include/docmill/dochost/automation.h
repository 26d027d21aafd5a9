// The document automation interface: the word processor's objects as the report engine
// drives them (application, documents, document, range, selection, find and its
// replacement, bookmarks, tables), and the program-id registry that creates applications.
//
// Every object is reached through a std::shared_ptr, as a late-bound automation handle
// would be: a handle keeps its object alive, and the objects a document hands out (ranges,
// bookmarks, tables) stay valid while the document is open. Positions are character
// positions in the document's main story (a story range's, in its own story), counted as
// the word processor counts them.
// Failures raise docmill::Exception (or a descendant) with a message that names the cause.
// One thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docmill/rtl/sysutils.h"

namespace docmill::automation {

class IBandFill;
class IBatchReplace;
class IMedia;
class IRange;
class IRows;
class IFind;
class IStoryRanges;
class ITables;
class ISelection;
class IDocument;

// Where ISelection::Collapse puts the selection (the word processor's WdCollapseDirection).
enum WdCollapseDirection : int32_t { wdCollapseEnd = 0, wdCollapseStart = 1 };
// What a find does at the end of the story (the word processor's WdFindWrap): stop, go on at
// the other end, or ask the user.
enum WdFindWrap : int32_t { wdFindStop = 0, wdFindContinue = 1, wdFindAsk = 2 };

// An error that the word processor reports to an automation call.
class EAutomationError : public Exception {
 public:
  using Exception::Exception;
};

class ITable {
 public:
  virtual ~ITable() = default;
  // 1 for a table that lies in no other table, plus one per enclosing table.
  virtual int32_t NestingLevel() = 0;
  virtual std::shared_ptr<IRange> Range() = 0;
  virtual void Select() = 0;
};

class ITables {
 public:
  virtual ~ITables() = default;
  virtual int32_t Count() = 0;
  // Number from 1; an index out of range raises EAutomationError.
  virtual std::shared_ptr<ITable> Item(int32_t index) = 0;
};

class IRow {
 public:
  virtual ~IRow() = default;
  virtual std::shared_ptr<IRange> Range() = 0;
};

class IRows {
 public:
  virtual ~IRows() = default;
  virtual int32_t Count() = 0;
  // Number from 1; an index out of range raises EAutomationError.
  virtual std::shared_ptr<IRow> Item(int32_t index) = 0;
};

class IRange {
 public:
  virtual ~IRange() = default;
  virtual void Select() = 0;
  // The contents go to the application's clipboard; the document is unchanged.
  virtual void Copy() = 0;
  virtual int32_t Start() = 0;
  virtual int32_t End() = 0;
  virtual std::string Text() = 0;
  // For a document's range: the document's top-level tables; for a range inside a table:
  // the innermost table holding it first.
  virtual std::shared_ptr<ITables> Tables() = 0;
  // The table rows the range touches, in the innermost table that holds both of its ends;
  // none when it lies in no table.
  virtual std::shared_ptr<IRows> Rows() = 0;

  // A story's range (IDocument::StoryRanges) searches and writes by itself, as the
  // selection does in the main story: Execute moves the range onto the match (the first
  // Execute of a series searches from the range's start), and SetText replaces the range's
  // text and leaves the range on the new text. Hosts that do not model other stories keep
  // these defaults, which raise.
  virtual IFind& Find();
  virtual void SetText(const std::string& text);
  // The replacement of many placeholders in one walk over the range, where the host offers
  // it; null otherwise. The object belongs to the range.
  virtual IBatchReplace* BatchReplace() { return nullptr; }
  // Pictures and links written in place of the range's text, where the host offers them;
  // null otherwise. The object belongs to the range.
  virtual IMedia* Media() { return nullptr; }
  // Removes what the range covers, where the host offers it (the default raises): text
  // within one paragraph, the rest keeping its formatting; whole table rows, their table
  // going when no row is left; or whole paragraphs and tables of one container (the body or
  // one cell), from the first one's start to the last one's end. A container that needs a
  // paragraph to end with gets an empty one.
  virtual void Delete();
  // Puts the whole paragraphs and tables the range covers (of one container, from the first
  // one's start to the last one's end) on the clipboard as they are, formatting and page
  // breaks with them, bookmarks left out; a later ISelection::Paste inserts them before the
  // paragraph that starts at the selection. Where the host offers it; the default raises.
  virtual void CopyParagraphs();
};

class IBookmark {
 public:
  virtual ~IBookmark() = default;
  virtual std::string Name() = 0;
  virtual std::shared_ptr<IRange> Range() = 0;
};

class IBookmarks {
 public:
  virtual ~IBookmarks() = default;
  virtual int32_t Count() = 0;
  // Letter case is ignored in names.
  virtual bool Exists(const std::string& name) = 0;
  virtual std::shared_ptr<IBookmark> Item(const std::string& name) = 0;
  // By the number that ISelection::BookmarkID gives (from 1).
  virtual std::shared_ptr<IBookmark> Item(int32_t index) = 0;
  // The ranges (start, end) of further bookmarks of this name, which Item does not give: the
  // word processor keeps one bookmark per name, but a file made by another tool may hold
  // more. None by default.
  virtual std::vector<std::pair<int32_t, int32_t>> HiddenRanges(const std::string& /*name*/) { return {}; }
};

class IReplacement {
 public:
  virtual ~IReplacement() = default;
  virtual void ClearFormatting() = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() = 0;
};

// Wrap values: WdFindWrap.
class IFind {
 public:
  virtual ~IFind() = default;
  virtual void ClearFormatting() = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() = 0;
  virtual IReplacement& Replacement() = 0;
  virtual void SetForward(bool value) = 0;
  virtual void SetWrap(int32_t value) = 0;  // WdFindWrap
  virtual void SetFormat(bool value) = 0;
  virtual void SetMatchCase(bool value) = 0;
  virtual void SetMatchWholeWord(bool value) = 0;
  virtual void SetMatchAllWordForms(bool value) = 0;
  virtual void SetMatchSoundsLike(bool value) = 0;
  virtual void SetMatchWildcards(bool value) = 0;
  // Finds the next occurrence from the end of the selection; true when found, and the
  // selection then covers it. A series of calls after the last property change visits each
  // occurrence once, going on at the top after the end (Wrap 1), and answers false once it
  // is back where it began.
  virtual bool Execute() = 0;
};

class ISelection {
 public:
  virtual ~ISelection() = default;
  virtual int32_t Start() = 0;
  virtual int32_t End() = 0;
  // The selected text (for an insertion point, the character after it).
  virtual std::string Text() = 0;
  // Replaces the contents, keeping the formatting of the first replaced character; the
  // selection then covers the new text. CR, LF and CR LF start a new paragraph, a vertical
  // tab is a line break, a tab a tab; other characters XML cannot carry are dropped.
  virtual void SetText(const std::string& text) = 0;
  // wdCollapseEnd to the end, wdCollapseStart to the start.
  virtual void Collapse(int32_t direction) = 0;
  // The number of the bookmark enclosing the selection's start (for IBookmarks::Item),
  // 0 when there is none.
  virtual int32_t BookmarkID() = 0;
  // Puts the clipboard at the selection. Whole rows pasted onto selected whole rows are
  // inserted above them; at the insertion point right after a table they become its last
  // rows. The selection is then an insertion point after the pasted material.
  virtual void Paste() = 0;
  // Moves the selected contents to the clipboard; selected whole rows leave their table.
  virtual void Cut() = 0;
  virtual IFind& Find() = 0;
  // Pictures and links written in place of the selection, where the host offers them; null
  // otherwise. The object belongs to the selection.
  virtual IMedia* Media() { return nullptr; }
};

// A picture as the report engine hands it over: its bytes, recognised as one of the kinds
// the host embeds, and the size it is to be shown at.
struct TPictureImage {
  std::string Bytes;
  std::string Extension;    // "png", "jpeg", "gif" or "bmp": the media part's extension
  std::string ContentType;  // "image/png", ...
  int64_t WidthEmu = 0;     // English Metric Units: 914 400 to the inch, 12 700 to the point
  int64_t HeightEmu = 0;
  // A hash of Bytes that the caller worked out once (0: none), so that a picture shown in
  // many places is not hashed again at each.
  uint64_t Digest = 0;
};

// Pictures and hyperlinks in a story, at its selection (ISelection::Media) or its range
// (IRange::Media). Equal bytes are stored once in the document however often they are shown,
// and every picture gets a drawing id no other part uses.
class IMedia {
 public:
  virtual ~IMedia() = default;
  // Replaces the selected text (inside one paragraph) by an inline picture with the run
  // formatting of its first character; a picture wider than its table cell, or than the
  // text column outside a table, is scaled down to fit, its aspect kept. The selection then
  // covers the picture (one position).
  virtual void InsertPicture(const TPictureImage& picture) = 0;
  // Replaces the selected text by a link to `url` (the caller vouches for its scheme) that
  // shows `text`, in the template's Hyperlink character style where it has one. The
  // selection then covers the link's text.
  virtual void InsertHyperlink(const std::string& url, const std::string& text) = 0;
  // Selects the next picture, from `from` (the selection's end for -1) to the story's end
  // and then from the story's start, whose alternative text (description) is
  // `description`, letter case ignored; false when there is none.
  virtual bool FindPicture(const std::string& description, int32_t from) = 0;
  // Shows `picture` in the selected picture (found by FindPicture): its frame's place,
  // wrapping and effects stay, the new image is fitted into the frame with its aspect
  // kept, and the description is cleared (the placeholder has been filled).
  virtual void ReplacePicture(const TPictureImage& picture) = 0;
  // Removes the selected picture.
  virtual void RemovePicture() = 0;
};

// A band's records written into its rows in one go (IDocument::BandFill), where a find series
// from the selection and ISelection::SetText per placeholder would write them one call at a
// time: the document and the selection come out exactly as after those calls.
class IBandFill {
 public:
  virtual ~IBandFill() = default;
  // Takes `placeholders` (each "#(" + a name + ")"), the texts each of the next `records`
  // records replaces, one after the other, through a plain find (MatchCase off) from the
  // selection. Answers false, having changed nothing, unless those finds are certain to meet
  // the placeholders in rows that the host holds as copies of one row: each placeholder once
  // per row and in that order, the rows one after the other from the one the first find meets.
  virtual bool Begin(const std::vector<std::string>& placeholders, int32_t records) = 0;
  // Writes the next record: values[i] over placeholders[i], or where `pictures` (empty, or one
  // per value) holds one for it, that picture, as IMedia::InsertPicture writes it at the
  // selection. Gives how many it wrote, from the first on: all of them, unless a value holds
  // a character that changes how the document is divided (a paragraph mark, a break, a tab);
  // that value is written, and the caller goes on with the calls themselves from the next
  // one, for the rest of the band.
  virtual size_t WriteRecord(const std::vector<std::string>& values,
                             const std::vector<const TPictureImage*>& pictures) = 0;
  // Whether WriteRecord takes pictures.
  virtual bool TakesPictures() const { return false; }
};

// A placeholder and the text that replaces it.
struct TReplacement {
  std::string FindText;
  std::string ReplaceWith;
};

// Many placeholders replaced in one walk over a range (IRange::BatchReplace), where one find
// series per placeholder would walk the range once for each.
class IBatchReplace {
 public:
  virtual ~IBatchReplace() = default;
  // Replaces every occurrence of each find text in the range, found as a plain find with
  // MatchCase off finds it and written as ISelection::SetText writes, so that the range
  // comes out as after one such find series per pair, in list order, each writing every
  // occurrence it finds and going on after the text it wrote (the first pair of a text
  // wins). Each find text is "#(" + a name of letters, digits and the signs . [ \ ] _ ` + ")".
  // Answers false, having changed nothing, wherever the order of those series could tell:
  // a written text holds a later pair's find text or forms a find text with the text around
  // it; and also when a find text has another shape or is longer than a find takes, or when
  // one of `mustBeAbsent` occurs in the range or in what the walk writes.
  virtual bool ReplaceAll(const std::vector<TReplacement>& pairs, const std::vector<std::string>& mustBeAbsent) = 0;
};

class IDocument {
 public:
  virtual ~IDocument() = default;
  // The whole main story.
  virtual std::shared_ptr<IRange> Range() = 0;
  virtual std::shared_ptr<IBookmarks> Bookmarks() = 0;
  // Top-level tables of the main story in document order.
  virtual std::shared_ptr<ITables> Tables() = 0;
  // Saves under the path; the file is replaced atomically. ".doc" and ".pdf" go through a
  // converter when one is installed.
  virtual void SaveAs(const std::string& path) = 0;
  virtual void Close() = 0;
  // The path of the last save, empty before it.
  virtual std::string FullName() = 0;
  // Every story of the document; the default, for hosts that model only the main story,
  // raises EAutomationError.
  virtual std::shared_ptr<IStoryRanges> StoryRanges();
  // The writing of a band's records in one go, where the host offers it; null otherwise.
  // The object belongs to the document.
  virtual IBandFill* BandFill() { return nullptr; }
  // A range over [start, end) of the main story, as the positions stand at the call; the
  // default, for hosts that make ranges only of whole objects, raises EAutomationError.
  virtual std::shared_ptr<IRange> RangeOf(int32_t start, int32_t end);
  // The text boxes of the main story, which its ranges and finds do not reach: where each is
  // anchored and its text (paragraphs ended by "\r"). None by default.
  struct TTextBox {
    int32_t Anchor = 0;
    std::string Text;
  };
  virtual std::vector<TTextBox> TextBoxes() { return {}; }
};

// The stories of a document: its main text first, then its footnotes, endnotes, headers
// and footers, each one range over the whole story. Numbered from 1 in that order (the
// word processor's own collection is indexed by story type instead).
class IStoryRanges {
 public:
  virtual ~IStoryRanges() = default;
  virtual int32_t Count() = 0;
  virtual std::shared_ptr<IRange> Item(int32_t index) = 0;
  // The package part that holds the story numbered index ("word/footer1.xml"); empty for the
  // main text and for hosts that do not know.
  virtual std::string PartName(int32_t index) {
    (void)index;
    return {};
  }
};

class IDocuments {
 public:
  virtual ~IDocuments() = default;
  // A new document made from the template; raises an error naming the file and the cause.
  virtual std::shared_ptr<IDocument> Add(const std::string& templatePath) = 0;
  virtual int32_t Count() = 0;
};

class IApplication {
 public:
  virtual ~IApplication() = default;
  // A decimal number as text, for instance "16.0".
  virtual std::string Version() = 0;
  virtual bool Visible() = 0;
  // True hands every saved open document to the viewer setting.
  virtual void SetVisible(bool value) = 0;
  virtual IDocuments& Documents() = 0;
  // The selection of the active document; raises EAutomationError when none is open.
  virtual ISelection& Selection() = 0;
  virtual void Quit() = 0;
};

// Program-id registry. "Word.Application" gives the native document host unless a factory
// was registered for it; an unknown id raises EAutomationError.
using ApplicationFactory = std::function<std::shared_ptr<IApplication>()>;
std::shared_ptr<IApplication> CreateOleObject(const std::string& progId);
void RegisterProgId(const std::string& progId, ApplicationFactory factory);
void UnregisterProgId(const std::string& progId);

// Registers a factory for the lifetime of the object, restoring the previous one after.
class TScopedProgId {
 public:
  TScopedProgId(std::string progId, ApplicationFactory factory);
  ~TScopedProgId();
  TScopedProgId(const TScopedProgId&) = delete;
  TScopedProgId& operator=(const TScopedProgId&) = delete;

 private:
  std::string fProgId;
  ApplicationFactory fPrevious;
};

}  // namespace docmill::automation
