// The band phase: replication of band rows through the host's clipboard and the writing of
// records into the copies.
#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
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

// The placeholders of a band's template row in the order they stand in it, each as often as
// it stands there: index 0 the counter, 1.. the variables. A find ignores letter case, so an
// occurrence is matched as a find would match it, and goes to the placeholder written exactly
// so when two differ only in case.
std::vector<int32_t> PlaceholdersInRowOrder(const TDataBand& band, const std::string& rowText) {
  auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string row = lower(rowText);
  std::vector<std::pair<size_t, int32_t>> found;  // byte in the row, placeholder
  for (int32_t i = 0; i <= band.VariableCount(); ++i) {
    const std::string placeholder = detail::BandPlaceholder(band, i), key = lower(placeholder);
    for (size_t at = row.find(key); at != std::string::npos; at = row.find(key, at + 1)) {
      auto same = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == at; });
      if (same == found.end()) found.emplace_back(at, i);
      else if (rowText.compare(at, placeholder.size(), placeholder) == 0) same->second = i;
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<int32_t> order;
  for (const auto& [at, index] : found) order.push_back(index);
  // A picture variable may stand only in a placeholder picture's description, not in the
  // row's text: it is written after the row's text placeholders.
  for (int32_t i = 1; i <= band.VariableCount(); ++i)
    if (band.MediaBinding(band.VariableName(i)) && std::find(order.begin(), order.end(), i) == order.end())
      order.push_back(i);
  return order;
}

// Writes records into a band's rows. The fields are looked up when a variable's placeholder
// is first found, and kept (with its format) for the rest of the band's records.
class TRecordWriter {
 public:
  // `order`: the placeholders of the band's row as they stand in it (PlaceholdersInRowOrder);
  // null for the counter first, then each variable in column order. `pictures`: the build's,
  // for picture bindings (null: none can be read).
  TRecordWriter(TDataBand& band, TDataSet& dataSet, const std::vector<int32_t>* order, detail::TPictureSource* pictures)
      : fBand(band), fDataSet(dataSet), fPictures(pictures) {
    for (int32_t i = 0; i <= band.VariableCount(); ++i) fPlaceholders.push_back(detail::BandPlaceholder(band, i));
    if (order) fOrder = *order;
    else
      for (int32_t i = 0; i <= band.VariableCount(); ++i) fOrder.push_back(i);
  }

  // Whether the host takes the band's next `records` records in one go (IDocument::BandFill),
  // each the placeholders of the row in their order. A batch writes text and, where the host
  // takes them, pictures at text placeholders (a placeholder that stands only as a picture's
  // description is not in the row's text, and the batch refuses it); a band with links is
  // written call by call.
  bool BeginBatch(automation::IBandFill& batch, int32_t records) {
    fBatchMedia.assign(static_cast<size_t>(fBand.VariableCount()) + 1, nullptr);
    for (int32_t i = 1; i <= fBand.VariableCount(); ++i)
      if (const TMediaBinding* media = fBand.MediaBinding(fBand.VariableName(i))) {
        if (media->Kind != TMediaKind::Picture || !fPictures || !batch.TakesPictures()) return false;
        fBatchMedia[static_cast<size_t>(i)] = media;
      }
    std::vector<std::string> sequence;
    for (int32_t index : fOrder) sequence.push_back(fPlaceholders[static_cast<size_t>(index)]);
    return batch.Begin(sequence, records);
  }

  // Writes the current record into the band's next row, placeholder after placeholder in the
  // order of the row, each search going on from the text written last: a counter after the
  // variables, or a placeholder written twice, is then written in the row it stands in. With
  // `batch` (begun), the host writes them; where it stops part-way, the calls go on from
  // there, and `batch` is dropped for the band's later records.
  void Write(int32_t number, automation::IBandFill*& batch) {
    size_t written = 0;
    if (batch) {
      fValues.clear();
      fPictureValues.clear();
      for (int32_t index : fOrder) {
        const TMediaBinding* media = fBatchMedia[static_cast<size_t>(index)];
        fValues.push_back(index == 0 ? IntToStr(number) + "." : media ? std::string() : Value(index));
        fPictureValues.push_back(media ? Picture(index, *media) : nullptr);
      }
      written = batch->WriteRecord(fValues, fPictureValues);
      // A value that changes how the document is divided (a paragraph mark, a break, a tab)
      // ends the batch for the band's later records, also when it is the record's last one.
      const bool divides = std::any_of(
          fValues.begin(), fValues.begin() + static_cast<std::ptrdiff_t>(written), [](const std::string& value) {
            return std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
          });
      if (divides) batch = nullptr;
      if (written == fValues.size()) return;
      batch = nullptr;
    }
    automation::ISelection& selection = WordApp->Selection();
    // Where the previous record's writing ended: this record's row starts after it, and so
    // do its placeholder pictures, wherever in the row they stand.
    fRowFrom = selection.End();
    for (size_t k = written; k < fOrder.size(); ++k) {
      const int32_t index = fOrder[k];
      if (index > 0)
        if (const TMediaBinding* media = fBand.MediaBinding(fBand.VariableName(index))) {
          WriteMedia(index, *media);
          continue;
        }
      automation::IFind& find = PrepareFind(fPlaceholders[static_cast<size_t>(index)], false);
      if (!find.Execute()) continue;
      selection.SetText(index == 0 ? IntToStr(number) + "." : Value(index));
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

  // The picture a record's field shows, for the host's batch: null for a null or empty
  // value, which the batch writes as empty text, as WriteAtMatch does.
  const automation::TPictureImage* Picture(int32_t column, const TMediaBinding& binding) {
    TField*& field = fFields[static_cast<size_t>(column)];
    if (!field) field = fDataSet.FieldByName(fBand.Field(fBand.VariableName(column)));
    if (field->IsNull()) return nullptr;
    const std::string value = field->AsString();
    if (value.empty()) return nullptr;
    // The column's binding is the same for every record: its values are looked up as they are.
    auto& known = fPicturesOf[static_cast<size_t>(column)];
    if (auto it = known.find(value); it != known.end()) return it->second;
    const std::string where = fmt::format("Секция \"{}\", запись {}, поле \"{}\"", fBand.Name(), fDataSet.RecNo(),
                                          fBand.Field(fBand.VariableName(column)));
    // The source keeps the picture for the build.
    const automation::TPictureImage* picture = fPictures->Load(value, binding, where).get();
    known.emplace(value, picture);
    return picture;
  }

  std::string Value(int32_t column) {
    TField*& field = fFields[static_cast<size_t>(column)];
    std::string& format = fFormats[static_cast<size_t>(column)];
    const std::string& name = fBand.VariableName(column);
    if (!field) {
      try {
        field = fDataSet.FieldByName(fBand.Field(name));
      } catch (const Exception&) {
        std::throw_with_nested(Exception("Поле \"" + fBand.Field(name) + "\" переменной \"" + name + "\" секции \"" +
                                         fBand.Name() + "\" не найдено в наборе данных \"" + fDataSet.Name() + "\""));
      }
      format = fBand.Format(name);
    }
    if (field->IsNull()) return {};
    if (format.empty()) return field->AsString();
    double number = 0;
    try {
      number = field->AsFloat();
    } catch (const EConvertError&) {
      std::throw_with_nested(Exception("Значение \"" + field->AsString() + "\" поля \"" + field->FieldName() +
                                       "\" (запись " + std::to_string(fDataSet.RecNo()) + " набора данных \"" +
                                       fDataSet.Name() + "\") не является числом, а формат \"" + format +
                                       "\" переменной \"" + name + "\" секции \"" + fBand.Name() +
                                       "\" форматирует число"));
    }
    return Trim(docmill::Format(format, {number}));
  }

  TDataBand& fBand;
  TDataSet& fDataSet;
  detail::TPictureSource* fPictures;
  std::array<TField*, kMaxBandVariables + 1> fFields{};
  std::array<std::string, kMaxBandVariables + 1> fFormats;
  std::vector<std::string> fPlaceholders;  // the counter's, then each variable's
  std::vector<int32_t> fOrder;             // indices into fPlaceholders, as Write searches them
  std::vector<std::string> fValues;        // a record's texts for the host's batch, in fOrder's order
  std::vector<const automation::TPictureImage*> fPictureValues;  // and its pictures (null for a text)
  std::vector<const TMediaBinding*> fBatchMedia;                 // per column, its binding in a batch
  std::array<std::unordered_map<std::string, const automation::TPictureImage*>, kMaxBandVariables + 1> fPicturesOf;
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
    auto order = fOrders.find(&band);
    fEntries.push_back(
        {&band, &dataSet,
         std::make_unique<TRecordWriter>(band, dataSet, order == fOrders.end() ? nullptr : &order->second, fPictures)});
    return *fEntries.back().writer;
  }
  // Read from the band's template row before its copies are made: the copies carry no bookmark.
  void NoteRowOrder(const TDataBand& band) {
    if (!WordDoc->Bookmarks()->Exists(band.RowBookmark())) return;
    fOrders[&band] = PlaceholdersInRowOrder(band, BookmarkRange(band.RowBookmark())->Text());
  }

 private:
  std::map<const TDataBand*, std::vector<int32_t>> fOrders;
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
  if (!writers) own = std::make_unique<TRecordWriter>(band, *dataSet, nullptr, nullptr);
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

// The bands that will be replicated must each be declared in one bookmark with one counter,
// their bookmarks must each cover whole rows of one table of their own and must not meet
// another replicated band's bookmark, and every variable must have its field: otherwise the
// copies could not make one row per record, or would keep placeholders. Such a template is
// refused before anything is copied. A band without a data set keeps its rows as they are
// and is not judged, except by a Check of a template whose owner bound no band at all,
// which judges each band as a build binding it would.
void TDocMill::CheckBands() {
  bool anyBound = false;
  for (int i = 1; i <= fBandCount; ++i) anyBound = anyBound || fDataBands[i]->DataSet() != nullptr;
  auto judged = [&](const TDataBand& band) { return band.DataSet() || (Checking() && !anyBound); };
  struct TPlaced {
    const TDataBand* band;
    int32_t start, end;
  };
  std::vector<TPlaced> placed;
  auto bookmarks = WordDoc->Bookmarks();
  for (int i = 1; i <= fBandCount; ++i) {
    const TDataBand& band = *fDataBands[i];
    if (!judged(band)) continue;
    const std::string& name = band.RowBookmark();
    for (const TStrayDeclaration& stray : fStrayDeclarations) {
      if (stray.band != band.Name()) continue;
      if (!AnsiSameText(stray.bookmark, name))
        Refuse(stray.position, stray.bookmark,
               "Переменная \"" + stray.text + "\" секции \"" + band.Name() + "\" объявлена в закладке " +
                   stray.bookmark + ", а секция — в закладке " + name +
                   ": все переменные секции объявляются в её закладке");
      else
        Refuse(stray.position, stray.bookmark,
               "Переменная \"" + stray.text + "\" секции \"" + band.Name() +
                   "\" объявлена не с тем счётчиком: у секции счётчик \"" + band.CounterName() + "\"");
    }
    if (!bookmarks->Exists(name)) continue;
    auto range = bookmarks->Item(name)->Range();
    const int32_t start = range->Start(), end = range->End();
    // Which of the two the copies would take is anyone's guess.
    if (const auto hidden = bookmarks->HiddenRanges(name); !hidden.empty()) {
      Refuse(hidden.front().first, name,
             "Имя закладки \"" + name + "\" дано двум закладкам: этой и закладке в месте «" +
                 PlaceText(PlaceAt(start, "")) + "»; у закладки секции имя единственное");
      continue;
    }
    if (band.NextBand() == &band)
      Refuse(start, name,
             "Секция \"" + band.Name() + "\" связана сама с собой: связываются две секции, каждая в своей строке");
    // A paragraph band repeats whole paragraphs, tables among them: its rows are not judged,
    // its variables are.
    const bool paragraphBand = detail::IsParagraphBand(band);
    if (!paragraphBand && range->Tables()->Count() <= 0) {
      // A bound band's was reported by AssignDataSet already, to an owner that went on.
      if (!band.DataSet()) Refuse(start, name, "Закладка не является частью таблицы");
      continue;
    }
    auto rows = range->Rows();
    const int32_t count = paragraphBand ? -1 : rows->Count();
    if (count == 0) {
      Refuse(start, name,
             "Закладка \"" + name +
                 "\" выходит за пределы своей таблицы: закладка секции охватывает целые строки одной таблицы");
      continue;
    }
    if (count > 0 && (rows->Item(1)->Range()->Start() != start || rows->Item(count)->Range()->End() != end))
      Refuse(start, name, "Закладка \"" + name + "\" охватывает часть строки таблицы");
    // A build of an empty data set never looks a field up; a check judges for any records.
    if (band.DataSet() && (Checking() || band.DataSet()->RecordCount() > 0))
      for (int32_t k = 1; k <= band.VariableCount(); ++k)
        if (band.Field(band.VariableName(k)).empty())
          Refuse(start, name,
                 "Переменной \"" + band.VariableName(k) + "\" секции \"" + band.Name() +
                     "\" не задано поле набора данных");
    placed.push_back({&band, start, end});
  }
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const TPlaced& a = placed[i];
      const TPlaced& b = placed[j];
      // Two bands in one bookmark would each paste the other's placeholders into their rows.
      if (AnsiSameText(a.band->RowBookmark(), b.band->RowBookmark()))
        Refuse(b.start, b.band->RowBookmark(),
               "Секции \"" + a.band->Name() + "\" и \"" + b.band->Name() + "\" объявлены в одной закладке " +
                   b.band->RowBookmark() + ": у каждой секции своя закладка");
      else if (a.start < b.end && b.start < a.end && !detail::HoldsItsJoinedBand(*a.band, *b.band))
        Refuse(b.start, b.band->RowBookmark(),
               "Закладки секций \"" + a.band->RowBookmark() + "\" и \"" + b.band->RowBookmark() + "\" пересекаются");
    }
}

namespace {

// Puts the insertion point at the start of a band's table, where the band's copies are: a
// counter shared with a band further on is then found in this band's rows first.
void SelectTableStart(const TDataBand& band) {
  TDataSet* dataSet = band.DataSet();
  if (!dataSet || band.TableNumber() == 0 || dataSet->RecordCount() == 0) return;
  auto tables = WordDoc->Tables();
  if (band.TableNumber() > tables->Count()) return;
  tables->Item(band.TableNumber())->Range()->Select();
  WordApp->Selection().Collapse(automation::wdCollapseStart);
}

}  // namespace

void TDocMill::FillBands() {
  detail::TBandWriters writers(fPictures);  // the phase's own: a build run from another's event handler has its own
  for (int i = 1; i <= fBandCount; ++i)
    if (fDataBands[i]->DataSet()) writers.NoteRowOrder(*fDataBands[i]);
  std::array<bool, kMaxBands + 1> handled{};
  // A paragraph band's copies start where its expansion left the selection, not at a table of
  // its own: a table inside it is in every copy.
  std::array<bool, kMaxBands + 1> paragraphBand{};
  for (int i = 1; i <= fBandCount; ++i) {
    TDataBand& band = *fDataBands[i];
    TDataBand* partner = band.NextBand();
    if (!partner) {
      band.UpdateTableNumber();
      paragraphBand[i] = detail::ExpandParagraphBand(band);
      if (!paragraphBand[i]) detail::ExpandBand(band);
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
  for (int i = 1; i <= fBandCount; ++i) {
    if (fDataBands[i]->NextBand()) continue;
    if (!paragraphBand[i]) SelectTableStart(*fDataBands[i]);
    detail::FillBand(*fDataBands[i], fDataBands[i]->fCounterVal, &writers);
  }
}

}  // namespace docmill
