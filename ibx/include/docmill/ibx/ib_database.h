// Firebird connections and transactions: TIBDatabase attaches to a database through the
// Firebird client library, TIBTransaction runs one transaction on it, and EIBError carries
// what the server or the client library said.
//
// A database name that is a plain file path (or an alias without a host) is opened by the
// embedded engine in this process; "host:path", "host/port:path" and the inet:// forms go to
// a Firebird server. The connection parameters are text lines "name=value", as a user of
// the connection writes them: lc_ctype, user_name, password, sql_role_name, sql_dialect.
//
// Ownership: these are components; their owner frees them. A database knows the
// transactions and queries that use it and closes them when it closes or is destroyed;
// a transaction closes the queries that read through it when it ends. Neither owns the
// others. One thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "docmill/data/db.h"
#include "docmill/rtl/classes.h"

namespace docmill {

class TIBTransaction;
class TIBQuery;

namespace ibx {
struct TAttachmentHandle;
struct TTransactionHandle;
enum class TConnectionCharset { None, Win1251, Utf8 };
}  // namespace ibx

// An error of the Firebird server or of the client library. The message holds every line
// the server sent, as Firebird formats them (for example "Dynamic SQL Error\n-SQL error
// code = -204\n-Table unknown\n-NO_SUCH_TABLE\n-At line 1, column 15"); SQLCode is the SQL
// code of the status (0 for errors found before anything reached the client library) and
// IBErrorCode the first Firebird error number.
class EIBError : public EDatabaseError {
 public:
  EIBError(const std::string& aMessage, int aSQLCode = 0, long aIBErrorCode = 0)
      : EDatabaseError(aMessage), fSQLCode(aSQLCode), fIBErrorCode(aIBErrorCode) {}
  int SQLCode() const { return fSQLCode; }
  long IBErrorCode() const { return fIBErrorCode; }

 private:
  int fSQLCode;
  long fIBErrorCode;
};

class TIBDatabase : public TComponent {
 public:
  explicit TIBDatabase(TComponent* AOwner = nullptr);
  ~TIBDatabase() override;

  const std::string& DatabaseName() const { return fDatabaseName; }
  // Takes effect at the next Open.
  void SetDatabaseName(const std::string& value) { fDatabaseName = value; }
  // The connection parameters, one "name=value" line each; read at every Open, so a
  // reconnect uses the same lines.
  std::vector<std::string>& Params() { return fParams; }
  const std::vector<std::string>& Params() const { return fParams; }
  // This layer never shows a login dialog: credentials always come from Params. The flag
  // is kept for callers that set it.
  bool LoginPrompt() const { return fLoginPrompt; }
  void SetLoginPrompt(bool value) { fLoginPrompt = value; }

  TIBTransaction* DefaultTransaction() const { return fDefaultTransaction; }
  // Also makes this database the transaction's default database when it has none.
  void SetDefaultTransaction(TIBTransaction* value);

  // Attaches with the current name and parameters; does nothing when connected. Raises
  // EIBError with the server's message when the attachment fails (the database stays
  // closed) and for a parameter line this layer does not know.
  void Open();
  // Closes the queries and rolls back the transactions that use this database, then
  // detaches. Always leaves the database closed: a connection that is already broken is
  // simply dropped.
  void Close();
  bool Connected() const { return fAttachment != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }

  // Used by the transactions and queries of this layer.
  ibx::TAttachmentHandle* Attachment() const { return fAttachment.get(); }
  ibx::TConnectionCharset ConnectionCharset() const { return fCharset; }

 private:
  friend class TIBTransaction;
  friend class TIBQuery;
  void AddTransaction(TIBTransaction* t);
  void RemoveTransaction(TIBTransaction* t);
  void AddQuery(TIBQuery* q);
  void RemoveQuery(TIBQuery* q);

  std::string fDatabaseName;
  std::vector<std::string> fParams;
  bool fLoginPrompt = true;
  TIBTransaction* fDefaultTransaction = nullptr;
  std::unique_ptr<ibx::TAttachmentHandle> fAttachment;
  ibx::TConnectionCharset fCharset{};
  std::vector<TIBTransaction*> fTransactions;
  std::vector<TIBQuery*> fQueries;
};

class TIBTransaction : public TComponent {
 public:
  explicit TIBTransaction(TComponent* AOwner = nullptr);
  ~TIBTransaction() override;

  TIBDatabase* DefaultDatabase() const { return fDefaultDatabase; }
  void SetDefaultDatabase(TIBDatabase* value);
  // Transaction parameters, one word a line: read_committed, rec_version, no_rec_version,
  // concurrency, consistency, nowait, wait, read, write. Read at every start.
  std::vector<std::string>& Params() { return fParams; }
  const std::vector<std::string>& Params() const { return fParams; }

  // Starts the transaction on the default database, which must be connected. Raises
  // EIBError when it is already running or the server refuses.
  void StartTransaction();
  // Both close the queries that read through this transaction first.
  void Commit();
  void Rollback();
  bool InTransaction() const { return fHandle != nullptr; }

  ibx::TTransactionHandle* Handle() const { return fHandle.get(); }

 private:
  friend class TIBDatabase;
  friend class TIBQuery;
  void CloseQueries();
  // Ends the transaction without reporting errors: the connection is going away.
  void Drop();
  void AddQuery(TIBQuery* q);
  void RemoveQuery(TIBQuery* q);
  void LinkQuery(TIBQuery* q);
  void UnlinkQuery(TIBQuery* q);

  TIBDatabase* fDefaultDatabase = nullptr;
  std::vector<std::string> fParams;
  std::unique_ptr<ibx::TTransactionHandle> fHandle;
  std::vector<TIBQuery*> fOpenQueries;    // queries whose cursor reads in this transaction
  std::vector<TIBQuery*> fLinkedQueries;  // queries given this transaction
};

}  // namespace docmill
