// A report made by the native host, read back by independent readers: LibreOffice must open
// it with the expected text and python-docx must see the filled table.
#include <gtest/gtest.h>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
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
  f.SetWrap(1);
  f.SetMatchWildcards(false);
}

TEST(OfficeReaders, FilledBandOpensInLibreOfficeAndPythonDocx) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string cell = "<w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/><w:tcBorders><w:top w:val=\"single\" "
                     "w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tcBorders></w:tcPr>";
  std::string body =
      P("Report of #(curDate)") +
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
      "<w:gridCol w:w=\"3000\"/></w:tblGrid>"
      "<w:tr><w:tc>" + cell + P("No") + "</w:tc><w:tc>" + cell + P("Name") + "</w:tc></w:tr>"
      "<w:tr><w:tc>" + cell + "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
      "<w:tc>" + cell + "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>#(R(N).</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
      "<w:r><w:t>Name)</w:t></w:r><w:proofErr w:type=\"spellEnd\"/></w:p></w:tc><w:bookmarkEnd w:id=\"0\"/></w:tr>"
      "</w:tbl>" + P("");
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
    sel.Collapse(0);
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

}  // namespace
}  // namespace docmill::testing
