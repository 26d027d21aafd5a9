// A band whose records each show one of 100 pictures, against the same band with the
// pictures' names as text, through TDocMill on the native document host, for run.sh.
//
//   pictures_bench fixtures DIR        writes DIR/band.docx and the pictures DIR/p0.png … p99.png
//   pictures_bench text DIR N          N records, the name of each record's picture as text
//   pictures_bench pictures DIR N      N records, each showing its picture
//
// A build prints one line: records, seconds of Build including the save, the media parts of
// the result, the size of its document.xml and the zlib floor of that (zlib_floor.h): a
// picture's drawing is some 700 bytes of XML where its name as text is a few, and the save
// compresses every byte.
#include <fmt/core.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "picture_files.h"
#include "zlib_floor.h"

using namespace docmill;
namespace testing = docmill::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPictures = 100;

int Fixtures(const std::filesystem::path& dir) {
  testing::WriteDocx(
      dir / "band.docx",
      testing::P("Участки") +
          "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>"
          "<w:gridCol w:w=\"800\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>"
          "<w:tc><w:p><w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
          "<w:tc><w:p><w:r><w:t>#(R(N).Name)</w:t></w:r></w:p></w:tc>"
          "<w:tc><w:p><w:r><w:t>#(R(N).Map)</w:t></w:r></w:p></w:tc><w:bookmarkEnd w:id=\"1\"/>"
          "</w:tr></w:tbl><w:p/>");
  for (int i = 0; i < kPictures; ++i)
    std::ofstream(dir / fmt::format("p{}.png", i), std::ios::binary)
        << testing::Png(40 + i, 30, 0x3060C0u + 0x010203u * i);
  return 0;
}

int MediaParts(const std::filesystem::path& docx) {
  int error = 0, n = 0;
  if (zip_t* zip = zip_open(docx.c_str(), ZIP_RDONLY, &error)) {
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
      n += std::string(zip_get_name(zip, i, 0)).rfind("word/media/", 0) == 0;
    zip_close(zip);
  }
  return n;
}

int Build(bool pictures, const std::filesystem::path& dir, int n) {
  TMemDataSet data;
  data.AddColumn("NAME", TFieldType::ftString);
  data.AddColumn("MAP", TFieldType::ftString);
  for (int i = 0; i < n; ++i)
    data.AppendRow({Variant(fmt::format("Участок {}", i)), Variant(fmt::format("p{}.png", i % kPictures))});
  TMemDataSet* query = &data;
  const std::filesystem::path result = dir / (pictures ? "pictures-result.docx" : "text-result.docx");
  TDocMill mill;
  mill.SetTemplateDocFileName((dir / "band.docx").string());
  mill.SetResultDocFileName(result.string());
  mill.SetShowResult(false);
  mill.SetPictureOptions({.Folder = dir.string()});
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
    TDataBand& band = *mill.Bands("R");
    band.AssignDataSet(&query);
    band.SetField("Name", "NAME", "");
    if (pictures) band.SetPictureField("Map", "MAP", {"20mm", ""});
    else band.SetField("Map", "MAP", "");
  }));
  const auto start = Clock::now();
  try {
    mill.Build();
  } catch (...) {
    mill.Quit();
    throw;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  mill.Quit();
  const std::string xml = testing::ReadZipEntry(result, "word/document.xml");
  fmt::print("{} {:.3f} {} {} {:.3f}\n", n, seconds, MediaParts(result), xml.size(), bench::ZlibFloorSeconds(xml));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: pictures_bench fixtures DIR, or text|pictures DIR N\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "fixtures") return Fixtures(argv[2]);
    if (argc < 4 || (mode != "text" && mode != "pictures")) return 2;
    return Build(mode == "pictures", argv[2], std::stoi(argv[3]));
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
}
