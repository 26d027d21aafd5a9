// Pictures and links from data, end to end through docmill build: a table of small
// templates and data files, each built, checked by the .docx validator, laid out by
// LibreOffice into a PDF whose pictures `pdfimages -list` shows with their sizes, and the
// links read back by python-docx and found in the PDF; then every refusal with its message.
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <regex>
#include <utility>
#include <vector>

#include "docx_builder.h"
#include "docx_validator.h"
#include "fb_fixture.h"
#include "office.h"
#include "picture_files.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// Paths spliced into a shell command below go through this, so a blank or special character in a
// temporary folder's name can't split the command.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Results stay until the validator checks them, when the program ends.
TempDir& Kept() {
  // Built on first use and shared by the tests of this process, so each copy put here needs a name
  // of its own.
  static TempDir dir;
  return dir;
}

// A folder apart from any test's own one. It holds the real picture that the symbolic link in the
// refusal test points at.
TempDir& Outside() {
  static TempDir dir;
  return dir;
}

// docmill's own texts in English; the engine's messages are Russian under every locale.
CommandResult Docmill(const std::string& args) {
  return RunCommand("LC_ALL=C.UTF-8 " + Q(BinDir() / "docmill") + " " + args);
}

// These declarations go on the wp:inline or wp:anchor element itself, so a frame brings the wp, a
// and pic prefixes with it. The w and r prefixes it also uses must be declared by the part it is
// put into.
const char* const kDrawingNs =
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// The picture inside a template's placeholder frame (its own media part, rIdP).
std::string FrameGraphic(long cx, long cy, int id) {
  // The inner picture takes id + 1 while the frame around it takes id, so two frames in one
  // template need ids at least two apart. The cases use 50, 60, 70 and 80. The picture reference
  // rIdP resolves through the relationships WriteTemplate adds.
  return fmt::format(
      "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
      "<pic:nvPicPr><pic:cNvPr id=\"{0}\" name=\"frame.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
      "<a:blip r:embed=\"rIdP\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
      "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"{1}\" cy=\"{2}\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
      "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>",
      id + 1, cx, cy);
}

// A paragraph holding an inline placeholder picture whose alternative text is `descr`.
std::string InlineFrame(const std::string& descr, long cx, long cy, int id) {
  // The sizes are in EMU, 914400 to the inch. The alternative text goes into the attribute
  // unescaped, so it may not hold a double quote, an ampersand or a less-than sign. The result is
  // a whole paragraph and can't be used as a cell of BandTable, which adds its own w:p.
  return fmt::format(
      "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" {0}><wp:extent cx=\"{1}\" "
      "cy=\"{2}\"/><wp:docPr id=\"{3}\" name=\"Frame {3}\" descr=\"{4}\"/>{5}</wp:inline></w:drawing></w:r></w:p>",
      kDrawingNs, cx, cy, id, descr, FrameGraphic(cx, cy, id));
}

// A run holding a floating placeholder picture (square wrapping) whose alternative text is `descr`.
std::string AnchoredFrame(const std::string& descr, long cx, long cy, int id) {
  // Unlike InlineFrame this returns a bare run, so it can stand beside other runs in a BandTable
  // cell. The wrapSquare element is what the placeholder case later looks for to see that the
  // frame stayed floating.
  return fmt::format(
      "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\" simplePos=\"0\" "
      "relativeHeight=\"2\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\" {0}>"
      "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset>"
      "</wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
      "<wp:extent cx=\"{1}\" cy=\"{2}\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
      "<wp:wrapSquare wrapText=\"bothSides\"/><wp:docPr id=\"{3}\" name=\"Frame {3}\" descr=\"{4}\"/>"
      "<wp:cNvGraphicFramePr/>{5}</wp:anchor></w:drawing></w:r>",
      kDrawingNs, cx, cy, id, descr, FrameGraphic(cx, cy, id));
}

// A band table: the counter, then one cell per piece of cell content, the bookmark over the row.
std::string BandTable(const std::vector<std::string>& cells, int gridWidth = 3000) {
  // The 800 twip column belongs to the counter cell; the loop then adds one column per piece of
  // content, so the grid and the row keep the same number of cells.
  std::string grid = "<w:gridCol w:w=\"800\"/>", row;
  for (size_t i = 0; i < cells.size(); ++i) {
    grid += fmt::format("<w:gridCol w:w=\"{}\"/>", gridWidth);
    // The bookmark opens in the counter cell and closes in the last content cell, so it spans the
    // row. With an empty list the end mark would never be written, so callers pass at least one
    // piece. Each piece must be run content, since it lands directly inside a w:p.
    row += "<w:tc><w:p>" + cells[i] + (i + 1 == cells.size() ? "<w:bookmarkEnd w:id=\"1\"/>" : "") + "</w:p></w:tc>";
  }
  // The empty paragraph after the table separates it from whatever a caller appends, such as the
  // wide picture's paragraph in Cases.
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>" + grid +
         "</w:tblGrid><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r>"
         "</w:p></w:tc>" +
         row + "</w:tr></w:tbl>" + P("");
}

// Blanks at either end of the text survive because of xml:space. The text isn't escaped, so markup
// characters in it would break the part.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// A template: the body, a header when one is given, the placeholder frames' own picture, and
// a Hyperlink character style.
void WriteTemplate(const fs::path& path, const std::string& body, const std::string& header = "") {
  // An empty header means no header part at all, not an empty one; otherwise the remaining stories
  // are filled with empty paragraphs.
  auto parts = header.empty() ? MinimalParts(DocumentXml(body)) : PartsWithStories(body, header, P(""), P(""));
  // Every template gets this grey picture, even one without a frame. Its name lacks the docmill
  // prefix, so MediaParts doesn't count it if it is carried into the result.
  parts["word/media/frame.png"] = Png(8, 8, 0x808080);
  std::string& types = parts["[Content_Types].xml"];
  // A package part needs a content type, and this one covers the .png extension. If the marker
  // searched for were absent, insert would throw std::out_of_range here instead of producing a
  // broken template; the two inserts below behave the same way.
  types.insert(types.find("<Default"), "<Default Extension=\"png\" ContentType=\"image/png\"/>");
  std::string& rels = parts["word/_rels/document.xml.rels"];
  // Relationship ids are local to a part. The same rIdP is therefore declared for the document
  // here and again for the header below, or a frame in the header would point at nothing.
  rels.insert(rels.find("</Relationships>"),
              "<Relationship Id=\"rIdP\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "image\" Target=\"media/frame.png\"/>");
  if (!header.empty())
    parts["word/_rels/header1.xml.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdP\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"media/frame.png\"/></Relationships>";
  std::string& styles = parts["word/styles.xml"];
  // The style's id is Link while its name is Hyperlink. The link case expects w:rStyle to hold
  // Link, so a build that wrote the name in place of the id would fail there.
  styles.insert(styles.find("</w:styles>"),
                "<w:style w:type=\"character\" w:styleId=\"Link\"><w:name w:val=\"Hyperlink\"/><w:rPr>"
                "<w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>");
  WriteZip(path, parts);
}

// The entry names of an archive, in its own order. One that can't be opened gives an empty list,
// which then shows up as a wrong count in the caller.
std::vector<std::string> ZipNames(const fs::path& path) {
  std::vector<std::string> names;
  int error = 0;
  if (zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error)) {
    // The name returned by libzip belongs to the open archive, so it is copied into a string
    // before zip_close.
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.emplace_back(zip_get_name(zip, i, 0));
    zip_close(zip);
  }
  return names;
}

int MediaParts(const fs::path& docx) {
  int n = 0;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the resulting bool adds 0 or 1.
  for (const std::string& name : ZipNames(docx)) n += name.rfind("word/media/docmill", 0) == 0;
  return n;
}

// The pictures of a PDF as pdfimages lists them: "WxH Nmm", the pixels and the width shown
// (from the resolution), sorted.
std::vector<std::string> PdfImages(const fs::path& pdf) {
  std::vector<std::string> out;
  std::istringstream lines(RunCommand("pdfimages -list " + Q(pdf), false).output);
  std::string line;
  // Drops the two heading lines of the listing, the column titles and the dashes under them.
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {}
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, num, type, color, comp, bpc, enc, interp, object, generation;
    long width = 0, height = 0, ppi = 0;
    // The horizontal resolution is the thirteenth field, so the ones before it must be read too. A
    // line that doesn't fit this layout is dropped, and the shorter list then fails the size
    // comparison in SamePictures.
    if (fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >>
        generation >> ppi)
      out.push_back(fmt::format("{}x{} {}mm", width, height, ppi ? std::lround(width * 25.4 / ppi) : 0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the pictures are the expected ones: the same number, each width within a
// millimetre (the resolution pdfimages shows is rounded), pixels alike where given ("*"
// where LibreOffice resamples a large picture).
bool SamePictures(const std::vector<std::string>& actual, std::vector<std::string> expected) {
  // Equal sizes together with the removal of each match below make this a one-to-one pairing, so a
  // surplus picture fails as surely as a lacking one.
  if (actual.size() != expected.size()) return false;
  std::sort(expected.begin(), expected.end());
  // A working copy from which matched entries are erased. A picture expected twice, like the red
  // one in the first case, must therefore be present twice.
  std::vector<std::string> rest = actual;
  for (const std::string& e : expected) {
    const std::string pixels = e.substr(0, e.find(' '));
    // std::stol stops at the first character that is no digit, so "40mm" reads as 40. An expected
    // 40 then accepts 39 to 41.
    const long mm = std::stol(e.substr(e.find(' ') + 1));
    auto it = std::find_if(rest.begin(), rest.end(), [&](const std::string& a) {
      const long amm = std::stol(a.substr(a.find(' ') + 1));
      return (pixels == "*" || a.substr(0, a.find(' ')) == pixels) && std::labs(amm - mm) <= 1;
    });
    if (it == rest.end()) return false;
    rest.erase(it);
  }
  return true;
}

// The links of a .docx as python-docx reads them: "URL text" per link, in document order.
std::string DocxLinks(const fs::path& docx) {
  // The script follows each link's r:id through the document part's relationships, so a dangling
  // id makes it fail instead of printing a line. It walks the body including its tables, but not
  // the headers. A link split over several w:t elements is joined into one text.
  return PythonDocx(
             "import sys, docx\n"
             "from docx.oxml.ns import qn\n"
             "d = docx.Document(sys.argv[1])\n"
             "for h in d.element.body.iter(qn('w:hyperlink')):\n"
             "    print(d.part.rels[h.get(qn('r:id'))].target_ref, ''.join(t.text for t in h.iter(qn('w:t'))))\n",
             docx)
      .output;
}

// The link targets a PDF's annotations hold, in the order the PDF lists them, sorted.
std::vector<std::string> PdfLinks(const fs::path& pdf) {
  const std::string text = ReadFile(pdf);
  std::vector<std::string> links;
  // Matches against the raw bytes of the file, so it finds targets written as plain literal
  // strings, up to the first closing parenthesis. Repeated targets stay repeated in the result.
  const std::regex uri("/URI\\s*\\(([^)]*)\\)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), uri); it != std::sregex_iterator(); ++it)
    links.push_back((*it)[1]);
  std::sort(links.begin(), links.end());
  return links;
}

// One row of the table in Cases, filled by position, so the order of these fields must match the
// initialisers there.
struct TPictureCase {
  // Shown in the trace of a failure and also hashed into the name of the kept result, so two cases
  // must not share a name.
  const char* name;
  // Body and header XML for WriteTemplate; an empty header leaves the part out.
  std::string body, header;
  std::string data;
  // File name and bytes, written beside data.json, where the build looks for pictures when
  // --pictures isn't given.
  std::vector<std::pair<std::string, std::string>> files;
  // The number of distinct pictures expected in the result, not the number of places that show
  // them.
  int mediaParts;
  // Each entry also carries a width, as in "200x100 40mm", and "*" may replace the pixels. The
  // order doesn't matter, since SamePictures sorts and pairs them.
  std::vector<std::string> pdfImages;  // "WxH" in page order
  // Put on the command line as it is, without quoting, so it may hold several options.
  std::string args;
  // Runs on the finished .docx before the PDF is looked at; the path lets a case open further
  // parts, such as the header.
  std::function<void(const std::string& documentXml, const fs::path& docx)> check;
};

// Reads a whole-number attribute of the nth such element, counting from 0. The result is -1 when
// there is no such element, no such attribute or a value that isn't plain digits, which lets
// callers loop until -1 or assert that an element is absent.
long Attribute(const std::string& xml, const std::string& element, const char* attribute, size_t nth = 0) {
  size_t at = 0;
  for (size_t i = 0; i <= nth; ++i) {
    // The blank after the name keeps "wp:extent" from matching a longer element name that begins
    // the same way.
    at = xml.find("<" + element + " ", at);
    if (at == std::string::npos) return -1;
    // Steps past the match so the next search finds the following element. With nth = 1 the first
    // round stops at element 0 and moves on by one, and the second round finds element 1.
    if (i < nth) ++at;
  }
  std::smatch m;
  // Cut at the end of the start tag, so an attribute missing here isn't picked up from a later
  // element. The blank put before the attribute's name in the pattern stops "id" from matching the
  // tail of a longer name.
  const std::string tail = xml.substr(at, xml.find('>', at) - at);
  if (!std::regex_search(tail, m, std::regex(std::string(" ") + attribute + "=\"(\\d+)\""))) return -1;
  return std::stol(m[1]);
}

std::vector<TPictureCase> Cases() {
  // One picture is twice as wide as it is high and the other is square, so the sizes expected
  // below show which was placed and whether its aspect was kept.
  const std::string red = Png(200, 100, 0xFF0000), blue = Png(40, 40, 0x0000FF);
  std::vector<TPictureCase> cases;
  // The third record repeats the first one's file, so three drawings share two media parts. A
  // millimetre is 36000 EMU, which makes 40 mm 1440000.
  cases.push_back({"an inline placeholder in a band row: 3 records, 2 distinct pictures, 2 media parts",
                   BandTable({TextRun("#(R(N).Map)")}),
                   "",
                   R"({"datasets": {"Q": [{"MAP": "red.png"}, {"MAP": "blue.png"}, {"MAP": "red.png"}]},
           "bands": {"R": {"dataset": "Q", "fields": {"Map": {"picture": "MAP", "width": "40mm"}}}}})",
                   {{"red.png", red}, {"blue.png", blue}},
                   2,
                   {"200x100 40mm", "40x40 40mm", "200x100 40mm"},
                   "",
                   [](const std::string& xml, const fs::path&) {
                     // 40 mm wide, the height in the picture's aspect.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx"), 1440000);
                     // The 200 x 100 picture at 1440000 wide is half as high.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy"), 720000);
                     // The second record's picture is square, so its height equals the 40 mm
                     // width.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy", 1), 1440000);
                     // Every drawing its own id.
                     std::set<long> ids;
                     // Ends when Attribute returns -1 past the last drawing; insert reports false
                     // for an id already seen.
                     for (size_t i = 0; Attribute(xml, "wp:docPr", "id", i) >= 0; ++i)
                       EXPECT_TRUE(ids.insert(Attribute(xml, "wp:docPr", "id", i)).second);
                     // Guards the loop above, which would pass without checking anything if there
                     // were no drawings.
                     EXPECT_EQ(ids.size(), 3u);
                   }});
  // The JPEG comes from a file called b.bin. The widths follow from the sizes: 30 pixels at 96 to
  // the inch are 7.9 mm, 64 are 16.9 mm, and the GIF at 60 points is 21.2 mm, rounded to 8, 17 and
  // 21.
  cases.push_back({"each kind of picture, recognised by its bytes whatever its name",
                   P("#(png) #(jpeg) #(gif) #(bmp)"),
                   "",
                   R"({"variables": {"png": {"picture": "a.png"}, "jpeg": {"picture": "b.bin"},
                       "gif": {"picture": "c.gif", "height": "30pt"}, "bmp": {"picture": "d.bmp", "width": "2cm"}}})",
                   {{"a.png", Png(30, 20)}, {"b.bin", Jpeg(64, 32)}, {"c.gif", Gif(24, 12)}, {"d.bmp", Bmp(16, 8)}},
                   4,
                   {"30x20 8mm", "64x32 17mm", "24x12 21mm", "16x8 20mm"},
                   "",
                   [](const std::string& xml, const fs::path&) {
                     // An inch is 914400 EMU, so a pixel at 96 to the inch is 9525.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx"), 30 * 9525);  // pixels at 96 to the inch
                     // A point is 12700 EMU; here the height is the given side.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy", 2), 30 * 12700);
                     // The width is derived from the height: 24 x 12 pixels is 2 to 1, so 30
                     // points high gives 60 points wide.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 2), 2 * 30 * 12700);
                     // 2 cm is 720000 EMU.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 3), 720000);
                     // 16 x 8 pixels is 2 to 1, so the height is half the given width.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy", 3), 360000);
                   }});
  // At 96 pixels to the inch the picture would be about 794 mm wide. The cell allows 2784 twips,
  // which is 49.1 mm, and the text column 9355 twips, which is 165 mm. Both places use one file,
  // hence one media part.
  cases.push_back({"a picture too wide for its cell, and one too wide for the text column",
                   BandTable({TextRun("#(R(N).Map)")}) + P("#(wide)"),
                   "",
                   R"({"variables": {"wide": {"picture": "wide.png"}},
                       "datasets": {"Q": [{"MAP": "wide.png"}]},
                       "bands": {"R": {"dataset": "Q", "fields": {"Map": {"picture": "MAP"}}}}})",
                   {{"wide.png", Png(3000, 300, 0x00FF00)}},
                   1,
                   {"* 49mm", "* 165mm"},
                   "",
                   [](const std::string& xml, const fs::path&) {
                     // The cell's 3000 twips less its margins; the page's text column.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx"), (3000 - 2 * 108) * 635);
                     // The picture is 3000 x 300, so shrinking it to the cell must leave the
                     // height at a tenth of the width. A twip is 635 EMU.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy"), (3000 - 2 * 108) * 635 / 10);
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 1), (11906 - 1701 - 850) * 635);
                   }});
  // A picture is scaled to fit inside its frame with its aspect kept, so the tighter side decides.
  // The three are each an inch wide, 25.4 mm, which rounds to the 25 mm listed. The blue file
  // serves both the variable and a record and is stored once.
  cases.push_back({"placeholder pictures replaced in place, for a report variable and in a band row",
                   InlineFrame("#(photo)", 1828800, 914400, 50) +
                       BandTable({AnchoredFrame("#(R(N).Plan)", 914400, 914400, 60) + TextRun("#(R(N).Name)")}),
                   "",
                   R"({"variables": {"photo": {"picture": "blue.png"}},
                       "datasets": {"Q": [{"PLAN": "red.png", "NAME": "a"}, {"PLAN": "blue.png", "NAME": "b"}]},
                       "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME", "Plan": {"picture": "PLAN"}}}}})",
                   {{"red.png", red}, {"blue.png", blue}},
                   2,
                   {"40x40 25mm", "200x100 25mm", "40x40 25mm"},
                   "",
                   [](const std::string& xml, const fs::path&) {
                     // Fitted into the 2 x 1 inch frame; the floating frames keep their wrapping.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx"), 914400);
                     // The square picture is held back by the frame's height of 1 inch, so it
                     // doesn't fill the 2 inch width.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy"), 914400);
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 1), 914400);
                     // In the 1 x 1 inch frame the 2 to 1 picture is limited by its width, and
                     // half an inch of height remains.
                     EXPECT_EQ(Attribute(xml, "wp:extent", "cy", 1), 457200);
                     EXPECT_NE(xml.find("wrapSquare"), std::string::npos);
                     // The alternative text that named the placeholder must not survive into the
                     // result.
                     EXPECT_EQ(xml.find("descr=\"#("), std::string::npos);
                     // No drawing in the document may still point at the template's own grey
                     // picture.
                     EXPECT_EQ(xml.find("rIdP"), std::string::npos);
                   }});
  // Both null and an empty string count as no picture. The one pixel that remains is about 0.26 mm
  // wide at 96 to the inch, so it is listed as 0 mm. The JSON's braces are doubled because the
  // text passes through fmt::format.
  cases.push_back(
      {"base64 text, and an empty value that removes its placeholder and its placeholder picture",
       P("#(dot) [#(none)]") + InlineFrame("#(gone)", 914400, 914400, 70),
       "",
       fmt::format(R"({{"variables": {{"dot": {{"picture": "data:image/png;base64,{}"}},
                       "none": {{"picture": null}}, "gone": {{"picture": ""}}}}}})",
                   // 1x1 red PNG
                   "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"),
       {},
       1,
       {"1x1 0mm"},
       "",
       [](const std::string& xml, const fs::path& docx) {
         EXPECT_EQ(xml.find("#(none)"), std::string::npos);
         EXPECT_EQ(xml.find("#(gone)"), std::string::npos);
         // No second extent means that the frame went away with its placeholder and the base64
         // picture is the one drawing left.
         EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 1), -1);
         (void)docx;
       }});
  // A link without text shows its address: "mail" gives none, and the second record's CAD is null.
  // The first and third records share an address but keep their own texts. In the header, 1 cm and
  // the 1 inch frame give the 10 mm and 25 mm listed.
  cases.push_back(
      {"pictures in the header with --all-stories (at a text placeholder and in a placeholder picture), and links",
       P("#(site) and #(mail)") + BandTable({TextRun("#(R(N).Cad)")}),
       P("Header #(hlogo)") + InlineFrame("#(hpic)", 914400, 914400, 80),
       R"({"variables": {"hlogo": {"picture": "blue.png", "width": "1cm"}, "hpic": {"picture": "red.png"},
                       "site": {"link": "https://example.org/a?b=1&c=2", "text": "Сайт"}, "mail": {"link": "mailto:info@example.org"}},
                       "datasets": {"Q": [{"URL": "https://cad.example/1", "CAD": "50:01:1"},
                                          {"URL": "https://cad.example/2", "CAD": null},
                                          {"URL": "https://cad.example/1", "CAD": "50:01:3"}]},
                       "bands": {"R": {"dataset": "Q", "fields": {"Cad": {"link": "URL", "text": "CAD"}}}}})",
       {{"blue.png", blue}, {"red.png", red}},
       2,
       {"40x40 10mm", "200x100 25mm"},
       "--all-stories",
       [](const std::string& xml, const fs::path& docx) {
         EXPECT_NE(xml.find("<w:rStyle w:val=\"Link\"/>"), std::string::npos);
         const std::string rels = ReadZipEntry(docx, "word/_rels/document.xml.rels");
         // One relationship per distinct URL.
         size_t count = 0;
         // Counts occurrences, moving on one character after each. Two records use this address,
         // yet it may appear once.
         for (size_t at = rels.find("cad.example/1"); at != std::string::npos; at = rels.find("cad.example/1", at + 1))
           ++count;
         EXPECT_EQ(count, 1u);
         // The header needs its own relationship to the new media part, as ids in
         // document.xml.rels don't reach it.
         EXPECT_NE(ReadZipEntry(docx, "word/_rels/header1.xml.rels").find("media/docmill1.png"), std::string::npos);
         EXPECT_NE(ReadZipEntry(docx, "word/header1.xml").find("<w:drawing>"), std::string::npos);
         // Returning leaves the lambda, so the python-docx comparison has to stay its last step,
         // or later checks would be dropped with it.
         if (std::string why = MissingPythonDocx(); !why.empty())
           return NoteSkippedCheck("the links as python-docx reads them", why);
         // One line per link: the address, a blank, then the visible text. The ampersand is a
         // plain one again here, having been read back from the XML.
         EXPECT_EQ(DocxLinks(docx),
                   "https://example.org/a?b=1&c=2 Сайт\nmailto:info@example.org mailto:info@example.org\n"
                   "https://cad.example/1 50:01:1\nhttps://cad.example/2 https://cad.example/2\n"
                   "https://cad.example/1 50:01:3\n");
       }});
  return cases;
}

TEST(DocmillPictures, EachCaseBuildsAValidFileWithItsPicturesAndLinks) {
  // Asked once for the whole table. Without the tools --pdf is left off the command, and the .docx
  // checks still run.
  const bool office = MissingLibreOffice().empty() && RunCommand("command -v pdfimages").exitCode == 0;
  for (const TPictureCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so files of one case can't stand in for those missing in another.
    TempDir dir;
    WriteTemplate(dir / "t.docx", c.body, c.header);
    WriteFile(dir / "data.json", c.data);
    for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
    CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " +
                              Q(dir / "data.json") + " " + c.args + (office ? " --pdf" : ""));
    // ASSERT ends the whole test, not just this case, since without a result nothing after it
    // could be checked.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The case names hold blanks, commas and colons, so the file is named by their hash. It is
    // copied out because the case's folder goes away at the end of the round.
    const fs::path out = Kept() / (std::to_string(std::hash<std::string>{}(c.name)) + ".docx");
    fs::copy_file(dir / "out.docx", out, fs::copy_options::overwrite_existing);
    ExpectValidDocx(out, dir / "t.docx");
    EXPECT_EQ(MediaParts(out), c.mediaParts);
    c.check(ReadZipEntry(out, "word/document.xml"), out);
    if (!office) continue;
    // With --pdf the PDF is written beside the .docx under the same base name.
    const std::vector<std::string> images = PdfImages(dir / "out.pdf");
    EXPECT_TRUE(SamePictures(images, c.pdfImages)) << fmt::format("{}", fmt::join(images, ", "));
  }
  // Comes after the loop so the .docx checks have already run for every case; a failure recorded
  // there still counts as a failure.
  if (!office) GTEST_SKIP() << "the PDF checks need LibreOffice (soffice) and pdfimages (poppler-utils)";
}

TEST(DocmillPictures, ThePdfCarriesTheLinks) {
  if (!MissingLibreOffice().empty()) GTEST_SKIP() << MissingLibreOffice();
  TempDir dir;
  WriteTemplate(dir / "t.docx", BandTable({TextRun("#(R(N).Cad)")}));
  WriteFile(dir / "data.json", R"({"datasets": {"Q": [{"URL": "https://cad.example/1", "CAD": "50:01:1"},
                                                      {"URL": "mailto:a@example.org", "CAD": "почта"}]},
                                   "bands": {"R": {"dataset": "Q", "fields": {"Cad": {"link": "URL", "text": "CAD"}}}}})");
  // The output's .pdf ending asks for a PDF directly, with no .docx kept and no --pdf option.
  CommandResult r =
      Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.pdf") + " --data " + Q(dir / "data.json"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // PdfLinks sorts its result, so the expected list is in alphabetical order too. The parentheses
  // keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(PdfLinks(dir / "out.pdf"), (std::vector<std::string>{"https://cad.example/1", "mailto:a@example.org"}));
  // The page shows the record's text, not the bare address.
  EXPECT_NE(RunCommand("pdftotext " + Q(dir / "out.pdf") + " -", false).output.find("50:01:1"), std::string::npos);
}

TEST(DocmillPictures, RefusesWhatIsNoPictureOrLeavesTheFolderNamingTheRecordAndField) {
  // A genuine PNG, so when link.png is refused its kind can't be the reason, just the place it
  // leads to.
  WriteFile(Outside() / "secret.png", Png(4, 4));
  struct TRefusal {
    const char* value;  // the MAP of the second record
    std::string message;
  };
  // The second half of each message; the part naming the section, record and field is the same for
  // all and is put in front where the output is checked.
  const std::vector<TRefusal> refusals = {
      {"notes.txt", "файл \"notes.txt\" не рисунок PNG, JPEG, GIF или BMP, а текст \"просто текст\""},
      {"doc.png", "файл \"doc.png\" не рисунок PNG, JPEG, GIF или BMP, а документ PDF"},
      {"../secret.png", "путь к рисунку \"../secret.png\" выходит за пределы папки рисунков"},
      {"pics/../../secret.png", "путь к рисунку \"pics/../../secret.png\" выходит за пределы папки рисунков"},
      {"link.png", "путь к рисунку \"link.png\" выходит за пределы папки рисунков"},
      {"missing.png", "файла рисунка \"missing.png\" нет в папке рисунков"},
      {"data:image/png;base64,SGVsbG8=", "в значении \"data:\" не рисунок PNG, JPEG, GIF или BMP, а текст \"Hello\""},
  };
  for (const TRefusal& refusal : refusals) {
    SCOPED_TRACE(refusal.value);
    TempDir dir;
    WriteTemplate(dir / "t.docx", BandTable({TextRun("#(R(N).Map)")}));
    // The first record is good, so the message has to name record 2 and not simply the first one.
    // Records are counted from 1.
    WriteFile(dir / "ok.png", Png(4, 4));
    WriteFile(dir / "notes.txt", "просто текст");
    // The name says PNG while the bytes begin like a PDF, so this passes only if the content
    // decides.
    WriteFile(dir / "doc.png", "%PDF-1.4 ...");
    // The path "link.png" has nothing suspicious in its spelling; it takes following the link to
    // see that it ends outside the folder.
    fs::create_symlink(Outside() / "secret.png", dir / "link.png");
    // The value is put into the JSON as it stands, so an entry of the table needing escapes would
    // have to bring them along.
    WriteFile(dir / "data.json", fmt::format(R"({{"datasets": {{"Q": [{{"MAP": "ok.png"}}, {{"MAP": "{}"}}]}},
        "bands": {{"R": {{"dataset": "Q", "fields": {{"Map": {{"picture": "MAP"}}}}}}}}}})",
                                             refusal.value));
    CommandResult r =
        Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Секция \"R\", запись 2, поле \"MAP\": " + refusal.message), std::string::npos) << r.output;
    // A refusal at the second record must not leave a file built from the first.
    EXPECT_FALSE(fs::exists(dir / "out.docx"));
  }
  // An absolute path, given under the folder's own name, is refused as well.
  TempDir dir;
  WriteTemplate(dir / "t.docx", P("#(logo)"));
  WriteFile(dir / "ok.png", Png(4, 4));
  // The file does lie in the picture folder, so it is the absolute form of the path that is
  // refused. A variable's message names the variable in place of a section and record.
  WriteFile(dir / "data.json", R"({"variables": {"logo": {"picture": ")" + (dir / "ok.png").string() + R"("}}})");
  CommandResult r =
      Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Переменная \"logo\": путь к рисунку \"" + (dir / "ok.png").string() +
                          "\" выходит за пределы папки рисунков"),
            std::string::npos)
      << r.output;
}

TEST(DocmillPictures, RefusesLinksOtherThanHttpHttpsAndMailto) {
  // These are escaped twice, once for C++ and once for the JSON they are put into. The third
  // arrives as two backslashes, server, a backslash and share. The last one has an accepted scheme
  // but holds blanks and double quotes, and must be refused all the same.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "\\\\\\\\server\\\\share", "ftp://example.org/",
                          "https://example.org/\\\" onclick=\\\"x"}) {
    SCOPED_TRACE(url);
    TempDir dir;
    WriteTemplate(dir / "t.docx", BandTable({TextRun("#(R(N).Cad)")}));
    WriteFile(dir / "data.json",
              fmt::format(R"({{"datasets": {{"Q": [{{"URL": "https://ok.example/"}}, {{"URL": "{}"}}]}},
        "bands": {{"R": {{"dataset": "Q", "fields": {{"Cad": {{"link": "URL"}}}}}}}}}})",
                          url));
    CommandResult r =
        Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The message quotes the address between this part and the next, so the two are checked
    // separately and the address's own spelling is left out.
    EXPECT_NE(r.output.find("Секция \"R\", запись 2, поле \"URL\": ссылка \""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("не принимается: допустимы только адреса http, https и mailto"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out.docx"));
  }
}

TEST(DocmillPictures, RefusesBindingsOfTheWrongShapeAndAMissingPictureFolder) {
  TempDir dir;
  WriteTemplate(dir / "t.docx", P("#(logo)") + BandTable({TextRun("#(R(N).Map)")}));
  WriteFile(dir / "ok.png", Png(4, 4));
  // An unreadable width, a binding that is both picture and link, an unknown member, and a field
  // the template doesn't have. For the last one just the field's name is looked for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"variables": {"logo": {"picture": "ok.png", "width": "4 furlongs"}}})",
       "Переменная \"logo\": размер рисунка \"4 furlongs\" не понят"},
      {R"({"variables": {"logo": {"picture": "ok.png", "link": "https://x/"}}})",
       "The variable \"logo\" (\"variables.logo\") is written as"},
      {R"({"datasets": {"Q": [{"MAP": "ok.png"}]}, "bands": {"R": {"dataset": "Q", "fields": {"Map": {"picture": "MAP", "colour": "red"}}}}})",
       "(\"bands.R.fields.Map\"): a picture has no member \"colour\""},
      {R"({"datasets": {"Q": [{"MAP": "ok.png"}]}, "bands": {"R": {"dataset": "Q", "fields": {"Photo": {"picture": "MAP"}}}}})",
       "Photo"},
  };
  for (const auto& [data, message] : cases) {
    SCOPED_TRACE(data);
    // Overwrites the same file each round; the template and the picture stay the same, so the data
    // alone decides the outcome.
    WriteFile(dir / "data.json", data);
    CommandResult r =
        Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
  }
  // A binding that is right in itself, with its picture beside the data file. The refusal that
  // follows can then come just from the folder named, and shows that the data file's folder isn't
  // used instead.
  WriteFile(dir / "data.json", R"({"variables": {"logo": {"picture": "ok.png"}}})");
  CommandResult r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " +
                            Q(dir / "data.json") + " --pictures " + Q(dir / "nowhere"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("The picture folder \"" + (dir / "nowhere").string() + "\" (--pictures) does not exist"),
            std::string::npos)
      << r.output;
  // --pictures names the folder that paths are taken from.
  fs::create_directory(dir / "pics");
  // A folder that exists and holds the named file, so the same data and template now build. No
  // data is given for band R, and that doesn't stop the build.
  WriteFile(dir / "pics" / "ok.png", Png(6, 6));
  r = Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json") +
              " --pictures " + Q(dir / "pics"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(DocmillPictures, RefusesAPictureOverTheSizeLimit) {
  TempDir dir;
  WriteTemplate(dir / "t.docx", P("#(logo)"));
  std::string big = Png(4, 4);
  // 21 shifted by 20 is 22020096 bytes, the 21.0 МБ in the message. The file still starts as a
  // valid PNG, so it is recognised as a picture and refused for its size.
  big.resize(21u << 20, '\0');  // a PNG's header and trailing bytes past its end
  WriteFile(dir / "big.png", big);
  WriteFile(dir / "data.json", R"({"variables": {"logo": {"picture": "big.png"}}})");
  CommandResult r =
      Docmill("build " + Q(dir / "t.docx") + " " + Q(dir / "out.docx") + " --data " + Q(dir / "data.json"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find(
                "Переменная \"logo\": рисунок \"big.png\" занимает 21.0 МБ, больше предела 20.0 МБ на один рисунок"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace docmill::testing

namespace docmill::testing {
namespace {

// Two upper-case digits per byte, for an SQL x'...' literal. Going through unsigned char matters:
// the PNG's first byte would be negative as a signed char and come out as "-77" instead of "89".
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

TEST(DocmillPictures, TakesPicturesFromABlobColumn) {
  if (RunCommand("command -v isql-fb").exitCode != 0) GTEST_SKIP() << "needs isql-fb (firebird3.0-utils)";
  TempDir dir;
  // A small picture table of the test's own: a picture, the same picture again, none, and
  // bytes that are no picture.
  CreateDatabase(dir / "plots.fdb", fmt::format("CREATE TABLE plots (id INTEGER, map BLOB SUB_TYPE BINARY);\n"
                                                "INSERT INTO plots VALUES (1, x'{0}');\n"
                                                "INSERT INTO plots VALUES (2, x'{0}');\n"
                                                "INSERT INTO plots VALUES (3, NULL);\n"
                                                "INSERT INTO plots VALUES (4, x'25504446');\n"
                                                "GRANT SELECT ON plots TO IS_USER;\n",
                                                Hex(Png(48, 24, 0x00AA00))));
  WriteTemplate(dir / "t.docx", BandTable({TextRun("#(R(N).Map)")}));
  // Only the binding is given here; the rows of Q come from --query on the command line.
  WriteFile(dir / "data.json",
            R"({"bands": {"R": {"dataset": "Q", "fields": {"Map": {"picture": "MAP", "height": "1cm"}}}}})");
  WriteFile(dir / "lsan.supp", "leak:libfbclient.so\n");
  // Runs the command on the rows that meet the condition. The SQL is quoted for the shell as a
  // whole, ORDER BY keeps record numbers predictable, and standard input is /dev/null so the
  // command can't wait for an answer.
  auto build = [&](const std::string& where) {
    // The Firebird client keeps its character-set converters until the process ends; in the
    // sanitizer build LeakSanitizer would report them as the command exits.
    return RunCommand("LC_ALL=C.UTF-8 LSAN_OPTIONS=suppressions=" + Q(dir / "lsan.supp") +
                      " DOCMILL_DB_PASSWORD=unused " + Q(BinDir() / "docmill") + " build " + Q(dir / "t.docx") + " " +
                      Q(dir / "out.docx") + " --data " + Q(dir / "data.json") + " --db " + Q(dir / "plots.fdb") +
                      " --query " + ShellQuote("Q=SELECT id, map FROM plots WHERE " + where + " ORDER BY id") +
                      " </dev/null");
  };
  CommandResult r = build("id < 4");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const fs::path out = Kept() / "blob.docx";
  fs::copy_file(dir / "out.docx", out, fs::copy_options::overwrite_existing);
  ExpectValidDocx(out, dir / "t.docx");
  // Rows 1 and 2 hold the same bytes and share one part, so equality is judged by content here,
  // there being no file name to go by.
  EXPECT_EQ(MediaParts(out), 1);
  const std::string xml = ReadZipEntry(out, "word/document.xml");
  // The height is set to 1 cm, 360000 EMU, and the 48 x 24 picture makes the width twice that.
  EXPECT_EQ(Attribute(xml, "wp:extent", "cx"), 720000);
  EXPECT_EQ(Attribute(xml, "wp:extent", "cy"), 360000);
  EXPECT_EQ(Attribute(xml, "wp:extent", "cx", 2), -1);  // the third record had none
  // Selects rows 3 and 4. The null in row 3 is accepted as no picture, so the refusal falls on row
  // 4, which is record 2 of this result.
  r = build("id >= 3");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.output.find("Секция \"R\", запись 2, поле \"MAP\": значение не рисунок PNG, JPEG, GIF или BMP, а документ PDF"),
      std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace docmill::testing

namespace docmill::testing {
namespace {

TEST(DocmillCheckPictures, NamesPictureBindingsTheTemplateLacksAndPicturesThatAreNotThere) {
  TempDir dir;
  WriteTemplate(dir / "t.docx", P("#(logo) #(site)") + BandTable({TextRun("#(R(N).Map)")}));
  WriteFile(dir / "here.png", Png(4, 4));
  WriteFile(dir / "data.json",
            R"({"variables": {"logo": {"picture": "gone.png"}, "site": {"link": "https://x.example/"}},
      "datasets": {"Q": []},
      "bands": {"R": {"dataset": "Q", "fields": {"Map": {"picture": "MAP"}, "Photo": {"picture": "PHOTO"}}}}})");
  // The dataset is empty, so picture files of a band can't be looked up; the missing file reported
  // comes from the variable.
  CommandResult r = Docmill("check " + Q(dir / "t.docx") + " --data " + Q(dir / "data.json"));
  EXPECT_EQ(r.exitCode, 1);
  // The whole output is compared, so a complaint about the link or about the field Map, both of
  // which the template has, would fail the test as well.
  EXPECT_EQ(r.output,
            "файл данных: Переменная \"Photo\" отсутствует в секции \"R\" документа\n"
            "файл данных: the picture \"gone.png\" of the variable \"logo\" is not in the picture folder \"" +
                dir.Path().string() + "\"\n");
  // With the folder itself missing, that is what must be named.
  r = Docmill("check " + Q(dir / "t.docx") + " --data " + Q(dir / "data.json") + " --pictures " + Q(dir / "nowhere"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("файл данных: the picture folder \"" + (dir / "nowhere").string() + "\" does not exist\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace docmill::testing
