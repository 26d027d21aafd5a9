// The variant type: unassigned, null, Boolean, whole number, floating point, text, date and
// date-time, with the platform's conversion to text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "docmill/rtl/sysutils.h"

namespace docmill {

class Variant {
 public:
  enum class Type { Unassigned, Null, Boolean, Integer, Float, Text, Date, DateTime };

  Variant() = default;
  Variant(bool v) : fType(Type::Boolean), fValue(v) {}
  Variant(int v) : fType(Type::Integer), fValue(int64_t{v}) {}
  Variant(unsigned v) : fType(Type::Integer), fValue(int64_t{v}) {}
  Variant(int64_t v) : fType(Type::Integer), fValue(v) {}
  Variant(uint16_t v) : fType(Type::Integer), fValue(int64_t{v}) {}
  Variant(double v) : fType(Type::Float), fValue(v) {}
  Variant(std::string v) : fType(Type::Text), fValue(std::move(v)) {}
  Variant(const char* v) : fType(Type::Text), fValue(std::string(v)) {}

  static Variant Null() {
    Variant v;
    v.fType = Type::Null;
    return v;
  }
  static Variant Date(TDateTime d) {
    Variant v(d);
    v.fType = Type::Date;
    return v;
  }
  static Variant DateTime(TDateTime d) {
    Variant v(d);
    v.fType = Type::DateTime;
    return v;
  }

  Type VarType() const { return fType; }
  bool IsUnassigned() const { return fType == Type::Unassigned; }
  bool IsNull() const { return fType == Type::Null; }
  // Unassigned or null.
  bool IsEmpty() const { return fType == Type::Unassigned || fType == Type::Null; }

  // The platform's text of the value: "" for unassigned and null, "True"/"False", decimal
  // numbers with the locale's separator, dates in the short date format.
  std::string AsString(const TFormatSettings& settings = FormatSettings()) const;
  // Numeric value; text is parsed with the locale's separator. Raises EConvertError.
  double AsFloat() const;
  int64_t AsInteger() const;
  bool AsBoolean() const;

  // Makes this a text value, reusing the text it holds already: a reader that decodes one
  // value after another into the same Variant allocates only when a text outgrows the last.
  void SetText(std::string_view text) {
    if (fType == Type::Text) {
      std::get<std::string>(fValue).assign(text);
    } else {
      fValue.emplace<std::string>(text);
      fType = Type::Text;
    }
  }

  bool operator==(const Variant& other) const = default;

 private:
  Type fType = Type::Unassigned;
  std::variant<std::monostate, bool, int64_t, double, std::string> fValue;
};

}  // namespace docmill
