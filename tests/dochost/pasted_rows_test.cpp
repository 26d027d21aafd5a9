// Text edits of a pasted row against the same edits of the row it was copied from: the copy
// keeps only the texts written into it, the bookmarked row is real XML, and both must come
// out with the same text in the same runs, whichever pieces of a split text an edit touches.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "find_setup.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

std::string SizedRun(int size, const std::string& text) {
  return "<w:r><w:rPr><w:sz w:val=\"" + std::to_string(size) + "\"/></w:rPr><w:t>" + text + "</w:t></w:r>";
}

// "abcdéfgh" in four runs told apart by their size, then a second cell.
std::string Body() {
  const std::string row = "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + SizedRun(20, "ab") +
                          SizedRun(22, "cd") +
                          SizedRun(24,
                                   "\xC3\xA9"
                                   "f") +
                          SizedRun(26, "gh") + "</w:p></w:tc><w:tc><w:p>" + SizedRun(28, "end") +
                          "</w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr>";
  return P("title") + "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" +
         row + "</w:tbl>" + P("after");
}

// A document opened from `body` in a host of its own, which it quits when it goes.
struct TOpened {
  explicit TOpened(const std::string& body) {
    WriteDocx(dir / "in.docx", body);
    app = dochost::CreateNativeApplication();
    doc = app->Documents().Add((dir / "in.docx").string());
  }
  ~TOpened() { app->Quit(); }
  automation::ISelection& Sel() { return app->Selection(); }
  // Saves the document as out.docx and gives its document.xml.
  std::string SavedXml() {
    doc->SaveAs((dir / "out.docx").string());
    return ReadZipEntry(dir / "out.docx", "word/document.xml");
  }

  TempDir dir;
  std::shared_ptr<automation::IApplication> app;
  std::shared_ptr<automation::IDocument> doc;
};

// Pastes `count` copies of the bookmarked row "data1" after the first table, as the engine
// pastes a band's rows.
void PasteCopies(TOpened& opened, int count) {
  automation::ISelection& sel = opened.Sel();
  opened.doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < count; ++i) {
    opened.doc->Tables()->Item(1)->Select();
    sel.Collapse(automation::wdCollapseEnd);
    sel.Paste();
  }
}

// Writes `value` over "cd" in the first table's row `row`, as the engine writes a field.
void WriteIntoRow(TOpened& opened, int row, const std::string& value) {
  automation::ISelection& sel = opened.Sel();
  opened.doc->Tables()->Item(1)->Range()->Rows()->Item(row)->Range()->Select();
  sel.Collapse(automation::wdCollapseStart);
  ASSERT_TRUE(SetUpFind(sel.Find(), "cd").Execute());
  sel.SetText(value);
}

using TRuns = std::vector<std::pair<std::string, std::string>>;

// The text of a row's runs but the size-28 ones, which end the row.
std::string TextBeforeEnd(const TRuns& runs) {
  std::string text;
  for (const auto& [size, run] : runs)
    if (size != "28") text += run;
  return text;
}

// Per row of the saved table, its runs' size and text, the empty ones left out.
std::vector<TRuns> Runs(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<TRuns> rows;
  for (pugi::xml_node tr : doc.child("w:document").child("w:body").child("w:tbl").children("w:tr")) {
    rows.emplace_back();
    for (pugi::xml_node tc : tr.children("w:tc"))
      for (pugi::xml_node r : tc.child("w:p").children("w:r")) {
        std::string text;
        for (pugi::xml_node t : r.children("w:t")) text += t.child_value();
        if (!text.empty()) rows.back().emplace_back(r.child("w:rPr").child("w:sz").attribute("w:val").value(), text);
      }
  }
  return rows;
}

TEST(PastedRows, EditsAcrossSplitTextsComeOutAsInTheRowTheyCopy) {
  using TSteps = std::vector<std::pair<std::string, std::string>>;  // search text, value written over it
  const struct {
    TSteps steps;
    const char* text;  // of the first cell afterwards
  } cases[] = {
      {{{"bc", "X"}},
       "aXd\xC3\xA9"
       "fgh"},  // two ASCII pieces
      {{{"c", "\xD0\x96"}},
       "ab\xD0\x96"
       "d\xC3\xA9"
       "fgh"},  // inside one piece, a Cyrillic value
      {{{"abcd", ""}},
       "\xC3\xA9"
       "fgh"},                            // two whole pieces deleted
      {{{"d\xC3\xA9", "Y"}}, "abcYfgh"},  // into the piece that is not ASCII
      {{{"f", "Q"}}, "abcd\xC3\xA9Qgh"},  // inside that piece
      {{{"cd\xC3\xA9"
         "fg",
         "Z"}},
       "abZh"},  // across four pieces
      {{{"fg", "12"}},
       "abcd\xC3\xA9"
       "12h"},  // from it into the next
      {{{"bc", "X"}, {"Xd", "W"}, {"gh", "a value longer than its piece"}},
       "aW\xC3\xA9"
       "fa value longer than its piece"},  // several edits, the same pieces again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps.front().first + " -> " + c.steps.front().second);
    TOpened opened(Body());
    auto& doc = opened.doc;
    automation::ISelection& sel = opened.Sel();
    PasteCopies(opened, 1);
    for (const auto& [search, value] : c.steps) {
      doc->Tables()->Item(1)->Select();
      sel.Collapse(automation::wdCollapseStart);
      automation::IFind& find = SetUpFind(sel.Find(), search);
      for (int row = 0; row < 2; ++row) {  // the bookmarked row, then its copy
        ASSERT_TRUE(find.Execute()) << "row " << row;
        sel.SetText(value);
      }
    }
    const auto rows = Runs(opened.SavedXml());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(TextBeforeEnd(rows[0]), c.text);
  }
}

// Rows cut out of the table give back their places among the pasted rows (and, with the
// last of them, their template's); copies pasted later take those places and must read as
// the template, not as what was written into the rows that had them.
TEST(PastedRows, CopiesInFreedPlacesStartFromTheTemplate) {
  TOpened opened(Body());
  auto& doc = opened.doc;
  automation::ISelection& sel = opened.Sel();
  PasteCopies(opened, 3);
  for (int row = 2; row <= 4; ++row) WriteIntoRow(opened, row, "r" + std::to_string(row));
  for (int i = 0; i < 3; ++i) {
    doc->Tables()->Item(1)->Range()->Rows()->Item(2)->Range()->Select();
    sel.Cut();
  }
  PasteCopies(opened, 3);
  WriteIntoRow(opened, 3, "new");
  const auto rows = Runs(opened.SavedXml());
  ASSERT_EQ(rows.size(), 4u);
  const std::string kTemplate =
      "abcd\xC3\xA9"
      "fgh";
  EXPECT_EQ(TextBeforeEnd(rows[0]), kTemplate);
  EXPECT_EQ(TextBeforeEnd(rows[1]), kTemplate);
  EXPECT_EQ(TextBeforeEnd(rows[2]),
            "abnew\xC3\xA9"
            "fgh");
  EXPECT_EQ(TextBeforeEnd(rows[3]), kTemplate);
}

// A table of pasted rows larger than the blocks it is saved in, its rows written on the
// threads that compress them: every row comes out in its place with what was written into
// it, also a long value cut into several texts, a row made real XML among the copies, and
// copies that took the places of rows cut out.
TEST(PastedRows, ATableOfManyCopiesSavesEveryRowInItsPlace) {
  TOpened opened(Body());
  auto& doc = opened.doc;
  automation::ISelection& sel = opened.Sel();
  constexpr int kCopies = 6000;
  PasteCopies(opened, kCopies);
  for (int i = 0; i < 3; ++i) {
    doc->Tables()->Item(1)->Range()->Rows()->Item(10)->Range()->Select();
    sel.Cut();
  }
  PasteCopies(opened, 3);
  const std::string kTemplate =
      "abcd\xC3\xA9"
      "fgh";
  std::vector<std::string> expected(kCopies + 1, kTemplate);
  auto write = [&](int row, const std::string& value) {
    WriteIntoRow(opened, row, value);
    expected[static_cast<size_t>(row - 1)] = "ab" + value +
                                             "\xC3\xA9"
                                             "fgh";
  };
  for (int row = 2; row <= kCopies + 1; row += 997) write(row, "<" + std::to_string(row) + "> & more");
  write(2500, std::string(70000, 'L'));
  write(3000, "made\treal");
  write(kCopies, "in a freed place");
  const auto rows = Runs(opened.SavedXml());
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string text = TextBeforeEnd(rows[i]);
    if (i + 1 == 3000) text.replace(text.find("made") + 4, 0, "\t");  // the tab is an element of its own
    ASSERT_EQ(text, expected[i]) << "row " << i + 1;
    ASSERT_EQ(rows[i].back(), (std::pair<std::string, std::string>("28", "end"))) << "row " << i + 1;
  }
}

// Per row of the saved table, each cell's paragraphs as their runs' size and content, a tab
// as \t, a break as \v, a field's instruction in braces and a paragraph's end as '|'.
std::vector<std::string> RowContents(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<std::string> rows;
  for (pugi::xml_node tr : doc.child("w:document").child("w:body").child("w:tbl").children("w:tr")) {
    std::string row;
    for (pugi::xml_node tc : tr.children("w:tc"))
      for (pugi::xml_node p : tc.children("w:p")) {
        for (pugi::xml_node r : p.children("w:r")) {
          std::string content;
          for (pugi::xml_node c : r.children()) {
            const std::string name = c.name();
            if (name == "w:t") content += c.child_value();
            else if (name == "w:tab") content += '\t';
            else if (name == "w:br") content += '\v';
            else if (name == "w:instrText") content += std::string("{") + c.child_value() + "}";
            else if (name == "w:sym") content += "(sym)";
          }
          if (!content.empty())
            row += std::string("[") + r.child("w:rPr").child("w:sz").attribute("w:val").value() + "]" + content;
        }
        row += '|';
      }
    rows.push_back(row);
  }
  return rows;
}

// The filling's fast path writes a value straight into a pasted row's stored text and
// searches a pasted paragraph in its template's text; wherever that could come out
// differently (values to clean or to break into elements, text that is not ASCII, split
// placeholders, field codes, a second placeholder in a paragraph already written) the
// pasted row must still read and save as the bookmarked row does after the same edits.
TEST(PastedRows, ValuesAndSearchesComeOutAsInTheRowTheyCopy) {
  using TSteps = std::vector<std::pair<std::string, std::string>>;  // search text, value written over it
  const std::string kField =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>#(a)</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
      SizedRun(20, "#(a)") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  const struct {
    std::string cell;  // the first cell's runs
    TSteps steps;
  } cases[] = {
      {SizedRun(20, "#(a)"), {{"#(a)", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"}}},
      {SizedRun(20, "x#(a)y"), {{"#(a)", "\xF0\x9F\x98\x80 and \xE2\x82\xAC"}}},
      {SizedRun(20, "#(a)"), {{"#(a)", "tab\there, line\r\nnext\vbreak"}}},
      {SizedRun(20, "#(a)"), {{"#(a)", "\xEF\xBF\xBEnonchar\xEF\xBF\xBF"}}},
      {SizedRun(20, "#(a)"), {{"#(a)", "bad \xC3 lead, \xC0\xAF overlong, \xED\xA0\x80 surrogate"}}},
      {SizedRun(20, "#(a)"), {{"#(a)", "&<>\"' escaped"}}},
      {SizedRun(20, "#(a)") + SizedRun(22, "&lt;kept&gt; &amp; &quot;"), {{"#(a)", "v"}}},
      {SizedRun(20, "#(a)"), {{"#(a)", ""}}},
      {SizedRun(20, "\xC3\xA9#(a)"), {{"#(a)", "v"}}},
      {SizedRun(20, "#(") + SizedRun(22, "a)"), {{"#(a)", "split"}}},
      {"<w:r><w:sym w:font=\"Symbol\" w:char=\"F028\"/></w:r>" + SizedRun(20, "#(a)"), {{"(#(a", "sym"}}},
      {kField, {{"#(a)", "result"}}},
      {SizedRun(20, "#(a) and #(b)"), {{"#(a)", "X"}, {"#(b)", "\xD0\x81"}}},
      {SizedRun(20, "the \xE2\x84\xAA"), {{"the k", "kelvin"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    const std::string row = "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + c.cell +
                            "</w:p></w:tc><w:tc><w:p>" + SizedRun(28, "end") +
                            "</w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr>";
    TOpened opened(P("title") +
                   "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/>"
                   "</w:tblGrid>" +
                   row + "</w:tbl>" + P("after"));
    auto& doc = opened.doc;
    automation::ISelection& sel = opened.Sel();
    PasteCopies(opened, 1);
    for (const auto& [search, value] : c.steps) {
      doc->Tables()->Item(1)->Select();
      sel.Collapse(automation::wdCollapseStart);
      automation::IFind& find = SetUpFind(sel.Find(), search);
      std::string found[2];
      for (std::string& text : found) {  // the bookmarked row, then its copy
        ASSERT_TRUE(find.Execute()) << search;
        text = std::to_string(sel.Start() - doc->Tables()->Item(1)->Range()->Start()) + ":" + sel.Text();
        sel.SetText(value);
      }
      const int32_t tableStart = doc->Tables()->Item(1)->Range()->Start();
      const int32_t rowLength = doc->Tables()->Item(1)->Range()->Rows()->Item(1)->Range()->End() - tableStart;
      EXPECT_EQ(found[1], std::to_string(std::stoi(found[0]) + rowLength) + found[0].substr(found[0].find(':')));
    }
    EXPECT_EQ(doc->Tables()->Item(1)->Range()->Rows()->Item(2)->Range()->Text(),
              doc->Tables()->Item(1)->Range()->Rows()->Item(1)->Range()->Text());
    const auto rows = RowContents(opened.SavedXml());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], rows[0]);
  }
}

// Copies pasted into a table nested in a row are XML of that row when it is copied or cut:
// every copy of the row, and the row pasted back from the clipboard after its cut, holds
// the nested copies with what was written into them.
TEST(PastedRows, CopiesInANestedTableGoWithTheRowAroundThem) {
  const std::string inner =
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"1000\"/></w:tblGrid><w:tr><w:tc><w:p>"
      "<w:bookmarkStart w:id=\"1\" w:name=\"inner\"/>" +
      SizedRun(20, "ab") + SizedRun(22, "cd") + "</w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr></w:tbl>";
  const std::string body = P("title") +
                           "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:p>"
                           "<w:bookmarkStart w:id=\"2\" w:name=\"outer\"/>" +
                           SizedRun(24, "x") + "</w:p>" + inner +
                           "<w:p/></w:tc><w:bookmarkEnd w:id=\"2\"/></w:tr></w:tbl>" + P("after");
  TOpened opened(body);
  auto& doc = opened.doc;
  automation::ISelection& sel = opened.Sel();
  // As the engine fills a band: copies pasted onto the template row, which is then cut.
  auto expand = [&](const std::string& bookmark, int copies) {
    doc->Bookmarks()->Item(bookmark)->Range()->Copy();
    for (int i = 0; i < copies; ++i) {
      doc->Bookmarks()->Item(bookmark)->Range()->Select();
      sel.Paste();
    }
    doc->Bookmarks()->Item(bookmark)->Range()->Select();
    sel.Cut();
  };
  expand("inner", 3);
  doc->Tables()->Item(1)->Select();
  sel.Collapse(automation::wdCollapseStart);
  automation::IFind& find = SetUpFind(sel.Find(), "cd");
  for (const char* value : {"v1", "v2"}) {
    ASSERT_TRUE(find.Execute());
    sel.SetText(value);
  }
  expand("outer", 2);
  doc->Tables()->Item(1)->Select();
  sel.Collapse(automation::wdCollapseEnd);
  sel.Paste();  // the cut template row
  // A cell ends in "\r\a", and so does a row.
  const std::string kOuterRow = "x\rabv1\r\a\r\aabv2\r\a\r\aabcd\r\a\r\a\r\a\r\a";
  EXPECT_EQ(doc->Tables()->Item(1)->Range()->Text(), kOuterRow + kOuterRow + kOuterRow);
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_string(opened.SavedXml().c_str()));
  std::vector<std::string> nested;
  for (pugi::xml_node tr : saved.child("w:document").child("w:body").child("w:tbl").children("w:tr"))
    for (pugi::xml_node row : tr.child("w:tc").child("w:tbl").children("w:tr")) {
      std::string text;
      for (pugi::xml_node r : row.child("w:tc").child("w:p").children("w:r")) text += r.child("w:t").child_value();
      nested.push_back(text);
    }
  const std::vector<std::string> kNested = {"abv1", "abv2", "abcd"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), kNested.begin(), kNested.end());
  EXPECT_EQ(nested, expected);
  ExpectValidDocx(opened.dir / "out.docx", opened.dir / "in.docx");
}

// A row pasted into a table of fewer grid columns than its cells span (after the table, or
// onto one of its rows) widens that table's grid, each new column as wide as the last one.
TEST(PastedRows, ARowWiderThanTheTableWidensItsGrid) {
  const std::string wide =
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/>"
      "<w:gridCol w:w=\"1000\"/></w:tblGrid><w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>"
      "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p>"
      "<w:bookmarkStart w:id=\"1\" w:name=\"wide\"/>" +
      SizedRun(20, "ab") + "</w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr></w:tbl>";
  const std::string narrow = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr><w:tc>" + P("n") +
                             "</w:tc></w:tr></w:tbl>";
  for (bool ontoRow : {false, true}) {
    SCOPED_TRACE(ontoRow ? "onto a row" : "after the table");
    TOpened opened(wide + P("") + narrow + P("after"));
    automation::ISelection& sel = opened.Sel();
    opened.doc->Bookmarks()->Item("wide")->Range()->Copy();
    for (int i = 0; i < 2; ++i) {
      if (ontoRow) {
        opened.doc->Tables()->Item(2)->Range()->Rows()->Item(1)->Range()->Select();
      } else {
        opened.doc->Tables()->Item(2)->Select();
        sel.Collapse(automation::wdCollapseEnd);
      }
      sel.Paste();
    }
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_string(opened.SavedXml().c_str()));
    pugi::xml_node table = saved.child("w:document").child("w:body").find_child([](pugi::xml_node n) {
      return std::string(n.name()) == "w:tbl" && n.child("w:tblGrid").first_child().attribute("w:w").as_int() == 4000;
    });
    std::vector<int> widths;
    for (pugi::xml_node col : table.child("w:tblGrid").children("w:gridCol"))
      widths.push_back(col.attribute("w:w").as_int());
    EXPECT_EQ(widths, (std::vector<int>{4000, 4000, 4000}));
    EXPECT_EQ(std::distance(table.children("w:tr").begin(), table.children("w:tr").end()), 3);
    ExpectValidDocx(opened.dir / "out.docx", opened.dir / "in.docx");
  }
}

}  // namespace
}  // namespace docmill::testing
