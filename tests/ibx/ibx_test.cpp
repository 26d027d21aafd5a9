// The Firebird data layer against the embedded engine: types and nulls, WIN1251 text,
// exact decimals, the record cache, errors, reconnecting and the connection parameters;
// the client handles that end what they own, on a fake blob where the engine cannot fail.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"
#include "fb_client.h"
#include "fb_fixture.h"
#include "test_support.h"
#include "win1251.h"

namespace docmill {
namespace {

using testing::CreateDatabase;
using testing::TempDir;

// Row 1 of all_types holds values at or near the ends of their types, and row 2 has nulls
// everywhere but in id. SET TERM changes the statement terminator so that the semicolons inside
// the block do not end it. The block fills numbers with n from 1 to 2500, each with the amount
// 0.10; several tests count on exactly these rows. The check mark in the second memo has no place
// in WIN1251, which the failing blob read relies on.
constexpr const char* kSchema = R"SQL(
CREATE TABLE all_types (
  id INTEGER NOT NULL PRIMARY KEY,
  c_small SMALLINT, c_int INTEGER, c_big BIGINT,
  c_num NUMERIC(18,4), c_dec DECIMAL(9,2), c_num_small NUMERIC(4,1),
  c_float FLOAT, c_double DOUBLE PRECISION,
  c_date DATE, c_time TIME, c_ts TIMESTAMP,
  c_char CHAR(10), c_varchar VARCHAR(80), c_memo BLOB SUB_TYPE TEXT, c_bool BOOLEAN);
INSERT INTO all_types VALUES (1, -32768, 2147483647, -9223372036854775807,
  12345678901234.5678, -0.05, 99.9,
  1.5, 2.25,
  '2011-12-31', '13:45:30', '2011-03-08 09:15:00',
  'Ёж', 'Съешь же ещё этих мягких французских булок', 'Длинный текст
во второй строке', TRUE);
INSERT INTO all_types (id) VALUES (2);
CREATE TABLE texts (id INTEGER, t VARCHAR(200));
CREATE TABLE numbers (n INTEGER NOT NULL, amount NUMERIC(15,2));
SET TERM ^;
EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN
  WHILE (i <= 2500) DO BEGIN INSERT INTO numbers VALUES (:i, 0.10); i = i + 1; END
END^
SET TERM ;^
CREATE TABLE memos (id INTEGER, m BLOB SUB_TYPE TEXT CHARACTER SET UTF8);
INSERT INTO memos VALUES (1, 'Годится');
INSERT INTO memos VALUES (2, 'Галочка ✓');
CREATE TABLE secret (x INTEGER);
INSERT INTO secret VALUES (1);
GRANT SELECT ON numbers TO IS_USER;
)SQL";

// The database file is built once for the whole suite, while the components are new for each test.
// Rows that a test commits would therefore be seen by the tests after it, so a test that writes
// has to roll back.
class IbxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fDir = new TempDir();
    CreateDatabase(fDir->Path() / "t.fdb", kSchema);
  }
  static void TearDownTestSuite() {
    delete fDir;
    fDir = nullptr;
  }

  // The format settings outlive a test, and one test changes them, so they are set again each
  // time. Nothing attaches here: the connection and the transaction start with the first open,
  // which lets a test change the parameters before that.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Russian());
    fDb = std::make_unique<TIBDatabase>();
    fTr = std::make_unique<TIBTransaction>();
    fDb->SetDatabaseName(DbPath());
    fDb->Params() = {"lc_ctype=WIN1251", "user_name=SYSDBA", "password=unused", "sql_role_name=RDB$ADMIN"};
    fDb->SetLoginPrompt(false);
    fDb->SetDefaultTransaction(fTr.get());
    fTr->Params() = {"read_committed", "rec_version", "nowait"};
    fQuery = std::make_unique<TIBQuery>();
    fQuery->SetName("Query1");
    fQuery->SetDatabase(fDb.get());
  }
  // The query goes first, then the transaction, then the database, so that each is gone before
  // what it works on. One test destroys the database earlier itself; resetting an empty pointer
  // does no harm.
  void TearDown() override {
    fQuery.reset();
    fTr.reset();
    fDb.reset();
  }

  static std::string DbPath() { return (fDir->Path() / "t.fdb").string(); }

  void OpenSql(const std::string& sql) {
    fQuery->SetSQL(sql);
    fQuery->Open();
  }
  // Runs a statement through a query of its own, which leaves fQuery's text and state alone. It
  // works in the database's default transaction and does not commit, so fQuery sees the change at
  // once and a rollback of fTr undoes it.
  void Exec(const std::string& sql) {
    TIBQuery q;
    q.SetDatabase(fDb.get());
    q.SetSQL(sql);
    q.ExecSQL();
  }

  static TempDir* fDir;
  std::unique_ptr<TIBDatabase> fDb;
  std::unique_ptr<TIBTransaction> fTr;
  std::unique_ptr<TIBQuery> fQuery;
};
TempDir* IbxTest::fDir = nullptr;

TEST_F(IbxTest, EveryTypeWithValuesAndNulls) {
  OpenSql("SELECT * FROM all_types ORDER BY id;");
  // The list serves both rows: row 1 is held against the type, text and number, and row 2 must
  // give null for the same fields. NAN in the number column marks a field whose numeric reading is
  // not checked.
  struct TCase {
    const char* field;
    TFieldType type;
    const char* text;
    double number;
  } cases[] = {
      {"C_SMALL", TFieldType::ftSmallint, "-32768", -32768},
      {"C_INT", TFieldType::ftInteger, "2147483647", 2147483647.0},
      {"C_BIG", TFieldType::ftLargeint, "-9223372036854775807", -9223372036854775807.0},
      {"C_NUM", TFieldType::ftBCD, "12345678901234,5678", 12345678901234.5678},
      {"C_DEC", TFieldType::ftBCD, "-0,05", -0.05},
      {"C_NUM_SMALL", TFieldType::ftBCD, "99,9", 99.9},
      {"C_FLOAT", TFieldType::ftFloat, "1,5", 1.5},
      {"C_DOUBLE", TFieldType::ftFloat, "2,25", 2.25},
      {"C_DATE", TFieldType::ftDate, "31.12.2011", EncodeDate(2011, 12, 31)},
      {"C_TIME", TFieldType::ftTime, "13:45:30", EncodeTime(13, 45, 30)},
      {"C_TS", TFieldType::ftDateTime, "08.03.2011 9:15:00", EncodeDate(2011, 3, 8) + EncodeTime(9, 15, 0)},
      {"C_CHAR", TFieldType::ftString, "Ёж", NAN},
      {"C_VARCHAR", TFieldType::ftString, "Съешь же ещё этих мягких французских булок", NAN},
      {"C_MEMO", TFieldType::ftMemo, "Длинный текст\nво второй строке", NAN},
      {"C_BOOL", TFieldType::ftBoolean, "True", NAN},
  };
  ASSERT_EQ(fQuery->RecNo(), 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    TField* f = fQuery->FieldByName(c.field);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ(f->AsString(), c.text);
    // The slack is relative for large numbers and 1e-9 for small ones. C_BIG is allowed about 9.2
    // million either way, so its exact digits are proved by AsString and AsLargeInt rather than
    // here.
    if (!std::isnan(c.number)) { EXPECT_NEAR(f->AsFloat(), c.number, std::fabs(c.number) * 1e-12 + 1e-9); }
  }
  EXPECT_EQ(fQuery->FieldByName("C_INT")->AsInteger(), 2147483647);
  EXPECT_EQ(fQuery->FieldByName("C_NUM_SMALL")->AsInteger(), 100);  // rounded
  EXPECT_EQ(fQuery->FieldByName("C_BIG")->AsLargeInt(), -9223372036854775807LL);

  fQuery->Next();
  ASSERT_FALSE(fQuery->Eof());
  // A null reads as an empty string and as zero without raising, so callers that must tell a null
  // from a zero have to ask IsNull.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    TField* f = fQuery->FieldByName(c.field);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_EQ(f->AsFloat(), 0);
  }
  fQuery->Next();
  EXPECT_TRUE(fQuery->Eof());
}

// The engine turns unquoted names into capitals, keeps the case of quoted ones and names an
// unaliased sum ADD. The second column called ID comes out as ID1, so that each field can be found
// by name. Looking a name up ignores case: "total" finds TOTAL.
TEST_F(IbxTest, FieldNamesAsTheServerReportsThem) {
  OpenSql("SELECT id, c_int AS Total, c_int AS \"mixedCase\", 1 + 1, a.id FROM all_types a WHERE id = 1");
  std::vector<std::string> names;
  for (int i = 0; i < fQuery->FieldCount(); ++i) names.push_back(fQuery->Fields(i)->FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "TOTAL", "mixedCase", "ADD", "ID1"}));
  EXPECT_EQ(fQuery->FieldByName("total")->AsInteger(), 2147483647);
  EXPECT_THROW_MSG(fQuery->FieldByName("P_NAME"), EDatabaseError, "Query1: Field 'P_NAME' not found");
}

TEST_F(IbxTest, CyrillicRoundTripsThroughWin1251) {
  // Beside the alphabet the text holds Ё, the quotation marks, the dash, the number sign and the
  // euro sign, which lie apart from the run of letters in WIN1251 and would show a mistake in the
  // table.
  const std::string text = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя «Ёлки» — №5 €";
  Exec("INSERT INTO texts VALUES (1, '" + text + "')");
  // One byte a character in the database proves the text was stored as WIN1251.
  OpenSql(
      "SELECT t, CHAR_LENGTH(t) AS chars, OCTET_LENGTH(t) AS bytes, UPPER(t) AS up FROM texts WHERE id = 1 AND t LIKE '%Ёлки%'");
  ASSERT_FALSE(fQuery->Eof());
  EXPECT_EQ(fQuery->FieldByName("T")->AsString(), text);
  // The character count equals the byte count, which UTF-8 storage could not give, since each
  // Cyrillic letter takes two bytes there.
  EXPECT_EQ(fQuery->FieldByName("CHARS")->AsInteger(), 81);
  EXPECT_EQ(fQuery->FieldByName("BYTES")->AsInteger(), 81);
  EXPECT_EQ(fQuery->FieldByName("UP")->AsString(),
            "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ «ЁЛКИ» — №5 €");
  // Takes back the uncommitted insert, so the shared database stays as the suite built it.
  fTr->Rollback();

  // Text that WIN1251 cannot carry is refused before it reaches the server.
  fQuery->SetSQL("SELECT 'Grüße ✓' FROM RDB$DATABASE");
  // Several characters of the text are missing from WIN1251; the message names the first of them,
  // ü.
  EXPECT_THROW_MSG(fQuery->Open(), EIBError, "The character \"ü\" cannot be sent in the WIN1251 character set");
  EXPECT_FALSE(fQuery->Active());
}

// Checks the conversion table in both directions against the C library's. Zero is left out of the
// loop, and each other byte is converted alone, so a wrong entry is reported with its number.
TEST(Win1251Table, AgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character in WIN1251
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), static_cast<size_t>(-1)) << b;
    // iconv lowers outLeft by what it wrote. A Cyrillic letter takes two of the eight bytes,
    // leaves 6, and so gives a string of length 2.
    std::string expected(out, sizeof out - outLeft);
    EXPECT_EQ(ibx::Win1251ToUtf8(std::string(1, static_cast<char>(b))), expected) << b;
    EXPECT_EQ(ibx::Utf8ToWin1251(expected), std::string(1, static_cast<char>(b))) << b;
  }
  iconv_close(cd);
  EXPECT_THROW(ibx::Utf8ToWin1251("\xC3"), EIBError);  // cut-off UTF-8
}

// Exact numbers are kept as scaled integers: the sum of 2500 times 0.10 is 25000 at scale 2, shown
// as 250 without trailing zeros. Dividing two values of scale 2 gives a result of scale 4, hence
// 0.3333 for a third.
TEST_F(IbxTest, NumericSumsStayExact) {
  OpenSql(
      "SELECT SUM(amount) AS total, MIN(amount) * 3 AS triple, CAST(1 AS NUMERIC(18,2)) / CAST(3 AS NUMERIC(18,2)) AS third FROM numbers");
  TField* total = fQuery->FieldByName("TOTAL");
  EXPECT_EQ(total->DataType(), TFieldType::ftBCD);
  EXPECT_EQ(total->Value(), Variant(int64_t{25000}));  // 2500 * 0.10, scaled by 100
  EXPECT_EQ(total->AsString(), "250");
  EXPECT_EQ(fQuery->FieldByName("TRIPLE")->AsString(), "0,3");
  EXPECT_EQ(fQuery->FieldByName("THIRD")->AsString(), "0,3333");
  // The row is still open and is not read again. That the same field now shows a point proves that
  // the text is made from the current settings at each call and not when the row is fetched.
  SetFormatSettings(TFormatSettings());
  EXPECT_EQ(fQuery->FieldByName("THIRD")->AsString(), "0.3333");
}

TEST_F(IbxTest, RecordCountAndRecNoAcrossChunks) {
  // The sizes cover the empty result, a single row, the three counts around 1000 and the whole
  // table, so a row lost or doubled where one chunk meets the next would show as a wrong number.
  for (int rows : {0, 1, 999, 1000, 1001, 2500}) {
    SCOPED_TRACE(rows);
    OpenSql("SELECT n FROM numbers WHERE n <= " + std::to_string(rows) + " ORDER BY n");
    EXPECT_EQ(fQuery->Eof(), rows == 0);
    int seen = 0;
    for (; !fQuery->Eof(); fQuery->Next()) {
      ++seen;
      ASSERT_EQ(fQuery->RecNo(), seen);
      ASSERT_EQ(fQuery->FieldByName("N")->AsInteger(), seen);
      // With 0 or 1 rows the walk does not get this far; with the larger sizes it stops in the
      // middle to count. The loop then goes on, and its own checks prove that row 501 follows.
      if (seen == 500) {
        // Counting fetches the rest but leaves the position where it was.
        EXPECT_EQ(fQuery->RecordCount(), rows);
        EXPECT_EQ(fQuery->RecNo(), 500);
      }
    }
    EXPECT_EQ(seen, rows);
    EXPECT_EQ(fQuery->RecordCount(), rows);
    // Past the last row there is no current record, and RecNo says 0, the same as for an empty
    // result.
    EXPECT_EQ(fQuery->RecNo(), 0);
    // Going back needs no second Open, which shows that the rows walked over are still held.
    fQuery->First();
    EXPECT_EQ(fQuery->RecNo(), rows == 0 ? 0 : 1);
    fQuery->Close();
  }
}

TEST_F(IbxTest, FailingStatementsCarryTheServerMessage) {
  struct TCase {
    const char* sql;
    // The server reports an error as a list of lines; they are joined with a line break and a
    // dash, and the comparison is exact.
    const char* message;
    int sqlCode;
  } cases[] = {
      {"SELECT id_willage, w_name FROM no_such_table;",
       "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-NO_SUCH_TABLE\n-At line 1, column 32", -204},
      {"SELECT n FROM numbers WHERE n = 'x'", "conversion error from string \"x\"", -413},
      {"SELECT c_date FROM all_types WHERE c_date <= '31/12/2011'", "conversion error from string \"31/12/2011\"",
       -413},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    fQuery->SetSQL(c.sql);
    try {
      fQuery->Open();
      // ADD_FAILURE records the failure and goes on without throwing, so the checks after the
      // catch still run for this case.
      ADD_FAILURE() << "no error";
    } catch (const EIBError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.SQLCode(), c.sqlCode);
    }
    // A failed open leaves the query closed and at its end, so a loop that runs until Eof does
    // nothing instead of reading fields that are not there.
    EXPECT_FALSE(fQuery->Active());
    EXPECT_TRUE(fQuery->Eof());
  }
}

// A row that fails past the first chunks, met by counting (which decodes one batch while it
// fetches the next) or by walking: the server's message, and the query closed.
TEST_F(IbxTest, ARowFailingLateClosesTheQuery) {
  for (bool count : {true, false}) {
    SCOPED_TRACE(count ? "RecordCount" : "Next");
    // The divisor is zero for n = 2500 alone, and the order puts that row last. The 2499 rows
    // before it decode well, so the open succeeds and the error comes from RecordCount or Next.
    // Each round opens the query afresh.
    OpenSql("SELECT n, 1 / (n - 2500) AS q FROM numbers ORDER BY n");
    try {
      if (count) fQuery->RecordCount();
      else
        while (!fQuery->Eof()) fQuery->Next();
      ADD_FAILURE() << "no error";
    } catch (const EIBError& e) {
      EXPECT_NE(std::string(e.what()).find("Integer divide by zero"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fQuery->Active());
    EXPECT_TRUE(fQuery->Eof());
  }
}

TEST_F(IbxTest, OpeningOnAClosedConnectionAttachesAgain) {
  OpenSql("SELECT COUNT(*) AS c FROM numbers;");
  EXPECT_TRUE(fTr->InTransaction());
  // Closing the connection takes the query and the transaction down with it, but the SQL text and
  // the links between the components stay, which is why the plain Open below is enough to bring
  // all three back.
  fDb->Close();
  EXPECT_FALSE(fQuery->Active());
  EXPECT_FALSE(fTr->InTransaction());
  EXPECT_FALSE(fDb->Connected());

  fQuery->Open();
  EXPECT_TRUE(fDb->Connected());
  EXPECT_TRUE(fTr->InTransaction());
  EXPECT_EQ(fQuery->FieldByName("C")->AsInteger(), 2500);

  // A reconnect that fails leaves everything closed and says why.
  fDb->Close();
  fDb->SetDatabaseName(DbPath() + ".missing");
  EXPECT_THROW(fQuery->Open(), EIBError);
  EXPECT_FALSE(fDb->Connected());
  EXPECT_FALSE(fQuery->Active());
}

TEST_F(IbxTest, WrongDatabasePathIsReported) {
  TempDir dir;
  // The folder does not exist either, so the engine can neither find nor create the file.
  std::string path = (dir.Path() / "nowhere" / "zu_lakeside.fdb").string();
  fDb->SetDatabaseName(path);
  try {
    fDb->Open();
    ADD_FAILURE() << "no error";
  } catch (const EIBError& e) {
    // The last line is the operating system's own wording, and the path in the first is the one
    // set above, unchanged.
    EXPECT_EQ(std::string(e.what()), "I/O error during \"open\" operation for file \"" + path +
                                         "\"\n-Error while trying to open file\n-No such file or directory");
    EXPECT_EQ(e.SQLCode(), -902);
  }
  EXPECT_FALSE(fDb->Connected());
}

TEST_F(IbxTest, ConnectionParametersReachTheServer) {
  // Nothing is attached yet, so these parameters take the place of those from SetUp before the
  // first open. The embedded engine does not check the password, so "whatever" will do; the rights
  // of IS_USER are checked all the same.
  fDb->Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "password=whatever", "sql_role_name=RDB$ADMIN"};
  OpenSql("SELECT CURRENT_USER AS u, CURRENT_ROLE AS r FROM RDB$DATABASE");
  EXPECT_EQ(fQuery->FieldByName("U")->AsString(), "IS_USER");
  EXPECT_EQ(fQuery->FieldByName("R")->AsString(), "NONE");  // a role the user was not granted is ignored
  // The embedded engine checks SQL rights: IS_USER may read numbers only.
  OpenSql("SELECT COUNT(*) FROM numbers");
  // The table exists, but the schema grants IS_USER nothing on it, so the error is about rights
  // and not about an unknown table.
  fQuery->SetSQL("SELECT x FROM secret");
  try {
    fQuery->Open();
    ADD_FAILURE() << "no error";
  } catch (const EIBError& e) {
    EXPECT_NE(std::string(e.what()).find("no permission for SELECT access to TABLE SECRET"), std::string::npos)
        << e.what();
    EXPECT_EQ(e.SQLCode(), -551);
  }

  // Parameters are read when the connection opens, so it has to be closed before the changed ones
  // can be tried.
  fDb->Close();
  fDb->Params() = {"lc_ctype=WIN1251", "pasword=typo"};
  // A misspelt name is refused and quoted in the message. Were it skipped, the connection would be
  // tried without the password and fail for a reason hard to trace.
  EXPECT_THROW_MSG(fDb->Open(), EIBError, "Unknown connection parameter \"pasword\"");
  fDb->Params() = {"lc_ctype=KOI8R"};
  EXPECT_THROW(fDb->Open(), EIBError);
  fDb->Params() = {"lc_ctype=WIN1251"};
  // Here the connection parameters are good and the transaction's are not. The mistake surfaces at
  // the query's Open, because that is what starts the transaction.
  fTr->Params() = {"read_committed", "snapshot_please"};
  fQuery->SetSQL("SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW_MSG(fQuery->Open(), EIBError, "Unknown transaction parameter \"snapshot_please\"");
}

TEST_F(IbxTest, TransactionStartsWithTheFirstQueryAndEndsWithTheConnection) {
  EXPECT_FALSE(fTr->InTransaction());
  OpenSql("SELECT n FROM numbers");
  TIBQuery other;
  other.SetDatabase(fDb.get());
  other.SetSQL("SELECT n FROM numbers");
  other.Open();
  EXPECT_TRUE(fTr->InTransaction());
  // Both queries ran in the database's default transaction, so its end closes both cursors, the
  // one of the local query included.
  fTr->Commit();
  EXPECT_FALSE(fQuery->Active());
  EXPECT_FALSE(other.Active());
  // nowait + read committed: a second connection's uncommitted row is not waited for.
  OpenSql("SELECT COUNT(*) AS c FROM numbers");
  EXPECT_EQ(fQuery->FieldByName("C")->AsInteger(), 2500);
  fDb->Close();
  EXPECT_FALSE(fTr->InTransaction());
  // The reopened fQuery does not bring the other query back: it was closed by the commit and stays
  // so until it is opened itself.
  EXPECT_FALSE(other.Active());
}

TEST_F(IbxTest, ComponentsMayBeDestroyedInAnyOrder) {
  OpenSql("SELECT n FROM numbers");
  fDb.reset();  // closes the query and ends the transaction
  EXPECT_FALSE(fQuery->Active());
  // The query's pointer to the database is cleared when the database goes, so the Open below
  // reports a missing assignment instead of touching freed memory. The message begins with the
  // name given in SetUp.
  EXPECT_EQ(fQuery->Database(), nullptr);
  EXPECT_FALSE(fTr->InTransaction());
  EXPECT_THROW_MSG(fQuery->Open(), EIBError, "Query1: Database not assigned");

  // The owner frees the three components made with new below, so the test must not delete them.
  // The query is left open on purpose, to have them freed in the middle of their work.
  TComponent owner;
  auto* db = new TIBDatabase(&owner);
  auto* tr = new TIBTransaction(&owner);
  auto* q = new TIBQuery(&owner);
  db->SetDatabaseName(DbPath());
  db->Params() = {"lc_ctype=WIN1251"};
  db->SetDefaultTransaction(tr);
  q->SetDatabase(db);
  q->SetSQL("SELECT n FROM numbers");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2500);
  // The owner frees the query, the transaction and then the database.
}

TEST_F(IbxTest, AFailedBlobReadLeavesNoStatementOpen) {
  // The server cannot send the second row's memo in WIN1251: reading the blob fails.
  fQuery->SetSQL("SELECT id, m FROM memos ORDER BY id");
  // Memos are read together with their rows, so the second row's memo already fails the Open,
  // though the first one converts well.
  EXPECT_THROW_MSG(fQuery->Open(), EIBError, "Cannot transliterate character between character sets");
  EXPECT_FALSE(fQuery->Active());
  // The monitoring tables show one picture for the length of a transaction, so the count below
  // needs a new one.
  fTr->Commit();

  // Had the failed open left its statement behind, the count would be 2.
  OpenSql("SELECT COUNT(*) AS c FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  EXPECT_EQ(fQuery->FieldByName("C")->AsInteger(), 1);  // this one
  fTr->Commit();
  // Detaching raises while anything of the attachment is still running.
  EXPECT_NO_THROW(fDb->Attachment()->Close());
  fDb->Close();
}

TEST_F(IbxTest, AMovedStatementHasOneOwner) {
  OpenSql("SELECT n FROM numbers");
  // These pointers are borrowed: the database and the transaction keep the ownership, so the test
  // must not release them, and fTr must stay uncommitted while tra is in use.
  Firebird::IAttachment* att = fDb->Attachment()->Get();
  Firebird::ITransaction* tra = fTr->Handle()->Get();
  // The count runs in a transaction of its own for two reasons. The monitoring tables are frozen
  // for the length of a transaction, so a second count in the same one would repeat the first, and
  // committing fTr instead would close fQuery and end tra.
  auto statements = [&] {  // of this attachment, the counting one included
    TIBTransaction monitor;
    monitor.SetDefaultDatabase(fDb.get());
    TIBQuery q;
    q.SetDatabase(fDb.get());
    q.SetTransaction(&monitor);
    q.SetSQL("SELECT COUNT(*) AS c FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.Open();
    int n = q.FieldByName("C")->AsInteger();
    monitor.Commit();
    return n;
  };
  const int before = statements();
  {
    ibx::TStatementHandle a = ibx::TStatementHandle::Prepare(att, tra, "SELECT 1 FROM RDB$DATABASE");
    // The statement is moved with its cursor open, so the cursor has to change hands together with
    // it.
    a.OpenCursor(tra);
    ibx::TStatementHandle b = ibx::TStatementHandle::Prepare(att, tra, "SELECT 2 FROM RDB$DATABASE");
    EXPECT_EQ(statements(), before + 2);
    b = std::move(a);  // frees the statement b held
    EXPECT_FALSE(a);
    EXPECT_EQ(statements(), before + 1);
    ibx::TStatementHandle c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(statements(), before + 1);
  }
  // At the end of the block c frees the one statement left, while a and b, being empty, free
  // nothing. A handle that still held a moved statement would free it a second time.
  EXPECT_EQ(statements(), before);
  EXPECT_NO_THROW(fTr->Commit());
}

// A copy would be a second owner and would end the same interface twice.
static_assert(!std::is_copy_constructible_v<ibx::TAttachmentHandle> &&
              !std::is_copy_constructible_v<ibx::TTransactionHandle> &&
              !std::is_copy_constructible_v<ibx::TStatementHandle> && !std::is_copy_constructible_v<ibx::TBlobHandle>);
// A move that cannot throw means that ownership is not lost half-way; standard containers also
// rely on it when they grow.
static_assert(std::is_nothrow_move_constructible_v<ibx::TAttachmentHandle> &&
              std::is_nothrow_move_constructible_v<ibx::TTransactionHandle> &&
              std::is_nothrow_move_constructible_v<ibx::TStatementHandle> &&
              std::is_nothrow_move_constructible_v<ibx::TBlobHandle>);

// A blob whose reading or closing fails on demand; it counts how it was ended. As with the
// client library, a successful close also releases the interface.
class TFakeBlob : public Firebird::IBlobImpl<TFakeBlob, Firebird::CheckStatusWrapper> {
 public:
  std::vector<std::string> Segments;
  // After the last segment the read reports an error instead of the end of the data.
  bool FailAtEnd = false;
  bool FailClose = false;
  // Starts at the one reference that the handle under test takes over, and is 0 once the handle
  // has let go.
  int References = 1;
  int Closes = 0;

  void addRef() override { ++References; }
  // Counts down without deleting, as the fakes live on the test's stack and are inspected
  // afterwards.
  int release() override { return --References; }
  void getInfo(Firebird::CheckStatusWrapper*, unsigned, const unsigned char*, unsigned, unsigned char*) override {}
  // Serves one segment in as many reads as the buffer needs. With a buffer of 16384 bytes, for
  // example, a segment of 40000 comes as 16384, 16384 and 7232: the first two return
  // RESULT_SEGMENT, meaning more of it follows, and the third returns RESULT_OK and moves on. An
  // empty segment gives RESULT_OK with length 0, which a reader must not take for the end; the end
  // is RESULT_NO_DATA.
  int getSegment(Firebird::CheckStatusWrapper* status, unsigned bufferLength, void* buffer,
                 unsigned* segmentLength) override {
    if (fNext == Segments.size()) {
      if (!FailAtEnd) return Firebird::IStatus::RESULT_NO_DATA;
      Fail(status, "Blob read failed");
      return Firebird::IStatus::RESULT_ERROR;
    }
    const std::string& segment = Segments[fNext];
    size_t n = std::min<size_t>(bufferLength, segment.size() - fOffset);
    std::memcpy(buffer, segment.data() + fOffset, n);
    *segmentLength = static_cast<unsigned>(n);
    fOffset += n;
    if (fOffset < segment.size()) return Firebird::IStatus::RESULT_SEGMENT;
    ++fNext;
    fOffset = 0;
    return Firebird::IStatus::RESULT_OK;
  }
  void putSegment(Firebird::CheckStatusWrapper*, unsigned, const void*) override {}
  void cancel(Firebird::CheckStatusWrapper*) override {}
  // A failed close keeps the reference, so the handle has to call release itself; after a good
  // close it must not, or the count would fall below 0.
  void close(Firebird::CheckStatusWrapper* status) override {
    ++Closes;
    if (FailClose) return Fail(status, "Blob close failed");
    --References;
  }
  int seek(Firebird::CheckStatusWrapper*, int, int) override { return 0; }

 private:
  static void Fail(Firebird::CheckStatusWrapper* status, const char* text) {
    // The status vector is a list of tag and value pairs up to isc_arg_end. It holds the address
    // of the text and not the text itself; the callers pass literals, which live as long as the
    // program.
    const ISC_STATUS errors[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(text),
                                 isc_arg_end};
    status->setErrors(errors);
  }
  size_t fNext = 0;
  size_t fOffset = 0;
};

TEST(IbxBlobHandle, ReadsEverySegmentAndEndsTheBlobOnceWhateverFails) {
  const std::string big(40000, 'x');  // more than one read of the handle's buffer
  struct TCase {
    const char* name;
    std::vector<std::string> segments;
    bool failAtEnd, failClose;
    // The failing close has no error here: ReadAll returns the text, and the close happens later
    // in the destructor, which must not throw.
    const char* error;  // of ReadAll, or null
  } cases[] = {
      {"whole", {"Первая строка\n", big, "", "конец"}, false, false, nullptr},
      {"empty", {}, false, false, nullptr},
      {"read fails", {"начало", big}, true, false, "Blob read failed"},
      {"close fails", {"всё"}, false, true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeBlob fake;
    fake.Segments = c.segments;
    fake.FailAtEnd = c.failAtEnd;
    fake.FailClose = c.failClose;
    {
      // The handle adopts the fake's single reference and adds none of its own.
      ibx::TBlobHandle blob(&fake);
      if (c.error) {
        EXPECT_THROW_MSG(blob.ReadAll(), EIBError, c.error);
      } else {
        std::string expected;
        for (const std::string& s : c.segments) expected += s;
        EXPECT_EQ(blob.ReadAll(), expected);
      }
      // ReadAll leaves the blob open and owned, whether it returned or threw; ending it is left to
      // Close or the destructor.
      EXPECT_EQ(fake.References, 1);
    }
    // One attempt to close is made in each case. Where it succeeded, the close dropped the
    // reference; where it failed, the handle released it.
    EXPECT_EQ(fake.Closes, 1);
    EXPECT_EQ(fake.References, 0);
  }

  // The explicit Close raises, and the blob is released all the same.
  TFakeBlob fake;
  fake.FailClose = true;
  ibx::TBlobHandle blob(&fake);
  EXPECT_THROW_MSG(blob.Close(), EIBError, "Blob close failed");
  // The handle is empty although Close threw, so its destructor does not try a second time.
  EXPECT_FALSE(blob);
  EXPECT_EQ(fake.References, 0);
}

TEST(IbxBlobHandle, AMovedHandleLeavesOneOwner) {
  // The fakes are declared outside the inner block, so they outlive the handles and can be asked
  // how they ended.
  TFakeBlob first, second;
  {
    ibx::TBlobHandle a(&first);
    ibx::TBlobHandle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    ibx::TBlobHandle c(&second);
    c = std::move(b);  // ends the blob c held
    // The assignment ends c's old blob at once, while the moved one keeps its single reference.
    EXPECT_EQ(second.References, 0);
    EXPECT_EQ(first.References, 1);
    EXPECT_FALSE(b);
  }
  // Three handles held this blob in turn, and one close came of it.
  EXPECT_EQ(first.Closes, 1);
  EXPECT_EQ(first.References, 0);
  EXPECT_EQ(second.Closes, 1);
}

}  // namespace
}  // namespace docmill
