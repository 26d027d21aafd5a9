// The band phase: replication of band rows through the host's clipboard and the writing of
// records into the copies.
#include <array>

#include "docmill/engine/doc_mill.h"

namespace docmill {

int32_t LastKeyValue = 0;

namespace {

void StepProgress(int32_t amount) {
  if (ProgressForm) ProgressForm->StepProgress(amount);
}

std::shared_ptr<automation::IRange> BookmarkRange(const std::string& name) {
  return WordDoc->Bookmarks()->Item(name)->Range();
}

// Puts the insertion point right behind a table, where a pasted row becomes its last row.
void SelectEndOfTable(int32_t tableNumber) {
  WordDoc->Tables()->Item(tableNumber)->Select();
  WordApp->Selection().Collapse(0);
}

// A pair can be replicated and filled only over one data set that exists.
bool PairIsFillable(const TDataBand& band, const TDataBand& partner) {
  return band.DataSetRef() == partner.DataSetRef() && band.DataSet() != nullptr;
}

}  // namespace

void ExpandBand(TDataBand& band) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet) return;
  if (!WordDoc->Bookmarks()->Exists(band.RowBookmark())) return;
  BookmarkRange(band.RowBookmark())->Copy();
  automation::ISelection& selection = WordApp->Selection();
  dataSet->First();
  while (!dataSet->Eof()) {
    if (band.TableNumber() != 0) SelectEndOfTable(band.TableNumber());
    else BookmarkRange(band.RowBookmark())->Select();
    selection.Paste();
    dataSet->Next();
  }
  dataSet->First();
  BookmarkRange(band.RowBookmark())->Select();
  selection.Cut();
}

void ExpandJoinedBands(TDataBand& band, TDataBand& partner) {
  if (!PairIsFillable(band, partner)) return;
  TDataSet* dataSet = band.DataSet();
  automation::ISelection& selection = WordApp->Selection();
  dataSet->First();
  while (!dataSet->Eof()) {
    int32_t key = dataSet->FieldByName(band.KeyName())->AsInteger();
    bool copied = false;
    if (key == band.KeyValue()) {
      BookmarkRange(band.RowBookmark())->Copy();
      copied = true;
    }
    if (key == partner.KeyValue()) {
      BookmarkRange(partner.RowBookmark())->Copy();
      copied = true;
    }
    // A record of neither band gets no row: the filling skips it as well.
    if (copied) {
      SelectEndOfTable(band.TableNumber());
      selection.Paste();
    }
    dataSet->Next();
  }
  BookmarkRange(band.RowBookmark())->Select();
  selection.Cut();
  BookmarkRange(partner.RowBookmark())->Select();
  selection.Cut();
  dataSet->First();
}

namespace {

std::string VariableValue(const TDataBand& band, TDataSet& dataSet, int column, const std::string& fieldName,
                          const std::string& format) {
  (void)band;
  (void)column;
  TField* field = dataSet.FieldByName(fieldName);
  if (field->IsNull()) return {};
  if (!format.empty()) return Trim(docmill::Format(format, {field->AsFloat()}));
  return field->AsString();
}

}  // namespace

// Writes the current record into the band's next row: the counter first, then each
// variable in column order, each search going on from the text written last.
static void WriteRecord(TDataBand& band, TDataSet& dataSet, int32_t number) {
  automation::ISelection& selection = WordApp->Selection();
  automation::IFind& counter = PrepareFind(BandPlaceholder(band, 0), false);
  if (counter.Execute()) selection.SetText(IntToStr(number) + ".");
  for (int32_t i = 1; i <= band.VariableCount(); ++i) {
    automation::IFind& find = PrepareFind(BandPlaceholder(band, i), false);
    if (!find.Execute()) continue;
    selection.SetText(VariableValue(band, dataSet, i, band.Field(band.VariableName(i)), band.Format(band.VariableName(i))));
  }
}

void FillBand(TDataBand& band) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet) return;
  if (band.fKeyName.empty()) {
    dataSet->First();
    int32_t count = dataSet->RecordCount();
    for (int32_t n = 0; n < count; ++n) {
      WriteRecord(band, *dataSet, dataSet->RecNo());
      dataSet->Next();
      StepProgress(1);
    }
    return;
  }
  auto keyOf = [&] { return dataSet->FieldByName(band.fKeyName)->AsInteger(); };
  int32_t key = keyOf();
  if (band.fKeyValue > LastKeyValue) band.fCounterVal = 1;
  while (key == band.fKeyValue && !dataSet->Eof()) {
    WriteRecord(band, *dataSet, band.fCounterVal);
    dataSet->Next();
    StepProgress(1);
    LastKeyValue = key;
    key = keyOf();
    ++band.fCounterVal;
  }
}

void TDocMill::FillBands() {
  std::array<bool, kMaxBands + 1> handled{};
  for (int i = 1; i <= fBandCount; ++i) {
    TDataBand& band = *fDataBands[i];
    TDataBand* partner = band.NextBand();
    if (!partner) {
      ExpandBand(band);
      continue;
    }
    if (handled[i]) continue;
    if (PairIsFillable(band, *partner)) {
      ExpandJoinedBands(band, *partner);
      TDataSet* dataSet = band.DataSet();
      while (!dataSet->Eof()) {
        int32_t before = dataSet->RecNo();
        FillBand(band);
        FillBand(*partner);
        // A record of neither band's key: its row was never pasted, and it is passed over
        // here, so that the pair's filling comes to an end.
        if (!dataSet->Eof() && dataSet->RecNo() == before) {
          dataSet->Next();
          StepProgress(1);
        }
      }
    }
    int32_t p = IndexOfBand(partner->Name());
    if (p > 0) handled[p] = true;
  }
  for (int i = 1; i <= fBandCount; ++i)
    if (!fDataBands[i]->NextBand()) FillBand(*fDataBands[i]);
}

}  // namespace docmill
