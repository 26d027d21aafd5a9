// What docmill build does, callable without the command line: a report from a template,
// values given as NAME=VALUE and the JSON data file of --data (its shape in
// build_command.cpp). Failures raise docmill::Exception.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db_source.h"

namespace docmill {
class TDocMill;
}

namespace docmill::cli {

struct TDataFile;

struct TBuildOptions {
  std::string templatePath, resultPath, dataPath;
  std::string picturesDir;  // where pictures named by a path come from (default: the data file's folder)
  std::vector<std::string> assignments;
  bool pdf = false;         // also a PDF beside a .docx result
  bool allStories = false;  // report variables in headers, footers and notes too
  bool strict = false;      // the template language's markers are plain text
  TDbOptions db;            // data sets read from Firebird (--db, --query)
};

// Builds the report; the data file, when dataPath names one, is read from there.
void BuildReport(const TBuildOptions& options);
// Builds the report with `dataText` as the data file's content; dataPath only names it in
// messages.
void BuildReportWithData(const TBuildOptions& options, std::string_view dataText);
// Inside OnReadMaket: sets the data file's variables, binds its bands to its data sets (each
// through its slot in data.variables) and joins them, refusing a member of the wrong shape.
void ApplyData(TDocMill& mill, TDataFile& data);

}  // namespace docmill::cli
