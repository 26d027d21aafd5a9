#include "docmill/data/record_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "docmill/data/db.h"

namespace docmill {
namespace {
// Entries of the recent-texts table, a power of two: 32 KB that catch a column's repeated
// values, where a full index of every text would cost more than the texts it saves.
constexpr size_t kRecentTexts = 4096;

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// A text's hash for the recent-texts table, eight bytes a step: a reader adds a text for
// every field, and the table needs its low bits well mixed, not a hash that resists attack.
uint64_t TextHash(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  const char* at = text.data();
  const size_t size = text.size();
  uint64_t hash = size * kMultiplier;
  if (size >= 8) {
    for (size_t i = 0; i + 8 <= size; i += 8) hash = (hash ^ Word(at + i)) * kMultiplier;
    // The last, partial word: the eight bytes that end the text.
    if (size % 8 != 0) hash = (hash ^ Word(at + size - 8)) * kMultiplier;
  } else {
    uint64_t tail = 0;
    for (size_t i = 0; i < size; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    hash = (hash ^ tail) * kMultiplier;
  }
  // A product carries a byte's difference only to higher bits: the high ones are brought
  // down, where the table's index is taken, else texts that end differently share a slot.
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCD;
  return hash ^ (hash >> 33);
}
}  // namespace

void TRecordStore::Reserve(size_t rows) {
  fValues.reserve(fValues.size() + rows * fColumnCount);
  fTypes.reserve(fTypes.size() + rows * fColumnCount);
}

void TRecordStore::AppendRow() {
  if (fSegments.empty() || fSegments.back().columns != fColumnCount)
    fSegments.push_back({fRowCount, fColumnCount, fTypes.size()});
  fLastRowCell = fTypes.size();
  fLastRowColumns = fColumnCount;
  // A cell at a time: a row is a few cells, which a resize would fill by its general insert.
  for (size_t column = 0; column < fColumnCount; ++column) {
    fValues.push_back(0);
    fTypes.push_back(static_cast<uint8_t>(Variant::Type::Unassigned));
  }
  ++fRowCount;
}

void TRecordStore::WidenLastRow() {
  if (fRowCount == 0 || fLastRowColumns == fColumnCount) return;
  // The row is the last of its segment: alone there, the segment widens; else it starts one.
  if (fSegments.back().firstRow == fRowCount - 1) fSegments.back().columns = fColumnCount;
  else fSegments.push_back({fRowCount - 1, fColumnCount, fLastRowCell});
  const size_t added = fColumnCount - fLastRowColumns;
  fValues.resize(fValues.size() + added, 0);
  fTypes.resize(fTypes.size() + added, static_cast<uint8_t>(Variant::Type::Unassigned));
  fLastRowColumns = fColumnCount;
}

size_t TRecordStore::CellIndex(size_t row, size_t column) const {
  const TSegment* segment = &fSegments.back();
  if (row < segment->firstRow)
    segment = &*(std::upper_bound(fSegments.begin(), fSegments.end(), row,
                                  [](size_t r, const TSegment& s) { return r < s.firstRow; }) -
                 1);
  if (column >= segment->columns) return kNoCell;
  return segment->firstCell + (row - segment->firstRow) * segment->columns + column;
}

void TRecordStore::ThrowOutOfBounds(size_t column) {
  throw EDatabaseError(fmt::format("List index out of bounds ({})", column));
}

void TRecordStore::SetFloat(size_t column, double value) {
  SetCell(column, Variant::Type::Float, std::bit_cast<uint64_t>(value));
}

void TRecordStore::SetText(size_t column, std::string_view value) {
  SetCell(column, Variant::Type::Text, AddText(value));
}

void TRecordStore::Set(size_t column, const Variant& value) {
  switch (value.VarType()) {
    case Variant::Type::Unassigned: SetCell(column, Variant::Type::Unassigned, 0); break;
    case Variant::Type::Null: SetNull(column); break;
    case Variant::Type::Boolean: SetBoolean(column, value.AsBoolean()); break;
    case Variant::Type::Integer: SetInteger(column, value.AsInteger()); break;
    case Variant::Type::Float: SetFloat(column, value.AsFloat()); break;
    case Variant::Type::Text: SetText(column, value.AsString()); break;
    case Variant::Type::Date:
    case Variant::Type::DateTime: SetCell(column, value.VarType(), std::bit_cast<uint64_t>(value.AsFloat())); break;
  }
}

void TRecordStore::SetFloatAt(size_t row, size_t column, double value) {
  const size_t cell = row < fRowCount ? CellIndex(row, column) : kNoCell;
  if (cell == kNoCell) throw EDatabaseError(fmt::format("List index out of bounds ({})", column));
  fTypes[cell] = static_cast<uint8_t>(Variant::Type::Float);
  fValues[cell] = std::bit_cast<uint64_t>(value);
}

Variant::Type TRecordStore::TypeAt(size_t row, size_t column) const {
  const size_t cell = CellIndex(row, column);
  return cell == kNoCell ? Variant::Type::Null : static_cast<Variant::Type>(fTypes[cell]);
}

void TRecordStore::Get(size_t row, size_t column, Variant& out) const {
  const size_t cell = CellIndex(row, column);
  if (cell == kNoCell) {
    out = Variant::Null();
    return;
  }
  const uint64_t bits = fValues[cell];
  switch (static_cast<Variant::Type>(fTypes[cell])) {
    case Variant::Type::Unassigned: out = Variant(); break;
    case Variant::Type::Null: out = Variant::Null(); break;
    case Variant::Type::Boolean: out = Variant(bits != 0); break;
    case Variant::Type::Integer: out = Variant(static_cast<int64_t>(bits)); break;
    case Variant::Type::Float: out = Variant(std::bit_cast<double>(bits)); break;
    case Variant::Type::Text: out.SetText(TextAt(bits)); break;
    case Variant::Type::Date: out = Variant::Date(std::bit_cast<double>(bits)); break;
    case Variant::Type::DateTime: out = Variant::DateTime(std::bit_cast<double>(bits)); break;
  }
}

void TRecordStore::IntegersToFloat(size_t column) {
  for (size_t i = 0; i < fSegments.size(); ++i) {
    const TSegment& segment = fSegments[i];
    if (column >= segment.columns) continue;
    const size_t rows = (i + 1 < fSegments.size() ? fSegments[i + 1].firstRow : fRowCount) - segment.firstRow;
    for (size_t row = 0, cell = segment.firstCell + column; row < rows; ++row, cell += segment.columns) {
      if (fTypes[cell] != static_cast<uint8_t>(Variant::Type::Integer)) continue;
      fTypes[cell] = static_cast<uint8_t>(Variant::Type::Float);
      fValues[cell] = std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(fValues[cell])));
    }
  }
}

void TRecordStore::Clear() {
  fSegments.clear();
  fValues.clear();
  fTypes.clear();
  fText.clear();
  fRecentTexts.reset();
  fRowCount = 0;
  fLastRowCell = fLastRowColumns = 0;
}

size_t TRecordStore::UsedBytes() const {
  return fValues.size() * sizeof(uint64_t) + fTypes.size() + fText.size() + fSegments.size() * sizeof(TSegment);
}

std::string_view TRecordStore::TextAt(uint64_t offset) const {
  size_t at = static_cast<size_t>(offset);
  size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(fText[at++]);
    length |= static_cast<size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  return {fText.data() + at, length};
}

uint64_t TRecordStore::AddText(std::string_view text) {
  if (!fRecentTexts) fRecentTexts = std::make_unique<uint64_t[]>(kRecentTexts);
  // A slot holds a text's offset plus one: zero is an empty slot.
  uint64_t& slot = fRecentTexts[TextHash(text) & (kRecentTexts - 1)];
  if (slot != 0 && TextAt(slot - 1) == text) return slot - 1;
  const uint64_t offset = fText.size();
  for (size_t length = text.size();; length >>= 7) {
    if (length < 0x80) {
      fText.push_back(static_cast<char>(length));
      break;
    }
    fText.push_back(static_cast<char>((length & 0x7F) | 0x80));
  }
  fText.insert(fText.end(), text.begin(), text.end());
  slot = offset + 1;
  return offset;
}

}  // namespace docmill
