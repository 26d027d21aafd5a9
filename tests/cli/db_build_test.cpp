// docmill build --db over the demo database: the tenants report made from the demo's own
// statements and bindings comes out as MergeDemo makes it, cell for cell; a failing
// statement is reported with its name and Firebird's words.
#include <gtest/gtest.h>

#include "docmill/demo/report_queries.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// MergeDemo's bindings of the tenants report (its OnReadMaket handler), as a data file.
const char* const kTenantsBindings = R"({
  "variables": {"Willage": "", "Person.TypeA": "", "Person.TypeB": ""},
  "bands": {
    "R": {"dataset": "Query1", "fields": {"Name": "P_NAME", "Adress": "P_ADRESS",
                                          "tadd": ["TADD", "%10.2f"], "tsub": ["TSUB", "%10.2f"]}},
    "A": {"dataset": "Query1", "fields": {"Adress": "A_ADRESS", "s": "A_SIZE", "UseType": "UT_NAME",
                                          "kk": ["UT_KKORR", "%8.6g"]}},
    "T": {"dataset": "QTotals", "fields": {"UseType": "UT_NAME", "ACount": "ZCOUNT", "S": "SSIZE",
                                           "tadd": ["TADD", "%10.2f"], "tsub": ["TSUB", "%10.2f"]}}},
  "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]})";

// Every paragraph outside tables and every cell of every table, as python-docx reads them.
std::string Contents(const fs::path& docx) {
  CommandResult r = PythonDocx(
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "for p in d.paragraphs: print(p.text)\n"
      "for t in d.tables:\n"
      "    for r in t.rows: print('\\t'.join(c.text for c in r.cells))\n"
      "    print()\n",
      docx);
  return r.exitCode == 0 ? r.output : std::string();
}

class DbBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = BinDir().parent_path();
    if (!fs::exists(built / "db" / "zu_lakeside.fdb") || !fs::exists(built / "bin" / "MergeDemo"))
      GTEST_SKIP() << "needs MergeDemo and the demo database (scripts/prepare-test-data)";
    // A tree of its own, as MergeDemo expects it: the embedded engine holds a database file
    // for the process that opened it, and other tests open the built one.
    fStage = fDir / "stage";
    for (const char* folder : {"bin", "db", "template"}) fs::create_directories(fStage / folder);
    fs::copy_file(built / "bin" / "MergeDemo", fStage / "bin" / "MergeDemo");
    fs::copy_file(built / "db" / "zu_lakeside.fdb", fStage / "db" / "zu_lakeside.fdb");
    for (const char* name : {"СписокАрендаторов.docx", "СписокДоговоров.docx"})
      fs::copy_file(built / "template" / name, fStage / "template" / name);
  }
  CommandResult Docmill(const std::string& args) {
    return RunCommand("LC_ALL=C.UTF-8 DOCMILL_DB_PASSWORD=unused " + Q(BinDir() / "docmill") + " " + args +
                      " </dev/null");
  }
  TempDir fDir;
  fs::path fStage;
};

TEST_F(DbBuildTest, TenantsReportEqualsMergeDemos) {
  const TDateTime date = EncodeDate(2011, 12, 31);
  WriteFile(fDir / "tenants.json", kTenantsBindings);
  const fs::path ours = fDir / "docmill.docx", theirs = fDir / "mergedemo.docx";
  CommandResult r = Docmill(
      "build " + Q(fStage / "template" / "СписокАрендаторов.docx") + " " + Q(ours) + " --db " +
      Q(fStage / "db" / "zu_lakeside.fdb") + " --query " + ShellQuote("Query1=" + PersonsLandsStatement(0, 0, date)) +
      " --query " + ShellQuote("QTotals=" + LandsTotalsStatement(0, 0, date)) + " --data " + Q(fDir / "tenants.json") +
      " --set " + ShellQuote("curDate=" + DateToStr(date)) + " --set curYear=2011");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  CommandResult demo = RunCommand(Q(fStage / "bin" / "MergeDemo") + " --report tenants --out " + Q(theirs));
  ASSERT_EQ(demo.exitCode, 0) << demo.output;
  const std::string expected = Contents(theirs);
  ASSERT_NE(expected.find("\t"), std::string::npos) << "MergeDemo's report has no tables";
  EXPECT_EQ(Contents(ours), expected);
  ExpectValidDocx(ours, fStage / "template" / "СписокАрендаторов.docx");
  ExpectValidDocx(theirs, fStage / "template" / "СписокАрендаторов.docx");
}

TEST_F(DbBuildTest, AFailingStatementIsNamedWithFirebirdsMessage) {
  fs::path templ = fStage / "template" / "СписокДоговоров.docx";
  CommandResult r =
      Docmill("build " + Q(templ) + " " + Q(fDir / "x.docx") + " --db " + Q(fStage / "db" / "zu_lakeside.fdb") +
              " --query 'Query1=SELECT c_number FROM vt_contracts' --query 'Bad=SELECT nothing FROM nowhere'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("docmill: The query \"Bad\" failed: Dynamic SQL Error; ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("NOWHERE"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("unused"), std::string::npos) << "the password is never shown";
  EXPECT_FALSE(fs::exists(fDir / "x.docx"));

  // A read-only transaction: even a user who may write cannot change the data.
  r = Docmill("build " + Q(templ) + " " + Q(fDir / "x.docx") + " --db " + Q(fStage / "db" / "zu_lakeside.fdb") +
              " --db-user SYSDBA --query 'W=SELECT id_willage FROM tz_willages WITH LOCK'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("docmill: The query \"W\" failed: ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("read-only"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace docmill::testing
