// The data sets of docmill build --db: each --query NAME="SELECT ..." is a TIBQuery on one
// Firebird connection, read in one read-only transaction, and becomes the data set NAME of
// the JSON file's "bands" and "joins".
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docmill/data/db.h"

namespace docmill {
class TIBDatabase;
class TIBTransaction;
class TIBQuery;
}  // namespace docmill

namespace docmill::cli {

struct TDbOptions {
  std::string database;  // a file path for the embedded engine, or the path on the server
  std::string server;    // HOST or HOST/PORT; empty: the embedded engine opens the file
  std::string user = "IS_USER";
  std::string password;              // --db-password, else DOCMILL_DB_PASSWORD; never shown
  std::vector<std::string> queries;  // NAME=STATEMENT
};

// Adds --db, --db-server, --db-user, --db-password and --query to a subcommand.
void AddDbOptions(CLI::App& command, TDbOptions& options);

class TDbSource {
 public:
  TDbSource();
  ~TDbSource();
  TDbSource(const TDbSource&) = delete;
  TDbSource& operator=(const TDbSource&) = delete;

  // Connects and opens every query; a failure names the query and gives the server's words.
  void Open(const TDbOptions& options);
  // The open queries by name, for band bindings.
  std::map<std::string, TDataSet*>& DataSets() { return fDataSets; }

 private:
  std::unique_ptr<TComponent> fOwner;
  TIBDatabase* fDatabase = nullptr;
  TIBTransaction* fTransaction = nullptr;
  std::map<std::string, TDataSet*> fDataSets;
};

}  // namespace docmill::cli
