// Wildcard and plain search texts as the find object matches them.
#include <gtest/gtest.h>

#include <cstring>

#include "docmill/dochost/automation.h"
#include "docmill/rtl/sysutils.h"
#include "find/matcher.h"

namespace docmill::dochost {
namespace {

struct TMatchCase {
  const char* pattern;
  const char* text;
  const char* expected;  // nullptr: no match
};

std::string FirstMatch(const std::string& pattern, const std::string& text, bool wildcards, bool matchCase) {
  TMatcher matcher(Utf8ToUtf16(pattern), wildcards, matchCase);
  std::u16string subject = Utf8ToUtf16(text);
  size_t s = 0, e = 0;
  if (!matcher.Search(subject.data(), subject.size(), 0, subject.size(), &s, &e)) return "<none>";
  return Utf16ToUtf8(subject.substr(s, e - s));
}

TEST(Wildcards, PatternsAgainstTexts) {
  const TMatchCase cases[] = {
      // The engine's two patterns.
      {"\\#[\\(]{1}[A-z.0-9]@[\\)]{1}", "on #(curDate) at", "#(curDate)"},
      {"\\#[\\(]{1}[A-z.0-9]@[\\)]{1}", "#(a.b_c)", "#(a.b_c)"},
      {"\\#[\\(]{1}[A-z.0-9]@[\\)]{1}", "#(R(N).Name)", nullptr},
      {"\\#[\\(]{1}[A-z0-9]@[\\(]{1}[A-z0-9]@[\\)]{1}.[A-z0-9]@[)]{1}", "x #(R(N).Name) y", "#(R(N).Name)"},
      {"\\#[\\(]{1}[A-z0-9]@[\\(]{1}[A-z0-9]@[\\)]{1}.[A-z0-9]@[)]{1}", "#(curDate)", nullptr},
      // [A-z] is a range of codes: the six signs between Z and a, no accented letters.
      {"[A-z]@", "é^_`[x", "^_`[x"},
      {"\\#[\\(][A-z]@[\\)]", "#(Ёж) #(a\\b)", "#(a\\b)"},
      {"#([A-z]@)", "#(ab) #ab", "#ab"},  // ( ) group
      // Case matters in wildcard mode.
      {"Abc", "abc Abc", "Abc"},
      {"s?t", "sat", "sat"},
      {"s*d", "started", "started"},
      {"<(inter)", "splintered interesting", "inter"},
      {"(in)>", "interesting within", "in"},
      {"w[io]n", "wan won", "won"},
      {"t[!a-m]ck", "tack tuck", "tuck"},
      {"fe{2}d", "fed feed", "feed"},
      {"fe{1,}d", "fd feed", "feed"},
      {"10{1,3}", "1 10000", "1000"},
      {"lo@t", "lt loot", "loot"},
      {"[\\(]x[)]", "a(x)b", "(x)"},
      {"\\*\\?", "a*?b", "*?"},
      {"a.c", "abc a.c", "a.c"},  // a point is literal
      {"^9x", "a\tx", "\tx"},
  };
  for (const TMatchCase& c : cases)
    EXPECT_EQ(FirstMatch(c.pattern, c.text, true, false), c.expected ? c.expected : "<none>") << c.pattern;
}

TEST(Wildcards, MalformedPatternsRaise) {
  for (const char* pattern : {"[abc", "a{2", "a{x}", "(ab", "ab)", "@a", "[z-a]", "a{3,1}", "a\\", "{2}", "^q"}) {
    try {
      TMatcher matcher(Utf8ToUtf16(pattern), true, false);
      ADD_FAILURE() << "accepted " << pattern;
    } catch (const automation::EAutomationError& e) {
      EXPECT_NE(std::string(e.what()).find("Pattern Match expression which is not valid"), std::string::npos)
          << e.what();
    }
  }
}

TEST(PlainSearch, LiteralAndCaseFolding) {
  const struct {
    const char* pattern;
    const char* text;
    bool matchCase;
    const char* expected;
  } cases[] = {
      {"#(curDate)", "x #(CURDATE) y", false, "#(CURDATE)"},
      {"#(curDate)", "x #(CURDATE) y", true, nullptr},
      {"#(Имя)", "#(ИМЯ)", false, "#(ИМЯ)"},  // Cyrillic folds too
      {"a[b]*", "a[b]* ab", false, "a[b]*"},  // wildcard signs are literal
      {"a^tb", "a\tb", false, "a\tb"},
      {"x^^y", "x^y", false, "x^y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirstMatch(c.pattern, c.text, false, c.matchCase), c.expected ? c.expected : "<none>") << c.pattern;
}

// A plain ASCII search text is scanned directly in ASCII text and handed to PCRE2 in any
// other: each case is searched both ways (the trailing "é" sends it to PCRE2), with the
// same answer, from an offset and with a limit on where a match may start.
TEST(PlainSearch, AsciiScanAgreesWithThePatternPath) {
  const struct {
    const char* pattern;
    const char* text;
    bool matchCase;
    size_t from, startLimit;  // startLimit 0: the whole text
    int start;                // -1: no match
  } cases[] = {
      {"#(R(N).Name)", "#(r(n).NAME) x", false, 0, 0, 0},
      {"#(R(N).Name)", "#(r(n).NAME) x", true, 0, 0, -1},
      {"aab", "aaab", false, 0, 0, 1},   // a partial match does not hide the next one
      {"AB", "xab ab", false, 2, 0, 4},  // from an offset
      {"ab", "xxab", false, 0, 2, -1},   // a match must start before the limit
      {"ab", "xxab", false, 0, 3, 2},
      {"b]", "a[b]", true, 0, 0, 2},
      {"@[", "@[ `{", false, 0, 0, 0},  // signs next to the letters do not fold
      {"@[", "`{", false, 0, 0, -1},
      {"abc", "ab", false, 0, 0, -1},
  };
  for (const auto& c : cases) {
    for (const char* tail : {"", " \xC3\xA9"}) {
      SCOPED_TRACE(std::string(c.pattern) + " in \"" + c.text + tail + "\"");
      TMatcher matcher(Utf8ToUtf16(c.pattern), false, c.matchCase);
      std::u16string subject = Utf8ToUtf16(std::string(c.text) + tail);
      size_t limit = c.startLimit ? c.startLimit : subject.size();
      size_t s = 0, e = 0;
      bool found = matcher.Search(subject.data(), subject.size(), c.from, limit, &s, &e);
      EXPECT_EQ(found ? static_cast<int>(s) : -1, c.start);
      if (found) { EXPECT_EQ(e - s, std::strlen(c.pattern)); }
    }
  }
  // Unicode folding, which only the pattern path does: the Kelvin sign is a capital k.
  EXPECT_EQ(FirstMatch("5 kg", "5 \xE2\x84\xAAg", false, false), "5 \xE2\x84\xAAg");
}

}  // namespace
}  // namespace docmill::dochost
