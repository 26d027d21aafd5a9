// docmill build as scripts use it: a PDF result that readers read back, data on standard
// input, the exit codes, and conversions that fail without leaving a partial PDF behind.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Commands here are shell lines, so each path spliced into one is quoted here first; a blank or a
// quote in the temporary folder's name would otherwise split it.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// env is put in front of the program as shell assignments (NAME=value NAME=value), so it holds for
// this one run. args is spliced in as it is: a caller may add a redirection such as "< file", and
// must quote its own paths.
CommandResult Docmill(const std::string& args, const std::string& env = "") {
  return RunCommand(env + " " + Q(BinDir() / "docmill") + " " + args);
}

// The bookmark data1 opens in the row's first cell and closes in its last, so it covers the whole
// row, and the build repeats that row for each record of band R. #(N) becomes the record's number,
// printed as "1." and "2." in the texts expected below.
const std::string kBody = P("Отчёт на #(curDate)") +
                          "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tr><w:tc><w:p>"
                          "<w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
                          "<w:tc><w:p><w:r><w:t>#(R(N).Name)</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc>"
                          "</w:tr></w:tbl>" +
                          P("");
// The names chain together: the placeholder #(R(N).Name) goes to the band R, its field Name to the
// column NAME, and the rows come from the dataset Q. Two records give two table rows.
const std::string kData = R"({"variables": {"curDate": "31.12.2011"},
  "datasets": {"Q": [{"NAME": "Иванов"}, {"NAME": "Петров"}]},
  "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}}})";

// The names in a folder, to see that nothing half-written stayed.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted; lists compared with this result
  // must be written in sorted order too.
  std::sort(out.begin(), out.end());
  return out;
}

// The words pdftotext reads, one blank between them.
std::string PdfText(const fs::path& pdf) {
  // The exit code is not looked at: a PDF that cannot be read gives an empty text, which then
  // fails the caller's comparison.
  std::string text = RunCommand("pdftotext -layout " + Q(pdf) + " - 2>/dev/null", false).output, out;
  for (char c : text) {
    // pdftotext ends a page with a form feed, so it counts as a blank. Going byte by byte does not
    // harm Cyrillic, as no byte of a multi-byte UTF-8 character equals one of these four.
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    // A blank is added only after a word, so leading blanks vanish and a run of them becomes one,
    // but one at the end stays: "\n 1.  Иванов\n\f" gives "1. Иванов ". That is why the expected
    // texts end in a blank.
    if (!blank) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

TEST(DocmillBuildPdf, WritesAPdfWhoseTextReadsBack) {
  if (RunCommand("command -v soffice && command -v pdftotext").exitCode != 0)
    GTEST_SKIP() << "needs LibreOffice (soffice) and pdftotext (poppler-utils)";
  TempDir dir;
  WriteDocx(dir / "t.docx", kBody);
  WriteFile(dir / "data.json", kData);
  // The results get a folder of their own, so that its listing shows what the build left there
  // without the template and the data.
  fs::create_directory(dir / "out");

  // A result named .pdf, the data on standard input.
  CommandResult r =
      Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out" / "r.pdf") + " --data - < " + Q(dir / "data.json"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The .docx from which the PDF is laid out must not stay beside it when only a PDF was asked
  // for.
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"r.pdf"});
  std::string text = PdfText(dir / "out" / "r.pdf");
  EXPECT_EQ(text, "Отчёт на 31.12.2011 1. Иванов 2. Петров ");

  // --pdf keeps the .docx and puts the PDF beside it.
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out" / "b.docx") + " --pdf --data " + Q(dir / "data.json"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // r.pdf is still there from the first build, hence three names and not two.
  EXPECT_EQ(Names(dir / "out"), (std::vector<std::string>{"b.docx", "b.pdf", "r.pdf"}));
  ExpectValidDocx(dir / "out" / "b.docx", dir / "t.docx");
  EXPECT_EQ(PdfText(dir / "out" / "b.pdf"), "Отчёт на 31.12.2011 1. Иванов 2. Петров ");
}

TEST(DocmillBuildPdf, AFailedConversionNamesItsCauseAndLeavesNoPdf) {
  TempDir dir;
  WriteDocx(dir / "t.docx", kBody);
  WriteFile(dir / "data.json", kData);
  // This folder becomes the whole PATH of the runs below, so an installed LibreOffice is not found
  // and only the script put here can answer as soffice.
  fs::create_directory(dir / "bin");
  fs::create_directory(dir / "out");
  // Stand-ins for LibreOffice: the real one neither fails nor hangs on demand.
  struct TCase {
    // An empty script means that no soffice is put on PATH at all; cause is what must follow the
    // result's name in the message.
    std::string name, script, env, cause;
  };
  // The hanging script shifts its arguments until --outdir is the first, so "$2" is the output
  // folder, and leaves a begun document.pdf there before it sleeps. The sleep of 30 s far outlasts
  // the limit of 1 s set through env. It calls /bin/sleep by its full path because PATH holds
  // nothing but the script's own folder.
  const std::vector<TCase> cases = {
      {"fails", "#!/bin/sh\necho 'Error: source file could not be loaded'\nexit 1\n", "",
       "LibreOffice could not convert it (Error: source file could not be loaded)"},
      {"hangs",
       "#!/bin/sh\nwhile [ \"$1\" != --outdir ]; do shift; done\necho started > \"$2/document.pdf\"\n/bin/sleep 30\n",
       "DOCMILL_CONVERSION_TIMEOUT=1", "LibreOffice did not finish the conversion within 1 s"},
      {"missing", "", "", "saving as .pdf needs LibreOffice, which is not installed (no soffice on PATH)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The script of the case before must go, or the "missing" case would still find one. Removing
    // a file that is not there is no error, so the first case passes here too.
    fs::remove(dir / "bin" / "soffice");
    if (!c.script.empty()) {
      WriteFile(dir / "bin" / "soffice", c.script);
      // Without the execute permission the shell script could not be started as a program.
      fs::permissions(dir / "bin" / "soffice", fs::perms::owner_all);
    }
    // Both runs of a case expect this name in the message: the second asks for r.docx with --pdf,
    // and its PDF would be r.pdf as well.
    const fs::path out = dir / "out" / "r.pdf";
    CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(out) + " --data " + Q(dir / "data.json"),
                              "PATH=" + Q(dir / "bin") + " " + c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Cannot save \"" + out.string() + "\": " + c.cause), std::string::npos) << r.output;
    // The streamed part is evaluated only when the check fails, that is when the list has an
    // element, so front() is not called on an empty list.
    EXPECT_TRUE(Names(dir / "out").empty()) << Names(dir / "out").front();
    // --pdf lays out the .docx it wrote: that one stays, whole.
    r = Docmill(
        "build " + Q(dir / "t.docx") + " " + Q(dir / "out" / "r.docx") + " --pdf --data " + Q(dir / "data.json"),
        "PATH=" + Q(dir / "bin") + " " + c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Cannot save \"" + out.string() + "\": " + c.cause), std::string::npos) << r.output;
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"r.docx"});
    ExpectValidDocx(dir / "out" / "r.docx", dir / "t.docx");
    // The next case expects an empty folder after its first run, so this case's .docx is cleared
    // away.
    fs::remove(dir / "out" / "r.docx");
  }
}

TEST(DocmillBuild, EndsWithASummaryAtATerminal) {
  if (RunCommand("command -v script").exitCode != 0) GTEST_SKIP() << "needs script (bsdutils) for a terminal";
  TempDir dir;
  WriteDocx(dir / "t.docx", kBody);
  WriteFile(dir / "data.json", kData);
  const fs::path out = dir / "r.docx";
  const std::string command =
      Q(BinDir() / "docmill") + " build " + Q(dir / "t.docx") + " " + Q(out) + " --data " + Q(dir / "data.json");
  // script gives the command a terminal: -e passes on the command's exit code, which the next
  // check relies on, and /dev/null takes the typescript. The command is quoted a second time as a
  // whole, since script hands it to a shell of its own.
  CommandResult r = RunCommand("LC_ALL=C.UTF-8 script -qec " + ShellQuote(command) + " /dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectValidDocx(out, dir / "t.docx");
  // The size is worked out from the file itself, in units of 1024 bytes with one decimal: 12800
  // bytes read "12.5 KB".
  const std::string size = fmt::format("{:.1f} KB", static_cast<double>(fs::file_size(out)) / 1024);
  // The terminal turns each newline into "\r\n". The text stops after "time: " because the
  // duration differs from run to run.
  EXPECT_NE(r.output.find(out.string() + ": " + size + "\r\nband R — records: 2\r\ntime: "), std::string::npos)
      << r.output;
}

// The result's place is checked before anything else is touched: the template given here
// does not exist, the data file is no JSON and the database is missing, so a build that
// read any of them first would fail with their message instead, after that work.
TEST(DocmillBuild, RefusesAResultItCannotWriteBeforeReadingAnything) {
  TempDir dir;
  WriteFile(dir / "bad.json", "{not json");
  WriteFile(dir / "file", "");
  // The name ends in .docx, so the check of the ending lets it through and the folder itself is
  // what gets refused.
  fs::create_directory(dir / "folder.docx");
  fs::create_directory(dir / "locked");
  // Without the write permission the folder can be entered and listed, but no file can be created
  // in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct TCase {
    fs::path out;
    std::string message;
  };
  auto folderMissing = [](const fs::path& out) {
    return "Cannot save \"" + out.string() + "\": the folder \"" + out.parent_path().string() + "\" does not exist";
  };
  auto wrongName = [](const fs::path& out) {
    return "The result's name \"" + out.string() + "\" must end in .docx, .pdf or .doc";
  };
  // A parent that is a plain file ("file") is reported just as one that is missing. The .docm
  // ending has a message of its own instead of the general one about names.
  std::vector<TCase> cases = {
      {dir / "no" / "r.docx", folderMissing(dir / "no" / "r.docx")},
      {dir / "file" / "r.pdf", folderMissing(dir / "file" / "r.pdf")},
      {dir / "folder.docx", "Cannot save \"" + (dir / "folder.docx").string() + "\": it is a folder"},
      {dir / "r.txt", wrongName(dir / "r.txt")},
      {dir / "r", wrongName(dir / "r")},
      {dir / "r.docm", "The result's name \"" + (dir / "r.docm").string() +
                           "\" ends in .docm, a macro-enabled document: a report keeps no macros, so name it .docx, "
                           ".pdf or .doc"},
  };
  // Permissions do not hold root back.
  if (geteuid() != 0)
    cases.push_back({dir / "locked" / "r.doc", "Cannot save \"" + (dir / "locked" / "r.doc").string() +
                                                   "\": the folder \"" + (dir / "locked").string() +
                                                   "\" is not writable (Permission denied)"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.out.string());
    // Each place is tried with a broken data file, with the same broken data on standard input,
    // and with a missing database: 7 places make 21 runs, or 18 as root. The single quotes keep
    // the shell from expanding the $ in the query.
    for (const std::string& data :
         std::vector<std::string>{"--data " + Q(dir / "bad.json"), "--data - --pdf",
                                  "--db " + Q(dir / "none.fdb") + " --query Q='SELECT 1 FROM RDB$DATABASE'"}) {
      CommandResult r =
          Docmill("build " + Q(dir / "none.docx") + " " + Q(c.out) + " " + data + " < " + Q(dir / "bad.json"),
                  "LC_ALL=C.UTF-8");
      EXPECT_EQ(r.exitCode, 1);
      // The whole output is compared, so a second message from the template, the data or the
      // database would fail the test.
      EXPECT_EQ(r.output, "docmill: " + c.message + "\n");
    }
  }
  // Just what the test itself put there may be left: no result and no folder made on the way to
  // one.
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"bad.json", "file", "folder.docx", "locked"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder.docx"));
}

TEST(DocmillBuild, ExitCodesAndVersion) {
  TempDir dir;
  WriteDocx(dir / "t.docx", kBody);
  struct TCase {
    std::string args;
    int exitCode;
    std::string output;  // the start of what it prints
  };
  // A command line that cannot be understood ends with 2; one that is understood but cannot be
  // carried out, such as a missing template or --query without --db, ends with 1.
  const std::vector<TCase> cases = {
      {"--version", 0, "docmill "},
      {"", 2, ""},
      {"build " + Q(dir / "t.docx"), 2, "docmill: the argument OUT is missing"},
      {"frobnicate", 2, ""},
      {"build " + Q(dir / "t.docx") + " " + Q(dir / "o.docx") + " --db-pasword s3cret", 2,
       "docmill: unknown option \"--db-pasword\"; the nearest is \"--db-password\"; see docmill build --help\n"},
      {"build " + Q(dir / "none.docx") + " " + Q(dir / "o.docx"), 1, "docmill: Не удалось открыть шаблон"},
      {"build " + Q(dir / "t.docx") + " " + Q(dir / "o.docx") + " --query Q=SELECT", 1,
       "docmill: --query statements read a database: name it with --db"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args);
    // With standard input at its end, a command that tried to read it would not wait for the
    // terminal.
    CommandResult r = Docmill(c.args + " </dev/null", "LC_ALL=C.UTF-8");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    // rfind from position 0 can match only at the start, so this tests a prefix. An empty expected
    // text matches whatever is printed, which leaves those cases to the exit code alone.
    EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
  }
}

}  // namespace
}  // namespace docmill::testing
