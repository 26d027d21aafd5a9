// The native document host's object model on small bodies: positions, find series, text
// writes, bookmarks, tables, rows through the clipboard, saving.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <fstream>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "find_setup.h"
#include "docx_validator.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;

// The text goes into the XML as it stands, so a caller escapes it first: Cell("a &amp; b") reads
// back from the document as "a & b".
std::string Cell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + P(text) + "</w:tc>";
}
std::string Row(const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; }
// The grid has two columns of 2000, matching the width that Cell writes. Rows are joined without
// checks, so markup between rows, such as a bookmark start placed directly under w:tbl, can be
// passed in as well.
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
         "<w:gridCol w:w=\"2000\"/></w:tblGrid>" +
         rows + "</w:tbl>";
}
// A two-cell row in a bookmark as Word writes it: the end after the last cell.
std::string WordBookmarkedRow(const std::string& name, int id, const std::string& a, const std::string& b) {
  // Start and end are paired by this id and not by the name, so both places must write the same
  // number. The end is a child of w:tr here, outside any paragraph.
  std::string i = std::to_string(id);
  return "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"" + i + "\" w:name=\"" + name + "\"/><w:r><w:t>" + a +
         "</w:t></w:r></w:p></w:tc>" + Cell(b) + "<w:bookmarkEnd w:id=\"" + i + "\"/></w:tr>";
}
// The same as LibreOffice writes it: the end in the last cell's paragraph.
std::string OfficeBookmarkedRow(const std::string& name, int id, const std::string& a, const std::string& b) {
  std::string i = std::to_string(id);
  return "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"" + i + "\" w:name=\"" + name + "\"/><w:r><w:t>" + a +
         "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>" + b + "</w:t></w:r><w:bookmarkEnd w:id=\"" + i +
         "\"/></w:p></w:tc></w:tr>";
}

// As an office suite's later versions write it: a start without end in the first cell, and a
// second start with its end, of the same name, in the last.
std::string OpenStartBookmarkedRow(const std::string& name, int id, const std::string& a, const std::string& b) {
  // The second start needs an id of its own so that the one end belongs to it. With id 1 the first
  // cell opens bookmark 1, which nothing closes, and the last cell opens and closes 11, both under
  // the same name.
  const std::string i = std::to_string(id), j = std::to_string(id + 10);
  return "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"" + i + "\" w:name=\"" + name + "\"/><w:r><w:t>" + a +
         "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:bookmarkStart w:id=\"" + j + "\" w:name=\"" + name + "\"/><w:r><w:t>" +
         b + "</w:t></w:r><w:bookmarkEnd w:id=\"" + j + "\"/></w:p></w:tc></w:tr>";
}

// Holds one document opened in an application of its own, together with the directory its files
// are in. The directory is declared first, so it exists before the constructor writes into it and
// is destroyed last, after the document and the application.
class TDoc {
 public:
  // The body is written to in.docx and opened from there, so a test goes through the same reading
  // code as a real file. in.docx stays in place and serves later as the original when a saved file
  // is validated.
  explicit TDoc(const std::string& body) : fApp(dochost::CreateNativeApplication()) {
    WriteDocx(fDir / "in.docx", body);
    fDoc = fApp->Documents().Add((fDir / "in.docx").string());
  }
  IDocument& Doc() { return *fDoc; }
  IApplication& App() { return *fApp; }
  // The selection belongs to the application and follows its active document. With a single
  // document open, it is the selection in that document.
  ISelection& Sel() { return fApp->Selection(); }
  std::string Text() { return fDoc->Range()->Text(); }
  // Saves anew on each call, so the XML shows the edits made so far. It leaves out.docx behind,
  // which some tests then pass to ExpectValidDocx without saving again.
  std::string SavedXml() {
    std::filesystem::path out = fDir / "out.docx";
    fDoc->SaveAs(out.string());
    return ReadZipEntry(out, "word/document.xml");
  }
  // Writes to the same out.docx as SavedXml, so a later save overwrites it. A caller that wants to
  // keep a state has to copy the file.
  std::filesystem::path Save() {
    std::filesystem::path out = fDir / "out.docx";
    fDoc->SaveAs(out.string());
    return out;
  }
  const TempDir& Dir() const { return fDir; }
  // Runs a plain find series for `text`, as the engine sets it up, from the selection.
  IFind& Prepare(const std::string& text, bool wildcards = false) { return SetUpFind(Sel().Find(), text, wildcards); }
  // Execute selects the next occurrence and SetText replaces what is selected, so the loop depends
  // on a series that neither skips text nor meets its own replacements. The method returns void
  // because ASSERT_LT needs that; when the guard trips, it leaves this method and not the calling
  // test.
  void ReplaceAll(const std::string& text, const std::string& value) {
    IFind& f = Prepare(text);
    int guard = 0;
    while (f.Execute()) {
      Sel().SetText(value);
      ASSERT_LT(++guard, 1000) << "the find series does not end";
    }
  }

 private:
  TempDir fDir;
  std::shared_ptr<IApplication> fApp;
  std::shared_ptr<IDocument> fDoc;
};

// Whitespace-only text is kept, which pugixml drops by default; a w:t holding just spaces would
// otherwise look empty. A parse error is recorded as a failure, but the document is still returned
// and the test goes on.
pugi::xml_document Parse(const std::string& xml) {
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) << xml;
  return d;
}

// ----- Positions -----------------------------------------------------------------------

TEST(Positions, MarksTabsBreaksAndCells) {
  // The body has one of each thing that takes a position: characters, a paragraph mark,
  // end-of-cell marks, a row mark, a tab, a line break and a drawing.
  TDoc d(P("ab") + Table(Row(Cell("x") + Cell("yz"))) +
         "<w:p><w:r><w:t>c</w:t><w:tab/><w:t>d</w:t><w:br/><w:drawing/></w:r></w:p>");
  // ab¶ = 0..2, x¤ = 3..4, yz¤ = 5..7, row mark 8, c→d↵□¶ = 9..14
  EXPECT_EQ(d.Doc().Range()->End(), 15);
  // An end-of-cell or row mark takes one position but reads as two characters, "\r\a". The 15
  // positions with their three such marks therefore give 18 characters, and offsets in the text
  // can't be used as positions. The line break reads as \v and the drawing as \x01.
  EXPECT_EQ(d.Text(), "ab\rx\r\ayz\r\a\r\ac\td\v\x01\r");
  auto table = d.Doc().Tables()->Item(1);
  EXPECT_EQ(table->Range()->Start(), 3);
  EXPECT_EQ(table->Range()->End(), 9);
  // Collapsing to the end leaves the insertion point at the range's exclusive end. For the table
  // at 3..9 that is 9, already outside the table, which is what lets rows be pasted after it.
  table->Select();
  d.Sel().Collapse(wdCollapseEnd);
  EXPECT_EQ(d.Sel().Start(), 9);  // the paragraph after the table
  // Nothing is selected here, yet Text gives the character after the insertion point rather than
  // an empty string.
  EXPECT_EQ(d.Sel().Text(), "c");
  table->Select();
  d.Sel().Collapse(wdCollapseStart);
  EXPECT_EQ(d.Sel().Start(), 3);
}

TEST(Positions, SupplementaryCharactersCountTwice) {
  // Positions count UTF-16 units, so a character outside the basic plane takes two: a is 0, the
  // emoji 1 and 2, b is 3 and the paragraph mark 4, with the end at 5. The literal is split
  // because a "b" right after \x80 would be read as part of the hex escape.
  TDoc d(
      P("a\xF0\x9F\x98\x80"
        "b"));
  EXPECT_EQ(d.Doc().Range()->End(), 5);
  IFind& f = d.Prepare("b");
  ASSERT_TRUE(f.Execute());
  EXPECT_EQ(d.Sel().Start(), 3);
}

// ----- Find series ---------------------------------------------------------------------

TEST(FindSeries, VisitsEachOccurrenceOnceFromTheSelectionAndWraps) {
  // Each paragraph takes its length and one mark. "#(x) one" fills 0..8, so the second starts at 9
  // with its occurrence four further on, at 13; it fills 9..23 and the third starts at 24. The
  // "#(X)" in the middle shows that the search ignores case.
  TDoc d(P("#(x) one") + P("two #(X) three") + P("#(x) four"));
  // Start in the middle paragraph, after its occurrence.
  d.Doc().Tables();  // no tables: harmless
  IFind& f = d.Prepare("#(x)");
  ASSERT_TRUE(f.Execute());  // first: 0
  ASSERT_TRUE(f.Execute());  // second: 13
  // Moves the start of the next series from 13, the start of the second occurrence, to 17, just
  // behind it.
  d.Sel().Collapse(wdCollapseEnd);
  // A new series from here sees the third, then (wrapped) the first and the second, then ends.
  IFind& g = d.Prepare("#(x)");
  std::vector<int32_t> starts;
  while (g.Execute()) starts.push_back(d.Sel().Start());
  // The wrapped part of the series runs up to where it began, at 17, so 13 is still met and 24 is
  // not met a second time.
  EXPECT_EQ(starts, (std::vector<int32_t>{24, 0, 13}));
  EXPECT_EQ(d.Sel().Start(), 13);  // a failed Execute leaves the selection alone
}

// A series that begins on selected text (the value written last) searches from its end, and
// meets an occurrence inside it after the wrap, as the last one.
TEST(FindSeries, AnOccurrenceInTheSelectedTextIsMetLast) {
  // The first series selects the whole first paragraph text, 0..8. The next one starts at 8, finds
  // the occurrence at 9, wraps, and then finds the one at 2 that lies inside the text it started
  // on.
  TDoc d(P("a #(x) b") + P("#(x)"));
  ASSERT_TRUE(d.Prepare("a #(x) b").Execute());
  IFind& f = d.Prepare("#(x)");
  std::vector<int32_t> starts;
  while (f.Execute()) starts.push_back(d.Sel().Start());
  EXPECT_EQ(starts, (std::vector<int32_t>{9, 2}));
}

TEST(FindSeries, WrapZeroStopsAtTheEnd) {
  TDoc d(P("#(x) a #(x)"));
  IFind& f = d.Prepare("#(x)");
  // Replaces the wrap setting that the shared setup made, so it has to come after Prepare. The
  // selection is then put at the start, since without wrapping an occurrence before it would not
  // be met.
  f.SetWrap(wdFindStop);
  d.Doc().Range()->Select();
  d.Sel().Collapse(wdCollapseStart);
  ASSERT_TRUE(f.Execute());
  ASSERT_TRUE(f.Execute());
  EXPECT_FALSE(f.Execute());
}

TEST(FindSeries, ReplacementHoldingTheSearchTextTerminates) {
  // The value contains the search text, so a series that wrapped into its own output would go on
  // replacing until the guard in ReplaceAll stops it. The three occurrences, "#(V)" among them,
  // are each replaced once.
  TDoc d(P("#(v) and #(V)") + P("#(v)"));
  d.ReplaceAll("#(v)", "<#(v)>");
  EXPECT_EQ(d.Text(), "<#(v)> and <#(v)>\r<#(v)>\r");
}

// A w:t's text read from one text node and written into another would be found again after
// every replacement: CDATA text, and texts split by a comment, are held as one text.
TEST(FindSeries, ReplacingTextOfCdataOrOfTextsSplitByCommentsEnds) {
  struct TCase {
    const char* body;
    const char* value;
    const char* text;
  };
  const TCase cases[] = {
      {"<w:p><w:r><w:t><![CDATA[a #(v) b]]></w:t></w:r></w:p>", "x", "a x b\r"},
      {"<w:p><w:r><w:t><![CDATA[#(v)]]></w:t></w:r></w:p>", "", "\r"},
      {"<w:p><w:r><w:t>#(<!-- a comment -->v)<![CDATA[ and #(v)]]></w:t></w:r></w:p>", "x", "x and x\r"},
  };
  // In the third case "#(", "v)" and the CDATA " and #(v)" have to be joined to "#(v) and #(v)"
  // before the first placeholder can be seen at all. In the second the empty value leaves nothing
  // but the paragraph mark.
  for (const TCase& c : cases) {
    TDoc d(c.body);
    d.ReplaceAll("#(v)", c.value);
    EXPECT_EQ(d.Text(), c.text) << c.body << " with \"" << c.value << '"';
  }
}

TEST(FindSeries, PlaceholdersSplitOverRunsAreReplacedKeepingTheFirstFormatting) {
  // The placeholder begins in a bold run, goes through an italic one and ends in an underlined
  // one, with a spelling mark and a bookmark start between them. A match has to be found in the
  // joined text and written back into the separate runs.
  TDoc d(
      "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear #(</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
      "<w:r w:rsidR=\"00AB12CD\"><w:rPr><w:i/></w:rPr><w:t>na</w:t></w:r><w:bookmarkStart w:id=\"7\" "
      "w:name=\"mark\"/><w:r><w:rPr><w:u w:val=\"single\"/></w:rPr><w:t>me) and more</w:t></w:r>"
      "<w:proofErr w:type=\"spellEnd\"/><w:bookmarkEnd w:id=\"7\"/></w:p>");
  // The value has spaces at both ends, letters outside ASCII and characters that XML must escape,
  // so one replacement covers them all.
  d.ReplaceAll("#(NAME)", "  Иван & <Co>  ");
  EXPECT_EQ(d.Text(), "Dear   Иван & <Co>   and more\r");
  pugi::xml_document xml = Parse(d.SavedXml());
  pugi::xml_node p = xml.child("w:document").child("w:body").child("w:p");
  std::vector<std::string> runs;
  for (pugi::xml_node r : p.children("w:r"))
    runs.push_back(std::string(r.child("w:rPr").first_child().name()) + ":" + r.child("w:t").child_value());
  // The value takes the formatting of the run where the match began. The italic run held nothing
  // but "na" and is gone, and the underlined run keeps what followed the match.
  EXPECT_EQ(runs, (std::vector<std::string>{"w:b:Dear   Иван & <Co>  ", "w:u: and more"}));
  // The first run's text now ends in spaces, which a reader may drop unless the element asks for
  // them to be preserved.
  EXPECT_STREQ(p.child("w:r").child("w:t").attribute("xml:space").value(), "preserve");
  EXPECT_TRUE(p.child("w:bookmarkStart")) << "zero-width markup stays";
}

TEST(FindSeries, MatchesNeverCrossParagraphMarks) {
  // Joined without the mark, the two paragraphs would read "#(x)", so the test fails if the search
  // text is built without paragraph marks.
  TDoc d(P("#(") + P("x)"));
  EXPECT_FALSE(d.Prepare("#(x)").Execute());
}

TEST(FindSeries, FieldInstructionsAreNotSearchedTheirResultsAre) {
  TDoc d(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> REF #(x) </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>#(x)</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  // The placeholder in the instruction must stay, as changing it would change what the field
  // refers to. The range's text does show the instruction, between \x13 and \x14, with the result
  // between \x14 and \x15; so what is searched is narrower than what Text returns.
  d.ReplaceAll("#(x)", "v");
  EXPECT_EQ(d.Text(), "\x13 REF #(x) \x14v\x15\r");
}

TEST(FindSeries, UnsupportedOptionsRaise) {
  TDoc d(P("a"));
  IFind& f = d.Prepare("a");
  // Setting the option is accepted; the error comes from Execute, when the series is run.
  f.SetMatchSoundsLike(true);
  EXPECT_THROW(f.Execute(), EAutomationError);
  // The bracket is never closed, so this is no valid pattern once wildcards are on. As plain text
  // it would be an ordinary search.
  IFind& g = d.Prepare("[a");
  g.SetMatchWildcards(true);
  EXPECT_THROW(g.Execute(), EAutomationError);
}

// ----- Writing text --------------------------------------------------------------------

TEST(SetText, ControlCharactersBecomeMarkupOrAreDropped) {
  // The paragraph is centred so that the paragraphs split off from it can be checked for the same
  // properties.
  TDoc d("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>[x]</w:t></w:r></w:p>");
  IFind& f = d.Prepare("x");
  ASSERT_TRUE(f.Execute());
  // \x01, \x1F and U+FFFF, the bytes EF BF BF, can't be carried by XML and are dropped. \x0B
  // becomes a line break, \t a tab, and "\r\n" one paragraph mark just as a lone \n does. The
  // literal is split so that the letter after a hex escape isn't read as part of it.
  d.Sel().SetText(
      std::string("a\x01"
                  "b\x0B"
                  "c\td\r\ne\nf\x1F\xEF\xBF\xBF"
                  "g"));
  EXPECT_EQ(d.Sel().Start(), 1);
  // The selection covers what was really inserted, not the length of the value passed in: "[" is
  // 0, the eleven positions from a to g are 1..11, and "]" follows at 12.
  EXPECT_EQ(d.Sel().End(), 12);  // ab↵c→d¶e¶fg
  EXPECT_EQ(d.Text(), "[ab\vc\td\re\rfg]\r");
  std::string saved = d.SavedXml();
  pugi::xml_document xml = Parse(saved);
  pugi::xml_node body = xml.child("w:document").child("w:body");
  int paragraphs = 0;
  for (pugi::xml_node p : body.children("w:p")) {
    ++paragraphs;
    // Each paragraph made by a split must carry a copy of the original's properties; otherwise a
    // value of several lines would lose its alignment after the first.
    EXPECT_STREQ(p.child("w:pPr").child("w:jc").attribute("w:val").value(), "center");
  }
  EXPECT_EQ(paragraphs, 3);
  EXPECT_NE(saved.find("<w:br/>"), std::string::npos);
  EXPECT_NE(saved.find("<w:tab/>"), std::string::npos);
  EXPECT_EQ(saved.find('\x01'), std::string::npos);
}

TEST(SetText, InsertionPointAndSelectionAfterwards) {
  TDoc d(P("ab"));
  d.Doc().Range()->Select();
  d.Sel().Collapse(wdCollapseStart);
  EXPECT_EQ(d.Sel().Text(), "a");
  // With an insertion point, SetText inserts and doesn't overwrite the "a" that Text has just
  // returned. The new text is selected afterwards, as it is after a replacement.
  d.Sel().SetText("xy");
  EXPECT_EQ(d.Sel().Start(), 0);
  EXPECT_EQ(d.Sel().End(), 2);
  EXPECT_EQ(d.Sel().Text(), "xy");
  EXPECT_EQ(d.Text(), "xyab\r");
}

TEST(SetText, InAnEmptyParagraphTakesTheParagraphMarkFormatting) {
  // There is no run to take formatting from, just the paragraph mark's own properties inside
  // w:pPr. The new run has to copy those, or text written into an empty bold paragraph would come
  // out plain.
  TDoc d("<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr></w:p>");
  d.Sel().SetText("bold");
  pugi::xml_document xml = Parse(d.SavedXml());
  pugi::xml_node r = xml.child("w:document").child("w:body").child("w:p").child("w:r");
  EXPECT_TRUE(r.child("w:rPr").child("w:b"));
  EXPECT_STREQ(r.child("w:t").child_value(), "bold");
}

TEST(SetText, TextAcrossParagraphsIsRefused) {
  TDoc d(P("one") + P("two"));
  d.Doc().Range()->Select();
  // The selection includes a paragraph mark, so replacing it would mean merging paragraphs. The
  // call raises before it changes anything, which the unchanged text below confirms.
  EXPECT_THROW(d.Sel().SetText("x"), EAutomationError);
  EXPECT_EQ(d.Text(), "one\rtwo\r");
}

TEST(Clipboard, TextCutAndPastedWithinParagraphs) {
  TDoc d(P("alpha [beta] gamma") + P("delta"));
  ASSERT_TRUE(d.Prepare("[beta]").Execute());
  d.Sel().Cut();
  // Cutting leaves an insertion point where the text was. The spaces on both sides of it stay,
  // hence the two spaces after "alpha".
  EXPECT_EQ(d.Sel().Start(), d.Sel().End());
  EXPECT_EQ(d.Text(), "alpha  gamma\rdelta\r");
  ASSERT_TRUE(d.Prepare("delta").Execute());
  d.Sel().Collapse(wdCollapseEnd);
  // Pasting doesn't use up the clipboard, so the same text can be pasted again. The insertion
  // point ends up behind what was pasted, which puts the second copy after the first.
  d.Sel().Paste();
  d.Sel().Paste();
  EXPECT_EQ(d.Text(), "alpha  gamma\rdelta[beta][beta]\r");
  // A range's Copy leaves the document as it was.
  d.Doc().Range()->Copy();
  EXPECT_EQ(d.Text(), "alpha  gamma\rdelta[beta][beta]\r");
}

TEST(Clipboard, TextCopiedAcrossCellsPastesWithoutTheirEndMarks) {
  // Not whole rows, so the copy is text with end-of-cell marks, which XML cannot carry.
  TDoc d(Table(Row(Cell("a") + Cell("b"))) + P("after"));
  // The range goes on past the table into the paragraph after it, which makes this a copy of text
  // and not of rows.
  d.Doc().Range()->Copy();
  ASSERT_TRUE(d.Prepare("after").Execute());
  d.Sel().Collapse(wdCollapseEnd);
  d.Sel().Paste();
  // Each of the three marks in the copy, two of cells and one of the row, becomes a plain
  // paragraph mark. The pasted part reads "a\rb\r\rafter\r", and the last \r is the mark of the
  // paragraph that was pasted into.
  EXPECT_EQ(d.Text(), "a\r\ab\r\a\r\aaftera\rb\r\rafter\r\r");
  const std::string xml = d.SavedXml();
  // A control character that got into the tree would be saved as a numeric reference, so none may
  // appear in the XML.
  EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
  ExpectValidDocx(d.Dir() / "out.docx", d.Dir() / "in.docx");
}

TEST(Clipboard, CopiedTextLeavesTheStorysMarksBehindWhenPasted) {
  TDoc d(P("head") + Table(Row(Cell("h1") + Cell("h2"))) +
         "<w:p><w:r><w:t>x</w:t><w:tab/><w:drawing/><w:t>y</w:t></w:r></w:p>");
  d.Doc().Range()->Copy();
  ASSERT_TRUE(d.Prepare("head").Execute());
  d.Sel().Collapse(wdCollapseEnd);
  d.Sel().Paste();
  // The tab survives the copy as text, but the drawing doesn't: the pasted line reads "x\ty",
  // while the original further down still has \x01 in its place.
  EXPECT_EQ(d.Text(), "headhead\rh1\rh2\r\rx\ty\r\rh1\r\ah2\r\a\r\ax\t\x01y\r");
  const std::string xml = d.SavedXml();
  EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\a'), std::string::npos) << xml;
}

// Not valid WordprocessingML, but well-formed: the nested table's text is no part of the
// paragraph's and is written back as it was, whatever is written around it.
TEST(SetText, ATableInsideAParagraphIsLeftAsItWas) {
  TDoc d(
      "<w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:r><w:t>#(v)</w:t></w:r></w:p>");
  EXPECT_EQ(d.Text(), "#(v)\r");
  // The value splits the paragraph in two, and the write at the start below splits off one more.
  // Both have to move the runs about without touching the nested table, whose text takes no
  // positions.
  d.ReplaceAll("#(v)", "x\ry");
  d.Doc().Range()->Select();
  d.Sel().Collapse(wdCollapseStart);
  d.Sel().SetText("head\r");
  EXPECT_EQ(d.Text(), "head\rx\ry\r");
  EXPECT_NE(d.SavedXml().find("<w:t>inner</w:t>"), std::string::npos);
}

// ----- Bookmarks -----------------------------------------------------------------------

TEST(Bookmarks, WholeRowShapesSelectTheRow) {
  // The three shapes mark the same row, so they must give the same range, whichever cell or row
  // element the markup sits in.
  const struct {
    const char* name;
    std::string row;
  } shapes[] = {{"Word", WordBookmarkedRow("data1", 1, "#(N)", "#(R(N).Name)")},
                {"LibreOffice", OfficeBookmarkedRow("data1", 1, "#(N)", "#(R(N).Name)")},
                {"LibreOffice 7.4", OpenStartBookmarkedRow("data1", 1, "#(N)", "#(R(N).Name)")}};
  for (const auto& shape : shapes) {
    TDoc d(P("head") + Table(Row(Cell("h1") + Cell("h2")) + shape.row) + P(""));
    // Lookup ignores case, while Name gives back the spelling in the document.
    auto bookmark = d.Doc().Bookmarks()->Item("DATA1");
    EXPECT_EQ(bookmark->Name(), "data1");
    // head¶ 0..4, h1¤ 5..7, h2¤ 8..10, row mark 11, then the bookmarked row 12..
    EXPECT_EQ(bookmark->Range()->Start(), 12) << shape.name;
    // "#(N)" and its mark take 5 positions, "#(R(N).Name)" and its mark 13, and the row mark 1, so
    // the range is 12..31. It includes the row mark, and this is what makes a copy of it a copy of
    // a row.
    EXPECT_EQ(bookmark->Range()->End(), 12 + 5 + 13 + 1) << shape.name;
    EXPECT_EQ(bookmark->Range()->Tables()->Item(1)->NestingLevel(), 1);
    // Copy and paste onto the row: a new row above, the template row keeps its bookmark.
    bookmark->Range()->Copy();
    bookmark->Range()->Select();
    d.Sel().Paste();
    // The pasted row takes 12..31 and pushes the template row to start at 31. The insertion point
    // is there too, between the new row and the template, and the bookmark's range has moved
    // along.
    EXPECT_EQ(d.Sel().Start(), 31) << shape.name;
    EXPECT_EQ(d.Sel().End(), 31);
    EXPECT_EQ(bookmark->Range()->Start(), 31) << shape.name;
    EXPECT_EQ(d.Doc().Bookmarks()->Count(), 1) << "the copy carries no bookmark";
    std::vector<std::string> rows;
    EXPECT_EQ(d.Text(), "head\rh1\r\ah2\r\a\r\a#(N)\r\a#(R(N).Name)\r\a\r\a#(N)\r\a#(R(N).Name)\r\a\r\a\r")
        << shape.name;
    // Saved as one bookmark: one start, and its end of the same id.
    pugi::xml_document saved = Parse(d.SavedXml());
    // For the third shape this also shows that the start without an end isn't written back,
    // although the file was opened with two starts.
    pugi::xpath_node_set starts = saved.select_nodes("//w:bookmarkStart");
    ASSERT_EQ(starts.size(), 1u) << shape.name;
    const std::string id = starts.first().node().attribute("w:id").value();
    EXPECT_EQ(saved.select_nodes(("//w:bookmarkEnd[@w:id='" + id + "']").c_str()).size(), 1u) << shape.name;
    // Together with the check by id above, this rules out a stray end that belongs to no start.
    EXPECT_EQ(saved.select_nodes("//w:bookmarkEnd").size(), 1u) << shape.name;
  }
}

TEST(Bookmarks, BookmarkIdIsTheEnclosingBookmarksNumber) {
  // "zeta" comes first in the text but second in the collection's (alphabetical) order.
  TDoc d(
      "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"zeta\"/><w:r><w:t>in zeta</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"1\"/><w:r><w:t> between </w:t></w:r><w:bookmarkStart w:id=\"2\" w:name=\"Alpha\"/>"
      "<w:r><w:t>in alpha</w:t></w:r><w:bookmarkEnd w:id=\"2\"/></w:p>"
      "<w:p><w:bookmarkStart w:id=\"3\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"3\"/><w:r><w:t>x</w:t></w:r></w:p>");
  auto bookmarks = d.Doc().Bookmarks();
  EXPECT_EQ(bookmarks->Count(), 2);  // hidden ones are not listed
  const struct {
    const char* text;
    const char* bookmark;  // nullptr: none
  } cases[] = {{"zeta", "zeta"}, {"alpha", "Alpha"}, {"between", nullptr}, {"x", nullptr}};
  for (const auto& c : cases) {
    // Each case begins at the start of the document, so that where the previous case left the
    // selection has no influence.
    d.Doc().Range()->Select();
    d.Sel().Collapse(wdCollapseStart);
    ASSERT_TRUE(d.Prepare(c.text).Execute()) << c.text;
    // The number can be passed straight to Item, which counts from 1, and this leaves 0 free to
    // mean that no bookmark encloses the selection.
    int32_t id = d.Sel().BookmarkID();
    if (!c.bookmark) {
      EXPECT_EQ(id, 0) << c.text;
    } else {
      ASSERT_GT(id, 0) << c.text;
      EXPECT_EQ(bookmarks->Item(id)->Name(), c.bookmark);
    }
  }
  EXPECT_TRUE(bookmarks->Exists("ALPHA"));
  EXPECT_FALSE(bookmarks->Exists("beta"));
  EXPECT_THROW(bookmarks->Item("beta"), EAutomationError);
  // The document holds three bookmarks, but the hidden one has no number, so 3 is already out of
  // range.
  EXPECT_THROW(bookmarks->Item(3), EAutomationError);
}

// A bookmark's range is kept between uses while only rows are pasted; after every kind of
// edit it must still be what the same document, saved and opened afresh, says it is.
TEST(Bookmarks, RangesFollowPastesAndWritesAroundThem) {
  auto row = [](const std::string& a, const std::string& b) { return Row(Cell(a) + Cell(b)); };
  // These rows carry bookmarks of their own, so that the steps below can find the first and last
  // row by name however far they have moved.
  const std::string head = WordBookmarkedRow("h", 1, "h1", "h2"), foot = WordBookmarkedRow("f", 2, "f1", "f2");
  const std::string start = "<w:bookmarkStart w:id=\"3\" w:name=\"b\"/>", end = "<w:bookmarkEnd w:id=\"3\"/>";
  const struct {
    const char* name;
    std::string body;
    bool inTable;  // it starts in a row, above which rows can be pasted
  } cases[] = {
      {"whole row, Word", P("t") + Table(head + WordBookmarkedRow("b", 3, "x", "y") + foot) + P(""), true},
      {"whole row, LibreOffice", P("t") + Table(head + OfficeBookmarkedRow("b", 3, "x", "y") + foot) + P(""), true},
      {"text in a cell",
       P("t") +
           Table(head + "<w:tr><w:tc><w:p><w:r><w:t>ab</w:t></w:r>" + start + "<w:r><w:t>cd</w:t></w:r>" + end +
                 "</w:p></w:tc>" + Cell("y") + "</w:tr>" + foot) +
           P(""),
       true},
      {"between rows", P("t") + Table(head + start + row("x", "y") + end + foot) + P(""), true},
      {"from before a table", P("t") + start + Table(head + row("x", "y") + foot) + "<w:p>" + end + "</w:p>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDoc d(c.body);
    // Reads the range from the live document first and only then saves, so that saving can't
    // affect the numbers compared. A copy of the saved file is opened in a separate application,
    // which has no earlier state to rely on and works the range out from the markup.
    auto check = [&](const char* step) {
      auto range = d.Doc().Bookmarks()->Item("b")->Range();
      int32_t s = range->Start(), e = range->End();
      std::string text = range->Text();
      std::filesystem::path saved = d.Dir() / "check.docx";
      std::filesystem::copy_file(d.Save(), saved, std::filesystem::copy_options::overwrite_existing);
      auto app = dochost::CreateNativeApplication();
      auto fresh = app->Documents().Add(saved.string())->Bookmarks()->Item("b")->Range();
      EXPECT_EQ(s, fresh->Start()) << step;
      EXPECT_EQ(e, fresh->End()) << step;
      EXPECT_EQ(text, fresh->Text()) << step;
      app->Quit();
    };
    check("as opened");
    // The header row stays on the clipboard for all later pastes. It takes 7 positions, "h1" and
    // "h2" with a mark each and the row mark, so each copy pasted above the bookmark moves it by
    // 7.
    d.Doc().Bookmarks()->Item("h")->Range()->Copy();
    d.Doc().Tables()->Item(1)->Select();
    d.Sel().Collapse(wdCollapseEnd);
    d.Sel().Paste();
    d.Sel().Paste();
    check("rows pasted after the table");
    // Searching from behind the last original row makes the first "h1" found the one in a pasted
    // row, not the header's. In the case that starts before the table, this text lies inside the
    // bookmark, whose end must move; in the others it lies behind it.
    d.Doc().Bookmarks()->Item("f")->Range()->Select();
    d.Sel().Collapse(wdCollapseEnd);
    ASSERT_TRUE(d.Prepare("h1").Execute());
    d.Sel().SetText("written");
    check("text written into a pasted row");
    if (c.inTable) {
      d.Doc().Bookmarks()->Item("b")->Range()->Select();
      // The insertion point may be in the middle of a cell, as between "ab" and "cd" in the third
      // case. Whole rows still go above the row that holds it.
      d.Sel().Collapse(wdCollapseStart);
      d.Sel().Paste();
      check("rows pasted above the bookmark's row");
    }
    // Shifts the whole table's contents at once. For the first case the range goes from 9..14 as
    // opened to 16..21 after the step before, and to 23..28 here.
    d.Doc().Bookmarks()->Item("h")->Range()->Select();
    d.Sel().Paste();
    check("rows pasted above the first row");
    d.Doc().Bookmarks()->Item("h")->Range()->Select();
    d.Sel().Collapse(wdCollapseEnd);
    // From behind the header row, the first "y" is the one in the bookmarked row. Writing "why"
    // adds two positions, inside the bookmark for a whole row, but behind it where the bookmark
    // covers just "cd".
    ASSERT_TRUE(d.Prepare("y").Execute());
    d.Sel().SetText("why");
    check("text written into the bookmarked row");
  }
}

// ----- Tables --------------------------------------------------------------------------

TEST(Tables, NestingLevelsAndTopLevelCount) {
  std::string inner =
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"900\"/></w:tblGrid>"
      "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"inner\"/><w:r><w:t>deep</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"1\"/></w:p></w:tc></w:tr></w:tbl>";
  TDoc d(Table(Row("<w:tc>" + P("outer") + inner + "<w:p/></w:tc>" + Cell("b"))) + P("") +
         Table(Row(Cell("second") + Cell("t"))) + P(""));
  // The nested table isn't counted in the document's collection or in the whole range's, so
  // Item(2) is the second table in the body and not the inner one.
  EXPECT_EQ(d.Doc().Tables()->Count(), 2);
  EXPECT_EQ(d.Doc().Range()->Tables()->Count(), 2);
  auto range = d.Doc().Bookmarks()->Item("inner")->Range();
  // For a range inside a nested cell, Item(1) is the innermost table around it and not the outer
  // one; its level 2 shows that.
  auto table = range->Tables()->Item(1);
  EXPECT_EQ(table->NestingLevel(), 2);
  // outer¶ 0..5, deep¤ 6..10, inner row mark 11, ¤ 12, b¤ 13..14, row mark 15, ¶ 16
  EXPECT_EQ(table->Range()->Start(), 6);
  // The inner table ends after its row mark at 11. Position 12 is the end-of-cell mark of the
  // outer cell and belongs to the outer table.
  EXPECT_EQ(table->Range()->End(), 12);
  EXPECT_EQ(d.Doc().Tables()->Item(1)->Range()->End(), 16);
  EXPECT_EQ(d.Doc().Tables()->Item(2)->Range()->Start(), 17);
  EXPECT_EQ(d.Doc().Tables()->Item(1)->NestingLevel(), 1);
  EXPECT_THROW(d.Doc().Tables()->Item(3), EAutomationError);
}

// ----- Rows through the clipboard ------------------------------------------------------

class RowsTest : public ::testing::Test {
 protected:
  // A header row, the bookmarked template row, a footer row.
  RowsTest()
      : d(P("title") +
          Table(Row(Cell("No") + Cell("Name")) + WordBookmarkedRow("data1", 5, "#(N)", "#(R(N).Name)") +
                Row(Cell("end") + Cell("."))) +
          P("after")) {}
  // Reads the saved XML rather than the object model, so it also proves that the rows reach the
  // file. It takes the first run of the first paragraph in each cell of the first table, so "1\r2"
  // in a cell shows as "1". No bar is written while the row is still empty, so an empty first cell
  // leaves no trace.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    pugi::xml_document xml = Parse(d.SavedXml());
    for (pugi::xml_node tr : xml.child("w:document").child("w:body").child("w:tbl").children("w:tr")) {
      std::string row;
      for (pugi::xml_node tc : tr.children("w:tc"))
        row += std::string(row.empty() ? "" : "|") + tc.child("w:p").child("w:r").child("w:t").child_value();
      rows.push_back(row);
    }
    return rows;
  }
  TDoc d;
};

TEST_F(RowsTest, PastedAfterTheTableTheyBecomeItsLastRows) {
  auto bookmarks = d.Doc().Bookmarks();
  bookmarks->Item("data1")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    // The table has grown with the paste before, so it is selected again on each pass to find its
    // new end. The insertion point there is in the paragraph after the table, and rows pasted at
    // that place join the table before it.
    d.Doc().Tables()->Item(1)->Select();
    d.Sel().Collapse(wdCollapseEnd);
    d.Sel().Paste();
    EXPECT_EQ(d.Sel().Start(), d.Doc().Tables()->Item(1)->Range()->End());
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"No|Name", "#(N)|#(R(N).Name)", "end|.", "#(N)|#(R(N).Name)",
                                              "#(N)|#(R(N).Name)"}));
  // The template row leaves with its bookmark; the clipboard then holds it.
  bookmarks->Item("data1")->Range()->Select();
  // The template has to go before the copies are filled, or the placeholders in it would be found
  // as well.
  d.Sel().Cut();
  EXPECT_FALSE(bookmarks->Exists("data1"));
  // Fill the copies as the engine does: from the cut row forward.
  for (int record = 1; record <= 2; ++record) {
    // Each write leaves the selection on the value, and the next search goes on behind it. So the
    // name found is the one in the row whose number was just written, and the second record lands
    // in the next copy.
    ASSERT_TRUE(d.Prepare("#(N)").Execute());
    d.Sel().SetText(std::to_string(record) + ".");
    ASSERT_TRUE(d.Prepare("#(R(N).Name)").Execute());
    d.Sel().SetText("name" + std::to_string(record));
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"No|Name", "end|.", "1.|name1", "2.|name2"}));
  std::string xml = d.SavedXml();
  EXPECT_EQ(xml.find("bookmarkStart"), std::string::npos);
  EXPECT_EQ(xml.find("bookmarkEnd"), std::string::npos);
  // Pasting what was cut brings the row back without its bookmark.
  d.Doc().Tables()->Item(1)->Select();
  d.Sel().Collapse(wdCollapseEnd);
  d.Sel().Paste();
  EXPECT_EQ(Rows().back(), "#(N)|#(R(N).Name)");
}

TEST_F(RowsTest, PastedOntoSelectedRowsTheyGoAbove) {
  auto range = d.Doc().Bookmarks()->Item("data1")->Range();
  range->Copy();
  range->Select();
  // The selected row isn't replaced, as selected text would be; the copy is put above it.
  d.Sel().Paste();
  range->Select();
  d.Sel().Paste();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"No|Name", "#(N)|#(R(N).Name)", "#(N)|#(R(N).Name)", "#(N)|#(R(N).Name)",
                                              "end|."}));
  // The bookmark is still on the template row, now the fourth.
  d.Doc().Tables()->Item(1)->Select();
  d.Sel().Collapse(wdCollapseStart);
  // The copies are rows two and three and the template is row four, so the third search lands in
  // it. Each call starts a new series from the hit before, which is why it moves on.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.Prepare("#(N)").Execute());
  EXPECT_EQ(d.Sel().BookmarkID(), 1);
}

TEST_F(RowsTest, PastedRowsTakeEveryKindOfEditAndCopyAgain) {
  d.Doc().Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    d.Doc().Tables()->Item(1)->Select();
    d.Sel().Collapse(wdCollapseEnd);
    d.Sel().Paste();
  }
  d.Doc().Tables()->Item(1)->Select();
  d.Sel().Collapse(wdCollapseStart);
  // One series is kept across all the edits below. It has to carry on through a row that grows by
  // a paragraph between two calls.
  IFind& f = d.Prepare("#(N)");
  ASSERT_TRUE(f.Execute());  // the template row's
  ASSERT_TRUE(f.Execute());
  d.Sel().SetText("1\r2\t3");  // a new paragraph and a tab in a pasted row
  ASSERT_TRUE(f.Execute());
  d.Sel().SetText("x & y");
  // The template row still holds "#(N)", but the series has been there already and ends instead of
  // meeting it again.
  EXPECT_FALSE(f.Execute());
  const std::string tail = "end\r\a.\r\a\r\a1\r2\t3\r\a#(R(N).Name)\r\a\r\ax & y\r\a#(R(N).Name)\r\a\r\aafter\r";
  std::string text = d.Text();
  ASSERT_GE(text.size(), tail.size());
  // Only the end of the text is compared, from the footer row on, since the rows pasted after it
  // are the ones that were edited.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The whole table copied and pasted below itself doubles its rows, texts and all.
  d.Doc().Tables()->Item(1)->Range()->Copy();
  d.Doc().Tables()->Item(1)->Select();
  d.Sel().Collapse(wdCollapseEnd);
  d.Sel().Paste();
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 10u);
  // Rows shows just the first paragraph of the cell; the second one, with the tab, is counted
  // below.
  EXPECT_EQ(rows[3], "1|#(R(N).Name)");
  EXPECT_EQ(rows[9], "x & y|#(R(N).Name)");
  pugi::xml_document xml = Parse(d.SavedXml());
  pugi::xml_node fourth =
      xml.child("w:document").child("w:body").child("w:tbl").find_child([n = 0](pugi::xml_node c) mutable {
        return std::string(c.name()) == "w:tr" && ++n == 4;
      });
  int paragraphs = 0;
  for (pugi::xml_node p : fourth.child("w:tc").children("w:p")) paragraphs += p ? 1 : 0;
  EXPECT_EQ(paragraphs, 2);
  // The doubled table includes the template row, whose copy must not bring a second bookmark of
  // the same name.
  EXPECT_EQ(d.Doc().Bookmarks()->Count(), 1);
}

TEST_F(RowsTest, CuttingEveryRowRemovesTheTableAndKeepsAParagraph) {
  // A selected table is whole rows too.
  d.Doc().Tables()->Item(1)->Select();
  d.Sel().Cut();
  // "title" and its mark fill 0..5, so the insertion point is at the start of "after", where the
  // table was.
  EXPECT_EQ(d.Sel().Start(), 6);
  EXPECT_EQ(d.Doc().Tables()->Count(), 0);
  EXPECT_EQ(d.Text(), "title\rafter\r");
  std::string xml = d.SavedXml();
  EXPECT_EQ(xml.find("<w:tbl>"), std::string::npos);
}

TEST_F(RowsTest, CutOfTheOnlyTableBeforeTheSectionKeepsAParagraph) {
  // Here the table is all the body holds besides the section properties, so removing it would
  // leave no paragraph. One has to be put in its place, ahead of w:sectPr, which must stay the
  // last child of the body.
  TDoc e(Table(Row(Cell("only") + Cell("row"))));
  e.Doc().Tables()->Item(1)->Select();
  e.Sel().Cut();
  pugi::xml_document xml = Parse(e.SavedXml());
  pugi::xml_node body = xml.child("w:document").child("w:body");
  EXPECT_FALSE(body.child("w:tbl"));
  EXPECT_TRUE(body.child("w:p"));
  EXPECT_STREQ(body.last_child().name(), "w:sectPr");
}

TEST(Rows, CopiesGetTheirOwnDrawingIdsAndNoParagraphIds) {
  std::string row =
      "<w:tr><w:tc><w:p w14:paraId=\"1A2B3C4D\"><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>"
      "<w:r><w:drawing><wp:inline><wp:docPr id=\"7\" name=\"Picture 7\"/></wp:inline></w:drawing>"
      "<w:t>x</w:t></w:r></w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr>";
  TempDir dir;
  std::string xml = DocumentXml(Table(row) + P(""));
  // Adds the two namespace declarations right behind "<w:document ", whose length is 12; the row
  // uses the prefixes w14 and wp, and they have to be declared in the root.
  xml.replace(xml.find("<w:document ") + 12, 0,
              "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
              "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" ");
  WriteZip(dir / "in.docx", MinimalParts(xml));
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    doc->Tables()->Item(1)->Select();
    app->Selection().Collapse(wdCollapseEnd);
    app->Selection().Paste();
  }
  doc->SaveAs((dir / "out.docx").string());
  std::string saved = ReadZipEntry(dir / "out.docx", "word/document.xml");
  pugi::xml_document out = Parse(saved);
  std::set<std::string> ids;
  for (pugi::xpath_node n : out.select_nodes("//wp:docPr")) ids.insert(n.node().attribute("id").value());
  // The original and two copies make three drawings, so a set of three means that no id repeats.
  EXPECT_EQ(ids.size(), 3u);
  // Paragraph ids must be unique too, but they are optional, so the copies go without one and the
  // original keeps its own.
  EXPECT_EQ(out.select_nodes("//w:p[@w14:paraId]").size(), 1u);
  EXPECT_EQ(out.select_nodes("//w:bookmarkStart").size(), 1u);
}

TEST(Rows, CopiesGetTheirOwnTrackedChangeIds) {
  // A move's range start and end keep one id between them in each copy.
  const std::string change = " w:author=\"a\" w:date=\"2011-12-31T00:00:00Z\"";
  const std::string row =
      "<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:ins w:id=\"5\"" + change +
      "><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id=\"6\"" + change +
      "><w:r><w:delText>old</w:delText></w:r></w:del></w:p></w:tc><w:tc><w:p><w:moveFromRangeStart w:id=\"7\" "
      "w:name=\"move1\"" +
      change + "/><w:moveFrom w:id=\"8\"" + change +
      "><w:r><w:t>gone</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"7\"/></w:p></w:tc><w:bookmarkEnd "
      "w:id=\"1\"/></w:tr>";
  TempDir dir;
  // The insertion after the table has id 9, directly above those in the row, so a copy that just
  // counted on from the row's last id would run into it.
  WriteDocx(dir / "in.docx",
            Table(row) + "<w:p><w:ins w:id=\"9\"" + change + "><w:r><w:t>after</w:t></w:r></w:ins></w:p>");
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    doc->Tables()->Item(1)->Select();
    app->Selection().Collapse(wdCollapseEnd);
    app->Selection().Paste();
  }
  doc->SaveAs((dir / "out.docx").string());
  pugi::xml_document out = Parse(ReadZipEntry(dir / "out.docx", "word/document.xml"));
  std::set<std::string> ids;
  size_t changes = 0;
  // Bookmark starts are collected with the changes, since their ids are checked against each other
  // here. The ends of moves are left out because they repeat the id of their start on purpose.
  for (const char* path : {"//w:ins", "//w:del", "//w:moveFrom", "//w:moveFromRangeStart", "//w:bookmarkStart"})
    for (pugi::xpath_node n : out.select_nodes(path)) {
      ++changes;
      ids.insert(n.node().attribute("w:id").value());
    }
  EXPECT_EQ(changes, 14u);  // four in each of three rows, the one after the table and the bookmark
  EXPECT_EQ(ids.size(), changes);
  // The move's start stands two siblings before its end, with w:moveFrom between them. Giving the
  // end a new number of its own would break the pair.
  for (pugi::xpath_node end : out.select_nodes("//w:moveFromRangeEnd"))
    EXPECT_STREQ(end.node().previous_sibling().previous_sibling().attribute("w:id").value(),
                 end.node().attribute("w:id").value());
  ExpectValidDocx(dir / "out.docx", dir / "in.docx");
}

TEST(Rows, CopiesTakeNoDrawingIdAHeaderUses) {
  // Drawing ids are unique across the whole document, headers and notes included.
  const std::string wp = "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" ";
  auto drawing = [](int id) {
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"" + std::to_string(id) +
           "\" name=\"Picture\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:graphicData uri=\"x\"/></a:graphic></wp:inline></w:drawing></w:r>";
  };
  // The body's drawing has id 1 and the header's has 2. Numbering the copies after looking at the
  // body alone would choose 2 first, and that is the clash tested here.
  std::string xml = DocumentXml(Table("<w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + drawing(1) +
                                      "</w:p></w:tc><w:bookmarkEnd w:id=\"1\"/></w:tr>") +
                                P(""));
  xml.replace(xml.find("<w:document ") + 12, 0, wp);
  auto parts = MinimalParts(xml);
  parts["word/header1.xml"] = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:hdr ") +
                              kWordNs + " " + wp + "><w:p>" + drawing(2) + "</w:p></w:hdr>";
  // A package part needs a content type and a relationship to be part of the document, so the
  // header is entered in both places, just before their closing tags.
  parts["[Content_Types].xml"].insert(parts["[Content_Types].xml"].find("</Types>"),
                                      "<Override PartName=\"/word/header1.xml\" ContentType=\"application/"
                                      "vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>");
  parts["word/_rels/document.xml.rels"].insert(
      parts["word/_rels/document.xml.rels"].find("</Relationships>"),
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/>");
  TempDir dir;
  WriteZip(dir / "in.docx", parts);
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add((dir / "in.docx").string());
  doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < 2; ++i) {
    doc->Tables()->Item(1)->Select();
    app->Selection().Collapse(wdCollapseEnd);
    app->Selection().Paste();
  }
  doc->SaveAs((dir / "out.docx").string());
  pugi::xml_document out = Parse(ReadZipEntry(dir / "out.docx", "word/document.xml"));
  std::set<std::string> ids;
  for (pugi::xpath_node n : out.select_nodes("//wp:docPr")) ids.insert(n.node().attribute("id").value());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.count("2"));
  ExpectValidDocx(dir / "out.docx", dir / "in.docx");
}

// ----- Fidelity and application --------------------------------------------------------

TEST(Fidelity, UnmodelledMarkupIsWrittenBackAsItWas) {
  // Covers markup the positions and text are read through, such as content controls, smart tags,
  // insertions and fields, and also a comment. The comparison below is of the whole string, so a
  // lost attribute or a changed order shows up.
  std::string body =
      "<w:sdt><w:sdtPr><w:id w:val=\"12\"/></w:sdtPr><w:sdtContent>" + P("in sdt") +
      "</w:sdtContent></w:sdt>"
      "<w:customXml w:element=\"x\">" +
      P("custom") +
      "</w:customXml>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:smartTag w:uri=\"u\" w:element=\"e\"><w:r><w:t>tag</w:t></w:r></w:smartTag>"
      "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
      "<w:ins w:id=\"3\" w:author=\"a\" w:date=\"2020-01-01T00:00:00Z\"><w:r><w:t xml:space=\"preserve\"> new </w:t></w:r></w:ins>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> DATE </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><!-- a comment --></w:p>" +
      Table(Row(Cell("a &amp; b") + Cell("\"q\""))) + P("");
  TDoc d(body);
  std::string original = DocumentXml(body);
  // Empty elements come back self-closed and the declaration ends as Word ends it.
  original.replace(original.find("?>\n"), 3, "?>\r\n");
  // P("") at the end of the body writes this empty element. The string must be present, as replace
  // throws when find returns npos, and just the first one is changed, so the body may hold no
  // second.
  const std::string empty = "<w:t xml:space=\"preserve\"></w:t>";
  original.replace(original.find(empty), empty.size(), "<w:t xml:space=\"preserve\"/>");
  std::string saved = d.SavedXml();
  EXPECT_EQ(saved, original);
  // Text inside the wrappers counts as ordinary text. The simple field shows just its result, 1,
  // while the field made of separate characters shows its marks and instruction.
  EXPECT_EQ(d.Text(), "in sdt\rcustom\rtag1 new \x13 DATE \x15\ra & b\r\a\"q\"\r\a\r\a\r");
}

TEST(Application, DocumentsSelectionAndQuit) {
  auto app = dochost::CreateNativeApplication();
  EXPECT_EQ(app->Version(), "16.0");
  // There is no selection while no document is open, so the call raises rather than returning an
  // empty one.
  EXPECT_THROW(app->Selection(), EAutomationError);
  TempDir dir;
  WriteDocx(dir / "a.docx", P("first"));
  WriteDocx(dir / "b.docx", P("second"));
  auto a = app->Documents().Add((dir / "a.docx").string());
  auto b = app->Documents().Add((dir / "b.docx").string());
  EXPECT_EQ(app->Documents().Count(), 2);
  EXPECT_EQ(app->Selection().Text(), "s");  // the last added document is active
  b->Close();
  // Closing the active document makes the remaining one active, and the selection is then read
  // from it.
  EXPECT_EQ(app->Selection().Text(), "f");
  // Add makes a new document from the file, so it has no name of its own until it is saved.
  EXPECT_EQ(a->FullName(), "");
  a->SaveAs((dir / "c.docx").string());
  EXPECT_EQ(a->FullName(), (dir / "c.docx").string());
  app->Quit();
  EXPECT_EQ(app->Documents().Count(), 0);
  // The pointer still keeps the object alive after Quit, but the document is closed and any use
  // like this raises.
  EXPECT_THROW(a->Range(), EAutomationError);
  // The message is examined as well as the throw: it has to name the file that could not be
  // opened.
  try {
    app->Documents().Add((dir / "missing.docx").string());
    ADD_FAILURE() << "opened a missing file";
  } catch (const Exception& e) { EXPECT_NE(std::string(e.what()).find("missing.docx"), std::string::npos) << e.what(); }
  // The package itself is complete, but document.xml stops in the middle of its elements, so the
  // failure comes from parsing the XML.
  WriteZip(dir / "bad.docx", MinimalParts("<w:document><w:body><w:p>"));
  try {
    app->Documents().Add((dir / "bad.docx").string());
    ADD_FAILURE() << "opened a broken document.xml";
  } catch (const Exception& e) { EXPECT_NE(std::string(e.what()).find("bad.docx"), std::string::npos) << e.what(); }
}

// The application's conversion limit reaches the conversions below it, on opening and on
// saving, and the process environment plays no part.
TEST(Application, ConversionsKeepTheApplicationsTimeLimit) {
  TempDir dir;
  // Stands in for the converter and runs far longer than the limit of 1 s. With exec the sleep
  // takes over the shell's process, so stopping that process leaves no sleep behind.
  WriteFile(dir / "soffice", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(dir / "soffice", std::filesystem::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.Path().string() + ":" + oldPath).c_str(), 1);
  // If this value were used in place of the application's limit, the script would end by itself
  // after 30 s and the messages below would not speak of 1 s.
  setenv("DOCMILL_CONVERSION_TIMEOUT", "600", 1);
  auto app = dochost::CreateNativeApplication({.Viewer = "none", .ConversionTimeLimit = 1});
  const std::string doc = (FixtureDir() / "word97.doc").string();
  EXPECT_THROW_MSG(app->Documents().Add(doc), EAutomationError,
                   "Cannot open \"" + doc +
                       "\": it is a Word 97-2003 document and LibreOffice did not finish the "
                       "conversion within 1 s");
  WriteDocx(dir / "a.docx", P("x"));
  auto document = app->Documents().Add((dir / "a.docx").string());
  // The .doc extension is what makes saving need a conversion; the document itself was opened from
  // a .docx without one.
  const std::string target = (dir / "a.doc").string();
  EXPECT_THROW_MSG(document->SaveAs(target), EAutomationError,
                   "Cannot save \"" + target + "\": LibreOffice did not finish the conversion within 1 s");
  app->Quit();
  unsetenv("DOCMILL_CONVERSION_TIMEOUT");
  setenv("PATH", oldPath.c_str(), 1);
}

TEST(Application, VisibleHandsSavedDocumentsToTheViewer) {
  TempDir dir;
  std::filesystem::path script = dir / "viewer.sh";
  // Adds a line with its first argument on each run, so the file records which paths were handed
  // over and how often.
  WriteFile(script, "#!/bin/sh\necho \"$1\" >> \"" + (dir / "seen.txt").string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  {
    auto app = dochost::CreateNativeApplication({.Viewer = script.string()});
    WriteDocx(dir / "a.docx", P("x"));
    auto doc = app->Documents().Add((dir / "a.docx").string());
    // Saved before the application is made visible, so it is SetVisible that has to hand over
    // documents already saved. The block then ends and destroys the application, which must not
    // stop a viewer that was started.
    doc->SaveAs((dir / "result.docx").string());
    app->SetVisible(true);
    EXPECT_TRUE(app->Visible());
  }
  // The file is there before the viewer's line is in it.
  auto seen = [&] { return std::filesystem::exists(dir / "seen.txt") ? ReadFile(dir / "seen.txt") : std::string(); };
  // The viewer runs as a process of its own, so the test waits for its line, at most 100 times 20
  // ms or about 2 s. It waits for the newline because the file may exist while still empty.
  for (int i = 0; i < 100 && !seen().ends_with('\n'); ++i) usleep(20000);
  // Exactly one line is expected: the saved result once, and not the a.docx it was made from.
  EXPECT_EQ(seen(), (dir / "result.docx").string() + "\n");
}

}  // namespace
}  // namespace docmill::testing
