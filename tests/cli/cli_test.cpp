// docmill copy and docmill find, run as a user runs them: exit codes, what they print, and
// one-line errors that name the file.
#include <gtest/gtest.h>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Runs the docmill program through the shell against small documents that each test builds in its
// own temporary folder, then compares exit codes and printed text. The copy tests read the result
// back with LibreOffice, python-docx and the validator; the failure tests expect exit code 1, one
// line naming the file and no output file. The find test pins down exact positions. Arguments
// reach the shell as given, so paths must go through Q and patterns carry their own quotes.
CommandResult Docmill(const std::string& args, bool withStderr = true) {
  // The host's causes are compared in English.
  return RunCommand("LC_ALL=C.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " " + args, withStderr);
}

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Placeholders both in a paragraph and in table cells, plus Cyrillic text, so a copy that loses
// table structure or non-ASCII characters shows up in the comparisons.
const std::string kBody =
    P("Report of #(curDate)") +
    "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
    "<w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
    "<w:tc><w:p><w:r><w:t>#(R(N).Name)</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
    P("Итого: тест");

TEST(DocmillCopy, CopiesADocumentThatReadersOpenWithTheSameText) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteDocx(dir / "in.docx", kBody);
  // A template content type must come out as a document.
  WriteZip(dir / "in.dotx",
           MinimalParts(DocumentXml(kBody),
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml"));
  for (const char* name : {"in.docx", "in.dotx"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir / (std::string(name) + ".out.docx");
    CommandResult r = Docmill("copy " + Q(dir / name) + " " + Q(out));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    ExpectValidDocx(out, dir / name);
    bool okIn = false, okOut = false;
    // The reference is in.docx in both passes: in.dotx is built from the same body, so its copy
    // must give the same text.
    std::string before = LibreOfficeText(dir / "in.docx", &okIn);
    EXPECT_EQ(LibreOfficeText(out, &okOut), before);
    // Without this, two failed conversions that both gave empty text would pass as equal.
    EXPECT_TRUE(okIn && okOut);
    // The template's type contains "template.main+xml" instead, so this fails if the input's type
    // is carried over unchanged.
    EXPECT_NE(ReadZipEntry(out, "[Content_Types].xml").find("wordprocessingml.document.main+xml"), std::string::npos);
    CommandResult py = PythonDocxTables(out);
    EXPECT_EQ(py.exitCode, 0);
    EXPECT_EQ(py.output, "#(N)\t#(R(N).Name)\n\n");
  }
}

TEST(DocmillCopy, FailsWithOneLineNamingTheFile) {
  TempDir dir;
  WriteDocx(dir / "good.docx", P("x"));
  WriteFile(dir / "text.docx", "plain text, not a document");
  // The zip itself is intact and only the XML inside is cut short, so this case gets past the
  // archive check that stops text.docx.
  WriteZip(dir / "malformed.docx", MinimalParts(DocumentXml(P("x")).substr(0, 150)));
  struct TCase {
    fs::path in, out;
    std::string message;  // the start of the error line
  };
  const std::vector<TCase> cases = {
      {dir / "none.docx", dir / "o.docx",
       "docmill: Cannot open \"" + (dir / "none.docx").string() + "\": the file does not exist"},
      {dir / "text.docx", dir / "o.docx",
       "docmill: Cannot open \"" + (dir / "text.docx").string() + "\": not a zip archive"},
      {dir / "malformed.docx", dir / "o.docx", "docmill: "},
      {dir / "good.docx", dir / "no" / "o.docx",
       "docmill: Cannot save \"" + (dir / "no" / "o.docx").string() + "\": the folder \"" + (dir / "no").string() +
           "\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.string());
    CommandResult r = Docmill("copy " + Q(c.in) + " " + Q(c.out));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    // A failed save must name the output, all other failures the input. For malformed.docx, whose
    // expected message is just the prefix, this is the check that ties the error to the file.
    const fs::path& named = c.message.find("Cannot save") != std::string::npos ? c.out : c.in;
    EXPECT_NE(r.output.find(named.string()), std::string::npos) << r.output;
    // The first line end must also be the last character. Empty output would slip through, as npos
    // equals size() - 1 there, but the prefix check above already fails on it.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    EXPECT_FALSE(fs::exists(c.out));
  }
  EXPECT_NE(Docmill("copy " + Q(dir / "good.docx")).exitCode, 0);
}

// A failure of the standard library inside the document host (here: no temporary folder for
// the converter) still names the file, as the host's own errors do.
TEST(DocmillCopy, AFailureUnderneathTheHostNamesTheFile) {
  if (RunCommand("command -v soffice >/dev/null").exitCode != 0) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  WriteDocx(dir / "in.docx", kBody);
  // Makes a real .doc while the temporary folder still works; the second case below needs it as
  // input.
  ASSERT_EQ(Docmill("copy " + Q(dir / "in.docx") + " " + Q(dir / "in.doc")).exitCode, 0);
  struct TCase {
    std::string args;
    std::string output;
  };
  const std::string cause = ": filesystem error: temp_directory_path: No such file or directory\n";
  // One case for each direction: writing a .doc fails on saving, reading one fails on opening.
  const std::vector<TCase> cases = {
      {"copy " + Q(dir / "in.docx") + " " + Q(dir / "out.doc"),
       "docmill: Cannot save \"" + (dir / "out.doc").string() + "\"" + cause},
      {"copy " + Q(dir / "in.doc") + " " + Q(dir / "out.docx"),
       "docmill: Cannot open \"" + (dir / "in.doc").string() + "\"" + cause},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // TMPDIR is set for this one command, so the test's own temporary folder is unaffected.
    CommandResult r = RunCommand(
        "LC_ALL=C.UTF-8 TMPDIR=/nonexistent " + ShellQuote((BinDir() / "docmill").string()) + " " + c.args, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, c.output);
  }
  EXPECT_FALSE(fs::exists(dir / "out.doc"));
  EXPECT_FALSE(fs::exists(dir / "out.docx"));
}

TEST(DocmillFind, PrintsEachOccurrenceWithItsPosition) {
  TempDir dir;
  // The second placeholder is split over runs with different formatting, as spelling marks
  // and edits leave it.
  WriteDocx(dir / "in.docx", P("#(a) and #(B)") +
                                 "<w:p><w:r><w:t xml:space=\"preserve\">x </w:t></w:r><w:r><w:t>#(</w:t></w:r>"
                                 "<w:r><w:rPr><w:b/></w:rPr><w:t>a)</w:t></w:r></w:p>");
  struct TCase {
    std::string args;
    std::string output;
  };
  // Positions run through the whole document, with a paragraph's end counting as one: the first
  // paragraph has 13 characters, the second starts at 14, and "x " puts its placeholder at 16.
  // Plain search ignores case but prints the document's own spelling; with --wildcards case
  // matters, so [a-z] skips #(B).
  const std::vector<TCase> cases = {
      {"'#(a)'", "0\t#(a)\n16\t#(a)\n"},
      {"'#(A)'", "0\t#(a)\n16\t#(a)\n"},
      {"'#\\([A-Za-z]@\\)' --wildcards", "0\t#(a)\n9\t#(B)\n16\t#(a)\n"},
      {"'#\\([a-z]{1}\\)' --wildcards", "0\t#(a)\n16\t#(a)\n"},
      {"'none'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    CommandResult r = Docmill("find " + Q(dir / "in.docx") + " " + c.args, false);
    // Finding nothing is still a success: the 'none' case expects exit code 0 and empty output.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, c.output);
  }
  CommandResult missing = Docmill("find " + Q(dir / "none.docx") + " x");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output, "docmill: Cannot open \"" + (dir / "none.docx").string() + "\": the file does not exist\n");
  CommandResult help = Docmill("find --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--wildcards"), std::string::npos);
}

}  // namespace
}  // namespace docmill::testing
