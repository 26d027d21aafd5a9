// TIBQuery: a data set over the rows of one SQL statement on a Firebird database.
//
// Open prepares the statement text, opens its cursor and fetches records into a cache in
// chunks of 1000; Next fetches the next chunk when it reaches the end of the cache, and
// RecordCount fetches the rest (it is the number of records from First to Eof). First
// returns to the first cached record, so a query can be walked more than once.
//
// Field names are the column names (or aliases) as the server reports them: upper case for
// names written without quotes. Types: SMALLINT, INTEGER, BIGINT (ftSmallint, ftInteger,
// ftLargeint), NUMERIC/DECIMAL (ftBCD: an exact scaled integer), FLOAT and DOUBLE
// PRECISION (ftFloat), DATE, TIME, TIMESTAMP (ftDate, ftTime, ftDateTime), CHAR and
// VARCHAR (ftString; CHAR without its trailing pad blanks), BLOB SUB_TYPE TEXT (ftMemo),
// BOOLEAN (ftBoolean). Text arrives in the connection character set and is converted to
// UTF-8; the statement text goes the other way.
//
// Opening a query on a closed database attaches it again with its parameters, and starts
// the transaction when it is not running. A query whose Open fails stays closed.
//
// Ownership: a component; it owns its fields and its cached rows, and refers to (does not
// own) its database and transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "docmill/data/db.h"
#include "docmill/ibx/ib_database.h"

namespace docmill {

namespace ibx {
struct TStatementHandle;
struct TColumn;
struct TRowChunk;
}  // namespace ibx

class TIBQuery : public TDataSet {
 public:
  // Records fetched from the server at a time.
  static constexpr int kFetchChunk = 1000;

  explicit TIBQuery(TComponent* AOwner = nullptr);
  ~TIBQuery() override;

  TIBDatabase* Database() const { return fDatabase; }
  void SetDatabase(TIBDatabase* value);
  // The transaction to read in; when none is set, the database's default transaction.
  TIBTransaction* Transaction() const { return fTransaction; }
  void SetTransaction(TIBTransaction* value);

  const std::string& SQL() const { return fSQL; }
  // Closes the query when it is open: the old rows do not belong to the new text.
  void SetSQL(const std::string& value);

  void Open() override;
  void Close() override;
  bool Active() const override { return fStatement != nullptr; }
  // Runs a statement that returns no rows (DDL, INSERT, UPDATE, EXECUTE PROCEDURE...) in
  // the query's transaction; the query itself stays closed.
  void ExecSQL();

  void First() override;
  void Next() override;
  bool Eof() const override;
  int32_t RecordCount() override;
  int32_t RecNo() const override;
  Variant GetFieldValue(int index) const override;

 private:
  friend class TIBDatabase;
  friend class TIBTransaction;
  TIBTransaction* ResolveTransaction() const;
  // Connects the database and starts the transaction when needed.
  TIBTransaction* PrepareToRun();
  // The SQL text in the connection character set.
  std::string StatementText() const;
  // Fetches up to kFetchChunk messages into `messages`, one after the other; closes the
  // cursor at the end of the rows. Returns how many it fetched.
  int FetchMessages(std::vector<unsigned char>& messages);
  // The chunk of `rows` fetched messages, the first of them record number `first` + 1.
  ibx::TRowChunk DecodeMessages(const std::vector<unsigned char>& messages, int rows, int64_t first) const;
  void AddChunk(ibx::TRowChunk chunk, int rows);
  void FetchChunk();
  void FetchAll();
  void DefineFields();

  TIBDatabase* fDatabase = nullptr;
  TIBTransaction* fTransaction = nullptr;
  TIBTransaction* fOpenTransaction = nullptr;  // the transaction the open cursor reads in
  std::string fSQL;

  std::unique_ptr<ibx::TStatementHandle> fStatement;
  std::vector<ibx::TColumn> fColumns;
  std::vector<ibx::TRowChunk> fChunks;
  unsigned fMessageLength = 0;           // the bytes of one fetched message
  std::vector<unsigned char> fMessages;  // the last batch of them, its room kept for the next
  int64_t fFetched = 0;
  int64_t fCurrent = 0;
  bool fExhausted = true;
};

}  // namespace docmill
