// The demo database as db/create-db makes it, read as the demo reads it (user IS_USER,
// WIN1251, the demo's statements): the shape of the rows the reports rely on, and the
// agreement between the tenants' rows, the totals and the contracts.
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

testing::CommandResult CreateDemoDatabase(const std::filesystem::path& file, const std::string& options = "") {
  return testing::RunCommand(testing::ShellQuote((testing::SourceDir() / "db" / "create-db").string()) + " " + options +
                             " " + testing::ShellQuote(file.string()));
}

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
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Russian());
    fDb.SetDatabaseName((fDir->Path() / "zu_lakeside.fdb").string());
    fDb.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "password=", "sql_role_name=RDB$ADMIN"};
    fDb.SetDefaultTransaction(&fTr);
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
  void OpenPersonsLands(int willage, int tenantType, const std::string& date = "31.12.2011") {
    fQuery.SetSQL(
        "SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
        "FROM vt_persons_lands WHERE rs_year=2011 AND c_odate<='" +
        date + "'" + Conditions(willage, tenantType) + ";");
    fQuery.Open();
  }
  void OpenLandsTotals(int willage, int tenantType) {
    fTotals.SetSQL("SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE rs_year=2011" +
                   Conditions(willage, tenantType) + ";");
    fTotals.Open();
  }
  void OpenContracts(const std::string& from, const std::string& to) {
    fQuery.SetSQL("SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts WHERE c_odate>='" + from +
                  "' and c_odate<='" + to + "';");
    fQuery.Open();
  }
  static int64_t Raw(TField* f) { return f->IsNull() ? 0 : f->Value().AsInteger(); }

  static TempDir* fDir;
  TIBDatabase fDb;
  TIBTransaction fTr;
  TIBQuery fQuery;
  TIBQuery fTotals;
};
TempDir* DemoDatabaseTest::fDir = nullptr;

TEST_F(DemoDatabaseTest, TenantRowsAreFollowedByTheirPlots) {
  fQuery.SetSQL("SELECT id_willage, w_name FROM tz_willages;");
  fQuery.Open();
  EXPECT_GE(fQuery.RecordCount(), 6);

  OpenPersonsLands(0, 0);
  EXPECT_EQ(fQuery.FieldByName("GRID")->DataType(), TFieldType::ftInteger);
  for (const char* numeric : {"TADD", "TSUB", "UT_KKORR"})
    EXPECT_EQ(fQuery.FieldByName(numeric)->DataType(), TFieldType::ftBCD) << numeric;

  int tenants = 0, plots = 0;
  int32_t contract = -1;
  int64_t tadd = 0, tsub = 0, plotsTadd = 0, plotsTsub = 0;
  std::string previousName;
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
      closeTenant();
      ++tenants;
      plots = 0;
      plotsTadd = plotsTsub = 0;
      contract = fQuery.FieldByName("ID_CONTRACT")->AsInteger();
      tadd = Raw(fQuery.FieldByName("TADD"));
      tsub = Raw(fQuery.FieldByName("TSUB"));
      std::string name = fQuery.FieldByName("P_NAME")->AsString();
      EXPECT_FALSE(name.empty());
      EXPECT_FALSE(fQuery.FieldByName("P_ADRESS")->AsString().empty());
      EXPECT_TRUE(fQuery.FieldByName("A_ADRESS")->IsNull());
      previousName = name;
    } else {
      ASSERT_EQ(grid, 1);
      ASSERT_GT(tenants, 0) << "a plot row before any tenant row";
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
  closeTenant();
  EXPECT_GE(tenants, 80);

  // Both kinds of tenants lease land in 2011.
  for (int tenantType : {1, 2}) {
    OpenPersonsLands(0, tenantType);
    EXPECT_GT(fQuery.RecordCount(), 10) << tenantType;
  }
}

TEST_F(DemoDatabaseTest, TotalsAgreeWithThePlotRowsUnderEveryFilter) {
  for (int willage : {0, 3}) {
    for (int tenantType : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(willage) + "/" + std::to_string(tenantType));
      std::map<std::string, std::pair<int64_t, int64_t>> fromPlots;  // use type: plots, rent
      OpenPersonsLands(willage, tenantType);
      for (; !fQuery.Eof(); fQuery.Next()) {
        if (fQuery.FieldByName("GRID")->AsInteger() != 1) continue;
        auto& t = fromPlots[fQuery.FieldByName("UT_NAME")->AsString()];
        t.first += 1;
        t.second += Raw(fQuery.FieldByName("TADD"));
      }
      std::map<std::string, std::pair<int64_t, int64_t>> fromTotals;
      OpenLandsTotals(willage, tenantType);
      EXPECT_EQ(fTotals.FieldByName("TADD")->DataType(), TFieldType::ftBCD);
      for (; !fTotals.Eof(); fTotals.Next()) {
        auto& t = fromTotals[fTotals.FieldByName("UT_NAME")->AsString()];
        t.first += fTotals.FieldByName("ZCOUNT")->AsInteger();
        t.second += Raw(fTotals.FieldByName("TADD"));
      }
      EXPECT_FALSE(fromPlots.empty());
      EXPECT_EQ(fromTotals, fromPlots);
    }
  }
  // The report date cuts off contracts opened after it; the totals filter by the year only.
  OpenPersonsLands(0, 0, "30.06.2011");
  int32_t halfYear = fQuery.RecordCount();
  OpenPersonsLands(0, 0);
  EXPECT_LT(halfYear, fQuery.RecordCount());
  EXPECT_GT(halfYear, 0);
}

TEST_F(DemoDatabaseTest, ContractsOfAPeriodInOrder) {
  OpenContracts("01.01.2011", "31.12.2011");
  EXPECT_EQ(fQuery.FieldByName("C_ODATE")->DataType(), TFieldType::ftDate);
  EXPECT_EQ(fQuery.FieldByName("TBALANCE")->DataType(), TFieldType::ftBCD);
  int32_t in2011 = fQuery.RecordCount();
  EXPECT_GE(in2011, 60);
  double previous = 0;
  std::set<std::string> numbers;
  for (; !fQuery.Eof(); fQuery.Next()) {
    double opened = fQuery.FieldByName("C_ODATE")->AsDateTime();
    EXPECT_GE(opened, EncodeDate(2011, 1, 1));
    EXPECT_LE(opened, EncodeDate(2011, 12, 31));
    EXPECT_GE(opened, previous);
    previous = opened;
    EXPECT_TRUE(numbers.insert(fQuery.FieldByName("C_NUMBER")->AsString()).second);
  }
  // A few contracts lie outside 2011, and a period that ends before it starts holds none.
  OpenContracts("01.01.2000", "31.12.2099");
  EXPECT_GT(fQuery.RecordCount(), in2011);
  OpenContracts("31.12.2011", "01.01.2011");
  EXPECT_EQ(fQuery.RecordCount(), 0);
}

TEST(DemoDatabaseGenerator, SizeAndSeedDecideTheData) {
  TempDir dir;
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
  testing::CommandResult r = CreateDemoDatabase(dir.Path() / "c.fdb", "--tenants 25 --seed 8");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto a = digest(dir.Path() / "a.fdb");
  EXPECT_EQ(a.first, 25);  // one contract per tenant
  EXPECT_EQ(digest(dir.Path() / "b.fdb"), a);
  EXPECT_NE(digest(dir.Path() / "c.fdb").second, a.second);

  // An existing database is left alone unless replacing it is asked for.
  r = CreateDemoDatabase(dir.Path() / "a.fdb", "--tenants 3");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(digest(dir.Path() / "a.fdb").first, 25);
  EXPECT_NE(CreateDemoDatabase(dir.Path() / "d.fdb", "--tenants lots").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "d.fdb"));
}

}  // namespace
}  // namespace docmill
