// Templates and values made to break the host: elements nested as deep as the limit and
// past it, parts in other encodings, values far larger than any text node a reader takes,
// and drawing ids that other parts of the package already use.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docmill/rtl/sysutils.h"
#include "docx_builder.h"
#include "office.h"
#include "test_support.h"
#include "xml_limits.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;
namespace fs = std::filesystem;

// Runs a plain find for `text` from the selection, as the engine sets it up; true when found
// (the selection is then the match).
bool FindText(IApplication& app, const std::string& text) {
  IFind& f = app.Selection().Find();
  f.ClearFormatting();
  f.SetText(text);
  f.Replacement().SetText("");
  f.SetForward(true);
  f.SetWrap(1);
  f.SetFormat(false);
  f.SetMatchCase(false);
  f.SetMatchWholeWord(false);
  f.SetMatchAllWordForms(false);
  f.SetMatchSoundsLike(false);
  f.SetMatchWildcards(false);
  return f.Execute();
}

// The message of what `open` raises, empty when it raises nothing.
std::string FailureOf(const std::function<void()>& open) {
  try {
    open();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// ----- Deep nesting ----------------------------------------------------------------------

// One kind of element a hostile template nests: its opening and closing markup per level,
// the elements a level adds, and whether it sits in a paragraph (around the run) or in the
// body (around the paragraph).
struct TWrapper {
  const char* what;
  const char* open;
  const char* close;
  int levels;
  bool inParagraph;
};

const TWrapper kWrappers[] = {
    {"content controls in the body", "<w:sdt><w:sdtPr><w:id w:val=\"5\"/></w:sdtPr><w:sdtContent>",
     "</w:sdtContent></w:sdt>", 2, false},
    {"tables in cells", "<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl><w:p/>", 3, false},
    {"custom XML in the body", "<w:customXml w:element=\"b\">", "</w:customXml>", 1, false},
    {"content controls in a paragraph", "<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 2, true},
    {"custom XML in a paragraph", "<w:customXml w:element=\"i\">", "</w:customXml>", 1, true},
    {"hyperlinks", "<w:hyperlink w:anchor=\"a\">", "</w:hyperlink>", 1, true},
};

// A body whose deepest element is at `depth`, w:document being level 1: wrappers of one
// kind around the text "{deep}" (in a bookmark), topped up with single w:customXml levels.
std::string NestedBody(const TWrapper& w, int depth) {
  const int room = depth - 5;  // w:document, w:body, w:p, w:r and w:t
  const int count = room / w.levels, filler = room % w.levels;
  std::string open, close;
  for (int i = 0; i < count; ++i) open += w.open, close = w.close + close;
  for (int i = 0; i < filler; ++i) open += "<w:customXml w:element=\"f\">", close = "</w:customXml>" + close;
  const std::string run = "<w:r><w:t>{deep}</w:t></w:r>";
  const std::string mark = "<w:bookmarkStart w:id=\"9\" w:name=\"deep\"/>", end = "<w:bookmarkEnd w:id=\"9\"/>";
  if (w.inParagraph) return "<w:p>" + mark + open + run + close + end + "</w:p>";
  return open + "<w:p>" + mark + run + end + "</w:p>" + close;
}

TEST(DeepNesting, EveryWalkTakesTheLimitAndOneLevelMoreIsRefused) {
  const int limit = static_cast<int>(dochost::kMaxElementDepth);
  for (const TWrapper& w : kWrappers) {
    SCOPED_TRACE(w.what);
    TempDir dir;
    WriteDocx(dir / "limit.docx", NestedBody(w, limit));
    {
      auto app = dochost::CreateNativeApplication();
      auto doc = app->Documents().Add((dir / "limit.docx").string());
      ASSERT_TRUE(FindText(*app, "{deep}"));
      app->Selection().SetText("done");
      EXPECT_EQ(doc->Range()->Text().substr(0, 4), "done");
      // Whole rows through the clipboard, where the innermost one is a row of its own.
      if (std::string(w.open).find("w:tbl") != std::string::npos) {
        auto row = doc->Bookmarks()->Item("deep")->Range();
        row->Copy();
        row->Select();
        app->Selection().Paste();
        ASSERT_TRUE(FindText(*app, "done"));
        app->Selection().SetText("again");
      }
      doc->SaveAs((dir / "out.docx").string());
      app->Quit();
    }
    // What was saved opens again, here and in a reader built on libxml2.
    auto app = dochost::CreateNativeApplication();
    auto doc = app->Documents().Add((dir / "out.docx").string());
    EXPECT_TRUE(FindText(*app, "done")) << doc->Range()->Text();
    CommandResult read = PythonDocx("import sys, docx\ndocx.Document(sys.argv[1])\nprint('read')\n", dir / "out.docx");
    EXPECT_EQ(read.output, "read\n") << read.output;

    WriteDocx(dir / "deeper.docx", NestedBody(w, limit + 1));
    const std::string message = FailureOf([&] { app->Documents().Add((dir / "deeper.docx").string()); });
    EXPECT_NE(message.find("\"" + (dir / "deeper.docx").string() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("word/document.xml: elements nested deeper than " + std::to_string(limit) + " levels"),
              std::string::npos)
        << message;
  }
}

TEST(DeepNesting, TensOfThousandsOfLevelsInAFewKilobytesAreRefused) {
  TempDir dir;
  WriteDocx(dir / "bomb.docx", NestedBody(kWrappers[0], 60000));
  EXPECT_LT(fs::file_size(dir / "bomb.docx"), 64u << 10);
  auto app = dochost::CreateNativeApplication();
  const std::string message = FailureOf([&] { app->Documents().Add((dir / "bomb.docx").string()); });
  EXPECT_NE(message.find("elements nested deeper than"), std::string::npos) << message;
}

// ----- Encodings -------------------------------------------------------------------------

std::string Utf16Le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}

TEST(Encodings, AMainPartInUtf16IsReadAndWrittenBackInUtf8) {
  TempDir dir;
  std::string xml = DocumentXml(P("Привет, {name}!"));
  xml.replace(xml.find("UTF-8"), 5, "UTF-16");
  WriteZip(dir / "in.docx", MinimalParts(Utf16Le(Utf8ToUtf16(xml))));
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  ASSERT_TRUE(FindText(*app, "{name}"));
  app->Selection().SetText("мир");
  doc->SaveAs((dir / "out.docx").string());
  const std::string saved = ReadZipEntry(dir / "out.docx", "word/document.xml");
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << saved;
  EXPECT_NE(saved.find("Привет, мир"), std::string::npos) << saved;
  CommandResult read = PythonDocx("import sys, docx\nprint(docx.Document(sys.argv[1]).paragraphs[0].text)\n",
                                  dir / "out.docx");
  EXPECT_EQ(read.output, "Привет, мир!\n");
}

// ----- Drawing ids across parts ----------------------------------------------------------

TEST(DrawingIds, CopiedRowsAreNumberedAboveTheIdsOfEveryPart) {
  const std::string wp = "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" ";
  auto picture = [](int id) {
    return "<w:r><w:drawing><wp:inline><wp:docPr name=\"Picture\" id=\"" + std::to_string(id) +
           "\"/></wp:inline></w:drawing></w:r>";
  };
  std::string xml = DocumentXml(
      "<w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"row\"/>" + picture(7) +
      "<w:r><w:t>x</w:t></w:r></w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr></w:tbl>" + P(""));
  xml.replace(xml.find("<w:document ") + 12, 0, wp);
  auto parts = MinimalParts(xml);
  parts["word/header1.xml"] = "<w:hdr " + std::string(kWordNs) + " " + wp + "><w:p>" + picture(4000) + "</w:p></w:hdr>";
  parts["word/footnotes.xml"] = "<w:footnotes " + std::string(kWordNs) + " " + wp + "><w:footnote w:id=\"1\"><w:p>" +
                                picture(3999) + "</w:p></w:footnote></w:footnotes>";
  TempDir dir;
  WriteZip(dir / "in.docx", parts);
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  doc->Bookmarks()->Item("row")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    doc->Tables()->Item(1)->Select();
    app->Selection().Collapse(0);
    app->Selection().Paste();
  }
  doc->SaveAs((dir / "out.docx").string());
  pugi::xml_document out;
  ASSERT_TRUE(out.load_string(ReadZipEntry(dir / "out.docx", "word/document.xml").c_str()));
  std::vector<unsigned> ids;
  for (pugi::xpath_node n : out.select_nodes("//wp:docPr")) ids.push_back(n.node().attribute("id").as_uint());
  EXPECT_EQ(ids, (std::vector<unsigned>{7, 4001, 4002}));
}

}  // namespace
}  // namespace docmill::testing
