// The Firebird client library behind TIBDatabase, TIBTransaction and TIBQuery: owning
// handles for attachments, transactions, statements and cursors, and the one place where
// a Firebird status becomes an EIBError.
#pragma once

#include <firebird/Interface.h>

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
  bool Failed() const;
  void Check();
  // The error the failed call left, as it would be raised.
  EIBError Error();

 private:
  Firebird::IStatus* fStatus;
  Firebird::CheckStatusWrapper fWrapper;
};

struct TAttachmentHandle {
  Firebird::IAttachment* Attachment = nullptr;
  ~TAttachmentHandle();
  // Detaches; on failure the handle is released all the same.
  void Detach();
};

struct TTransactionHandle {
  Firebird::ITransaction* Transaction = nullptr;
  ~TTransactionHandle();
  void Commit();
  void Rollback();
};

struct TStatementHandle {
  Firebird::IStatement* Statement = nullptr;
  Firebird::IMessageMetadata* Output = nullptr;
  Firebird::IResultSet* Cursor = nullptr;
  ~TStatementHandle();
  void CloseCursor();
};

}  // namespace docmill::ibx
