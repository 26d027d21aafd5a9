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

// Reads a data file in one streaming pass: the records under "datasets" go straight into
// data sets, so that many records never become a parsed tree (which takes several times the
// file's size and most of the loading time); everything else, the small part, is kept as a
// tree for the bindings.
class TDataFileReader : public nlohmann::json_sax<json> {
 public:
  json Rest;  // the file without its "datasets"
  bool RootIsObject = false;
  std::map<std::string, std::unique_ptr<TMemDataSet>> DataSets;

  bool null() override { return Scalar(nullptr, Variant::Null(), TFieldType::ftUnknown); }
  bool boolean(bool v) override { return Scalar(v, Variant(v), TFieldType::ftBoolean); }
  bool number_integer(number_integer_t v) override { return Scalar(v, Variant(int64_t{v}), TFieldType::ftInteger); }
  bool number_unsigned(number_unsigned_t v) override {
    return Scalar(v, Variant(static_cast<int64_t>(v)), TFieldType::ftInteger);
  }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(v, Variant(v), TFieldType::ftFloat); }
  bool string(string_t& v) override {
    if (InRecords()) return Field(Variant(std::move(v)), TFieldType::ftString);
    return Scalar(v, Variant(), TFieldType::ftString);
  }
  bool binary(binary_t&) override { return Scalar(nullptr, Variant::Null(), TFieldType::ftUnknown); }

  bool start_object(std::size_t) override {
    ++fDepth;
    if (fDepth == 1) {
      Rest = json::object();
      RootIsObject = true;
      fStack.push_back(&Rest);
    } else if (!InDataSets()) {
      fStack.push_back(Insert(json::object()));
    } else if (fDepth == 3) {
      Fail("Набор данных \"" + fName + "\" должен быть списком записей");
    } else if (fDepth == 4) {
      fRow.assign(fColumns.size(), Variant::Null());
    } else if (fDepth > 4) {
      FailField();
    }
    return true;
  }
  bool end_object() override {
    if (fDepth == 1 || !InDataSets()) {
      fStack.pop_back();
    } else if (fDepth == 4) {
      fRow.resize(fColumns.size(), Variant::Null());
      fRows.push_back(std::move(fRow));
      fRow.clear();
    }
    if (--fDepth == 1) fTopKey.clear();
    return true;
  }
  bool start_array(std::size_t) override {
    ++fDepth;
    if (fDepth == 1) {
      fStack.push_back(&Rest);  // not an object: reported after the pass
    } else if (!InDataSets()) {
      fStack.push_back(Insert(json::array()));
    } else if (fDepth == 3) {
      fColumns.clear();
      fIndex.clear();
      fTypes.clear();
      fRows.clear();
    } else if (fDepth == 4) {
      Fail("Запись набора данных \"" + fName + "\" должна быть объектом");
    } else if (fDepth > 4) {
      FailField();
    }
    return true;
  }
  bool end_array() override {
    if (fDepth == 1 || !InDataSets()) fStack.pop_back();
    else if (fDepth == 3) FinishDataSet();
    if (--fDepth == 1) fTopKey.clear();
    return true;
  }
  bool key(string_t& k) override {
    if (fDepth == 1) fTopKey = k;
    if (fDepth == 1 || !InDataSets()) {
      fPendingKey = k;
    } else if (fDepth == 2) {
      fName = k;
    } else if (fDepth == 4) {
      auto [it, added] = fIndex.emplace(k, fColumns.size());
      if (added) {
        fColumns.push_back(k);
        fTypes.push_back(TFieldType::ftUnknown);
      }
      fKey = k;
      fColumn = it->second;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fError = e.what();
    return false;
  }
  const std::string& Error() const { return fError; }

 private:
  // Below the "datasets" member: its data sets, their records and fields.
  bool InDataSets() const { return fDepth >= 2 && fTopKey == "datasets"; }
  bool InRecords() const { return InDataSets(); }
  [[noreturn]] void Fail(const std::string& message) { throw Exception(message); }
  [[noreturn]] void FailField() {
    Fail("Значение поля \"" + fKey + "\" набора данных \"" + fName + "\" не является ни числом, ни текстом");
  }

  json* Insert(json value) {
    if (fStack.empty()) return nullptr;
    json* top = fStack.back();
    if (top->is_object()) {
      json& slot = (*top)[fPendingKey];
      slot = std::move(value);
      return &slot;
    }
    top->push_back(std::move(value));
    return &top->back();
  }

  template <class T>
  bool Scalar(T&& treeValue, Variant v, TFieldType type) {
    if (InRecords()) return Field(std::move(v), type);
    Insert(json(std::forward<T>(treeValue)));
    return true;
  }

  bool Field(Variant v, TFieldType valueType) {
    if (fDepth == 2) Fail("Набор данных \"" + fName + "\" должен быть списком записей");
    if (fDepth == 3) Fail("Запись набора данных \"" + fName + "\" должна быть объектом");
    TFieldType& type = fTypes[fColumn];
    if (type == TFieldType::ftUnknown || (type == TFieldType::ftInteger && valueType == TFieldType::ftFloat))
      type = valueType;
    if (fRow.size() <= fColumn) fRow.resize(fColumns.size(), Variant::Null());
    fRow[fColumn] = std::move(v);
    return true;
  }

  void FinishDataSet() {
    auto dataSet = std::make_unique<TMemDataSet>();
    dataSet->SetName(fName);
    for (size_t c = 0; c < fColumns.size(); ++c)
      dataSet->AddColumn(fColumns[c], fTypes[c] == TFieldType::ftUnknown ? TFieldType::ftString : fTypes[c]);
    dataSet->Reserve(fRows.size());
    for (auto& row : fRows) {
      row.resize(fColumns.size(), Variant::Null());
      // A column with any fractional number is floating point throughout.
      for (size_t c = 0; c < fColumns.size(); ++c)
        if (fTypes[c] == TFieldType::ftFloat && row[c].VarType() == Variant::Type::Integer)
          row[c] = Variant(static_cast<double>(row[c].AsInteger()));
      dataSet->AppendRow(std::move(row));
    }
    fRows.clear();
    DataSets[fName] = std::move(dataSet);
  }

  int fDepth = 0;
  std::string fTopKey, fPendingKey, fName, fKey, fError;
  std::vector<json*> fStack;
  std::vector<std::string> fColumns;
  std::map<std::string, size_t> fIndex;
  std::vector<TFieldType> fTypes;
  std::vector<std::vector<Variant>> fRows;
  std::vector<Variant> fRow;
  size_t fColumn = 0;
};

void LoadDataFile(const std::string& path, TDataFile& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Не удалось открыть файл данных: \"" + path + "\"");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception("Не удалось прочитать файл данных: \"" + path + "\"");
  TDataFileReader reader;
  if (!json::sax_parse(text, &reader))
    throw Exception("Файл данных \"" + path + "\" не является JSON: " + reader.Error());
  if (!reader.RootIsObject) throw Exception("Файл данных \"" + path + "\" должен содержать объект");
  data.document = std::move(reader.Rest);
  for (auto& [name, dataSet] : reader.DataSets) {
    data.variables[name] = dataSet.get();
    data.dataSets[name] = std::move(dataSet);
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
