#include "docmill/ibx/ib_query.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>

#include "fb_client.h"
#include "win1251.h"

namespace docmill {

namespace ibx {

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
};

// Up to kFetchChunk records, each column packed after the other: a number as 8 bytes, a
// Boolean as 1, a text as its length (4 bytes) and its UTF-8 bytes. A null column has no
// bytes and the offset kNull. Packing keeps a cache of a few hundred thousand rows small.
struct TRowChunk {
  static constexpr uint32_t kNull = std::numeric_limits<uint32_t>::max();
  std::string Data;
  std::vector<uint32_t> Offsets;  // row * column count + column
};

}  // namespace ibx

using ibx::TStatus;

namespace {

constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetWin1251 = 52;
// TDateTime counts days from 30 December 1899, Firebird from 17 November 1858.
constexpr int kDateOffset = 15018;
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

std::string Prefix(const TComponent& c) { return c.Name().empty() ? "" : c.Name() + ": "; }

TFieldType FieldTypeOf(const ibx::TColumn& c) {
  switch (c.Type) {
    case SQL_SHORT: return c.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SQL_LONG: return c.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_INT64: return c.Scale < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TFieldType::ftFloat;
    case SQL_TYPE_DATE: return TFieldType::ftDate;
    case SQL_TYPE_TIME: return TFieldType::ftTime;
    case SQL_TIMESTAMP: return TFieldType::ftDateTime;
    case SQL_TEXT:
    case SQL_VARYING: return TFieldType::ftString;
    case SQL_BLOB: return TFieldType::ftMemo;
    case SQL_BOOLEAN: return TFieldType::ftBoolean;
    default: return TFieldType::ftUnknown;
  }
}

template <class T>
T Read(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void PutNumber(std::string& data, const void* value) { data.append(static_cast<const char*>(value), 8); }

void PutText(std::string& data, const std::string& text) {
  auto len = static_cast<uint32_t>(text.size());
  data.append(reinterpret_cast<const char*>(&len), sizeof len);
  data.append(text);
}

TDateTime FromIscDate(ISC_DATE d) { return static_cast<double>(d - kDateOffset); }
TDateTime FromIscTime(ISC_TIME t) { return static_cast<double>(t) / kTimeUnitsPerDay; }

}  // namespace

TIBQuery::TIBQuery(TComponent* AOwner) : TDataSet(AOwner) {}

TIBQuery::~TIBQuery() {
  Close();
  if (fDatabase) fDatabase->RemoveQuery(this);
  if (fTransaction) fTransaction->UnlinkQuery(this);
}

void TIBQuery::SetDatabase(TIBDatabase* value) {
  if (value == fDatabase) return;
  Close();
  if (fDatabase) fDatabase->RemoveQuery(this);
  fDatabase = value;
  if (value) value->AddQuery(this);
}

void TIBQuery::SetTransaction(TIBTransaction* value) {
  if (value == fTransaction) return;
  Close();
  if (fTransaction) fTransaction->UnlinkQuery(this);
  fTransaction = value;
  if (value) value->LinkQuery(this);
}

void TIBQuery::SetSQL(const std::string& value) {
  Close();
  fSQL = value;
}

TIBTransaction* TIBQuery::ResolveTransaction() const {
  if (fTransaction) return fTransaction;
  return fDatabase ? fDatabase->DefaultTransaction() : nullptr;
}

TIBTransaction* TIBQuery::PrepareToRun() {
  if (!fDatabase) throw EIBError(Prefix(*this) + "Database not assigned");
  TIBTransaction* tr = ResolveTransaction();
  if (!tr) throw EIBError(Prefix(*this) + "Transaction not assigned");
  if (tr->DefaultDatabase() != fDatabase)
    throw EIBError(Prefix(*this) + "The transaction does not belong to the query's database");
  if (Trim(fSQL).empty()) throw EIBError(Prefix(*this) + "The SQL text is empty");
  fDatabase->Open();
  if (!tr->InTransaction()) tr->StartTransaction();
  return tr;
}

std::string TIBQuery::StatementText() const {
  return fDatabase->ConnectionCharset() == ibx::TConnectionCharset::Win1251 ? ibx::Utf8ToWin1251(fSQL) : fSQL;
}

void TIBQuery::Open() {
  if (Active()) return;
  TIBTransaction* tr = PrepareToRun();
  try {
    auto st = std::make_unique<ibx::TStatementHandle>(
        ibx::TStatementHandle::Prepare(fDatabase->Attachment()->Get(), tr->Handle()->Get(), StatementText()));
    if (!st->HasCursor()) throw EIBError(Prefix(*this) + "The statement returns no rows: run it with ExecSQL");
    TStatus status;
    Firebird::IMessageMetadata* output = st->Output();
    unsigned count = output->getCount(&status);
    status.Check();
    fColumns.clear();
    for (unsigned i = 0; i < count; ++i) {
      ibx::TColumn c;
      c.Name = output->getAlias(&status, i);
      c.Type = output->getType(&status, i) & ~1u;
      c.SubType = output->getSubType(&status, i);
      c.Length = output->getLength(&status, i);
      c.Scale = output->getScale(&status, i);
      c.Charset = output->getCharSet(&status, i);
      c.Offset = output->getOffset(&status, i);
      c.NullOffset = output->getNullOffset(&status, i);
      status.Check();
      c.FieldType = FieldTypeOf(c);
      fColumns.push_back(std::move(c));
    }
    fBuffer.assign(st->MessageLength(), 0);
    st->OpenCursor(tr->Handle()->Get());
    fStatement = std::move(st);
    fOpenTransaction = tr;
    tr->AddQuery(this);
    DefineFields();
    fFetched = 0;
    fCurrent = 0;
    fExhausted = false;
    FetchChunk();
  } catch (...) {
    Close();
    RethrowAsException<EIBError>(Prefix(*this), "out of memory");
  }
}

void TIBQuery::DefineFields() {
  ClearFields();
  for (const ibx::TColumn& c : fColumns) {
    // Two columns of one name (a join without aliases) get a number, as FieldByName
    // could not tell them apart.
    std::string name = c.Name;
    for (int n = 1; FindField(name); ++n) name = c.Name + std::to_string(n);
    AddField(name, c.FieldType, c.FieldType == TFieldType::ftBCD ? -c.Scale : 0);
  }
}

void TIBQuery::FetchChunk() {
  if (fExhausted || !fStatement) return;
  const size_t columns = fColumns.size();
  const bool win1251 = fDatabase->ConnectionCharset() == ibx::TConnectionCharset::Win1251;
  Firebird::IAttachment* att = fDatabase->Attachment()->Get();
  Firebird::ITransaction* tra = fOpenTransaction->Handle()->Get();

  auto textOf = [&](const ibx::TColumn& c, std::string bytes) {
    if (c.Charset == kCharsetOctets || (c.Type == SQL_BLOB && c.SubType != 1)) return bytes;
    if (win1251 || c.Charset == kCharsetWin1251) return ibx::Win1251ToUtf8(bytes);
    return bytes;
  };
  ibx::TRowChunk chunk;
  chunk.Offsets.reserve(columns * kFetchChunk);
  int rows = 0;
  try {
    while (rows < kFetchChunk) {
      if (!fStatement->Fetch(fBuffer.data())) {
        fExhausted = true;
        fStatement->CloseCursor();
        break;
      }
      const unsigned char* msg = fBuffer.data();
      for (const ibx::TColumn& c : fColumns) {
        if (Read<short>(msg + c.NullOffset)) {
          chunk.Offsets.push_back(ibx::TRowChunk::kNull);
          continue;
        }
        chunk.Offsets.push_back(static_cast<uint32_t>(chunk.Data.size()));
        const unsigned char* p = msg + c.Offset;
        switch (c.Type) {
          case SQL_SHORT: {
            int64_t v = Read<int16_t>(p);
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_LONG: {
            int64_t v = Read<int32_t>(p);
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_INT64: {
            int64_t v = Read<int64_t>(p);
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_FLOAT: {
            double v = Read<float>(p);
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_DOUBLE:
          case SQL_D_FLOAT: {
            double v = Read<double>(p);
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_TYPE_DATE: {
            double v = FromIscDate(Read<ISC_DATE>(p));
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_TYPE_TIME: {
            double v = FromIscTime(Read<ISC_TIME>(p));
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_TIMESTAMP: {
            auto ts = Read<ISC_TIMESTAMP>(p);
            double date = FromIscDate(ts.timestamp_date), time = FromIscTime(ts.timestamp_time);
            // Before 30 December 1899 the platform's date-time keeps the time as a positive
            // fraction after the negative day count.
            double v = date < 0 ? date - time : date + time;
            PutNumber(chunk.Data, &v);
            break;
          }
          case SQL_BOOLEAN: chunk.Data += static_cast<char>(*p ? 1 : 0); break;
          case SQL_TEXT: {
            std::string bytes(reinterpret_cast<const char*>(p), c.Length);
            if (c.Charset != kCharsetOctets) bytes.erase(bytes.find_last_not_of(' ') + 1);
            PutText(chunk.Data, textOf(c, std::move(bytes)));
            break;
          }
          case SQL_VARYING: {
            auto len = Read<uint16_t>(p);
            PutText(chunk.Data, textOf(c, std::string(reinterpret_cast<const char*>(p + 2), len)));
            break;
          }
          case SQL_BLOB: {
            ibx::TBlobHandle blob = ibx::TBlobHandle::Open(att, tra, Read<ISC_QUAD>(p));
            PutText(chunk.Data, textOf(c, blob.ReadAll()));
            break;
          }
          default: chunk.Offsets.back() = ibx::TRowChunk::kNull; break;
        }
      }
      ++rows;
    }
  } catch (...) {
    Close();
    RethrowAsException<EIBError>(Prefix(*this), "out of memory");
  }
  if (rows > 0) {
    fChunks.push_back(std::move(chunk));
    fFetched += rows;
  }
}

void TIBQuery::FetchAll() {
  while (!fExhausted && fStatement) FetchChunk();
}

void TIBQuery::Close() {
  if (fOpenTransaction) fOpenTransaction->RemoveQuery(this);
  fOpenTransaction = nullptr;
  fStatement.reset();
  fChunks.clear();
  fColumns.clear();
  fBuffer.clear();
  ClearFields();
  fFetched = 0;
  fCurrent = 0;
  fExhausted = true;
}

void TIBQuery::ExecSQL() {
  TIBTransaction* tr = PrepareToRun();
  ibx::TStatementHandle st =
      ibx::TStatementHandle::Prepare(fDatabase->Attachment()->Get(), tr->Handle()->Get(), StatementText());
  if (st.HasCursor()) throw EIBError(Prefix(*this) + "The statement returns rows: open it with Open");
  std::vector<unsigned char> out(st.MessageLength());
  st.Execute(tr->Handle()->Get(), out.data());
}

void TIBQuery::First() {
  if (!Active()) throw EIBError(Prefix(*this) + "Cannot perform this operation on a closed dataset");
  fCurrent = 0;
}

void TIBQuery::Next() {
  if (!Active()) throw EIBError(Prefix(*this) + "Cannot perform this operation on a closed dataset");
  if (fCurrent >= fFetched) return;
  ++fCurrent;
  if (fCurrent == fFetched) FetchChunk();
}

bool TIBQuery::Eof() const { return !Active() || fCurrent >= fFetched; }

int32_t TIBQuery::RecordCount() {
  if (!Active()) throw EIBError(Prefix(*this) + "Cannot perform this operation on a closed dataset");
  FetchAll();
  if (fFetched > std::numeric_limits<int32_t>::max())
    throw EIBError(Prefix(*this) + "The query returned more records than can be counted");
  return static_cast<int32_t>(fFetched);
}

int32_t TIBQuery::RecNo() const { return Eof() ? 0 : static_cast<int32_t>(fCurrent + 1); }

Variant TIBQuery::GetFieldValue(int index) const {
  if (Eof() || index < 0 || index >= static_cast<int>(fColumns.size())) return Variant::Null();
  const ibx::TRowChunk& chunk = fChunks[static_cast<size_t>(fCurrent / kFetchChunk)];
  size_t row = static_cast<size_t>(fCurrent % kFetchChunk);
  uint32_t offset = chunk.Offsets[row * fColumns.size() + static_cast<size_t>(index)];
  if (offset == ibx::TRowChunk::kNull) return Variant::Null();
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.Data.data()) + offset;
  switch (fColumns[static_cast<size_t>(index)].FieldType) {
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

}  // namespace docmill
