/*
 * Repeats a bookmarked stretch of whole paragraphs by pasting copies of it into the document
 * through Word's selection and clipboard, then deleting the template. A flag shared by the whole
 * file gates all of it: a TParagraphBandScope must be alive, or the tests answer false and the
 * expansions do nothing. Positions are never looked up again once copying starts; they are carried
 * forward by adding the lengths pasted and removed, so the order of paste, delete and offset
 * update matters throughout.
 */
#include "paragraph_band.h"

#include <algorithm>
#include <optional>

#include "docmill/engine/doc_mill.h"

#include "conditions.h"

namespace docmill::detail {

namespace {

bool ParagraphBands = false;

struct TSpan {
  int32_t start = 0, end = 0;
  // Strict containment: 10..50 holds 20..30, but a span does not hold its equal, so two bookmarks
  // over the same text are never taken for outer and inner.
  bool Holds(const TSpan& other) const { return start <= other.start && other.end <= end && *this != other; }
  bool operator==(const TSpan&) const = default;
};

std::optional<TSpan> BookmarkSpan(const TDataBand& band) {
  auto bookmarks = WordDoc->Bookmarks();
  if (!bookmarks->Exists(band.RowBookmark())) return std::nullopt;
  auto range = bookmarks->Item(band.RowBookmark())->Range();
  return TSpan{range->Start(), range->End()};
}

bool InTable(int32_t position) { return WordDoc->RangeOf(position, position)->Rows()->Count() > 0; }

// Neither end of the span lies in a table.
bool OutsideTables(const TSpan& span) { return !InTable(span.start) && !InTable(std::max(span.start, span.end - 1)); }

}  // namespace

bool ParagraphBandsOn() { return ParagraphBands; }

// The previous value is kept so that a nested scope can turn bands on or off and give the outer
// setting back; scopes must therefore end in reverse order of their creation.
TParagraphBandScope::TParagraphBandScope(bool on) : fEnclosing(ParagraphBands) { ParagraphBands = on; }

TParagraphBandScope::~TParagraphBandScope() { ParagraphBands = fEnclosing; }

bool ExpandParagraphBand(TDataBand& band) {
  if (!ParagraphBands) return false;
  TDataSet* dataSet = band.DataSet();
  auto bookmarks = WordDoc->Bookmarks();
  if (!dataSet || !bookmarks->Exists(band.RowBookmark())) return false;
  auto range = bookmarks->Item(band.RowBookmark())->Range();
  // Tables may stand inside it, but neither end in one.
  const int32_t first = range->Start(), last = std::max(first, range->End() - 1);
  if (range->Rows()->Count() > 0 || WordDoc->RangeOf(first, first)->Rows()->Count() > 0 ||
      WordDoc->RangeOf(last, last)->Rows()->Count() > 0)
    return false;
  int32_t start = 0, end = 0;
  WholeParagraphs(range->Start(), range->End(), &start, &end);
  const int32_t length = end - start;
  // The copies go in before the bookmark's paragraphs, one after the other: each paste leaves
  // the insertion point after its copy, where the next one goes. The original goes last.
  WordDoc->RangeOf(start, end)->CopyParagraphs();
  automation::ISelection& selection = WordApp->Selection();
  WordDoc->RangeOf(start, start)->Select();
  int32_t copies = 0;
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    if (!KeepsRecord(band, dataSet->RecNo())) continue;
    selection.Paste();
    ++copies;
  }
  dataSet->First();
  // Each paste pushed the template on by its length: for 40..70 and three kept records it now
  // stands at 130..160, and the copies fill 40..130. With no record kept this is the template's
  // first place, and the paragraphs simply go.
  const int32_t original = start + copies * length;
  WordDoc->RangeOf(original, original + length)->Delete();
  WordDoc->RangeOf(start, start)->Select();
  return true;
}

bool IsParagraphBand(const TDataBand& band) {
  if (!ParagraphBands) return false;
  std::optional<TSpan> span = BookmarkSpan(band);
  return span && OutsideTables(*span);
}

bool HoldsItsJoinedBand(const TDataBand& a, const TDataBand& b) {
  if (!ParagraphBands || a.NextBand() != &b) return false;
  std::optional<TSpan> sa = BookmarkSpan(a), sb = BookmarkSpan(b);
  if (!sa || !sb) return false;
  // Either band may be the outer one, so the wider span is put in sa before the tests.
  if (sb->Holds(*sa)) std::swap(sa, sb);
  return sa->Holds(*sb) && OutsideTables(*sa) && InTable(sb->start);
}

bool ExpandParagraphPair(TDataBand& band, TDataBand& partner) {
  if (!HoldsItsJoinedBand(band, partner)) return false;
  // Both bookmarks can be dereferenced here because HoldsItsJoinedBand has just found them.
  const bool bandOuter = BookmarkSpan(band)->Holds(*BookmarkSpan(partner));
  TDataBand& master = bandOuter ? band : partner;
  TDataBand& inner = bandOuter ? partner : band;
  TDataSet* dataSet = master.DataSet();
  const TSpan outerSpan = *BookmarkSpan(master), row = *BookmarkSpan(inner);
  int32_t start = 0, end = 0;
  WholeParagraphs(outerSpan.start, outerSpan.end, &start, &end);
  const int32_t length = end - start;
  const int32_t rowOffset = row.start - start, rowLength = row.end - row.start;
  automation::ISelection& selection = WordApp->Selection();

  // The template stands at `at`, after the copies made so far; the current copy's template row
  // at `copyRow` (none before the first master record).
  int32_t at = start, copyRow = -1;
  enum class TClipboard { None, Paragraphs, Row } clipboard = TClipboard::None;
  // Closes the current copy by deleting its template row, which the pasted rows have pushed below
  // them. With the template at 100..150 and a row of 10 at offset 20, a master record gives
  // copyRow 120 and at 150; two detail rows move them to 140 and 170; deleting 140..150 brings at
  // back to 160.
  auto finishCopy = [&] {
    if (copyRow < 0) return;
    WordDoc->RangeOf(copyRow, copyRow + rowLength)->Delete();
    at -= rowLength;
    copyRow = -1;
  };
  TField* key = nullptr;
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    if (!key) key = dataSet->FieldByName(master.KeyName());
    const int32_t value = key->AsInteger();
    if (value == master.KeyValue() && KeepsRecord(master, dataSet->RecNo())) {
      finishCopy();
      if (clipboard != TClipboard::Paragraphs) WordDoc->RangeOf(at, at + length)->CopyParagraphs();
      clipboard = TClipboard::Paragraphs;
      WordDoc->RangeOf(at, at)->Select();
      selection.Paste();
      copyRow = at + rowOffset;
      at += length;
    } else if (value == inner.KeyValue() && KeepsRecord(inner, dataSet->RecNo())) {
      // This can only happen before the first paste, so the exception leaves the document
      // unchanged.
      if (copyRow < 0)
        throw Exception("Запись " + std::to_string(dataSet->RecNo()) + " секции \"" + inner.Name() +
                        "\" стоит раньше первой записи секции \"" + master.Name() +
                        "\", в чьей копии её строка была бы: записи вложенной секции следуют за записью своей");
      // Copied from the template, whose row is still untouched, and only when the clipboard holds
      // something else: a run of detail records needs one copy.
      if (clipboard != TClipboard::Row) WordDoc->RangeOf(at + rowOffset, at + rowOffset + rowLength)->Copy();
      clipboard = TClipboard::Row;
      WordDoc->RangeOf(copyRow, copyRow + rowLength)->Select();
      selection.Paste();
      copyRow += rowLength;
      at += rowLength;
    }
  }
  // The last copy has no following master record to close it, and at must be corrected before the
  // template is deleted there.
  finishCopy();
  dataSet->First();
  WordDoc->RangeOf(at, at + length)->Delete();
  WordDoc->RangeOf(start, start)->Select();
  return true;
}

}  // namespace docmill::detail
