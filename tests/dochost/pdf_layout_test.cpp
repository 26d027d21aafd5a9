// A PDF laid out from the converter's copy of a report, whose long tables are cut at their
// page breaks, against LibreOffice's own rendering of the unchanged report (a one-off
// conversion, which converts the document as it is): the same pages, the same text on each
// page, the same picture within a few pixels at 50 dpi. Over a table of report shapes and
// the demo's two reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/conversion.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// DataRows picks a name with i % 4, so the number of entries and that 4 must change together. Rows
// count from 1, so the first row gets the second name.
const char* kNames[] = {"Иванов Иван Иванович", "Петрова Анна Сергеевна", "Сидоров Пётр", "ООО «Луг»"};

// `content` must be whole paragraphs, since a cell cannot hold bare text. `extra` lands behind the
// width inside the cell's properties, which is where gridSpan and vMerge belong.
std::string Cell(const std::string& content, int width, const std::string& extra = "") {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(width) + "\" w:type=\"dxa\"/>" + extra + "</w:tcPr>" + content +
         "</w:tc>";
}

// The four columns add up to 700 + 2600 + 2600 + 1400 = 7300, and the widths passed to Cell have
// to agree with them. The borders draw a line around every cell, so a row that lands elsewhere on
// the page shows up in the pixel comparison.
std::string TablePr() {
  std::string borders;
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
  return "<w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>" + borders +
         "</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"700\"/><w:gridCol w:w=\"2600\"/>"
         "<w:gridCol w:w=\"2600\"/><w:gridCol w:w=\"1400\"/></w:tblGrid>";
}

// Marks a row to be repeated at the top of each page the table continues on.
const std::string kHeaderPr = "<w:trPr><w:tblHeader/></w:trPr>";

std::string HeaderRow() {
  return "<w:tr>" + kHeaderPr + Cell(P("№"), 700) + Cell(P("ФИО"), 2600) + Cell(P("Адрес"), 2600) +
         Cell(P("Сумма"), 1400) + "</w:tr>";
}

// Two header rows: "Арендатор" over name and address, "Сумма" down both.
std::string MergedHeaderRows() {
  // The spanning cell is 5200 wide, the two 2600 columns it covers. In the second row the empty
  // vMerge cells continue those begun above. Both rows carry the header mark, so they repeat
  // together.
  return "<w:tr>" + kHeaderPr + Cell(P("№"), 700, "<w:vMerge w:val=\"restart\"/>") +
         Cell(P("Арендатор"), 5200, "<w:gridSpan w:val=\"2\"/>") +
         Cell(P("Сумма"), 1400, "<w:vMerge w:val=\"restart\"/>") + "</w:tr><w:tr>" + kHeaderPr +
         Cell(P(""), 700, "<w:vMerge/>") + Cell(P("ФИО"), 2600) + Cell(P("Адрес"), 2600) +
         Cell(P(""), 1400, "<w:vMerge/>") + "</w:tr>";
}

// The picture is 360000 EMU, or 1 cm, each way. Its rIdStamp must match the relationship that
// WriteReport adds, and the r: prefix has to be declared by the document around it.
const std::string kPicture =
    "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
    "<wp:extent cx=\"360000\" cy=\"360000\"/><wp:docPr id=\"1\" name=\"Печать\"/>"
    "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
    "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
    "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
    "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"stamp.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
    "<pic:blipFill><a:blip r:embed=\"rIdStamp\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
    "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"360000\" cy=\"360000\"/></a:xfrm>"
    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
    "</wp:inline></w:drawing></w:r>";

// The cases fill this by position, as in {400, 0, 0, true}, so reordering the fields would
// silently change what they test. A 0 in either "every" field turns that variation off.
struct TRows {
  int count = 0;
  int longTextEvery = 0;  // a cell of many lines every so many rows, so rows split over pages
  int pictureEvery = 0;
  bool cantSplit = false;  // rows that keep together, so that each page begins with a whole row
};

std::string DataRows(const TRows& shape) {
  std::string rows;
  for (int i = 1; i <= shape.count; ++i) {
    std::string address = "ул. Озёрная, " + std::to_string(i % 300 + 1);
    // The zero test comes first because i % 0 is undefined. With 9, rows 9, 18, 27 and so on get
    // the long address.
    if (shape.longTextEvery && i % shape.longTextEvery == 0)
      for (int k = 0; k < 12; ++k) address += " корпус " + std::to_string(k) + ", участок у леса и реки";
    // Built by hand rather than with P so that the picture's run can sit in the same paragraph as
    // the amount.
    std::string sum = "<w:p><w:r><w:t>" + std::to_string(1000 + i) + ",37</w:t></w:r>" +
                      (shape.pictureEvery && i % shape.pictureEvery == 0 ? kPicture : "") + "</w:p>";
    rows += std::string("<w:tr>") + (shape.cantSplit ? "<w:trPr><w:cantSplit/></w:trPr>" : "") +
            Cell(P(std::to_string(i)), 700) + Cell(P(kNames[i % 4]), 2600) + Cell(P(address), 2600) + Cell(sum, 1400) +
            "</w:tr>";
  }
  return rows;
}

std::string Table(const std::string& headerRows, const TRows& shape) {
  return "<w:tbl>" + TablePr() + headerRows + DataRows(shape) + "</w:tbl>";
}

const std::string kPageBreak = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// A 4x4 grey PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x00\x00\x00\x00\x8c\x9a\xc1\xa2\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\x70\x00\x02\x06\x54\x02\x00\x28\x14\x04\x01\x66\x2e\x4c\xce\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    71);

// An image needs three entries in the package: its bytes, a relationship the picture refers to,
// and a content type for the png extension. All reports get them, with or without pictures in
// their rows.
void WriteReport(const fs::path& path, const std::string& body) {
  auto parts = MinimalParts(DocumentXml(body));
  parts["word/media/stamp.png"] = kPng;
  std::string& rels = parts["word/_rels/document.xml.rels"];
  // The new entry must go inside the root element. If the closing tag were missing, rfind would
  // give npos and insert would throw rather than write a broken part.
  rels.insert(rels.rfind("</Relationships>"),
              "<Relationship Id=\"rIdStamp\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
              "Target=\"media/stamp.png\"/>");
  std::string& types = parts["[Content_Types].xml"];
  types.insert(types.find("<Default"), "<Default Extension=\"png\" ContentType=\"image/png\"/>");
  WriteZip(path, parts);
}

struct TPage {
  std::string text;
  int width = 0, height = 0;
  std::string pixels;  // 8-bit grey
};

// Renders the PDF to one grey image per page, then pairs the image at index i with the text of
// page i + 1, as pdftotext counts from 1.
std::vector<TPage> Pages(const fs::path& pdf, const fs::path& work) {
  std::vector<TPage> pages;
  // The PDF's own name starts each image's name, so "unchanged" and "cut" can share a directory
  // without mixing their pages.
  const fs::path prefix = work / pdf.stem();
  RunCommand("pdftoppm -r 50 -gray " + ShellQuote(pdf.string()) + " " + ShellQuote(prefix.string()));
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(work))
    if (entry.path().extension() == ".pgm" && entry.path().filename().string().rfind(pdf.stem().string() + "-", 0) == 0)
      images.push_back(entry.path());
  // A directory is listed in no particular order. pdftoppm pads page numbers with zeros to one
  // width, so sorting by name gives page order.
  std::sort(images.begin(), images.end());
  for (size_t i = 0; i < images.size(); ++i) {
    TPage page;
    page.text = RunCommand("pdftotext -layout -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " " +
                               ShellQuote(pdf.string()) + " -",
                           false)
                    .output;
    std::ifstream in(images[i], std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> page.width >> page.height >> maxValue;
    // Exactly one whitespace byte separates the PGM header from the pixels, and >> leaves it
    // unread. Left in, it would shift the picture by one pixel; skipping all whitespace could
    // swallow real pixels.
    in.get();
    page.pixels.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height), '\0');
    in.read(page.pixels.data(), static_cast<std::streamsize>(page.pixels.size()));
    pages.push_back(std::move(page));
  }
  return pages;
}

class PdfLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
    if (std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "LibreOffice's remote interface is not installed (Debian package python3-uno)";
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils is not installed";
    dochost::SetConversionWatcher([this](const dochost::TConversionState& s) {
      // Only the closing report counts, and ExpectSameRendering reads the value once SaveAs has
      // returned.
      if (s.finished) fTablesCut = s.tablesCut;
    });
  }
  void TearDown() override {
    dochost::SetConversionWatcher({});
    dochost::SetPdfWorkers(0);
  }

  // Errors are not caught here: an exception fails the running test with its message.
  static void SavePdf(const fs::path& docx, const fs::path& pdf) {
    auto app = dochost::CreateNativeApplication();
    app->Documents().Add(docx.string())->SaveAs(pdf.string());
  }

  // Converts `docx` as it is and from the converter's copy; expects the same PDF to the eye
  // and returns how many tables the copy cut.
  int ExpectSameRendering(const fs::path& docx) {
    // Both PDFs and their page images go beside the report, so each report needs a directory of
    // its own.
    const fs::path work = docx.parent_path();
    dochost::SetPdfWorkers(0);
    SavePdf(docx, work / "unchanged.pdf");
    dochost::SetPdfWorkers(1);
    // Reset after the unchanged conversion, whose report also sets it. If the second conversion
    // reported nothing, -1 would remain and match no expected count.
    fTablesCut = -1;
    SavePdf(docx, work / "cut.pdf");
    const std::vector<TPage> expected = Pages(work / "unchanged.pdf", work);
    const std::vector<TPage> actual = Pages(work / "cut.pdf", work);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(actual.size(), expected.size()) << "pages";
    // The checks before this do not stop the function, so the loop keeps to the pages both PDFs
    // have.
    for (size_t p = 0; p < std::min(actual.size(), expected.size()); ++p) {
      EXPECT_EQ(actual[p].text, expected[p].text) << "the text of page " << p + 1;
      // The pixel loop below indexes both pictures with one counter, so they must be equally
      // large.
      if (actual[p].pixels.size() != expected[p].pixels.size()) {
        ADD_FAILURE() << "page " << p + 1 << " has another size";
        continue;
      }
      size_t differing = 0;
      // Counts pixels more than 64 grey levels apart. The casts matter where char is signed: 127
      // and 128 are one level apart, but would read as 127 and -128.
      for (size_t i = 0; i < actual[p].pixels.size(); ++i)
        differing += std::abs(static_cast<unsigned char>(actual[p].pixels[i]) -
                              static_cast<unsigned char>(expected[p].pixels[i])) > 64;
      EXPECT_LE(differing, 12u) << "pixels differing on page " << p + 1;
    }
    return fTablesCut;
  }

  TempDir fDir;
  int fTablesCut = -1;
};

TEST_F(PdfLayout, CutCopyRendersAsTheUnchangedReport) {
  struct TCase {
    const char* name;
    std::string body;
    int tablesCut;
  };
  const std::string title = P("Список арендаторов на 31.12.2011");
  // The last value is how many tables the copy should cut. It keeps a case from passing merely
  // because nothing was cut: the table nested in a cell expects 0, the two tables set apart by
  // page breaks expect 2.
  const TCase cases[] = {
      {"repeated header row, 2 000 rows", title + Table(HeaderRow(), {2000}) + P(""), 1},
      // A table without a header row is left whole: LibreOffice lays out a table that starts a
      // page otherwise than the same rows continuing a table from the page before.
      {"no header row", title + Table("", {400, 0, 0, true}) + P("Итого"), 0},
      {"merged header cells", title + Table(MergedHeaderRows(), {400, 0, 0, true}) + P(""), 1},
      {"rows that split over pages", title + Table(HeaderRow(), {400, 9}) + P(""), 1},
      {"pictures in rows", title + Table(HeaderRow(), {400, 0, 5}) + P(""), 1},
      {"band in a nested table",
       title +
           "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"7600\"/>"
           "</w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w=\"7600\" w:type=\"dxa\"/></w:tcPr>" +
           Table(HeaderRow(), {400}) + P("") + "</w:tc></w:tr></w:tbl>" + P(""),
       0},
      {"page breaks in the template",
       title + kPageBreak + Table(HeaderRow(), {300}) + kPageBreak + P("Участки") + Table(HeaderRow(), {300}) + P(""),
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteReport(dir / "report.docx", c.body);
    EXPECT_EQ(ExpectSameRendering(dir / "report.docx"), c.tablesCut);
  }
}

TEST_F(PdfLayout, DemoReportsRenderAsTheUnchangedReports) {
  if (!fs::exists(BinDir() / "MergeDemo") || !fs::exists(BinDir().parent_path() / "db" / "zu_lakeside.fdb"))
    GTEST_SKIP() << "needs MergeDemo and the demo database (scripts/prepare-test-data)";
  for (const char* report : {"tenants", "contracts"}) {
    SCOPED_TRACE(report);
    TempDir dir;
    const fs::path docx = dir / "report.docx";
    CommandResult run = RunCommand("DOCMILL_VIEWER=none " + ShellQuote((BinDir() / "MergeDemo").string()) +
                                   " --report " + report + " --out " + ShellQuote(docx.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The demo's data decides how many tables are long enough, so only a minimum is fixed. With
    // none cut, the comparison would say nothing about cutting.
    EXPECT_GE(ExpectSameRendering(docx), 1);
  }
}

}  // namespace
}  // namespace docmill::testing
