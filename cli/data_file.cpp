// The data file is read with simdjson's on-demand parser in one pass over its text: records
// go into a data set's packed rows as they are met, with no tree of the whole file. The pass
// reads every value, so that the file is checked as JSON to its end: a file that is not JSON
// is refused as such even where a member of the wrong shape comes first, and of the shape
// errors the first in the file is the one reported.
//
// A data set's columns are the keys of its records in order of first appearance; a column
// is whole-numbered when all its numbers are, floating point when any is not, text for
// strings, Boolean for true/false; null is a null field and a missing key too. A whole
// number beyond the signed 64-bit range keeps its digits (as text) in a variable and in a
// whole-numbered column, and becomes the nearest double in a floating-point one; one beyond
// 64 bits is refused.
#include "data_file.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>

#include "texts.h"

namespace docmill::cli {

TJsonValue::TJsonValue() = default;
TJsonValue::TJsonValue(const TJsonValue&) = default;
TJsonValue::TJsonValue(TJsonValue&&) noexcept = default;
TJsonValue& TJsonValue::operator=(const TJsonValue&) = default;
TJsonValue& TJsonValue::operator=(TJsonValue&&) noexcept = default;
TJsonValue::~TJsonValue() = default;

const TJsonValue* TJsonValue::Find(std::string_view name) const {
  for (const TJsonMember& member : members)
    if (member.name == name) return &member.value;
  return nullptr;
}

namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A double as messages have always quoted it: the shortest digits that read back as the
// same number, in positional notation from 1e-4 up to below 1e15 (a whole number with ".0"),
// otherwise as d.ddde+XX.
std::string FloatText(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the digits before the point
  if (k <= n && n <= 15) {
    out += digits + std::string(static_cast<size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 15) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    const int shown = n - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return out;
}

void AppendDump(std::string& out, const TJsonValue& v) {
  switch (v.kind) {
    case TJsonValue::Kind::Null: out += "null"; break;
    case TJsonValue::Kind::Boolean: out += v.boolean ? "true" : "false"; break;
    case TJsonValue::Kind::Integer: out += std::to_string(v.integer); break;
    case TJsonValue::Kind::Unsigned: out += std::to_string(v.unsignedInteger); break;
    case TJsonValue::Kind::Float: out += FloatText(v.number); break;
    case TJsonValue::Kind::String: AppendQuoted(out, v.text); break;
    case TJsonValue::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        AppendDump(out, v.items[i]);
      }
      out += ']';
      break;
    case TJsonValue::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        AppendQuoted(out, v.members[i].name);
        out += ':';
        AppendDump(out, v.members[i].value);
      }
      out += '}';
      break;
  }
}

}  // namespace

std::string TJsonValue::Dump() const {
  std::string out;
  AppendDump(out, *this);
  return out;
}

std::string RecordMember(const std::string& dataSet, size_t record) {
  return "datasets." + dataSet + "[" + std::to_string(record) + "]";
}

namespace {

namespace od = simdjson::ondemand;

// The text is not JSON: simdjson's code for the fault, and for a number out of every range
// the message that names it.
struct TSyntaxFault {
  simdjson::error_code code;
  std::string numberMessage;
};

void Check(simdjson::error_code error) {
  if (error) throw TSyntaxFault{error, {}};
}

// How a token reads as a number: the longest start of `t` that JSON's grammar reads as one,
// as a tokenizer that stops at the first character a number cannot go on with (empty where
// it stops inside one), and whether that start is a whole number (no fraction, no exponent).
struct TNumberScan {
  std::string_view prefix;
  bool whole;
};

TNumberScan ScanNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  bool whole = true;
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (!digits()) return {{}, false};
  if (i < t.size() && t[i] == '.') {
    ++i, whole = false;
    if (!digits()) return {{}, false};
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i, whole = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return {{}, false};
  }
  return {t.substr(0, i), whole};
}

// Does a whole number's token fit in 64 bits (signed when negative)?
bool FitsIn64Bits(std::string_view t) {
  const bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return t.size() < limit.size() || (t.size() == limit.size() && t <= limit);
}

// Is a number's magnitude beyond the largest double? (One too close to 0 reads as 0.)
bool BeyondDouble(std::string_view t) {
  double value = 0;
  if (std::from_chars(t.data(), t.data() + t.size(), value).ec != std::errc::result_out_of_range) return false;
  // Out of range either way: the decimal exponent of the first significant digit says which.
  if (t.front() == '-') t.remove_prefix(1);
  const size_t integerEnd = t.find_first_not_of("0123456789");
  const std::string_view integer = t.substr(0, integerEnd);
  long long exponent = 0;
  if (const size_t e = t.find_first_of("eE"); e != std::string_view::npos) {
    bool negative = false;
    for (char c : t.substr(e + 1)) {
      if (c == '-') negative = true;
      else if (c >= '0' && c <= '9' && exponent < 1000000000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (integer != "0") return static_cast<long long>(integer.size()) + exponent > 0;
  const std::string_view fraction = t.substr(integerEnd + 1);
  return exponent - static_cast<long long>(fraction.find_first_not_of('0')) > 0;
}

// A scalar's token runs to the next structural character: without the blanks after it.
std::string_view WithoutBlanks(std::string_view token) {
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (!token.empty() && blank(token.back())) token.remove_suffix(1);
  return token;
}

// A number as read: Integer, Unsigned (a whole number beyond the signed range, in
// `unsignedInteger`) or Float.
struct TNumber {
  TJsonValue::Kind kind = TJsonValue::Kind::Null;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double number = 0;
};

// Reads a record's number from its token alone where that is the parser's number exactly:
// a whole one of up to 18 digits, or one whose digits make a whole number below 2^53 and
// whose decimal exponent is within ±22, so that one multiplication or division by an exact
// power of ten rounds it as the parser does. The token must end where the parser would
// accept the number to end. False for any other token, which is then read by the parser.
// The value is left unread: the parser moves past it to the next member.
bool QuickNumber(std::string_view rawToken, TNumber& number) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const std::string_view token = WithoutBlanks(rawToken);
  if (token.empty()) return false;
  switch (token.data()[token.size()]) {  // in the parser's padding at the latest
    case ',':
    case '}':
    case ']':
    case ':':
    case '{':
    case '[':
    case ' ':
    case '\t':
    case '\n':
    case '\r': break;
    default: return false;
  }
  // The character at `end` is no digit, '.' or exponent: the scans below stop there.
  const char* at = token.data();
  const char* const end = at + token.size();
  const bool negative = *at == '-';
  if (negative) ++at;
  auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; };
  // Past 19 digits `digits` wraps, and the token is left to the parser.
  uint64_t digits = 0;
  const char* const integer = at;
  for (unsigned d; (d = digit(*at)) < 10; ++at) digits = digits * 10 + d;
  if (at == integer || (*integer == '0' && at - integer > 1)) return false;
  ptrdiff_t count = at - integer;
  int exponent = 0;
  bool whole = true;
  if (*at == '.') {
    whole = false;
    const char* const fraction = ++at;
    for (unsigned d; (d = digit(*at)) < 10; ++at) digits = digits * 10 + d;
    if (at == fraction || at - fraction > 19) return false;
    count += at - fraction;
    exponent = -static_cast<int>(at - fraction);
  }
  if (*at == 'e' || *at == 'E') {
    whole = false;
    ++at;
    const bool negativeExponent = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    const char* const written = at;
    uint64_t value = 0;
    for (unsigned d; (d = digit(*at)) < 10; ++at) value = value * 10 + d;
    if (at == written || at - written > 4) return false;
    exponent += negativeExponent ? -static_cast<int>(value) : static_cast<int>(value);
  }
  if (at != end || count > 19) return false;
  if (whole) {
    if (count > 18) return false;
    number.kind = TJsonValue::Kind::Integer;
    number.integer = negative ? -static_cast<int64_t>(digits) : static_cast<int64_t>(digits);
    if (!negative) number.unsignedInteger = digits;
    return true;
  }
  if (digits >= (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
  double value = static_cast<double>(digits);
  value = exponent < 0 ? value / kPowersOfTen[-exponent] : value * kPowersOfTen[exponent];
  number.kind = TJsonValue::Kind::Float;
  number.number = negative ? -value : value;
  return true;
}

// A string's text: read from the file's own bytes when it holds no escapes (the parser has
// checked its UTF-8 and control characters), unescaped by the parser otherwise.
// Every value is consumed, also where its text comes from the token: the parser checks what
// follows a value only as it moves past one it has read.
template <class V>
std::string_view StringOf(V& v, std::string_view token) {
  const size_t close = token.find_last_of('"');
  if (close > 0) {
    const std::string_view inner = token.substr(1, close - 1);
    if (inner.find('\\') == std::string_view::npos) {
      od::raw_json_string raw;
      Check(v.get_raw_json_string().get(raw));
      return inner;
    }
  }
  std::string_view text;
  Check(v.get_string().get(text));
  return text;
}

struct TStep {
  bool array;
  std::string key;
  size_t index;
};

// The records of one data set as they are read: each goes straight into a row of the
// packed store, appended as the record starts.
struct TDataSetBuilder {
  struct TColumn {
    std::string name;
    bool plainName;  // without quotes or backslashes: compared to a raw key
    TFieldType type;
    // The name's first eight bytes as a word, and the mask of those it has.
    uint64_t head = 0, headMask = 0;

    // Is the raw key at `raw` (past its opening quote) this plain name? The text goes on at
    // least to the key's closing quote and then the parser's padding: a whole word can be read.
    // Past that word the bytes are compared one by one up to the first that differs. A plain
    // name holds no quote, so a shorter key differs at its closing quote at the latest, and
    // nothing after it is read: a key near the end of the file may be far shorter than the
    // name, and the name longer than the padding.
    bool IsRawKey(const char* raw) const {
      uint64_t word;
      std::memcpy(&word, raw, sizeof word);
      if ((word & headMask) != head) return false;
      const size_t size = name.size();
      for (size_t i = 8; i < size; ++i)
        if (raw[i] != name[i]) return false;
      return raw[size] == '"';
    }
  };
  std::vector<TColumn> columns;
  std::map<std::string, size_t, std::less<>> index;
  TRecordStore rows;

  size_t Column(std::string_view name) {
    if (auto it = index.find(name); it != index.end()) return it->second;
    const size_t column = columns.size();
    index.emplace(std::string(name), column);
    TColumn& added = columns.emplace_back();
    added.name = name;
    added.plainName = name.find_first_of("\"\\") == std::string_view::npos;
    added.type = TFieldType::ftUnknown;
    // Laid out as a word read from the text is, whatever the byte order.
    const size_t headSize = std::min<size_t>(name.size(), 8);
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(&added.head, name.data(), headSize);
    std::memcpy(&added.headMask, ones, headSize);
    rows.AddColumn();
    rows.WidenLastRow();  // met inside a record: its row takes the column
    return column;
  }
  // The column that a record's key names. Records name the same columns in the same order:
  // most keys are the one after `previous`, and are told by their raw bytes.
  size_t ColumnOf(od::field& field, size_t previous) {
    const size_t next = previous + 1;
    if (next < columns.size() && columns[next].plainName && columns[next].IsRawKey(field.key().raw())) return next;
    std::string_view key;
    Check(field.unescaped_key().get(key));
    return Column(key);
  }
  // A column takes the type of its first value; one fractional number makes it floating point.
  void Note(size_t column, TFieldType type) {
    TFieldType& columnType = columns[column].type;
    if (columnType == TFieldType::ftUnknown || (columnType == TFieldType::ftInteger && type == TFieldType::ftFloat))
      columnType = type;
  }
};

class TDataReader {
 public:
  TDataReader(TDataFile& data, const std::string& path) : fData(data), fFile(path) {}

  void Read(simdjson::padded_string_view text) {
    text = WithoutByteOrderMark(text);
    fTextEnd = text.data() + text.length();
    od::parser parser;
    od::document doc;
    bool iterating = false;  // the document is set up: it can tell where it stopped
    try {
      Check(parser.iterate(text).get(doc));
      iterating = true;
      od::json_type type;
      Check(doc.type().get(type));
      if (type == od::json_type::object) {
        od::object top;
        Check(doc.get_object().get(top));
        Top(top);
      } else {
        Shape(TrFormat("The data file \"{}\" must hold an object", fFile));
        Root(doc, type);
      }
      // Anything after the top-level value is not JSON.
      const char* rest = nullptr;
      if (!doc.current_location().get(rest)) Check(simdjson::TAPE_ERROR);
    } catch (const TSyntaxFault& fault) {
      // The on-demand parser names some faults by other codes than a whole parse does;
      // the message quotes the whole parse's, as it stays the same wherever a fault lies.
      simdjson::dom::parser whole;
      simdjson::error_code code = whole.parse(text.data(), text.length(), false).error();
      if (code == simdjson::NUMBER_ERROR && !fault.numberMessage.empty())
        throw Exception(TrFormat("The data file \"{}\": {}", fFile, fault.numberMessage));
      if (!code) code = fault.code;
      const std::string cause = Tr(simdjson::error_message(code));
      if (const std::string where = iterating ? Where(text, doc) : std::string(); !where.empty())
        throw Exception(TrFormat("The data file \"{}\" is not JSON ({}): {}", fFile, where, cause));
      throw Exception(TrFormat("The data file \"{}\" is not JSON: {}", fFile, cause));
    }
    if (fShapeError) throw Exception(*fShapeError);
  }

 private:
  // A member of the wrong shape: the first one is reported once the whole file has been read
  // as JSON, and nothing more is built.
  void Shape(std::string message) {
    if (!fShapeError) fShapeError = std::move(message);
  }
  bool Building() const { return !fShapeError; }

  static constexpr size_t kMaxDepth = 256;

  // "line 3, column 14": where the parser stood when it met the fault, the column
  // counted in characters; empty where it cannot tell.
  static std::string Where(simdjson::padded_string_view text, od::document& doc) {
    const char* at = nullptr;
    // A fault of the structure as a whole is found before any value is read: it has no place.
    if (doc.current_location().get(at) || at <= text.data() || at > text.data() + text.length()) return {};
    size_t line = 1, column = 1;
    for (const char* c = text.data(); c < at; ++c) {
      if (*c == '\n') line += 1, column = 1;
      else if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++column;
    }
    return TrFormat("line {}, column {}", line, column);
  }

  // The start of a deep path, as a message quotes it.
  std::string ShortPath() const {
    std::string path = Path();
    if (path.size() > 60) path = path.substr(0, path.find_last_of(']', 60) + 1) + "…";
    return path;
  }

  // A UTF-8 byte-order mark is read past; UTF-16 and UTF-32, which JSON readers meet as
  // Windows tools write them, are refused by name.
  simdjson::padded_string_view WithoutByteOrderMark(simdjson::padded_string_view text) const {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.length();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
      return simdjson::padded_string_view(text.data() + 3, n - 3, text.capacity() - 3);
    const char* encoding = nullptr;
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) encoding = "UTF-32LE";
    else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) encoding = "UTF-32BE";
    else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) encoding = "UTF-16LE";
    else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) encoding = "UTF-16BE";
    // Without a mark: JSON begins with an ASCII character, which UTF-16 pairs with a zero byte.
    else if (n >= 2 && b[0] != 0 && b[1] == 0) encoding = "UTF-16LE";
    else if (n >= 2 && b[0] == 0 && b[1] != 0) encoding = "UTF-16BE";
    if (encoding)
      throw Exception(
          TrFormat("The data file \"{}\" is written in {}: JSON is read in UTF-8 only, save the file as UTF-8", fFile,
                   encoding));
    return text;
  }

  std::string Path() const {
    std::string out;
    for (const TStep& step : fPath) {
      if (step.array) out += "[" + std::to_string(step.index) + "]";
      else out += (out.empty() ? "" : ".") + step.key;
    }
    return out;
  }

  enum class TNumberFault { None, WholeTooLarge, TooLarge, Malformed };

  // A number the parser refused: one out of every range is named where it stands.
  [[noreturn]] void NumberFault(TNumberFault fault, std::string_view token) const {
    std::string message;
    if (fault == TNumberFault::WholeTooLarge)
      message =
          TrFormat("The whole number {} (\"{}\") does not fit in 64 bits: give such a number as a text", token, Path());
    else if (fault == TNumberFault::TooLarge) message = TrFormat("The number {} (\"{}\") is too large", token, Path());
    throw TSyntaxFault{simdjson::NUMBER_ERROR, std::move(message)};
  }

  // Why a number that JSON's grammar reads cannot be held: beyond a double, or a whole
  // number beyond 64 bits.
  static TNumberFault RangeFault(std::string_view number) {
    if (BeyondDouble(number)) return TNumberFault::TooLarge;
    if (number.find_first_of(".eE") == std::string_view::npos && !FitsIn64Bits(number))
      return TNumberFault::WholeTooLarge;
    return TNumberFault::Malformed;
  }

  // Reads a number, typed as a whole parse types it: whole numbers as signed 64-bit ones, or
  // unsigned beyond that range; any other number as a double. The token tells which, as the
  // on-demand parser's own typing reads some long fractional numbers as 0. On a fault `shown`
  // is the number as a message quotes it: where the token runs on into other characters,
  // the number it starts with.
  template <class V>
  static TNumberFault ReadNumber(V& v, std::string_view rawToken, TNumber& number, std::string_view& shown) {
    const std::string_view token = WithoutBlanks(rawToken);
    shown = token;
    const TNumberScan scan = ScanNumber(token);
    if (scan.prefix.empty() || scan.prefix.size() != token.size()) {
      shown = scan.prefix;
      if (shown.empty()) return TNumberFault::Malformed;
      if (scan.whole ? FitsIn64Bits(shown) : !BeyondDouble(shown)) return TNumberFault::Malformed;
      return RangeFault(shown);
    }
    if (scan.whole) {
      if (token.front() == '-') {
        number.kind = TJsonValue::Kind::Integer;
        return v.get_int64().get(number.integer) ? RangeFault(token) : TNumberFault::None;
      }
      if (v.get_uint64().get(number.unsignedInteger)) return RangeFault(token);
      if (number.unsignedInteger <= static_cast<uint64_t>(INT64_MAX)) {
        number.kind = TJsonValue::Kind::Integer;
        number.integer = static_cast<int64_t>(number.unsignedInteger);
      } else {
        number.kind = TJsonValue::Kind::Unsigned;
      }
      return TNumberFault::None;
    }
    number.kind = TJsonValue::Kind::Float;
    return v.get_double().get(number.number) ? RangeFault(token) : TNumberFault::None;
  }

  template <class V>
  void Scalar(V& v, std::string_view token, od::json_type type, TJsonValue* out) {
    TJsonValue value;
    switch (type) {
      case od::json_type::number: {
        std::string_view shown;
        TNumber number;
        if (const TNumberFault fault = ReadNumber(v, token, number, shown); fault != TNumberFault::None)
          NumberFault(fault, shown);
        value.kind = number.kind;
        value.integer = number.integer;
        value.unsignedInteger = number.unsignedInteger;
        value.number = number.number;
        break;
      }
      case od::json_type::string:
        value.kind = TJsonValue::Kind::String;
        value.text = StringOf(v, token);
        break;
      case od::json_type::boolean:
        value.kind = TJsonValue::Kind::Boolean;
        Check(v.get_bool().get(value.boolean));
        break;
      case od::json_type::null: {
        bool isNull = false;
        Check(v.is_null().get(isNull));
        if (!isNull) Check(simdjson::INCORRECT_TYPE);
        break;
      }
      default: Check(simdjson::INCORRECT_TYPE);
    }
    if (out) *out = std::move(value);
  }

  // Reads a value to its end, into `out` unless that is null.
  void Visit(od::value v, TJsonValue* out) {
    od::json_type type;
    Check(v.type().get(type));
    // Each level is a call: a file nested deeper than any data of a report is refused before
    // the stack or the parser's own limit is reached.
    if ((type == od::json_type::array || type == od::json_type::object) && fPath.size() >= kMaxDepth)
      throw Exception(
          TrFormat("The data file \"{}\" cannot be read: its values are nested deeper than {} levels "
                   "(\"{}\")",
                   fFile, kMaxDepth, ShortPath()));
    if (type == od::json_type::array) {
      od::array array;
      Check(v.get_array().get(array));
      if (out) out->kind = TJsonValue::Kind::Array;
      fPath.push_back({true, {}, 0});
      for (auto element : array) {
        od::value item;
        Check(element.get(item));
        Visit(item, out ? &out->items.emplace_back() : nullptr);
        ++fPath.back().index;
      }
      fPath.pop_back();
    } else if (type == od::json_type::object) {
      od::object object;
      Check(v.get_object().get(object));
      if (out) out->kind = TJsonValue::Kind::Object;
      std::map<std::string, size_t, std::less<>> seen;
      fPath.push_back({false, {}, 0});
      for (auto member : object) {
        od::field field;
        Check(std::move(member).get(field));
        std::string_view key;
        Check(field.unescaped_key().get(key));
        fPath.back().key = key;
        TJsonValue* slot = nullptr;
        if (out) {
          auto [it, added] = seen.emplace(std::string(key), out->members.size());
          if (added) out->members.push_back({std::string(key), TJsonValue()});
          slot = &out->members[it->second].value;
          *slot = TJsonValue();
        }
        Visit(field.value(), slot);
      }
      fPath.pop_back();
    } else {
      Scalar(v, v.raw_json_token(), type, out);
    }
  }

  // A top-level value that is not an object: read only to check it.
  void Root(od::document& doc, od::json_type type) {
    if (type == od::json_type::array || type == od::json_type::object) {
      od::value v;
      Check(doc.get_value().get(v));
      Visit(v, nullptr);
      return;
    }
    std::string_view token;
    Check(doc.raw_json_token().get(token));
    Scalar(doc, token, type, nullptr);
  }

  void Top(od::object top) {
    for (auto member : top) {
      od::field field;
      Check(std::move(member).get(field));
      std::string_view keyView;
      Check(field.unescaped_key().get(keyView));
      const std::string key(keyView);
      fPath.assign(1, {false, key, 0});
      if (key != "datasets" && key != "variables" && key != "bands" && key != "joins") {
        Shape(
            TrFormat("The data file \"{}\" has the sections \"variables\", \"datasets\", \"bands\" and \"joins\"; it "
                     "cannot have a section \"{}\"",
                     fFile, key));
        Visit(field.value(), nullptr);
        continue;
      }
      if (key == "datasets") {
        DataSets(field.value());
        continue;
      }
      TJsonValue section;
      Visit(field.value(), Building() ? &section : nullptr);
      if (!Building()) continue;
      // A section given twice: the last one counts, as for any member named twice.
      auto& sections = fData.sections.members;
      auto known = std::find_if(sections.begin(), sections.end(), [&](const auto& m) { return m.name == key; });
      if (known != sections.end()) known->value = std::move(section);
      else sections.push_back({key, std::move(section)});
    }
  }

  void DataSets(od::value sets) {
    od::json_type type;
    Check(sets.type().get(type));
    if (type != od::json_type::object) {
      Shape(Tr("The data sets (\"datasets\") are an object: a name — a list of records"));
      Visit(sets, nullptr);
      return;
    }
    od::object object;
    Check(sets.get_object().get(object));
    fPath.push_back({false, {}, 0});
    for (auto member : object) {
      od::field field;
      Check(std::move(member).get(field));
      std::string_view name;
      Check(field.unescaped_key().get(name));
      fPath.back().key = name;
      DataSet(std::string(name), field.value());
    }
    fPath.pop_back();
  }

  void DataSet(const std::string& name, od::value records) {
    od::json_type type;
    Check(records.type().get(type));
    if (type != od::json_type::array) {
      Shape(TrFormat("The data set \"{0}\" (\"datasets.{0}\") must be a list of records", name));
      Visit(records, nullptr);
      return;
    }
    od::array list;
    Check(records.get_array().get(list));
    TDataSetBuilder set;
    const char* firstRecord = nullptr;
    fPath.push_back({true, {}, 0});
    for (auto element : list) {
      od::value record;
      Check(element.get(record));
      Check(record.type().get(type));
      if (type != od::json_type::object) {
        Shape(TrFormat("A record of the data set \"{}\" (\"{}\") must be an object", name,
                       RecordMember(name, fPath.back().index)));
      }
      if (fPath.back().index == 0) firstRecord = record.raw_json_token().data();
      if (fPath.back().index == kSampleRecords && Building()) ReserveRows(set, firstRecord, record);
      if (!Building()) {
        Visit(record, nullptr);
      } else {
        Record(name, record, set);
      }
      ++fPath.back().index;
    }
    fPath.pop_back();
    if (Building()) Finish(name, set);
  }

  // Records are alike: once the first ones have shown the bytes that a record takes, the rows
  // are reserved for as many records as the rest of the file would hold, so that a large set
  // is not grown by doubling, copied each time onto freshly cleared pages. A reservation that
  // the records do not fill takes address space rather than memory.
  static constexpr size_t kSampleRecords = 1024;
  void ReserveRows(TDataSetBuilder& set, const char* firstRecord, od::value& record) {
    const char* at = record.raw_json_token().data();
    if (at <= firstRecord) return;
    const auto sampled = static_cast<size_t>(at - firstRecord), rest = static_cast<size_t>(fTextEnd - at);
    const size_t records = rest / sampled * kSampleRecords + rest % sampled * kSampleRecords / sampled;
    // Later records may be a little shorter than the first ones.
    set.rows.Reserve(records + records / 16 + 1);
  }

  void Record(const std::string& name, od::value value, TDataSetBuilder& set) {
    od::object fields;
    Check(value.get_object().get(fields));
    set.rows.AppendRow();
    const size_t recordNumber = fPath.back().index;
    size_t column = static_cast<size_t>(-1);
    for (auto member : fields) {
      od::field field;
      Check(std::move(member).get(field));
      column = set.ColumnOf(field, column);
      od::value v = field.value();
      Cell(name, recordNumber, v, set, column);
    }
  }

  // Reads a field's value into the record's row and notes its type in its column.
  void Cell(const std::string& name, size_t recordNumber, od::value& v, TDataSetBuilder& set, size_t column) {
    od::json_type type;
    Check(v.type().get(type));
    switch (type) {
      case od::json_type::number: NumberCell(v, set, column); break;
      case od::json_type::string:
        set.rows.SetText(column, StringOf(v, v.raw_json_token()));
        set.Note(column, TFieldType::ftString);
        break;
      case od::json_type::boolean: {
        bool boolean = false;
        Check(v.get_bool().get(boolean));
        set.rows.SetBoolean(column, boolean);
        set.Note(column, TFieldType::ftBoolean);
        break;
      }
      case od::json_type::null: {
        bool isNull = false;
        Check(v.is_null().get(isNull));
        if (!isNull) Check(simdjson::INCORRECT_TYPE);
        set.rows.SetNull(column);
        break;
      }
      default: WrongValue(name, recordNumber, set.columns[column].name, v); break;
    }
  }

  // An array or object as a field's value: reported as the member it is, and read past.
  void WrongValue(const std::string& name, size_t recordNumber, const std::string& fieldName, od::value& v) {
    Shape(TrFormat("The value of the field \"{}\" of the data set \"{}\" (\"{}.{}\") is neither a number nor a text",
                   fieldName, name, RecordMember(name, recordNumber), fieldName));
    fPath.push_back({false, fieldName, 0});
    Visit(v, nullptr);
    fPath.pop_back();
  }

  void NumberCell(od::value& v, TDataSetBuilder& set, size_t column) {
    const std::string_view token = v.raw_json_token();
    TNumber number;
    std::string_view shown;
    if (!QuickNumber(token, number)) {
      if (const TNumberFault fault = ReadNumber(v, token, number, shown); fault != TNumberFault::None) {
        fPath.push_back({false, set.columns[column].name, 0});
        NumberFault(fault, shown);
      }
    }
    switch (number.kind) {
      case TJsonValue::Kind::Integer:
        set.rows.SetInteger(column, number.integer);
        set.Note(column, TFieldType::ftInteger);
        break;
      case TJsonValue::Kind::Unsigned:
        // Beyond the signed range: its digits.
        set.rows.SetText(column, std::to_string(number.unsignedInteger));
        set.Note(column, TFieldType::ftInteger);
        break;
      default:
        set.rows.SetFloat(column, number.number);
        set.Note(column, TFieldType::ftFloat);
        break;
    }
  }

  void Finish(const std::string& name, TDataSetBuilder& set) {
    TRecordStore& rows = set.rows;
    // A whole number in a column that also holds fractions keeps its own value: a double
    // would round its digits beyond the fifteenth. Read as a number it is the nearest one.
    auto dataSet = std::make_unique<TMemDataSet>();
    dataSet->SetName(name);
    for (const TDataSetBuilder::TColumn& column : set.columns)
      dataSet->AddColumn(column.name, column.type == TFieldType::ftUnknown ? TFieldType::ftString : column.type);
    dataSet->AssignRows(std::move(rows));
    fData.variables[name] = dataSet.get();
    fData.dataSets[name] = std::move(dataSet);
  }

  TDataFile& fData;
  const std::string& fFile;
  const char* fTextEnd = nullptr;
  std::optional<std::string> fShapeError;
  std::vector<TStep> fPath;
};

}  // namespace

void ReadDataText(std::string_view text, const std::string& path, TDataFile& data) {
  const simdjson::padded_string padded(text);
  TDataReader(data, path).Read(padded);
}

namespace {

// Why the data file at `path` ("-": standard input) could not be read to its end.
Exception ReadFailure(const std::string& path, const std::string& reason) {
  if (path == "-") return Exception(TrFormat("Cannot read the data file from standard input ({})", reason));
  return Exception(TrFormat("Cannot read the data file \"{}\" ({})", path, reason));
}

Exception EmptyFile(const std::string& path) {
  return Exception(TrFormat("The data file \"{}\" is empty: it holds no JSON", path));
}

// Reads a stream that has no size to ask for (a pipe, a FIFO, /dev/fd/N) to its end. The text
// grows in place and gets the parser's padding at its end, so that it is held once.
void ReadStream(std::FILE* file, const std::string& path, TDataFile& data) {
  size_t capacity = 64 * 1024, size = 0;
  auto text = std::make_unique_for_overwrite<char[]>(capacity + simdjson::SIMDJSON_PADDING);
  for (;;) {
    size += std::fread(text.get() + size, 1, capacity - size, file);
    if (size < capacity) break;
    auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity + simdjson::SIMDJSON_PADDING);
    std::memcpy(larger.get(), text.get(), size);
    text = std::move(larger);
    capacity *= 2;
  }
  if (std::ferror(file)) throw ReadFailure(path, std::strerror(errno));
  std::memset(text.get() + size, 0, simdjson::SIMDJSON_PADDING);
  if (size == 0) throw EmptyFile(path);
  TDataReader(data, path).Read(simdjson::padded_string_view(text.get(), size, size + simdjson::SIMDJSON_PADDING));
}

}  // namespace

void LoadDataFile(const std::string& path, TDataFile& data) {
  if (path == "-") return ReadStream(stdin, path, data);
  if (path.empty()) throw Exception(Tr("No data file is given: --data expects a file's name or -"));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw Exception(TrFormat("Cannot open the data file \"{}\" ({})", path, std::strerror(errno)));
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) throw ReadFailure(path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw ReadFailure(path, Tr("it is a folder"));
  // A FIFO, a pipe given as /dev/fd/N and the like have no size: they are read to their end.
  if (!S_ISREG(info.st_mode)) return ReadStream(file.get(), path, data);
  const auto size = static_cast<size_t>(info.st_size);
  if (size == 0) throw EmptyFile(path);
  simdjson::padded_string text(size);
  if (std::fread(text.data(), 1, size, file.get()) != size)
    throw ReadFailure(path,
                      std::ferror(file.get()) ? std::strerror(errno) : Tr("the file got shorter while it was read"));
  TDataReader(data, path).Read(text);
}

}  // namespace docmill::cli
