// docmill build TEMPLATE OUT [--set NAME=VALUE ...] [--data FILE.json]: a report built by
// the engine from values on the command line and data sets in a JSON file, for callers that
// do not write C++. Progress goes to the terminal.
//
// The JSON file (read by data_file.cpp, which says how records become data sets):
//   {"variables": {"curDate": "31.12.2011"},
//    "datasets": {"Query1": [{"P_NAME": "Иванов", "GRID": 0, "TADD": 1234.5}, ...]},
//    "bands": {"R": {"dataset": "Query1", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%10.2f"]}}},
//    "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]}
// Members are applied in the order of the file. A key that the engine's signed 32-bit keys
// cannot hold is refused.
#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

#include "build_output.h"
#include "build_command.h"
#include "command.h"
#include "data_file.h"
#include "db_source.h"
#include "docmill/dochost/conversion.h"
#include "media_bindings.h"
#include "docmill/engine/doc_mill.h"
#include "texts.h"

namespace docmill::cli {
namespace {

// A variable's value; `member` is where it stands in the file.
Variant JsonValue(const TJsonValue& v, const std::string& name, const std::string& member) {
  switch (v.kind) {
    case TJsonValue::Kind::Null: return Variant::Null();
    case TJsonValue::Kind::Boolean: return Variant(v.boolean);
    case TJsonValue::Kind::Integer: return Variant(v.integer);
    // Beyond the signed 64-bit range: kept exactly as written.
    case TJsonValue::Kind::Unsigned: return Variant(std::to_string(v.unsignedInteger));
    case TJsonValue::Kind::Float: return Variant(v.number);
    case TJsonValue::Kind::String: return Variant(v.text);
    default:
      throw Exception(
          TrFormat("The value of the variable \"{}\" (\"{}\") is neither a number nor a text", name, member));
  }
}

// The whole numbers that a key can hold: the engine compares keys as signed 32-bit numbers.
bool FitsKey(const Variant& value) {
  if (value.VarType() == Variant::Type::Integer) {
    const int64_t v = value.AsInteger();
    return v >= INT32_MIN && v <= INT32_MAX;
  }
  if (value.VarType() == Variant::Type::Float) {
    const double v = value.AsFloat();
    return v >= INT32_MIN && v <= INT32_MAX && v == std::floor(v);
  }
  if (value.VarType() == Variant::Type::Text) {
    try {
      const int64_t v = value.AsInteger();
      return v >= INT32_MIN && v <= INT32_MAX;
    } catch (const EConvertError&) { return false; }
  }
  return value.IsEmpty();
}

const char* const kKeyRange = "a whole number from -2147483648 to 2147483647";

// Every record of a joined band's data set must hold a key the engine can compare.
void CheckKeys(const std::string& dataSetName, TDataSet& dataSet, const std::string& keyName) {
  TField* field = dataSet.FindField(keyName);
  if (!field) return;  // the engine names the missing field itself
  size_t record = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next(), ++record) {
    const Variant value = field->Value();
    if (FitsKey(value)) continue;
    std::string text = value.AsString(TFormatSettings());
    // Whole numbers beyond the signed 64-bit range are held as their digits; other text is quoted.
    if (value.VarType() == Variant::Type::Text &&
        (text.empty() || text.find_first_not_of("0123456789") != std::string::npos))
      text = "\"" + text + "\"";
    throw Exception(TrFormat("The join key \"{}\" (\"{}\") must be {}, not {}", field->FieldName(),
                             RecordMember(dataSetName, record) + "." + field->FieldName(), Tr(kKeyRange), text));
  }
  dataSet.First();
}

const TJsonValue* Member(const TJsonValue& object, const char* name) { return object.Find(name); }

// Applies one member of the file: a build refuses at its fault; a check notes it and goes on
// with the next member.
template <class Apply>
void Judge(TDocMill& mill, Apply&& apply) {
  if (!mill.Checking()) return apply();
  try {
    apply();
  } catch (const Exception& e) {
    TTemplateProblem problem;
    problem.Place.Story = kDataFileName;
    problem.Message = OneLine(e.what());
    mill.ReportProblem(problem);
  }
}

void ApplyVariables(TDocMill& mill, const TJsonValue& variables) {
  if (!variables.IsObject()) throw Exception(Tr("The variables (\"variables\") are an object: name — value"));
  for (const auto& [name, value] : variables.members)
    Judge(mill, [&, &name = name, &value = value] {
      if (value.IsObject()) BindMediaVariable(mill, name, "variables." + name, value);
      else mill.SetValue(name, JsonValue(value, name, "variables." + name));
    });
}

// A band's format formats the field's numeric value: it is tried on a number here, so that a
// wrong one is named before anything is written. `at` is where the field stands in the file.
void CheckFieldFormat(const std::string& format, const std::string& at) {
  if (format.empty()) return;
  try {
    docmill::Format(format, {0.0});
  } catch (const EConvertError&) {
    throw Exception(
        TrFormat("The format \"{}\" (\"{}[1]\") cannot format a number: it needs one conversion %f, %g, "
                 "%e or %n, such as \"%10.2f\"",
                 format, at));
  }
}

// A band's "fields": each variable by the name of its field, or by a pair [name, format].
void BindFields(TDocMill& mill, TDataBand& band, const std::string& bandName, const std::string& at,
                const TJsonValue& fields) {
  for (const auto& [varName, field] : fields.members)
    Judge(mill, [&, &varName = varName, &field = field] {
      const std::string fieldAt = at + ".fields." + varName;
      if (field.IsString()) {
        band.SetField(varName, field.text, "");
        return;
      }
      if (field.IsObject()) {
        BindMediaField(band, bandName, varName, fieldAt, field);
        return;
      }
      if (!field.IsArray() || field.items.size() != 2 || !field.items[0].IsString() || !field.items[1].IsString())
        throw Exception(
            TrFormat("The field of the variable \"{}\" of the band \"{}\" (\"{}\") is a name or a pair [name, format]",
                     varName, bandName, fieldAt));
      const std::string& format = field.items[1].text;
      CheckFieldFormat(format, fieldAt);
      band.SetField(varName, field.items[0].text, format);
    });
}

// Binds one band to its data set and fields; gives the data set's name.
std::string BindBand(TDocMill& mill, TDataFile& data, const std::string& bandName, const TJsonValue& binding,
                     bool judgeRecords) {
  const std::string at = "bands." + bandName;
  if (!binding.IsObject())
    throw Exception(
        TrFormat("The band \"{}\" (\"{}\") is an object: {{\"dataset\": data set, \"fields\": {{variable: field}}}}",
                 bandName, at));
  for (const auto& [member, unused] : binding.members)
    if (member != "dataset" && member != "fields")
      throw Exception(TrFormat("The band \"{}\" (\"{}\") has only the members \"dataset\" and \"fields\", not \"{}\"",
                               bandName, at, member));
  TDataBand* band = mill.Bands(bandName);
  if (!band) throw Exception(TrFormat("The band \"{}\" is not in the template", bandName));
  const TJsonValue* dataSetMember = Member(binding, "dataset");
  if (!dataSetMember || !dataSetMember->IsString())
    throw Exception(
        TrFormat("The data set of the band \"{}\" (\"{}.dataset\") is a name from \"datasets\"", bandName, at));
  const std::string& dataSetName = dataSetMember->text;
  auto variable = data.variables.find(dataSetName);
  if (variable == data.variables.end())
    throw Exception(TrFormat("The data set \"{}\" of the band \"{}\" (\"{}.dataset\") is not in the data file",
                             dataSetName, bandName, at));
  band->AssignDataSet(&variable->second);
  if (const TJsonValue* fields = Member(binding, "fields")) {
    if (!fields->IsObject())
      throw Exception(TrFormat(
          "The fields of the band \"{}\" (\"{}.fields\") are an object: variable — a field's name or a pair [name, format]",
          bandName, at));
    BindFields(mill, *band, bandName, at, *fields);
  }
  // The records of the file name their fields themselves: a field that none of them holds is
  // named here, where it stands in the file, before the build meets it in the first record.
  // So is a value that a variable's format cannot read as a number.
  if (auto own = data.dataSets.find(dataSetName);
      judgeRecords && own != data.dataSets.end() && own->second->RecordCount() > 0)
    for (int32_t k = 1; k <= band->VariableCount(); ++k) {
      const std::string& var = band->VariableName(k);
      const std::string name = band->Field(var);
      if (name.empty()) continue;
      TDataSet& records = *own->second;
      TField* field = records.FindField(name);
      if (!field)
        throw Exception(
            TrFormat("The field \"{0}\" (\"{1}\") is in no record of the data set \"{2}\", from the first on "
                     "(\"{3}\")",
                     name, at + ".fields." + var, dataSetName, RecordMember(dataSetName, 0)));
      const std::string format = band->Format(var);
      if (format.empty()) continue;
      size_t record = 0;
      for (records.First(); !records.Eof(); records.Next(), ++record) {
        if (field->IsNull()) continue;
        try {
          field->AsFloat();
        } catch (const EConvertError&) {
          const std::string value = field->AsString();
          records.First();
          throw Exception(
              TrFormat("The value \"{0}\" (\"{1}\") is no number, and the format \"{2}\" of the variable "
                       "\"{3}\" (\"{4}\") formats a number",
                       value, RecordMember(dataSetName, record) + "." + name, format, var, at + ".fields." + var));
        }
      }
      records.First();
    }
  return dataSetName;
}

// Gives each band's data set by the band's name, for the joins to check their keys in.
std::map<std::string, std::string> BindBands(TDocMill& mill, TDataFile& data, const TJsonValue& bands,
                                             bool judgeRecords) {
  if (!bands.IsObject())
    throw Exception(Tr("The bands (\"bands\") are an object: a band's name — its data set and fields"));
  std::map<std::string, std::string> bandDataSets;
  for (const auto& [bandName, binding] : bands.members)
    Judge(mill, [&, &bandName = bandName, &binding = binding] {
      bandDataSets[bandName] = BindBand(mill, data, bandName, binding, judgeRecords);
    });
  return bandDataSets;
}

const char* const kJoinShape = "{\"key\": field, \"bands\": [[band, key value], [band, key value]]}";

// One side of a join, [band, key value], standing at `at` in the file.
void ReadJoinedBand(const TJsonValue& pair, const std::string& at, std::string& name, int32_t& value) {
  if (!pair.IsArray() || pair.items.size() != 2 || !pair.items[0].IsString())
    throw Exception(TrFormat("A band of a join (\"{}\") is a pair [band name, key value]", at));
  name = pair.items[0].text;
  const TJsonValue& keyValue = pair.items[1];
  const bool fits =
      keyValue.kind == TJsonValue::Kind::Integer && keyValue.integer >= INT32_MIN && keyValue.integer <= INT32_MAX;
  if (!fits)
    throw Exception(TrFormat("The key value of the band \"{}\" (\"{}[1]\") must be {}, not {}", name, at, Tr(kKeyRange),
                             keyValue.Dump()));
  value = static_cast<int32_t>(keyValue.integer);
}

void ApplyJoin(TDocMill& mill, TDataFile& data, const std::map<std::string, std::string>& bandDataSets,
               const TJsonValue& join, const std::string& at) {
  if (!join.IsObject()) throw Exception(TrFormat("A join (\"{}\") is an object: {}", at, Tr(kJoinShape)));
  const TJsonValue* key = Member(join, "key");
  if (!key || !key->IsString()) throw Exception(TrFormat("The key of a join (\"{}.key\") is a field's name", at));
  const TJsonValue* bands = Member(join, "bands");
  if (!bands || !bands->IsArray() || bands->items.size() != 2)
    throw Exception(
        TrFormat("A join (\"{}.bands\") names exactly two bands: [[band, key value], [band, key value]]", at));
  std::string names[2];
  int32_t values[2];
  for (size_t b = 0; b < 2; ++b)
    ReadJoinedBand(bands->items[b], at + ".bands[" + std::to_string(b) + "]", names[b], values[b]);
  mill.JoinBands(key->text, names[0], values[0], names[1], values[1]);
  for (const std::string& name : names)
    if (auto bound = bandDataSets.find(name); bound != bandDataSets.end())
      CheckKeys(bound->second, *data.variables.at(bound->second), key->text);
}

}  // namespace

// Applies the data file inside OnReadMaket: values, band bindings, joins. Each member is
// checked for its shape before it is used, and a message names it as it stands in the file.
void ApplyData(TDocMill& mill, TDataFile& data, bool judgeRecords) {
  const TJsonValue& doc = data.sections;
  if (const TJsonValue* variables = Member(doc, "variables")) ApplyVariables(mill, *variables);
  std::map<std::string, std::string> bandDataSets;
  if (const TJsonValue* bands = Member(doc, "bands")) bandDataSets = BindBands(mill, data, *bands, judgeRecords);
  if (const TJsonValue* joins = Member(doc, "joins")) {
    if (!joins->IsArray()) throw Exception(TrFormat("The joins (\"joins\") are a list: [{}, …]", Tr(kJoinShape)));
    for (size_t j = 0; j < joins->items.size(); ++j)
      Judge(mill, [&] { ApplyJoin(mill, data, bandDataSets, joins->items[j], "joins[" + std::to_string(j) + "]"); });
  }
}

namespace {

// Pictures named by a path come from --pictures, else from the data file's folder (the
// working folder for data on standard input or none).
std::string PictureFolder(const TBuildOptions& options) {
  if (!options.picturesDir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.picturesDir, ec))
      throw Exception(TrFormat("The picture folder \"{}\" (--pictures) does not exist", options.picturesDir));
    return options.picturesDir;
  }
  if (options.dataPath.empty() || options.dataPath == "-") return ".";
  std::filesystem::path folder = std::filesystem::path(options.dataPath).parent_path();
  return folder.empty() ? "." : folder.string();
}

void BuildReport(const TBuildOptions& options, TDataFile& data, bool withData) {
  TBuildSummary summary;
  TDbSource db;
  db.Open(options.db);
  for (const auto& [name, dataSet] : db.DataSets()) {
    if (data.variables.count(name))
      throw Exception(TrFormat("The data set \"{}\" is given both in the data file and by --query", name));
    data.variables[name] = dataSet;
  }
  ShowConversionsOnTerminal();
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& a : options.assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) throw Exception(TrFormat("--set expects NAME=VALUE, not \"{}\"", a));
    values.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  TDocMill mill;
  mill.SetTemplateDocFileName(options.templatePath);
  mill.SetResultDocFileName(options.resultPath);
  mill.SetShowResult(false);
  mill.SetAllStories(options.allStories);
  mill.SetPictureOptions({.Folder = PictureFolder(options)});
  mill.SetTemplateLanguage(!options.strict);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    if (withData) ApplyData(mill, data);
    for (const auto& [name, value] : values) mill.SetValue(name, value);
    summary.TakeBands(mill);
  }));
  BuildAndQuit(mill);
  std::vector<std::string> files = {options.resultPath};
  if (options.pdf && !IsPdf(options.resultPath)) {
    files.push_back(PdfBeside(options.resultPath));
    SavePdf(options.resultPath, files.back());
  }
  summary.Print(files);
}

}  // namespace

void BuildReport(const TBuildOptions& options) {
  CheckResultPath(options.resultPath);
  TDataFile data;
  const bool withData = options.dataGiven || !options.dataPath.empty();
  if (withData) LoadDataFile(options.dataPath, data);
  BuildReport(options, data, withData);
}

void BuildReportWithData(const TBuildOptions& options, std::string_view dataText) {
  CheckResultPath(options.resultPath);
  TDataFile data;
  ReadDataText(dataText, options.dataPath, data);
  BuildReport(options, data, true);
}

namespace {

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("build", "Build a report from a template");
  auto options = std::make_shared<TBuildOptions>();
  cmd->add_option("TEMPLATE", options->templatePath, "the template (.docx)")->required();
  cmd->add_option("OUT", options->resultPath, "the result file (.docx, .pdf or .doc)")->required();
  cmd->add_option("--set", options->assignments, "a report variable's value: NAME=VALUE")->take_all();
  cmd->add_option("--data", options->dataPath,
                  "a JSON file with variables, data sets, band bindings and joins (-: standard input)");
  cmd->add_option("--pictures", options->picturesDir,
                  "the folder that pictures named by a path in the data come from (default: the data file's)");
  cmd->add_flag("--pdf", options->pdf, "also save the result as PDF beside it (LibreOffice converts it)");
  cmd->add_option_function<int>(
         "--pdf-workers", [](int workers) { dochost::SetPdfWorkers(workers); },
         "LibreOffice processes kept running for PDFs (0: a fresh one per conversion; default: a few)")
      ->check(CLI::Range(0, 64));
  cmd->add_flag("--all-stories", options->allStories,
                "fill report variables in headers, footers, footnotes and endnotes as well");
  cmd->add_flag("--strict", options->strict,
                "the template language's markers #[if …] #[else] #[end] stay plain text, as in the library");
  AddDbOptions(*cmd, options->db);
  cmd->callback([options, cmd] {
    options->dataGiven = cmd->count("--data") > 0;
    BuildReport(*options);
  });
});

}  // namespace
}  // namespace docmill::cli
