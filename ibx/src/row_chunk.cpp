/*
 * Packs each row that Firebird fetched into a message buffer, and reads single values back out of
 * the packed bytes. DescribeColumns chooses a decoder for each column, AppendRow runs these over a
 * message and notes where each value starts, and Value finds a cell by that offset. The packed
 * bytes carry no type mark: the column's FieldType alone tells Value how to read them, so the same
 * column list, in the same order, has to serve both calls.
 */
#include "row_chunk.h"

#include <cstring>
#include <string_view>

#include "win1251.h"

namespace docmill::ibx {

namespace {

// Character set ids as getCharSet reports them, compared with TColumn::Charset.
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetWin1251 = 52;
// TDateTime counts days from 30 December 1899, Firebird from 17 November 1858.
constexpr int kDateOffset = 15018;
// ISC_TIME counts ten-thousandths of a second, so a day has 864,000,000 units and noon,
// 432,000,000, becomes 0.5.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

template <class T>
T Read(const unsigned char* p) {
  // Copied rather than read through a cast pointer, because the address need not be aligned for T:
  // in a chunk, a number after a Boolean starts one byte further on.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// `value` must point at 8 bytes; the callers pass an int64_t or a double.
void PutNumber(std::string& data, const void* value) { data.append(static_cast<const char*>(value), 8); }

// Day 15018 gives 0.0, and day 15019 gives 1.0, which is 31 December 1899.
TDateTime FromIscDate(ISC_DATE d) { return static_cast<double>(d - kDateOffset); }
TDateTime FromIscTime(ISC_TIME t) { return static_cast<double>(t) / kTimeUnitsPerDay; }

// Appends a text as the program holds it, its length first: UTF-8, unless the column holds
// bytes rather than text. The bytes go from the message straight into the chunk.
void PutText(const TColumn& c, const TDecodeContext& context, std::string_view bytes, std::string& data) {
  // The length is known only after conversion, so four bytes are reserved now and filled in at the
  // end. `at` is an index, not a pointer, since appending may move the string's buffer.
  size_t at = data.size();
  data.append(sizeof(uint32_t), '\0');
  // A blob counts as text only with subtype 1; any other is copied unchanged, whatever the
  // connection character set.
  bool isBytes = c.Charset == kCharsetOctets || (c.Type == SQL_BLOB && c.SubType != 1);
  if (!isBytes && (context.Win1251 || c.Charset == kCharsetWin1251)) AppendWin1251AsUtf8(data, bytes);
  else data.append(bytes);
  // Counts bytes after conversion: three Cyrillic letters arrive as 3 bytes in WIN1251 and are
  // stored with length 6.
  auto len = static_cast<uint32_t>(data.size() - at - sizeof(uint32_t));
  std::memcpy(data.data() + at, &len, sizeof len);
}

// Exact numbers (a scaled one is its unscaled integer) are held as 64-bit integers.
template <class T>
void PutInteger(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  // Widening keeps the sign. The scale is not applied: 12.50 in a column of scale -2 is stored as
  // 1250.
  int64_t v = Read<T>(p);
  PutNumber(data, &v);
}

template <class T>
void PutFloat(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  double v = Read<T>(p);
  PutNumber(data, &v);
}

void PutDate(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  double v = FromIscDate(Read<ISC_DATE>(p));
  PutNumber(data, &v);
}

void PutTime(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  double v = FromIscTime(Read<ISC_TIME>(p));
  PutNumber(data, &v);
}

void PutTimestamp(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  auto ts = Read<ISC_TIMESTAMP>(p);
  // With day -1 and 06:00 (0.25) the result is -1.25; plain addition would give -0.75, which
  // belongs to another day.
  double date = FromIscDate(ts.timestamp_date), time = FromIscTime(ts.timestamp_time);
  // Before 30 December 1899 the platform's date-time keeps the time as a positive fraction
  // after the negative day count.
  double v = date < 0 ? date - time : date + time;
  PutNumber(data, &v);
}

void PutBoolean(const TColumn&, const unsigned char* p, const TDecodeContext&, std::string& data) {
  data += static_cast<char>(*p ? 1 : 0);
}

void PutChar(const TColumn& c, const unsigned char* p, const TDecodeContext& context, std::string& data) {
  std::string_view bytes(reinterpret_cast<const char*>(p), c.Length);
  // Firebird pads CHAR values with blanks to the full length, so they are cut: "AB   " becomes
  // "AB" and an all-blank value becomes empty. In an OCTETS column a trailing 0x20 may be data and
  // stays.
  if (c.Charset != kCharsetOctets) {
    size_t end = bytes.find_last_not_of(' ');
    bytes = bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
  }
  PutText(c, context, bytes, data);
}

void PutVarchar(const TColumn& c, const unsigned char* p, const TDecodeContext& context, std::string& data) {
  // A VARCHAR starts with its 2-byte length, and only that many bytes after it are taken.
  PutText(c, context, std::string_view(reinterpret_cast<const char*>(p + 2), Read<uint16_t>(p)), data);
}

void PutBlob(const TColumn& c, const unsigned char* p, const TDecodeContext& context, std::string& data) {
  // The message holds just the blob's id; the contents are fetched here, while the row is being
  // appended.
  TBlobHandle blob = TBlobHandle::Open(context.Attachment, context.Transaction, Read<ISC_QUAD>(p));
  PutText(c, context, blob.ReadAll(), data);
}

struct TTypeInfo {
  unsigned Type;
  TFieldType FieldType;  // for a scaled exact number, ftBCD instead
  TDecoder Decode;
};

constexpr TTypeInfo kTypes[] = {
    {SQL_SHORT, TFieldType::ftSmallint, PutInteger<int16_t>},
    {SQL_LONG, TFieldType::ftInteger, PutInteger<int32_t>},
    {SQL_INT64, TFieldType::ftLargeint, PutInteger<int64_t>},
    {SQL_FLOAT, TFieldType::ftFloat, PutFloat<float>},
    {SQL_DOUBLE, TFieldType::ftFloat, PutFloat<double>},
    {SQL_D_FLOAT, TFieldType::ftFloat, PutFloat<double>},
    {SQL_TYPE_DATE, TFieldType::ftDate, PutDate},
    {SQL_TYPE_TIME, TFieldType::ftTime, PutTime},
    {SQL_TIMESTAMP, TFieldType::ftDateTime, PutTimestamp},
    {SQL_TEXT, TFieldType::ftString, PutChar},
    {SQL_VARYING, TFieldType::ftString, PutVarchar},
    {SQL_BLOB, TFieldType::ftMemo, PutBlob},
    {SQL_BOOLEAN, TFieldType::ftBoolean, PutBoolean},
};

// A type that is not in the table leaves FieldType and Decode at their defaults, and AppendRow
// then stores nulls for the column.
void SetType(TColumn& c) {
  for (const TTypeInfo& t : kTypes) {
    if (t.Type != c.Type) continue;
    // Only the field type changes for a scaled number; its decoder still writes the unscaled
    // 64-bit integer.
    bool scaled = c.Scale < 0 && (c.Type == SQL_SHORT || c.Type == SQL_LONG || c.Type == SQL_INT64);
    c.FieldType = scaled ? TFieldType::ftBCD : t.FieldType;
    c.Decode = t.Decode;
    return;
  }
}

}  // namespace

std::vector<TColumn> DescribeColumns(Firebird::IMessageMetadata* output) {
  TStatus status;
  unsigned count = output->getCount(&status);
  status.Check();
  std::vector<TColumn> columns;
  for (unsigned i = 0; i < count; ++i) {
    TColumn c;
    c.Name = output->getAlias(&status, i);
    // The lowest bit is the null flag: a nullable VARCHAR reports 449 and must become 448 to match
    // SQL_VARYING.
    c.Type = output->getType(&status, i) & ~1u;
    c.SubType = output->getSubType(&status, i);
    c.Length = output->getLength(&status, i);
    c.Scale = output->getScale(&status, i);
    c.Charset = output->getCharSet(&status, i);
    c.Offset = output->getOffset(&status, i);
    c.NullOffset = output->getNullOffset(&status, i);
    status.Check();
    SetType(c);
    columns.push_back(std::move(c));
  }
  return columns;
}

void TRowChunk::AppendRow(const std::vector<TColumn>& columns, const unsigned char* message,
                          const TDecodeContext& context) {
  for (const TColumn& c : columns) {
    // A nonzero indicator means null. Both branches push exactly one offset, which keeps Offsets
    // at rows times columns.
    if (!c.Decode || Read<short>(message + c.NullOffset)) {
      Offsets.push_back(kNull);
      continue;
    }
    // Taken before decoding, as the decoder appends. An integer, a null and the text "AB" in an
    // empty chunk give the offsets 0, kNull and 8, and 14 bytes of data.
    Offsets.push_back(static_cast<uint32_t>(Data.size()));
    c.Decode(c, message + c.Offset, context, Data);
  }
}

Variant TRowChunk::Value(const std::vector<TColumn>& columns, size_t row, size_t column) const {
  // With 3 columns, row 2 and column 1 give index 7. Neither argument is range-checked.
  uint32_t offset = Offsets[row * columns.size() + column];
  if (offset == kNull) return Variant::Null();
  const auto* p = reinterpret_cast<const unsigned char*>(Data.data()) + offset;
  switch (columns[column].FieldType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBCD: return Variant(Read<int64_t>(p));
    case TFieldType::ftFloat: return Variant(Read<double>(p));
    case TFieldType::ftDate: return Variant::Date(Read<double>(p));
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return Variant::DateTime(Read<double>(p));
    case TFieldType::ftBoolean: return Variant(*p != 0);
    case TFieldType::ftString:
    case TFieldType::ftMemo: {
      auto len = Read<uint32_t>(p);
      return Variant(std::string(reinterpret_cast<const char*>(p + 4), len));
    }
    default: return Variant::Null();
  }
}

}  // namespace docmill::ibx
