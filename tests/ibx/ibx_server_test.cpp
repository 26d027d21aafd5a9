// The server path: a private Firebird server on 127.0.0.1 checks the user name and the
// password that the connection parameters carry.
#include <gtest/gtest.h>

#include "docmill/ibx/ib_database.h"
#include "docmill/ibx/ib_query.h"
#include "fb_fixture.h"
#include "test_support.h"

namespace docmill {
namespace {

using testing::TPrivateServer;

// One database object serves the four cases: each closes it, sets a name and parameters anew and
// lets the next open decide. Refused cases call Open directly, accepted ones let the query attach
// on its own.
TEST(IbxServer, UserNameAndPasswordAreChecked) {
  TPrivateServer server;
  const std::string password = testing::RandomPassword();
  std::string failure = server.Start("IS_USER", password);
  ASSERT_EQ(failure, "");
  std::filesystem::path file = server.Dir() / "server.fdb";
  // The accepted cases read the table as IS_USER, so they need the grant.
  testing::CreateDatabase(file,
                          "CREATE TABLE tz_willages (id_willage INTEGER, w_name VARCHAR(60));\n"
                          "INSERT INTO tz_willages VALUES (1, 'Заречное');\n"
                          "GRANT SELECT ON tz_willages TO IS_USER;\n");

  TIBDatabase db;
  TIBTransaction tr;
  db.SetDefaultTransaction(&tr);
  tr.Params() = {"read_committed", "rec_version", "nowait"};
  TIBQuery q;
  q.SetDatabase(&db);
  struct TCase {
    std::string name;  // the database name forms that reach a server
    std::string password;
    bool accepted;
  } cases[] = {
      {"127.0.0.1/" + std::to_string(server.Port()) + ":" + file.string(), password, true},
      {"inet://127.0.0.1:" + std::to_string(server.Port()) + "/" + file.string(), password, true},
      {"127.0.0.1/" + std::to_string(server.Port()) + ":" + file.string(), password + "x", false},
      {"127.0.0.1/" + std::to_string(server.Port()) + ":" + file.string(), "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name + (c.accepted ? " right password" : " wrong password"));
    // The case before may have left a connection with a query open on it; closing makes the next
    // open attach with this case's name and password.
    db.Close();
    db.SetDatabaseName(c.name);
    db.Params() = {"lc_ctype=WIN1251", "user_name=IS_USER", "password=" + c.password, "sql_role_name=RDB$ADMIN"};
    if (!c.accepted) {
      try {
        db.Open();
        ADD_FAILURE() << "the server accepted a wrong password";
      } catch (const EIBError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.");
        // The message must not repeat the password. An empty one would be found at position 0 of
        // the text, so that case searches for a byte the message does not contain.
        EXPECT_EQ(std::string(e.what()).find(c.password.empty() ? "\x01" : c.password), std::string::npos);
      }
      EXPECT_FALSE(db.Connected());
      continue;
    }
    // The condition leaves one attachment row, so the cross join keeps the table's single row.
    q.SetSQL(
        "SELECT w_name, CURRENT_USER AS u, MON$REMOTE_PROTOCOL AS proto FROM tz_willages "
        "CROSS JOIN MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.Open();
    EXPECT_EQ(q.FieldByName("W_NAME")->AsString(), "Заречное");
    EXPECT_EQ(q.FieldByName("U")->AsString(), "IS_USER");
    // The prefix takes TCPv4 and TCPv6 alike and proves that the attachment went over the network.
    EXPECT_EQ(q.FieldByName("PROTO")->AsString().substr(0, 4), "TCPv");
  }
  db.Close();
  server.Stop();
}

}  // namespace
}  // namespace docmill
