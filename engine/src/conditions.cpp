#include "conditions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "docmill/engine/doc_mill.h"

#include "band_phase.h"
#include "paragraph_band.h"

namespace docmill::detail {

namespace {

using automation::IRange;

constexpr char16_t kCellEnd = u'\a';
// A band's markers carry its number right after "#[" from the first pass to the last, so that
// the last pass knows them from text that a record's values brought in. A private-use
// character, which no template and no value is expected to hold.
constexpr char16_t kBandTag = u'\xF8F0';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\xA0'; }

// --- The main text as paragraphs -----------------------------------------------------------

struct TParagraph {
  int32_t start = 0;
  int32_t mark = 0;  // the position of its mark; the paragraph ends after it
  std::u16string text;
  int number = 0;  // from 1 among the paragraphs (row marks are none)
  int table = 0;   // the top-level table holding it, from 1; 0 outside tables
  int row = 0;     // its row in that table, from 1
  int cell = 0;    // its cell in that row, from 1
  bool rowMark = false;
  int32_t End() const { return mark + 1; }
};

struct TTableRow {
  int table = 0, number = 0;
  int32_t start = 0, end = 0;  // the row's range, its mark at end - 1
};

struct TMainText {
  std::vector<TParagraph> paragraphs;
  std::vector<TTableRow> rows;

  // The paragraph holding `position`.
  size_t At(int32_t position) const {
    auto it = std::upper_bound(paragraphs.begin(), paragraphs.end(), position,
                               [](int32_t p, const TParagraph& para) { return p < para.start; });
    return it == paragraphs.begin() ? 0 : static_cast<size_t>(it - paragraphs.begin() - 1);
  }
  const TTableRow* RowAt(int32_t position) const {
    for (const TTableRow& r : rows)
      if (r.start <= position && position < r.end) return &r;
    return nullptr;
  }
};

// With `tables`, also the rows of the top-level tables and each paragraph's table, row and cell.
TMainText ReadMainText(bool tables) {
  TMainText out;
  std::u16string text = Utf8ToUtf16(WordDoc->Range()->Text());
  if (tables) {
    auto documentTables = WordDoc->Tables();
    for (int32_t t = 1, nt = documentTables->Count(); t <= nt; ++t) {
      auto rows = documentTables->Item(t)->Range()->Rows();
      for (int32_t r = 1, nr = rows->Count(); r <= nr; ++r) {
        auto range = rows->Item(r)->Range();
        out.rows.push_back({t, r, range->Start(), range->End()});
      }
    }
  }
  int32_t position = 0;
  TParagraph current;
  int number = 0;
  size_t nextRow = 0;
  int cell = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      current.text += text[i];
      ++position;
      continue;
    }
    const bool cellEnd = i + 1 < text.size() && text[i + 1] == kCellEnd;
    if (cellEnd) ++i;
    current.mark = position;
    while (nextRow < out.rows.size() && out.rows[nextRow].end <= current.start) ++nextRow;
    if (nextRow < out.rows.size() && out.rows[nextRow].start <= current.start) {
      const TTableRow& row = out.rows[nextRow];
      current.table = row.table;
      current.row = row.number;
      current.cell = cell;
      current.rowMark = position == row.end - 1;
      if (cellEnd) ++cell;
      if (current.rowMark) cell = 1;
    }
    if (!current.rowMark) current.number = ++number;
    out.paragraphs.push_back(std::move(current));
    current = TParagraph();
    current.start = ++position;
  }
  return out;
}

std::string PlaceOf(const TParagraph& p) {
  if (p.table == 0) return fmt::format("абзац {}", p.number);
  return fmt::format("абзац {}, таблица {}, строка {}, ячейка {}", p.number, p.table, p.row, p.cell);
}

// --- Markers ---------------------------------------------------------------------------------

enum class TKind { If, Else, End };
enum class TTest { Truth, Equal, NotEqual };

struct TMarker {
  TKind kind = TKind::If;
  bool negate = false;
  TTest test = TTest::Truth;
  std::string name, text;
  std::string source;  // as written, for messages
  int32_t start = 0, end = 0;
  size_t paragraph = 0;
  int band = 0;  // the band's number from its tag, 0 for none
};

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '(' || c == ')' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsName(const std::string& name) { return !name.empty() && std::all_of(name.begin(), name.end(), IsNameChar); }

[[noreturn]] void RaiseSyntax(const std::string& source, const TParagraph& p) {
  throw Exception("Метка \"" + source + "\" (" + PlaceOf(p) +
                  ") записана неверно: метка условия — #[if ИМЯ], #[if not ИМЯ], #[if ИМЯ = ТЕКСТ], "
                  "#[if ИМЯ != ТЕКСТ], #[else] или #[end]");
}

// Reads the words of a marker (what stands between "#[" and "]").
TMarker ParseMarker(const std::string& body, const std::string& source, const TParagraph& p) {
  TMarker m;
  m.source = source;
  std::string words = Trim(body);
  size_t space = words.find_first_of(" \t");
  std::string keyword = words.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : Trim(words.substr(space));
  if (keyword == "else" || keyword == "end") {
    if (!rest.empty()) RaiseSyntax(source, p);
    m.kind = keyword == "else" ? TKind::Else : TKind::End;
    return m;
  }
  if (keyword != "if")
    throw Exception("Неизвестное слово \"" + keyword + "\" в метке \"" + source + "\" (" + PlaceOf(p) +
                    "): метка условия начинается словом if, else или end");
  if (rest.rfind("not ", 0) == 0 || rest.rfind("not\t", 0) == 0) {
    m.negate = true;
    rest = Trim(rest.substr(4));
  }
  size_t op = rest.find('=');
  if (op == std::string::npos) {
    m.name = rest;
  } else {
    bool notEqual = op > 0 && rest[op - 1] == '!';
    if (m.negate) RaiseSyntax(source, p);
    m.test = notEqual ? TTest::NotEqual : TTest::Equal;
    m.name = Trim(rest.substr(0, notEqual ? op - 1 : op));
    m.text = Trim(rest.substr(op + 1));
  }
  if (!IsName(m.name)) RaiseSyntax(source, p);
  return m;
}

// A fault of the markers themselves and the paragraph it stands in, for a check that lists
// them all instead of refusing at the first.
struct TMarkerFault {
  size_t paragraph = 0;
  std::string message;
};
using TMarkerFaults = std::vector<TMarkerFault>;

// Refuses with `message`, or, given `faults`, notes it there for the caller to go on.
void Fault(TMarkerFaults* faults, size_t paragraph, const std::string& message) {
  if (!faults) throw Exception(message);
  faults->push_back({paragraph, message});
}

// The markers of the main text in order. With `tagged`, only the markers a band's tag marks
// (and nothing is refused: a record's values may hold anything); otherwise only untagged ones.
// Given `faults`, a marker that cannot be read is noted there and passed over.
std::vector<TMarker> ReadMarkers(const TMainText& text, bool tagged, TMarkerFaults* faults = nullptr) {
  std::vector<TMarker> out;
  for (size_t i = 0; i < text.paragraphs.size(); ++i) {
    const TParagraph& p = text.paragraphs[i];
    const std::u16string& s = p.text;
    for (size_t at = s.find(u"#["); at != std::u16string::npos; at = s.find(u"#[", at + 2)) {
      const bool isTagged = at + 2 < s.size() && s[at + 2] >= kBandTag && s[at + 2] <= kBandTag + kMaxBands;
      if (isTagged != tagged) continue;
      try {
        size_t close = s.find(u']', at + 2);
        size_t nextOpen = s.find(u"#[", at + 2);
        if (close == std::u16string::npos || (nextOpen != std::u16string::npos && nextOpen < close)) {
          if (tagged) continue;
          const std::string head = Utf16ToUtf8(s.substr(at, nextOpen == std::u16string::npos ? s.npos : nextOpen - at));
          if (nextOpen == std::u16string::npos && i + 1 < text.paragraphs.size()) {
            const std::u16string& next = text.paragraphs[i + 1].text;
            size_t nextClose = next.find(u']');
            if (nextClose != std::u16string::npos && next.substr(0, nextClose).find(u"#[") == std::u16string::npos)
              throw Exception("Метка \"" + head + "¶" + Utf16ToUtf8(next.substr(0, nextClose + 1)) +
                              "\" разорвана между абзацами (" + PlaceOf(p) + " и " + PlaceOf(text.paragraphs[i + 1]) +
                              "): метка пишется в одном абзаце");
          }
          throw Exception("Метка \"" + head + "\" (" + PlaceOf(p) + ") не закрыта скобкой \"]\"");
        }
        const size_t bodyFrom = at + 2 + (isTagged ? 1 : 0);
        std::string source = "#[" + Utf16ToUtf8(s.substr(bodyFrom, close + 1 - bodyFrom));
        TMarker m = ParseMarker(Utf16ToUtf8(s.substr(bodyFrom, close - bodyFrom)), source, p);
        m.band = isTagged ? static_cast<int>(s[at + 2] - kBandTag) : 0;
        m.start = p.start + static_cast<int32_t>(at);
        m.end = p.start + static_cast<int32_t>(close + 1);
        m.paragraph = i;
        out.push_back(std::move(m));
      } catch (const Exception& fault) { Fault(faults, i, fault.Message()); }
    }
  }
  return out;
}

// --- Conditions ------------------------------------------------------------------------------

enum class TShape { Inline, Rows, Paragraphs };

struct TCondition {
  size_t open = 0, otherwise = SIZE_MAX, close = 0;  // marker indexes
  int parent = -1;
  TShape shape = TShape::Inline;
  int32_t firstRowStart = 0, lastRowEnd = 0;  // for TShape::Rows
};

// Pairs the markers; raises naming the place of a marker that pairs with none, or, given
// `faults`, notes each such marker there and passes it over.
std::vector<TCondition> PairMarkers(const std::vector<TMarker>& markers, const TMainText& text,
                                    TMarkerFaults* faults = nullptr) {
  std::vector<TCondition> out;
  std::vector<int> open;
  auto place = [&](size_t m) { return PlaceOf(text.paragraphs[markers[m].paragraph]); };
  for (size_t i = 0; i < markers.size(); ++i) {
    const TMarker& m = markers[i];
    if (m.kind == TKind::If) {
      TCondition c;
      c.open = i;
      c.parent = open.empty() ? -1 : open.back();
      out.push_back(c);
      open.push_back(static_cast<int>(out.size() - 1));
      continue;
    }
    if (open.empty()) {
      Fault(faults, m.paragraph, "Метка \"" + m.source + "\" (" + place(i) + ") стоит без парной метки \"#[if …]\"");
      continue;
    }
    TCondition& c = out[static_cast<size_t>(open.back())];
    if (m.kind == TKind::Else) {
      if (c.otherwise != SIZE_MAX) {
        Fault(faults, m.paragraph,
              "Условие \"" + markers[c.open].source + "\" (" + place(c.open) + ") имеет вторую метку \"#[else]\" (" +
                  place(i) + ")");
        continue;
      }
      c.otherwise = i;
    } else {
      c.close = i;
      open.pop_back();
    }
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    const TCondition& c = out[static_cast<size_t>(*it)];
    Fault(faults, markers[c.open].paragraph,
          "Условие \"" + markers[c.open].source + "\" (" + place(c.open) + ") не закрыто меткой \"#[end]\"");
  }
  return out;
}

// What stands in a paragraph before and after a marker is blank or other markers only.
bool OnlyMarkers(const std::u16string& s) {
  for (size_t i = 0; i < s.size();) {
    if (IsBlank(s[i])) {
      ++i;
      continue;
    }
    if (s.compare(i, 2, u"#[") != 0) return false;
    size_t close = s.find(u']', i);
    if (close == std::u16string::npos) return false;
    i = close + 1;
  }
  return true;
}

bool OpensParagraph(const TMarker& m, const TParagraph& p) {
  return OnlyMarkers(p.text.substr(0, static_cast<size_t>(m.start - p.start)));
}
bool ClosesParagraph(const TMarker& m, const TParagraph& p) {
  return OnlyMarkers(p.text.substr(static_cast<size_t>(m.end - p.start)));
}
bool SameContainer(const TParagraph& a, const TParagraph& b) {
  return a.table == b.table && a.row == b.row && a.cell == b.cell;
}

// Works out what each condition covers; raises for a condition no shape fits.
void ShapeConditions(std::vector<TCondition>& conditions, const std::vector<TMarker>& markers, const TMainText& text) {
  for (TCondition& c : conditions) {
    const TMarker& open = markers[c.open];
    const TMarker& close = markers[c.close];
    const TParagraph& po = text.paragraphs[open.paragraph];
    const TParagraph& pc = text.paragraphs[close.paragraph];
    const std::string what = "Условие \"" + open.source + "\" (" + PlaceOf(po) + ")";
    if (open.paragraph == close.paragraph) {
      c.shape = TShape::Inline;
      continue;
    }
    const TTableRow* firstRow = po.table ? text.RowAt(po.start) : nullptr;
    const TTableRow* lastRow = pc.table ? text.RowAt(pc.start) : nullptr;
    if (!SameContainer(po, pc)) {
      const bool rows = firstRow && lastRow && firstRow->table == lastRow->table && po.start == firstRow->start &&
                        OpensParagraph(open, po) && pc.mark == lastRow->end - 2 && ClosesParagraph(close, pc);
      if (!rows)
        throw Exception(what + " открывается в одной ячейке, а закрывается в другой (\"" + close.source + "\", " +
                        PlaceOf(pc) +
                        "): условие над строками таблицы открывается в начале первой ячейки строки и "
                        "закрывается в конце последней");
      if (c.otherwise != SIZE_MAX)
        throw Exception(what + ": метка \"#[else]\" (" + PlaceOf(text.paragraphs[markers[c.otherwise].paragraph]) +
                        ") не ставится в условие над строками таблицы");
      c.shape = TShape::Rows;
      c.firstRowStart = firstRow->start;
      c.lastRowEnd = lastRow->end;
      continue;
    }
    if (!OpensParagraph(open, po) || !ClosesParagraph(close, pc))
      throw Exception(what + " охватывает несколько абзацев: метка \"#[if …]\" должна начинать абзац, а \"" +
                      close.source + "\" (" + PlaceOf(pc) + ") — заканчивать абзац");
    if (c.otherwise != SIZE_MAX) {
      const TMarker& other = markers[c.otherwise];
      const TParagraph& pe = text.paragraphs[other.paragraph];
      if (!SameContainer(po, pe) || (!OpensParagraph(other, pe) && !ClosesParagraph(other, pe)))
        throw Exception(what + ": метка \"#[else]\" (" + PlaceOf(pe) +
                        ") условия над абзацами должна начинать или заканчивать абзац той же ячейки");
    }
    c.shape = TShape::Paragraphs;
  }
}

// --- Values ----------------------------------------------------------------------------------

struct TValue {
  bool truth = false;
  bool isNumber = false;
  double number = 0;
  std::string text;
};

bool TextIsTrue(const std::string& text) {
  if (text.empty() || text == "0") return false;
  return AnsiLowerCase(text) != "false";
}

TValue ValueOf(const Variant& v) {
  TValue out;
  switch (v.VarType()) {
    case Variant::Type::Unassigned:
    case Variant::Type::Null: return out;
    case Variant::Type::Boolean:
      out.truth = v.AsBoolean();
      out.text = out.truth ? "true" : "false";
      return out;
    case Variant::Type::Integer:
    case Variant::Type::Float:
      out.isNumber = true;
      out.number = v.AsFloat();
      out.truth = out.number != 0;
      out.text = v.AsString();
      return out;
    case Variant::Type::Text:
      out.text = v.AsString();
      out.truth = TextIsTrue(out.text);
      return out;
    default:
      out.text = v.AsString();
      out.truth = true;
      return out;
  }
}

TValue ValueOf(TField& field) {
  if (field.IsNull()) return {};
  TValue out = ValueOf(field.Value());
  if (field.DataType() == TFieldType::ftBCD) {
    out.number = field.AsFloat();
    out.truth = out.number != 0;
  }
  out.text = field.AsString();
  if (!out.isNumber) out.truth = out.truth && TextIsTrue(out.text);
  return out;
}

std::optional<double> ParseNumber(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool Decide(const TMarker& m, const TValue& v) {
  bool result = v.truth;
  if (m.test != TTest::Truth) {
    bool equal = v.text == m.text;
    if (!equal && v.isNumber)
      if (std::optional<double> n = ParseNumber(m.text)) equal = *n == v.number;
    result = m.test == TTest::Equal ? equal : !equal;
  }
  return m.negate ? !result : result;
}

// "R(N).Debt": the band's name and the variable's; nullopt for a name of another form.
struct TFieldName {
  std::string band, counter, variable;
};
std::optional<TFieldName> AsBandField(const std::string& name) {
  size_t a = name.find('('), b = name.find(')');
  if (a == std::string::npos || b == std::string::npos || b < a || b + 1 >= name.size() || name[b + 1] != '.')
    return std::nullopt;
  return TFieldName{name.substr(0, a), name.substr(a + 1, b - a - 1), name.substr(b + 2)};
}

// The records of a band that its own rows stand for, in order: all of a plain band's, a
// joined band's those with its key.
template <class F>
void ForEachRecord(const TDataBand& band, F&& visit) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet) return;
  TField* key = band.NextBand() ? dataSet->FieldByName(band.KeyName()) : nullptr;
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
    if (!key || key->AsInteger() == band.KeyValue()) visit(dataSet->RecNo());
  dataSet->First();
}

struct TDeletion {
  int32_t start, end;
};

TConditionPass* ActivePass = nullptr;

}  // namespace

// --- The pass --------------------------------------------------------------------------------

struct TConditionPass::TState {
  // The pass leaves the enclosing one active also when its constructor raises (a refusal),
  // where its own destructor does not run: a later build of the same process must not ask a
  // pass that is gone.
  ~TState() { ActivePass = enclosing; }

  TDocMill* mill = nullptr;
  TConditionPass* enclosing = ActivePass;
  // Per band (by number): the names its conditions test, each kept record's values of them
  // in order, and which records get rows (by RecNo, from 1).
  struct TBandState {
    std::vector<std::string> names;
    std::vector<std::vector<TValue>> kept;
    std::vector<char> keeps;  // empty: every record
    size_t markersPerCopy = 0;
    bool filtered = false;
    bool paragraphs = false;     // a paragraph band: its copies are paragraphs of their own
    std::vector<TShape> shapes;  // of its conditions, in order
  };
  std::array<TBandState, kMaxBands + 1> bands;

  TValue GlobalValue(const std::string& name) const {
    if (const TDataBand* band = mill->Bands(name)) {
      TValue v;
      bool any = false;
      if (band->DataSet()) ForEachRecord(*band, [&](int32_t) { any = true; });
      v.truth = any;
      v.text = any ? "true" : "false";
      return v;
    }
    if (const TParam* param = mill->ReportVars().FindParam(name)) return ValueOf(param->Value());
    return {};
  }
};

namespace {

int BandNumber(const TDocMill& mill, const TDataBand& band) {
  for (int i = 1; i <= mill.BandCount(); ++i)
    if (mill.BandAt(i) == &band) return i;
  return 0;
}

// The deletions that decide `conditions` (indexes into it, each with its parent among the
// kept ones), given how each is decided. Marker texts go in every outcome.
// With `wholeParagraphs`, a condition without "#[else]" over a paragraph's whole text takes
// the paragraph with it when it drops the text.
template <class Decider>
void PlanDeletions(const std::vector<TCondition>& conditions, const std::vector<TMarker>& markers,
                   const TMainText& text, bool wholeParagraphs, Decider&& decide, std::vector<TDeletion>& out) {
  std::vector<char> live(conditions.size(), 0);
  for (size_t i = 0; i < conditions.size(); ++i) {
    const TCondition& c = conditions[i];
    // A condition inside the part its parent drops goes with that part.
    if (c.parent >= 0) {
      const TCondition& p = conditions[static_cast<size_t>(c.parent)];
      if (!live[static_cast<size_t>(c.parent)]) continue;
      bool parentTrue = decide(p);
      int32_t at = markers[c.open].start;
      bool inElse = p.otherwise != SIZE_MAX && at > markers[p.otherwise].start;
      if (parentTrue == inElse) continue;
    }
    live[i] = 1;
    const TMarker& open = markers[c.open];
    const TMarker& close = markers[c.close];
    const TMarker* other = c.otherwise != SIZE_MAX ? &markers[c.otherwise] : nullptr;
    for (const TMarker* m : {&open, other, &close})
      if (m) out.push_back({m->start, m->end});
    const bool value = decide(c);
    switch (c.shape) {
      case TShape::Inline: {
        const TParagraph& p = text.paragraphs[open.paragraph];
        if (value) {
          if (other) out.push_back({other->end, close.start});
        } else if (wholeParagraphs && !other && !p.rowMark && OpensParagraph(open, p) && ClosesParagraph(close, p)) {
          out.push_back({p.start, p.End()});
        } else {
          out.push_back({open.end, other ? other->start : close.start});
        }
        break;
      }
      case TShape::Rows:
        if (!value) out.push_back({c.firstRowStart, c.lastRowEnd});
        break;
      case TShape::Paragraphs: {
        const TParagraph& po = text.paragraphs[open.paragraph];
        const TParagraph& pc = text.paragraphs[close.paragraph];
        int32_t thenEnd = pc.End(), elseStart = pc.End();
        if (other) {
          const TParagraph& pe = text.paragraphs[other->paragraph];
          thenEnd = elseStart = OpensParagraph(*other, pe) ? pe.start : pe.End();
        }
        if (value) out.push_back({elseStart, pc.End()});
        else out.push_back({po.start, thenEnd});
        break;
      }
    }
  }
}

// The deletions to make: a deletion inside another is left to it. With
// `wholeMarkerParagraphs`, a paragraph that holds nothing but markers goes whole.
std::vector<TDeletion> OuterDeletions(std::vector<TDeletion> deletions, const TMainText& text,
                                      bool wholeMarkerParagraphs) {
  if (wholeMarkerParagraphs)
    for (TDeletion& d : deletions) {
      const TParagraph& p = text.paragraphs[text.At(d.start)];
      if (d.end <= p.mark && !p.rowMark && OnlyMarkers(p.text)) d = {p.start, p.End()};
    }
  std::sort(deletions.begin(), deletions.end(), [](const TDeletion& a, const TDeletion& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<TDeletion> outer;
  for (const TDeletion& d : deletions) {
    if (d.start >= d.end) continue;
    if (!outer.empty() && d.end <= outer.back().end) continue;
    outer.push_back(d);
  }
  return outer;
}

// An edit of the main text: a deletion, or a band's tag written at a position.
struct TEdit {
  int32_t at = 0, end = 0;
  int band = 0;  // a tag's band; 0 for a deletion
};

// Makes the edits last first, so that the positions read before the first stay right for
// each one; edits do not overlap.
void ApplyEdits(std::vector<TEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.at > b.at; });
  for (const TEdit& e : edits) {
    if (e.band == 0) {
      WordDoc->RangeOf(e.at, e.end)->Delete();
      continue;
    }
    WordDoc->RangeOf(e.at, e.at)->Select();
    WordApp->Selection().SetText(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(kBandTag + e.band))));
  }
}

// The band whose bookmark holds the position, 0 for none (the first of bands sharing one).
// The innermost band whose bookmark holds the position (a paragraph band's inner band before
// it), 0 for none; of bands sharing one bookmark, the first.
int BandAt(const TDocMill& mill, const std::vector<std::pair<int32_t, int32_t>>& ranges, int32_t position) {
  int found = 0;
  for (int i = 1; i <= mill.BandCount(); ++i) {
    auto [s, e] = ranges[static_cast<size_t>(i)];
    if (s <= position && position < e &&
        (found == 0 || e - s < ranges[static_cast<size_t>(found)].second - ranges[static_cast<size_t>(found)].first))
      found = i;
  }
  return found;
}

}  // namespace

// A band inside a paragraph band is filled through the copies only when joined to it; one with
// no data set of its own would be copied with its placeholders into every copy.
void RefuseLooseInnerBands(const TDocMill& mill) {
  if (!ParagraphBandsOn()) return;
  auto bookmarks = WordDoc->Bookmarks();
  auto span = [&](const TDataBand& band) -> std::optional<std::pair<int32_t, int32_t>> {
    if (!bookmarks->Exists(band.RowBookmark())) return std::nullopt;
    auto range = bookmarks->Item(band.RowBookmark())->Range();
    return std::make_pair(range->Start(), range->End());
  };
  for (int o = 1; o <= mill.BandCount(); ++o) {
    const TDataBand& outer = *mill.BandAt(o);
    std::optional<std::pair<int32_t, int32_t>> so = span(outer);
    if (!outer.DataSet() || !so || WordDoc->RangeOf(so->first, so->first)->Rows()->Count() > 0) continue;
    for (int i = 1; i <= mill.BandCount(); ++i) {
      const TDataBand& inner = *mill.BandAt(i);
      std::optional<std::pair<int32_t, int32_t>> si = span(inner);
      if (i == o || !si || AnsiSameText(inner.RowBookmark(), outer.RowBookmark())) continue;
      if (si->first < so->first || si->second > so->second) continue;
      if (inner.NextBand() != &outer && !inner.DataSet())
        throw Exception("Секция \"" + inner.Name() + "\" (закладка \"" + inner.RowBookmark() +
                        "\") стоит внутри секции \"" + outer.Name() + "\" из абзацев (закладка \"" +
                        outer.RowBookmark() + "\"), но не связана с ней и не привязана к своему набору данных");
    }
  }
}

void WholeParagraphs(int32_t start, int32_t end, int32_t* first, int32_t* last) {
  TMainText text = ReadMainText(false);
  if (text.paragraphs.empty()) {
    *first = start;
    *last = end;
    return;
  }
  *first = text.paragraphs[text.At(start)].start;
  *last = text.paragraphs[text.At(std::max(start, end - 1))].End();
}

void ReadConditionNames(const TDocMill& mill, TParams& reportVars, bool lenient) {
  TMainText text = ReadMainText(true);
  TMarkerFaults faults;  // a check lists them later; only the names are read here
  for (const TMarker& m : ReadMarkers(text, false, lenient ? &faults : nullptr)) {
    if (m.kind != TKind::If || AsBandField(m.name) || mill.BandExists(m.name)) continue;
    if (!reportVars.FindParam(m.name)) reportVars.CreateParam(TFieldType::ftString, m.name, TParamType::ptUnknown);
  }
}

std::vector<std::pair<TTemplatePlace, std::string>> ListMarkerFaults() {
  TMainText text = ReadMainText(true);
  TMarkerFaults faults;
  std::vector<TMarker> markers = ReadMarkers(text, false, &faults);
  PairMarkers(markers, text, &faults);
  std::stable_sort(faults.begin(), faults.end(),
                   [](const TMarkerFault& a, const TMarkerFault& b) { return a.paragraph < b.paragraph; });
  std::vector<std::pair<TTemplatePlace, std::string>> out;
  for (const TMarkerFault& fault : faults) {
    const TParagraph& p = text.paragraphs[fault.paragraph];
    TTemplatePlace place;
    place.Story = kMainStoryName;
    place.Paragraph = p.number;
    place.Table = p.table;
    place.Row = p.row;
    place.Cell = p.cell;
    out.emplace_back(std::move(place), fault.message);
  }
  return out;
}

TConditionPass::TConditionPass(TDocMill& mill) : fState(std::make_unique<TState>()) {
  fState->mill = &mill;
  TMainText text = ReadMainText(true);
  std::vector<TMarker> markers = ReadMarkers(text, false);
  ActivePass = this;
  RefuseLooseInnerBands(mill);
  if (markers.empty()) return;
  std::vector<TCondition> conditions = PairMarkers(markers, text);

  // Which band each condition lies in; none may cross a bookmark's edge.
  auto bookmarks = WordDoc->Bookmarks();
  std::vector<std::pair<int32_t, int32_t>> ranges(static_cast<size_t>(kMaxBands + 1), {0, 0});
  for (int i = 1; i <= mill.BandCount(); ++i) {
    const TDataBand& band = *mill.BandAt(i);
    if (!bookmarks->Exists(band.RowBookmark())) continue;
    auto range = bookmarks->Item(band.RowBookmark())->Range();
    ranges[static_cast<size_t>(i)] = {range->Start(), range->End()};
  }
  for (int i = 1; i <= mill.BandCount(); ++i) {
    auto [s, e] = ranges[static_cast<size_t>(i)];
    fState->bands[static_cast<size_t>(i)].paragraphs =
        ParagraphBandsOn() && e > s && WordDoc->RangeOf(s, s)->Rows()->Count() == 0;
  }
  std::vector<int> bandOf(conditions.size(), 0);
  for (size_t i = 0; i < conditions.size(); ++i) {
    const TCondition& c = conditions[i];
    const TMarker& open = markers[c.open];
    const TMarker& close = markers[c.close];
    const int a = BandAt(mill, ranges, open.start), b = BandAt(mill, ranges, close.start);
    const int e = c.otherwise != SIZE_MAX ? BandAt(mill, ranges, markers[c.otherwise].start) : a;
    if (a != b || a != e) {
      const TDataBand& band = *mill.BandAt(a ? a : b ? b : e);
      throw Exception("Условие \"" + open.source + "\" (" + PlaceOf(text.paragraphs[open.paragraph]) +
                      ") пересекает границу закладки \"" + band.RowBookmark() + "\" секции \"" + band.Name() +
                      "\": \"" + close.source + "\" (" + PlaceOf(text.paragraphs[close.paragraph]) + ")");
    }
    bandOf[i] = a;
  }
  ShapeConditions(conditions, markers, text);
  for (size_t i = 0; i < conditions.size(); ++i) {
    const TCondition& c = conditions[i];
    const TMarker& open = markers[c.open];
    const int a = bandOf[i];
    const TParagraph& po = text.paragraphs[open.paragraph];
    if (a) {
      auto [s, e2] = ranges[static_cast<size_t>(a)];
      const bool wholeRows = c.shape == TShape::Rows && c.firstRowStart == s && c.lastRowEnd == e2;
      if (fState->bands[static_cast<size_t>(a)].paragraphs) {
        if (c.shape == TShape::Rows)
          throw Exception("Условие \"" + open.source + "\" (" + PlaceOf(po) + ") над строками таблицы в секции \"" +
                          mill.BandAt(a)->Name() +
                          "\" из абзацев не ставится: в ней условие охватывает текст абзаца или целые абзацы");
      } else if (c.shape != TShape::Inline && !wholeRows) {
        throw Exception("Условие \"" + open.source + "\" (" + PlaceOf(po) + ") внутри секции \"" +
                        mill.BandAt(a)->Name() + "\" охватывает либо текст одного абзаца, либо все строки закладки \"" +
                        mill.BandAt(a)->RowBookmark() + "\"");
      }
    }
    if (std::optional<TFieldName> field = AsBandField(open.name)) {
      const TDataBand* band = mill.Bands(field->band);
      if (!band || a == 0 || band != mill.BandAt(a))
        throw Exception("Переменная секции \"" + open.name + "\" в условии \"" + open.source + "\" (" + PlaceOf(po) +
                        ") стоит вне закладки своей секции");
      bool known = false;
      for (int k = 1; k <= band->VariableCount(); ++k) known = known || band->VariableName(k) == field->variable;
      if (!known || field->counter != band->CounterName())
        throw Exception("Переменная \"" + open.name + "\" условия \"" + open.source + "\" (" + PlaceOf(po) +
                        ") отсутствует в секции \"" + band->Name() + "\" документа");
    }
  }

  // The bands' conditions are decided per record: their names' values are kept now, and a
  // condition over the whole rows leaves its record out of the band phase.
  for (int b = 1; b <= mill.BandCount(); ++b) {
    TState::TBandState& state = fState->bands[static_cast<size_t>(b)];
    std::vector<size_t> own;
    for (size_t i = 0; i < conditions.size(); ++i)
      if (bandOf[i] == b) own.push_back(i);
    if (own.empty()) continue;
    for (size_t m = 0; m < markers.size(); ++m)
      if (BandAt(mill, ranges, markers[m].start) == b) ++state.markersPerCopy;
    for (size_t i : own) state.shapes.push_back(conditions[i].shape);
    for (size_t i : own) {
      const std::string& name = markers[conditions[i].open].name;
      if (std::find(state.names.begin(), state.names.end(), name) == state.names.end()) state.names.push_back(name);
    }
    const TDataBand& band = *mill.BandAt(b);
    TDataSet* dataSet = band.DataSet();
    if (!dataSet) continue;
    std::vector<TValue> global;
    for (const std::string& name : state.names)
      global.push_back(AsBandField(name) ? TValue() : fState->GlobalValue(name));
    state.keeps.assign(static_cast<size_t>(dataSet->RecordCount()) + 1, 1);
    // The fields are looked up at the first record, as the filling does: a data set with no
    // records need not know them.
    std::vector<TField*> fields;
    ForEachRecord(band, [&](int32_t recNo) {
      if (fields.empty())
        for (const std::string& name : state.names) {
          std::optional<TFieldName> field = AsBandField(name);
          fields.push_back(field ? dataSet->FieldByName(band.Field(field->variable)) : nullptr);
        }
      std::vector<TValue> values = global;
      for (size_t n = 0; n < fields.size(); ++n)
        if (fields[n]) values[n] = ValueOf(*fields[n]);
      bool keep = true;
      for (size_t i : own) {
        const TCondition& c = conditions[i];
        if (c.shape != TShape::Rows) continue;
        const TMarker& open = markers[c.open];
        size_t n =
            static_cast<size_t>(std::find(state.names.begin(), state.names.end(), open.name) - state.names.begin());
        keep = keep && Decide(open, values[n]);
      }
      if (static_cast<size_t>(recNo) < state.keeps.size()) state.keeps[static_cast<size_t>(recNo)] = keep;
      if (keep) state.kept.push_back(std::move(values));
      else state.filtered = true;
    });
  }

  // Everything outside bands is decided now, before a value is written; the bands' markers
  // get their tags. Last first, so that the positions read stay right.
  std::vector<size_t> outside;
  for (size_t i = 0; i < conditions.size(); ++i)
    if (bandOf[i] == 0) outside.push_back(i);
  std::vector<TCondition> top;
  std::vector<int> remap(conditions.size(), -1);
  for (size_t i : outside) {
    TCondition c = conditions[i];
    c.parent = c.parent >= 0 ? remap[static_cast<size_t>(c.parent)] : -1;
    remap[i] = static_cast<int>(top.size());
    top.push_back(c);
  }
  std::vector<TDeletion> deletions;
  PlanDeletions(
      top, markers, text, true,
      [&](const TCondition& c) { return Decide(markers[c.open], fState->GlobalValue(markers[c.open].name)); },
      deletions);
  std::vector<TEdit> edits;
  for (const TDeletion& d : OuterDeletions(std::move(deletions), text, true)) edits.push_back({d.start, d.end, 0});
  const size_t deletionCount = edits.size();
  for (const TMarker& m : markers) {
    const int b = BandAt(mill, ranges, m.start);
    const int32_t at = m.start + 2;
    // A tag inside dropped content has nothing left to mark.
    bool dropped = std::any_of(edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>(deletionCount),
                               [&](const TEdit& d) { return d.at < at && at < d.end; });
    if (b && !dropped) edits.push_back({at, at, b});
  }
  ApplyEdits(std::move(edits));
  automation::ISelection& selection = WordApp->Selection();
  // The filling's first find series starts at the selection: it starts at the top.
  WordDoc->Range()->Select();
  selection.Collapse(automation::wdCollapseStart);
}

TConditionPass::~TConditionPass() = default;

bool TConditionPass::Keeps(const TDataBand& band, int32_t recNo) const {
  const int b = BandNumber(*fState->mill, band);
  if (b == 0) return true;
  const std::vector<char>& keeps = fState->bands[static_cast<size_t>(b)].keeps;
  return keeps.empty() || recNo < 0 || static_cast<size_t>(recNo) >= keeps.size() || keeps[static_cast<size_t>(recNo)];
}

int32_t TConditionPass::KeptCount(const TDataBand& band, int32_t records) const {
  const int b = BandNumber(*fState->mill, band);
  if (b == 0) return records;
  const std::vector<char>& keeps = fState->bands[static_cast<size_t>(b)].keeps;
  if (keeps.empty()) return records;
  return static_cast<int32_t>(std::count(keeps.begin() + 1, keeps.end(), 1));
}

bool KeepsRecord(const TDataBand& band, int32_t recNo) { return !ActivePass || ActivePass->Keeps(band, recNo); }

int32_t KeptRecordCount(const TDataBand& band, int32_t records) {
  return ActivePass ? ActivePass->KeptCount(band, records) : records;
}

void TConditionPass::FinishBands() {
  bool any = false;
  for (const TState::TBandState& b : fState->bands) any = any || b.markersPerCopy > 0;
  if (!any) return;
  TMainText text = ReadMainText(false);
  std::vector<TMarker> markers = ReadMarkers(text, true);
  std::vector<TDeletion> deletions;
  std::vector<TEdit> edits;
  for (int b = 1; b <= fState->mill->BandCount(); ++b) {
    TState::TBandState& state = fState->bands[static_cast<size_t>(b)];
    if (state.markersPerCopy == 0) continue;
    std::vector<TMarker> own;
    for (const TMarker& m : markers)
      if (m.band == b) own.push_back(m);
    for (size_t copy = 0; copy * state.markersPerCopy < own.size(); ++copy) {
      auto first = own.begin() + static_cast<std::ptrdiff_t>(copy * state.markersPerCopy);
      auto last =
          first + static_cast<std::ptrdiff_t>(std::min(state.markersPerCopy, own.size() - copy * state.markersPerCopy));
      std::vector<TMarker> piece(first, last);
      std::vector<TCondition> conditions = PairMarkers(piece, text);
      for (size_t k = 0; k < conditions.size(); ++k) {
        TCondition& c = conditions[k];
        c.shape = k < state.shapes.size() ? state.shapes[k] : TShape::Inline;
        if (piece[c.open].paragraph == piece[c.close].paragraph) c.shape = TShape::Inline;
      }
      const std::vector<TValue>* values = copy < state.kept.size() ? &state.kept[copy] : nullptr;
      PlanDeletions(
          conditions, piece, text, state.paragraphs,
          [&](const TCondition& c) {
            // Rows that a condition over them dropped were never made: the rest keep theirs.
            if (c.shape == TShape::Rows) return true;
            const TMarker& open = piece[c.open];
            size_t n =
                static_cast<size_t>(std::find(state.names.begin(), state.names.end(), open.name) - state.names.begin());
            TValue v = values && n < values->size() ? (*values)[n] : TValue();
            if (!values && !AsBandField(open.name)) v = fState->GlobalValue(open.name);
            return Decide(open, v);
          },
          deletions);
    }
    for (const TDeletion& d : OuterDeletions(std::move(deletions), text, state.paragraphs))
      edits.push_back({d.start, d.end, 0});
    deletions.clear();
  }
  ApplyEdits(std::move(edits));
}

}  // namespace docmill::detail
