// Helpers of bench/peers/run.sh, which sets DocMill beside two template engines for Node.js.
//
//   peers_bench templates DIR            writes DIR/docxtemplater.docx and DIR/easy-template-x.docx
//   peers_bench floor FILE.docx THREADS  the parallel zlib floor of a result's word/document.xml
//
// The peers' templates hold the table of engine_bench's plain.docx (support/tenant_report.h: a
// heading row and one row of a name, a street, an area, a sum and a date after the counter),
// each with its own loop tags in place of the band bookmark and placeholders. "floor" prints the seconds zlib needs
// at level 6 on THREADS threads to compress that document.xml.
#include <fmt/core.h>

#include <string>
#include <vector>

#include "docx_builder.h"
#include "parallel_zlib_floor.h"
#include "tenant_report.h"

using namespace docmill;

namespace {

std::string Table(const std::vector<std::string>& rowTexts) {
  return bench::ReportTableStart(6) + bench::ReportRow(bench::kReportHeading) + bench::ReportRow(rowTexts) +
         "</w:tbl><w:p/>";
}

int Templates(const std::filesystem::path& dir) {
  // Both engines take the same tags, and repeat the table row whose first cell opens the
  // loop and whose last one closes it.
  const std::string body = testing::P("Список арендаторов на {curDate}") +
                           Table({"{#rows}{n}", "{name}", "{street}", "{area}", "{sum}", "{date}{/rows}"});
  for (const char* peer : {"docxtemplater", "easy-template-x"})
    testing::WriteDocx(dir / (std::string(peer) + ".docx"), body);
  return 0;
}

int Floor(const std::filesystem::path& docx, int threads) {
  std::string xml = testing::ReadZipEntry(docx, "word/document.xml");
  if (xml.empty()) throw std::runtime_error(docx.string() + " holds no word/document.xml");
  fmt::print("{:.3f}\n", bench::ParallelZlibFloorSeconds(xml, threads));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "templates" && argc == 3) return Templates(argv[2]);
    if (mode == "floor" && argc == 4) return Floor(argv[2], std::stoi(argv[3]));
  } catch (const std::exception& e) {
    fmt::print(stderr, "peers_bench: {}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: peers_bench templates DIR, or floor FILE.docx THREADS\n");
  return 2;
}
