/*
 * Checks the runtime layer the program stands on: number and date formatting, variants, text
 * conversion, component ownership, query parameters, the in-memory data set and the splitting of
 * error messages. Most checks compare a result with a literal, often from a table of cases. Format
 * settings, the LC_ALL variable and the C library's locale are shared by the whole process, so
 * tests that depend on them set them first and put a known value back at the end.
 */
#include <clocale>

#include "docmill/data/db.h"
#include "docmill/rtl/classes.h"
#include "docmill/rtl/sysutils.h"
#include "docmill/rtl/variant.h"
#include "test_support.h"

using namespace docmill;

TEST(Format, FormatsNumbersUnderTheLocaleSeparator) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  // Width pads on the left: "1234,50" has 7 characters and gets 3 spaces to reach 10. Width never
  // cuts, so "1,2345e-05" keeps its 10 characters under %8.6g. The tie 2.5 gives 3, where rounding
  // half to even would give 2.
  const Case cases[] = {
      {"%10.2f", 1234.5, "   1234,50"},
      {"%8.6g", 1.25, "    1,25"},
      {"%8.6g", 0.000012345, "1,2345e-05"},
      {"%-6.1f|", 3.0, "3,0   |"},
      {"%.2f", 0.125, "0,13"},    // an exact tie rounds away from zero
      {"%.2f", -2.675, "-2,67"},  // 2.675 is a little below the tie in binary
      {"%.0f", 2.5, "3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.format, {c.value}, TFormatSettings::Russian()), c.expected) << c.format;
  EXPECT_EQ(Trim(Format("%10.2f", {1234.5}, TFormatSettings::Russian())), "1234,50");
}

// One floating-point argument is passed each time. The formats ask for another type, for a second
// argument, for an unknown conversion, for nothing after the percent sign, or for an excessive
// width.
TEST(Format, RejectsArgumentsThatDoNotFitTheFormat) {
  for (const char* f : {"%s", "%d", "%f %f", "%q", "%", "%99999f"}) EXPECT_THROW(Format(f, {1.5}), EConvertError) << f;
}

TEST(Dates, RoundTripAndFormat) {
  TDateTime d = EncodeDate(2011, 12, 31);
  // Day 0 is 30 December 1899, so 1 January 2012 would be 40909.
  EXPECT_EQ(d, 40908);  // the platform's day number for 31 December 2011
  int y, m, day;
  DecodeDate(d, y, m, day);
  // Packing the parts into one number, 2011*10000 + 12*100 + 31, checks all three at once.
  EXPECT_EQ(y * 10000 + m * 100 + day, 20111231);
  EXPECT_EQ(DateToStr(d, TFormatSettings::Russian()), "31.12.2011");
  TFormatSettings us;
  EXPECT_EQ(DateToStr(d, us), "12/31/2011");
  // The first day of a year shows a slip of one day at once, since it would give 2010.
  EXPECT_EQ(YearOf(EncodeDate(2011, 1, 1)), 2011);
  // A day the month lacks is refused, not carried over into March.
  EXPECT_THROW(EncodeDate(2011, 2, 30), EConvertError);
}

TEST(Dates, UserLocaleAlwaysShowsTheCentury) {
  // The C locale's date format has a two-digit year.
  setenv("LC_ALL", "C", 1);
  TFormatSettings c = TFormatSettings::FromUserLocale();
  unsetenv("LC_ALL");
  EXPECT_EQ(DateToStr(EncodeDate(2011, 12, 31), c), "12/31/2011");
  EXPECT_EQ(c.DecimalSeparator, '.');
}

// The settings of real locales, and numbers read from text whatever the C library's own
// locale is (a Qt program sets it from the user's).
TEST(Dates, UserLocalesGiveTheirDatesAndSeparators) {
  struct TCase {
    const char* locale;
    const char* date;
    char decimal;
  } const cases[] = {{"C", "12/31/2011", '.'}, {"ru_RU.UTF-8", "31.12.2011", ','}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.locale);
    // The handle is only a probe for whether the system has the locale, so it is freed at once.
    // The C row comes first and is therefore checked even where the Russian locale is absent and
    // the test is skipped.
    if (locale_t l = newlocale(LC_ALL_MASK, c.locale, static_cast<locale_t>(0))) {
      freelocale(l);
    } else {
      GTEST_SKIP() << "the locale " << c.locale << " is not generated (scripts/setup generates ru_RU.UTF-8)";
    }
    setenv("LC_ALL", c.locale, 1);
    TFormatSettings s = TFormatSettings::FromUserLocale();
    EXPECT_EQ(DateToStr(EncodeDate(2011, 12, 31), s), c.date);
    EXPECT_EQ(s.DecimalSeparator, c.decimal);

    // With this set, the C library's own number parsing expects the locale's decimal sign, so the
    // checks below show that AsFloat copes with it. For Russian the text is "1234,5".
    std::setlocale(LC_NUMERIC, c.locale);
    SetFormatSettings(s);
    EXPECT_EQ(Variant(std::string("1234") + c.decimal + "5").AsFloat(), 1234.5);
    EXPECT_EQ(Variant(std::string("+71") + c.decimal + "88").AsFloat(), 71.88);
    // Trailing characters make the whole text invalid; the leading 1,5 is not returned.
    EXPECT_THROW(Variant(std::string("1") + c.decimal + "5x").AsFloat(), EConvertError);
    std::setlocale(LC_NUMERIC, "C");
  }
  unsetenv("LC_ALL");
  SetFormatSettings(TFormatSettings::Russian());
}

TEST(Variant, TextOfEachType) {
  SetFormatSettings(TFormatSettings::Russian());
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(2011).AsString(), "2011");
  EXPECT_EQ(Variant(1234.5).AsString(), "1234,5");
  EXPECT_EQ(Variant("текст").AsString(), "текст");
  EXPECT_EQ(Variant::Date(EncodeDate(2011, 12, 31)).AsString(), "31.12.2011");
  // The hour has no leading zero, while minutes and seconds keep two digits.
  EXPECT_EQ(Variant::DateTime(EncodeDate(2011, 12, 31) + EncodeTime(9, 5, 0)).AsString(), "31.12.2011 9:05:00");
  SetFormatSettings(TFormatSettings());
}

TEST(Text, CaseInsensitiveComparisonAndUtf16) {
  EXPECT_TRUE(AnsiSameText("curDate", "CURDATE"));
  EXPECT_TRUE(AnsiSameText("Поселение", "пОСЕЛЕНИЕ"));
  EXPECT_FALSE(AnsiSameText("curDate", "curDat"));
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Ёж \xF0\x9F\x98\x80")), "Ёж \xF0\x9F\x98\x80");
  // A character beyond U+FFFF takes a surrogate pair, so the four UTF-8 bytes become two units.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(Component, OwnerFreesWhatItOwns) {
  // Static because a local struct cannot use its function's automatic variables.
  static int alive = 0;
  struct Counted : TComponent {
    explicit Counted(TComponent* o) : TComponent(o) { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    TComponent owner;
    new Counted(&owner);
    auto* second = new Counted(&owner);
    EXPECT_EQ(owner.ComponentCount(), 2);
    delete second;  // takes itself out of the owner's list
    EXPECT_EQ(owner.ComponentCount(), 1);
  }
  // The owner's destructor frees the first child. Had the second stayed in the list after its
  // delete, it would have been freed twice.
  EXPECT_EQ(alive, 0);
}

TEST(Params, NamesAreUniqueIgnoringCase) {
  TParams params;
  params.CreateParam(TFieldType::ftString, "curDate", TParamType::ptUnknown);
  EXPECT_EQ(params.FindParam("CURDATE"), params.Items(0));
  EXPECT_THROW(params.CreateParam(TFieldType::ftString, "CurDate", TParamType::ptUnknown), EDatabaseError);
  params.RemoveParam(params.Items(0));
  EXPECT_EQ(params.Count(), 0);
}

TEST(MemDataSet, FieldsFollowTheCursor) {
  TMemDataSet ds;
  ds.AddColumn("NAME", TFieldType::ftString);
  ds.AddColumn("SUM", TFieldType::ftBCD, 2);
  // The column has two decimals and the integer holds the unscaled digits, so 123450 reads as
  // 1234.50.
  ds.AppendRow({"a", int64_t{123450}});
  ds.AppendRow({Variant::Null(), Variant::Null()});
  ds.First();
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.FieldByName("sum")->AsFloat(), 1234.5);
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  // Stepping past the last row sets Eof and leaves the record count at 2.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_THROW(ds.FieldByName("MISSING"), EDatabaseError);
}

TEST(ErrorLines, EachPartOnALineOfItsOwnThenTheNestedReasons) {
  struct Case {
    std::string message;
    std::vector<std::string> lines;
  };
  // Any run of \n and \r separates lines, and empty pieces are dropped, so leading or trailing
  // breaks add no blank line.
  const Case cases[] = {
      {"Не удалось открыть шаблон: \"t.docx\"\n\r\n\r", {"Не удалось открыть шаблон: \"t.docx\""}},
      {"\n\rТребуется MS Word 2000 и выше", {"Требуется MS Word 2000 и выше"}},
      {"Не удалось открыть шаблон: \"t.docx\"\n\r\n\rMS Word недоступен\n\rТребуется MS Word 2000 и выше",
       {"Не удалось открыть шаблон: \"t.docx\"", "MS Word недоступен", "Требуется MS Word 2000 и выше"}},
      {"Dynamic SQL Error\n-Table unknown", {"Dynamic SQL Error", "-Table unknown"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorLines(Exception(c.message)), c.lines) << c.message;

  // std::throw_with_nested captures the exception being handled, so each level must be thrown
  // inside a catch block. ErrorLines walks from the outermost inward, also through a plain
  // std::runtime_error, and splits its message too.
  try {
    try {
      try {
        throw std::runtime_error("inner\r\nreason");
      } catch (...) { std::throw_with_nested(Exception("middle\n\r")); }
    } catch (...) { std::throw_with_nested(Exception("outer")); }
  } catch (const Exception& e) {
    EXPECT_EQ(ErrorLines(e), (std::vector<std::string>{"outer", "middle", "inner", "reason"}));
  }
}
