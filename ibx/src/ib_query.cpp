/*
 * Runs one SQL statement on a Firebird connection and serves its rows from a forward-growing
 * cache. Opening prepares the statement, opens the cursor, defines the fields and fetches the
 * first chunk; moving past the cached rows or asking for the record count fetches more. Raw
 * messages are fetched into a buffer first and decoded into row chunks afterwards, which lets a
 * full fetch overlap the two steps. The fetched count, the current position and the exhausted flag
 * tie these paths together, and a failure while opening or fetching closes the whole query.
 */
#include "docmill/ibx/ib_query.h"

#include <exception>
#include <future>
#include <limits>

#include "fb_client.h"
#include "row_chunk.h"
#include "win1251.h"

namespace docmill {

namespace {

std::string Prefix(const TComponent& c) { return c.Name().empty() ? "" : c.Name() + ": "; }

}  // namespace

TIBQuery::TIBQuery(TComponent* AOwner) : TDataSet(AOwner) {}

// Closing comes first, while the transaction that the cursor reads in is still registered; the two
// unlinks then keep the database and the transaction from holding a pointer to a destroyed query.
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

// All settings are checked before the database is opened, so a misconfigured query neither
// attaches nor starts a transaction. A transaction started here is left running: nothing in this
// class commits it.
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
    fColumns = ibx::DescribeColumns(st->Output());
    fMessageLength = st->MessageLength();
    st->OpenCursor(tr->Handle()->Get());
    // The handle stays local until its cursor is open. From here the query counts as active, which
    // FetchMessages requires, and Close in the handler below undoes whatever was set.
    fStatement = std::move(st);
    fOpenTransaction = tr;
    tr->AddQuery(this);
    DefineFields();
    fFetched = 0;
    fCurrent = 0;
    fExhausted = false;
    // The first chunk is fetched at once so that Eof is right immediately: with no rows, fFetched
    // stays 0 and Eof is true.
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
    // Three columns named ID become ID, ID1 and ID2: the third finds ID and ID1 taken before it
    // stops at ID2.
    for (int n = 1; FindField(name); ++n) name = c.Name + std::to_string(n);
    // Firebird gives decimal scales as negative exponents, so a scale of -2 becomes 2 decimal
    // places.
    AddField(name, c.FieldType, c.FieldType == TFieldType::ftBCD ? -c.Scale : 0);
  }
}

namespace {

// Decoding a batch reads blobs through the connection; only batches without them are
// decoded beside the fetching, and only while two batches of messages stay small.
bool CanDecodeAside(const std::vector<ibx::TColumn>& columns, size_t messageLength) {
  constexpr size_t kAsideBytes = 4 << 20;
  for (const ibx::TColumn& c : columns)
    if (c.Type == SQL_BLOB) return false;
  // The limit is 4194304 bytes for a batch of 1000, so messages of up to 4194 bytes qualify.
  return messageLength * TIBQuery::kFetchChunk <= kAsideBytes;
}

}  // namespace

// The end shows only when a fetch finds no row. A result of exactly 1000 rows leaves fExhausted
// false after the first call, and the second call returns 0. The statement outlives its cursor, so
// the query stays active and its cached rows readable.
int TIBQuery::FetchMessages(std::vector<unsigned char>& messages) {
  if (fExhausted || !fStatement) return 0;
  const size_t length = fMessageLength;
  messages.resize(length * kFetchChunk);
  int rows = 0;
  for (; rows < kFetchChunk; ++rows) {
    if (!fStatement->Fetch(messages.data() + length * static_cast<size_t>(rows))) {
      fExhausted = true;
      fStatement->CloseCursor();
      break;
    }
  }
  return rows;
}

ibx::TRowChunk TIBQuery::DecodeMessages(const std::vector<unsigned char>& messages, int rows, int64_t first) const {
  const ibx::TDecodeContext context{fDatabase->Attachment()->Get(), fOpenTransaction->Handle()->Get(),
                                    fDatabase->ConnectionCharset() == ibx::TConnectionCharset::Win1251};
  const size_t length = fMessageLength;
  ibx::TRowChunk chunk;
  chunk.Offsets.reserve(fColumns.size() * static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    chunk.AppendRow(fColumns, messages.data() + length * static_cast<size_t>(row), context);
    // Offsets and text lengths in a chunk are 32-bit: past that they would point elsewhere.
    if (chunk.Data.size() >= ibx::TRowChunk::kNull)
      throw EIBError(Prefix(*this) + "The records fetched at once hold more than 4 GiB of text, at record " +
                     std::to_string(first + row + 1));
  }
  return chunk;
}

// Empty batches are dropped. Every stored chunk but the last holds exactly kFetchChunk rows, which
// GetFieldValue relies on to find a row by division.
void TIBQuery::AddChunk(ibx::TRowChunk chunk, int rows) {
  if (rows == 0) return;
  fChunks.push_back(std::move(chunk));
  fFetched += rows;
}

void TIBQuery::FetchChunk() {
  try {
    int rows = FetchMessages(fMessages);
    AddChunk(DecodeMessages(fMessages, rows, fFetched), rows);
  } catch (...) {
    Close();
    RethrowAsException<EIBError>(Prefix(*this), "out of memory");
  }
}

void TIBQuery::FetchAll() {
  if (fExhausted || !fStatement) return;
  if (!CanDecodeAside(fColumns, fMessageLength)) {
    while (!fExhausted && fStatement) FetchChunk();
    return;
  }
  // Firebird's side of a fetch and the decoding of what it hands over each take a good share
  // of the time: while this thread fetches a batch, another decodes the one before. Only
  // this thread talks to the connection.
  std::vector<unsigned char>& fetching = fMessages;
  // Declared before the future, so it is destroyed after it: the future of std::async waits for
  // its task, which reads this buffer.
  std::vector<unsigned char> decoding;
  std::future<ibx::TRowChunk> decoded;
  int decodingRows = 0;
  try {
    while (!fExhausted) {
      int rows = FetchMessages(fetching);
      // The previous batch must be collected before the swap, since its task still reads
      // `decoding`. This also keeps chunks in record order and makes fFetched the right starting
      // number for the next task.
      if (decoded.valid()) AddChunk(decoded.get(), decodingRows);
      if (rows == 0) break;
      std::swap(fetching, decoding);
      decodingRows = rows;
      decoded = std::async(std::launch::async,
                           [this, &decoding, rows, first = fFetched] { return DecodeMessages(decoding, rows, first); });
    }
    // The loop ends as soon as a short batch exhausts the cursor, with that batch still being
    // decoded.
    if (decoded.valid()) AddChunk(decoded.get(), decodingRows);
  } catch (...) {
    // The batch being decoded holds earlier records than a failed fetch: its failure is the
    // one to report.
    std::exception_ptr failure = std::current_exception();
    // The task must finish before Close, which clears the columns and drops the transaction
    // pointer that it uses.
    if (decoded.valid()) {
      try {
        decoded.get();
      } catch (...) { failure = std::current_exception(); }
    }
    Close();
    try {
      std::rethrow_exception(failure);
    } catch (...) { RethrowAsException<EIBError>(Prefix(*this), "out of memory"); }
  }
}

// May be called repeatedly or on a query that never opened. The SQL text and the links to database
// and transaction remain, so Open can run again.
void TIBQuery::Close() {
  if (fOpenTransaction) fOpenTransaction->RemoveQuery(this);
  fOpenTransaction = nullptr;
  fStatement.reset();
  fChunks.clear();
  fColumns.clear();
  fMessages.clear();
  fMessages.shrink_to_fit();
  fMessageLength = 0;
  ClearFields();
  fFetched = 0;
  fCurrent = 0;
  fExhausted = true;
}

void TIBQuery::ExecSQL() {
  TIBTransaction* tr = PrepareToRun();
  ibx::TStatementHandle st =
      ibx::TStatementHandle::Prepare(fDatabase->Attachment()->Get(), tr->Handle()->Get(), StatementText());
  // Checked before Execute, so a statement refused here has not run.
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
  // Fetching happens on reaching the end of the cache, not on the following call, so Eof turns
  // true only when the server has no more rows.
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
  // With 1000 rows a chunk, position 2345 is row 345 of chunk 2, both counted from 0.
  const ibx::TRowChunk& chunk = fChunks[static_cast<size_t>(fCurrent / kFetchChunk)];
  return chunk.Value(fColumns, static_cast<size_t>(fCurrent % kFetchChunk), static_cast<size_t>(index));
}

}  // namespace docmill
