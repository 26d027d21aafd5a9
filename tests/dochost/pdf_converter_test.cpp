// The PDF converters a process keeps running: documents handed to one office after another,
// from several threads at once, an office killed or hung in the middle of a document, and
// the one-off conversion when the pool is off. Real LibreOffice throughout.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/conversion.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// The row count sets how long the document is: 3 rows fit on one page, 400 run past five, and 3000
// keep an office busy long enough to be killed or to run out of time.
std::string Table(int rows) {
  std::string cells;
  auto row = [](const std::string& a, const std::string& b) {
    return "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + P(a) +
           "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"6000\" w:type=\"dxa\"/></w:tcPr>" + P(b) + "</w:tc></w:tr>";
  };
  std::string body =
      "<w:tbl><w:tblPr><w:tblW w:w=\"8000\" w:type=\"dxa\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
      "<w:gridCol w:w=\"6000\"/></w:tblGrid>";
  for (int i = 1; i <= rows; ++i) body += row(std::to_string(i), "Арендатор номер " + std::to_string(i));
  return P("Список") + body + "</w:tbl>" + P("");
}

// Reads the number behind "Pages:" in pdfinfo's output: at + 6 steps over the label and atoi skips
// the blanks after it. Without the label, as for a PDF that does not exist, the result is 0, so a
// page comparison fails instead of reading garbage.
int PdfPages(const fs::path& pdf) {
  CommandResult info = RunCommand("pdfinfo " + ShellQuote(pdf.string()) + " 2>/dev/null");
  size_t at = info.output.find("Pages:");
  return at == std::string::npos ? 0 : std::atoi(info.output.c_str() + at + 6);
}

// The offices this process keeps running.
std::set<pid_t> OwnOffices() { return OfficesOf(getpid()); }

class PdfConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised here keeps the test body from running, but TearDown still runs.
    if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
    if (std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "LibreOffice's remote interface is not installed (Debian package python3-uno)";
    dochost::SetPdfWorkers(2);
  }
  void TearDown() override {
    // The watchers capture locals of the test body by reference, so none may stay set for a later
    // conversion.
    dochost::SetConversionWatcher({});
    // The tests count this process's offices, so none may carry over into the next test.
    dochost::SetPdfWorkers(0);
  }

  // The file stays in fDir until the test ends, so later saves name it again without rebuilding
  // it.
  fs::path Docx(const std::string& name, int rows) {
    fs::path path = fDir / name;
    WriteDocx(path, Table(rows));
    return path;
  }

  // Saves `docx` as `pdf` through the host; the error's message, empty on success.
  static std::string SavePdf(const fs::path& docx, const fs::path& pdf, int timeLimit = 0) {
    dochost::TNativeHostOptions options;
    options.ConversionTimeLimit = timeLimit;
    auto app = dochost::CreateNativeApplication(options);
    // An exception that leaves a std::thread's function ends the process, so a failure in Add or
    // SaveAs comes back as text for the test thread to check after the join.
    try {
      app->Documents().Add(docx.string())->SaveAs(pdf.string());
    } catch (const std::exception& e) { return e.what(); }
    return "";
  }

  TempDir fDir;
};

TEST_F(PdfConverter, OneOfficeConvertsDocumentAfterDocumentAndReportsItsPages) {
  std::mutex mutex;
  std::vector<dochost::TConversionState> states;
  dochost::SetConversionWatcher([&](const dochost::TConversionState& s) {
    // Two conversions overlap further down, so reports can arrive from more than one thread.
    std::lock_guard lock(mutex);
    states.push_back(s);
  });
  ASSERT_EQ(SavePdf(Docx("short.docx", 3), fDir / "short.pdf"), "");
  EXPECT_EQ(PdfPages(fDir / "short.pdf"), 1);
  // The process ids are kept, not just their number: an office that was replaced by another would
  // still count as one.
  const std::set<pid_t> offices = OwnOffices();
  ASSERT_EQ(offices.size(), 1u);

  ASSERT_EQ(SavePdf(Docx("long.docx", 400), fDir / "long.pdf"), "");
  const int pages = PdfPages(fDir / "long.pdf");
  EXPECT_GT(pages, 5);
  EXPECT_EQ(OwnOffices(), offices) << "the second document went to the office the first one started";
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.back().finished);
  EXPECT_EQ(states.back().pageCount, pages);
  bool sawPagesWritten = false;
  // Looks for a report from the middle of the export: not finished, the full page count already
  // known and some pages done.
  for (const auto& s : states) sawPagesWritten |= !s.finished && s.pageCount == pages && s.pagesDone > 0;
  EXPECT_TRUE(sawPagesWritten) << "the export's page reports reach the watcher";

  // Two threads at once get an office each, and the second office stays for later.
  std::string errors[4];
  // Each thread writes only its own slots of errors, and they are read after the join, so they
  // need no lock.
  std::thread other([&] {
    errors[0] = SavePdf(fDir / "long.docx", fDir / "a.pdf");
    errors[1] = SavePdf(fDir / "short.docx", fDir / "b.pdf");
  });
  errors[2] = SavePdf(fDir / "long.docx", fDir / "c.pdf");
  errors[3] = SavePdf(fDir / "short.docx", fDir / "d.pdf");
  other.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(PdfPages(fDir / "a.pdf"), pages);
  EXPECT_EQ(PdfPages(fDir / "c.pdf"), pages);
  EXPECT_EQ(OwnOffices().size(), 2u);
}

// An office that dies or hangs is reported with the document it was converting, leaves no
// PDF behind, and the next document gets a new one.
TEST_F(PdfConverter, KilledOrHungOfficeIsReportedAndReplaced) {
  // With a single worker, the one process id found below must be the office doing the conversion.
  dochost::SetPdfWorkers(1);
  ASSERT_EQ(SavePdf(Docx("short.docx", 3), fDir / "warm.pdf"), "");
  const fs::path longDocx = Docx("long.docx", 3000);

  std::atomic<bool> converting{false};
  dochost::SetConversionWatcher([&](const dochost::TConversionState& s) {
    // Waiting for a full second of elapsed time makes the kill land inside the conversion, not
    // before it starts.
    if (!s.finished && s.elapsedSeconds >= 1) converting = true;
  });
  std::string killedError;
  std::thread saver([&] { killedError = SavePdf(longDocx, fDir / "killed.pdf"); });
  while (!converting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Kept to the end of the test, where the replacement's id is compared with it.
  const std::set<pid_t> before = OwnOffices();
  ASSERT_EQ(before.size(), 1u);
  kill(*before.begin(), SIGKILL);
  saver.join();
  EXPECT_NE(killedError.find("killed.pdf"), std::string::npos) << killedError;
  EXPECT_NE(killedError.find("LibreOffice stopped"), std::string::npos) << killedError;
  EXPECT_FALSE(fs::exists(fDir / "killed.pdf"));

  // The same long document with a limit of 2 s stands in for a hang: the office is healthy but
  // cannot finish in time.
  const std::string hungError = SavePdf(longDocx, fDir / "hung.pdf", 2);
  EXPECT_NE(hungError.find("hung.pdf"), std::string::npos) << hungError;
  EXPECT_NE(hungError.find("did not finish the conversion within 2 s"), std::string::npos) << hungError;
  EXPECT_FALSE(fs::exists(fDir / "hung.pdf"));
  EXPECT_TRUE(OwnOffices().empty()) << "the hung office was killed";

  ASSERT_EQ(SavePdf(fDir / "short.docx", fDir / "after.pdf"), "");
  EXPECT_EQ(PdfPages(fDir / "after.pdf"), 1);
  EXPECT_EQ(OwnOffices().size(), 1u);
  EXPECT_EQ(OwnOffices().count(*before.begin()), 0u);
}

TEST_F(PdfConverter, WithoutWorkersEachConversionStartsItsOwnOffice) {
  dochost::SetPdfWorkers(0);
  ASSERT_EQ(SavePdf(Docx("short.docx", 3), fDir / "short.pdf"), "");
  EXPECT_EQ(PdfPages(fDir / "short.pdf"), 1);
  // The one-off office is already gone when SavePdf returns.
  EXPECT_TRUE(OwnOffices().empty());
}

}  // namespace
}  // namespace docmill::testing
