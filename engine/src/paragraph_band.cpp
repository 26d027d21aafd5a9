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
  auto bookmark = bookmarks->Item(band.RowBookmark());
  auto range = bookmark->Range();
  // Tables may stand inside it, but neither end in one.
  const int32_t first = range->Start(), last = std::max(first, range->End() - 1);
  if (range->Rows()->Count() > 0 || WordDoc->RangeOf(first, first)->Rows()->Count() > 0 ||
      WordDoc->RangeOf(last, last)->Rows()->Count() > 0)
    return false;
  int32_t start = 0, end = 0;
  WholeParagraphs(range->Start(), range->End(), &start, &end);
  const int32_t length = end - start;
  // The copies go in before the bookmark's paragraphs, one after the other; the bookmark stays
  // on the original, which goes last.
  const int32_t lead = bookmark->Range()->Start() - start;
  WordDoc->RangeOf(start, end)->CopyParagraphs();
  automation::ISelection& selection = WordApp->Selection();
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    if (!KeepsRecord(band, dataSet->RecNo())) continue;
    const int32_t at = bookmark->Range()->Start() - lead;
    WordDoc->RangeOf(at, at)->Select();
    selection.Paste();
  }
  dataSet->First();
  const int32_t original = bookmark->Range()->Start() - lead;
  WordDoc->RangeOf(original, original + length)->Delete();
  WordDoc->RangeOf(start, start)->Select();
  return true;
}

}  // namespace docmill::detail
