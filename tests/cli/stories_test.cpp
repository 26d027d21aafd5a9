// Report variables in headers, footers and footnotes: filled by docmill build --all-stories
// (TDocMill's AllStories) by the main text's rules, and left alone without it.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Quotes a path for the shell. Paths go through here before they are joined into a command string.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Runs the built docmill with `args` pasted in as they stand, so a caller quotes whatever the
// shell would split or expand. The UTF-8 locale is set because the values and the expected
// messages are Cyrillic, and the empty standard input means a read gets end of file instead of
// waiting.
CommandResult Docmill(const std::string& args) {
  return RunCommand("LC_ALL=C.UTF-8 " + Q(BinDir() / "docmill") + " " + args + " </dev/null");
}

// A document whose header, footer and footnote hold report variables; the footer's
// variable stands beside a PAGE field, once simple and once as a field of runs.
void WriteTemplate(const fs::path& path) {
  // The arguments are the body, the header, the footer and the footnotes, in that order. The
  // header spells one name as Company and COMPANY while the test assigns company, so filling both
  // shows that letter case does not count.
  WriteZip(
      path,
      PartsWithStories(
          P("Договор #(num)") + "<w:p><w:r><w:t>Сноска</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>",
          P("Шапка: #(Company), #(COMPANY), #(num)"),
          "<w:p><w:r><w:t xml:space=\"preserve\">#(Company) стр. </w:t></w:r>"
          "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
          "<w:r><w:t xml:space=\"preserve\"> из #(total) </w:t></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
          "<w:r><w:instrText xml:space=\"preserve\"> NUMPAGES </w:instrText></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
          "<w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> Основание: #(basis)</w:t></w:r></w:p>"));
}

// The text of the header, footer and footnote paragraphs as python-docx's XML reads them.
std::string StoryTexts(const fs::path& docx) {
  // Prints one line per part, in the order header, footer, footnotes, with the text of all its w:t
  // elements run together. The pattern wants a space or ">" after "w:t", so w:tbl or w:tab do not
  // match, and w:instrText is passed over too: a field shows only its stored result, the "1", and
  // not PAGE or NUMPAGES.
  return PythonDocx(
             "import sys, zipfile, re\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "for name in ('word/header1.xml', 'word/footer1.xml', 'word/footnotes.xml'):\n"
             "    xml = z.read(name).decode('utf-8')\n"
             "    print(''.join(re.findall(r'<w:t(?: [^>]*)?>([^<]*)</w:t>', xml)))\n",
             docx)
      .output;
}

TEST(AllStories, FillsHeadersFootersAndFootnotesOnlyWhenAsked) {
  // One template is built three ways into the same directory: plain, with values the main text
  // does not know, and with --all-stories. The later checks read plain.docx and all.docx again, so
  // both must stay in place until the end.
  TempDir dir;
  WriteTemplate(dir / "t.docx");
  // Starts with a space because it is appended straight after a quoted path or an option. The
  // basis value stands in single quotes since it holds spaces, "#" and parentheses, and it
  // contains its own placeholder, so a second pass over filled text would show up as a repeated
  // phrase.
  const std::string values = " --set num=42 --set company=ООО --set total=5 --set 'basis=приказ #(basis) №1'";

  // Without the option the other stories are not searched: their variables are unknown.
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "plain.docx") + " --set num=42");
  // The lines below open plain.docx, so a failed build has to end the test here.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Even #(num) stays in the header although num=42 was given and fills the main text. The footer
  // line is "#(Company) стр. ", the stored 1 of PAGE, " из #(total) " and the stored 1 of
  // NUMPAGES.
  EXPECT_EQ(StoryTexts(dir / "plain.docx"),
            "Шапка: #(Company), #(COMPANY), #(num)\n#(Company) стр. 1 из #(total) 1\n Основание: #(basis)\n");
  // Comparing the whole part, not only its text, shows that an unsearched footer is carried over
  // byte for byte and not parsed and written again.
  EXPECT_EQ(ReadZipEntry(dir / "plain.docx", "word/footer1.xml"), ReadZipEntry(dir / "t.docx", "word/footer1.xml"));
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "x.docx") + values);
  // num is found in the main text, so company is the first assigned name that is missing there,
  // and the message names it.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Переменная \"company\" отсутствует в документе"), std::string::npos) << r.output;

  // With it, each story is filled: any letter case, a value holding its own placeholder
  // written once, the page fields kept beside the variables.
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "all.docx") + " --all-stories" + values);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Both spellings of Company take the one value, and basis becomes "приказ #(basis) №1" with the
  // inner placeholder left as text, not replaced again.
  EXPECT_EQ(StoryTexts(dir / "all.docx"), "Шапка: ООО, ООО, 42\nООО стр. 1 из 5 1\n Основание: приказ #(basis) №1\n");
  // The text comparison cannot see field codes, so the footer's XML is searched for them: the
  // simple PAGE field, the instruction of the NUMPAGES field, and the end mark without which that
  // field of runs would stay open.
  const std::string footer = ReadZipEntry(dir / "all.docx", "word/footer1.xml");
  EXPECT_NE(footer.find("w:instr=\" PAGE \""), std::string::npos) << footer;
  EXPECT_NE(footer.find("NUMPAGES"), std::string::npos) << footer;
  EXPECT_NE(footer.find("w:fldCharType=\"end\""), std::string::npos) << footer;

  // The schemas and Word's structure rules hold for the stories written back, and for those
  // left alone.
  ExpectValidDocx(dir / "plain.docx", dir / "t.docx");
  ExpectValidDocx(dir / "all.docx", dir / "t.docx");

  // LibreOffice opens the result and reads the main text as filled.
  if (std::string why = MissingLibreOffice(); !why.empty())
    return NoteSkippedCheck("LibreOffice's reading of the result and its PDF", why);
  // Starts as false so that the check below fails unless the conversion reports success.
  // Everything from here on needs LibreOffice; the checks above have already counted when the test
  // returns early.
  bool opened = false;
  std::string text = LibreOfficeText(dir / "all.docx", &opened);
  EXPECT_TRUE(opened);
  EXPECT_NE(text.find("Договор 42"), std::string::npos) << text;
  // The same template and values, with a PDF as the output, so the header and footer are checked
  // as laid out on a page.
  CommandResult pdf = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "all.pdf") + " --all-stories" + values);
  ASSERT_EQ(pdf.exitCode, 0) << pdf.output;
  std::string pdfText = RunCommand("pdftotext " + Q(dir / "all.pdf") + " - 2>/dev/null", false).output;
  EXPECT_NE(pdfText.find("Шапка: ООО, ООО, 42"), std::string::npos) << pdfText;
  // The document has one page, so the page number and the page count are both 1 and the line reads
  // the same as in the docx.
  EXPECT_NE(pdfText.find("ООО стр. 1 из 5 1"), std::string::npos) << pdfText;
}

TEST(AllStories, ABrokenHeaderFailsOnlyTheBuildThatSearchesIt) {
  TempDir dir;
  // The header given here is only a placeholder; the next line replaces that part.
  auto parts = PartsWithStories(P("Текст #(a)"), P("#(a)"), P(""), P(""));
  // The w:p element is not closed before w:hdr ends, so an XML parser must reject the part.
  parts["word/header1.xml"] = std::string("<w:hdr ") + kWordNs + "><w:p><w:r><w:t>#(a)</w:t></w:r></w:hdr>";
  WriteZip(dir / "t.docx", parts);
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "plain.docx") + " --set a=1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The plain build neither reads nor repairs the header: the broken bytes come out as they went
  // in.
  EXPECT_EQ(ReadZipEntry(dir / "plain.docx", "word/header1.xml"), parts["word/header1.xml"]);
  ExpectValidDocx(dir / "plain.docx", dir / "t.docx");
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "all.docx") + " --all-stories --set a=1");
  EXPECT_EQ(r.exitCode, 1);
  // rfind with position 0 matches only at the start of the output, so nothing may be printed
  // before the message. The text after the last colon is the parser's own reason and is left open.
  EXPECT_EQ(r.output.rfind("docmill: StoryRanges: The part \"/word/header1.xml\" is not well-formed XML: ", 0), 0u)
      << r.output;
  // A refused build must not leave an output file behind.
  EXPECT_FALSE(fs::exists(dir / "all.docx"));
}

// A band row that refers to a footnote and holds a comment: each record's row has a note and
// a comment of its own, with the template row's text, as the word processor pastes a row.
TEST(BandRows, EachCopyHasItsOwnNoteAndComment) {
  // The comment's range start, range end and reference all carry id 4, and the footnote reference
  // carries id 1. Copying the row as it stands would repeat these ids in each record's row, which
  // is what the checks below look for.
  const std::string row =
      "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"0\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:commentRangeStart w:id=\"4\"/><w:r><w:t>#(R(N).Name)</w:t></w:r><w:commentRangeEnd w:id=\"4\"/>"
      "<w:r><w:commentReference w:id=\"4\"/></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p></w:tc>"
      "<w:bookmarkEnd w:id=\"0\"/></w:tr>";
  auto parts = PartsWithStories(
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" + row + "</w:tbl>" + P(""),
      P(""), P(""), "<w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>примечание</w:t></w:r></w:p>");
  // The comments part is added by hand, and it takes three steps: the part itself, its content
  // type and the relationship from the document. Without the last two a reader would not recognise
  // it as the document's comments.
  parts["word/comments.xml"] = std::string("<w:comments ") + kWordNs +
                               "><w:comment w:id=\"4\" w:author=\"a\" w:date=\"2011-12-31T00:00:00Z\"><w:p><w:r>"
                               "<w:t>проверить</w:t></w:r></w:p></w:comment></w:comments>";
  parts["[Content_Types].xml"].insert(parts["[Content_Types].xml"].find("</Types>"),
                                      "<Override PartName=\"/word/comments.xml\" ContentType=\"application/"
                                      "vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"/>");
  parts["word/_rels/document.xml.rels"].insert(
      parts["word/_rels/document.xml.rels"].find("</Relationships>"),
      "<Relationship Id=\"rIdC\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "comments\" Target=\"comments.xml\"/>");
  TempDir dir;
  WriteZip(dir / "t.docx", parts);
  // Three records give three rows, hence the expected count of three ids below.
  WriteFile(dir / "d.json",
            R"({"datasets": {"Q": [{"NAME": "Анна"}, {"NAME": "Борис"}, {"NAME": "Вера"}]},
                "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}}})");
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "d.json"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The document is held by pointer because pugi::xml_document cannot be copied. load_buffer makes
  // its own copy of the text, so the local string may go out of scope.
  auto parse = [&](const char* part) {
    auto xml = std::make_unique<pugi::xml_document>();
    const std::string text = ReadZipEntry(dir / "out.docx", part);
    EXPECT_TRUE(xml->load_buffer(text.data(), text.size())) << part;
    return xml;
  };
  auto document = parse("word/document.xml"), notes = parse("word/footnotes.xml"),
       comments = parse("word/comments.xml");
  // A multiset keeps repeated ids, so comparing two of these lists also compares how often each id
  // occurs. pugixml does not resolve namespaces, so "w:" is matched as part of the name.
  auto ids = [](const pugi::xml_document& xml, const char* path) {
    std::multiset<std::string> out;
    for (pugi::xpath_node n : xml.select_nodes(path)) out.insert(n.node().attribute("w:id").value());
    return out;
  };
  const std::multiset<std::string> referred = ids(*document, "//w:footnoteReference");
  const std::multiset<std::string> anchored = ids(*document, "//w:commentReference");
  // The set drops repeats: if all rows still shared one note, its size would be 1, not 3.
  EXPECT_EQ(std::set<std::string>(referred.begin(), referred.end()).size(), 3u);
  EXPECT_EQ(std::set<std::string>(anchored.begin(), anchored.end()).size(), 3u);
  // Follows each reference to its note. If the id has no note, pugixml returns an empty node whose
  // text is "", so the comparison fails with the id instead of crashing.
  for (const std::string& id : referred) {
    pugi::xml_node note = notes->select_node(("//w:footnote[@w:id='" + id + "']").c_str()).node();
    EXPECT_EQ(note.select_node(".//w:t").node().text().as_string(), std::string("примечание")) << id;
  }
  for (const std::string& id : anchored) {
    pugi::xml_node comment = comments->select_node(("//w:comment[@w:id='" + id + "']").c_str()).node();
    EXPECT_EQ(comment.select_node(".//w:t").node().text().as_string(), std::string("проверить")) << id;
  }
  // The range marks must have been renumbered together with the references, otherwise a comment
  // would cover one row's text and be referred to from another.
  EXPECT_EQ(ids(*document, "//w:commentRangeStart"), anchored);
  EXPECT_EQ(ids(*document, "//w:commentRangeEnd"), anchored);
  ExpectValidDocx(dir / "out.docx", dir / "t.docx");
}

}  // namespace
}  // namespace docmill::testing
