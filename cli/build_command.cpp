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

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "build_command.h"
#include "command.h"
#include "docmill/engine/doc_mill.h"

namespace docmill::cli {
namespace {

using nlohmann::json;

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

// The records under "datasets" go straight from a simdjson parse into data sets: a report's
// records are most of the file, and simdjson reads them an order of magnitude faster than a
// tree or event parser. Everything else, the small part, becomes an nlohmann tree for the
// bindings.
[[noreturn]] void FailField(const std::string& field, const std::string& dataSet) {
  throw Exception("Значение поля \"" + field + "\" набора данных \"" + dataSet + "\" не является ни числом, ни текстом");
}

json TreeOf(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      json out = json::object();
      for (auto [key, value] : e.get_object()) out[std::string(key)] = TreeOf(value);
      return out;
    }
    case simdjson::dom::element_type::ARRAY: {
      json out = json::array();
      for (simdjson::dom::element value : e.get_array()) out.push_back(TreeOf(value));
      return out;
    }
    case simdjson::dom::element_type::INT64: return int64_t(e);
    case simdjson::dom::element_type::UINT64: return uint64_t(e);
    case simdjson::dom::element_type::DOUBLE: return double(e);
    case simdjson::dom::element_type::STRING: return std::string(std::string_view(e));
    case simdjson::dom::element_type::BOOL: return bool(e);
    case simdjson::dom::element_type::NULL_VALUE: break;
  }
  return nullptr;
}

std::unique_ptr<TMemDataSet> ReadDataSet(const std::string& name, simdjson::dom::element records) {
  simdjson::dom::array list;
  if (records.get_array().get(list)) throw Exception("Набор данных \"" + name + "\" должен быть списком записей");
  // A data set's columns are the keys of its records in order of first appearance.
  std::vector<std::string> columns;
  std::map<std::string, size_t, std::less<>> index;
  std::vector<TFieldType> types;
  std::vector<std::vector<Variant>> rows;
  rows.reserve(list.size());
  for (simdjson::dom::element record : list) {
    simdjson::dom::object fields;
    if (record.get_object().get(fields)) throw Exception("Запись набора данных \"" + name + "\" должна быть объектом");
    std::vector<Variant> row(columns.size());
    size_t column = static_cast<size_t>(-1);
    for (auto [key, value] : fields) {
      // Records name the same columns in the same order: most keys are the next column.
      if (column + 1 < columns.size() && columns[column + 1] == key) {
        ++column;
      } else if (auto it = index.find(key); it != index.end()) {
        column = it->second;
      } else {
        column = columns.size();
        index.emplace(std::string(key), column);
        columns.emplace_back(key);
        types.push_back(TFieldType::ftUnknown);
      }
      if (row.size() <= column) row.resize(columns.size());
      Variant v;
      TFieldType type;
      switch (value.type()) {
        case simdjson::dom::element_type::INT64: v = Variant(int64_t(value)), type = TFieldType::ftInteger; break;
        case simdjson::dom::element_type::UINT64:
          v = Variant(static_cast<int64_t>(uint64_t(value))), type = TFieldType::ftInteger;
          break;
        case simdjson::dom::element_type::DOUBLE: v = Variant(double(value)), type = TFieldType::ftFloat; break;
        case simdjson::dom::element_type::STRING:
          v = Variant(std::string(std::string_view(value))), type = TFieldType::ftString;
          break;
        case simdjson::dom::element_type::BOOL: v = Variant(bool(value)), type = TFieldType::ftBoolean; break;
        case simdjson::dom::element_type::NULL_VALUE: v = Variant::Null(), type = TFieldType::ftUnknown; break;
        default: FailField(columns[column], name);
      }
      // A column takes the type of its first value; one fractional number makes it floating point.
      TFieldType& columnType = types[column];
      if (columnType == TFieldType::ftUnknown || (columnType == TFieldType::ftInteger && type == TFieldType::ftFloat))
        columnType = type;
      row[column] = std::move(v);
    }
    rows.push_back(std::move(row));
  }
  auto dataSet = std::make_unique<TMemDataSet>();
  dataSet->SetName(name);
  for (size_t c = 0; c < columns.size(); ++c)
    dataSet->AddColumn(columns[c], types[c] == TFieldType::ftUnknown ? TFieldType::ftString : types[c]);
  dataSet->Reserve(rows.size());
  for (auto& row : rows) {
    row.resize(columns.size(), Variant::Null());
    for (size_t c = 0; c < columns.size(); ++c)
      if (types[c] == TFieldType::ftFloat && row[c].VarType() == Variant::Type::Integer)
        row[c] = Variant(static_cast<double>(row[c].AsInteger()));
    dataSet->AppendRow(std::move(row));
  }
  return dataSet;
}

void ReadDataFile(const simdjson::padded_string& text, const std::string& path, TDataFile& data);

void LoadDataFile(const std::string& path, TDataFile& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Не удалось открыть файл данных: \"" + path + "\"");
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(path, sizeError);
  if (sizeError) throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
  simdjson::padded_string text(static_cast<size_t>(size));
  if (!in.read(text.data(), static_cast<std::streamsize>(size)))
    throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
  ReadDataFile(text, path, data);
}

// Reads the data file's text; `path` names it in messages.
void ReadDataFile(const simdjson::padded_string& text, const std::string& path, TDataFile& data) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text).get(root))
    throw Exception("Файл данных \"" + path + "\" не является JSON: " + simdjson::error_message(error));
  simdjson::dom::object top;
  if (root.get_object().get(top)) throw Exception("Файл данных \"" + path + "\" должен содержать объект");
  data.document = json::object();
  for (auto [key, value] : top) {
    if (key != "datasets") {
      data.document[std::string(key)] = TreeOf(value);
      continue;
    }
    simdjson::dom::object sets;
    if (value.get_object().get(sets)) throw Exception("Наборы данных (\"datasets\") задаются объектом: имя — список записей");
    for (auto [name, records] : sets) {
      std::string setName(name);
      data.dataSets[setName] = ReadDataSet(setName, records);
      data.variables[setName] = data.dataSets[setName].get();
    }
  }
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

void BuildReport(const TBuildOptions& options, TDataFile& data, bool withData) {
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
    if (withData) ApplyData(mill, data);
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

}  // namespace

void BuildReport(const TBuildOptions& options) {
  TDataFile data;
  if (!options.dataPath.empty()) LoadDataFile(options.dataPath, data);
  BuildReport(options, data, !options.dataPath.empty());
}

void BuildReportWithData(const TBuildOptions& options, std::string_view dataText) {
  TDataFile data;
  ReadDataFile(simdjson::padded_string(dataText), options.dataPath, data);
  BuildReport(options, data, true);
}

namespace {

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
