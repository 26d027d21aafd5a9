// A report made by the native host, read back by independent readers: LibreOffice must open
// it with the expected text and python-docx must see the filled table. Row copies in every
// table of the third-party corpus must pass the .docx validator as their originals do.
#include <gtest/gtest.h>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include <fstream>
#include <sstream>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;

void Prepare(IFind& f, const std::string& text) {
  f.ClearFormatting();
  f.SetText(text);
  f.Replacement().SetText("");
  f.SetForward(true);
  f.SetWrap(wdFindContinue);
  f.SetMatchWildcards(false);
}

TEST(OfficeReaders, FilledBandOpensInLibreOfficeAndPythonDocx) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string cell =
      "<w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/><w:tcBorders><w:top w:val=\"single\" "
      "w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tcBorders></w:tcPr>";
  std::string body =
      P("Report of #(curDate)") +
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
      "<w:gridCol w:w=\"3000\"/></w:tblGrid>"
      "<w:tr><w:tc>" +
      cell + P("No") + "</w:tc><w:tc>" + cell + P("Name") +
      "</w:tc></w:tr>"
      "<w:tr><w:tc>" +
      cell +
      "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
      "<w:tc>" +
      cell +
      "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>#(R(N).</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
      "<w:r><w:t>Name)</w:t></w:r><w:proofErr w:type=\"spellEnd\"/></w:p></w:tc><w:bookmarkEnd w:id=\"0\"/></w:tr>"
      "</w:tbl>" +
      P("");
  WriteDocx(dir / "template.docx", body);
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "template.docx").string());
  ISelection& sel = app->Selection();
  Prepare(sel.Find(), "#(curDate)");
  while (sel.Find().Execute()) sel.SetText("01.02.2026");
  const std::vector<std::string> names = {"Петров & сын", "<Иванов>", "Line\vbreak"};
  doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (size_t i = 0; i < names.size(); ++i) {
    doc->Tables()->Item(1)->Select();
    sel.Collapse(wdCollapseEnd);
    sel.Paste();
  }
  doc->Bookmarks()->Item("data1")->Range()->Select();
  sel.Cut();
  for (size_t i = 0; i < names.size(); ++i) {
    Prepare(sel.Find(), "#(N)");
    ASSERT_TRUE(sel.Find().Execute());
    sel.SetText(std::to_string(i + 1) + ".");
    Prepare(sel.Find(), "#(R(N).Name)");
    ASSERT_TRUE(sel.Find().Execute());
    sel.SetText(names[i]);
  }
  std::filesystem::path out = dir / "report.docx";
  doc->SaveAs(out.string());

  bool ok = false;
  std::string text = LibreOfficeText(out, &ok);
  ASSERT_TRUE(ok) << "LibreOffice could not open the report";
  EXPECT_NE(text.find("Report of 01.02.2026"), std::string::npos) << text;
  EXPECT_NE(text.find("Петров & сын"), std::string::npos) << text;
  EXPECT_NE(text.find("<Иванов>"), std::string::npos) << text;
  EXPECT_EQ(text.find("#("), std::string::npos) << text;

  CommandResult tables = PythonDocxTables(out);
  EXPECT_EQ(tables.output, "No\tName\n1.\tПетров & сын\n2.\t<Иванов>\n3.\tLine\nbreak\n\n") << tables.output;
}

// Every table of every sound corpus file gets two copies of all its rows appended, as bands
// do (rows whose range the host does not take as whole rows are pasted as text), and values
// are written into the whole story. The saved
// documents may have only the violations of their originals, those in rows scaled by the
// copies (NewViolations).
TEST(CorpusRowCopies, WithValuesWrittenPassTheValidatorButForTheOriginalsViolations) {
  if (const std::string reason = ValidatorUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  std::ifstream manifest(CorpusDir() / "MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no corpus at " << CorpusDir();
  std::vector<std::string> sound;
  for (std::string line; std::getline(manifest, line);) {
    std::stringstream row(line);
    std::vector<std::string> cols;
    for (std::string c; std::getline(row, c, '\t');) cols.push_back(c);
    if (cols.size() > 7 && cols[7] == "ok") sound.push_back(cols[0]);  // local_path, ..., status
  }
  ASSERT_FALSE(sound.empty());
  TempDir work;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> failures;
  auto app = dochost::CreateNativeApplication();
  for (size_t i = 0; i < sound.size(); ++i) {
    const std::filesystem::path original =
        work / (std::to_string(i) + std::filesystem::path(sound[i]).extension().string());
    const std::filesystem::path copy = work / (std::to_string(i) + "-rows.docx");
    std::filesystem::copy_file(CorpusDir() / sound[i], original);
    try {
      auto doc = app->Documents().Add(original.string());
      for (int32_t t = 1; t <= doc->Tables()->Count(); ++t) {
        doc->Tables()->Item(t)->Range()->Copy();
        for (int k = 0; k < 2; ++k) {
          doc->Tables()->Item(t)->Select();
          app->Selection().Collapse(wdCollapseEnd);
          app->Selection().Paste();
        }
      }
      // Then values are written all over them, as bands fill their rows: a tab, a line
      // break and XML's own characters in place of every "e".
      app->Selection().Collapse(wdCollapseStart);
      IFind& find = app->Selection().Find();
      Prepare(find, "e");
      find.SetFormat(false);
      find.SetMatchCase(false);
      find.SetMatchWholeWord(false);
      find.SetMatchAllWordForms(false);
      find.SetMatchSoundsLike(false);
      for (int n = 0; n < 2000 && find.Execute(); ++n) app->Selection().SetText("E\tx\vy&<");
      doc->SaveAs(copy.string());
      doc->Close();
      files.push_back(original);
      files.push_back(copy);
    } catch (const std::exception& e) { failures.push_back(sound[i] + ": " + e.what()); }
  }
  const auto results = ValidateDocx(files, std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  int clean = 0, inherited = 0;
  for (size_t i = 0; i < files.size(); i += 2) {
    const TDocxCheck &original = results.at(files[i].string()), &copy = results.at(files[i + 1].string());
    const auto problems = NewViolations(copy, original);
    if (!problems.empty())
      failures.push_back(files[i].filename().string() + ": " + CountsText(copy) + ", the original " +
                         CountsText(original) + "; " + problems.front());
    else if (std::all_of(copy.counts.begin(), copy.counts.end(), [](const auto& c) { return AdvisoryCheck(c.first); }))
      ++clean;
    else ++inherited;
  }
  std::printf("corpus row copies: %zu files, %zu saved, %d pass, %d with only their originals' violations\n",
              sound.size(), files.size() / 2, clean, inherited);
  for (const auto& f : failures) std::printf("  FAIL %s\n", f.c_str());
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
}

}  // namespace
}  // namespace docmill::testing
