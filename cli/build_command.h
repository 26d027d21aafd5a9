// What docmill build does, callable without the command line: a report from a template,
// values given as NAME=VALUE and the JSON data file of --data (its shape in
// build_command.cpp). Failures raise docmill::Exception.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "db_source.h"
#include "docmill/engine/doc_mill.h"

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
  bool dataGiven = false;   // --data, also with an empty name, which the reader refuses
  TDbOptions db;            // data sets read from Firebird (--db, --query)
};

// Applies the data file from OnReadMaket: its values, band bindings and joins. Under
// TDocMill::Check each member's fault is noted and the next member applied. With
// `judgeRecords`, a field no record holds and a value its format cannot read are refused
// here, where they stand in the file; without it (docmill merge, whose documents each take
// some of the records) the build meets them in the records it writes.
void ApplyData(TDocMill& mill, TDataFile& data, bool judgeRecords = true);

// Builds the report; the data file, when dataPath names one, is read from there.
void BuildReport(const TBuildOptions& options);
// Builds the report with `dataText` as the data file's content; dataPath only names it in
// messages.
void BuildReportWithData(const TBuildOptions& options, std::string_view dataText);

}  // namespace docmill::cli
