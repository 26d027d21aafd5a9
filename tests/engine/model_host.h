// A word-processor stand-in for the engine's tests: a document modelled as a list of lines
// (paragraphs and table rows, cells separated by a mark no placeholder can hold), with
// bookmarks on lines, tables, a selection, a find series and a clipboard of rows. It
// behaves as the automation interface promises, so the engine's logic can be tested on its
// own, and it can be told to fail where the real host cannot be made to (an unavailable
// application, an old version, a template that does not open). It also records the calls
// that tests check (Visible, Quit, SaveAs, Close).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "template_model.h"

namespace docmill::testing {

using namespace docmill::automation;

inline constexpr char kCellMark = '\x07';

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

class TModelFind final : public IFind {
 public:
  explicit TModelFind(TModelSelection& selection) : fSelection(selection) {}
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

  int32_t Start() override { return start; }
  int32_t End() override { return end; }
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

 private:
  TModelOptions fOptions;
  std::shared_ptr<TModelLog> fLog;
  TModelSelection fSelection;
  std::shared_ptr<TModelDocument> fDocument;
  bool fVisible = true;
};

// The templates a test has "on disk" for the model: path -> content.
inline std::map<std::string, TTemplate>& ModelTemplates() {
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
  int32_t PositionOfLine(int line) const {
    int32_t pos = 0;
    for (int i = 0; i < line && i < static_cast<int>(lines.size()); ++i)
      pos += static_cast<int32_t>(lines[i].text.size()) + 1;
    return pos;
  }
  // The tables as the tests read them back: one line per row, cells joined by a tab, tables
  // separated by a blank line (the shape of PythonDocxTables), and the paragraphs' text.
  std::string TablesText() const;
  std::string ParagraphsText() const;

 private:
  std::shared_ptr<TModelLog> fLog;
  std::string fSaved;
};

class TModelTable;

class TModelRange final : public IRange {
 public:
  TModelRange(TModelDocument& doc, int first, int last) : fDoc(doc), fFirst(first), fLast(last) {}
  void Select() override { fDoc.app.Sel().SelectLines(fFirst, fLast); }
  void Copy() override {
    fDoc.app.clipboard.assign(fDoc.lines.begin() + fFirst, fDoc.lines.begin() + fLast + 1);
    for (auto& l : fDoc.app.clipboard) l.bookmarks.clear();
  }
  int32_t Start() override { return fDoc.PositionOfLine(fFirst); }
  int32_t End() override { return fDoc.PositionOfLine(fLast + 1); }
  // Every line of the range, each ended by a paragraph mark.
  std::string Text() override {
    std::string text;
    for (int line = fFirst; line <= fLast && line < static_cast<int>(fDoc.lines.size()); ++line)
      text += fDoc.lines.at(static_cast<size_t>(line)).text + "\r";
    return text;
  }
  std::shared_ptr<ITables> Tables() override;
  std::shared_ptr<IRows> Rows() override;

 private:
  TModelDocument& fDoc;
  int fFirst, fLast;
};

// A table row of the model is one line.
class TModelRow final : public IRow {
 public:
  TModelRow(TModelDocument& doc, int line) : fDoc(doc), fLine(line) {}
  std::shared_ptr<IRange> Range() override { return std::make_shared<TModelRange>(fDoc, fLine, fLine); }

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
    auto [a, b] = fDoc.LinesOfTable(fId);
    return std::make_shared<TModelRange>(fDoc, a, b);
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
  std::shared_ptr<IRange> Range() override {
    int line = fDoc.LineOfBookmark(fName);
    if (line < 0) throw EAutomationError("The requested member of the collection does not exist");
    return std::make_shared<TModelRange>(fDoc, line, fDoc.LastLineOfBookmark(fName));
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
  for (const TBlock& block : content.blocks) {
    if (block.kind == TBlock::Kind::Paragraph) {
      TModelLine l;
      l.text = block.text;
      if (!block.bookmark.empty()) l.bookmarks.push_back(block.bookmark);
      lines.push_back(l);
      continue;
    }
    ++table;
    for (const TRow& row : block.rows) {
      TModelLine l;
      for (size_t c = 0; c < row.cells.size(); ++c) l.text += (c ? std::string(1, kCellMark) : "") + row.cells[c];
      l.table = table;
      l.nesting = block.nested ? 2 : 1;
      if (!row.bookmark.empty()) l.bookmarks.push_back(row.bookmark);
      lines.push_back(l);
    }
    lines.push_back(TModelLine{});  // the paragraph that always follows a table
  }
  if (lines.empty()) lines.push_back(TModelLine{});
}

inline std::shared_ptr<IRange> TModelDocument::Range() {
  return std::make_shared<TModelRange>(*this, 0, static_cast<int>(lines.size()) - 1);
}
inline std::shared_ptr<IBookmarks> TModelDocument::Bookmarks() { return std::make_shared<TModelBookmarks>(*this); }
inline std::shared_ptr<ITables> TModelDocument::Tables() {
  return std::make_shared<TModelTables>(*this, TopLevelTables());
}

inline std::string TModelDocument::TablesText() const {
  std::string out;
  int current = 0;
  for (const auto& l : lines) {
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

inline std::shared_ptr<ITables> TModelRange::Tables() {
  if (fFirst == 0 && fLast == static_cast<int>(fDoc.lines.size()) - 1) return fDoc.Tables();
  int table = fDoc.lines.at(fFirst).table;
  return std::make_shared<TModelTables>(fDoc, table ? std::vector<int>{table} : std::vector<int>{});
}

// The rows of the one table both ends lie in (the model's tables hold no other tables' lines).
inline std::shared_ptr<IRows> TModelRange::Rows() {
  std::vector<int> rows;
  const int table = fDoc.lines.at(fFirst).table;
  if (table && fDoc.lines.at(fLast).table == table)
    for (int i = fFirst; i <= fLast; ++i)
      if (fDoc.lines.at(i).table == table) rows.push_back(i);
  return std::make_shared<TModelRows>(fDoc, rows);
}

inline ISelection& TModelApplication::Selection() {
  if (!fDocument) throw EAutomationError("This command is not available because no document is open.");
  return fSelection;
}

inline std::shared_ptr<IDocument> TModelApplication::Add(const std::string& templatePath) {
  if (fOptions.addFails) throw EAutomationError("Word could not open the document");
  auto it = ModelTemplates().find(templatePath);
  if (it == ModelTemplates().end()) throw EAutomationError("Word could not find the file " + templatePath);
  fDocument = std::make_shared<TModelDocument>(*this, it->second, fLog);
  fSelection.SelectText(0, 0, 0);
  return fDocument;
}

inline std::string TModelSelection::Text() {
  auto& lines = fApp.Doc().lines;
  if (rows) return lines.at(line).text;
  return lines.at(line).text.substr(start, end - start);
}

inline void TModelSelection::SetText(const std::string& text) {
  auto& l = fApp.Doc().lines.at(line);
  l.text.replace(start, end - start, text);
  fFind.TextReplaced(line, start, end, static_cast<int>(text.size()));
  end = start + static_cast<int>(text.size());
}

inline void TModelSelection::Collapse(int32_t direction) {
  auto& lines = fApp.Doc().lines;
  if (rows) {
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

inline int32_t TModelSelection::BookmarkID() {
  auto& doc = fApp.Doc();
  auto names = doc.BookmarkNames();
  for (const auto& b : doc.lines.at(line).bookmarks)
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == b) return static_cast<int32_t>(i + 1);
  return 0;
}

inline void TModelSelection::Paste() {
  auto& lines = fApp.Doc().lines;
  auto clip = fApp.clipboard;
  int at;
  if (afterTable) {
    at = fApp.Doc().LinesOfTable(afterTable).second + 1;
    for (auto& l : clip) l.table = afterTable;
  } else if (rows) {
    at = line;
  } else {
    throw EAutomationError("rows can only be pasted onto rows or after a table");
  }
  lines.insert(lines.begin() + at, clip.begin(), clip.end());
  SelectText(at + static_cast<int>(clip.size()), 0, 0);
}

inline void TModelSelection::Cut() {
  if (!rows) throw EAutomationError("the model cuts whole rows only");
  auto& lines = fApp.Doc().lines;
  fApp.clipboard.assign(lines.begin() + line, lines.begin() + endLine + 1);
  lines.erase(lines.begin() + line, lines.begin() + endLine + 1);
  SelectText(std::min(line, static_cast<int>(lines.size()) - 1), 0, 0);
}

// Word's wildcard syntax, as far as the engine uses it, in ECMAScript terms.
inline std::string WildcardToRegex(const std::string& w) {
  std::string out;
  bool inSet = false;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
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
