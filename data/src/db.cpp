/*
 * Turns the current row of a data set into typed field values, keeps such rows in memory, and
 * holds a query's named parameters. A field stores no value itself: its accessors ask the data set
 * at the cursor and then convert by the field's declared type. The in-memory set keeps packed
 * cells in a record store and decodes a cell on first reading, so the cursor and the decoded
 * values must change together. Columns come first, then rows, either appended singly or handed
 * over as a whole store.
 */
#include "docmill/data/db.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace docmill {

TField::TField(TDataSet* aDataSet, int aIndex, std::string aFieldName, TFieldType aDataType, int aScale)
    : fDataSet(aDataSet), fIndex(aIndex), fFieldName(std::move(aFieldName)), fDataType(aDataType), fScale(aScale) {}

Variant TField::Value() const {
  if (fDataSet->Eof()) return Variant::Null();
  return fDataSet->GetFieldValue(fIndex);
}

// Avoids a copy where the data set can lend its own value; otherwise the value goes into
// `scratch`, which must therefore outlive the returned reference. A lent value may be overwritten
// once the cursor moves.
const Variant& TField::Current(Variant& scratch) const {
  if (const Variant* v = fDataSet->Eof() ? nullptr : fDataSet->FieldValueRef(fIndex)) return *v;
  scratch = Value();
  return scratch;
}

bool TField::IsNull() const {
  Variant scratch;
  return Current(scratch).IsEmpty();
}

namespace {
[[noreturn]] void RaiseListIndex(int64_t index) {
  throw EDatabaseError(fmt::format("List index out of bounds ({})", index));
}

// An exact decimal's text: the scaled integer with its point, trailing zeros dropped.
std::string ScaledText(int64_t value, int scale) {
  if (scale <= 0) return IntToStr(value);
  bool negative = value < 0;
  // Negating as unsigned keeps the smallest int64_t valid, whose magnitude does not fit the signed
  // type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = fmt::format("{}", magnitude);
  // Pads so that at least one digit stays before the point: 5 at scale 3 becomes "0005", then "0"
  // and "005", giving "0.005".
  if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string intPart = digits.substr(0, digits.size() - scale);
  std::string fracPart = digits.substr(digits.size() - scale);
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  std::string out = (negative ? "-" : "") + intPart;
  if (!fracPart.empty()) out += FormatSettings().DecimalSeparator + fracPart;
  return out;
}
}  // namespace

std::string TField::AsString() const {
  Variant scratch;
  const Variant& v = Current(scratch);
  if (v.IsEmpty()) return {};
  switch (fDataType) {
    case TFieldType::ftBCD:
      // An integer in a ftBCD field is the scaled number: 1250 at scale 2 reads as 12.5.
      if (v.VarType() == Variant::Type::Integer) return ScaledText(v.AsInteger(), fScale);
      return v.AsString();
    case TFieldType::ftDate: return DateToStr(v.AsFloat());
    case TFieldType::ftTime: return TimeToStr(v.AsFloat());
    case TFieldType::ftDateTime: return DateTimeToStr(v.AsFloat());
    default: return v.AsString();
  }
}

double TField::AsFloat() const {
  Variant scratch;
  const Variant& v = Current(scratch);
  if (v.IsEmpty()) return 0;
  if (fDataType == TFieldType::ftBCD && v.VarType() == Variant::Type::Integer)
    return static_cast<double>(v.AsInteger()) / std::pow(10.0, fScale);
  try {
    // Conversion errors are thrown again with the field's name added, as the value alone would not
    // tell which column failed.
    return v.AsFloat();
  } catch (const EConvertError& e) { throw EConvertError(e.Message() + " (" + fFieldName + ")"); }
}

int64_t TField::AsLargeInt() const {
  Variant scratch;
  const Variant& v = Current(scratch);
  if (v.IsEmpty()) return 0;
  if (fDataType == TFieldType::ftBCD && v.VarType() == Variant::Type::Integer) {
    double f = AsFloat();
    // Rounds halves away from zero: 250 at scale 2 is 2.5 and gives 3.
    return std::llround(f);
  }
  return v.AsInteger();
}

int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  // The range is checked before the cast, which would otherwise silently change a large value.
  if (v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(fmt::format("'{}' is not a valid integer value ({})", v, fFieldName));
  return static_cast<int32_t>(v);
}

TDateTime TField::AsDateTime() const {
  Variant scratch;
  const Variant& v = Current(scratch);
  return v.IsEmpty() ? 0 : v.AsFloat();
}

TField* TDataSet::Fields(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= fFields.size()) RaiseListIndex(index);
  return fFields[static_cast<size_t>(index)].get();
}

TField* TDataSet::FindField(const std::string& fieldName) const {
  for (const auto& f : fFields)
    if (AnsiSameText(f->FieldName(), fieldName)) return f.get();
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& fieldName) const {
  if (TField* f = FindField(fieldName)) return f;
  std::string prefix = Name().empty() ? "" : Name() + ": ";
  throw EDatabaseError(prefix + "Field '" + fieldName + "' not found");
}

TField* TDataSet::AddField(const std::string& fieldName, TFieldType dataType, int scale) {
  // The index passed is the field's position in fFields, which is also its column number when
  // values are read.
  fFields.push_back(std::make_unique<TField>(this, static_cast<int>(fFields.size()), fieldName, dataType, scale));
  return fFields.back().get();
}

void TMemDataSet::AddColumn(const std::string& fieldName, TFieldType dataType, int scale) {
  if (fRows.RowCount() > 0) throw EDatabaseError("Columns must be defined before rows are added");
  AddField(fieldName, dataType, scale);
  fRows.AddColumn();
  // Keeps one decoded slot per field, since FieldValueRef indexes fDecoded by the field's index.
  fDecoded.emplace_back();
}

void TMemDataSet::AppendRow(const std::vector<Variant>& values) {
  // Checked before the store is touched, so a row of the wrong width leaves no partial row behind.
  if (static_cast<int>(values.size()) != FieldCount())
    throw EDatabaseError(fmt::format("A row of {} values does not fit {} columns", values.size(), FieldCount()));
  fRows.AppendRow();
  for (size_t c = 0; c < values.size(); ++c) fRows.Set(c, values[c]);
}

void TMemDataSet::ClearRows() {
  fRows.Clear();
  fCursor = 0;
  // Needed even though the cursor is reset: a slot decoded for the old row 0 would otherwise pass
  // for the new one.
  ForgetDecoded();
}

void TMemDataSet::AssignRows(TRecordStore rows) {
  if (rows.ColumnCount() != static_cast<size_t>(FieldCount()))
    throw EDatabaseError(fmt::format("Rows of {} columns do not fit {} columns", rows.ColumnCount(), FieldCount()));
  fRows = std::move(rows);
  fCursor = 0;
  ForgetDecoded();
}

void TMemDataSet::ForgetDecoded() const {
  // The largest size_t matches no cursor that FieldValueRef compares, so the next read decodes
  // again.
  for (TDecoded& d : fDecoded) d.row = static_cast<size_t>(-1);
}

Variant TMemDataSet::GetFieldValue(int index) const {
  const Variant* value = FieldValueRef(index);
  return value ? *value : Variant::Null();
}

const Variant* TMemDataSet::FieldValueRef(int index) const {
  if (fCursor >= fRows.RowCount()) return nullptr;
  if (index < 0 || index >= FieldCount()) RaiseListIndex(index);
  TDecoded& decoded = fDecoded[static_cast<size_t>(index)];
  // Repeated reads of a column on one row decode it once; a moved cursor makes the slot stale
  // without any call.
  if (decoded.row != fCursor) {
    fRows.Get(fCursor, static_cast<size_t>(index), decoded.value);
    decoded.row = fCursor;
  }
  return &decoded.value;
}

TParam* TParams::CreateParam(TFieldType aDataType, const std::string& aName, TParamType aParamType) {
  if (FindParam(aName)) throw EDatabaseError("Duplicate parameter name '" + aName + "'");
  fItems.push_back(std::make_unique<TParam>(aName, aDataType, aParamType));
  // The map holds plain pointers into fItems, which owns the parameters, so both must change
  // together.
  fByName.emplace(AnsiLowerCase(aName), fItems.back().get());
  return fItems.back().get();
}

// AnsiLowerCase gives two names the same text exactly when AnsiSameText takes them for one.
TParam* TParams::FindParam(const std::string& aName) const {
  auto it = fByName.find(AnsiLowerCase(aName));
  return it != fByName.end() ? it->second : nullptr;
}

TParam* TParams::ParamByName(const std::string& aName) const {
  if (TParam* p = FindParam(aName)) return p;
  throw EDatabaseError("Parameter '" + aName + "' not found");
}

TParam* TParams::Items(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= fItems.size()) RaiseListIndex(index);
  return fItems[static_cast<size_t>(index)].get();
}

void TParams::RemoveParam(TParam* aParam) {
  auto it = std::find_if(fItems.begin(), fItems.end(), [&](const auto& p) { return p.get() == aParam; });
  if (it == fItems.end()) return;
  // The name is read from the parameter, so the map entry goes before the erase below destroys it.
  fByName.erase(AnsiLowerCase(aParam->Name()));
  fItems.erase(it);
}

}  // namespace docmill
