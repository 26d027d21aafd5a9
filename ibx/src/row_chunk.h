// The record cache of TIBQuery: the columns of a statement as Firebird describes them, and
// the packed chunks of rows that decoding a fetched message appends to.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "docmill/data/db.h"
#include "fb_client.h"

namespace docmill::ibx {

struct TColumn;

// What decoding a value may need besides the message: blobs are read in the transaction of
// the cursor, and text arrives in the connection character set.
struct TDecodeContext {
  Firebird::IAttachment* Attachment = nullptr;
  Firebird::ITransaction* Transaction = nullptr;
  bool Win1251 = false;
};

// Appends the packed form of one value (at `value` in the message) to `data`.
using TDecoder = void (*)(const TColumn& column, const unsigned char* value, const TDecodeContext& context,
                          std::string& data);

struct TColumn {
  std::string Name;
  unsigned Type = 0;  // SQL_* without the null flag
  int SubType = 0;
  unsigned Length = 0;
  int Scale = 0;
  unsigned Charset = 0;
  unsigned Offset = 0;
  unsigned NullOffset = 0;
  TFieldType FieldType = TFieldType::ftUnknown;
  TDecoder Decode = nullptr;  // none for a type this layer does not read: its values are null
};

// The columns of a statement's output.
std::vector<TColumn> DescribeColumns(Firebird::IMessageMetadata* output);

// Up to kFetchChunk records, each column packed after the other: a number as 8 bytes, a
// Boolean as 1, a text as its length (4 bytes) and its UTF-8 bytes. A null column has no
// bytes and the offset kNull. Packing keeps a cache of a few hundred thousand rows small.
struct TRowChunk {
  static constexpr uint32_t kNull = std::numeric_limits<uint32_t>::max();
  std::string Data;
  std::vector<uint32_t> Offsets;  // row * column count + column

  // Appends the row that `message` holds; raises what reading a blob raises.
  void AppendRow(const std::vector<TColumn>& columns, const unsigned char* message, const TDecodeContext& context);
  // The value of columns[column] in `row`.
  Variant Value(const std::vector<TColumn>& columns, size_t row, size_t column) const;
};

}  // namespace docmill::ibx
