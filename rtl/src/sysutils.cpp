/*
 * Turns numbers, dates and times into text and converts text between UTF-8 and UTF-16. A date is a
 * double whose whole part counts days from 1899-12-30 and whose fraction is the time of day; dates
 * are encoded, decoded and printed through two civil-calendar helpers. Separators and patterns
 * come from a TFormatSettings, and one shared object, read from the user's locale on first use or
 * replaced by SetFormatSettings, serves callers of FormatSettings. Malformed UTF-8 or UTF-16
 * becomes U+FFFD, while bad format strings and impossible date or time parts raise EConvertError.
 */
#include "docmill/rtl/sysutils.h"

#include <fmt/format.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits.h>
#include <memory>
#include <optional>

namespace docmill {

namespace {

// strftime's date format (nl_langinfo(D_FMT)) turned into day/month/year tokens.
std::string DateFormatFromStrftime(std::string_view f, char& separator) {
  // "%d.%m.%Y" becomes "dd/mm/yyyy" with separator '.': the first literal character is taken as
  // the separator, and wherever it recurs a '/' is written, which FormatDate later replaces with
  // the separator.
  std::string out;
  separator = '/';
  bool haveSeparator = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      char c = f[++i];
      // A modifier such as the '-' in "%-d" is skipped, so the letter after it picks the token; a
      // format that ends right after a modifier ends the loop.
      if (c == 'E' || c == 'O' || c == '-') {
        if (i + 1 >= f.size()) break;
        c = f[++i];
      }
      switch (c) {
        case 'd':
        case 'e': out += "dd"; break;
        case 'm': out += "mm"; break;
        case 'Y': out += "yyyy"; break;
        // Two-digit years are ambiguous in reports and in the dates the demo writes into
        // its statements, so the century is always shown.
        case 'y': out += "yyyy"; break;
        case 'D': out += "mm/dd/yyyy"; break;
        case 'F': out += "yyyy-mm-dd"; break;
        // Conversions without a day, month or year token, such as a weekday name, add nothing to
        // the pattern.
        default: break;
      }
    } else {
      if (!haveSeparator) {
        separator = f[i];
        haveSeparator = true;
      }
      out += f[i] == separator ? '/' : f[i];
    }
  }
  if (out.empty()) out = "mm/dd/yyyy";
  return out;
}

std::unique_ptr<TFormatSettings>& CurrentSettings() {
  // Null until FormatSettings or SetFormatSettings first fills it.
  static std::unique_ptr<TFormatSettings> settings;
  return settings;
}

locale_t Utf8Locale() {
  static locale_t loc = [] {
    // Created once and kept for the life of the process. Where the system has no such locale the
    // result is null, and FoldCase then leaves non-ASCII letters as they are.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Decodes one code point; invalid sequences give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Gives the low six bits of the byte k places on, or -1 when the text ends there or the byte is
  // no continuation byte, so a truncated sequence fails like a malformed one. The caller must pass
  // i < s.size().
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    return (d & 0xC0) == 0x80 ? (d & 0x3F) : -1;
  };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Lead bytes C0 and C1 could only spell ASCII in two bytes, so they are refused. D0 98 gives
  // (0x10 << 6) | 0x18 = U+0418.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
    int a = cont(1);
    if (a >= 0) {
      i += 2;
      return ((c & 0x1F) << 6) | a;
    }
  } else if ((c & 0xF0) == 0xE0) {
    int a = cont(1), b = a >= 0 ? cont(2) : -1;
    if (a >= 0 && b >= 0) {
      char32_t cp = ((c & 0x0F) << 12) | (a << 6) | b;
      // Refuses values that fit in fewer bytes and the surrogate range, which belongs to UTF-16
      // alone.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if ((c & 0xF8) == 0xF0) {
    int a = cont(1), b = a >= 0 ? cont(2) : -1, d = b >= 0 ? cont(3) : -1;
    if (a >= 0 && b >= 0 && d >= 0) {
      char32_t cp = ((c & 0x07) << 18) | (a << 12) | (b << 6) | d;
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  // A single step guarantees progress and lets the bytes after a broken lead be tried afresh: E2
  // 82 41 gives U+FFFD twice and then 'A'.
  ++i;
  return 0xFFFD;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t FoldCase(char32_t cp) {
  // ASCII is folded by arithmetic, which needs no locale and spares the library call for the
  // commonest letters.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (locale_t loc = Utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  return cp;
}

// Howard Hinnant's days-from-civil, shifted to the 1899-12-30 epoch.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // January and February are counted with the year before, so a leap day falls at the very end of
  // the shifted year and no later month depends on it.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. The division yields the days before each month: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, always 146097 days. Subtracting 719468 makes 1970-01-01 day 0; callers
  // add or subtract kEpochShift themselves.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
constexpr int64_t kEpochShift = 25569;  // 1970-01-01 is day 25569 of the epoch

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // The inverse of DaysFromCivil: day 0 becomes 719468, which is era 4, day 135080 of it, year
  // 369, day 306 from March, and so 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365, so that the last day of a leap
  // year does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

std::string FormatDate(TDateTime date, const std::string& pattern, char separator) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  std::string out;
  // Each run of one letter is a single token and its length picks the width: for 5 March 2011 "d"
  // gives 5, "dd" 05, "yy" 11 and "yyyy" 2011. Other characters are copied.
  for (size_t i = 0; i < pattern.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    size_t n = 1;
    while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == c) ++n;
    if (c == 'd') out += n >= 2 ? fmt::format("{:02}", d) : fmt::format("{}", d);
    else if (c == 'm') out += n >= 2 ? fmt::format("{:02}", m) : fmt::format("{}", m);
    else if (c == 'y') out += n >= 3 ? fmt::format("{:04}", y) : fmt::format("{:02}", y % 100);
    else if (c == '/') out += std::string(n, separator);
    else out += pattern.substr(i, n);
    i += n;
  }
  return out;
}

// printf of one double, however long the text gets. Finite values go through to_chars,
// which prints the same digits (both are exact) several times faster and allocates
// nothing: reports format a value per cell.
std::string PrintDouble(const char* conversion, int precision, double value) {
  // The conversion must have the shape "%.*f", with its type letter at index 3.
  const char type = conversion[3];
  if (std::isfinite(value) && (type == 'f' || type == 'g' || type == 'E')) {
    // Format caps the precision at 300, so its longest fixed text is a sign, 309 digits, a point
    // and 300 decimals: 611 characters.
    char buffer[1024];
    const std::chars_format kind = type == 'f'   ? std::chars_format::fixed
                                   : type == 'g' ? std::chars_format::general
                                                 : std::chars_format::scientific;
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, kind, precision);
    if (error == std::errc{}) {
      // to_chars writes a small 'e', while the 'E' conversion of printf writes a capital.
      if (type == 'E') std::replace(buffer, end, 'e', 'E');
      return std::string(buffer, end);
    }
  }
  char small[128];
  // Infinities and NaN come this way. The returned length tells whether the text fitted; if not,
  // it is printed again into a string of that size plus the terminator.
  int n = std::snprintf(small, sizeof small, conversion, precision, value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), conversion, precision, value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// True when the value lies exactly halfway between two texts of `precision` decimals.
// printf rounds such ties to even (0.125 -> "0.12"); reports round them away from zero,
// as people do on paper. The exact binary value's decimal expansion tells.
bool IsDecimalTie(double value, int precision) {
  if (!std::isfinite(value) || precision > 20) return false;
  // Most values are nowhere near a tie; only those are printed in full.
  double scaled = std::fabs(value) * std::pow(10.0, precision);
  if (std::fabs(scaled - std::floor(scaled) - 0.5) > 1e-6 * (1 + scaled * 1e-9)) return false;
  // With 0.125 and precision 2 the digits after "0.12" are a 5 and then zeros, so it is a tie.
  // 1.005 is stored slightly below its decimal text, so its digits run 1.00499... and it is none.
  std::string digits = PrintDouble("%.*f", precision + 40, value);
  size_t dot = digits.find('.');
  if (dot == std::string::npos) return false;
  std::string_view rest = std::string_view(digits).substr(dot + 1 + static_cast<size_t>(precision));
  return !rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> ErrorLines(const std::exception& error) {
  std::vector<std::string> lines;
  const std::string_view text = error.what();
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces are dropped, so the two characters of "\r\n" do not leave a blank line between
    // them.
    if (end > from) lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  try {
    // Does nothing when the error carries no nested one. Otherwise the cause's lines follow the
    // outer ones, recursively down the chain; a cause that is not a std::exception adds no lines.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    for (std::string& line : ErrorLines(cause)) lines.push_back(std::move(line));
  } catch (...) {}
  return lines;
}

TFormatSettings TFormatSettings::FromUserLocale() {
  TFormatSettings s;
  // The user's locale, read without changing the process's own (printf stays in "C").
  locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (!loc) return s;
  // DecimalSeparator is one char, so a radix of several bytes is passed over and the default
  // stays.
  if (const char* radix = nl_langinfo_l(RADIXCHAR, loc); radix && radix[0] && !radix[1]) s.DecimalSeparator = radix[0];
  if (const char* dfmt = nl_langinfo_l(D_FMT, loc); dfmt && *dfmt)
    s.ShortDateFormat = DateFormatFromStrftime(dfmt, s.DateSeparator);
  // Freed only now, because the strings from nl_langinfo_l belong to the locale.
  freelocale(loc);
  return s;
}

TFormatSettings TFormatSettings::Russian() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd/mm/yyyy";
  // 'n' stands for minutes, as 'm' means month in date patterns: five past nine prints as 9:05:00.
  s.LongTimeFormat = "h:nn:ss";
  return s;
}

const TFormatSettings& FormatSettings() {
  auto& current = CurrentSettings();
  // The locale is read only if nobody has set the settings before. The returned reference is good
  // until the next SetFormatSettings.
  if (!current) current = std::make_unique<TFormatSettings>(TFormatSettings::FromUserLocale());
  return *current;
}

void SetFormatSettings(const TFormatSettings& settings) {
  CurrentSettings() = std::make_unique<TFormatSettings>(settings);
}

std::string Format(std::string_view aFormat, const std::vector<TFormatArg>& args, const TFormatSettings& settings) {
  auto invalid = [&] {
    return EConvertError(fmt::format("Format '{}' invalid or incompatible with argument", aFormat));
  };
  std::string out;
  size_t argIndex = 0;
  for (size_t i = 0; i < aFormat.size(); ++i) {
    char c = aFormat[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A '%' at the very end has no conversion to start, so it is an error rather than literal
    // text.
    if (++i >= aFormat.size()) throw invalid();
    if (aFormat[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    if (aFormat[i] == '-') {
      left = true;
      ++i;
    }
    auto number = [&](int& value) {
      bool any = false;
      value = 0;
      while (i < aFormat.size() && aFormat[i] >= '0' && aFormat[i] <= '9') {
        value = value * 10 + (aFormat[i++] - '0');
        // Checked after each digit, which also keeps the multiplication far from int overflow.
        if (value > 4096) throw invalid();
        any = true;
      }
      return any;
    };
    // -1 marks a precision that was not given; a bare "." means precision 0, as in printf.
    int width = 0, precision = -1;
    number(width);
    if (i < aFormat.size() && aFormat[i] == '.') {
      ++i;
      int p = 0;
      number(p);
      precision = p;
    }
    // Each conversion except "%%" takes the next argument. Running out of arguments raises the
    // error, while surplus ones are ignored.
    if (i >= aFormat.size() || argIndex >= args.size()) throw invalid();
    const TFormatArg& arg = args[argIndex++];
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(aFormat[i])));
    std::string body;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        // Kinds are not converted: an integer passed to %f raises the error just as a float passed
        // to %d does.
        if (arg.kind != TFormatArg::Kind::Integer) throw invalid();
        if (type == 'x') body = fmt::format("{:X}", static_cast<uint64_t>(arg.i));
        else body = fmt::format("{}", arg.i);
        if (precision > 0) {
          // The sign is set aside while zeros are added, so -5 under "%.3d" gives "-005".
          bool negative = !body.empty() && body[0] == '-';
          std::string digits = negative ? body.substr(1) : body;
          if (static_cast<int>(digits.size()) < precision) digits.insert(0, precision - digits.size(), '0');
          body = (negative ? "-" : "") + digits;
        }
        break;
      }
      case 'f':
      case 'g':
      case 'e':
      case 'n': {
        double v;
        if (arg.kind == TFormatArg::Kind::Float) v = arg.f;
        else throw invalid();
        int prec = precision < 0 ? (type == 'g' ? 15 : 2) : std::min(precision, 300);
        const char conversion[] = {'%', '.', '*', type == 'n' ? 'f' : (type == 'e' ? 'E' : type), '\0'};
        // The neighbouring double away from zero is no longer a tie, so 0.125 with two decimals
        // prints as 0.13 and -0.125 as -0.13.
        if ((type == 'f' || type == 'n') && IsDecimalTie(v, prec)) v = std::nextafter(v, v > 0 ? HUGE_VAL : -HUGE_VAL);
        body = PrintDouble(conversion, prec, v);
        if (type == 'n') {
          // thousands separated by blanks in the integral part
          size_t dot = body.find('.');
          // Working from the right keeps the positions still to come valid: "1234567.89" gets a
          // blank at 4 and then at 1, giving "1 234 567.89". Starting behind the sign stops "-123"
          // from becoming "- 123".
          size_t intEnd = dot == std::string::npos ? body.size() : dot;
          size_t start = (!body.empty() && body[0] == '-') ? 1 : 0;
          for (int64_t k = static_cast<int64_t>(intEnd) - 3; k > static_cast<int64_t>(start); k -= 3)
            body.insert(static_cast<size_t>(k), 1, ' ');
        }
        // Done last, since the grouping above looks for the '.' that PrintDouble writes.
        for (char& ch : body)
          if (ch == '.') ch = settings.DecimalSeparator;
        break;
      }
      case 's':
        if (arg.kind != TFormatArg::Kind::Text) throw invalid();
        body = precision >= 0 ? arg.s.substr(0, static_cast<size_t>(precision)) : arg.s;
        break;
      default: throw invalid();
    }
    if (static_cast<int>(body.size()) < width) {
      std::string pad(width - body.size(), ' ');
      body = left ? body + pad : pad + body;
    }
    out += body;
  }
  return out;
}

std::string Trim(std::string_view text) {
  // Control characters such as tabs and line ends count as blanks too; a text of nothing else
  // comes out empty.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string IntToStr(int64_t value) { return fmt::format("{}", value); }

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. From 1E+15 upwards
  // the text switches to an exponent.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string s = buffer;
  for (char& ch : s)
    if (ch == '.') ch = settings.DecimalSeparator;
  return s;
}

TDateTime EncodeDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999)
    throw EConvertError("Invalid argument to date encode");
  int y, m, d;
  // The range check lets 31 April through; converted there and back it becomes 1 May, and the
  // changed month gives it away. The same catches 29 February outside leap years.
  CivilFromDays(DaysFromCivil(year, month, day), y, m, d);
  if (m != month) throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(year, month, day) + kEpochShift);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  // Milliseconds since midnight over those in a day: 12:00 is 43200000 / 86400000 = 0.5. The
  // largest sum, 86399999, fits an int.
  return (((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / 86400000.0;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  // floor, not truncation, matches the fraction DecodeTime takes: -0.25 is 18:00 on day -1,
  // 1899-12-29.
  CivilFromDays(static_cast<int64_t>(std::floor(date)) - kEpochShift, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& millisecond) {
  double frac = time - std::floor(time);
  int64_t ms = std::llround(frac * 86400000.0);
  // Rounding can reach a full day just before midnight; the clamp gives 23:59:59.999 instead of
  // hour 24 on a date that has not advanced.
  if (ms >= 86400000) ms = 86399999;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

int YearOf(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  return y;
}

std::string DateToStr(TDateTime date, const TFormatSettings& settings) {
  return FormatDate(date, settings.ShortDateFormat, settings.DateSeparator);
}

std::string TimeToStr(TDateTime time, const TFormatSettings& settings) {
  int h, n, s, ms;
  DecodeTime(time, h, n, s, ms);
  std::string out;
  const std::string& f = settings.LongTimeFormat;
  for (size_t i = 0; i < f.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
    size_t k = 1;
    while (i + k < f.size() && std::tolower(static_cast<unsigned char>(f[i + k])) == c) ++k;
    // -1 marks a character that is no time token, which is then copied as it stands.
    int v = c == 'h' ? h : c == 'n' ? n : c == 's' ? s : -1;
    if (v >= 0) out += k >= 2 ? fmt::format("{:02}", v) : fmt::format("{}", v);
    else out += f.substr(i, k);
    i += k;
  }
  return out;
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  std::string out = DateToStr(value, settings);
  // A value at exactly midnight prints as a date alone.
  if (value - std::floor(value) != 0) {
    out += ' ';
    out += TimeToStr(value, settings);
  }
  return out;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) return false;
  }
  // Both texts must be used up, or "abc" would equal "abcd".
  return i == a.size() && j == b.size();
}

std::string AnsiLowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Folding can change the encoded length, so the reserved size is only a first guess.
  for (size_t i = 0; i < text.size();) AppendUtf8(out, FoldCase(NextCodePoint(text, i)));
  return out;
}

// Both conversions write into a buffer sized for the worst case and trim it after: the
// engine converts every value it writes, and growing a string a unit at a time cost more
// than the conversion itself.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  char16_t* o = out.data();
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    char32_t cp = NextCodePoint(text, i);
    // Beyond the 16-bit range a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // Short texts (nearly all) are converted on the stack, so that the string gets its exact
  // size and no more.
  char small[256];
  // A unit needs at most three bytes, and a pair four for its two units, so texts of up to 85
  // units fit the buffer.
  if (text.size() * 3 <= sizeof small) return std::string(small, WriteUtf8(text, small));
  std::string out(text.size() * 3, '\0');
  out.resize(static_cast<size_t>(WriteUtf8(text, out.data()) - out.data()));
  return out;
}

char* WriteUtf8(std::u16string_view text, char* o) {
  // The caller provides three bytes per unit; no terminator is written, and the returned end gives
  // the length.
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    // A high surrogate joins the low one after it, and ++i consumes both. One without its partner
    // falls to the branch below and becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the string is built from the returned length; a failed call
  // gives an empty string.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace docmill
