/*
 * Gives the Firebird interfaces owners that end them, and turns failed calls into EIBError. A
 * fallible call gets a TStatus, and Check right after it raises what the call left there.
 * Parameter blocks feed Attach and Start, the attachment and transaction serve Prepare, and the
 * statement supplies the cursor that Fetch reads. Explicit Close calls and the owners' deleters
 * share EndObject, differing only in whether a failure is raised. Commit and Rollback stay outside
 * it because they must keep the transaction when they fail.
 */
#include "fb_client.h"

#include <vector>

#include "docmill/rtl/sysutils.h"

namespace docmill::ibx {

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

// The wrapper is built on fStatus, so fStatus has to stay declared before fWrapper in the class.
TStatus::TStatus() : fStatus(Master()->getStatus()), fWrapper(fStatus) {}

TStatus::~TStatus() { fStatus->dispose(); }

// Only the error bit counts: a call that left nothing but warnings has succeeded.
bool TStatus::Failed() const { return fWrapper.getState() & Firebird::IStatus::STATE_ERRORS; }

// Reads the status without clearing it. The buffer starts zeroed, so it is a valid empty string if
// nothing is written, and the message then falls back to the error number. That number is the
// second element of the vector, but only when the first is isc_arg_gds; otherwise it is 0.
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

// The error is copied out before init, which wipes the vector Error reads. The status can be
// reused after the throw.
void TStatus::Check() {
  if (!Failed()) return;
  EIBError e = Error();
  fWrapper.init();
  throw e;
}

namespace {

// Ends `object` with `end`, a call that releases the interface when it succeeds; when it
// fails the client's side is released all the same. Raises the failure when `raise` is set.
template <class T, class End>
void EndObject(T* object, End end, bool raise) {
  // The release comes before Check, so a raised error cannot leak the interface. The caller has
  // given up `object` in either case and must not touch it again.
  TStatus status;
  end(object, &status);
  if (!status.Failed()) return;
  object->release();
  if (raise) status.Check();
}

// Deleters may run while another exception unwinds, so nothing may escape from here.
template <class T, class End>
void EndQuietly(T* object, End end) noexcept {
  EndObject(object, end, false);
}

void CallDetach(Firebird::IAttachment* a, Firebird::CheckStatusWrapper* s) { a->detach(s); }
void CallRollback(Firebird::ITransaction* t, Firebird::CheckStatusWrapper* s) { t->rollback(s); }
void CallFree(Firebird::IStatement* st, Firebird::CheckStatusWrapper* s) { st->free(s); }
void CallCloseCursor(Firebird::IResultSet* c, Firebird::CheckStatusWrapper* s) { c->close(s); }
void CallCloseBlob(Firebird::IBlob* b, Firebird::CheckStatusWrapper* s) { b->close(s); }

}  // namespace

void TQuietDetach::operator()(Firebird::IAttachment* attachment) const noexcept { EndQuietly(attachment, CallDetach); }
void TQuietRollback::operator()(Firebird::ITransaction* transaction) const noexcept {
  EndQuietly(transaction, CallRollback);
}
void TQuietFree::operator()(Firebird::IStatement* statement) const noexcept { EndQuietly(statement, CallFree); }
void TQuietCloseCursor::operator()(Firebird::IResultSet* cursor) const noexcept { EndQuietly(cursor, CallCloseCursor); }
void TQuietCloseBlob::operator()(Firebird::IBlob* blob) const noexcept { EndQuietly(blob, CallCloseBlob); }

// The null buffer of length 0 starts an empty block; `kind` selects the DPB or TPB format.
TParameterBlock::TParameterBlock(unsigned kind) {
  TStatus status;
  fBuilder = Master()->getUtilInterface()->getXpbBuilder(&status, kind, nullptr, 0);
  status.Check();
}

TParameterBlock::~TParameterBlock() { fBuilder->dispose(); }

void TParameterBlock::InsertTag(unsigned char tag) {
  TStatus status;
  fBuilder->insertTag(&status, tag);
  status.Check();
}

void TParameterBlock::InsertInt(unsigned char tag, int value) {
  TStatus status;
  fBuilder->insertInt(&status, tag, value);
  status.Check();
}

// The value is passed as a C string, so it ends at its first NUL byte.
void TParameterBlock::InsertString(unsigned char tag, const std::string& value) {
  TStatus status;
  fBuilder->insertString(&status, tag, value.c_str());
  status.Check();
}

unsigned TParameterBlock::Length() {
  TStatus status;
  unsigned length = fBuilder->getBufferLength(&status);
  status.Check();
  return length;
}

// The bytes belong to the builder: use them while this block lives and before inserting more.
const unsigned char* TParameterBlock::Buffer() {
  TStatus status;
  const unsigned char* buffer = fBuilder->getBuffer(&status);
  status.Check();
  return buffer;
}

// `dpb` must outlive the attach call, which reads its buffer in place. The result enters the
// handle before Check, so it has an owner even if Check throws.
TAttachmentHandle TAttachmentHandle::Attach(const std::string& databaseName, TParameterBlock& dpb) {
  unsigned length = dpb.Length();
  const unsigned char* buffer = dpb.Buffer();
  std::unique_ptr<Firebird::IProvider, TRelease> provider(Master()->getDispatcher());
  TStatus status;
  TAttachmentHandle handle;
  handle.fAttachment.reset(provider->attachDatabase(&status, databaseName.c_str(), length, buffer));
  status.Check();
  return handle;
}

void TAttachmentHandle::Close() {
  // Giving up the pointer first keeps the quiet deleter from detaching a second time. Closing an
  // empty handle does nothing.
  if (fAttachment) EndObject(fAttachment.release(), CallDetach, true);
}

TTransactionHandle TTransactionHandle::Start(Firebird::IAttachment* attachment, TParameterBlock& tpb) {
  unsigned length = tpb.Length();
  const unsigned char* buffer = tpb.Buffer();
  TStatus status;
  TTransactionHandle handle;
  handle.fTransaction.reset(attachment->startTransaction(&status, length, buffer));
  status.Check();
  return handle;
}

// Needs a held transaction. Check precedes the release so that a refused commit leaves the pointer
// owned; after a success, keeping it would make the deleter roll back a released interface.
void TTransactionHandle::Commit() {
  TStatus status;
  fTransaction->commit(&status);
  status.Check();
  (void)fTransaction.release();  // a successful commit released the interface
}

void TTransactionHandle::Rollback() {
  TStatus status;
  fTransaction->rollback(&status);
  status.Check();
  (void)fTransaction.release();
}

// The output layout is fetched at once because MessageLength, OpenCursor and Execute all depend on
// it. If that second call fails, the handle already owns the statement and frees it.
TStatementHandle TStatementHandle::Prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                                           const std::string& sql) {
  TStatus status;
  TStatementHandle handle;
  handle.fStatement.reset(attachment->prepare(&status, transaction, static_cast<unsigned>(sql.size()), sql.data(),
                                              SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
  status.Check();
  handle.fOutput.reset(handle.fStatement->getOutputMetadata(&status));
  status.Check();
  return handle;
}

TStatementHandle& TStatementHandle::operator=(TStatementHandle&& other) noexcept {
  if (this == &other) return *this;
  // Memberwise assignment would free the old statement while its cursor is still open. Moving
  // everything into `old` lets its destructor end cursor, output and statement in that order,
  // after the new members are in place.
  TStatementHandle old(std::move(*this));
  fStatement = std::move(other.fStatement);
  fOutput = std::move(other.fOutput);
  fCursor = std::move(other.fCursor);
  fFetchStatus = std::move(other.fFetchStatus);
  return *this;
}

// Tells a statement whose rows are read through OpenCursor and Fetch from one that is run with
// Execute.
bool TStatementHandle::HasCursor() {
  TStatus status;
  unsigned flags = fStatement->getFlags(&status);
  status.Check();
  return flags & Firebird::IStatement::FLAG_HAS_CURSOR;
}

unsigned TStatementHandle::MessageLength() {
  TStatus status;
  unsigned length = fOutput->getMessageLength(&status);
  status.Check();
  return length;
}

void TStatementHandle::OpenCursor(Firebird::ITransaction* transaction) {
  TStatus status;
  // The nulls mean no input parameters. Passing fOutput makes the rows arrive in the layout that
  // MessageLength measures.
  fCursor.reset(fStatement->openCursor(&status, transaction, nullptr, nullptr, fOutput.get(), 0));
  status.Check();
}

// Needs an open cursor and at least MessageLength() bytes at `message`. The end of the rows is a
// result code, not an error, so Check passes and the answer is false.
bool TStatementHandle::Fetch(unsigned char* message) {
  if (!fFetchStatus) fFetchStatus = std::make_unique<TStatus>();
  TStatus& status = *fFetchStatus;
  status.Reset();
  int result = fCursor->fetchNext(&status, message);
  status.Check();
  return result == Firebird::IStatus::RESULT_OK;
}

void TStatementHandle::Execute(Firebird::ITransaction* transaction, unsigned char* message) {
  TStatus status;
  fStatement->execute(&status, transaction, nullptr, nullptr, fOutput.get(), message);
  status.Check();
}

void TStatementHandle::Close() {
  // Taken out first, so that a failing cursor leaves the handle empty and the statement is
  // still freed, quietly.
  auto statement = std::move(fStatement);
  auto output = std::move(fOutput);
  // The cursor depends on the statement and goes first. If this raises, unwinding releases the
  // output and then the statement.
  if (fCursor) EndObject(fCursor.release(), CallCloseCursor, true);
  output.reset();
  if (statement) EndObject(statement.release(), CallFree, true);
}

TBlobHandle TBlobHandle::Open(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD id) {
  TStatus status;
  // The zero length and null pointer mean no blob parameter block.
  TBlobHandle handle(attachment->openBlob(&status, transaction, &id, 0, nullptr));
  status.Check();
  return handle;
}

// A segment larger than the buffer arrives in pieces: 40000 bytes come as 16384, 16384 and 7232,
// the first two with RESULT_SEGMENT. Both the end of the blob and an error leave the loop, and the
// Check after it tells them apart.
std::string TBlobHandle::ReadAll() {
  std::string bytes;
  char segment[16384];
  TStatus status;
  for (;;) {
    unsigned got = 0;
    int result = fBlob->getSegment(&status, sizeof segment, segment, &got);
    if (result != Firebird::IStatus::RESULT_OK && result != Firebird::IStatus::RESULT_SEGMENT) break;
    bytes.append(segment, got);
  }
  status.Check();
  return bytes;
}

void TBlobHandle::Close() {
  if (fBlob) EndObject(fBlob.release(), CallCloseBlob, true);
}

}  // namespace docmill::ibx
