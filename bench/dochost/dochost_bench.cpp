// The document host on its own, driven as the report engine drives it, for
// bench/dochost/run.sh.
//
//   dochost_bench fill DIR N      a template whose bookmarked row holds 5 placeholders: N times
//                                 copy the row, select the table, collapse to its end, paste;
//                                 cut the template row; fill every copy with 5 find-and-replace
//                                 calls from the selection; save DIR/result-N.docx
//   dochost_bench write FILE      seconds the host needs to stream the file's document.xml
//                                 back out, uncompressed (the save's own share beyond zlib)
//   dochost_bench floor FILE      seconds zlib needs for the file's word/document.xml at the
//                                 package's compression level
//
// "fill" prints: rows, seconds (including the save), peak resident bytes, size of the produced
// document.xml in bytes, the result's path.
#include <fmt/core.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "find_setup.h"
#include "zlib_floor.h"
#include "package/package.h"
#include "story/story.h"

using namespace docmill;
using namespace docmill::automation;
using Clock = std::chrono::steady_clock;

namespace {

// Word's usual formatting around a placeholder: fonts, size, rsids, proofing marks, and
// cells with widths, borders and shading.
std::string Run(const std::string& text, const char* rsid) {
  return fmt::format(
      "<w:r w:rsidRPr=\"{0}\"><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
      "w:cs=\"Times New Roman\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:lang w:val=\"ru-RU\"/></w:rPr>"
      "<w:t>{1}</w:t></w:r>",
      rsid, text);
}

std::string Cell(const std::string& runs, int width) {
  return fmt::format(
      "<w:tc><w:tcPr><w:tcW w:w=\"{0}\" w:type=\"dxa\"/><w:tcBorders><w:top w:val=\"single\" w:sz=\"4\" "
      "w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" "
      "w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tcBorders><w:shd w:val=\"clear\" w:color=\"auto\" "
      "w:fill=\"auto\"/><w:vAlign w:val=\"center\"/></w:tcPr><w:p w:rsidR=\"00A31F2B\" w:rsidRDefault=\"00A31F2B\">"
      "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:jc w:val=\"left\"/><w:rPr>"
      "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/><w:sz w:val=\"20\"/></w:rPr></w:pPr>{1}"
      "</w:p></w:tc>",
      width, runs);
}

const char* kFields[] = {"Name", "Street", "Area", "Sum"};
const char* kValues[] = {"Иванов Иван Иванович", "ул. Озёрная, 12", "1234.50", "98 765.43"};

std::string Template() {
  std::string header, row;
  const char* titles[] = {"№", "ФИО", "Адрес", "Площадь", "Сумма"};
  for (const char* t : titles) header += Cell(Run(t, "00B2C3D4"), 1800);
  // The counter, then four band variables; one is split by a proofing mark as Word leaves it.
  row += Cell("<w:bookmarkStart w:id=\"0\" w:name=\"data1\"/>" + Run("#(N)", "00C4D5E6"), 1800);
  row += Cell(Run("#(R(N).", "00C4D5E6") + "<w:proofErr w:type=\"spellStart\"/>" + Run("Name", "00D5E6F7") +
                  "<w:proofErr w:type=\"spellEnd\"/>" + Run(")", "00C4D5E6"),
              1800);
  for (int i = 1; i < 4; ++i) row += Cell(Run(std::string("#(R(N).") + kFields[i] + ")", "00C4D5E6"), 1800);
  std::string tbl =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"9000\" w:type=\"dxa\"/><w:tblLook "
      "w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" "
      "w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
  for (int i = 0; i < 5; ++i) tbl += "<w:gridCol w:w=\"1800\"/>";
  tbl += "</w:tblGrid><w:tr w:rsidR=\"00A31F2B\"><w:trPr><w:tblHeader/></w:trPr>" + header + "</w:tr>";
  tbl += "<w:tr w:rsidR=\"00A31F2B\" w:rsidTr=\"00A31F2B\"><w:trPr><w:cantSplit/></w:trPr>" + row +
         "<w:bookmarkEnd w:id=\"0\"/></w:tr></w:tbl>";
  return testing::P("Список арендаторов") + tbl + "<w:p/>";
}

int Fill(const std::filesystem::path& dir, int rows) {
  std::filesystem::path input = dir / "template.docx";
  testing::WriteDocx(input, Template());
  std::filesystem::path output = dir / fmt::format("result-{}.docx", rows);
  auto start = Clock::now();
  auto app = dochost::CreateNativeApplication();
  auto doc = app->Documents().Add(input.string());
  ISelection& sel = app->Selection();
  doc->Bookmarks()->Item("data1")->Range()->Copy();
  for (int i = 0; i < rows; ++i) {
    doc->Tables()->Item(1)->Select();
    sel.Collapse(wdCollapseEnd);
    sel.Paste();
  }
  auto pasted = Clock::now();
  doc->Bookmarks()->Item("data1")->Range()->Select();
  sel.Cut();
  for (int i = 0; i < rows; ++i) {
    testing::SetUpFind(sel.Find(), "#(N)");
    if (sel.Find().Execute()) sel.SetText(fmt::format("{}.", i + 1));
    for (int v = 0; v < 4; ++v) {
      testing::SetUpFind(sel.Find(), std::string("#(R(N).") + kFields[v] + ")");
      if (!sel.Find().Execute()) {
        fmt::print(stderr, "row {}: {} not found\n", i + 1, kFields[v]);
        return 1;
      }
      sel.SetText(kValues[v]);
    }
  }
  auto filled = Clock::now();
  doc->SaveAs(output.string());
  auto saved = Clock::now();
  doc->Close();
  app->Quit();
  doc.reset();
  app.reset();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  fmt::print(stderr, "paste {:.3f} s, fill {:.3f} s, save {:.3f} s, close {:.3f} s\n", secs(start, pasted),
             secs(pasted, filled), secs(filled, saved), secs(saved, Clock::now()));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::string xml = testing::ReadZipEntry(output, "word/document.xml");
  fmt::print("{} {:.3f} {} {} {}\n", rows, seconds, static_cast<long long>(usage.ru_maxrss) * 1024, xml.size(),
             output.string());
  return 0;
}

int Write(const std::filesystem::path& file) {
  auto story = std::make_shared<dochost::TStory>(testing::ReadZipEntry(file, "word/document.xml"));
  auto start = Clock::now();
  std::unique_ptr<dochost::IPartSource> source = story->Serialize();
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  for (size_t n; (n = source->Read(buffer.data(), buffer.size())) > 0;) total += n;
  fmt::print("{:.3f} {}\n", std::chrono::duration<double>(Clock::now() - start).count(), total);
  return 0;
}

int Floor(const std::filesystem::path& file) {
  std::string xml = testing::ReadZipEntry(file, "word/document.xml");
  fmt::print("{:.3f}\n", bench::ZlibFloorSeconds(xml, dochost::TPackage::kCompressionLevel));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "fill" && argc == 4) return Fill(argv[2], std::stoi(argv[3]));
    if (mode == "floor" && argc == 3) return Floor(argv[2]);
    if (mode == "write" && argc == 3) return Write(argv[2]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: dochost_bench fill DIR N | floor FILE.docx\n");
  return 2;
}
