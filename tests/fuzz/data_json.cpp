// The data file of docmill build from arbitrary bytes, over a fixed template with a report
// variable and two bands in one table (so that a join can work): the build either succeeds
// with a report that passes the checks of a saved package, or raises docmill::Exception.
#include "build_command.h"
#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "fuzz_support.h"

namespace {

using namespace docmill;

// A band's row: its bookmark from the first cell to the end of the row, as the engine expects.
std::string Row(const std::string& bookmark, int id, const std::string& band) {
  const std::string n = std::to_string(id);
  auto cell = [](const std::string& inner) { return "<w:tc><w:p>" + inner + "</w:p></w:tc>"; };
  auto run = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
  return "<w:tr>" + cell("<w:bookmarkStart w:id=\"" + n + "\" w:name=\"" + bookmark + "\"/>" + run("#(N)")) +
         cell(run("#(" + band + "(N).Name)")) + cell(run("#(" + band + "(N).tadd)")) + "<w:bookmarkEnd w:id=\"" + n +
         "\"/></w:tr>";
}

const std::filesystem::path& Template() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p = fuzz::TScratch::Get().Path("template.docx");
    testing::WriteDocx(p, testing::P("Report of #(curDate)") + "<w:tbl><w:tblPr/><w:tblGrid/>" + Row("data1", 1, "R") +
                              Row("data2", 2, "A") + "</w:tbl>" + testing::P(""));
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path result = fuzz::TScratch::Get().Path("result.docx");
  std::error_code ec;
  std::filesystem::remove(result, ec);
  cli::TBuildOptions options;
  options.templatePath = Template().string();
  options.resultPath = result.string();
  options.dataPath = "data.json";
  bool built = false;
  fuzz::Guarded([&] {
    cli::BuildReportWithData(options, std::string_view(reinterpret_cast<const char*>(data), size));
    built = true;
  });
  if (built) {
    std::shared_ptr<automation::IApplication> word = dochost::CreateNativeApplication();
    fuzz::Guarded([&] { fuzz::OpenBuiltReport(*word, result, true); });
    fuzz::Guarded([&] { word->Quit(); });
  }
  WordDoc.reset();
  WordApp.reset();
  return 0;
}
