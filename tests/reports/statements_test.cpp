// The texts of the demo's three report statements, as the server receives them.
#include <gtest/gtest.h>

#include "docmill/demo/report_queries.h"
#include "test_support.h"

namespace docmill {
namespace {

// The format settings are state shared by the whole program, and one test below replaces them.
// Setting the Russian ones both before and after each test keeps a change from reaching the next
// test, even when an assertion fails midway.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatSettings(TFormatSettings::Russian()); }
  void TearDown() override { SetFormatSettings(TFormatSettings::Russian()); }
};

// The comparison is exact, so the three spaces after SELECT and the space after WHERE count. Each
// case appends only its conditions.
constexpr const char* kPersonsLands =
    "SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
    "FROM vt_persons_lands WHERE ";
constexpr const char* kLandsTotals = "SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE ";

// A condition appears only when its argument selects something: village 3 gives id_willage=3,
// while 0 and -4 give none. Person type 1 becomes p_is_org=0, 2 becomes p_is_org=1, and 0 leaves
// it out. The year comes from the date, and the totals statement carries no c_odate bound.
TEST_F(StatementsTest, TenantsAndTotalsConditions) {
  const TDateTime endOf2011 = EncodeDate(2011, 12, 31);
  struct TCase {
    int32_t willage;
    uint8_t personType;
    TDateTime date;
    const char* personsWhere;
    const char* totalsWhere;
  } cases[] = {
      {3, 1, endOf2011, "rs_year=2011 AND c_odate<='31.12.2011' AND id_willage=3 AND p_is_org=0;",
       "rs_year=2011 AND id_willage=3 AND p_is_org=0;"},
      {0, 0, endOf2011, "rs_year=2011 AND c_odate<='31.12.2011';", "rs_year=2011;"},
      {-4, 2, endOf2011, "rs_year=2011 AND c_odate<='31.12.2011' AND p_is_org=1;", "rs_year=2011 AND p_is_org=1;"},
      {7, 0, EncodeDate(2012, 3, 5), "rs_year=2012 AND c_odate<='05.03.2012' AND id_willage=7;",
       "rs_year=2012 AND id_willage=7;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.personsWhere);
    EXPECT_EQ(PersonsLandsStatement(c.willage, c.personType, c.date), std::string(kPersonsLands) + c.personsWhere);
    EXPECT_EQ(LandsTotalsStatement(c.willage, c.personType, c.date), std::string(kLandsTotals) + c.totalsWhere);
  }
}

// Both ends of the period are inclusive, and the lower-case "and" is part of the expected text.
TEST_F(StatementsTest, ContractsOfAPeriod) {
  EXPECT_EQ(ContractsStatement(EncodeDate(2011, 1, 1), EncodeDate(2011, 12, 31)),
            "SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts "
            "WHERE c_odate>='01.01.2011' and c_odate<='31.12.2011';");
  // A period that ends before it starts is sent as chosen; the server then finds nothing.
  EXPECT_EQ(ContractsStatement(EncodeDate(2011, 6, 1), EncodeDate(2011, 5, 31)),
            "SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts "
            "WHERE c_odate>='01.06.2011' and c_odate<='31.05.2011';");
}

TEST_F(StatementsTest, DatesFollowTheUsersShortDateFormat) {
  TFormatSettings us;  // mm/dd/yyyy
  SetFormatSettings(us);
  EXPECT_EQ(PersonsLandsStatement(3, 1, EncodeDate(2011, 12, 31)),
            std::string(kPersonsLands) + "rs_year=2011 AND c_odate<='12/31/2011' AND id_willage=3 AND p_is_org=0;");
  // The slash in the format stands for DateSeparator, so yyyy/mm/dd with '-' gives 2011-01-01.
  TFormatSettings iso;
  iso.DateSeparator = '-';
  iso.ShortDateFormat = "yyyy/mm/dd";
  SetFormatSettings(iso);
  EXPECT_EQ(ContractsStatement(EncodeDate(2011, 1, 1), EncodeDate(2011, 2, 3)),
            "SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts "
            "WHERE c_odate>='2011-01-01' and c_odate<='2011-02-03';");

  // Formats the server would read as another day or not at all, and a quote that would end
  // the statement's literal early, are refused. 03.02 is read as February the 3rd only with dots.
  struct TCase {
    const char* format;
    char separator;
    bool accepted;
  } const cases[] = {
      {"dd/mm/yyyy", '.', true},  {"d/m/yyyy", '.', true},    {"yyyy/mm/dd", '.', true},
      {"dd/mm/yyyy", '/', false}, {"dd/mm/yyyy", '-', false}, {"dd'mm'yyyy", '/', false},
      {"dd/mm/yy", '.', false},   {"dd mm yyyy", '/', false}, {"mm/dd/yyyy", '-', true},
  };
  for (const TCase& c : cases) {
    // Several rows share the format dd/mm/yyyy and differ only in separator, so the trace names
    // both.
    SCOPED_TRACE(std::string(c.format) + " with " + c.separator);
    TFormatSettings s;
    s.ShortDateFormat = c.format;
    s.DateSeparator = c.separator;
    // The settings must be in place before the statement is built, because ContractsStatement
    // takes only the two dates and reads the format from the shared settings.
    SetFormatSettings(s);
    if (c.accepted) {
      EXPECT_NO_THROW(ContractsStatement(EncodeDate(2011, 1, 1), EncodeDate(2011, 2, 3)));
    } else {
      // The expected message quotes the format as configured, with its slashes, and not the
      // separator.
      EXPECT_THROW_MSG(ContractsStatement(EncodeDate(2011, 1, 1), EncodeDate(2011, 2, 3)), Exception,
                       "Формат даты \"" + std::string(c.format) + "\" не подходит для запроса");
    }
  }
}

}  // namespace
}  // namespace docmill
