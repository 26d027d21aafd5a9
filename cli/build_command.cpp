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
// strings, Boolean for true/false; null is a null field and a missing key too. A whole
// number beyond the signed 64-bit range keeps its digits (as text) in a variable and in a
// whole-numbered column; one beyond 64 bits is refused, as is a key that the engine's signed
// 32-bit keys cannot hold.
#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "build_output.h"
#include "build_command.h"
#include "command.h"
#include "db_source.h"
#include "docmill/engine/doc_mill.h"

namespace docmill::cli {
namespace {

using nlohmann::json;

// The data sets of a data file, and the variables the bands are bound through.
struct TDataFile {
  json document;
  std::map<std::string, std::unique_ptr<TMemDataSet>> dataSets;
  std::map<std::string, TDataSet*> variables;
};

// The text of a whole number too large for a signed 64-bit one: kept exactly as written.
std::string UnsignedText(uint64_t value) { return std::to_string(value); }

// A variable's value: `what` names it in the message, `member` is where it stands in the file.
Variant JsonValue(const json& v, const std::string& what, const std::string& member) {
  switch (v.type()) {
    case json::value_t::null: return Variant::Null();
    case json::value_t::boolean: return Variant(v.get<bool>());
    case json::value_t::number_integer: return Variant(v.get<int64_t>());
    case json::value_t::number_unsigned: {
      const uint64_t value = v.get<uint64_t>();
      if (value > static_cast<uint64_t>(INT64_MAX)) return Variant(UnsignedText(value));
      return Variant(static_cast<int64_t>(value));
    }
    case json::value_t::number_float: return Variant(v.get<double>());
    case json::value_t::string: return Variant(v.get<std::string>());
    default: throw Exception("Значение " + what + " (\"" + member + "\") не является ни числом, ни текстом");
  }
}

// The records under "datasets" go straight from a simdjson parse into data sets: a report's
// records are most of the file, and simdjson reads them an order of magnitude faster than a
// tree or event parser. Everything else, the small part, becomes an nlohmann tree for the
// bindings.
std::string RecordMember(const std::string& dataSet, size_t record) {
  return "datasets." + dataSet + "[" + std::to_string(record) + "]";
}

[[noreturn]] void FailField(const std::string& field, const std::string& dataSet, size_t record) {
  throw Exception("Значение поля \"" + field + "\" набора данных \"" + dataSet + "\" (\"" +
                  RecordMember(dataSet, record) + "." + field + "\") не является ни числом, ни текстом");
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
  if (records.get_array().get(list))
    throw Exception("Набор данных \"" + name + "\" (\"datasets." + name + "\") должен быть списком записей");
  // A data set's columns are the keys of its records in order of first appearance.
  std::vector<std::string> columns;
  std::map<std::string, size_t, std::less<>> index;
  std::vector<TFieldType> types;
  std::vector<std::vector<Variant>> rows;
  rows.reserve(list.size());
  // Whole numbers beyond the signed 64-bit range: written as text in a whole-numbered column,
  // as the nearest double in a floating-point one, once the columns' types are known.
  struct TUnsigned {
    size_t row, column;
    uint64_t value;
  };
  std::vector<TUnsigned> unsignedValues;
  for (simdjson::dom::element record : list) {
    simdjson::dom::object fields;
    if (record.get_object().get(fields))
      throw Exception("Запись набора данных \"" + name + "\" (\"" + RecordMember(name, rows.size()) +
                      "\") должна быть объектом");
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
          if (uint64_t u = uint64_t(value); u > static_cast<uint64_t>(INT64_MAX)) {
            unsignedValues.push_back({rows.size(), column, u});
            v = Variant(UnsignedText(u));
          } else {
            v = Variant(static_cast<int64_t>(u));
          }
          type = TFieldType::ftInteger;
          break;
        case simdjson::dom::element_type::DOUBLE: v = Variant(double(value)), type = TFieldType::ftFloat; break;
        case simdjson::dom::element_type::STRING:
          v = Variant(std::string(std::string_view(value))), type = TFieldType::ftString;
          break;
        case simdjson::dom::element_type::BOOL: v = Variant(bool(value)), type = TFieldType::ftBoolean; break;
        case simdjson::dom::element_type::NULL_VALUE: v = Variant::Null(), type = TFieldType::ftUnknown; break;
        default: FailField(columns[column], name, rows.size());
      }
      // A column takes the type of its first value; one fractional number makes it floating point.
      TFieldType& columnType = types[column];
      if (columnType == TFieldType::ftUnknown || (columnType == TFieldType::ftInteger && type == TFieldType::ftFloat))
        columnType = type;
      row[column] = std::move(v);
    }
    rows.push_back(std::move(row));
  }
  for (const TUnsigned& u : unsignedValues)
    if (types[u.column] == TFieldType::ftFloat) rows[u.row][u.column] = Variant(static_cast<double>(u.value));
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

// Finds the number that simdjson refused (a whole number beyond 64 bits, or one beyond the
// range of a double) and names where it stands, as simdjson does not say.
class TNumberLocator : public nlohmann::json_sax<json> {
 public:
  std::string message;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (text.find_first_of(".eE") == std::string::npos)
      message = "Целое число " + text + " (\"" + Member() + "\") не помещается в 64 бита: такое число задаётся текстом";
    return message.empty() && Value();
  }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    fPath.push_back({false, {}, 0});
    return true;
  }
  bool key(string_t& name) override {
    fPath.back().key = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    fPath.push_back({true, {}, 0});
    return true;
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) override {
    // 406: a number beyond the range of a double.
    if (error.id == 406) message = "Число " + token + " (\"" + Member() + "\") слишком велико";
    return false;
  }

 private:
  struct TStep {
    bool array;
    std::string key;
    size_t index;
  };
  std::string Member() const {
    std::string out;
    for (const TStep& step : fPath) {
      if (step.array) out += "[" + std::to_string(step.index) + "]";
      else out += (out.empty() ? "" : ".") + step.key;
    }
    return out;
  }
  // A value ends: the enclosing array moves on to its next element.
  bool Value() {
    if (!fPath.empty() && fPath.back().array) ++fPath.back().index;
    return true;
  }
  bool Close() {
    fPath.pop_back();
    return Value();
  }
  std::vector<TStep> fPath;
};

void ReadDataFile(const simdjson::padded_string& text, const std::string& path, TDataFile& data);

void LoadDataFile(const std::string& path, TDataFile& data) {
  simdjson::padded_string text;
  if (path == "-") {
    // Standard input: a pipe has no size to ask for.
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw Exception("Не удалось прочитать файл данных со стандартного ввода");
    text = simdjson::padded_string(all);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception("Не удалось открыть файл данных: \"" + path + "\"");
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    if (sizeError) throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
    text = simdjson::padded_string(static_cast<size_t>(size));
    if (!in.read(text.data(), static_cast<std::streamsize>(size)))
      throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
  }
  ReadDataFile(text, path, data);
}

// Reads the data file's text; `path` names it in messages.
void ReadDataFile(const simdjson::padded_string& text, const std::string& path, TDataFile& data) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text).get(root)) {
    if (error == simdjson::NUMBER_ERROR) {
      TNumberLocator locator;
      json::sax_parse(std::string_view(text.data(), text.size()), &locator);
      if (!locator.message.empty()) throw Exception("Файл данных \"" + path + "\": " + locator.message);
    }
    throw Exception("Файл данных \"" + path + "\" не является JSON: " + simdjson::error_message(error));
  }
  simdjson::dom::object top;
  if (root.get_object().get(top)) throw Exception("Файл данных \"" + path + "\" должен содержать объект");
  data.document = json::object();
  for (auto [key, value] : top) {
    if (key != "datasets" && key != "variables" && key != "bands" && key != "joins")
      throw Exception("Файл данных \"" + path +
                      "\" состоит из разделов \"variables\", \"datasets\", \"bands\" и \"joins\"; раздела \"" +
                      std::string(key) + "\" в нём быть не может");
    if (key != "datasets") {
      data.document[std::string(key)] = TreeOf(value);
      continue;
    }
    simdjson::dom::object sets;
    if (value.get_object().get(sets))
      throw Exception("Наборы данных (\"datasets\") задаются объектом: имя — список записей");
    for (auto [name, records] : sets) {
      std::string setName(name);
      data.dataSets[setName] = ReadDataSet(setName, records);
      data.variables[setName] = data.dataSets[setName].get();
    }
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

const char* const kKeyRange = "целым числом от -2147483648 до 2147483647";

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
    throw Exception("Ключ связи \"" + field->FieldName() + "\" (\"" + RecordMember(dataSetName, record) + "." +
                    field->FieldName() + "\") должен быть " + kKeyRange + ", а не " + text);
  }
  dataSet.First();
}

const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Applies the data file inside OnReadMaket: values, band bindings, joins. Each member is
// checked for its shape before it is used, and a message names it as it stands in the file.
void ApplyData(TDocMill& mill, TDataFile& data) {
  const json& doc = data.document;
  if (const json* variables = Member(doc, "variables")) {
    if (!variables->is_object()) throw Exception("Переменные (\"variables\") задаются объектом: имя — значение");
    for (const auto& [name, value] : variables->items())
      mill.SetValue(name, JsonValue(value, "переменной \"" + name + "\"", "variables." + name));
  }
  std::map<std::string, std::string> bandDataSets;
  if (const json* bands = Member(doc, "bands")) {
    if (!bands->is_object())
      throw Exception("Секции (\"bands\") задаются объектом: имя секции — её набор данных и поля");
    for (const auto& [bandName, binding] : bands->items()) {
      const std::string at = "bands." + bandName;
      const std::string quoted = "секции \"" + bandName + "\" (\"" + at;
      if (!binding.is_object())
        throw Exception("Секция \"" + bandName + "\" (\"" + at +
                        "\") задаётся объектом: {\"dataset\": набор данных, \"fields\": {переменная: поле}}");
      for (const auto& [member, unused] : binding.items())
        if (member != "dataset" && member != "fields")
          throw Exception("У секции \"" + bandName + "\" (\"" + at +
                          "\") есть только члены \"dataset\" и \"fields\", а не \"" + member + "\"");
      TDataBand* band = mill.Bands(bandName);
      if (!band) throw Exception("Секция \"" + bandName + "\" не найдена в указанном шаблоне");
      const json* dataSetMember = Member(binding, "dataset");
      if (!dataSetMember || !dataSetMember->is_string())
        throw Exception("Набор данных " + quoted + ".dataset\") задаётся именем из \"datasets\"");
      const std::string dataSetName = dataSetMember->get<std::string>();
      auto variable = data.variables.find(dataSetName);
      if (variable == data.variables.end())
        throw Exception("Набор данных \"" + dataSetName + "\" " + quoted + ".dataset\") не описан в файле данных");
      band->AssignDataSet(&variable->second);
      bandDataSets[bandName] = dataSetName;
      const json* fields = Member(binding, "fields");
      if (!fields) continue;
      if (!fields->is_object())
        throw Exception("Поля " + quoted +
                        ".fields\") задаются объектом: переменная — имя поля или пара [имя, формат]");
      for (const auto& [varName, field] : fields->items()) {
        const std::string fieldAt = at + ".fields." + varName;
        if (field.is_string()) {
          band->SetField(varName, field.get<std::string>(), "");
          continue;
        }
        if (!field.is_array() || field.size() != 2 || !field[0].is_string() || !field[1].is_string())
          throw Exception("Поле переменной \"" + varName + "\" секции \"" + bandName + "\" (\"" + fieldAt +
                          "\") задаётся именем или парой [имя, формат]");
        const std::string format = field[1].get<std::string>();
        // A band's format formats the field's numeric value: it is tried on a number here,
        // so that a wrong one is named before anything is written.
        if (!format.empty()) {
          try {
            docmill::Format(format, {0.0});
          } catch (const EConvertError&) {
            throw Exception(
                "Формат \"" + format + "\" (\"" + fieldAt +
                "[1]\") не подходит для числа: нужна одна подстановка %f, %g, %e или %n, например \"%10.2f\"");
          }
        }
        band->SetField(varName, field[0].get<std::string>(), format);
      }
    }
  }
  if (const json* joins = Member(doc, "joins")) {
    const char* const kJoinShape = "{\"key\": поле, \"bands\": [[секция, значение ключа], [секция, значение ключа]]}";
    if (!joins->is_array())
      throw Exception(std::string("Связи секций (\"joins\") задаются списком: [") + kJoinShape + ", …]");
    for (size_t j = 0; j < joins->size(); ++j) {
      const json& join = (*joins)[j];
      const std::string at = "joins[" + std::to_string(j) + "]";
      if (!join.is_object()) throw Exception("Связь секций (\"" + at + "\") задаётся объектом: " + kJoinShape);
      const json* key = Member(join, "key");
      if (!key || !key->is_string()) throw Exception("Ключ связи (\"" + at + ".key\") задаётся именем поля");
      const json* bands = Member(join, "bands");
      if (!bands || !bands->is_array() || bands->size() != 2)
        throw Exception("Связь секций (\"" + at +
                        ".bands\") задаёт ровно две секции: [[секция, значение ключа], [секция, значение ключа]]");
      std::string names[2];
      int32_t values[2];
      for (size_t b = 0; b < 2; ++b) {
        const json& pair = (*bands)[b];
        const std::string pairAt = at + ".bands[" + std::to_string(b) + "]";
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
          throw Exception("Секция связи (\"" + pairAt + "\") задаётся парой [имя секции, значение ключа]");
        names[b] = pair[0].get<std::string>();
        const json& value = pair[1];
        const bool fits = (value.is_number_integer() && !value.is_number_unsigned() &&
                           value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX) ||
                          (value.is_number_unsigned() && value.get<uint64_t>() <= INT32_MAX);
        if (!fits)
          throw Exception("Значение ключа секции \"" + names[b] + "\" (\"" + pairAt + "[1]\") должно быть " +
                          kKeyRange + ", а не " + value.dump());
        values[b] = static_cast<int32_t>(value.get<int64_t>());
      }
      mill.JoinBands(key->get<std::string>(), names[0], values[0], names[1], values[1]);
      for (const std::string& name : names)
        if (auto bound = bandDataSets.find(name); bound != bandDataSets.end())
          CheckKeys(bound->second, *data.variables.at(bound->second), key->get<std::string>());
    }
  }
}

void BuildReport(const TBuildOptions& options, TDataFile& data, bool withData) {
  TBuildSummary summary;
  TDbSource db;
  db.Open(options.db);
  for (const auto& [name, dataSet] : db.DataSets()) {
    if (data.variables.count(name))
      throw Exception("Набор данных \"" + name + "\" задан и в файле данных, и запросом --query");
    data.variables[name] = dataSet;
  }
  ShowConversionsOnTerminal();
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
  mill.SetAllStories(options.allStories);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    if (withData) ApplyData(mill, data);
    for (const auto& [name, value] : values) mill.SetValue(name, value);
    summary.TakeBands(mill);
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
  std::vector<std::string> files = {options.resultPath};
  if (options.pdf && !IsPdf(options.resultPath)) {
    files.push_back(PdfBeside(options.resultPath));
    SavePdf(options.resultPath, files.back());
  }
  summary.Print(files);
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
  cmd->add_option("--data", options->dataPath,
                  "a JSON file with variables, data sets, band bindings and joins (-: standard input)");
  cmd->add_flag("--pdf", options->pdf, "also save the result as PDF beside it (LibreOffice converts it)");
  cmd->add_flag("--all-stories", options->allStories,
                "fill report variables in headers, footers, footnotes and endnotes as well");
  AddDbOptions(*cmd, options->db);
  cmd->callback([options] { BuildReport(*options); });
});

}  // namespace
}  // namespace docmill::cli
