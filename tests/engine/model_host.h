// A word-processor stand-in for the engine's tests: a document modelled as a list of lines
// (paragraphs and table rows, cells separated by a mark no placeholder can hold), with
// bookmarks on lines, tables, a selection, a find series and a clipboard of rows or of whole
// lines. Positions and the main text's Text are the native host's: UTF-16 units of the text,
// one position for each paragraph mark, cell end and row end, a cell's and a row's end read
// as CR BEL (a nested table's lines stand without the outer table's cell and row, so positions
// after one are not the native host's). Ranges by position are inside one line or whole lines. It
// behaves as the automation interface promises, so the engine's logic can be tested on its
// own, and it can be told to fail where the real host cannot be made to (an unavailable
// application, an old version, a template that does not open). It also records the calls
// that tests check (Visible, Quit, SaveAs, Close).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docmill/dochost/automation.h"
#include "template_model.h"

namespace docmill::testing {

using namespace docmill::automation;

inline constexpr char kCellMark = '\x07';

// The UTF-16 units of UTF-8 text: one per character, two for one beyond the first plane.
inline int32_t Utf16Units(std::string_view text) {
  int32_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The byte offset in UTF-8 text after its first `units` UTF-16 units (its end, for more).
inline int ByteOffset(std::string_view text, int32_t units) {
  size_t at = 0;
  while (at < text.size() && units > 0) {
    const auto b = static_cast<unsigned char>(text[at]);
    units -= b >= 0xF0 ? 2 : 1;
    for (++at; at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++at) {}
  }
  return static_cast<int>(at);
}

// One paragraph or one whole table row. The rows of a table are the lines that share its id, and a
// bookmark belongs to a whole line, with no offsets inside it.
struct TModelLine {
  std::string text;  // cells separated by kCellMark
  int table = 0;     // 0: a paragraph; otherwise the table's id
  int nesting = 0;   // 1 for a top-level table row, 2 for a nested one
  std::vector<std::string> bookmarks;
};

class TModelDocument;

// What the fake application is told to do.
struct TModelOptions {
  std::string version = "16.0";
  bool versionFails = false;
  bool addFails = false;
};

struct TModelLog {
  std::vector<std::string> calls;
  bool Has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

class TModelApplication;

class TModelSelection;

class TModelReplacement final : public IReplacement {
 public:
  void ClearFormatting() override {}
  void SetText(const std::string& text) override { fText = text; }
  std::string Text() override { return fText; }

 private:
  std::string fText;
};

// A search over the document's lines that begins at the selection's end and moves the selection to
// the match. The first Execute after a Reset opens a series and remembers its start; later calls
// go on from the selection, wrap once past the last line and stop at that start.
class TModelFind final : public IFind {
 public:
  explicit TModelFind(TModelSelection& selection) : fSelection(selection) {}
  // Each setter ends the current series, even those whose value the model ignores, so the next
  // Execute takes its start from the selection as it is then.
  void ClearFormatting() override { Reset(); }
  void SetText(const std::string& text) override {
    fFindText = text;
    Reset();
  }
  std::string Text() override { return fFindText; }
  IReplacement& Replacement() override { return fReplacement; }
  void SetForward(bool) override { Reset(); }
  void SetWrap(int32_t) override { Reset(); }
  void SetFormat(bool) override { Reset(); }
  void SetMatchCase(bool v) override {
    fMatchCase = v;
    Reset();
  }
  void SetMatchWholeWord(bool) override { Reset(); }
  void SetMatchAllWordForms(bool) override { Reset(); }
  void SetMatchSoundsLike(bool) override { Reset(); }
  void SetMatchWildcards(bool v) override {
    fWildcards = v;
    Reset();
  }
  bool Execute() override;
  // Text [start, end) of a line became `length` characters: a series' end point behind it
  // moves with it, as Word's does.
  void TextReplaced(int line, int start, int end, int length) {
    // A replacement at or after the end point leaves it alone. With the end point at 10, replacing
    // [2, 6) by 7 characters moves it to 10 + 7 - 4 = 13; replacing [8, 12), which reaches over
    // it, by 3 characters puts it at 8 + 3 = 11.
    if (!fSeriesStarted || line != fSeriesLine || start >= fSeriesOffset) return;
    fSeriesOffset = end <= fSeriesOffset ? fSeriesOffset + length - (end - start) : start + length;
  }

 private:
  void Reset() { fSeriesStarted = false; }
  std::optional<int> Match(const std::string& text, int from, int& length);

  TModelSelection& fSelection;
  TModelReplacement fReplacement;
  std::string fFindText;
  bool fMatchCase = false, fWildcards = false;
  bool fSeriesStarted = false, fWrapped = false;
  int fSeriesLine = 0, fSeriesOffset = 0;
};

class TModelSelection final : public ISelection {
 public:
  explicit TModelSelection(TModelApplication& app) : fApp(app), fFind(*this) {}
  TModelApplication& App() { return fApp; }

  // Selection: [line, start) .. [endLine, end) as text, or whole lines when rows is set.
  int line = 0, start = 0, endLine = 0, end = 0;
  bool rows = false;
  int afterTable = 0;  // an insertion point right after this table

  void SelectText(int aLine, int aStart, int aEnd) {
    rows = false;
    afterTable = 0;
    line = endLine = aLine;
    start = aStart;
    end = aEnd;
  }
  void SelectLines(int first, int last) {
    rows = true;
    afterTable = 0;
    line = first;
    endLine = last;
    start = 0;
    end = 0;
  }

  // Positions in the main text, as the native host gives them.
  int32_t Start() override;
  int32_t End() override;
  std::string Text() override;
  void SetText(const std::string& text) override;
  void Collapse(int32_t direction) override;
  int32_t BookmarkID() override;
  void Paste() override;
  void Cut() override;
  IFind& Find() override { return fFind; }

 private:
  TModelApplication& fApp;
  TModelFind fFind;
};

class TModelApplication final : public IApplication, public IDocuments {
 public:
  TModelApplication(TModelOptions options, std::shared_ptr<TModelLog> log)
      : fOptions(std::move(options)), fLog(std::move(log)), fSelection(*this) {}

  std::string Version() override {
    if (fOptions.versionFails) throw EAutomationError("version unavailable");
    return fOptions.version;
  }
  bool Visible() override { return fVisible; }
  void SetVisible(bool value) override {
    fVisible = value;
    fLog->calls.push_back(value ? "Visible=true" : "Visible=false");
  }
  IDocuments& Documents() override { return *this; }
  ISelection& Selection() override;
  void Quit() override { fLog->calls.push_back("Quit"); }

  std::shared_ptr<IDocument> Add(const std::string& templatePath) override;
  int32_t Count() override { return fDocument ? 1 : 0; }

  TModelDocument& Doc() { return *fDocument; }
  TModelSelection& Sel() { return fSelection; }
  std::vector<TModelLine> clipboard;
  TModelLog& Log() { return *fLog; }
  // Whether the clipboard holds whole lines (CopyParagraphs) rather than rows (Copy, Cut).
  bool clipboardBlocks = false;

 private:
  TModelOptions fOptions;
  std::shared_ptr<TModelLog> fLog;
  TModelSelection fSelection;
  std::shared_ptr<TModelDocument> fDocument;
  bool fVisible = true;
};

// The templates a test has "on disk" for the model: path -> content.
inline std::map<std::string, TTemplate>& ModelTemplates() {
  // Shared across the test program and keyed by the exact path string that Add receives; the
  // fixture empties it in TearDown so that no test meets another's templates.
  static std::map<std::string, TTemplate> templates;
  return templates;
}

class TModelDocument final : public IDocument, public std::enable_shared_from_this<TModelDocument> {
 public:
  TModelDocument(TModelApplication& app, const TTemplate& content, std::shared_ptr<TModelLog> log);

  std::vector<TModelLine> lines;
  TModelApplication& app;

  std::shared_ptr<IRange> Range() override;
  std::shared_ptr<IBookmarks> Bookmarks() override;
  std::shared_ptr<ITables> Tables() override;
  // Writes no file: it records the call and keeps the path, which FullName returns; before the
  // first save FullName is empty.
  void SaveAs(const std::string& path) override {
    fLog->calls.push_back("SaveAs " + path);
    fSaved = path;
  }
  void Close() override { fLog->calls.push_back("Close"); }
  std::string FullName() override { return fSaved; }

  // Bookmark names, alphabetical ignoring case (the order Item(number) and BookmarkID use).
  std::vector<std::string> BookmarkNames() const {
    std::vector<std::string> names;
    for (const auto& l : lines) names.insert(names.end(), l.bookmarks.begin(), l.bookmarks.end());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return AnsiLowerCase(a) < AnsiLowerCase(b); });
    // A bookmark over several rows is on each of their lines.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  int LineOfBookmark(const std::string& name) const {
    for (size_t i = 0; i < lines.size(); ++i)
      for (const auto& b : lines[i].bookmarks)
        if (AnsiSameText(b, name)) return static_cast<int>(i);
    return -1;
  }
  // The last of the consecutive lines a bookmark is on, from its first.
  int LastLineOfBookmark(const std::string& name) const {
    int line = LineOfBookmark(name);
    auto holds = [&](int i) {
      return std::any_of(lines[i].bookmarks.begin(), lines[i].bookmarks.end(),
                         [&](const std::string& b) { return AnsiSameText(b, name); });
    };
    while (line >= 0 && line + 1 < static_cast<int>(lines.size()) && holds(line + 1)) ++line;
    return line;
  }
  std::vector<int> TopLevelTables() const {
    std::vector<int> ids;
    for (const auto& l : lines)
      if (l.table && l.nesting == 1 && std::find(ids.begin(), ids.end(), l.table) == ids.end()) ids.push_back(l.table);
    return ids;
  }
  std::pair<int, int> LinesOfTable(int table) const {
    int first = -1, last = -1;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].table == table) {
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
      }
    return {first, last};
  }
  // A paragraph's text and mark; a row's cells, each ended by its cell end (the kCellMark
  // between them and the last cell's), and the row end.
  int32_t LineLength(int line) const {
    const TModelLine& l = lines.at(static_cast<size_t>(line));
    return Utf16Units(l.text) + (l.table ? 2 : 1);
  }
  int32_t PositionOfLine(int line) const {
    int32_t pos = 0;
    for (int i = 0; i < line && i < static_cast<int>(lines.size()); ++i) pos += LineLength(i);
    return pos;
  }
  int32_t Length() const { return PositionOfLine(static_cast<int>(lines.size())); }
  // The position of a byte offset in a line's text.
  int32_t PositionOf(int line, int offset) const {
    return PositionOfLine(line) +
           Utf16Units(
               std::string_view(lines.at(static_cast<size_t>(line)).text).substr(0, static_cast<size_t>(offset)));
  }
  // The line holding `position` (the last one for the end of the text) and where in it.
  int LineAt(int32_t position, int32_t* offset = nullptr) const {
    int32_t start = 0;
    int line = 0;
    for (; line + 1 < static_cast<int>(lines.size()) && start + LineLength(line) <= position; ++line)
      start += LineLength(line);
    if (offset) *offset = position - start;
    return line;
  }
  // Whether [start, end) is lines first to last, each whole.
  bool WholeLines(int32_t start, int32_t end, int* first, int* last) const {
    if (end <= start) return false;
    *first = LineAt(start);
    *last = LineAt(end - 1);
    return PositionOfLine(*first) == start && PositionOfLine(*last + 1) == end;
  }
  // Whether lines first to last are whole paragraphs and tables side by side in the body.
  bool WholeBlocks(int first, int last) const {
    auto opens = [&](int i) { return !lines[i].table || (i == 0 || lines[i - 1].table != lines[i].table); };
    auto closes = [&](int i) {
      return !lines[i].table || (i + 1 == static_cast<int>(lines.size()) || lines[i + 1].table != lines[i].table);
    };
    return opens(first) && closes(last) && lines[first].nesting <= 1 && lines[last].nesting <= 1;
  }
  // What Text gives for the positions [from, to) of a line, counted from its start.
  std::string LineText(int line, int32_t from, int32_t to) const {
    const TModelLine& l = lines.at(static_cast<size_t>(line));
    std::string out;
    int32_t pos = 0;
    for (size_t at = 0; at < l.text.size();) {
      size_t next = at + 1;
      while (next < l.text.size() && (static_cast<unsigned char>(l.text[next]) & 0xC0) == 0x80) ++next;
      if (pos >= from && pos < to) out += l.text[at] == kCellMark ? std::string("\r\a") : l.text.substr(at, next - at);
      pos += static_cast<unsigned char>(l.text[at]) >= 0xF0 ? 2 : 1;
      at = next;
    }
    for (int mark = 0; mark < (l.table ? 2 : 1); ++mark, ++pos)
      if (pos >= from && pos < to) out += l.table ? "\r\a" : "\r";
    return out;
  }
  // The tables as the tests read them back: one line per row, cells joined by a tab, tables
  // separated by a blank line (the shape of PythonDocxTables), and the paragraphs' text.
  std::string TablesText() const;
  std::string ParagraphsText() const;
  // The body in order: a line per paragraph, empty ones too, and a line per row of a top-level
  // table with its cells between bars.
  std::string BodyText() const;

  std::shared_ptr<IRange> RangeOf(int32_t start, int32_t end) override;

 private:
  std::shared_ptr<TModelLog> fLog;
  std::string fSaved;
};

class TModelTable;

// A range of positions, worked out anew at each call from what it stands for (lines, a
// bookmark, a table), so that it follows the edits as the native host's ranges do.
class TModelRange final : public IRange {
 public:
  using TResolve = std::function<std::pair<int32_t, int32_t>()>;
  TModelRange(TModelDocument& doc, TResolve resolve) : fDoc(doc), fResolve(std::move(resolve)) {}
  static std::shared_ptr<TModelRange> OfLines(TModelDocument& doc, int first, int last) {
    return std::make_shared<TModelRange>(
        doc, [&doc, first, last] { return std::make_pair(doc.PositionOfLine(first), doc.PositionOfLine(last + 1)); });
  }

  // Whole lines are selected as lines (rows, for the row clipboard), text inside one line as
  // text.
  void Select() override;
  // The lines it touches, as rows.
  void Copy() override;
  int32_t Start() override { return fResolve().first; }
  int32_t End() override { return fResolve().second; }
  std::string Text() override;
  std::shared_ptr<ITables> Tables() override;
  std::shared_ptr<IRows> Rows() override;
  // Text inside one paragraph or one cell, a cell's whole text with its end (the cell keeps an
  // empty paragraph), whole rows, or whole paragraphs and tables.
  void Delete() override;
  void CopyParagraphs() override;

 private:
  TModelDocument& fDoc;
  TResolve fResolve;
};

// A table row of the model is one line.
class TModelRow final : public IRow {
 public:
  TModelRow(TModelDocument& doc, int line) : fDoc(doc), fLine(line) {}
  std::shared_ptr<IRange> Range() override { return TModelRange::OfLines(fDoc, fLine, fLine); }

 private:
  TModelDocument& fDoc;
  int fLine;
};

class TModelRows final : public IRows {
 public:
  TModelRows(TModelDocument& doc, std::vector<int> lines) : fDoc(doc), fLines(std::move(lines)) {}
  int32_t Count() override { return static_cast<int32_t>(fLines.size()); }
  std::shared_ptr<IRow> Item(int32_t index) override {
    if (index < 1 || index > Count()) throw EAutomationError("The requested member of the collection does not exist");
    return std::make_shared<TModelRow>(fDoc, fLines[static_cast<size_t>(index - 1)]);
  }

 private:
  TModelDocument& fDoc;
  std::vector<int> fLines;
};

class TModelTable final : public ITable {
 public:
  TModelTable(TModelDocument& doc, int id) : fDoc(doc), fId(id) {}
  int32_t NestingLevel() override { return fDoc.lines.at(fDoc.LinesOfTable(fId).first).nesting; }
  std::shared_ptr<IRange> Range() override {
    TModelDocument& doc = fDoc;
    const int id = fId;
    return std::make_shared<TModelRange>(doc, [&doc, id] {
      auto [a, b] = doc.LinesOfTable(id);
      return std::make_pair(doc.PositionOfLine(a), doc.PositionOfLine(b + 1));
    });
  }
  void Select() override {
    auto [a, b] = fDoc.LinesOfTable(fId);
    fDoc.app.Sel().SelectLines(a, b);
    fDoc.app.Sel().afterTable = fId;
  }

 private:
  TModelDocument& fDoc;
  int fId;
};

class TModelTables final : public ITables {
 public:
  TModelTables(TModelDocument& doc, std::vector<int> ids) : fDoc(doc), fIds(std::move(ids)) {}
  int32_t Count() override { return static_cast<int32_t>(fIds.size()); }
  std::shared_ptr<ITable> Item(int32_t index) override {
    if (index < 1 || index > Count()) throw EAutomationError("The requested member of the collection does not exist");
    return std::make_shared<TModelTable>(fDoc, fIds[static_cast<size_t>(index - 1)]);
  }

 private:
  TModelDocument& fDoc;
  std::vector<int> fIds;
};

class TModelBookmark final : public IBookmark {
 public:
  TModelBookmark(TModelDocument& doc, std::string name) : fDoc(doc), fName(std::move(name)) {}
  std::string Name() override { return fName; }
  // From its first line's start to its last row's end, or to its last paragraph's text end
  // (a bookmark over paragraphs ends before the mark, as the templates write it).
  std::shared_ptr<IRange> Range() override {
    if (fDoc.LineOfBookmark(fName) < 0) throw EAutomationError("The requested member of the collection does not exist");
    TModelDocument& doc = fDoc;
    const std::string name = fName;
    return std::make_shared<TModelRange>(doc, [&doc, name] {
      const int first = doc.LineOfBookmark(name);
      if (first < 0) throw EAutomationError("The bookmark \"" + name + "\" no longer exists");
      const int last = doc.LastLineOfBookmark(name);
      const bool paragraph = !doc.lines.at(static_cast<size_t>(last)).table;
      return std::make_pair(doc.PositionOfLine(first), doc.PositionOfLine(last + 1) - (paragraph ? 1 : 0));
    });
  }

 private:
  TModelDocument& fDoc;
  std::string fName;
};

class TModelBookmarks final : public IBookmarks {
 public:
  explicit TModelBookmarks(TModelDocument& doc) : fDoc(doc) {}
  int32_t Count() override { return static_cast<int32_t>(fDoc.BookmarkNames().size()); }
  bool Exists(const std::string& name) override { return fDoc.LineOfBookmark(name) >= 0; }
  std::shared_ptr<IBookmark> Item(const std::string& name) override {
    if (!Exists(name)) throw EAutomationError("The requested member of the collection does not exist");
    return std::make_shared<TModelBookmark>(fDoc, name);
  }
  std::shared_ptr<IBookmark> Item(int32_t index) override {
    auto names = fDoc.BookmarkNames();
    if (index < 1 || index > static_cast<int32_t>(names.size()))
      throw EAutomationError("The requested member of the collection does not exist");
    return std::make_shared<TModelBookmark>(fDoc, names[static_cast<size_t>(index - 1)]);
  }

 private:
  TModelDocument& fDoc;
};

// ---- implementation ----

inline TModelDocument::TModelDocument(TModelApplication& anApp, const TTemplate& content,
                                      std::shared_ptr<TModelLog> log)
    : app(anApp), fLog(std::move(log)) {
  int table = 0;
  std::string span;  // a bookmark over whole blocks that the lines made now lie under
  auto spanned = [&](TModelLine l) {
    if (!span.empty()) l.bookmarks.push_back(span);
    lines.push_back(std::move(l));
  };
  for (const TBlock& block : content.blocks) {
    if (block.kind == TBlock::Kind::Paragraph) {
      if (!block.spanStart.empty()) span = block.spanStart;
      TModelLine l;
      l.text = block.text;
      if (!block.bookmark.empty()) l.bookmarks.push_back(block.bookmark);
      spanned(std::move(l));
      if (!block.spanEnd.empty()) span.clear();
      continue;
    }
    ++table;
    for (const TRow& row : block.rows) {
      TModelLine l;
      for (size_t c = 0; c < row.cells.size(); ++c) l.text += (c ? std::string(1, kCellMark) : "") + row.cells[c];
      l.table = table;
      l.nesting = block.nested ? 2 : 1;
      if (!row.bookmark.empty()) l.bookmarks.push_back(row.bookmark);
      spanned(std::move(l));
    }
    spanned(TModelLine{});  // the paragraph that always follows a table
  }
  if (lines.empty()) lines.push_back(TModelLine{});
}

inline std::shared_ptr<IRange> TModelDocument::Range() {
  return std::make_shared<TModelRange>(*this, [this] { return std::make_pair(0, Length()); });
}

inline std::shared_ptr<IRange> TModelDocument::RangeOf(int32_t start, int32_t end) {
  if (start < 0 || end < start || end > Length())
    throw EAutomationError("Document.Range: the positions " + std::to_string(start) + " to " + std::to_string(end) +
                           " lie outside the story of " + std::to_string(Length()));
  return std::make_shared<TModelRange>(*this, [start, end] { return std::make_pair(start, end); });
}
inline std::shared_ptr<IBookmarks> TModelDocument::Bookmarks() { return std::make_shared<TModelBookmarks>(*this); }
inline std::shared_ptr<ITables> TModelDocument::Tables() {
  return std::make_shared<TModelTables>(*this, TopLevelTables());
}

inline std::string TModelDocument::TablesText() const {
  std::string out;
  int current = 0;
  for (const auto& l : lines) {
    // The blank line is written when the id changes, on meeting the first line past the table. Two
    // rows with cells a, b and c, d give "a\tb\n" and "c\td\n", then "\n".
    if (l.table != current && current != 0) out += "\n";
    current = l.table;
    if (!l.table) continue;
    std::string row = l.text;
    std::replace(row.begin(), row.end(), kCellMark, '\t');
    out += row + "\n";
  }
  if (current != 0) out += "\n";
  return out;
}

inline std::string TModelDocument::ParagraphsText() const {
  std::string out;
  for (const auto& l : lines)
    if (!l.table && !l.text.empty()) out += l.text + "\n";
  return out;
}

inline std::string TModelDocument::BodyText() const {
  std::string out;
  for (const auto& l : lines) {
    if (l.nesting > 1) continue;
    std::string text = l.text;
    if (l.table) {
      std::replace(text.begin(), text.end(), kCellMark, '|');
      text = "|" + text + "|";
    }
    out += text + "\n";
  }
  return out;
}

inline void TModelRange::Select() {
  auto [s, e] = fResolve();
  TModelSelection& selection = fDoc.app.Sel();
  int first = 0, last = 0;
  if (fDoc.WholeLines(s, e, &first, &last)) return selection.SelectLines(first, last);
  int32_t offset = 0;
  const int line = fDoc.LineAt(s, &offset);
  const std::string& text = fDoc.lines.at(static_cast<size_t>(line)).text;
  if (offset + e - s <= Utf16Units(text))
    return selection.SelectText(line, ByteOffset(text, offset), ByteOffset(text, offset + e - s));
  selection.SelectLines(line, fDoc.LineAt(std::max(s, e - 1)));
}

inline void TModelRange::Copy() {
  auto [s, e] = fResolve();
  const int first = fDoc.LineAt(s), last = fDoc.LineAt(std::max(s, e - 1));
  fDoc.app.clipboard.assign(fDoc.lines.begin() + first, fDoc.lines.begin() + last + 1);
  for (auto& l : fDoc.app.clipboard) l.bookmarks.clear();
  fDoc.app.clipboardBlocks = false;
}

inline std::string TModelRange::Text() {
  auto [s, e] = fResolve();
  std::string text;
  int32_t offset = 0;
  for (int line = fDoc.LineAt(s, &offset), n = static_cast<int>(fDoc.lines.size()); line < n && s < e; ++line) {
    const int32_t length = fDoc.LineLength(line);
    text += fDoc.LineText(line, offset, offset + e - s);
    s += length - offset;
    offset = 0;
  }
  return text;
}

// For the document's range, its top-level tables; inside a table, that table; otherwise the
// top-level tables it meets.
inline std::shared_ptr<ITables> TModelRange::Tables() {
  auto [s, e] = fResolve();
  if (s == 0 && e == fDoc.Length()) return fDoc.Tables();
  if (const int table = fDoc.lines.at(static_cast<size_t>(fDoc.LineAt(s))).table) {
    const auto lastLine = fDoc.LinesOfTable(table).second;
    if (e <= fDoc.PositionOfLine(lastLine + 1)) return std::make_shared<TModelTables>(fDoc, std::vector<int>{table});
  }
  std::vector<int> met;
  for (int table : fDoc.TopLevelTables()) {
    auto [a, b] = fDoc.LinesOfTable(table);
    if (fDoc.PositionOfLine(a) < std::max(e, s + 1) && fDoc.PositionOfLine(b + 1) > s) met.push_back(table);
  }
  return std::make_shared<TModelTables>(fDoc, met);
}

// The rows of the one table both ends lie in (the model's tables hold no other tables' lines).
inline std::shared_ptr<IRows> TModelRange::Rows() {
  auto [s, e] = fResolve();
  const int first = fDoc.LineAt(s), last = fDoc.LineAt(std::max(s, e - 1));
  std::vector<int> rows;
  const int table = fDoc.lines.at(static_cast<size_t>(first)).table;
  if (table && fDoc.lines.at(static_cast<size_t>(last)).table == table)
    for (int i = first; i <= last; ++i)
      if (fDoc.lines.at(static_cast<size_t>(i)).table == table) rows.push_back(i);
  return std::make_shared<TModelRows>(fDoc, rows);
}

inline void TModelRange::Delete() {
  auto [s, e] = fResolve();
  if (s >= e) return;
  auto& lines = fDoc.lines;
  int32_t offset = 0;
  const int line = fDoc.LineAt(s, &offset);
  std::string& text = lines.at(static_cast<size_t>(line)).text;
  const int from = ByteOffset(text, offset);
  if (offset + e - s <= Utf16Units(text)) {
    const int to = ByteOffset(text, offset + e - s);
    if (text.find(kCellMark, static_cast<size_t>(from)) >= static_cast<size_t>(to))
      return void(text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  }
  if (lines[static_cast<size_t>(line)].table && (from == 0 || text[static_cast<size_t>(from - 1)] == kCellMark)) {
    // A cell's one paragraph, taken with its mark, leaves the cell the empty paragraph it needs.
    size_t cellEnd = std::min(text.find(kCellMark, static_cast<size_t>(from)), text.size());
    if (fDoc.PositionOf(line, static_cast<int>(cellEnd)) + 1 == e)
      return void(text.erase(static_cast<size_t>(from), cellEnd - static_cast<size_t>(from)));
  }
  int first = 0, last = 0;
  const bool whole = fDoc.WholeLines(s, e, &first, &last);
  const int table = whole ? lines[static_cast<size_t>(first)].table : 0;
  const bool rows = table && std::all_of(lines.begin() + first, lines.begin() + last + 1,
                                         [&](const TModelLine& l) { return l.table == table; });
  if (!whole || (!rows && !fDoc.WholeBlocks(first, last)))
    throw EAutomationError(
        "Range.Delete: a range over several paragraphs must cover whole paragraphs and tables of one cell or of the "
        "body");
  lines.erase(lines.begin() + first, lines.begin() + last + 1);
  // The body ends with a paragraph.
  const bool atEnd = first == static_cast<int>(lines.size());
  if (!rows && atEnd && (first == 0 || lines[static_cast<size_t>(first - 1)].table)) lines.push_back(TModelLine{});
}

inline void TModelRange::CopyParagraphs() {
  auto [s, e] = fResolve();
  int first = 0, last = 0;
  if (!fDoc.WholeLines(s, e, &first, &last) || !fDoc.WholeBlocks(first, last))
    throw EAutomationError(
        "Range.CopyParagraphs: the range does not cover whole paragraphs and tables of one cell or of the body");
  fDoc.app.clipboard.assign(fDoc.lines.begin() + first, fDoc.lines.begin() + last + 1);
  for (auto& l : fDoc.app.clipboard) l.bookmarks.clear();
  fDoc.app.clipboardBlocks = true;
}

inline ISelection& TModelApplication::Selection() {
  if (!fDocument) throw EAutomationError("This command is not available because no document is open.");
  return fSelection;
}

inline std::shared_ptr<IDocument> TModelApplication::Add(const std::string& templatePath) {
  if (fOptions.addFails) throw EAutomationError("Word could not open the document");
  auto it = ModelTemplates().find(templatePath);
  if (it == ModelTemplates().end()) throw EAutomationError("Word could not find the file " + templatePath);
  // Builds a new document from the stored content and replaces the one held before. The selection
  // must be reset, since its old line numbers belonged to that one.
  fDocument = std::make_shared<TModelDocument>(*this, it->second, fLog);
  fSelection.SelectText(0, 0, 0);
  return fDocument;
}

inline int32_t TModelSelection::Start() {
  auto& doc = fApp.Doc();
  return rows ? doc.PositionOfLine(line) : doc.PositionOf(line, start);
}

inline int32_t TModelSelection::End() {
  auto& doc = fApp.Doc();
  return rows ? doc.PositionOfLine(endLine + 1) : doc.PositionOf(endLine, end);
}

inline std::string TModelSelection::Text() {
  auto& lines = fApp.Doc().lines;
  if (rows) return lines.at(line).text;
  return lines.at(line).text.substr(start, end - start);
}

inline void TModelSelection::SetText(const std::string& text) {
  auto& l = fApp.Doc().lines.at(line);
  l.text.replace(start, end - start, text);
  // Must run before end is updated, since it needs the old bounds of the replaced text. For "Hi
  // #(a)!" with [3, 7) selected, setting "Bob" passes 3, 7 and length 3, and leaves [3, 6)
  // selected, so the next Execute starts behind the new text.
  fFind.TextReplaced(line, start, end, static_cast<int>(text.size()));
  end = start + static_cast<int>(text.size());
}

inline void TModelSelection::Collapse(int32_t direction) {
  auto& lines = fApp.Doc().lines;
  if (rows) {
    // After a whole table the insertion point goes to the line below its last row. SelectText
    // clears afterTable, so it is saved and put back; without it Paste would refuse, as rows is no
    // longer set.
    if (direction == wdCollapseEnd && afterTable) {
      int after = endLine + 1;
      int keep = afterTable;
      SelectText(std::min(after, static_cast<int>(lines.size()) - 1), 0, 0);
      afterTable = keep;
      return;
    }
    if (direction == wdCollapseEnd)
      SelectText(endLine, static_cast<int>(lines.at(endLine).text.size()),
                 static_cast<int>(lines.at(endLine).text.size()));
    else SelectText(line, 0, 0);
    return;
  }
  if (direction == wdCollapseEnd) start = end;
  else end = start;
  line = endLine = direction == wdCollapseEnd ? endLine : line;
}

// Of the bookmarks on the line, the one that starts last (a row's inside a paragraph band's).
inline int32_t TModelSelection::BookmarkID() {
  auto& doc = fApp.Doc();
  auto names = doc.BookmarkNames();
  int32_t best = 0;
  int bestStart = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& here = doc.lines.at(line).bookmarks;
    const int from = doc.LineOfBookmark(names[i]);
    if (std::find(here.begin(), here.end(), names[i]) != here.end() && from > bestStart) {
      best = static_cast<int32_t>(i + 1);
      bestStart = from;
    }
  }
  return best;
}

inline void TModelSelection::Paste() {
  auto& lines = fApp.Doc().lines;
  auto clip = fApp.clipboard;
  int at;
  if (fApp.clipboardBlocks) {
    // Before the paragraph at the selection; each table pasted is a table of its own.
    if ((!rows && start != 0) || lines.at(line).table)
      throw EAutomationError("Paste: paragraphs go in only at the start of a paragraph outside tables");
    int next = 0;
    for (const auto& l : lines) next = std::max(next, l.table);
    std::map<int, int> renumbered;
    for (auto& l : clip)
      if (l.table)
        l.table = renumbered.try_emplace(l.table, next + static_cast<int>(renumbered.size()) + 1).first->second;
    at = line;
  } else if (afterTable) {
    at = fApp.Doc().LinesOfTable(afterTable).second + 1;
    for (auto& l : clip) l.table = afterTable;
  } else if (rows) {
    at = line;
    for (auto& l : clip) {
      l.table = lines.at(line).table;
      l.nesting = lines.at(line).nesting;
    }
  } else {
    throw EAutomationError("rows can only be pasted onto rows or after a table");
  }
  lines.insert(lines.begin() + at, clip.begin(), clip.end());
  SelectText(at + static_cast<int>(clip.size()), 0, 0);
}

// Whole rows leave their table; text inside one line leaves it (the model's clipboard holds
// no text, so nothing is pasted of it).
inline void TModelSelection::Cut() {
  auto& lines = fApp.Doc().lines;
  if (!rows) {
    if (line != endLine) throw EAutomationError("the model cuts whole rows or text inside one line only");
    lines.at(line).text.erase(start, end - start);
    fApp.clipboard.clear();
    fApp.clipboardBlocks = false;
    return SelectText(line, start, start);
  }
  fApp.clipboard.assign(lines.begin() + line, lines.begin() + endLine + 1);
  fApp.clipboardBlocks = false;
  lines.erase(lines.begin() + line, lines.begin() + endLine + 1);
  SelectText(std::min(line, static_cast<int>(lines.size()) - 1), 0, 0);
}

// Word's wildcard syntax, as far as the engine uses it, in ECMAScript terms.
inline std::string WildcardToRegex(const std::string& w) {
  std::string out;
  bool inSet = false;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    // An escape is copied together with its character, so the character is not treated as syntax
    // below: "#\([0-9]@\)" becomes "#\([0-9]+\)".
    if (c == '\\' && i + 1 < w.size()) {
      out += '\\';
      out += w[++i];
      continue;
    }
    if (inSet) {
      out += c;
      if (c == ']') inSet = false;
      continue;
    }
    switch (c) {
      case '[':
        inSet = true;
        out += c;
        break;
      case '@': out += '+'; break;
      case '{': {
        size_t close = w.find('}', i);
        out += w.substr(i, close - i + 1);
        i = close;
        break;
      }
      case '.':
      case '(':
      case ')':
      case '+':
      case '*':
      case '^':
      case '$':
      case '|':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

inline std::optional<int> TModelFind::Match(const std::string& text, int from, int& length) {
  // An offset equal to the length is allowed and searches an empty rest; beyond it substr would
  // throw.
  if (from > static_cast<int>(text.size())) return std::nullopt;
  if (fWildcards) {
    std::regex re(WildcardToRegex(fFindText));
    std::smatch m;
    std::string tail = text.substr(static_cast<size_t>(from));
    if (!std::regex_search(tail, m, re)) return std::nullopt;
    length = static_cast<int>(m.length(0));
    return from + static_cast<int>(m.position(0));
  }
  std::string hay = fMatchCase ? text : AnsiLowerCase(text);
  std::string needle = fMatchCase ? fFindText : AnsiLowerCase(fFindText);
  size_t at = hay.find(needle, static_cast<size_t>(from));
  if (needle.empty() || at == std::string::npos) return std::nullopt;
  length = static_cast<int>(needle.size());
  return static_cast<int>(at);
}

inline bool TModelFind::Execute() {
  auto& lines = fSelection.App().Doc().lines;
  TModelSelection& sel = fSelection;
  int fromLine = sel.rows ? sel.endLine + 1 : sel.endLine;
  int fromOffset = sel.rows ? 0 : sel.end;
  if (fromLine >= static_cast<int>(lines.size())) {
    fromLine = 0;
    fromOffset = 0;
  }
  // The start is fixed once per series, while the selection moves from match to match; it is the
  // point where a wrapped search stops.
  if (!fSeriesStarted) {
    fSeriesStarted = true;
    fWrapped = false;
    fSeriesLine = fromLine;
    fSeriesOffset = fromOffset;
  }
  int n = static_cast<int>(lines.size());
  for (int step = 0; step <= n; ++step) {
    int l = fromLine;
    int length = 0;
    auto m = Match(lines[l].text, fromOffset, length);
    if (m) {
      // After the wrap, a match at or behind the series' start belongs to the part already
      // searched, so the series is over; the selection stays where it was.
      bool pastStart = fWrapped && (l > fSeriesLine || (l == fSeriesLine && *m >= fSeriesOffset));
      if (pastStart) return false;
      sel.SelectText(l, *m, *m + length);
      return true;
    }
    if (fWrapped && l >= fSeriesLine) return false;
    ++fromLine;
    fromOffset = 0;
    if (fromLine >= n) {
      if (fWrapped) return false;
      fWrapped = true;
      fromLine = 0;
    }
  }
  return false;
}

}  // namespace docmill::testing
