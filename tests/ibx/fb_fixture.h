// Small Firebird databases for tests, made by isql-fb through the embedded engine, and a
// private Firebird server on 127.0.0.1 for the tests of the server path.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "test_support.h"

// The Firebird client keeps the character-set converters it opens with iconv for the life
// of the process; LeakSanitizer would report them at exit.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfbclient.so\n"; }

namespace docmill::testing {

inline std::string SqlQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Creates `path` (default character set WIN1251) and runs `script` (UTF-8) in it as
// SYSDBA. Fails the test with isql's output when the script fails.
inline void CreateDatabase(const std::filesystem::path& path, const std::string& script) {
  std::filesystem::path sql = path.string() + ".sql";
  WriteFile(sql, "SET SQL DIALECT 3;\nCREATE DATABASE " + SqlQuote(path.string()) +
                     " DEFAULT CHARACTER SET WIN1251 COLLATION PXW_CYRL;\n" + script + "\nCOMMIT;\n");
  CommandResult r = RunCommand("ISC_USER=SYSDBA isql-fb -q -b -ch UTF8 -i " + ShellQuote(sql.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

inline std::string RandomPassword() {
  std::random_device rd;
  const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string p;
  for (int i = 0; i < 16; ++i) p += alphabet[rd() % 57];
  return p;
}

// A Firebird server of its own: a copy of the Firebird root folder with its own
// firebird.conf (a free port, loopback only) and a copy of the security database, started
// from /usr/sbin/firebird and stopped by the destructor. Start() reports what went wrong.
class TPrivateServer {
 public:
  ~TPrivateServer() { Stop(); }

  // Empty on success, otherwise the reason.
  std::string Start(const std::string& userName, const std::string& password) {
    namespace fs = std::filesystem;
    fs::path root = fDir.Path() / "root";
    std::string err;
    // The folder's include link points at /usr/include, which the package test may be
    // changing meanwhile; the server needs none of it.
    CommandResult copy =
        RunCommand("mkdir " + ShellQuote(root.string()) +
                   " && for f in /usr/lib/x86_64-linux-gnu/firebird/3.0/*; do"
                   " [ \"${f##*/}\" = include ] || cp -rL \"$f\" " +
                   ShellQuote(root.string()) + " || exit 1; done && cp /var/lib/firebird/3.0/system/security3.fdb " +
                   ShellQuote((fDir.Path() / "security3.fdb").string()) + " && mkdir " +
                   ShellQuote((fDir.Path() / "lock").string()));
    if (copy.exitCode != 0) return "copying the Firebird folder failed: " + copy.output;
    fPort = FreePort();
    if (fPort == 0) return "no free port";
    WriteFile(root / "firebird.conf",
              "RemoteServicePort = " + std::to_string(fPort) + "\nRemoteBindAddress = 127.0.0.1\n" +
                  "SecurityDatabase = " + (fDir.Path() / "security3.fdb").string() + "\nUdfAccess = None\n");
    WriteFile(fDir.Path() / "users.sql",
              "CREATE USER " + userName + " PASSWORD " + SqlQuote(password) + ";\nCOMMIT;\n");
    CommandResult users = RunCommand(
        "FIREBIRD=" + ShellQuote(root.string()) + " FIREBIRD_LOCK=" + ShellQuote((fDir.Path() / "lock").string()) +
        " isql-fb -q -b -user SYSDBA " + ShellQuote((fDir.Path() / "security3.fdb").string()) + " -i " +
        ShellQuote((fDir.Path() / "users.sql").string()));
    if (users.exitCode != 0) return "creating the user failed: " + users.output;

    fPid = fork();
    if (fPid == 0) {
      setenv("FIREBIRD", root.c_str(), 1);
      setenv("FIREBIRD_LOCK", (fDir.Path() / "lock").c_str(), 1);
      execl("/usr/sbin/firebird", "firebird", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (fPid < 0) return "fork failed";
    // Bounded wait for the listener.
    for (int i = 0; i < 100; ++i) {
      if (Listening()) return {};
      int st;
      if (waitpid(fPid, &st, WNOHANG) == fPid) {
        fPid = -1;
        return "the server exited at start";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the server did not listen within 10 s";
  }

  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      int st;
      if (waitpid(fPid, &st, WNOHANG) == fPid) {
        fPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
    fPid = -1;
  }

  int Port() const { return fPort; }
  const std::filesystem::path& Dir() const { return fDir.Path(); }

 private:
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(s);
    return port;
  }
  bool Listening() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  TempDir fDir;
  int fPort = 0;
  pid_t fPid = -1;
};

}  // namespace docmill::testing
