// Rows of values packed for memory: each row is one slot of eight-byte cells with a byte of
// type per cell, and texts live in one shared character block, a repeated text once. The
// in-memory data set keeps its rows here, and a reader that learns its columns as it reads
// fills one directly and hands it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "docmill/rtl/variant.h"

namespace docmill {

class TRecordStore {
 public:
  size_t RowCount() const { return fRowCount; }
  size_t ColumnCount() const { return fColumnCount; }

  // A further column: the rows appended before it read null there.
  void AddColumn() { ++fColumnCount; }
  void Reserve(size_t rows);
  // Appends a row of unassigned values; the setters fill a column of the last row.
  void AppendRow();
  // The last row takes the columns added since it was appended, unassigned there: for a
  // reader that meets a new column while it fills a row.
  void WidenLastRow();
  void SetNull(size_t column) { SetCell(column, Variant::Type::Null, 0); }
  void SetBoolean(size_t column, bool value) { SetCell(column, Variant::Type::Boolean, value ? 1 : 0); }
  void SetInteger(size_t column, int64_t value) {
    SetCell(column, Variant::Type::Integer, static_cast<uint64_t>(value));
  }
  void SetFloat(size_t column, double value);
  void SetText(size_t column, std::string_view value);
  void Set(size_t column, const Variant& value);
  // Replaces a value of any row by a floating point number.
  void SetFloatAt(size_t row, size_t column, double value);

  Variant::Type TypeAt(size_t row, size_t column) const;
  // The value at a row and column, written into `out` so that its text buffer is reused.
  void Get(size_t row, size_t column, Variant& out) const;
  // The whole numbers of a column become floating point numbers.
  void IntegersToFloat(size_t column);
  // Drops the rows; the columns stay.
  void Clear();
  // The bytes that the rows and their texts take.
  size_t UsedBytes() const;

 private:
  // Rows appended while the store had the same number of columns.
  struct TSegment {
    size_t firstRow, columns, firstCell;
  };
  static constexpr size_t kNoCell = static_cast<size_t>(-1);

  size_t CellIndex(size_t row, size_t column) const;
  // Inline, as a reader sets every value through it.
  void SetCell(size_t column, Variant::Type type, uint64_t bits) {
    if (column >= fLastRowColumns) ThrowOutOfBounds(column);
    fTypes[fLastRowCell + column] = static_cast<uint8_t>(type);
    fValues[fLastRowCell + column] = bits;
  }
  [[noreturn]] static void ThrowOutOfBounds(size_t column);
  std::string_view TextAt(uint64_t offset) const;
  uint64_t AddText(std::string_view text);

  std::vector<TSegment> fSegments;
  std::vector<uint64_t> fValues;
  std::vector<uint8_t> fTypes;
  std::vector<char> fText;  // each text: its length (7 bits a byte, low first), then its bytes
  // Texts added lately, by hash: a report's columns repeat few values (dates, names, places).
  std::unique_ptr<uint64_t[]> fRecentTexts;
  size_t fRowCount = 0;
  size_t fColumnCount = 0;
  // The last row: its first cell and its columns (none before the first row).
  size_t fLastRowCell = 0;
  size_t fLastRowColumns = 0;
};

}  // namespace docmill
