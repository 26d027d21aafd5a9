// Templates and values made to break the host: elements nested as deep as the limit and
// past it, parts in other encodings, values far larger than any text node a reader takes,
// and drawing ids that other parts of the package already use.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstring>
#include <functional>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docmill/rtl/sysutils.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "find_setup.h"
#include "office.h"
#include "test_support.h"
#include "xml/xml_limits.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;
namespace fs = std::filesystem;

// Runs a plain find for `text` from the selection, as the engine sets it up; true when found
// (the selection is then the match).
bool FindText(IApplication& app, const std::string& text) { return SetUpFind(app.Selection().Find(), text).Execute(); }

// The message of what `open` raises, empty when it raises nothing.
std::string FailureOf(const std::function<void()>& open) {
  try {
    open();
  } catch (const std::exception& e) { return e.what(); }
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
  for (int i = 0; i < count; ++i) open += w.open;
  for (int i = 0; i < filler; ++i) open += "<w:customXml w:element=\"f\">", close += "</w:customXml>";
  for (int i = 0; i < count; ++i) close += w.close;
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
    ExpectValidDocx(dir / "out.docx", dir / "limit.docx");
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

// ----- Markup XML 1.0 does not allow, which pugixml reads ---------------------------------

TEST(NotXml, CharactersAndAttributesXmlForbidsAreRefusedOnOpening) {
  struct TCase {
    const char* what;
    std::string body;
    std::string cause;  // after "word/document.xml: "
  };
  const std::vector<TCase> cases = {
      {"a reference to U+0001 in an attribute", "<w:p w:rsidR=\"a&#1;b\"><w:r><w:t>x</w:t></w:r></w:p>",
       "a character XML does not allow (U+0001) in the attribute w:rsidR of w:p"},
      {"a control character in a text",
       "<w:p><w:r><w:t>a\x07"
       "b</w:t></w:r></w:p>",
       "a character XML does not allow (U+0007) in the text of w:t"},
      {"a reference to U+FFFE in a text", "<w:p><w:r><w:t>a&#xFFFE;b</w:t></w:r></w:p>",
       "a character XML does not allow (U+FFFE) in the text of w:t"},
      {"an attribute given twice", "<w:p w:rsidR=\"1\" w:rsidR=\"2\"><w:r><w:t>x</w:t></w:r></w:p>",
       "the attribute w:rsidR twice on w:p"},
      {"an element inside a text", "<w:p><w:r><w:t>#(a<w:bookmarkEnd w:id=\"1\"/>b)</w:t></w:r></w:p>",
       "w:t holds the element w:bookmarkEnd, where only text may stand"},
  };
  auto app = dochost::CreateNativeApplication({.Viewer = "none"});
  auto check = [&](const TempDir& dir, const std::string& cause) {
    const std::string message = FailureOf([&] { app->Documents().Add((dir / "in.docx").string()); });
    EXPECT_NE(message.find("\"" + (dir / "in.docx").string() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("word/document.xml: " + cause), std::string::npos) << message;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteDocx(dir / "in.docx", c.body);
    check(dir, c.cause + " (near byte offset ");
  }
  // Outside the document element: the declaration, and a second root.
  std::string declaration = DocumentXml(P("x"));
  declaration.replace(declaration.find("1.0"), 0, "\x11");
  std::string twoRoots = DocumentXml(P("x")) + "<w:p/>";
  for (const auto& [xml, cause] : {std::pair{declaration, std::string("a character XML does not allow (U+0011) in the "
                                                                      "attribute version of the XML declaration")},
                                   std::pair{twoRoots, std::string("2 root elements where XML has one")}}) {
    SCOPED_TRACE(cause);
    TempDir dir;
    WriteZip(dir / "in.docx", MinimalParts(xml));
    check(dir, cause);
  }
  // A root whose prefix nothing declares, read by its name alone, would be written back as a
  // file no reader opens; one in another namespace is no word-processing part.
  std::string undeclared = DocumentXml(P("x")), foreign = undeclared;
  for (size_t at = undeclared.find("w:"); at != std::string::npos; at = undeclared.find("w:", at + 3))
    if (undeclared[at - 1] == '<' || undeclared[at - 1] == '/') undeclared.replace(at, 1, "ns0");
  foreign.replace(foreign.find("wordprocessingml/2006/main"), 4, "text");
  for (const auto& [xml, cause] :
       {std::pair{undeclared, std::string("the prefix of its root element ns0:document is not declared")},
        std::pair{foreign, std::string("its root element w:document is in the namespace "
                                       "http://schemas.openxmlformats.org/textprocessingml/2006/main")}}) {
    SCOPED_TRACE(cause);
    TempDir dir;
    WriteZip(dir / "in.docx", MinimalParts(xml));
    const std::string message = FailureOf([&] { app->Documents().Add((dir / "in.docx").string()); });
    EXPECT_NE(message.find(cause), std::string::npos) << message;
  }
}

// ----- Encodings -------------------------------------------------------------------------

// A text in UTF-16 with its byte order mark.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

// A text in ISO-8859-1 (its characters are all below U+0100).
std::string Latin1(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

TEST(Encodings, MainPartsInOtherEncodingsAreReadAndWrittenBackInUtf8) {
  struct TCase {
    const char* encoding;
    std::string text;  // of the one paragraph, with "{name}" in it
    std::function<std::string(const std::u16string&)> encode;
  };
  const std::vector<TCase> cases = {
      {"UTF-16", "Привет, {name}!", [](const std::u16string& t) { return Utf16(t, false); }},
      {"UTF-16", "Привет, {name}!", [](const std::u16string& t) { return Utf16(t, true); }},
      {"ISO-8859-1", "Café {name}!", Latin1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    TempDir dir;
    std::string xml = DocumentXml(P(c.text));
    xml.replace(xml.find("UTF-8"), 5, c.encoding);
    WriteZip(dir / "in.docx", MinimalParts(c.encode(Utf8ToUtf16(xml))));
    auto app = dochost::CreateNativeApplication();
    auto doc = app->Documents().Add((dir / "in.docx").string());
    ASSERT_TRUE(FindText(*app, "{name}"));
    app->Selection().SetText("мир");
    doc->SaveAs((dir / "out.docx").string());
    ExpectValidDocx(dir / "out.docx", dir / "in.docx");
    const std::string saved = ReadZipEntry(dir / "out.docx", "word/document.xml");
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << saved;
    std::string expected = c.text;
    expected.replace(expected.find("{name}"), 6, "мир");
    CommandResult read =
        PythonDocx("import sys, docx\nprint(docx.Document(sys.argv[1]).paragraphs[0].text)\n", dir / "out.docx");
    EXPECT_EQ(read.output, expected + "\n");
  }
}

// ----- Huge values -----------------------------------------------------------------------

// Ten million UTF-16 units of letters one, two, three and four UTF-8 bytes long (the last a
// surrogate pair), so that the pieces a long text is cut into end at every kind of boundary.
std::string HugeValue() {
  const std::string unit = "abc\xD1\x8F\xE2\x82\xAC\xF0\x9F\x98\x80";  // 7 units
  std::string value;
  value.reserve(10000000 / 7 * unit.size() + 3);
  for (int i = 0; i < 10000000 / 7; ++i) value += unit;
  return value + "abc";
}

TEST(HugeValues, TenMillionCharactersAreWrittenInPiecesReadersTakeAndCountAsBefore) {
  const std::string huge = HugeValue();
  ASSERT_EQ(Utf8ToUtf16(huge).size(), 10000000u);
  TempDir dir;
  WriteDocx(dir / "in.docx",
            P("head {value} tail") +
                "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
                "<w:tr><w:tc><w:p><w:r><w:t>{a}</w:t></w:r></w:p></w:tc>"
                "<w:tc><w:p><w:r><w:t>{b}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
                P(""));
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  ISelection& sel = app->Selection();
  ASSERT_TRUE(FindText(*app, "{value}"));
  sel.SetText(huge);
  ASSERT_TRUE(FindText(*app, "tail"));
  EXPECT_EQ(sel.Start(), 5 + 10000000 + 1);
  // Two copies of the row after the table: one keeps sharing the row's shape, the other
  // becomes XML of its own when a tab is written into it.
  doc->Tables()->Item(1)->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    doc->Tables()->Item(1)->Select();
    sel.Collapse(wdCollapseEnd);
    sel.Paste();
  }
  const std::vector<std::pair<const char*, std::string>> writes = {{"{a}", "t"}, {"{a}", huge}, {"{a}", huge},
                                                                   {"{b}", "t"}, {"{b}", "b"},  {"{b}", "x\ty"}};
  for (const auto& [placeholder, value] : writes) {
    ASSERT_TRUE(FindText(*app, placeholder));
    sel.SetText(value);
  }
  doc->Range()->Select();
  sel.Collapse(wdCollapseStart);
  ASSERT_TRUE(FindText(*app, "x"));
  // "head ", the value, " tail" and its mark, the first row ("t", "b", three marks), the
  // value and its cell's mark.
  EXPECT_EQ(sel.Start(), 5 + 10000000 + 6 + 5 + 10000000 + 1);
  doc->SaveAs((dir / "out.docx").string());
  ExpectValidDocx(dir / "out.docx", dir / "in.docx");

  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_string(ReadZipEntry(dir / "out.docx", "word/document.xml").c_str()));
  size_t longest = 0, texts = 0;
  for (pugi::xpath_node t : saved.select_nodes("//w:t")) {
    longest = std::max(longest, std::strlen(t.node().child_value()));
    ++texts;
  }
  EXPECT_LE(longest, 64u << 10);
  EXPECT_GT(texts, 3 * huge.size() / (64u << 10));
  WriteFile(dir / "expected.txt", huge);
  CommandResult read = PythonDocx(
      "import sys, docx, os\n"
      "d = docx.Document(sys.argv[1])\n"
      "huge = open(os.path.join(os.path.dirname(sys.argv[1]), 'expected.txt'), encoding='utf-8').read()\n"
      "print(d.paragraphs[0].text == 'head ' + huge + ' tail')\n"
      "print([[c.text == huge or c.text for c in r.cells] for r in d.tables[0].rows])\n",
      dir / "out.docx");
  EXPECT_EQ(read.output, "True\n[['t', 'b'], [True, 'x\\ty'], [True, 't']]\n");
}

// ----- Drawing ids across parts ----------------------------------------------------------

TEST(DrawingIds, CopiedRowsAreNumberedAboveTheIdsOfEveryPart) {
  const std::string wp = "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" ";
  auto picture = [](int id) {
    return "<w:r><w:drawing><wp:inline><wp:docPr name=\"Picture\" id=\"" + std::to_string(id) +
           "\"/></wp:inline></w:drawing></w:r>";
  };
  std::string xml =
      DocumentXml("<w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"row\"/>" + picture(7) +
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
    app->Selection().Collapse(wdCollapseEnd);
    app->Selection().Paste();
  }
  doc->SaveAs((dir / "out.docx").string());
  ExpectValidDocx(dir / "out.docx", dir / "in.docx");
  pugi::xml_document out;
  ASSERT_TRUE(out.load_string(ReadZipEntry(dir / "out.docx", "word/document.xml").c_str()));
  std::vector<unsigned> ids;
  for (pugi::xpath_node n : out.select_nodes("//wp:docPr")) ids.push_back(n.node().attribute("id").as_uint());
  EXPECT_EQ(ids, (std::vector<unsigned>{7, 4001, 4002}));
}

}  // namespace
}  // namespace docmill::testing
