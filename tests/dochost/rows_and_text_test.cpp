// The native host's table rows as a range sees them, and text pasted from a range that
// spans cells or holds breaks: what is saved must be XML a reader accepts.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "find_setup.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;

std::string TextCell(const std::string& text) { return "<w:tc>" + P(text) + "</w:tc>"; }
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" + rows +
         "</w:tbl>";
}

struct TOpened {
  explicit TOpened(const std::string& body) : app(dochost::CreateNativeApplication()) {
    WriteDocx(dir / "in.docx", body);
    doc = app->Documents().Add((dir / "in.docx").string());
  }
  ~TOpened() { app->Quit(); }
  // The start and end of each row the range [start, end) touches.
  std::vector<std::pair<int32_t, int32_t>> RowsOf(const std::string& bookmark) {
    auto rows = doc->Bookmarks()->Item(bookmark)->Range()->Rows();
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 1; i <= rows->Count(); ++i) {
      auto range = rows->Item(i)->Range();
      out.emplace_back(range->Start(), range->End());
    }
    return out;
  }
  TempDir dir;
  std::shared_ptr<IApplication> app;
  std::shared_ptr<IDocument> doc;
};

std::string Marked(int id, const std::string& name, const std::string& text) {
  std::string i = std::to_string(id);
  return "<w:p><w:bookmarkStart w:id=\"" + i + "\" w:name=\"" + name + "\"/><w:r><w:t>" + text +
         "</w:t></w:r><w:bookmarkEnd w:id=\"" + i + "\"/></w:p>";
}

TEST(RangeRows, TheRowsARangeTouchesInTheInnermostTableOfBothEnds) {
  // Positions: "p¶" 0..1; the first row's "ab¤" 2..4, "cd¤" 5..7 and its mark 8; the second
  // row from 9. The bookmark "both" runs from the first row's second cell into the second row.
  const std::string nested = Table("<w:tr><w:tc>" + Marked(3, "inner", "x") + "</w:tc>" + TextCell("y") + "</w:tr>");
  TOpened d(Marked(9, "outside", "p") +
            Table("<w:tr><w:tc>" + Marked(1, "first", "ab") +
                  "</w:tc><w:tc><w:p><w:bookmarkStart w:id=\"4\" "
                  "w:name=\"both\"/><w:r><w:t>cd</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>ef</w:t>"
                  "</w:r><w:bookmarkEnd w:id=\"4\"/></w:p></w:tc><w:tc>" +
                  P("gh") + nested + P("") + "</w:tc></w:tr>") +
            P(""));
  using Rows = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(d.RowsOf("outside"), Rows{});
  EXPECT_EQ(d.RowsOf("first"), (Rows{{2, 9}}));  // the bookmark's cell text only, its whole row
  auto inner = d.RowsOf("inner");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(d.doc->Bookmarks()->Item("inner")->Range()->Tables()->Item(1)->NestingLevel(), 2);
  EXPECT_LT(inner[0].first, inner[0].second);
  EXPECT_GT(inner[0].first, 9);
  auto both = d.RowsOf("both");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], (std::pair<int32_t, int32_t>{2, 9}));
  EXPECT_EQ(both[1].first, 9);
  EXPECT_GT(both[1].second, inner[0].second) << "the second row holds the nested table";
  auto whole = d.doc->Range()->Rows();
  EXPECT_EQ(whole->Count(), 0) << "the whole story lies in no one table";
  EXPECT_THROW(whole->Item(1), EAutomationError);
}

// A table's range is asked for again and again (the engine does before every row it
// pastes) while rows go in above its first row and the first rows go: each time it starts
// where the table does and ends where the table ends.
TEST(RangeRows, ATableRangeFollowsRowsPastedAboveAndCutFromItsTop) {
  TOpened d(P("p") +
            Table("<w:tr>" + TextCell("ab") + TextCell("cd") + "</w:tr><w:tr>" + TextCell("ef") + TextCell("gh") +
                  "</w:tr>") +
            P(""));
  ISelection& sel = d.app->Selection();
  auto table = [&] { return d.doc->Tables()->Item(1)->Range(); };
  auto row = [&](int32_t i) { return table()->Rows()->Item(i)->Range(); };
  // "p¶" is 0..1, then each row: two cells of two characters and their marks, its own mark.
  EXPECT_EQ(table()->Start(), 2);
  EXPECT_EQ(table()->End(), 16);
  const std::string second = row(2)->Text();
  row(2)->Copy();
  for (int copies = 1; copies <= 2; ++copies) {
    row(1)->Select();
    sel.Paste();
    EXPECT_EQ(table()->Start(), 2);
    EXPECT_EQ(table()->End(), 16 + 7 * copies);
    EXPECT_EQ(row(1)->Text(), second);
  }
  for (int cut = 1; cut <= 3; ++cut) {
    row(1)->Select();
    sel.Cut();
    EXPECT_EQ(table()->Start(), 2);
    EXPECT_EQ(table()->End(), 30 - 7 * cut);
  }
  EXPECT_EQ(table()->Text(), second);
}

TEST(PastedText, CellMarksAndObjectsNeverReachTheSavedText) {
  // "cells" runs from the first cell into the second of three, so it is not the row: a copy
  // of it is text with end-of-cell marks. "breaks" holds a page break, a soft hyphen and a
  // drawing.
  TOpened d(
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/>"
      "</w:tblGrid><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"cells\"/><w:r><w:t>a</w:t></w:r></w:p>"
      "</w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc>" +
      TextCell("c") +
      "</w:tr></w:tbl>"
      "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"breaks\"/><w:r><w:t>x</w:t><w:br w:type=\"page\"/>"
      "<w:t>y</w:t><w:softHyphen/><w:t>z</w:t><w:drawing/></w:r><w:bookmarkEnd w:id=\"2\"/></w:p>" +
      P("[]"));
  ISelection& sel = d.app->Selection();
  // Pastes a bookmark's text right after the "[" of the last paragraph.
  auto pasteAtEnd = [&](const std::string& bookmark) {
    d.doc->Bookmarks()->Item(bookmark)->Range()->Copy();
    d.doc->Range()->Select();
    sel.Collapse(wdCollapseStart);
    IFind& find = SetUpFind(sel.Find(), "[");
    ASSERT_TRUE(find.Execute());
    sel.Collapse(wdCollapseEnd);
    sel.Paste();
  };
  pasteAtEnd("breaks");
  pasteAtEnd("cells");
  const std::string held = d.doc->Range()->Text();
  EXPECT_NE(held.find("[a\rb\r"), std::string::npos) << "each end of a cell starts a paragraph";
  EXPECT_NE(held.find("x\fy\x1Fz]"), std::string::npos) << "the breaks stay, the drawing's mark does not";
  const std::filesystem::path out = d.dir / "out.docx";
  d.doc->SaveAs(out.string());
  ExpectValidDocx(out, d.dir / "in.docx");
  const std::string xml = ReadZipEntry(out, "word/document.xml");
  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_string(xml.c_str())) << xml;
  EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
  EXPECT_EQ(std::count_if(xml.begin(), xml.end(), [](char c) { return c > 0 && c < 0x20 && c != '\n' && c != '\r'; }),
            0);
  // The template's break and hyphen, and the pasted ones as elements of their own.
  EXPECT_NE(xml.find("<w:br w:type=\"page\"/>"), xml.rfind("<w:br w:type=\"page\"/>"));
  EXPECT_NE(xml.find("<w:softHyphen/>"), xml.rfind("<w:softHyphen/>"));
  // Opened again, the document gives back what it held.
  auto reader = dochost::CreateNativeApplication();
  EXPECT_EQ(reader->Documents().Add(out.string())->Range()->Text(), held);
  reader->Quit();
}

}  // namespace
}  // namespace docmill::testing
