#include "paragraph_band.h"

#include <algorithm>

#include "docmill/engine/doc_mill.h"

#include "conditions.h"

namespace docmill::detail {

namespace {

bool ParagraphBands = false;

}  // namespace

bool ParagraphBandsOn() { return ParagraphBands; }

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
  const int32_t original = start + copies * length;
  WordDoc->RangeOf(original, original + length)->Delete();
  WordDoc->RangeOf(start, start)->Select();
  return true;
}

}  // namespace docmill::detail
