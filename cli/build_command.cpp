// docmill build TEMPLATE OUT [--set NAME=VALUE ...] [--data FILE.json]: a report built by
// the engine from values on the command line and data sets in a JSON file, for callers that
// do not write C++. Progress goes to the terminal.
//
// The JSON file:
//   {"variables": {"curDate": "31.12.2011"},
//    "datasets": {"Query1": [{"P_NAME": "Иванов", "GRID": 0, "TADD": 1234.5}, ...]},
//    "bands": {"R": {"dataset": "Query1", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%10.2f"]}}},
//    "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]}
// A data set's columns are the keys of its records in order of first appearance; a column
// is whole-numbered when all its numbers are, floating point when any is not, text for
// strings, Boolean for true/false; null is a null field and a missing key too.
#include <fmt/core.h>

#include <fstream>
#include <map>
#include <iterator>
#include <nlohmann/json.hpp>

#include "command.h"
#include "docmill/engine/doc_mill.h"

namespace docmill::cli {
namespace {

using nlohmann::json;

struct TBuildOptions {
  std::string templatePath, resultPath, dataPath;
  std::vector<std::string> assignments;
};

// The data sets of a data file, and the variables the bands are bound through.
struct TDataFile {
  json document;
  std::map<std::string, std::unique_ptr<TMemDataSet>> dataSets;
  std::map<std::string, TMemDataSet*> variables;
};

Variant JsonValue(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return Variant::Null();
    case json::value_t::boolean: return Variant(v.get<bool>());
    case json::value_t::number_integer: return Variant(v.get<int64_t>());
    case json::value_t::number_unsigned: return Variant(static_cast<int64_t>(v.get<uint64_t>()));
    case json::value_t::number_float: return Variant(v.get<double>());
    case json::value_t::string: return Variant(v.get<std::string>());
    default: throw Exception("Значение " + v.dump() + " не является ни числом, ни текстом");
  }
}

std::unique_ptr<TMemDataSet> LoadDataSet(const std::string& name, const json& records) {
  if (!records.is_array()) throw Exception("Набор данных \"" + name + "\" должен быть списком записей");
  std::vector<std::string> columns;
  std::map<std::string, size_t> index;
  std::vector<TFieldType> types;
  for (const json& record : records) {
    if (!record.is_object()) throw Exception("Запись набора данных \"" + name + "\" должна быть объектом");
    for (const auto& [key, value] : record.items()) {
      auto [it, added] = index.emplace(key, columns.size());
      if (added) {
        columns.push_back(key);
        types.push_back(TFieldType::ftUnknown);
      }
      TFieldType& type = types[it->second];
      TFieldType valueType = value.is_null()             ? TFieldType::ftUnknown
                             : value.is_boolean()        ? TFieldType::ftBoolean
                             : value.is_number_integer() ? TFieldType::ftInteger
                             : value.is_number()         ? TFieldType::ftFloat
                                                         : TFieldType::ftString;
      if (type == TFieldType::ftUnknown || (type == TFieldType::ftInteger && valueType == TFieldType::ftFloat))
        type = valueType;
    }
  }
  auto dataSet = std::make_unique<TMemDataSet>();
  dataSet->SetName(name);
  for (size_t c = 0; c < columns.size(); ++c)
    dataSet->AddColumn(columns[c], types[c] == TFieldType::ftUnknown ? TFieldType::ftString : types[c]);
  dataSet->Reserve(records.size());
  for (const json& record : records) {
    std::vector<Variant> row(columns.size(), Variant::Null());
    for (const auto& [key, value] : record.items()) {
      size_t c = index[key];
      row[c] = types[c] == TFieldType::ftFloat && value.is_number() ? Variant(value.get<double>()) : JsonValue(value);
    }
    dataSet->AppendRow(std::move(row));
  }
  return dataSet;
}

void LoadDataFile(const std::string& path, TDataFile& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Не удалось открыть файл данных: \"" + path + "\"");
  // Parsing from memory is several times faster than from the stream.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
  try {
    data.document = json::parse(text);
    std::string().swap(text);
  } catch (const json::exception& e) {
    throw Exception("Файл данных \"" + path + "\" не является JSON: " + e.what());
  }
  if (!data.document.is_object()) throw Exception("Файл данных \"" + path + "\" должен содержать объект");
  if (auto it = data.document.find("datasets"); it != data.document.end())
    for (const auto& [name, records] : it->items()) {
      data.dataSets[name] = LoadDataSet(name, records);
      data.variables[name] = data.dataSets[name].get();
    }
  // The records now live in the data sets; the parsed copy is not needed any more.
  data.document.erase("datasets");
}

// Applies the data file inside OnReadMaket: values, band bindings, joins.
void ApplyData(TDocMill& mill, TDataFile& data) {
  const json& doc = data.document;
  if (auto it = doc.find("variables"); it != doc.end())
    for (const auto& [name, value] : it->items()) mill.SetValue(name, JsonValue(value));
  if (auto it = doc.find("bands"); it != doc.end())
    for (const auto& [bandName, binding] : it->items()) {
      TDataBand* band = mill.Bands(bandName);
      if (!band) throw Exception("Секция \"" + bandName + "\" не найдена в указанном шаблоне");
      std::string dataSetName = binding.value("dataset", "");
      auto variable = data.variables.find(dataSetName);
      if (variable == data.variables.end())
        throw Exception("Набор данных \"" + dataSetName + "\" секции \"" + bandName + "\" не описан в файле данных");
      band->AssignDataSet(&variable->second);
      if (auto fields = binding.find("fields"); fields != binding.end())
        for (const auto& [varName, field] : fields->items()) {
          if (field.is_string()) band->SetField(varName, field.get<std::string>(), "");
          else if (field.is_array() && field.size() == 2 && field[0].is_string() && field[1].is_string())
            band->SetField(varName, field[0].get<std::string>(), field[1].get<std::string>());
          else throw Exception("Поле переменной \"" + varName + "\" секции \"" + bandName +
                               "\" задаётся именем или парой [имя, формат]");
        }
    }
  if (auto it = doc.find("joins"); it != doc.end())
    for (const json& join : *it) {
      const json& bands = join.at("bands");
      if (!bands.is_array() || bands.size() != 2) throw Exception("Связь секций задаёт ровно две секции");
      mill.JoinBands(join.at("key").get<std::string>(), bands[0].at(0).get<std::string>(), bands[0].at(1).get<int32_t>(),
                     bands[1].at(0).get<std::string>(), bands[1].at(1).get<int32_t>());
    }
}

void BuildReport(const TBuildOptions& options) {
  TDataFile data;
  if (!options.dataPath.empty()) LoadDataFile(options.dataPath, data);
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& a : options.assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) throw Exception("--set ожидает ИМЯ=ЗНАЧЕНИЕ, а не \"" + a + "\"");
    values.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  TDocMill mill;
  mill.SetTemplateDocFileName(options.templatePath);
  mill.SetResultDocFileName(options.resultPath);
  mill.SetShowResult(false);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    if (!options.dataPath.empty()) ApplyData(mill, data);
    for (const auto& [name, value] : values) mill.SetValue(name, value);
  }));
  try {
    mill.Build();
  } catch (...) {
    try {
      mill.Quit();
    } catch (...) {
      // The build's own error is the one to report.
    }
    throw;
  }
  mill.Quit();
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("build", "Build a report from a template");
  auto options = std::make_shared<TBuildOptions>();
  cmd->add_option("TEMPLATE", options->templatePath, "the template (.docx)")->required();
  cmd->add_option("OUT", options->resultPath, "the result file")->required();
  cmd->add_option("--set", options->assignments, "a report variable's value: NAME=VALUE")->take_all();
  cmd->add_option("--data", options->dataPath, "a JSON file with variables, data sets, band bindings and joins");
  cmd->callback([options] { BuildReport(*options); });
});

}  // namespace
}  // namespace docmill::cli
