// End-to-end builds through TDocMill on the native document host, for bench/engine/run.sh.
//
//   engine_bench fixtures DIR N      writes DIR/plain.docx, DIR/joined.docx and DIR/plain-N.json
//   engine_bench plain DIR N         a band of 5 variables and a counter over N records
//   engine_bench joined DIR M        a joined pair: M masters, each with 2 details
//   engine_bench paragraph DIR N     the plain band's variables as a paragraph band of three
//                                    paragraphs over N records (the template language on)
//   engine_bench vars DIR N          N report variables in plain paragraphs, no band
//   engine_bench floor FILE.docx     the zlib floor of a result (its word/document.xml)
//
// A build prints one line: records, seconds of Build including the save, peak resident
// memory in bytes, the produced document.xml's size, the resident memory before Build (the
// data set and the program) and the result's path; "floor" prints the seconds zlib
// needs at level 6 to compress that document.xml.
#include <fmt/core.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "docmill/dochost/native.h"
#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "tenant_report.h"
#include "zlib_floor.h"

using namespace docmill;
using Clock = std::chrono::steady_clock;

namespace {

void WriteTemplates(const std::filesystem::path& dir) {
  using bench::ReportRow;
  const std::string tbl = bench::ReportTableStart(6);
  testing::WriteDocx(
      dir / "plain.docx",
      testing::P("Список арендаторов на #(curDate)") + tbl + ReportRow(bench::kReportHeading) +
          ReportRow({"#(N)", "#(R(N).Name)", "#(R(N).Street)", "#(R(N).Area)", "#(R(N).Sum)", "#(R(N).Date)"}, "data1",
                    1) +
          "</w:tbl><w:p/>");
  testing::WriteDocx(
      dir / "paragraph.docx",
      testing::P("Список арендаторов на #(curDate)") +
          "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N) #(R(N).Name)</w:t></w:r></w:p>"
          "<w:p><w:r><w:t>#(R(N).Street), #(R(N).Area)</w:t></w:r></w:p>"
          "<w:p><w:r><w:t>#(R(N).Sum) #(R(N).Date)</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p><w:p/>");
  testing::WriteDocx(
      dir / "joined.docx",
      testing::P("Арендаторы и участки на #(curDate)") + tbl + ReportRow({"№", "Арендатор", "Сумма", "", "", ""}) +
          ReportRow({"#(N)", "#(R(N).Name)", "#(R(N).Sum)", "", "", ""}, "data1", 1) +
          ReportRow({"#(K)", "#(A(K).Plot)", "#(A(K).Area)", "", "", ""}, "data2", 2) + "</w:tbl><w:p/>");
}

std::unique_ptr<TMemDataSet> PlainData(int n) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->AddColumn("P_NAME", TFieldType::ftString);
  ds->AddColumn("STREET", TFieldType::ftString);
  ds->AddColumn("AREA", TFieldType::ftFloat);
  ds->AddColumn("TADD", TFieldType::ftFloat);
  ds->AddColumn("DOC_DATE", TFieldType::ftString);
  ds->Reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    bench::TTenant t = bench::Tenant(static_cast<uint64_t>(i));
    ds->AppendRow({std::move(t.name), std::move(t.street), t.area, t.sum, std::move(t.date)});
  }
  return ds;
}

std::unique_ptr<TMemDataSet> JoinedData(int masters) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->AddColumn("GRID", TFieldType::ftInteger);
  ds->AddColumn("P_NAME", TFieldType::ftString);
  ds->AddColumn("TADD", TFieldType::ftFloat);
  ds->AddColumn("PLOT", TFieldType::ftString);
  ds->AddColumn("AREA", TFieldType::ftFloat);
  ds->Reserve(static_cast<size_t>(masters) * 3);
  for (int i = 0; i < masters; ++i) {
    ds->AppendRow({0, bench::Tenant(static_cast<uint64_t>(i)).name, 1000.0 + i, Variant::Null(), Variant::Null()});
    for (int k = 0; k < 2; ++k)
      ds->AppendRow({1, Variant::Null(), Variant::Null(), "Участок " + std::to_string(i * 2 + k), 0.5 * (i % 100 + k)});
  }
  return ds;
}

// Writes PlainData with the same field names, columns and formats as Build's plain branch, so a
// change to one belongs in the other. A field with a format becomes a two-element array, one
// without it a plain string.
void WriteJson(const std::filesystem::path& path, int n) {
  nlohmann::json doc;
  doc["variables"]["curDate"] = "31.12.2011";
  // The reference points into doc, so the rows pushed below land there directly. Assigning an
  // array first makes zero records come out as [] and not null.
  auto& rows = doc["datasets"]["Query1"] = nlohmann::json::array();
  auto ds = PlainData(n);
  for (ds->First(); !ds->Eof(); ds->Next())
    rows.push_back({{"P_NAME", ds->FieldByName("P_NAME")->AsString()},
                    {"STREET", ds->FieldByName("STREET")->AsString()},
                    {"AREA", ds->FieldByName("AREA")->AsFloat()},
                    {"TADD", ds->FieldByName("TADD")->AsFloat()},
                    {"DOC_DATE", ds->FieldByName("DOC_DATE")->AsString()}});
  doc["bands"]["R"] = {{"dataset", "Query1"},
                       {"fields",
                        {{"Name", "P_NAME"},
                         {"Street", "STREET"},
                         {"Area", {"AREA", "%10.2f"}},
                         {"Sum", {"TADD", "%8.6g"}},
                         {"Date", "DOC_DATE"}}}};
  std::ofstream(path) << doc.dump();
}

// Resident memory now, from /proc.
long CurrentRssBytes() {
  // The first two figures of statm are the total and resident sizes in pages, hence the
  // multiplication. If the file can't be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process, so it also counts
// whatever ran before the build.
long PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// A template of n report variables, four placeholders a paragraph: every variable once in
// the order of its number, and every third one again further down.
std::filesystem::path WriteVariablesTemplate(const std::filesystem::path& dir, int n) {
  std::string body, paragraph;
  int inParagraph = 0;
  // Emits a paragraph once four placeholders have gathered. With n = 5 the passes add 0 to 4, then
  // 0 and 3: the first paragraph takes 0 to 3, and the remaining 4, 0 and 3 are flushed after the
  // loops.
  auto add = [&](int v) {
    paragraph += fmt::format(" поле {}: #(v{})", v, v);
    if (++inParagraph < 4) return;
    body += testing::P(paragraph);
    paragraph.clear();
    inParagraph = 0;
  };
  for (int v = 0; v < n; ++v) add(v);
  for (int v = 0; v < n; v += 3) add(v);
  if (!paragraph.empty()) body += testing::P(paragraph);
  std::filesystem::path path = dir / fmt::format("vars-{}.docx", n);
  testing::WriteDocx(path, body);
  return path;
}

// Builds the report and prints its line: records, seconds, peak RSS, document.xml's size, the
// RSS before the build, and the result's path.
int TimedBuild(TDocMill& mill, int records, const std::filesystem::path& result) {
  // Taken before the build but after the caller has made its data, so the data set counts as
  // baseline.
  long before = CurrentRssBytes();
  auto start = Clock::now();
  try {
    mill.Build();
  } catch (...) {
    // Quit has to run on failure too; the rethrow lets main report the error.
    mill.Quit();
    throw;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The peak is read before ReadZipEntry loads the whole document.xml, which could raise it.
  long rss = PeakRssBytes();
  mill.Quit();
  size_t xml = testing::ReadZipEntry(result, "word/document.xml").size();
  fmt::print("{} {:.3f} {} {} {} {}\n", records, seconds, rss, xml, before, result.string());
  return 0;
}

// The template is written before the clock starts. The record count printed is n, although the
// template holds about a third more placeholders.
int BuildVariables(const std::filesystem::path& dir, int n) {
  std::filesystem::path templatePath = WriteVariablesTemplate(dir, n);
  std::filesystem::path result = dir / fmt::format("vars-{}-result.docx", n);
  TDocMill mill;
  mill.SetTemplateDocFileName(templatePath.string());
  mill.SetResultDocFileName(result.string());
  mill.SetShowResult(false);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    for (int v = 0; v < n; ++v) mill.SetValue(fmt::format("v{}", v), fmt::format("значение {}", v));
  }));
  return TimedBuild(mill, n, result);
}

// `name` names the result: "plain-per-call" writes beside "plain" rather than over it.
int Build(const std::string& mode, const std::string& name, const std::filesystem::path& dir, int n) {
  const bool paragraphs = mode == "paragraph";
  std::unique_ptr<TMemDataSet> ds = mode == "plain" || paragraphs ? PlainData(n) : JoinedData(n);
  TMemDataSet* query = ds.get();
  int records = ds->RecordCount();
  std::filesystem::path result = dir / fmt::format("{}-{}-result.docx", name, n);
  TDocMill mill;
  mill.SetTemplateDocFileName((dir / (mode + ".docx")).string());
  mill.SetResultDocFileName(result.string());
  mill.SetShowResult(false);
  mill.SetTemplateLanguage(paragraphs);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    mill.SetValue("curDate", "31.12.2011");
    TDataBand& R = *mill.Bands("R");
    R.AssignDataSet(&query);
    if (mode == "plain" || paragraphs) {
      R.SetField("Name", "P_NAME", "");
      R.SetField("Street", "STREET", "");
      R.SetField("Area", "AREA", "%10.2f");
      R.SetField("Sum", "TADD", "%8.6g");
      R.SetField("Date", "DOC_DATE", "");
    } else {
      TDataBand& A = *mill.Bands("A");
      A.AssignDataSet(&query);
      R.SetField("Name", "P_NAME", "");
      R.SetField("Sum", "TADD", "%10.2f");
      A.SetField("Plot", "PLOT", "");
      A.SetField("Area", "AREA", "%8.6g");
      mill.JoinBands("GRID", "R", 0, "A", 1);
    }
  }));
  return TimedBuild(mill, records, result);
}

// The entry is unpacked before the timed call, so reading the package isn't part of the figure.
int Floor(const std::filesystem::path& docx) {
  fmt::print("{:.3f}\n", bench::ZlibFloorSeconds(testing::ReadZipEntry(docx, "word/document.xml")));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: engine_bench fixtures|plain|joined|vars DIR N, or floor FILE.docx\n");
    return 2;
  }
  std::string mode = argv[1];
  try {
    if (mode == "floor") return Floor(argv[2]);
    int n = argc > 3 ? std::stoi(argv[3]) : 0;
    if (mode == "fixtures") {
      WriteTemplates(argv[2]);
      WriteJson(std::filesystem::path(argv[2]) / fmt::format("plain-{}.json", n), n);
      return 0;
    }
    if (mode == "vars") return BuildVariables(argv[2], n);
    // "plain-per-call": the same build with the host's batched band fill switched off, so
    // that the engine writes each value through a find and a write of its own.
    const std::string name = mode;
    if (const size_t cut = mode.rfind("-per-call"); cut != std::string::npos && cut + 9 == mode.size()) {
      mode.resize(cut);
      dochost::RegisterNativeHost({.Viewer = "none", .BandFill = false});
    }
    return Build(mode, name, argv[2], n);
  } catch (const std::exception& e) {
    fmt::print(stderr, "engine_bench: {}\n", e.what());
    return 1;
  }
}
