/*
 * Turns the --db and --query options into open Firebird data sets, filed by query name.
 * TDbSource::Open checks the form of the options before it creates any database object, then
 * connects, starts the one transaction that the queries share, and opens them in the order given.
 * The components belong to fOwner, so the pointers in fDataSets must not be used after the source
 * is gone.
 */
#include "db_source.h"

#include <cstdlib>

#include "command.h"
#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"
#include "docmill/ibx/lock_folder.h"
#include "texts.h"

namespace docmill::cli {

void AddDbOptions(CLI::App& command, TDbOptions& options) {
  command.add_option("--db", options.database, "a Firebird database to read the data sets from (a file path)");
  command.add_option("--db-server", options.server,
                     "the Firebird server, HOST or HOST/PORT (or DOCMILL_DB_SERVER); none: the embedded engine");
  command.add_option("--db-user", options.user, "the database user (default IS_USER)");
  command.add_option("--db-password", options.password, "the user's password (or DOCMILL_DB_PASSWORD)");
  // One value per --query keeps the option from swallowing the arguments after it; repeating the
  // option adds to the list.
  command.add_option("--query", options.queries, "a data set read from the database: NAME=\"SELECT ...\"")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

TDbSource::TDbSource() : fOwner(std::make_unique<TComponent>(nullptr)) {}

TDbSource::~TDbSource() {
  // The queries and the transaction close with the connection; the owner frees them.
  if (fDatabase) fDatabase->Close();
}

void TDbSource::Open(const TDbOptions& options) {
  if (options.queries.empty()) {
    if (!options.database.empty())
      throw Exception(Tr("--db names the database of --query statements, but there is none"));
    return;
  }
  if (options.database.empty()) throw Exception(Tr("--query statements read a database: name it with --db"));
  std::vector<std::pair<std::string, std::string>> statements;
  for (const std::string& q : options.queries) {
    // The split is at the first equals sign, so later ones stay in the SQL: a=SELECT X FROM T
    // WHERE ID=1 gives the name a and keeps ID=1.
    size_t eq = q.find('=');
    if (eq == std::string::npos || eq == 0)
      throw Exception(TrFormat("--query expects NAME=\"SELECT …\", not \"{}\"", q));
    std::string name = q.substr(0, eq);
    // Names are compared exactly, case included. A repeated name would otherwise replace the
    // earlier entry in fDataSets.
    for (const auto& [known, statement] : statements)
      if (known == name) throw Exception(TrFormat("The query \"{}\" is given twice", name));
    statements.emplace_back(std::move(name), q.substr(eq + 1));
  }

  std::string server = options.server;
  // The environment counts only where the option is empty, so the command line wins.
  if (server.empty())
    if (const char* env = std::getenv("DOCMILL_DB_SERVER")) server = env;
  std::string password = options.password;
  if (password.empty())
    if (const char* env = std::getenv("DOCMILL_DB_PASSWORD")) password = env;

  // This test comes after the environment lookup, which may still have supplied a server.
  if (server.empty()) UseOwnFirebirdLockFolder();
  fDatabase = new TIBDatabase(fOwner.get());
  fTransaction = new TIBTransaction(fOwner.get());
  fDatabase->SetDefaultTransaction(fTransaction);
  fTransaction->SetDefaultDatabase(fDatabase);
  // A report only reads: a read-only transaction cannot change the data whatever the
  // statements say, and read committed without waiting never blocks on a writer.
  fTransaction->Params() = {"read_committed", "rec_version", "nowait", "read"};
  // With server db1/3051 and database /data/a.fdb the name is db1/3051:/data/a.fdb.
  fDatabase->SetDatabaseName(server.empty() ? options.database : server + ":" + options.database);
  fDatabase->Params() = {"lc_ctype=UTF8", "user_name=" + options.user, "password=" + password};
  fDatabase->SetLoginPrompt(false);
  try {
    fDatabase->Open();
    fTransaction->StartTransaction();
  } catch (const EDatabaseError& e) {
    throw Exception(TrFormat("Cannot connect to the database \"{}\": {}", options.database, OneLine(e.Message())));
  }
  for (const auto& [name, statement] : statements) {
    auto* query = new TIBQuery(fOwner.get());
    query->SetName(name);
    query->SetDatabase(fDatabase);
    query->SetTransaction(fTransaction);
    query->SetSQL(statement);
    try {
      query->Open();
    } catch (const EDatabaseError& e) {
      throw Exception(TrFormat("The query \"{}\" failed: {}", name, OneLine(e.Message())));
    }
    // Reached only once the query is open; if a later one fails, the earlier entries stay until
    // the source is destroyed.
    fDataSets[name] = query;
  }
}

}  // namespace docmill::cli
