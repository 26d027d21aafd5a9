// The data file of docmill build --data, read once: its records straight into packed data
// sets, and its other members ("variables", "bands", "joins") into a small tree that the
// bindings are applied from. A file that is not JSON, or whose records or members are of the
// wrong shape, is refused with a message that names the member as it stands in the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docmill/data/db.h"

namespace docmill::cli {

struct TJsonMember;

// A JSON value as the data file holds it; an object's members keep the order of the file, and a
// name given twice keeps its first place and its last value.
struct TJsonValue {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  // Out of line, where a member is a complete type.
  TJsonValue();
  TJsonValue(const TJsonValue&);
  TJsonValue(TJsonValue&&) noexcept;
  TJsonValue& operator=(const TJsonValue&);
  TJsonValue& operator=(TJsonValue&&) noexcept;
  ~TJsonValue();

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;  // a whole number beyond the signed 64-bit range
  double number = 0;
  std::string text;
  std::vector<TJsonValue> items;
  std::vector<TJsonMember> members;

  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  // The member of that name, or nullptr.
  const TJsonValue* Find(std::string_view name) const;
  // The value as compact JSON text, for a message that quotes it.
  std::string Dump() const;
};

struct TJsonMember {
  std::string name;
  TJsonValue value;
};

struct TDataFile {
  TJsonValue sections;  // its members: every top-level member but "datasets"
  std::map<std::string, std::unique_ptr<TMemDataSet>> dataSets;
  std::map<std::string, TDataSet*> variables;  // the variables that bands are bound through
};

// Reads the file at `path`, or standard input for "-".
void LoadDataFile(const std::string& path, TDataFile& data);
// Reads a data file's text; `path` names it in messages.
void ReadDataText(std::string_view text, const std::string& path, TDataFile& data);

// Where a data set's record stands in the file: "datasets.NAME[record]".
std::string RecordMember(const std::string& dataSet, size_t record);

}  // namespace docmill::cli
