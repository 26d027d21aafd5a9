/*
 * Converts a Variant to text, number or Boolean by switching on its type tag, which says which
 * alternative of the stored value to read. AsInteger and AsBoolean handle their own type and text
 * first and leave the rest to AsFloat. Text that cannot be read as the wanted type raises
 * EConvertError.
 */
#include "docmill/rtl/variant.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace docmill {

std::string Variant::AsString(const TFormatSettings& settings) const {
  switch (fType) {
    case Type::Unassigned:
    case Type::Null: return {};
    case Type::Boolean: return std::get<bool>(fValue) ? "True" : "False";
    case Type::Integer: return IntToStr(std::get<int64_t>(fValue));
    case Type::Float: return FloatToStr(std::get<double>(fValue), settings);
    case Type::Text: return std::get<std::string>(fValue);
    case Type::Date: return DateToStr(std::get<double>(fValue), settings);
    case Type::DateTime: return DateTimeToStr(std::get<double>(fValue), settings);
  }
  return {};
}

double Variant::AsFloat() const {
  switch (fType) {
    case Type::Unassigned:
    case Type::Null: return 0;
    // True counts as -1, so AsInteger gives -1 for it as well.
    case Type::Boolean: return std::get<bool>(fValue) ? -1 : 0;
    case Type::Integer: return static_cast<double>(std::get<int64_t>(fValue));
    case Type::Float:
    case Type::Date:
    case Type::DateTime: return std::get<double>(fValue);
    case Type::Text: {
      std::string t = Trim(std::get<std::string>(fValue));
      // With ',' as the separator both "3,5" and "3.5" read as 3.5. The separator comes from the
      // shared settings, not from those passed to AsString.
      for (char& c : t)
        if (c == FormatSettings().DecimalSeparator) c = '.';
      // Read with from_chars: strtod follows the process's LC_NUMERIC, which a Qt program
      // sets from the user's locale.
      const char* first = t.c_str();
      const char* last = first + t.size();
      // from_chars accepts a minus sign but no plus.
      if (first != last && *first == '+') ++first;
      double v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (t.empty() || ec != std::errc() || end != last)
        throw EConvertError("'" + std::get<std::string>(fValue) + "' is not a valid floating point value");
      return v;
    }
  }
  return 0;
}

int64_t Variant::AsInteger() const {
  if (fType == Type::Integer) return std::get<int64_t>(fValue);
  if (fType == Type::Text) {
    const std::string& t = std::get<std::string>(fValue);
    std::string s = Trim(t);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // look like a failure.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE)
      throw EConvertError("'" + t + "' is not a valid integer value");
    return v;
  }
  double f = AsFloat();
  // The limit lies just under 2^63, about 9.22e18, keeping llround within int64_t. Halves round
  // away from zero: 2.5 gives 3.
  if (!std::isfinite(f) || std::fabs(f) > 9.2e18) throw EConvertError("Integer overflow");
  return std::llround(f);
}

bool Variant::AsBoolean() const {
  if (fType == Type::Boolean) return std::get<bool>(fValue);
  if (fType == Type::Text) {
    std::string t = AnsiLowerCase(Trim(std::get<std::string>(fValue)));
    if (t == "true") return true;
    if (t == "false") return false;
  }
  // Other text must be a number: "1" is true, "0" false and "yes" raises EConvertError. Null and
  // unassigned give false.
  return AsFloat() != 0;
}

}  // namespace docmill
