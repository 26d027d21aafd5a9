// The Firebird client library behind TIBDatabase, TIBTransaction and TIBQuery: move-only
// owners of attachments, transactions, statements and blobs, and the one place where a
// Firebird status becomes an EIBError.
//
// Each owner ends its object when it is destroyed, quietly: a connection that broke cannot
// be ended any better, so a failure there only releases the client's side. The explicit
// Close, Commit and Rollback raise the server's error instead. A moved-from owner is empty.
#pragma once

#include <firebird/Interface.h>

#include <memory>
#include <string>

#include "docmill/ibx/ib_database.h"

namespace docmill::ibx {

Firebird::IMaster* Master();

// A status object for one call; Check() raises EIBError when the call failed.
class TStatus {
 public:
  TStatus();
  ~TStatus();
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;

  Firebird::CheckStatusWrapper* operator&() { return &fWrapper; }
  // Clears what an earlier call left, so that the status can serve the next one.
  void Reset() { fWrapper.init(); }
  bool Failed() const;
  void Check();
  // The error the failed call left, as it would be raised.
  EIBError Error();

 private:
  Firebird::IStatus* fStatus;
  Firebird::CheckStatusWrapper fWrapper;
};

// The quiet ends the owners' destructors use; none of them throws.
struct TQuietDetach {
  void operator()(Firebird::IAttachment* attachment) const noexcept;
};
struct TQuietRollback {
  void operator()(Firebird::ITransaction* transaction) const noexcept;
};
struct TQuietFree {
  void operator()(Firebird::IStatement* statement) const noexcept;
};
struct TQuietCloseCursor {
  void operator()(Firebird::IResultSet* cursor) const noexcept;
};
struct TQuietCloseBlob {
  void operator()(Firebird::IBlob* blob) const noexcept;
};
struct TRelease {
  void operator()(Firebird::IReferenceCounted* object) const noexcept { object->release(); }
};

// A parameter block (DPB, TPB) being built; raises EIBError when the client refuses an item.
class TParameterBlock {
 public:
  explicit TParameterBlock(unsigned kind);
  ~TParameterBlock();
  TParameterBlock(const TParameterBlock&) = delete;
  TParameterBlock& operator=(const TParameterBlock&) = delete;

  void InsertTag(unsigned char tag);
  void InsertInt(unsigned char tag, int value);
  void InsertString(unsigned char tag, const std::string& value);
  unsigned Length();
  const unsigned char* Buffer();

 private:
  Firebird::IXpbBuilder* fBuilder = nullptr;
};

class TAttachmentHandle {
 public:
  TAttachmentHandle() = default;
  // Attaches to `databaseName` with the parameter block `dpb`; raises the server's error.
  static TAttachmentHandle Attach(const std::string& databaseName, TParameterBlock& dpb);

  Firebird::IAttachment* Get() const { return fAttachment.get(); }
  explicit operator bool() const { return fAttachment != nullptr; }
  // Detaches; raises the server's error (for example a transaction still running). The
  // handle is empty afterwards either way.
  void Close();

 private:
  std::unique_ptr<Firebird::IAttachment, TQuietDetach> fAttachment;
};

class TTransactionHandle {
 public:
  TTransactionHandle() = default;
  // Starts a transaction on `attachment` with the parameter block `tpb`.
  static TTransactionHandle Start(Firebird::IAttachment* attachment, TParameterBlock& tpb);

  Firebird::ITransaction* Get() const { return fTransaction.get(); }
  explicit operator bool() const { return fTransaction != nullptr; }
  // Both raise the server's error and then still hold the transaction, which the server
  // keeps running; the destructor rolls it back.
  void Commit();
  void Rollback();

 private:
  std::unique_ptr<Firebird::ITransaction, TQuietRollback> fTransaction;
};

// A prepared statement, its output description and its open cursor, if any.
class TStatementHandle {
 public:
  TStatementHandle() = default;
  TStatementHandle(TStatementHandle&&) noexcept = default;
  // Ends what this handle held in the order the destructor does.
  TStatementHandle& operator=(TStatementHandle&& other) noexcept;
  ~TStatementHandle() = default;
  // Prepares `sql` (already in the connection character set) in dialect 3.
  static TStatementHandle Prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                                  const std::string& sql);

  Firebird::IStatement* Get() const { return fStatement.get(); }
  explicit operator bool() const { return fStatement != nullptr; }
  bool HasCursor();
  // The layout of one row (or of the outputs of a statement without a cursor).
  Firebird::IMessageMetadata* Output() const { return fOutput.get(); }
  unsigned MessageLength();

  void OpenCursor(Firebird::ITransaction* transaction);
  // Fetches the next row into `message`; false at the end.
  bool Fetch(unsigned char* message);
  // Ends the cursor quietly; the statement stays prepared.
  void CloseCursor() noexcept { fCursor.reset(); }
  void Execute(Firebird::ITransaction* transaction, unsigned char* message);
  // Closes the cursor and frees the statement; raises the server's error. The handle is
  // empty afterwards either way.
  void Close();

 private:
  // Declared in this order so that they end in the reverse one: cursor, output, statement.
  std::unique_ptr<Firebird::IStatement, TQuietFree> fStatement;
  std::unique_ptr<Firebird::IMessageMetadata, TRelease> fOutput;
  std::unique_ptr<Firebird::IResultSet, TQuietCloseCursor> fCursor;
  // One status for all fetches: making one per call would cost a good share of a fetch.
  std::unique_ptr<TStatus> fFetchStatus;
};

class TBlobHandle {
 public:
  TBlobHandle() = default;
  // Takes over an open blob.
  explicit TBlobHandle(Firebird::IBlob* blob) : fBlob(blob) {}
  static TBlobHandle Open(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id);

  explicit operator bool() const { return fBlob != nullptr; }
  // The rest of the blob's bytes, read segment by segment; raises the server's error.
  std::string ReadAll();
  // Raises the server's error; the handle is empty afterwards either way.
  void Close();

 private:
  std::unique_ptr<Firebird::IBlob, TQuietCloseBlob> fBlob;
};

}  // namespace docmill::ibx
