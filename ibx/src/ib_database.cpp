/*
 * Opens and ends Firebird attachments and transactions, and keeps the pointer lists that tie
 * databases, transactions and queries together. Open and StartTransaction translate text lines
 * into a parameter block and store a handle only once the client has accepted it, so a non-null
 * handle is what marks the object as active. Ending runs from the dependents inward: queries
 * close, transactions end, then the attachment goes. Destructors also clear the back pointers held
 * by the others, so they may be destroyed in either order.
 */
#include "docmill/ibx/ib_database.h"

#include <algorithm>

#include "docmill/ibx/ib_query.h"
#include "fb_client.h"

namespace docmill {

namespace {

std::string Prefix(const TComponent& c) { return c.Name().empty() ? "" : c.Name() + ": "; }

// Removes every occurrence and does nothing when the item is absent.
template <class T>
void Erase(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A database name goes to a server when it names a host ("host:path", "host/port:path",
// "inet://..."); a path of this machine or an alias opens with the embedded engine.
bool NamesServer(const std::string& name) {
  // "/srv/a.fdb" and the alias "employee" are local; "host:/srv/a.fdb" is not, because of its
  // colon.
  if (name.empty() || name.front() == '/') return false;
  return name.find(':') != std::string::npos;
}

// An unsupported name raises here, before any attach is tried. An empty value counts as NONE.
ibx::TConnectionCharset CharsetByName(const std::string& name) {
  std::string n = AnsiLowerCase(name);
  if (n == "win1251") return ibx::TConnectionCharset::Win1251;
  if (n == "utf8" || n == "unicode_fss") return ibx::TConnectionCharset::Utf8;
  if (n == "none" || n.empty()) return ibx::TConnectionCharset::None;
  throw EIBError("The connection character set \"" + name + "\" is not supported (use WIN1251, UTF8 or NONE)");
}

// Puts the connection parameter lines of `db` into `dpb`; answers the character set they name.
ibx::TConnectionCharset FillParameterBlock(const TIBDatabase& db, ibx::TParameterBlock& dpb) {
  ibx::TConnectionCharset charset = ibx::TConnectionCharset::None;
  for (const std::string& line : db.Params()) {
    if (Trim(line).empty()) continue;
    // Only the first '=' splits, so "password=a=b" yields the value "a=b". Without one, substr(0,
    // npos) takes the whole line as the name and the value is empty.
    size_t eq = line.find('=');
    std::string name = AnsiLowerCase(Trim(line.substr(0, eq)));
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name == "lc_ctype") {
      charset = CharsetByName(Trim(value));
      dpb.InsertString(isc_dpb_lc_ctype, Trim(value));
    } else if (name == "user_name" || name == "user") {
      // User name, password and role go in untrimmed, since blanks may belong to them; the
      // character set and dialect are trimmed.
      dpb.InsertString(isc_dpb_user_name, value);
    } else if (name == "password") {
      dpb.InsertString(isc_dpb_password, value);
    } else if (name == "sql_role_name") {
      dpb.InsertString(isc_dpb_sql_role_name, value);
    } else if (name == "sql_dialect") {
      std::string dialect = Trim(value);
      if (dialect != "1" && dialect != "3") throw EIBError(Prefix(db) + "The SQL dialect must be 1 or 3");
      // The check above leaves a single digit, so "3" becomes 3.
      dpb.InsertInt(isc_dpb_sql_dialect, dialect[0] - '0');
    } else {
      // Never echo the line itself: it might be a mistyped password line.
      throw EIBError(Prefix(db) + "Unknown connection parameter \"" + Trim(line.substr(0, eq)) + "\"");
    }
  }
  // A local name must not end up at a server that happens to run on this machine.
  if (!NamesServer(db.DatabaseName())) dpb.InsertString(isc_dpb_config, "Providers=Engine12");
  return charset;
}

}  // namespace

TIBDatabase::TIBDatabase(TComponent* AOwner) : TComponent(AOwner) {}

// Close needs the lists intact, so the back pointers are cleared after it. Without that, a
// surviving query or transaction would refer to a destroyed database.
TIBDatabase::~TIBDatabase() {
  Close();
  for (TIBQuery* q : fQueries) q->fDatabase = nullptr;
  for (TIBTransaction* t : fTransactions) t->fDefaultDatabase = nullptr;
}

void TIBDatabase::SetDefaultTransaction(TIBTransaction* value) {
  fDefaultTransaction = value;
  // SetDefaultDatabase registers the transaction here, which lets Close drop it and its destructor
  // clear fDefaultTransaction. A transaction that already has a database keeps it.
  if (value && !value->DefaultDatabase()) value->SetDefaultDatabase(this);
}

void TIBDatabase::Open() {
  if (Connected()) return;
  if (fDatabaseName.empty()) throw EIBError(Prefix(*this) + "Database name is missing");
  ibx::TParameterBlock dpb(Firebird::IXpbBuilder::DPB);
  ibx::TConnectionCharset charset = FillParameterBlock(*this, dpb);
  // A failed attach throws before the assignment, so Connected() stays false and fCharset is not
  // touched.
  fAttachment = std::make_unique<ibx::TAttachmentHandle>(ibx::TAttachmentHandle::Attach(fDatabaseName, dpb));
  fCharset = charset;
}

void TIBDatabase::Close() {
  if (!Connected()) return;
  // The loop walks a copy because a closing query may change fQueries.
  for (TIBQuery* q : std::vector<TIBQuery*>(fQueries)) q->Close();
  // Transactions must end before the detach, which the server refuses while one is running.
  for (TIBTransaction* t : std::vector<TIBTransaction*>(fTransactions)) t->Drop();
  // Destroying the handle detaches through the quiet deleter, so a broken connection raises
  // nothing.
  fAttachment.reset();
}

void TIBDatabase::AddTransaction(TIBTransaction* t) {
  if (std::find(fTransactions.begin(), fTransactions.end(), t) == fTransactions.end()) fTransactions.push_back(t);
}
// Also clears the default, which would otherwise outlive a destroyed transaction.
void TIBDatabase::RemoveTransaction(TIBTransaction* t) {
  Erase(fTransactions, t);
  if (fDefaultTransaction == t) fDefaultTransaction = nullptr;
}
void TIBDatabase::AddQuery(TIBQuery* q) {
  if (std::find(fQueries.begin(), fQueries.end(), q) == fQueries.end()) fQueries.push_back(q);
}
void TIBDatabase::RemoveQuery(TIBQuery* q) { Erase(fQueries, q); }

TIBTransaction::TIBTransaction(TComponent* AOwner) : TComponent(AOwner) {}

TIBTransaction::~TIBTransaction() {
  Drop();
  for (TIBQuery* q : std::vector<TIBQuery*>(fOpenQueries)) q->Close();
  for (TIBQuery* q : fLinkedQueries) q->fTransaction = nullptr;
  // A database destroyed earlier has already set this pointer to null.
  if (fDefaultDatabase) fDefaultDatabase->RemoveTransaction(this);
}

// Setting the same database again is allowed even while running. A real change is refused then,
// because the handle belongs to the old attachment. Leaving the old database also clears its
// default transaction if that was this one.
void TIBTransaction::SetDefaultDatabase(TIBDatabase* value) {
  if (value == fDefaultDatabase) return;
  if (InTransaction()) throw EIBError(Prefix(*this) + "Cannot change the database of a running transaction");
  if (fDefaultDatabase) fDefaultDatabase->RemoveTransaction(this);
  fDefaultDatabase = value;
  if (value) value->AddTransaction(this);
}

void TIBTransaction::StartTransaction() {
  if (InTransaction()) throw EIBError(Prefix(*this) + "Transaction is already active");
  if (!fDefaultDatabase) throw EIBError(Prefix(*this) + "Database not assigned");
  if (!fDefaultDatabase->Connected()) throw EIBError(Prefix(*this) + "Database is not connected");

  static const struct {
    const char* name;
    unsigned char tag;
  } kWords[] = {{"read_committed", isc_tpb_read_committed},
                {"rec_version", isc_tpb_rec_version},
                {"no_rec_version", isc_tpb_no_rec_version},
                {"concurrency", isc_tpb_concurrency},
                {"consistency", isc_tpb_consistency},
                {"nowait", isc_tpb_nowait},
                {"wait", isc_tpb_wait},
                {"read", isc_tpb_read},
                {"write", isc_tpb_write}};
  ibx::TParameterBlock tpb(Firebird::IXpbBuilder::TPB);
  for (const std::string& line : fParams) {
    std::string word = AnsiLowerCase(Trim(line));
    if (word.empty()) continue;
    // The prefix has 8 characters, so "isc_tpb_nowait" is looked up as "nowait".
    if (word.rfind("isc_tpb_", 0) == 0) word = word.substr(8);
    auto it = std::find_if(std::begin(kWords), std::end(kWords), [&](const auto& w) { return word == w.name; });
    if (it == std::end(kWords)) throw EIBError(Prefix(*this) + "Unknown transaction parameter \"" + Trim(line) + "\"");
    // Tags keep the order of the lines, and combinations are not checked here; an unsuitable one
    // is left to the server.
    tpb.InsertTag(it->tag);
  }
  // With no parameter lines the block is empty and the server's defaults apply. A refused start
  // leaves fHandle null.
  fHandle = std::make_unique<ibx::TTransactionHandle>(
      ibx::TTransactionHandle::Start(fDefaultDatabase->Attachment()->Get(), tpb));
}

void TIBTransaction::CloseQueries() {
  for (TIBQuery* q : std::vector<TIBQuery*>(fOpenQueries)) q->Close();
}

// The queries are closed even if the commit then fails. In that case fHandle stays set,
// InTransaction() remains true and the caller can still roll back.
void TIBTransaction::Commit() {
  if (!InTransaction()) throw EIBError(Prefix(*this) + "Transaction is not active");
  CloseQueries();
  fHandle->Commit();
  // Commit has emptied the handle, so destroying it does not roll anything back.
  fHandle.reset();
}

void TIBTransaction::Rollback() {
  if (!InTransaction()) throw EIBError(Prefix(*this) + "Transaction is not active");
  CloseQueries();
  fHandle->Rollback();
  fHandle.reset();
}

// Also works when no transaction is running, as the destructor needs: resetting a null handle does
// nothing.
void TIBTransaction::Drop() {
  CloseQueries();
  fHandle.reset();  // rolls back, ignoring a broken connection
}

void TIBTransaction::AddQuery(TIBQuery* q) {
  if (std::find(fOpenQueries.begin(), fOpenQueries.end(), q) == fOpenQueries.end()) fOpenQueries.push_back(q);
}
void TIBTransaction::RemoveQuery(TIBQuery* q) { Erase(fOpenQueries, q); }
// Separate from fOpenQueries: a linked query may be closed, and an open one may read here through
// the database's default without being linked.
void TIBTransaction::LinkQuery(TIBQuery* q) {
  if (std::find(fLinkedQueries.begin(), fLinkedQueries.end(), q) == fLinkedQueries.end()) fLinkedQueries.push_back(q);
}
void TIBTransaction::UnlinkQuery(TIBQuery* q) { Erase(fLinkedQueries, q); }

}  // namespace docmill
