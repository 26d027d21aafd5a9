// Reads the demo's three report statements through the data layer from a database given
// on the command line and prints, per statement, its records and the seconds to open it,
// to count its records and to read every field of every record as text.
//
//   ibx_fetch_bench [--firebird-alone] DATABASE.fdb
//
// With --firebird-alone each statement goes straight through Firebird's client instead,
// every message fetched and none decoded: the part of the time no data layer can take away.
// Each way starts in a process of its own, with Firebird's page cache empty, as the demo's.
#include <firebird/Interface.h>
#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"

namespace {

struct TStatement {
  const char* name;
  const char* sql;
};

const TStatement kStatements[] = {
    {"tenants 2011",
     "SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
     "FROM vt_persons_lands WHERE rs_year=2011 AND c_odate<='31.12.2011';"},
    {"totals 2011", "SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE rs_year=2011;"},
    {"contracts 2011",
     "SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts "
     "WHERE c_odate>='01.01.2011' and c_odate<='31.12.2011';"},
};

// Seconds to prepare, open and fetch every row of `sql` through Firebird's own interfaces,
// on a connection and transaction of the same parameters as the data layer's.
double FirebirdAlone(const char* database, const char* sql) {
  using namespace Firebird;
  IMaster* master = fb_get_master_interface();
  ThrowStatusWrapper status(master->getStatus());
  IUtil* util = master->getUtilInterface();
  IXpbBuilder* dpb = util->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&status, isc_dpb_lc_ctype, "WIN1251");
  dpb->insertString(&status, isc_dpb_user_name, "IS_USER");
  dpb->insertString(&status, isc_dpb_sql_role_name, "RDB$ADMIN");
  IXpbBuilder* tpb = util->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
  for (unsigned char tag : {isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait}) tpb->insertTag(&status, tag);
  IProvider* provider = master->getDispatcher();
  IAttachment* attachment =
      provider->attachDatabase(&status, database, dpb->getBufferLength(&status), dpb->getBuffer(&status));
  ITransaction* transaction =
      attachment->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status));
  auto start = std::chrono::steady_clock::now();
  IStatement* statement =
      attachment->prepare(&status, transaction, 0, sql, SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
  IMessageMetadata* output = statement->getOutputMetadata(&status);
  std::vector<unsigned char> message(output->getMessageLength(&status));
  IResultSet* cursor = statement->openCursor(&status, transaction, nullptr, nullptr, output, 0);
  while (cursor->fetchNext(&status, message.data()) == IStatus::RESULT_OK) {}
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cursor->close(&status);
  output->release();
  statement->free(&status);
  transaction->commit(&status);
  attachment->detach(&status);
  provider->release();
  tpb->dispose();
  dpb->dispose();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool alone = argc == 3 && std::string_view(argv[1]) == "--firebird-alone";
  if (argc != 2 && !alone) {
    fmt::print(stderr, "usage: ibx_fetch_bench [--firebird-alone] DATABASE.fdb\n");
    return 2;
  }
  const char* database = argv[argc - 1];
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  docmill::SetFormatSettings(docmill::TFormatSettings::Russian());
  try {
    if (alone) {
      for (const TStatement& s : kStatements)
        fmt::print("{:<15} Firebird alone {:6.3f} s\n", s.name, FirebirdAlone(database, s.sql));
      return 0;
    }
    docmill::TIBDatabase db;
    docmill::TIBTransaction tr;
    db.SetDatabaseName(database);
    db.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "sql_role_name=RDB$ADMIN"};
    db.SetDefaultTransaction(&tr);
    tr.Params() = {"read_committed", "rec_version", "nowait"};
    docmill::TIBQuery query;
    query.SetDatabase(&db);
    for (const TStatement& s : kStatements) {
      auto t0 = Clock::now();
      query.SetSQL(s.sql);
      query.Open();
      auto t1 = Clock::now();
      int32_t count = query.RecordCount();
      auto t2 = Clock::now();
      size_t bytes = 0;
      for (query.First(); !query.Eof(); query.Next())
        for (int i = 0; i < query.FieldCount(); ++i) bytes += query.Fields(i)->AsString().size();
      auto t3 = Clock::now();
      fmt::print("{:<15} {:>8} records  open {:6.3f} s  count {:6.3f} s  read {:6.3f} s  ({} bytes of text)\n", s.name,
                 count, seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), bytes);
    }
  } catch (const Firebird::FbException& e) {
    char text[512];
    Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    fmt::print(stderr, "ibx_fetch_bench: {}\n", text);
    return 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "ibx_fetch_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
