#include "fb_client.h"

#include <ibase.h>

#include <vector>

#include "docmill/rtl/sysutils.h"

namespace docmill::ibx {

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

TStatus::TStatus() : fStatus(Master()->getStatus()), fWrapper(fStatus) {}

TStatus::~TStatus() { fStatus->dispose(); }

bool TStatus::Failed() const { return fWrapper.getState() & Firebird::IStatus::STATE_ERRORS; }

EIBError TStatus::Error() {
  std::vector<char> text(8192);
  Master()->getUtilInterface()->formatStatus(text.data(), static_cast<unsigned>(text.size()), fStatus);
  std::string message = Trim(text.data());
  const intptr_t* errors = fStatus->getErrors();
  int sqlCode = isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(errors));
  long code = (errors[0] == isc_arg_gds) ? static_cast<long>(errors[1]) : 0;
  if (message.empty()) message = "Firebird error " + std::to_string(code);
  return EIBError(message, sqlCode, code);
}

void TStatus::Check() {
  if (!Failed()) return;
  EIBError e = Error();
  fWrapper.init();
  throw e;
}

TAttachmentHandle::~TAttachmentHandle() { Detach(); }

void TAttachmentHandle::Detach() {
  if (!Attachment) return;
  TStatus status;
  Attachment->detach(&status);
  if (status.Failed()) Attachment->release();
  Attachment = nullptr;
}

TTransactionHandle::~TTransactionHandle() {
  if (!Transaction) return;
  TStatus status;
  Transaction->rollback(&status);
  if (status.Failed()) Transaction->release();
  Transaction = nullptr;
}

void TTransactionHandle::Commit() {
  TStatus status;
  Transaction->commit(&status);
  status.Check();
  Transaction = nullptr;
}

void TTransactionHandle::Rollback() {
  TStatus status;
  Transaction->rollback(&status);
  status.Check();
  Transaction = nullptr;
}

void TStatementHandle::CloseCursor() {
  if (!Cursor) return;
  TStatus status;
  Cursor->close(&status);
  if (status.Failed()) Cursor->release();
  Cursor = nullptr;
}

TStatementHandle::~TStatementHandle() {
  CloseCursor();
  if (Output) Output->release();
  if (Statement) {
    TStatus status;
    Statement->free(&status);
    if (status.Failed()) Statement->release();
  }
}

}  // namespace docmill::ibx
