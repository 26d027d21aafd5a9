// Helpers shared by the tests: an assertion on an exception's exact message, a temporary
// folder that removes itself, and the paths of the project's fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "docmill/rtl/sysutils.h"

// Expects `statement` to raise `type` whose what() equals `message` exactly.
#define EXPECT_THROW_MSG(statement, type, message)                                        \
  do {                                                                                    \
    try {                                                                                 \
      statement;                                                                          \
      ADD_FAILURE() << "Expected " #type " with message: " << (message);                  \
    } catch (const type& e_) { EXPECT_EQ(std::string(e_.what()), std::string(message)); } \
  } while (0)

namespace docmill::testing {

inline std::filesystem::path SourceDir() { return DOCMILL_SOURCE_DIR; }
inline std::filesystem::path CorpusDir() { return SourceDir().parent_path() / "shared" / "corpus"; }
// Small committed inputs (tests/fixtures/README.md says what each is).
inline std::filesystem::path FixtureDir() { return SourceDir() / "tests" / "fixtures"; }
// The folder of the built executables (build/bin).
inline std::filesystem::path BinDir() {
  if (const char* d = std::getenv("DOCMILL_BIN")) return d;
  return SourceDir() / "build" / "bin";
}

// Why a test that needs something from outside the repository cannot run, or "" when it can:
//   if (std::string why = testing::MissingCorpus(); !why.empty()) GTEST_SKIP() << why;
inline std::string MissingCorpus() {
  return std::filesystem::is_directory(CorpusDir() / "docx")
             ? std::string()
             : "needs the document corpus at " + CorpusDir().string() + ", which is not there";
}
inline std::string MissingLibreOffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0 ? std::string() : "LibreOffice is not installed";
}
inline std::string MissingPythonDocx() {
  return std::system("/usr/bin/python3 -c 'import docx' >/dev/null 2>&1") == 0
             ? std::string()
             : "python-docx is not installed (Debian package python3-docx)";
}

// A check that cannot run here, inside a test that runs its other checks: said on the
// program's output and noted as NAME.skipped beside GoogleTest's report (GTEST_OUTPUT=xml:DIR/),
// where scripts/skipped-tests lists it with the tests skipped whole. `name` is unique within
// the program; the current test's name when empty.
inline void NoteSkippedCheck(const std::string& what, const std::string& reason, std::string name = {}) {
  if (name.empty()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name = info ? std::string(info->test_suite_name()) + "." + info->name() : "checks";
  }
  std::printf("[  SKIPPED ] %s: %s\n", what.c_str(), reason.c_str());
  const char* output = std::getenv("GTEST_OUTPUT");
  if (!output || std::string(output).substr(0, 4) != "xml:") return;
  const std::filesystem::path dir = std::string(output).substr(4);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(dir / (std::string(program_invocation_short_name) + "." + name + ".skipped"))
      << what << ": " << reason << "\n";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "docmill-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return fPath; }
  std::filesystem::path operator/(const std::string& name) const { return fPath / name; }

 private:
  std::filesystem::path fPath;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Runs a shell command, capturing standard output (and standard error when asked).
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
inline CommandResult RunCommand(const std::string& command, bool withStderr = true) {
  CommandResult r;
  std::string full = command + (withStderr ? " 2>&1" : "");
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Quotes a text for /bin/sh.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace docmill::testing
