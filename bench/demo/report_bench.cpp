// The tenants report end to end through the demo's own handler, on a large database: the
// main window is made hidden (offscreen platform), its tenants handler opens the two queries
// and binds the bands, the engine fills and saves the document.
//
//   report_bench BASE OUT.docx
//
// BASE is a base folder as the demo expects it (db/zu_lakeside.fdb, template/). Prints one
// line: records, seconds of the queries (the handler, with every record fetched), seconds of
// the build without them, seconds of zlib level 6 on the result's word/document.xml (the
// floor), and the size of that document.xml.
#include <QApplication>
#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/dochost/native.h"
#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "zlib_floor.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void PrintBox(const docmill::TMessageBoxRequest& r) { fmt::print(stderr, "report_bench: {}\n", r.Text.toStdString()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: report_bench BASE OUT.docx\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  docmill::dochost::RegisterNativeHost({.Viewer = "none"});
  docmill::TApplication app(argc, argv);
  docmill::SetMessageBoxHook(&PrintBox);
  docmill::SetFormatSettings(docmill::TFormatSettings::Russian());
  const std::filesystem::path base = argv[1];
  const std::filesystem::path result = std::filesystem::absolute(argv[2]);
  try {
    docmill::TDemoSettings settings;
    settings.ExecutablePath = (base / "bin" / "MergeDemo").string();
    docmill::TForm1 form(settings);
    docmill::TDocMill& mill = *form.DocMill1;
    mill.SetTemplateDocFileName((base / "template" / "СписокАрендаторов.docx").string());
    mill.SetResultDocFileName(result.string());
    double querySeconds = 0;
    int32_t records = 0;
    mill.SetOnReadMaket(docmill::TNotifyEvent(&mill, [&](docmill::TObject* sender) {
      auto start = Clock::now();
      form.DocMill1ReadMaket1(sender);
      records = form.Query1->RecordCount() + form.QTotals->RecordCount();  // fetches every row
      querySeconds = Since(start);
    }));
    auto start = Clock::now();
    try {
      mill.Build();
    } catch (...) {
      mill.Quit();
      throw;
    }
    double total = Since(start);
    mill.Quit();
    std::string xml = docmill::testing::ReadZipEntry(result, "word/document.xml");
    fmt::print("{} {:.3f} {:.3f} {:.3f} {}\n", records, querySeconds, total - querySeconds,
               docmill::bench::ZlibFloorSeconds(xml), xml.size());
  } catch (const std::exception& e) {
    fmt::print(stderr, "report_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
