// docmill merge end to end: letters with their own rows read back by python-docx, names
// made safe from data, a record that fails in the middle, a run killed and resumed, shards
// run at once, the same bytes whatever the number of jobs, and letters laid out as PDFs by
// LibreOffice, one of whose offices is killed in the middle of a run.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Paths go into shell command lines as one quoted word. This also keeps the braces of name
// patterns such as {N}-{P_NAME}.docx, and spaces in names, away from the shell.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// The arguments are shell text that the caller has already quoted. Paths inside them must have
// gone through Q, since nothing is quoted here except the program's own path.
CommandResult Docmill(const std::string& args) { return RunCommand(Q(BinDir() / "docmill") + " " + args); }

// A letter: the tenant's name and the rows of the tenant's plots.
const std::string kLetter = P("Письмо для #(P_NAME) на #(curDate)") +
                            "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>"
                            "<w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr><w:tc><w:p>"
                            "<w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
                            "<w:tc><w:p><w:r><w:t>#(R(N).Plot)</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc>"
                            "</w:tr></w:tbl>" +
                            P("");

// The data file of `tenants` (records as JSON objects) and `plots`, band R over the plots.
std::string LetterData(const nlohmann::json& tenants, const nlohmann::json& plots, const char* format = nullptr) {
  // Without a format the field is bound by its bare name, "PLOT". With one it is bound as a pair
  // such as ["PLOT", "%10.2f"], which makes a plot that is not a number fail its record; the
  // failing-record test relies on that.
  nlohmann::json plot = format ? nlohmann::json::array({"PLOT", format}) : nlohmann::json("PLOT");
  // nlohmann::json turns a braced list into an object when its elements are all pairs that start
  // with a string, else into an array. The doubled braces around a single pair are therefore
  // needed: with one pair of braces fewer, {"curDate", "31.12.2011"} would become an array of two
  // strings.
  return nlohmann::json({{"variables", {{"curDate", "31.12.2011"}}},
                         {"datasets", {{"Tenants", tenants}, {"Plots", plots}}},
                         {"bands", {{"R", {{"dataset", "Plots"}, {"fields", {{"Plot", plot}}}}}}}})
      .dump();
}

// `count` tenants with three plots each.
std::string ManyLetters(int count) {
  // Started as explicit arrays, so that a count of zero is written as [] and not as null.
  nlohmann::json tenants = nlohmann::json::array(), plots = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) {
    tenants.push_back({{"ID", i}, {"P_NAME", fmt::format("Арендатор {}", i)}});
    // The ID ties a plot to its tenant, and it equals the tenant's record number because tenants
    // are added in order from 1. Tenant 2 gets "участок 2-1" to "участок 2-3". Tests that name
    // files by {ID} or compare records with IDs lean on this.
    for (int k = 1; k <= 3; ++k) plots.push_back({{"ID", i}, {"PLOT", fmt::format("участок {}-{}", i, k)}});
  }
  return LetterData(tenants, plots);
}

// Lists files and folders alike, without going into subfolders, so a stray temporary file shows up
// in a comparison too. The folder must exist, or the iterator throws.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory is iterated in no defined order; sorting by bytes lets callers compare with a
  // sorted list.
  std::sort(out.begin(), out.end());
  return out;
}

// The manifest's lines by record number.
std::map<int, nlohmann::json> Manifest(const fs::path& path) {
  // Keyed by record, so when a record has several lines the last one wins, which is the state
  // after a resumed run. The size of this map therefore counts records, not lines; tests that care
  // about repeated work count the lines themselves.
  std::map<int, nlohmann::json> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    // A line cut short makes the parser throw and so fails the test. Reading the manifest of a
    // killed run with this function thus also checks that its lines are whole.
    nlohmann::json entry = nlohmann::json::parse(line);
    lines[entry["record"].get<int>()] = entry;
  }
  return lines;
}

// Every file of `a` has the bytes of the same-named file of `b`, and they hold the same names.
void ExpectSameFolders(const fs::path& a, const fs::path& b) {
  // The names are compared first, so that the loop below reads files present in both folders.
  // ASSERT leaves this helper only; the calling test goes on after it.
  ASSERT_EQ(Names(a), Names(b));
  for (const std::string& name : Names(a)) EXPECT_EQ(ReadFile(a / name), ReadFile(b / name)) << name;
}

// A test starts with a fresh folder holding letter.docx and an empty out folder. Merge adds
// data.json, and the tests put manifests, logs and further output folders beside them, outside
// out, so that listings of out show documents alone.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDocx(fDir / "letter.docx", kLetter);
    fs::create_directory(fDir / "out");
  }
  // Writes data.json as a side effect and returns the arguments without running anything. A later
  // call replaces the data for argument strings made earlier, so a test that reuses a string, as
  // the resume tests do, must not call this with other data in between.
  std::string Merge(const std::string& data, const std::string& args) {
    WriteFile(fDir / "data.json", data);
    return "merge " + Q(fDir / "letter.docx") + " --each Tenants --data " + Q(fDir / "data.json") + " " + args;
  }
  TempDir fDir;
};

// Joins plots to tenants by --key and reads the letters back with a second library, so that the
// check does not rest on docmill's own reading of the format.
TEST_F(MergeTest, EachLetterHoldsItsOwnRowsReadBackByPythonDocx) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  // Keys match as numbers when both are numbers (1 and 1.0), else as text ("2" and 2, not "02").
  const nlohmann::json tenants = {
      {{"ID", 1}, {"P_NAME", "Иванов"}}, {{"ID", "2"}, {"P_NAME", "Петров"}}, {{"ID", 3}, {"P_NAME", "Сидоров"}}};
  // The plots of tenants 1 and 2 are interleaved, so correct rows show both the selection and the
  // kept order. "02" belongs to nobody, and tenant 3 has no plot at all.
  const nlohmann::json plots = {{{"ID", 1}, {"PLOT", "Лесная 1"}},
                                {{"ID", 2}, {"PLOT", "Полевая 2"}},
                                {{"ID", 1.0}, {"PLOT", "Лесная 3"}},
                                {{"ID", "02"}, {"PLOT", "чужой"}},
                                {{"ID", 2}, {"PLOT", "Полевая 4"}}};
  // {N} is the record's number, counted from 1, and {P_NAME} a field of the record, so the first
  // tenant becomes 1-Иванов.docx.
  CommandResult r = Docmill(Merge(LetterData(tenants, plots), "--key ID --out " + Q(fDir / "out/{N}-{P_NAME}.docx")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(Names(fDir / "out"), (std::vector<std::string>{"1-Иванов.docx", "2-Петров.docx", "3-Сидоров.docx"}));

  // Prints one line per file: the first paragraph, a colon, then the table rows parted by "; "
  // with their cells joined by "/". A letter without rows ends right after the colon and the
  // space.
  const std::string script =
      "import docx, sys\n"
      "for f in sys.argv[1:]:\n"
      "    d = docx.Document(f)\n"
      "    cells = ['/'.join(c.text for c in row.cells) for t in d.tables for row in t.rows]\n"
      "    print(d.paragraphs[0].text + ': ' + '; '.join(cells))\n";
  WriteFile(fDir / "read.py", script);
  CommandResult read = RunCommand("/usr/bin/python3 " + Q(fDir / "read.py") + " " + Q(fDir / "out/1-Иванов.docx") +
                                  " " + Q(fDir / "out/2-Петров.docx") + " " + Q(fDir / "out/3-Сидоров.docx"));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  // Tenant 1 takes the first and third plots, because 1.0 equals 1. Tenant 2, whose ID is the text
  // "2", takes the second and fifth. Row numbers start again at 1 in each letter, and the
  // template's row is gone where there are no plots.
  EXPECT_EQ(read.output,
            "Письмо для Иванов на 31.12.2011: 1./Лесная 1; 2./Лесная 3\n"
            "Письмо для Петров на 31.12.2011: 1./Полевая 2; 2./Полевая 4\n"
            "Письмо для Сидоров на 31.12.2011: \n");
  for (const std::string& name : Names(fDir / "out")) ExpectValidDocx(fDir / "out" / name, fDir / "letter.docx");
}

TEST_F(MergeTest, NamesFromDataAreMadeSafeAndKeptApart) {
  // A file name may have at most 255 bytes on the usual Linux file systems. The expected names
  // keep 250 bytes of the value, which leaves 5 for ".docx".
  const std::string longName(300, 'x');
  const std::string cyrillic = std::string(200, 'a') + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";
  // The order of the cases matters, because a suffix depends on the names taken before. The second
  // "Иванов" becomes "Иванов-2", so the later record whose value really is "Иванов-2" has to
  // become "Иванов-2-2". The suffix counts towards the length as well: 248 letters and "-2" make
  // 250 bytes again.
  struct TCase {
    std::string value, file;
  } cases[] = {
      {"../../etc/passwd", "____etc_passwd.docx"},
      {"a/b\\c", "a_b_c.docx"},
      {".hidden", "_hidden.docx"},
      {"tab\tand\nline", "tab_and_line.docx"},
      {"Иванов", "Иванов.docx"},
      {"Иванов", "Иванов-2.docx"},
      {"Иванов-2", "Иванов-2-2.docx"},
      {"", "_.docx"},
      {longName, std::string(250, 'x') + ".docx"},
      {longName, std::string(248, 'x') + "-2.docx"},
      // Cut on a character's boundary: 200 + 25 letters of two bytes fit 250 bytes.
      {cyrillic, std::string(200, 'a') + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ.docx"},
  };
  nlohmann::json tenants = nlohmann::json::array();
  for (const TCase& c : cases) tenants.push_back({{"P_NAME", c.value}});
  // No --key is given: the plots are empty, and these records differ by their names alone.
  CommandResult r =
      Docmill(Merge(LetterData(tenants, nlohmann::json::array()), "--out " + Q(fDir / "out/{P_NAME}.docx")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> expected;
  for (const TCase& c : cases) expected.push_back(c.file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(fDir / "out"), expected);
  // The test folder holds nothing new, so the value with "../" in it stayed inside out and no
  // temporary file was left beside it.
  EXPECT_EQ(Names(fDir.Path()), (std::vector<std::string>{"data.json", "letter.docx", "out"}));

  // A folder that is not there is refused unless --mkdir makes it.
  r = Docmill(Merge(LetterData(tenants, nlohmann::json::array()), "--out " + Q(fDir / "new/{N}.docx")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("--mkdir"), std::string::npos) << r.output;
  r = Docmill(Merge(LetterData(tenants, nlohmann::json::array()), "--mkdir --out " + Q(fDir / "new/{N}.docx")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // {N} differs for every record, so here the names need no suffix, and the number of files equals
  // the number of records.
  EXPECT_EQ(Names(fDir / "new").size(), std::size(cases));
}

TEST_F(MergeTest, AFailingRecordIsReportedAndLeavesNoFileWhileTheOthersAreBuilt) {
  const nlohmann::json tenants = {
      {{"ID", 1}, {"P_NAME", "Иванов"}}, {{"ID", 2}, {"P_NAME", "Петров"}}, {{"ID", 3}, {"P_NAME", "Сидоров"}}};
  const nlohmann::json plots = {{{"ID", 1}, {"PLOT", 10.5}}, {{"ID", 2}, {"PLOT", "много"}}, {{"ID", 3}, {"PLOT", 7}}};
  // An earlier document of the failing record must not pass for this run's.
  WriteFile(fDir / "out/2.docx", "old");
  // One job and then three must report the same. The second pass runs over the first one's
  // documents and manifest, while the old 2.docx is planted once, before the first pass.
  for (const char* jobs : {"1", "3"}) {
    CommandResult r = Docmill(Merge(LetterData(tenants, plots, "%10.2f"), "--key ID --jobs " + std::string(jobs) +
                                                                              " --manifest " + Q(fDir / "m.jsonl") +
                                                                              " --out " + Q(fDir / "out/{ID}.docx")));
    // The exit code is 1 even though two of the three documents were built, so a caller can tell
    // an incomplete run from a complete one.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("docmill: record 2 (key 2): Значение \"много\" поля \"PLOT\""), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("record 1"), std::string::npos) << r.output;
    // 2.docx is missing although a file of that name lay there before the run: a failed record
    // removes it and does not leave the old content standing.
    EXPECT_EQ(Names(fDir / "out"), (std::vector<std::string>{"1.docx", "3.docx"}));
    std::map<int, nlohmann::json> manifest = Manifest(fDir / "m.jsonl");
    ASSERT_EQ(manifest.size(), 3u);
    EXPECT_EQ(manifest[2]["status"], "failed");
    // The key is written as text, "2", although the data holds the number 2.
    EXPECT_EQ(manifest[2]["key"], "2");
    EXPECT_NE(manifest[2]["message"].get<std::string>().find("много"), std::string::npos);
    for (int done : {1, 3}) {
      EXPECT_EQ(manifest[done]["status"], "done");
      EXPECT_EQ(manifest[done]["file"], (fDir / fmt::format("out/{}.docx", done)).string());
      EXPECT_EQ(manifest[done]["bytes"], fs::file_size(fDir / fmt::format("out/{}.docx", done)));
      // A SHA-256 written in hexadecimal has 64 digits; the test checks the length, not the digest
      // itself.
      EXPECT_EQ(manifest[done]["sha256"].get<std::string>().size(), 64u);
    }
  }
  ExpectValidDocx(fDir / "out/1.docx", fDir / "letter.docx");
  ExpectValidDocx(fDir / "out/3.docx", fDir / "letter.docx");
}

TEST_F(MergeTest, ARunKilledMidwayAndResumedEndsAsAnUninterruptedRun) {
  // Enough letters that a run stopped after about 200 files still has most of its work ahead.
  constexpr int kLetters = 3000;
  const std::string data = ManyLetters(kLetters);
  fs::create_directory(fDir / "whole");
  CommandResult whole = Docmill(Merge(data, "--key ID --jobs 2 --out " + Q(fDir / "whole/{ID}.docx")));
  ASSERT_EQ(whole.exitCode, 0) << whole.output;

  // Kept in one string, because the killed run and the resumed one must have the same arguments
  // apart from --resume.
  const std::string args =
      Merge(data, "--key ID --jobs 2 --manifest " + Q(fDir / "m.jsonl") + " --out " + Q(fDir / "out/{ID}.docx"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The shell's exec replaces the shell with docmill, so pid is docmill itself. Without it the
    // signal below could hit the shell and leave docmill running.
    execl("/bin/sh", "sh", "-c", ("exec " + Q(BinDir() / "docmill") + " " + args + " 2>/dev/null").c_str(), nullptr);
    // Reached only when execl fails. _exit ends the child at once, so that the copy of the test
    // process neither runs its exit handlers nor goes on with the remaining tests.
    _exit(127);
  }
  // Killed once some documents are written, in the middle of writing others.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls quickly, to catch the run early. The deadline ends the wait if the files never come, and
  // the checks below then decide.
  while (Names(fDir / "out").size() < 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the workers go with it
  const size_t before = Manifest(fDir / "m.jsonl").size();
  const std::string text = ReadFile(fDir / "m.jsonl");
  // Had the run finished, resuming would have nothing to do and the rest of the test would prove
  // nothing, so this stops the test.
  ASSERT_LT(before, static_cast<size_t>(kLetters)) << "the run ended before it was killed";
  // The resumed run adds lines to this file; a last line without its newline would run together
  // with the first new one.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  // A document in the making must not be visible under its final folder with another ending; what
  // the kill left behind has to look like finished documents.
  for (const std::string& name : Names(fDir / "out")) EXPECT_EQ(name.substr(name.size() - 5), ".docx") << name;

  CommandResult resumed = Docmill(args + " --resume");
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  std::map<int, nlohmann::json> manifest = Manifest(fDir / "m.jsonl");
  EXPECT_EQ(manifest.size(), static_cast<size_t>(kLetters));
  // Only what was missing was built again: one more line per record the first run left undone.
  std::istringstream lines(ReadFile(fDir / "m.jsonl"));
  // Manifest would hide a record written twice, so the raw lines are counted. If the killed run
  // recorded 250 letters, the resumed one must add exactly 2750 to reach 3000; building a recorded
  // letter again would give more.
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  EXPECT_EQ(count, static_cast<size_t>(kLetters));
  ExpectSameFolders(fDir / "out", fDir / "whole");
  // A sample is enough for the slow validation: the folders were just found equal byte for byte,
  // so it speaks for the resumed run as well.
  for (int i = 1; i <= 5; ++i) ExpectValidDocx(fDir / fmt::format("whole/{}.docx", i), fDir / "letter.docx");
}

TEST_F(MergeTest, FourShardsAtOnceEqualOneRunWhateverTheJobs) {
  constexpr int kLetters = 400;
  const std::string data = ManyLetters(kLetters);
  fs::create_directory(fDir / "one");
  CommandResult one = Docmill(Merge(data, "--key ID --jobs 1 --out " + Q(fDir / "one/{P_NAME}.docx")));
  ASSERT_EQ(one.exitCode, 0) << one.output;

  std::string shards;
  // Merge writes data.json on every pass, but with the same content and before any shard starts,
  // as the loop only assembles the command line. Each shard has a manifest of its own, while all
  // four write into the same out folder.
  for (int k = 0; k < 4; ++k)
    shards += Q(BinDir() / "docmill") + " " +
              Merge(data, fmt::format("--key ID --jobs 3 --shard {}/4 --manifest {} --out {}", k,
                                      Q(fDir / fmt::format("m{}.jsonl", k)), Q(fDir / "out/{P_NAME}.docx"))) +
              " & ";
  // The runs go to the background together and wait holds the shell until the last has ended. A
  // letter that a shard failed to write shows in the folder comparison below.
  CommandResult r = RunCommand(shards + "wait");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectSameFolders(fDir / "out", fDir / "one");
  std::set<int> records;
  for (int k = 0; k < 4; ++k)
    for (const auto& [record, line] : Manifest(fDir / fmt::format("m{}.jsonl", k))) {
      // A shard K/4 takes the records whose number leaves K when divided by 4: shard 1 has 1, 5,
      // 9, and shard 0 has 4, 8, 12.
      EXPECT_EQ(record % 4, k);
      // insert reports false for a record already seen, so a letter built by two shards fails
      // here. With the total of 400 below, the shards are shown to cover all records exactly once.
      EXPECT_TRUE(records.insert(record).second) << record;
    }
  EXPECT_EQ(records.size(), static_cast<size_t>(kLetters));
}

// The pages and the text of a PDF that LibreOffice lays out from `docx`; empty without it.
struct TLaidOut {
  // Stays 0 when there is no PDF to read, so a failed conversion fails the page checks and cannot
  // pass for a short document.
  int pages = 0;
  std::string text;
};
TLaidOut LayOut(const fs::path& docx) {
  TLaidOut out;
  const fs::path folder = docx.parent_path();
  // soffice writes its result into the current folder by default, hence the cd: the PDF lands
  // beside the document. The timeout keeps a hanging office from blocking the tests.
  RunCommand("cd " + Q(folder) + " && timeout 180 soffice --headless --convert-to pdf " + Q(docx.filename()) +
             " >/dev/null 2>&1");
  fs::path pdf = docx;
  pdf.replace_extension(".pdf");
  std::string info = RunCommand("pdfinfo " + Q(pdf) + " 2>/dev/null", false).output;
  // 6 is the length of "Pages:", and atoi skips the spaces that follow: "Pages:   3" gives 3.
  if (size_t at = info.find("Pages:"); at != std::string::npos) out.pages = std::atoi(info.c_str() + at + 6);
  out.text = RunCommand("pdftotext " + Q(pdf) + " - 2>/dev/null", false).output;
  return out;
}

// The search goes on one byte after each match, so overlapping matches would count as well; the
// marks and phrases searched for here cannot overlap themselves.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The values of `attribute` in the elements `element` of an XML text.
std::vector<std::string> Values(const std::string& xml, const std::string& element, const std::string& attribute) {
  std::vector<std::string> out;
  // A plain text search, not an XML parser. The space after the element's name keeps longer names
  // out, so looking for w:p would not find w:pPr.
  for (size_t at = xml.find("<" + element + " "); at != std::string::npos; at = xml.find("<" + element + " ", at + 1)) {
    size_t a = xml.find(" " + attribute + "=\"", at), end = xml.find('>', at);
    // The attribute found may belong to a later element. If it starts after this tag's closing
    // bracket, this element lacks it and is passed over.
    if (a == std::string::npos || a > end) continue;
    // Steps over the leading space, the name, the equals sign and the opening quote: for w:id that
    // is 4 + 3 = 7 characters.
    a += attribute.size() + 3;
    out.push_back(xml.substr(a, xml.find('"', a) - a));
  }
  return out;
}

// Takes its argument by value because it sorts it, which brings equal values side by side. An
// empty list counts as all different, so callers check the number of values too.
bool AllDifferent(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

TEST_F(MergeTest, IntoOneDocumentEachLetterKeepsItsPageHeadersAndNotes) {
  // A letter with a bookmark and a footnote, under a header and a footer.
  const std::string body =
      "<w:p><w:bookmarkStart w:id=\"5\" w:name=\"greeting\"/><w:r><w:t xml:space=\"preserve\">Письмо для "
      "#(P_NAME)</w:t></w:r><w:bookmarkEnd w:id=\"5\"/><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t xml:space=\"preserve\"> на #(curDate)</w:t></w:r></w:p>" +
      kLetter.substr(kLetter.find("<w:tbl>"));
  // Replaces the plain letter written by SetUp. The body takes its table from kLetter, so it holds
  // two bookmarks: greeting, which is to be kept, and data1, which marks the band.
  WriteZip(fDir / "letter.docx", PartsWithStories(body, P("Шапка письма"), P("Подвал письма"), P("Сноска письма")));
  const std::string data = ManyLetters(3);
  for (const char* jobs : {"1", "3"}) {
    CommandResult r = Docmill(
        Merge(data, "--key ID --jobs " + std::string(jobs) + " --into " + Q(fDir / fmt::format("all-{}.docx", jobs))));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // With three jobs the letters may be finished in any order, yet they must be joined in the order
  // of the records, with the same new ids.
  EXPECT_EQ(ReadFile(fDir / "all-1.docx"), ReadFile(fDir / "all-3.docx"));
  ExpectValidDocx(fDir / "all-1.docx", fDir / "letter.docx");

  const std::string document = ReadZipEntry(fDir / "all-1.docx", "word/document.xml");
  EXPECT_EQ(Count(document, "<w:sectPr"), 3u) << "a section per letter";
  // One fewer than the letters: three letters have two page changes between them.
  EXPECT_EQ(Count(document, "<w:type w:val=\"nextPage\"/>"), 2u);
  const auto names = Values(document, "w:bookmarkStart", "w:name");
  // Three and not six: greeting stays in each letter, while the band's data1 must be gone after
  // the rows are built.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(AllDifferent(names));
  EXPECT_TRUE(AllDifferent(Values(document, "w:bookmarkStart", "w:id")));
  const auto references = Values(document, "w:footnoteReference", "w:id");
  EXPECT_EQ(references.size(), 3u);
  EXPECT_TRUE(AllDifferent(references));
  const std::string notes = ReadZipEntry(fDir / "all-1.docx", "word/footnotes.xml");
  // Each reference needs a note of its own: a missing note gives 0 and a note shared under a
  // repeated id gives 2.
  for (const std::string& id : references) EXPECT_EQ(Count(notes, "<w:footnote w:id=\"" + id + "\""), 1u) << id;
  EXPECT_EQ(Count(notes, "Сноска письма"), 3u);

  // The checks of the document's parts above run without LibreOffice; only the page layout below
  // needs it.
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  TLaidOut pdf = LayOut(fDir / "all-1.docx");
  EXPECT_EQ(pdf.pages, 3) << "a page per letter, none empty after the last";
  EXPECT_EQ(Count(pdf.text, "Шапка письма"), 3u);
  EXPECT_EQ(Count(pdf.text, "Подвал письма"), 3u);
  EXPECT_EQ(Count(pdf.text, "Письмо для Арендатор 3"), 1u);
}

TEST_F(MergeTest, IntoOneDocumentWithoutHeadersLettersStartOnTheirOwnPages) {
  CommandResult r = Docmill(Merge(ManyLetters(4), "--key ID --into " + Q(fDir / "all.docx")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectValidDocx(fDir / "all.docx", fDir / "letter.docx");
  const std::string document = ReadZipEntry(fDir / "all.docx", "word/document.xml");
  // Without headers or footers there is no need for a section per letter. The single section
  // stays, and each letter after the first starts with a page break: three breaks for four
  // letters.
  EXPECT_EQ(Count(document, "<w:sectPr"), 1u);
  EXPECT_EQ(Count(document, "<w:pageBreakBefore/>"), 3u);
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(LayOut(fDir / "all.docx").pages, 4);
}

TEST_F(MergeTest, LettersFromTheDemoDatabaseEachWithItsOwnPlots) {
  const fs::path built = BinDir().parent_path();
  const fs::path database = built / "db" / "zu_lakeside.fdb";
  if (!fs::exists(database)) GTEST_SKIP() << "needs the demo database (scripts/prepare-test-data)";
  // Holds only the variable and the band; both data sets come from the --query options. The field
  // is in capitals though the query is not, because Firebird turns unquoted names into upper case.
  WriteFile(fDir / "bind.json", R"({"variables": {"curDate": "31.12.2011"},
    "bands": {"R": {"dataset": "Plots", "fields": {"Plot": "A_ADRESS"}}}})");
  // Built by hand and not by Merge, which would name its own data file. The string is shared by
  // the --out and the --into run, so both see the same letters.
  const std::string source =
      Q(fDir / "letter.docx") + " --each Tenants --key ID_CONTRACT --data " + Q(fDir / "bind.json") + " --db " +
      Q(database) +
      " --query Tenants=\"SELECT id_contract, p_name FROM vt_persons_lands WHERE rs_year=2011 AND grid=0\""
      " --query Plots=\"SELECT id_contract, a_adress FROM vt_persons_lands WHERE rs_year=2011 AND grid=1"
      " ORDER BY id_contract, a_adress\"";
  CommandResult r = Docmill("merge " + source + " --jobs 4 --out " + Q(fDir / "out/{ID_CONTRACT}.docx"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const size_t letters = Names(fDir / "out").size();
  EXPECT_GT(letters, 50u);
  r = Docmill("merge " + source + " --jobs 4 --into " + Q(fDir / "all.docx"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string document = ReadZipEntry(fDir / "all.docx", "word/document.xml");
  EXPECT_EQ(Count(document, "<w:pageBreakBefore/>"), letters - 1);
  // Every plot in the letter of its contract: as many rows as the database has plots.
  CommandResult plots =
      RunCommand("echo 'SELECT COUNT(*) FROM vt_persons_lands WHERE rs_year=2011 AND grid=1;' | isql-fb -q " +
                     Q(database) + " -u SYSDBA 2>/dev/null | grep -o '[0-9][0-9]*' | tail -1",
                 false);
  ASSERT_FALSE(plots.output.empty()) << "isql-fb could not count the plots";
  // The template's table has a single row, so the rows of all letters add up to the plots. A plot
  // whose contract found no letter would make the sum too small. The two searches count the tag
  // with and without attributes, but not w:trPr.
  EXPECT_EQ(Count(document, "<w:tr>") + Count(document, "<w:tr "), std::stoul(plots.output));
  ExpectValidDocx(fDir / "all.docx", fDir / "letter.docx");
}

// Returns an empty text when the module can be imported, else the reason to skip, like the other
// Missing functions used here.
std::string MissingUno() {
  return std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") == 0
             ? std::string()
             : "LibreOffice's remote interface is not installed (Debian package python3-uno)";
}

// 0 stands for a PDF that is missing or cannot be read, so it never passes for a page count the
// tests expect.
int PdfPages(const fs::path& pdf) {
  std::string info = RunCommand("pdfinfo " + Q(pdf) + " 2>/dev/null", false).output;
  size_t at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// Tenants 1 to 3, each with `plots[i]` plots.
std::string LettersWithPlots(const std::vector<int>& plotCounts) {
  // The counts must have at least three entries, as they are indexed without a check. {2, 150, 0}
  // gives 152 plots in all and leaves the third letter with no rows.
  nlohmann::json tenants = nlohmann::json::array(), plots = nlohmann::json::array();
  const char* names[] = {"Иванов", "Петров", "Сидоров"};
  for (int i = 1; i <= 3; ++i) {
    tenants.push_back({{"ID", i}, {"P_NAME", names[i - 1]}});
    for (int k = 1; k <= plotCounts[static_cast<size_t>(i - 1)]; ++k)
      plots.push_back({{"ID", i}, {"PLOT", fmt::format("участок {}-{}", i, k)}});
  }
  return LetterData(tenants, plots);
}

TEST_F(MergeTest, LettersToPdfEachBesideItsDocumentAndResumedByBothHashes) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  const std::string args =
      Merge(LettersWithPlots({2, 150, 0}), "--key ID --pdf --pdf-workers 2 --jobs 2 --manifest " + Q(fDir / "m.jsonl") +
                                               " --out " + Q(fDir / "out/{ID}-{P_NAME}.docx"));
  CommandResult r = Docmill(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> names = {"1-Иванов", "2-Петров", "3-Сидоров"};
  ASSERT_EQ(Names(fDir / "out"), (std::vector<std::string>{"1-Иванов.docx", "1-Иванов.pdf", "2-Петров.docx",
                                                           "2-Петров.pdf", "3-Сидоров.docx", "3-Сидоров.pdf"}));
  EXPECT_EQ(PdfPages(fDir / "out/1-Иванов.pdf"), 1);
  EXPECT_GE(PdfPages(fDir / "out/2-Петров.pdf"), 3) << "150 rows run over pages";
  EXPECT_EQ(PdfPages(fDir / "out/3-Сидоров.pdf"), 1);
  const std::string text = RunCommand("pdftotext " + Q(fDir / "out/2-Петров.pdf") + " - 2>/dev/null", false).output;
  EXPECT_NE(text.find("Письмо для Петров"), std::string::npos) << text;
  EXPECT_NE(text.find("участок 2-150"), std::string::npos);
  // No row of the first letter has strayed into the second, although both were converted in the
  // same run.
  EXPECT_EQ(text.find("участок 1-"), std::string::npos);

  std::map<int, nlohmann::json> manifest = Manifest(fDir / "m.jsonl");
  ASSERT_EQ(manifest.size(), 3u);
  for (int record = 1; record <= 3; ++record) {
    const fs::path pdf = fDir / ("out/" + names[static_cast<size_t>(record - 1)] + ".pdf");
    EXPECT_EQ(manifest[record]["status"], "done");
    EXPECT_EQ(manifest[record]["pdf"], pdf.string());
    EXPECT_EQ(manifest[record]["pdf_bytes"], fs::file_size(pdf));
    EXPECT_EQ(manifest[record]["pdf_sha256"].get<std::string>().size(), 64u);
    ExpectValidDocx(fDir / ("out/" + names[static_cast<size_t>(record - 1)] + ".docx"), fDir / "letter.docx");
  }

  // A PDF gone (or changed) makes its record undone: only that one is built again.
  fs::remove(fDir / "out/2-Петров.pdf");
  // The first record lost its PDF check in neither way, the second lost the file, and the third
  // has a file whose content no longer fits the manifest.
  WriteFile(fDir / "out/3-Сидоров.pdf", "changed");
  r = Docmill(args + " --resume");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_GE(PdfPages(fDir / "out/2-Петров.pdf"), 3);
  EXPECT_EQ(PdfPages(fDir / "out/3-Сидоров.pdf"), 1);
  std::istringstream lines(ReadFile(fDir / "m.jsonl"));
  std::vector<int> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line)["record"]);
  // The first three lines belong to the first run. The lines after them are sorted because two
  // jobs may finish in either order.
  std::sort(records.begin() + 3, records.end());
  EXPECT_EQ(records.size(), 5u);
  EXPECT_EQ(std::vector<int>(records.begin() + 3, records.end()), (std::vector<int>{2, 3}));

  // --into: one PDF of every letter, each from a page of its own.
  r = Docmill(Merge(LettersWithPlots({2, 150, 0}), "--key ID --pdf --into " + Q(fDir / "all.docx")));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Each letter starts on a new page, so the pages of the joined PDF are the sum of the single
  // ones; a blank page between letters would break the sum.
  EXPECT_EQ(PdfPages(fDir / "all.pdf"), PdfPages(fDir / "out/1-Иванов.pdf") + PdfPages(fDir / "out/2-Петров.pdf") +
                                            PdfPages(fDir / "out/3-Сидоров.pdf"));
}

TEST_F(MergeTest, AConverterKilledInTheMiddleFailsItsRecordAndTheRunGoesOn) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingUno(); !why.empty()) GTEST_SKIP() << why;
  // The second letter's table is long enough for its layout to take seconds.
  const std::string args =
      Merge(LettersWithPlots({1, 3000, 1}), "--key ID --pdf --pdf-workers 1 --jobs 1 --manifest " +
                                                Q(fDir / "m.jsonl") + " --out " + Q(fDir / "out/{ID}.docx"));
  // Lies outside out, so that the list of output files below stays exact.
  const fs::path log = fDir / "stderr.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + Q(BinDir() / "docmill") + " " + args + " 2>" + Q(log)).c_str(), nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // 1.pdf shows that the first letter is done. With one job and one PDF worker, the office is then
  // busy with the second letter.
  while (!fs::exists(fDir / "out/1.pdf") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // well into the second letter's layout
  const std::set<pid_t> offices = OfficesOf(pid);
  // One office, as --pdf-workers 1 asks. With none found, nothing would be killed and the checks
  // below would fail for another reason.
  EXPECT_EQ(offices.size(), 1u);
  for (pid_t office : offices) kill(office, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // docmill itself was not signalled, so it must end by its own exit, with 1 for the failed
  // record.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string errors = ReadFile(log);
  EXPECT_NE(errors.find("docmill: record 2 (key 2): "), std::string::npos) << errors;
  EXPECT_NE(errors.find("LibreOffice stopped"), std::string::npos) << errors;
  // The failed record leaves neither a PDF nor the document it was made from, while both files of
  // its neighbours are there.
  EXPECT_EQ(Names(fDir / "out"), (std::vector<std::string>{"1.docx", "1.pdf", "3.docx", "3.pdf"}));
  EXPECT_EQ(PdfPages(fDir / "out/3.pdf"), 1) << "the next letter got a new office";
  std::map<int, nlohmann::json> manifest = Manifest(fDir / "m.jsonl");
  ASSERT_EQ(manifest.size(), 3u);
  EXPECT_EQ(manifest[1]["status"], "done");
  EXPECT_EQ(manifest[2]["status"], "failed");
  EXPECT_NE(manifest[2]["message"].get<std::string>().find("2.pdf"), std::string::npos) << manifest[2];
  EXPECT_EQ(manifest[3]["status"], "done") << manifest[3] << errors;
}

// Killed in the middle of its PDFs, a run leaves no office behind it, and --resume ends it.
TEST_F(MergeTest, ARunKilledWhileItConvertsLeavesNoOfficeAndIsResumed) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingUno(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kLetters = 40;
  fs::create_directory(fDir / "tmp");
  const std::string args =
      Merge(ManyLetters(kLetters),
            "--key ID --pdf --pdf-workers 2 --manifest " + Q(fDir / "m.jsonl") + " --out " + Q(fDir / "out/{ID}.docx"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The offices' working folders go where no one else's do.
    setenv("TMPDIR", (fDir / "tmp").c_str(), 1);
    execl("/bin/sh", "sh", "-c", ("exec " + Q(BinDir() / "docmill") + " " + args + " 2>/dev/null").c_str(), nullptr);
    _exit(127);
  }
  auto pdfs = [&] {
    size_t n = 0;
    // Adds 1 for each name that ends in .pdf. The length is tested first, since substr with a
    // start beyond the end throws.
    for (const std::string& name : Names(fDir / "out")) n += name.size() > 4 && name.substr(name.size() - 4) == ".pdf";
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (pdfs() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The offices must be seen alive before the kill; otherwise finding none afterwards would prove
  // nothing.
  ASSERT_FALSE(OfficesOf(pid).empty());
  // SIGKILL cannot be caught, so docmill gets no chance to clean up, and the offices have to end
  // without its help.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_LT(pdfs(), static_cast<size_t>(kLetters)) << "the run ended before it was killed";
  // One limit of ten seconds serves both waits, for the offices and then for their working
  // folders.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!OfficesOf(pid).empty() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(OfficesOf(pid).empty()) << "the offices went with the run";
  while (!Names(fDir / "tmp").empty() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Names(fDir / "tmp"), std::vector<std::string>()) << "and so did their working folders";

  CommandResult resumed = Docmill(args + " --resume");
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  EXPECT_EQ(pdfs(), static_cast<size_t>(kLetters));
  // A document and a PDF for each letter, 80 files; anything more would be a leftover.
  EXPECT_EQ(Names(fDir / "out").size(), 2u * kLetters) << "no temporary left of the killed run";
  std::map<int, nlohmann::json> manifest = Manifest(fDir / "m.jsonl");
  ASSERT_EQ(manifest.size(), static_cast<size_t>(kLetters));
  for (const auto& [record, line] : manifest) EXPECT_EQ(line["status"], "done") << record;
}

TEST_F(MergeTest, WrongUsageIsRefusedBeforeAnythingIsWritten) {
  const std::string data = ManyLetters(2);
  // One message fragment per kind of refusal. Shards are numbered from 0, so 4/4 is out of range,
  // and --resume is given without --manifest. The last message comes in Russian, the others in
  // English.
  struct TCase {
    std::string args, message;
  } cases[] = {
      {"--shard 4/4 --out " + Q(fDir / "out/{N}.docx"), "--shard takes K/N"},
      {"--out " + Q(fDir / "out/{N}.pdf"), "must end in .docx"},
      {"--out " + Q(fDir / "out/{NAME}.docx"), "The data set \"Tenants\" has no field \"NAME\" (--out)"},
      {"--resume --out " + Q(fDir / "out/{N}.docx"), "--resume reads the manifest"},
      {"--key NOPE --out " + Q(fDir / "out/{N}.docx"), "В наборе данных \"Tenants\" нет ключевого поля \"NOPE\""},
  };
  for (const TCase& c : cases) {
    CommandResult r = Docmill(Merge(data, c.args));
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // One check after all the cases is enough, because a file written by any of them would still be
  // there.
  EXPECT_TRUE(Names(fDir / "out").empty());
}

}  // namespace
}  // namespace docmill::testing
