/*
 * Produces one document for each record of a leading data set, drawing its detail rows from
 * further data sets that share a key field. Data sets are registered first; Open then copies their
 * rows into memory and indexes them by key, so later steps work on the copies. Build narrows the
 * keyed in-memory views to the rows of one record and runs a new TDocMill over the template. The
 * leading source stands at the front of fSources, which the rest of the code relies on.
 * Registering a data set closes the merge, so Open has to be called again before Build.
 */
#include "docmill/engine/mail_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "docmill/dochost/held_template.h"
#include "docmill/rtl/sysutils.h"

namespace docmill {

namespace {

// A key as records are matched by it: numbers as numbers, anything else by its text.
struct TKey {
  // A default key is null, and a null key matches no row, not even one whose own key is null.
  bool null = true;
  bool number = false;
  long double value = 0;
  std::string text;
};

// Takes the key from the field's current record. The text is filled in for numbers too, so that a
// numeric key can meet one stored as text. An exact decimal 12.50 of scale 2 arrives as the
// integer 1250 and becomes 12.5, which equals a float key of 12.5.
TKey KeyOf(const TField& field) {
  TKey key;
  const Variant value = field.Value();
  if (value.IsEmpty()) return key;
  key.null = false;
  key.text = field.AsString();
  if (value.VarType() == Variant::Type::Integer) {
    key.number = true;
    key.value = static_cast<long double>(value.AsInteger());
    // An exact decimal is held as its digits without the point.
    if (field.DataType() == TFieldType::ftBCD && field.Scale() > 0) key.value /= std::pow(10.0L, field.Scale());
  } else if (value.VarType() == Variant::Type::Float) {
    key.number = true;
    key.value = static_cast<long double>(value.AsFloat());
  }
  return key;
}

bool SameName(const std::string& a, const std::string& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

}  // namespace

// One data set's rows in memory, with their key indexes and the view filled from them. `given` is
// borrowed from the caller and is not freed here.
struct TMailMerge::TSource {
  struct TColumn {
    std::string name;
    TFieldType type;
    int scale;
  };

  std::string name;
  TDataSet* given = nullptr;
  std::vector<TColumn> columns;
  std::vector<std::vector<Variant>> rows;
  // Stays -1 when no key field is set or when this data set has no such field.
  int keyColumn = -1;
  // Rows by key: numeric keys by value, and every key by its text.
  std::vector<bool> numericKey;
  std::map<long double, std::vector<size_t>> byNumber;
  std::unordered_map<std::string, std::vector<size_t>> byText;
  // What the bands read, and the variable they read it through.
  std::unique_ptr<TMemDataSet> view = std::make_unique<TMemDataSet>();
  // DataSet returns the address of this member, so that address is good only while this TSource
  // lives; Open replaces the sources.
  TDataSet* variable = nullptr;
  bool filtered = false;

  int ColumnOf(const std::string& field) const {
    for (size_t c = 0; c < columns.size(); ++c)
      if (SameName(columns[c].name, field)) return static_cast<int>(c);
    return -1;
  }

  // Appends to columns, rows and indexes, so it must run once on a new TSource. It opens a closed
  // data set and leaves it open, back on its first record.
  void Read(const std::string& keyField) {
    TDataSet& data = *given;
    if (!data.Active()) data.Open();
    for (int c = 0; c < data.FieldCount(); ++c) {
      const TField& field = *data.Fields(c);
      columns.push_back({field.FieldName(), field.DataType(), field.Scale()});
      view->AddColumn(field.FieldName(), field.DataType(), field.Scale());
    }
    keyColumn = keyField.empty() ? -1 : ColumnOf(keyField);
    const TField* key = keyColumn >= 0 ? data.Fields(keyColumn) : nullptr;
    for (data.First(); !data.Eof(); data.Next()) {
      std::vector<Variant>& row = rows.emplace_back();
      row.reserve(columns.size());
      for (int c = 0; c < data.FieldCount(); ++c) row.push_back(data.Fields(c)->Value());
      if (!key) continue;
      TKey k = KeyOf(*key);
      // Pushed before the null check, so that numericKey[r] keeps describing rows[r]; skipping
      // null keys here would shift every later entry.
      numericKey.push_back(k.number);
      if (k.null) continue;
      if (k.number) byNumber[k.value].push_back(rows.size() - 1);
      byText[k.text].push_back(rows.size() - 1);
    }
    data.First();
  }

  void ShowAll() {
    view->ClearRows();
    view->Reserve(rows.size());
    for (const auto& row : rows) view->AppendRow(row);
  }

  // The rows whose key equals `key`, in the data set's order.
  void ShowMatching(const TKey& key) {
    std::vector<size_t> matching;
    if (!key.null) {
      // Numeric rows are left out of the text lookup when the key is a number, because the lookup
      // by value finds them; otherwise a row could be added twice. With key 5, a numeric row 5
      // comes from byNumber and a row with the text "5" from byText. A text key matches by text
      // alone, numeric rows included.
      if (auto it = byText.find(key.text); it != byText.end())
        for (size_t r : it->second)
          if (!key.number || !numericKey[r]) matching.push_back(r);
      if (key.number)
        if (auto it = byNumber.find(key.value); it != byNumber.end())
          matching.insert(matching.end(), it->second.begin(), it->second.end());
    }
    // The two lookups each give ascending row numbers, but one after the other; sorting restores
    // the data set's order, for example 1, 4 and 2 become 1, 2, 4.
    std::sort(matching.begin(), matching.end());
    view->ClearRows();
    for (size_t r : matching) view->AppendRow(rows[r]);
  }
};

TMailMerge::TMailMerge() = default;
TMailMerge::~TMailMerge() = default;

// Puts the source in front, where Open, RecordCount and Build look for it. A front source of the
// same name is replaced; otherwise the present ones move back by one.
void TMailMerge::SetEach(const std::string& name, TDataSet* dataSet) {
  fEachName = name;
  auto source = std::make_unique<TSource>();
  source->name = name;
  source->given = dataSet;
  if (!fSources.empty() && fSources.front()->name == name) fSources.front() = std::move(source);
  else fSources.insert(fSources.begin(), std::move(source));
  fOpen = false;
}

void TMailMerge::AddDataSet(const std::string& name, TDataSet* dataSet) {
  auto source = std::make_unique<TSource>();
  source->name = name;
  source->given = dataSet;
  fSources.push_back(std::move(source));
  fOpen = false;
}

void TMailMerge::Open() {
  if (fEachName.empty() || fSources.empty() || !fSources.front()->given)
    throw Exception("Не задан набор данных, каждая запись которого даёт документ");
  // Destroys the previous held template before the new one is constructed; assignment alone would
  // build the second while the first still exists.
  fHeld.reset();
  fHeld = std::make_unique<dochost::THeldTemplate>(fTemplateDocFileName);
  for (size_t i = 0; i < fSources.size(); ++i) {
    TSource& source = *fSources[i];
    if (!source.given) throw Exception("Набор данных \"" + source.name + "\" не задан");
    std::string name = source.name;
    // Reopening starts from an empty source, since Read would otherwise add the same columns and
    // rows again. Only the name and the data set pointer carry over.
    auto fresh = std::make_unique<TSource>();
    fresh->name = std::move(name);
    fresh->given = source.given;
    fSources[i] = std::move(fresh);
    TSource& s = *fSources[i];
    s.Read(fKeyField);
    s.variable = s.view.get();
    // The leading source is never narrowed. Without a key field no source is, and every document
    // sees all rows.
    s.filtered = i > 0 && !fKeyField.empty();
    if (!s.filtered) s.ShowAll();
  }
  TSource& each = *fSources.front();
  // Only the leading source must have the key field at this point; for the others its absence is
  // reported by DataSet, when such a source is asked for.
  if (!fKeyField.empty() && each.keyColumn < 0)
    throw Exception("В наборе данных \"" + each.name + "\" нет ключевого поля \"" + fKeyField + "\"");
  fOpen = true;
}

int32_t TMailMerge::RecordCount() const { return fOpen ? static_cast<int32_t>(fSources.front()->rows.size()) : 0; }

// Names are compared exactly, unlike field names, and the earliest source wins when a name occurs
// twice.
TMailMerge::TSource& TMailMerge::SourceNamed(const std::string& name) {
  for (const auto& source : fSources)
    if (source->name == name) return *source;
  throw Exception("Набор данных \"" + name + "\" не задан");
}

bool TMailMerge::HasField(const std::string& field) const { return fOpen && fSources.front()->ColumnOf(field) >= 0; }

Variant TMailMerge::FieldValue(int32_t record, const std::string& field) const {
  // Records count from 1. Before Open the count is 0, so this check also keeps the code below from
  // touching a missing front source.
  if (record < 1 || record > RecordCount()) return Variant::Null();
  const TSource& each = *fSources.front();
  int c = each.ColumnOf(field);
  return c < 0 ? Variant::Null() : each.rows[static_cast<size_t>(record - 1)][static_cast<size_t>(c)];
}

std::string TMailMerge::FieldText(int32_t record, const std::string& field) const {
  if (record < 1 || record > RecordCount()) return {};
  const TSource& each = *fSources.front();
  int c = each.ColumnOf(field);
  if (c < 0) return {};
  // The field's own text (an exact decimal's point, a date's format) comes from a field.
  TMemDataSet one;
  one.AddColumn(each.columns[static_cast<size_t>(c)].name, each.columns[static_cast<size_t>(c)].type,
                each.columns[static_cast<size_t>(c)].scale);
  one.AppendRow({each.rows[static_cast<size_t>(record - 1)][static_cast<size_t>(c)]});
  return one.Fields(0)->AsString();
}

std::string TMailMerge::KeyText(int32_t record) const {
  return fKeyField.empty() ? std::string() : FieldText(record, fKeyField);
}

// Returns the address of the pointer rather than the data set, and that pointer is null until
// Open. A keyed source without the key field is refused, since its view would stay empty for every
// document.
TDataSet** TMailMerge::DataSet(const std::string& name) {
  TSource& source = SourceNamed(name);
  if (source.filtered && source.keyColumn < 0)
    throw Exception("В наборе данных \"" + name + "\" нет ключевого поля \"" + fKeyField +
                    "\": его записи нельзя отнести к документам");
  return &source.variable;
}

// Expects a record number already checked by Build. The key is rebuilt through a one-row data set
// because KeyOf needs a field's type, scale and text, so both sides of the comparison are made the
// same way. A null key empties the keyed views, leaving no rows from the previous document.
void TMailMerge::Select(int32_t record) {
  TSource& each = *fSources.front();
  TKey key;
  if (!fKeyField.empty()) {
    TMemDataSet one;
    const auto& column = each.columns[static_cast<size_t>(each.keyColumn)];
    one.AddColumn(column.name, column.type, column.scale);
    one.AppendRow({each.rows[static_cast<size_t>(record - 1)][static_cast<size_t>(each.keyColumn)]});
    key = KeyOf(*one.Fields(0));
  }
  for (const auto& source : fSources)
    if (source->filtered && source->keyColumn >= 0) source->ShowMatching(key);
}

void TMailMerge::Build(int32_t record, const std::string& ResultPath) {
  if (!fOpen) throw Exception("Слияние не открыто: сначала Open");
  if (record < 1 || record > RecordCount())
    throw Exception(
        fmt::format("Записи {} нет в наборе данных \"{}\" (в нём {} записей)", record, fEachName, RecordCount()));
  Select(record);
  const TSource& each = *fSources.front();
  TMemDataSet current;
  for (const auto& column : each.columns) current.AddColumn(column.name, column.type, column.scale);
  current.AppendRow(each.rows[static_cast<size_t>(record - 1)]);

  // Keyed filling carries the last key from build to build; each document starts afresh.
  LastKeyValue = 0;
  TDocMill mill;
  mill.SetTemplateDocFileName(fTemplateDocFileName);
  mill.SetResultDocFileName(ResultPath);
  mill.SetShowResult(false);
  mill.SetAllStories(fAllStories);
  mill.SetTemplateLanguage(fTemplateLanguage);
  // The caller's handler runs first and the record's fields are set after it. Fields with no
  // matching report variable are skipped. The lambda holds `mill` and `current` by reference, so
  // both must outlive the build.
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    if (fOnReadMaket) fOnReadMaket(mill);
    for (int c = 0; c < current.FieldCount(); ++c) {
      const TField& field = *current.Fields(c);
      if (!mill.ReportVars().FindParam(field.FieldName())) continue;
      // Values go in as the field's own text, which keeps its formatting, while a null stays null
      // instead of turning into an empty string.
      mill.SetValue(field.FieldName(), field.IsNull() ? Variant::Null() : Variant(field.AsString()));
    }
  }));
  BuildAndQuit(mill);
}

}  // namespace docmill
