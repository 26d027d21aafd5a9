// The band phase: replication of band rows through the host's clipboard and the writing of
// records into the copies.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "docmill/engine/doc_mill.h"

#include "band_phase.h"
#include "conditions.h"
#include "media_fill.h"
#include "paragraph_band.h"

namespace docmill {

int32_t LastKeyValue = 0;

namespace {

void StepProgress(int32_t amount) {
  if (ProgressForm) ProgressForm->StepProgress(amount);
}

std::shared_ptr<automation::IRange> BookmarkRange(const std::string& name) {
  return WordDoc->Bookmarks()->Item(name)->Range();
}

// Puts the insertion point right behind a band's table, where a pasted row becomes its last
// row. A table object stays valid while rows are added to it, so a band's loop looks its
// table up once, when it first needs it.
class TTableEnd {
 public:
  explicit TTableEnd(int32_t tableNumber) : fNumber(tableNumber) {}
  void Select() {
    if (!fTable) fTable = WordDoc->Tables()->Item(fNumber);
    fTable->Select();
    WordApp->Selection().Collapse(automation::wdCollapseEnd);
  }

 private:
  int32_t fNumber;
  std::shared_ptr<automation::ITable> fTable;
};

// A pair can be replicated and filled only over one data set that exists.
bool PairIsFillable(const TDataBand& band, const TDataBand& partner) {
  return band.DataSetRef() == partner.DataSetRef() && band.DataSet() != nullptr;
}

struct TBandRows {
  const TDataBand* band;
  int32_t start, end;
};

// The bookmarks of the bands that will be replicated must each cover whole rows of one table
// and must not meet another replicated band's bookmark: a copy of part of a row, or of a row
// that holds another band's rows, cannot make one row per record. Such a template is refused
// before anything is copied.
void CheckBandBookmarks(const std::vector<const TDataBand*>& bands) {
  auto bookmarks = WordDoc->Bookmarks();
  std::vector<TBandRows> placed;
  for (const TDataBand* band : bands) {
    if (!bookmarks->Exists(band->RowBookmark())) continue;
    auto range = bookmarks->Item(band->RowBookmark())->Range();
    placed.push_back({band, range->Start(), range->End()});
    if (!band->DataSet()) continue;
    auto rows = range->Rows();
    const int32_t count = rows->Count();
    // A bookmark in no table was reported by AssignDataSet already, to an owner that went on.
    if (count == 0) continue;
    if (rows->Item(1)->Range()->Start() != placed.back().start ||
        rows->Item(count)->Range()->End() != placed.back().end)
      throw Exception("Закладка \"" + band->RowBookmark() + "\" охватывает часть строки таблицы");
  }
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const TBandRows& a = placed[i];
      const TBandRows& b = placed[j];
      // Bands declared in one bookmark's rows share it; only two bookmarks can overlap.
      if (AnsiSameText(a.band->RowBookmark(), b.band->RowBookmark())) continue;
      // A band without a data set keeps its rows as they are, inside the other's or around it.
      if (!a.band->DataSet() || !b.band->DataSet()) continue;
      if (a.start < b.end && b.start < a.end && !detail::HoldsItsJoinedBand(*a.band, *b.band))
        throw Exception("Закладки секций \"" + a.band->RowBookmark() + "\" и \"" + b.band->RowBookmark() +
                        "\" пересекаются");
    }
}

}  // namespace

namespace detail {

void ExpandBand(TDataBand& band) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet) return;
  if (!WordDoc->Bookmarks()->Exists(band.RowBookmark())) return;
  BookmarkRange(band.RowBookmark())->Copy();
  automation::ISelection& selection = WordApp->Selection();
  TTableEnd tableEnd(band.TableNumber());
  dataSet->First();
  while (!dataSet->Eof()) {
    if (!detail::KeepsRecord(band, dataSet->RecNo())) {
      dataSet->Next();
      continue;
    }
    if (band.TableNumber() != 0) tableEnd.Select();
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
  TField* keyField = nullptr;
  // Pasting leaves the clipboard as it is, and the bands' own rows do not change while the
  // copies are made: a row already on the clipboard need not be copied again.
  const TDataBand* onClipboard = nullptr;
  // A bookmark object gives its bookmark's range as it is at each use; each band's is looked
  // up once.
  std::shared_ptr<automation::IBookmark> bandRow, partnerRow;
  auto copy = [&](const TDataBand& source) {
    if (onClipboard == &source) return;
    std::shared_ptr<automation::IBookmark>& row = &source == &band ? bandRow : partnerRow;
    if (!row) row = WordDoc->Bookmarks()->Item(source.RowBookmark());
    row->Range()->Copy();
    onClipboard = &source;
  };
  TTableEnd tableEnd(band.TableNumber());
  while (!dataSet->Eof()) {
    if (!keyField) keyField = dataSet->FieldByName(band.KeyName());
    int32_t key = keyField->AsInteger();
    bool copied = false;
    if (key == band.KeyValue() && detail::KeepsRecord(band, dataSet->RecNo())) {
      copy(band);
      copied = true;
    }
    if (key == partner.KeyValue() && detail::KeepsRecord(partner, dataSet->RecNo())) {
      copy(partner);
      copied = true;
    }
    // A record of neither band gets no row: the filling skips it as well.
    if (copied) {
      // A pair whose table lies in another table has no table number: its copies go above
      // the first band's template row, as a plain band's do, which keeps them together and
      // in record order.
      if (band.TableNumber() != 0) {
        tableEnd.Select();
      } else {
        if (!bandRow) bandRow = WordDoc->Bookmarks()->Item(band.RowBookmark());
        bandRow->Range()->Select();
      }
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

}  // namespace detail

namespace {

// Writes records into a band's rows. The fields are looked up when a variable's placeholder
// is first found, and kept (with its format) for the rest of the band's records.
class TRecordWriter {
 public:
  // `pictures`: the build's, for picture bindings (null: none can be read).
  TRecordWriter(TDataBand& band, TDataSet& dataSet, detail::TPictureSource* pictures)
      : fBand(band), fDataSet(dataSet), fPictures(pictures) {
    for (int32_t i = 0; i <= band.VariableCount(); ++i) fPlaceholders.push_back(detail::BandPlaceholder(band, i));
  }

  // Whether the host takes the band's next `records` records in one go (IDocument::BandFill):
  // a batch writes text only, so a band with pictures or links is written call by call.
  bool BeginBatch(automation::IBandFill& batch, int32_t records) {
    for (int32_t i = 1; i <= fBand.VariableCount(); ++i)
      if (fBand.MediaBinding(fBand.VariableName(i))) return false;
    return batch.Begin(fPlaceholders, records);
  }

  // Writes the current record into the band's next row: the counter first, then each
  // variable in column order, each search going on from the text written last. With `batch`
  // (begun), the host writes them; where it stops part-way, the calls go on from there, and
  // `batch` is dropped for the band's later records.
  void Write(int32_t number, automation::IBandFill*& batch) {
    size_t written = 0;
    if (batch) {
      fValues.assign(1, IntToStr(number) + ".");
      for (int32_t i = 1; i <= fBand.VariableCount(); ++i) fValues.push_back(Value(i));
      written = batch->WriteRecord(fValues);
      if (written == fValues.size()) return;
      batch = nullptr;
    }
    automation::ISelection& selection = WordApp->Selection();
    // Where the previous record's writing ended: this record's row starts after it, and so
    // do its placeholder pictures, wherever in the row they stand.
    fRowFrom = selection.End();
    if (written == 0) {
      automation::IFind& counter = PrepareFind(fPlaceholders[0], false);
      if (counter.Execute()) selection.SetText(IntToStr(number) + ".");
    }
    for (auto i = static_cast<int32_t>(std::max<size_t>(written, 1)); i <= fBand.VariableCount(); ++i) {
      if (const TMediaBinding* media = fBand.MediaBinding(fBand.VariableName(i))) {
        WriteMedia(i, *media);
        continue;
      }
      automation::IFind& find = PrepareFind(fPlaceholders[static_cast<size_t>(i)], false);
      if (!find.Execute()) continue;
      selection.SetText(Value(i));
    }
  }

 private:
  // A picture or link: at the row's text placeholder, else in its placeholder picture. The
  // rows are copies of one row, so what one record does not find, no later one finds either.
  void WriteMedia(int32_t column, const TMediaBinding& binding) {
    automation::ISelection& selection = WordApp->Selection();
    const std::string& placeholder = fPlaceholders[static_cast<size_t>(column)];
    const std::string fieldName = fBand.Field(fBand.VariableName(column));
    const std::string where =
        fmt::format("Секция \"{}\", запись {}, поле \"{}\"", fBand.Name(), fDataSet.RecNo(), fieldName);
    detail::TMediaValue value;
    if (TField* field = fDataSet.FieldByName(fieldName); !field->IsNull()) value.Value = field->AsString();
    value.Empty = value.Value.empty();
    if (binding.Kind == TMediaKind::Link && !binding.LinkText.empty()) {
      TField* text = fDataSet.FieldByName(binding.LinkText);
      if (!text->IsNull()) value.LinkText = text->AsString();
    }
    char& absent = fAbsent[static_cast<size_t>(column)];
    if (!(absent & kNoText)) {
      if (PrepareFind(placeholder, false).Execute()) {
        detail::WriteAtMatch(
            fPictures, selection.Media(), [&](const std::string& text) { selection.SetText(text); }, binding, value,
            placeholder, where);
        return;
      }
      absent |= kNoText;
    }
    if (!(absent & kNoPicture) &&
        !detail::FillNextPicture(fPictures, selection.Media(), binding, value, placeholder, where, fRowFrom))
      absent |= kNoPicture;
  }

  std::string Value(int32_t column) {
    TField*& field = fFields[static_cast<size_t>(column)];
    std::string& format = fFormats[static_cast<size_t>(column)];
    if (!field) {
      const std::string& name = fBand.VariableName(column);
      field = fDataSet.FieldByName(fBand.Field(name));
      format = fBand.Format(name);
    }
    if (field->IsNull()) return {};
    if (!format.empty()) return Trim(docmill::Format(format, {field->AsFloat()}));
    return field->AsString();
  }

  TDataBand& fBand;
  TDataSet& fDataSet;
  detail::TPictureSource* fPictures;
  std::array<TField*, kMaxBandVariables + 1> fFields{};
  std::array<std::string, kMaxBandVariables + 1> fFormats;
  std::vector<std::string> fPlaceholders;  // the counter's, then each variable's
  std::vector<std::string> fValues;        // a record's texts for the host's batch, in that order
  static constexpr char kNoText = 1, kNoPicture = 2;
  std::array<char, kMaxBandVariables + 1> fAbsent{};
  int32_t fRowFrom = 0;
};

}  // namespace

// The writers of the bands FillBands is filling. A joined pair is filled one key group at a
// time, and setting a writer up (its placeholders, its fields) would cost more than most
// groups' rows; a writer stays valid while its band and data set do, the length of the phase.
class detail::TBandWriters {
 public:
  explicit TBandWriters(TPictureSource* pictures) : fPictures(pictures) {}
  TRecordWriter& For(TDataBand& band, TDataSet& dataSet) {
    for (TEntry& e : fEntries)
      if (e.band == &band && e.dataSet == &dataSet) return *e.writer;
    fEntries.push_back({&band, &dataSet, std::make_unique<TRecordWriter>(band, dataSet, fPictures)});
    return *fEntries.back().writer;
  }

 private:
  struct TEntry {
    const TDataBand* band;
    const TDataSet* dataSet;
    std::unique_ptr<TRecordWriter> writer;
  };
  TPictureSource* fPictures;
  std::vector<TEntry> fEntries;
};

namespace detail {

void FillBand(TDataBand& band, int32_t& counterVal, TBandWriters* writers) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet) return;
  std::unique_ptr<TRecordWriter> own;
  if (!writers) own = std::make_unique<TRecordWriter>(band, *dataSet, nullptr);
  TRecordWriter& writer = own ? *own : writers->For(band, *dataSet);
  if (band.KeyName().empty()) {
    dataSet->First();
    int32_t count = dataSet->RecordCount();
    automation::IBandFill* batch = WordDoc->BandFill();
    if (batch && !writer.BeginBatch(*batch, detail::KeptRecordCount(band, count))) batch = nullptr;
    // A record that a condition leaves out has no row and takes no number.
    int32_t number = 0;
    for (int32_t n = 0; n < count; ++n) {
      if (detail::KeepsRecord(band, dataSet->RecNo())) writer.Write(++number, batch);
      dataSet->Next();
      StepProgress(1);
    }
    return;
  }
  TField* keyField = nullptr;
  auto keyOf = [&] {
    if (!keyField) keyField = dataSet->FieldByName(band.KeyName());
    return keyField->AsInteger();
  };
  int32_t key = keyOf();
  if (band.KeyValue() > LastKeyValue) counterVal = 1;
  automation::IBandFill* perCall = nullptr;  // a joined band's rows alternate with its partner's
  while (key == band.KeyValue() && !dataSet->Eof()) {
    const bool keeps = detail::KeepsRecord(band, dataSet->RecNo());
    if (keeps) writer.Write(counterVal, perCall);
    dataSet->Next();
    StepProgress(1);
    LastKeyValue = key;
    key = keyOf();
    if (keeps) ++counterVal;
  }
}

}  // namespace detail

void TDocMill::FillBands() {
  std::vector<const TDataBand*> bands;
  for (int i = 1; i <= fBandCount; ++i) bands.push_back(fDataBands[i].get());
  CheckBandBookmarks(bands);
  detail::TBandWriters writers(fPictures);  // the phase's own: a build run from another's event handler has its own
  std::array<bool, kMaxBands + 1> handled{};
  for (int i = 1; i <= fBandCount; ++i) {
    TDataBand& band = *fDataBands[i];
    TDataBand* partner = band.NextBand();
    if (!partner) {
      band.UpdateTableNumber();
      if (!detail::ExpandParagraphBand(band)) detail::ExpandBand(band);
      continue;
    }
    if (handled[i]) continue;
    if (PairIsFillable(band, *partner)) {
      band.UpdateTableNumber();
      if (!detail::ExpandParagraphPair(band, *partner)) detail::ExpandJoinedBands(band, *partner);
      TDataSet* dataSet = band.DataSet();
      while (!dataSet->Eof()) {
        int32_t before = dataSet->RecNo();
        detail::FillBand(band, band.fCounterVal, &writers);
        detail::FillBand(*partner, partner->fCounterVal, &writers);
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
    if (!fDataBands[i]->NextBand()) detail::FillBand(*fDataBands[i], fDataBands[i]->fCounterVal, &writers);
}

}  // namespace docmill
