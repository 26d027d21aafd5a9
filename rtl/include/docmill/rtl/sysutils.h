// Run-time services: the base exception, format settings from the user's locale,
// Format/Trim, number and date conversions, text comparison, the executable's path.
//
// Texts are UTF-8 std::string throughout. The format settings are process-wide, as the
// engine and the demo expect; tests replace them with SetFormatSettings. Nothing here is
// thread-safe beyond what the standard library gives: the system runs on one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace docmill {

// The platform's base exception class: every failure of the engine is one of these,
// carrying a message a user can act on.
//
// Error policy. A failure is raised where it is found, as an Exception or a subclass; no
// operation answers an error code, and "not found" is a value only where an interface says
// so. The engine (TDocMill, TDataBand) raises Exception with its own fixed Russian texts;
// the document host raises automation::EAutomationError in English, naming for a file that
// cannot be read or written the file, the part and the cause (and the place in the part),
// and for a refused call what it could not do and why; the data layer raises
// EDatabaseError and EConvertError, ibx EIBError with the component's name and Firebird's
// own message, both in English; the programs (docmill, MergeDemo) add their Russian context,
// such as the query or the file. A layer that puts its own message on a failure from below
// never drops the cause: the cause's message follows its own in the text (context + cause,
// as RethrowAsException makes it), or, where its text is fixed, the cause goes with it as
// the nested exception (std::throw_with_nested), which ErrorLines lists after it. An
// Exception from below that a layer has nothing to add to passes through unchanged.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& aMessage) : std::runtime_error(aMessage) {}
  std::string Message() const { return what(); }
};

// For the catch (...) block of a public entry point: rethrows the exception being handled,
// a standard-library one (memory exhausted, an index or a length out of range, a thread that
// could not be started, a parser's own error) as an E whose text is `context` followed by the
// cause's text, or by `outOfMemory` for exhausted memory. An Exception, and anything that is
// no std::exception, leaves unchanged.
template <class E = Exception>
[[noreturn]] void RethrowAsException(const std::string& context, const char* outOfMemory) {
  try {
    throw;
  } catch (const Exception&) { throw; } catch (const std::bad_alloc&) {
    throw E(context + outOfMemory);
  } catch (const std::exception& e) { throw E(context + e.what()); }
}

// The lines a terminal shows for an error: each non-empty line of its message (the engine
// joins the parts of a message with a line feed and a carriage return, and leaves a part
// empty where it is missing), then those of the exceptions nested in it, innermost last.
std::vector<std::string> ErrorLines(const std::exception& error);

// A value could not be converted or formatted.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  // Day, month and year tokens: d, dd, m, mm, yy, yyyy; any other character is literal
  // ("/" stands for DateSeparator).
  std::string ShortDateFormat = "mm/dd/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";

  // Settings of the user's locale (LC_TIME for dates, LC_NUMERIC for the separator).
  static TFormatSettings FromUserLocale();
  // Russian settings: 31.12.2011 and a decimal comma.
  static TFormatSettings Russian();
};

// The process's format settings; initialised from the user's locale on first use.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// Format with the printf-like specifiers d, u, s, f, g, e, n, x: "%[-][width][.prec]type".
// Arguments are checked against their specifier, so a format text that comes from outside
// cannot read memory: a mismatch raises EConvertError.
struct TFormatArg {
  enum class Kind { Integer, Float, Text } kind;
  int64_t i = 0;
  double f = 0;
  std::string s;
  TFormatArg(int v) : kind(Kind::Integer), i(v) {}
  TFormatArg(int64_t v) : kind(Kind::Integer), i(v) {}
  TFormatArg(double v) : kind(Kind::Float), f(v) {}
  TFormatArg(std::string v) : kind(Kind::Text), s(std::move(v)) {}
  TFormatArg(const char* v) : kind(Kind::Text), s(v) {}
};
std::string Format(std::string_view aFormat, const std::vector<TFormatArg>& args,
                   const TFormatSettings& settings = FormatSettings());

// Removes leading and trailing blanks and control characters (codes up to 32).
std::string Trim(std::string_view text);

std::string IntToStr(int64_t value);
// Shortest text of up to 15 significant digits with the locale's decimal separator.
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& millisecond);
int YearOf(TDateTime date);
std::string DateToStr(TDateTime date, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime time, const TFormatSettings& settings = FormatSettings());
// The date, followed by the time when the time of day is not midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// Case-insensitive comparison under Unicode simple case folding.
bool AnsiSameText(std::string_view a, std::string_view b);
std::string AnsiLowerCase(std::string_view text);

// UTF-8 <-> UTF-16 for the places that count positions as the word processor does.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Writes UTF-16 text as UTF-8 (a lone surrogate becomes U+FFFD) to `out`, which has room for
// three bytes a unit; gives the end of what it wrote.
char* WriteUtf8(std::u16string_view text, char* out);

// Full path of the running executable.
std::string ExecutablePath();

}  // namespace docmill
