// The demo database as db/create-db makes it, read as the demo reads it (user IS_USER,
// WIN1251, the demo's statements): the shape of the rows the reports rely on, and the
// agreement between the tenants' rows, the totals and the contracts, and the views against the
// aggregations over the t_ tables that they replaced, also after the data changes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"
#include "fb_fixture.h"
#include "test_support.h"

namespace docmill {
namespace {

using testing::TempDir;

// Runs db/create-db of the source tree. The options go in unquoted so that the shell splits a text
// like "--tenants 25 --seed 7" into words, while both paths are quoted. The result is returned
// unchecked, because one test expects the script to fail.
testing::CommandResult CreateDemoDatabase(const std::filesystem::path& file, const std::string& options = "") {
  return testing::RunCommand(testing::ShellQuote((testing::SourceDir() / "db" / "create-db").string()) + " " + options +
                             " " + testing::ShellQuote(file.string()));
}

// One database is made for the whole suite, while each test gets its own connection, transaction
// and pair of queries. The tests share the file, so they must not change its data. The Open
// helpers replace whatever their query held before, so a count needed later has to be saved first.
class DemoDatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fDir = new TempDir();
    testing::CommandResult r = CreateDemoDatabase(fDir->Path() / "zu_lakeside.fdb");
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete fDir;
    fDir = nullptr;
  }
  // Both queries reach the transaction through the database's default, so it is set on fDb and not
  // on each query. The Russian settings are global and are set again for each test.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Russian());
    fDb.SetDatabaseName((fDir->Path() / "zu_lakeside.fdb").string());
    fDb.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "password=", "sql_role_name=RDB$ADMIN"};
    fDb.SetDefaultTransaction(&fTr);
    // Read committed with rec_version sees the last committed version of a record, and nowait
    // reports a lock conflict at once instead of waiting for it.
    fTr.Params() = {"read_committed", "rec_version", "nowait"};
    fQuery.SetDatabase(&fDb);
    fTotals.SetDatabase(&fDb);
  }

  // The statements the demo's reports open, with their filters.
  static std::string Conditions(int willage, int tenantType) {
    std::string s;
    if (willage > 0) s += " AND id_willage=" + std::to_string(willage);
    if (tenantType != 0) s += " AND p_is_org=" + std::to_string(tenantType - 1);
    return s;
  }
  // The year is fixed at 2011, and the date, as day.month.year text, is the last opening day let
  // through. There is no ORDER BY: the tests rely on the order the view itself gives, a tenant row
  // (GRID 0) followed by its plot rows (GRID 1).
  void OpenPersonsLands(int willage, int tenantType, const std::string& date = "31.12.2011") {
    fQuery.SetSQL(
        "SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
        "FROM vt_persons_lands WHERE rs_year=2011 AND c_odate<='" +
        date + "'" + Conditions(willage, tenantType) + ";");
    fQuery.Open();
  }
  // Uses fTotals, so the rows open in fQuery stay available. Unlike the tenants' statement it
  // takes no date.
  void OpenLandsTotals(int willage, int tenantType) {
    fTotals.SetSQL("SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE rs_year=2011" +
                   Conditions(willage, tenantType) + ";");
    fTotals.Open();
  }
  // Both ends of the period are included, so a period whose start lies after its end matches
  // nothing.
  void OpenContracts(const std::string& from, const std::string& to) {
    fQuery.SetSQL("SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts WHERE c_odate>='" + from +
                  "' and c_odate<='" + to + "';");
    fQuery.Open();
  }
  // Takes the number from the field's value and not from its text or a double, so that sums can be
  // compared exactly. Null counts as 0 and leaves a sum unchanged.
  static int64_t Raw(TField* f) { return f->IsNull() ? 0 : f->Value().AsInteger(); }

  // Static, because SetUpTestSuite runs before any fixture object exists.
  static TempDir* fDir;
  // Members are destroyed in reverse order, so the queries go before the transaction and the
  // database they work on.
  TIBDatabase fDb;
  TIBTransaction fTr;
  TIBQuery fQuery;
  TIBQuery fTotals;
};
TempDir* DemoDatabaseTest::fDir = nullptr;

// Walks the rows as groups: a GRID 0 row opens a tenant and states his sums, the GRID 1 rows after
// it are added up, and the group is checked when the next tenant starts or the rows end.
TEST_F(DemoDatabaseTest, TenantRowsAreFollowedByTheirPlots) {
  fQuery.SetSQL("SELECT id_willage, w_name FROM tz_willages;");
  fQuery.Open();
  EXPECT_GE(fQuery.RecordCount(), 6);

  OpenPersonsLands(0, 0);
  // The money columns have to arrive as BCD, since the exact comparison of sums below depends on
  // it.
  EXPECT_EQ(fQuery.FieldByName("GRID")->DataType(), TFieldType::ftInteger);
  for (const char* numeric : {"TADD", "TSUB", "UT_KKORR"})
    EXPECT_EQ(fQuery.FieldByName(numeric)->DataType(), TFieldType::ftBCD) << numeric;

  int tenants = 0, plots = 0;
  int32_t contract = -1;
  int64_t tadd = 0, tsub = 0, plotsTadd = 0, plotsTsub = 0;
  std::string previousName;
  // Checks the group just finished. The first tenant row calls it with tenants still 0, when there
  // is nothing to check.
  auto closeTenant = [&] {
    if (tenants == 0) return;
    EXPECT_GE(plots, 1) << "contract " << contract;
    EXPECT_LE(plots, 5) << "contract " << contract;
    EXPECT_EQ(plotsTadd, tadd) << "contract " << contract;  // exact: scaled integers
    EXPECT_EQ(plotsTsub, tsub) << "contract " << contract;
  };
  for (fQuery.First(); !fQuery.Eof(); fQuery.Next()) {
    int grid = fQuery.FieldByName("GRID")->AsInteger();
    if (grid == 0) {
      // Has to come before the resets below, which overwrite the contract, the stated sums and the
      // plot sums being checked.
      closeTenant();
      ++tenants;
      plots = 0;
      plotsTadd = plotsTsub = 0;
      contract = fQuery.FieldByName("ID_CONTRACT")->AsInteger();
      // The sums stated for the whole contract, kept until its plots have been added up.
      tadd = Raw(fQuery.FieldByName("TADD"));
      tsub = Raw(fQuery.FieldByName("TSUB"));
      std::string name = fQuery.FieldByName("P_NAME")->AsString();
      EXPECT_FALSE(name.empty());
      EXPECT_FALSE(fQuery.FieldByName("P_ADRESS")->AsString().empty());
      // Plot columns are null on a tenant row; the address of a plot appears on GRID 1 rows.
      EXPECT_TRUE(fQuery.FieldByName("A_ADRESS")->IsNull());
      previousName = name;
    } else {
      ASSERT_EQ(grid, 1);
      ASSERT_GT(tenants, 0) << "a plot row before any tenant row";
      // A plot of another contract here would mean that the view mixes the groups, and the sums
      // would go to the wrong tenant.
      EXPECT_EQ(fQuery.FieldByName("ID_CONTRACT")->AsInteger(), contract);
      EXPECT_FALSE(fQuery.FieldByName("A_ADRESS")->AsString().empty());
      EXPECT_GT(fQuery.FieldByName("A_SIZE")->AsInteger(), 0);
      EXPECT_FALSE(fQuery.FieldByName("UT_NAME")->AsString().empty());
      EXPECT_GT(fQuery.FieldByName("UT_KKORR")->AsFloat(), 0);
      ++plots;
      plotsTadd += Raw(fQuery.FieldByName("TADD"));
      plotsTsub += Raw(fQuery.FieldByName("TSUB"));
    }
  }
  // No tenant row follows the last group, so it is closed here; without this call its sums would
  // go unchecked.
  closeTenant();
  EXPECT_GE(tenants, 80);

  // Both kinds of tenants lease land in 2011.
  for (int tenantType : {1, 2}) {
    OpenPersonsLands(0, tenantType);
    // The count takes in tenant rows and plot rows alike.
    EXPECT_GT(fQuery.RecordCount(), 10) << tenantType;
  }
}

// Rebuilds the totals from the plot rows and compares them with the totals view as two maps keyed
// by use type, for six pairs of settlement and tenant type. Only the plot rows are cut off by
// date, so the two agree as long as no contract with accruals for 2011 was opened after
// 31.12.2011.
TEST_F(DemoDatabaseTest, TotalsAgreeWithThePlotRowsUnderEveryFilter) {
  for (int willage : {0, 3}) {
    for (int tenantType : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(willage) + "/" + std::to_string(tenantType));
      std::map<std::string, std::pair<int64_t, int64_t>> fromPlots;  // use type: plots, rent
      OpenPersonsLands(willage, tenantType);
      for (; !fQuery.Eof(); fQuery.Next()) {
        // A tenant row repeats the sum of his plots, so counting it too would double the rent.
        if (fQuery.FieldByName("GRID")->AsInteger() != 1) continue;
        auto& t = fromPlots[fQuery.FieldByName("UT_NAME")->AsString()];
        t.first += 1;
        t.second += Raw(fQuery.FieldByName("TADD"));
      }
      std::map<std::string, std::pair<int64_t, int64_t>> fromTotals;
      OpenLandsTotals(willage, tenantType);
      EXPECT_EQ(fTotals.FieldByName("TADD")->DataType(), TFieldType::ftBCD);
      for (; !fTotals.Eof(); fTotals.Next()) {
        // Added up rather than assigned: a use type can come in several rows, one for each
        // settlement and kind of tenant, when those filters are off.
        auto& t = fromTotals[fTotals.FieldByName("UT_NAME")->AsString()];
        t.first += fTotals.FieldByName("ZCOUNT")->AsInteger();
        t.second += Raw(fTotals.FieldByName("TADD"));
      }
      // Two empty maps would be equal, so the comparison means something only if there are rows.
      EXPECT_FALSE(fromPlots.empty());
      EXPECT_EQ(fromTotals, fromPlots);
    }
  }
  // The report date cuts off contracts opened after it; the totals filter by the year only.
  OpenPersonsLands(0, 0, "30.06.2011");
  // Saved now, because the next Open replaces the rows of fQuery.
  int32_t halfYear = fQuery.RecordCount();
  OpenPersonsLands(0, 0);
  EXPECT_LT(halfYear, fQuery.RecordCount());
  EXPECT_GT(halfYear, 0);
}

// Checks that the contracts come by opening date, lie within the period asked for and have no
// number twice.
TEST_F(DemoDatabaseTest, ContractsOfAPeriodInOrder) {
  OpenContracts("01.01.2011", "31.12.2011");
  EXPECT_EQ(fQuery.FieldByName("C_ODATE")->DataType(), TFieldType::ftDate);
  EXPECT_EQ(fQuery.FieldByName("TBALANCE")->DataType(), TFieldType::ftBCD);
  int32_t in2011 = fQuery.RecordCount();
  EXPECT_GE(in2011, 60);
  // Dates are compared as numbers that grow with the day; 0 lies before 2011, so the first row
  // passes. Contracts opened on the same day are allowed, as the check is "not earlier".
  double previous = 0;
  std::set<std::string> numbers;
  for (; !fQuery.Eof(); fQuery.Next()) {
    double opened = fQuery.FieldByName("C_ODATE")->AsDateTime();
    EXPECT_GE(opened, EncodeDate(2011, 1, 1));
    EXPECT_LE(opened, EncodeDate(2011, 12, 31));
    EXPECT_GE(opened, previous);
    previous = opened;
    // insert gives false in second when the number is already in the set.
    EXPECT_TRUE(numbers.insert(fQuery.FieldByName("C_NUMBER")->AsString()).second);
  }
  // A few contracts lie outside 2011, and a period that ends before it starts holds none.
  OpenContracts("01.01.2000", "31.12.2099");
  EXPECT_GT(fQuery.RecordCount(), in2011);
  OpenContracts("31.12.2011", "01.01.2011");
  EXPECT_EQ(fQuery.RecordCount(), 0);
}

// Each accrual with what was paid against it, as the references read them.
#define DM_ACCRUALS_PAID                                                                              \
  "(SELECT a.id_accrual, a.id_contract, a.id_land, a.rs_year, a.ac_sum,"                              \
  " COALESCE((SELECT SUM(p.pay_sum) FROM t_payments p WHERE p.id_accrual = a.id_accrual), 0) AS paid" \
  " FROM t_accruals a)"

// The report views read rows and sums that triggers keep; these are the aggregations over
// the t_ tables that the views once made at every query, as references. A contract's plots
// that share an address came in the engine's order then; the reference orders them by
// accrual, as the kept rows do.
const std::string kTenantsReference = R"SQL(
SELECT id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr FROM (
  SELECT c.id_contract, CAST(NULL AS INTEGER) AS id_accrual, 0 AS grid, p.p_name, p.p_adress,
         SUM(a.ac_sum) AS tadd, SUM(a.paid) AS tsub,
         CAST(NULL AS VARCHAR(200)) AS a_adress, CAST(NULL AS INTEGER) AS a_size,
         CAST(NULL AS VARCHAR(100)) AS ut_name, CAST(NULL AS NUMERIC(9,6)) AS ut_kkorr,
         a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
         p.p_name AS sort_name, CAST('' AS VARCHAR(200)) AS sort_land
  FROM t_contracts c
  JOIN t_persons p ON p.id_person = c.id_person
  JOIN )SQL" DM_ACCRUALS_PAID R"SQL( a ON a.id_contract = c.id_contract
  GROUP BY c.id_contract, p.p_name, p.p_adress, a.rs_year, c.c_odate, c.id_willage, p.p_is_org
  UNION ALL
  SELECT c.id_contract, a.id_accrual, 1, CAST(NULL AS VARCHAR(150)), CAST(NULL AS VARCHAR(200)),
         a.ac_sum, a.paid, l.a_adress, l.a_size, u.ut_name, u.ut_kkorr,
         a.rs_year, c.c_odate, c.id_willage, p.p_is_org,
         p.p_name, l.a_adress
  FROM t_contracts c
  JOIN t_persons p ON p.id_person = c.id_person
  JOIN )SQL" DM_ACCRUALS_PAID R"SQL( a ON a.id_contract = c.id_contract
  JOIN t_lands l ON l.id_land = a.id_land
  JOIN tz_use_types u ON u.id_use_type = l.id_use_type
) r WHERE )SQL";
// Kept apart from the query, which ends in WHERE, so that a filter fits between them. The contract
// id keeps tenants of the same name apart, grid puts the tenant row before its plots, and the
// accrual id settles plots with equal addresses.
const std::string kTenantsReferenceOrder = " ORDER BY sort_name, id_contract, rs_year, grid, sort_land, id_accrual";
// One row for each use type, year, settlement and kind of tenant; the last three are grouped so
// that the outer WHERE can filter by them. Counts and sizes are taken per accrual, so a plot with
// two accruals in a group counts twice.
const std::string kTotalsReference = R"SQL(
SELECT ut_name, zcount, ssize, tadd, tsub FROM (
  SELECT u.ut_name, COUNT(*) AS zcount, SUM(l.a_size) AS ssize, SUM(a.ac_sum) AS tadd, SUM(a.paid) AS tsub,
         a.rs_year, c.id_willage, p.p_is_org
  FROM )SQL" DM_ACCRUALS_PAID R"SQL( a
  JOIN t_contracts c ON c.id_contract = a.id_contract
  JOIN t_persons p ON p.id_person = c.id_person
  JOIN t_lands l ON l.id_land = a.id_land
  JOIN tz_use_types u ON u.id_use_type = l.id_use_type
  GROUP BY u.ut_name, a.rs_year, c.id_willage, p.p_is_org
) t WHERE )SQL";
// The settlement, kind of tenant and year are not selected, but rows of one use type need them for
// a definite order.
const std::string kTotalsReferenceOrder = " ORDER BY ut_name, id_willage, p_is_org, rs_year";
// The balance is what was paid less what was accrued, so a debt is negative: 500.25 accrued and
// 300.15 paid give -200.10. The subquery keeps contracts without accruals, which the joins of the
// other two references drop; COALESCE turns their null sum into 0.
const std::string kContractsReference = R"SQL(
SELECT c.c_number, p.p_name, c.c_odate, c.c_cdate,
       COALESCE((SELECT SUM(a.paid - a.ac_sum) FROM )SQL" DM_ACCRUALS_PAID
                                        R"SQL( a WHERE a.id_contract = c.id_contract),
                CAST(0 AS NUMERIC(18,2))) AS tbalance
FROM t_contracts c
JOIN t_persons p ON p.id_person = c.id_person
WHERE )SQL";
// Contracts opened on the same day are ordered by number.
const std::string kContractsReferenceOrder = " ORDER BY c.c_odate, c.c_number";
#undef DM_ACCRUALS_PAID

// A query on a demo database, connected as the demo connects.
struct TDemoQuery {
  // Each object makes a connection and a transaction of its own, so one created after a change was
  // committed reads the new data. It connects as SYSDBA, unlike the fixture above.
  explicit TDemoQuery(const std::filesystem::path& file) {
    db.SetDatabaseName(file.string());
    db.Params() = {"lc_ctype=WIN1251", "user_name=SYSDBA"};
    db.SetDefaultTransaction(&tr);
    query.SetDatabase(&db);
  }
  TIBDatabase db;
  TIBTransaction tr;
  TIBQuery query;
};

// Every row as text, with the types of the columns first.
std::vector<std::string> RowsOf(TIBQuery& q, const std::string& sql) {
  // The result has one entry more than there are rows: the first lists type/scale for each column,
  // so a view whose values match but whose column types differ still fails. An empty result
  // therefore has size 1.
  q.SetSQL(sql);
  q.Open();
  std::vector<std::string> rows;
  std::string types;
  for (int i = 0; i < q.FieldCount(); ++i)
    types +=
        std::to_string(static_cast<int>(q.Fields(i)->DataType())) + "/" + std::to_string(q.Fields(i)->Scale()) + " ";
  rows.push_back(types);
  for (; !q.Eof(); q.Next()) {
    std::string row;
    // Null gets a text of its own, since AsString gives an empty text for it and the two would
    // look alike. The bar after each value keeps "a", "bc" apart from "ab", "c".
    for (int i = 0; i < q.FieldCount(); ++i) row += (q.Fields(i)->IsNull() ? "<null>" : q.Fields(i)->AsString()) + "|";
    rows.push_back(row);
  }
  // Closed so that the caller can use the same query for the next statement.
  q.Close();
  return rows;
}

// Names the first row that differs rather than printing both lists.
void ExpectSameRows(const std::vector<std::string>& view, const std::vector<std::string>& reference) {
  // Stops at the first difference or at the end of the shorter list. With 3 entries against 5 that
  // start alike it stops at 3, and the view's entry is reported as "none". Entry 0 holds the
  // column types.
  size_t i = 0;
  while (i < view.size() && i < reference.size() && view[i] == reference[i]) ++i;
  // Only equal lists bring the index to the end of both.
  if (i < view.size() || i < reference.size())
    ADD_FAILURE() << "row " << i << " of " << view.size() << " (reference: " << reference.size()
                  << ")\n  view:      " << (i < view.size() ? view[i] : "none")
                  << "\n  reference: " << (i < reference.size() ? reference[i] : "none");
}

// The demo's three statements under a spread of filters, each against its reference.
void ExpectViewsAsTheReferences(const std::filesystem::path& file) {
  // Connects anew on each call, so a second call after RunIsql compares the changed data.
  TDemoQuery demo(file);
  TIBQuery& q = demo.query;
  // These conditions are put into the view's statement and the reference alike, so they may name
  // only columns that both offer. 2013 is the year that the change test below fills with a single
  // accrual.
  const char* tenants[] = {"rs_year=2011 AND c_odate<='31.12.2011'",
                           "rs_year=2011 AND c_odate<='30.06.2011' AND id_willage=3",
                           "rs_year=2011 AND c_odate<='31.12.2011' AND p_is_org=1",
                           "rs_year=2010 AND c_odate<='31.12.2010' AND id_willage=5 AND p_is_org=0",
                           "rs_year=2012 AND c_odate<='31.12.2012'",
                           "rs_year=2013 AND c_odate<='31.12.2013'"};
  for (const char* where : tenants) {
    SCOPED_TRACE(where);
    // The view is read without ORDER BY and the reference with one, so the comparison checks the
    // view's own row order too. The rows are copied out before the query is used again for the
    // reference.
    std::vector<std::string> view = RowsOf(
        q, std::string("SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
                       "FROM vt_persons_lands WHERE ") +
               where + ";");
    ExpectSameRows(view, RowsOf(q, kTenantsReference + where + kTenantsReferenceOrder));
  }
  // Where a filter is missing, a use type can take several rows, and their order is compared as
  // well.
  const char* totals[] = {"rs_year=2011", "rs_year=2011 AND id_willage=3 AND p_is_org=0", "rs_year=2010 AND p_is_org=1",
                          "rs_year=2012", "rs_year=2013"};
  for (const char* where : totals) {
    SCOPED_TRACE(where);
    std::vector<std::string> view =
        RowsOf(q, std::string("SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE ") + where + ";");
    ExpectSameRows(view, RowsOf(q, kTotalsReference + where + kTotalsReferenceOrder));
  }
  // The second period also takes in contracts opened outside 2011.
  const char* contracts[] = {"c_odate>='01.01.2011' and c_odate<='31.12.2011'",
                             "c_odate>='01.01.2000' and c_odate<='31.12.2099'"};
  for (const char* where : contracts) {
    SCOPED_TRACE(where);
    std::vector<std::string> view = RowsOf(
        q, std::string("SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts WHERE ") + where + ";");
    ExpectSameRows(view, RowsOf(q, kContractsReference + where + kContractsReferenceOrder));
  }
}

// Runs `script` in the database as SYSDBA, as someone changing the data with isql would.
void RunIsql(const std::filesystem::path& file, const std::string& script) {
  // The script is written beside the database, and a later call for the same database overwrites
  // it.
  std::filesystem::path sql = file.string() + ".changes.sql";
  testing::WriteFile(sql, script + "\nCOMMIT;\n");
  // The character set is given because the script holds Cyrillic names in UTF-8. With -b isql
  // stops at the first failing statement, which the exit code then shows.
  testing::CommandResult r =
      testing::RunCommand("ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 " + testing::ShellQuote(file.string()) + " -i " +
                          testing::ShellQuote(sql.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Compares a database of the default size and one of 3000 tenants. The seed is fixed, so a
// difference found in the large one can be reproduced.
TEST(DemoDatabaseViews, GiveTheRowsOfTheAggregationsTheyReplaced) {
  TempDir dir;
  const struct {
    const char* name;
    const char* options;
  } databases[] = {{"demo.fdb", ""}, {"large.fdb", "--tenants 3000 --seed 5"}};
  for (const auto& d : databases) {
    SCOPED_TRACE(d.name);
    testing::CommandResult r = CreateDemoDatabase(dir.Path() / d.name, d.options);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ExpectViewsAsTheReferences(dir.Path() / d.name);
  }
}

// The demo only reads; whoever changes the data in between, the views follow.
TEST(DemoDatabaseViews, FollowChangesOfEveryTableTheyShow) {
  TempDir dir;
  const std::filesystem::path file = dir.Path() / "zu_lakeside.fdb";
  // The changes below name persons 5 and 7 and contracts up to 20, so the database needs at least
  // 20 tenants, each with one contract; 60 leaves the others unchanged.
  testing::CommandResult r = CreateDemoDatabase(file, "--tenants 60");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // New rows take ids from 900001 up, apart from the generated ones. The settlement changes by 1 +
  // MOD(id, 7), which turns 3 into 4 and 7 into 1, so it moves whichever of the seven it was.
  // Accrual 900001 gets 500.25 with payments of 200.10 and 100.05, which lowers the balance of its
  // contract by 200.10. Payments are deleted before the accrual they refer to.
  RunIsql(file, R"SQL(
-- A tenant renamed, so that his rows move to the top of the report, and one who becomes a
-- legal entity; a contract moved to another settlement and opened earlier.
UPDATE t_persons SET p_name = 'Аасмяэ Ян Янович' WHERE id_person = 5;
UPDATE t_persons SET p_is_org = 1 - p_is_org WHERE id_person = 7;
UPDATE t_contracts SET id_willage = 1 + MOD(id_willage, 7), c_odate = DATEADD(-40 DAY TO c_odate) WHERE id_contract = 9;
-- A plot that grows and changes its use; a use type renamed with a new coefficient.
UPDATE t_lands SET a_size = a_size + 100, id_use_type = 8 WHERE id_land = (SELECT MIN(id_land) FROM t_contract_lands WHERE id_contract = 11);
UPDATE tz_use_types SET ut_name = 'Для огородничества', ut_kkorr = 0.2 WHERE id_use_type = 3;
-- An accrual with its payments added; payments changed, moved and removed.
INSERT INTO t_accruals VALUES (900001, 12, (SELECT MIN(id_land) FROM t_contract_lands WHERE id_contract = 12), 2011, 500.25);
INSERT INTO t_payments VALUES (900001, 900001, '2011-05-01', 200.10);
INSERT INTO t_payments VALUES (900002, 900001, '2011-06-01', 100.05);
UPDATE t_payments SET pay_sum = pay_sum + 1.11 WHERE id_payment = 1;
UPDATE t_payments SET id_accrual = (SELECT MIN(id_accrual) FROM t_accruals WHERE id_contract = 20) WHERE id_payment = 2;
DELETE FROM t_payments WHERE id_payment = 3;
-- Accruals moved to another year and another contract, one removed with its payments.
UPDATE t_accruals SET rs_year = 2012 WHERE id_accrual = (SELECT MIN(id_accrual) FROM t_accruals WHERE id_contract = 14 AND rs_year = 2011);
UPDATE t_accruals SET id_contract = 16 WHERE id_accrual = (SELECT MIN(id_accrual) FROM t_accruals WHERE id_contract = 15);
DELETE FROM t_payments WHERE id_accrual = (SELECT MIN(id_accrual) FROM t_accruals WHERE id_contract = 17);
DELETE FROM t_accruals WHERE id_accrual = (SELECT MIN(id_accrual) FROM t_accruals WHERE id_contract = 17);
-- A year of its own, with one accrual.
INSERT INTO t_accruals VALUES (900002, 18, (SELECT MIN(id_land) FROM t_contract_lands WHERE id_contract = 18), 2013, 77.00);
)SQL");
  ExpectViewsAsTheReferences(file);
  // Connects for one statement and disconnects on return, so no connection of the test is open
  // while isql changes the data.
  auto rows = [&](const std::string& sql) {
    TDemoQuery demo(file);
    return RowsOf(demo.query, sql);
  };
  std::vector<std::string> first = rows("SELECT FIRST 1 p_name FROM vt_persons_lands WHERE rs_year=2011;");
  // Two entries are the column types and one row.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], "Аасмяэ Ян Янович|");
  // The one accrual of 2013 makes one totals row, after the entry with the types.
  EXPECT_EQ(rows("SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE rs_year=2013;").size(), 2u);

  // Its last accrual gone, the year leaves the totals.
  RunIsql(file, "DELETE FROM t_accruals WHERE id_accrual = 900002;");
  ExpectViewsAsTheReferences(file);
  // Only the types are left: the totals row has to go, not stay behind with zero sums.
  EXPECT_EQ(rows("SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE rs_year=2013;").size(), 1u);
}

// Equal size and seed have to give equal data, another seed other data. Other tests rely on this
// when they name rows by id or fix a seed.
TEST(DemoDatabaseGenerator, SizeAndSeedDecideTheData) {
  TempDir dir;
  // Reduces a database to its number of contracts and the texts of their fields in the order of
  // the view, so two databases compare equal only if both agree. The connection ends with the
  // call.
  auto digest = [](const std::filesystem::path& file) {
    TIBDatabase db;
    TIBTransaction tr;
    TIBQuery q;
    db.SetDatabaseName(file.string());
    db.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER"};
    db.SetDefaultTransaction(&tr);
    q.SetDatabase(&db);
    q.SetSQL("SELECT c_number, p_name, c_odate, tbalance FROM vt_contracts");
    q.Open();
    std::string all;
    for (; !q.Eof(); q.Next())
      for (int i = 0; i < q.FieldCount(); ++i) all += q.Fields(i)->AsString() + "|";
    return std::make_pair(q.RecordCount(), all);
  };
  for (const char* name : {"a.fdb", "b.fdb"}) {
    testing::CommandResult r = CreateDemoDatabase(dir.Path() / name, "--tenants 25 --seed 7");
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Differs from the first two in the seed alone.
  testing::CommandResult r = CreateDemoDatabase(dir.Path() / "c.fdb", "--tenants 25 --seed 8");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto a = digest(dir.Path() / "a.fdb");
  EXPECT_EQ(a.first, 25);  // one contract per tenant
  EXPECT_EQ(digest(dir.Path() / "b.fdb"), a);
  // Only the texts are compared, because the seed does not change the number of contracts.
  EXPECT_NE(digest(dir.Path() / "c.fdb").second, a.second);

  // An existing database is left alone unless replacing it is asked for.
  r = CreateDemoDatabase(dir.Path() / "a.fdb", "--tenants 3");
  // Leaving the file alone counts as success, so the exit code does not tell; the 25 contracts,
  // rather than 3, show that nothing was replaced.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(digest(dir.Path() / "a.fdb").first, 25);
  // A size that is not a number has to fail without leaving a database file behind.
  EXPECT_NE(CreateDemoDatabase(dir.Path() / "d.fdb", "--tenants lots").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "d.fdb"));
}

}  // namespace
}  // namespace docmill
