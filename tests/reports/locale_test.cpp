// The demo under the real ru_RU.UTF-8 locale (ctest runs this program with LC_ALL set to it):
// the format settings come from the locale, the window's date picker and the tenants report
// written by MergeDemo say the same date, and the report's sums carry a decimal comma.
#include <gtest/gtest.h>

#include <QDateEdit>

#include <clocale>
#include <regex>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "test_support.h"

namespace docmill {
namespace {

namespace fs = std::filesystem;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

constexpr const char* kLocale = "ru_RU.UTF-8";

bool LocaleInstalled() {
  locale_t l = newlocale(LC_ALL_MASK, kLocale, static_cast<locale_t>(0));
  if (!l) return false;
  freelocale(l);
  return true;
}

// A message box would wait for a click that never comes: its text becomes a failure.
std::vector<std::string> gBoxes;
void CaptureBox(const TMessageBoxRequest& r) { gBoxes.push_back(r.Text.toStdString()); }

fs::path StagedBase() { return testing::BinDir().parent_path(); }

// The text of a saved document's main story, a line per paragraph.
std::string DocumentText(const fs::path& docx) {
  std::string xml = testing::ReadZipEntry(docx, "word/document.xml");
  xml = std::regex_replace(xml, std::regex("</w:p>"), "\n");
  return std::regex_replace(xml, std::regex("<[^>]*>"), "");
}

TEST(RussianLocale, TheWindowAndTheTenantsReportAgreeOnDatesAndNumbers) {
  if (!LocaleInstalled()) GTEST_SKIP() << "the locale " << kLocale << " is not generated (scripts/setup generates it)";
  const char* all = std::getenv("LC_ALL");
  ASSERT_TRUE(all && std::string(all) == kLocale) << "run with LC_ALL=" << kLocale;
  if (!fs::exists(StagedBase() / "db" / "zu_lakeside.fdb"))
    GTEST_SKIP() << "the demo database is missing: run scripts/prepare-test-data";

  // Nothing set in the process: the settings are the locale's.
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(DateToStr(EncodeDate(2011, 12, 31)), "31.12.2011");
  EXPECT_EQ(FloatToStr(71.88), "71,88");

  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "locale_test";
  char* argv[] = {name, nullptr};
  std::string pickerText;
  {
    TApplication app(argc, argv);
    SetMessageBoxHook(&CaptureBox);
    TDemoSettings settings;
    settings.ExecutablePath = (testing::BinDir() / "MergeDemo").string();
    TForm1 form(settings);
    ASSERT_TRUE(gBoxes.empty()) << gBoxes.front();
    pickerText = form.DateTimePicker1->text().toStdString();
    // The application leaves the C library's numbers to the C locale (XML and database
    // layers parse with it) while its own settings stay the user's.
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  }
  EXPECT_EQ(pickerText, "31.12.2011");

  // The headless run is a process of its own under the same locale; the form above has let
  // go of the database, which the embedded engine opens for one process at a time.
  TempDir dir;
  const fs::path report = dir / "tenants.docx";
  testing::CommandResult r = RunCommand("env -u DISPLAY DOCMILL_VIEWER=none LC_ALL=" + std::string(kLocale) + " " +
                                        ShellQuote((testing::BinDir() / "MergeDemo").string()) +
                                        " --report tenants --out " + ShellQuote(report.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  testing::ExpectValidDocx(report, StagedBase() / "template" / "СписокАрендаторов.docx");
  const std::string text = DocumentText(report);
  EXPECT_NE(text.find("по состоянию на " + pickerText), std::string::npos) << text.substr(0, 400);
  EXPECT_TRUE(std::regex_search(text, std::regex("[0-9],[0-9][0-9]\\b"))) << "no decimal comma in the report";
  const std::string withoutDates = std::regex_replace(text, std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}"), "");
  EXPECT_FALSE(std::regex_search(withoutDates, std::regex("[0-9]\\.[0-9]"))) << "a decimal point in the report";
}

}  // namespace
}  // namespace docmill
