#include "build_output.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "docmill/dochost/conversion.h"
#include "texts.h"

namespace docmill::cli {

namespace fs = std::filesystem;

namespace {

std::string Extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool IsPdf(const std::string& path) { return Extension(path) == ".pdf"; }

void CheckResultPath(const std::string& path) {
  const std::string ext = Extension(path);
  // Said apart: the host keeps no macros, and a .docm without them would be a document whose
  // name promises what it lacks.
  if (ext == ".docm" || ext == ".dotm")
    throw Exception(
        TrFormat("The result's name \"{}\" ends in {}, a macro-enabled document: a report keeps "
                 "no macros, so name it .docx, .pdf or .doc",
                 path, ext));
  if (ext != ".docx" && ext != ".pdf" && ext != ".doc")
    throw Exception(TrFormat("The result's name \"{}\" must end in .docx, .pdf or .doc", path));
  const fs::path target(path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  // Said as the document host says it when a save fails, so that the fault reads alike.
  if (!fs::is_directory(folder, ec))
    throw Exception("Cannot save \"" + path + "\": the folder \"" + folder.string() + "\" does not exist");
  if (fs::is_directory(target, ec)) throw Exception("Cannot save \"" + path + "\": it is a folder");
  // The save writes a new file beside the target and renames it into place.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw Exception("Cannot save \"" + path + "\": the folder \"" + folder.string() + "\" is not writable (" +
                    std::strerror(errno) + ")");
}

std::string PdfBeside(const std::string& docxPath) { return fs::path(docxPath).replace_extension(".pdf").string(); }

void SavePdf(const std::string& docxPath, const std::string& pdfPath) {
  try {
    dochost::SaveFileAsPdf(docxPath, pdfPath, ConversionTimeLimitSetting());
  } catch (const std::exception& e) { throw Exception(OneLine(e.what())); }
}

void ShowConversionsOnTerminal() {
  if (isatty(STDERR_FILENO) != 1) return;
  dochost::SetConversionWatcher([](const dochost::TConversionState& state) {
    // The progress bar may own the current line: the conversion takes the next one.
    if (state.elapsedSeconds == 0 && !state.finished) std::fputs("\n", stderr);
    std::string what = state.format == "pdf" ? "PDF" : "." + state.format;
    if (state.finished)
      fmt::print(stderr, "\r{}\x1b[K\n",
                 TrFormat("Converting to {} (LibreOffice) took {} s", what, state.elapsedSeconds));
    else if (state.pageCount > 0)
      fmt::print(stderr, "\r{}\x1b[K",
                 TrFormat("Converting to {} (LibreOffice): page {} of {}, {} s, at most {} s", what, state.pagesDone,
                          state.pageCount, state.elapsedSeconds, state.timeLimit));
    else
      fmt::print(
          stderr, "\r{}\x1b[K",
          TrFormat("Converting to {} (LibreOffice): {} s, at most {} s", what, state.elapsedSeconds, state.timeLimit));
    std::fflush(stderr);
  });
}

void TBuildSummary::TakeBands(const TDocMill& mill) {
  fBands.clear();
  // Counting walks the data sets: only for a summary that is shown.
  if (isatty(STDOUT_FILENO) != 1) return;
  for (int32_t i = 1; i <= mill.BandCount(); ++i) {
    const TDataBand* band = mill.BandAt(i);
    TBand entry{band->Name(), 0};
    if (TDataSet* dataSet = band->DataSet()) {
      // With keys 0, 1, 0 in the data set, a joined band whose KeyValue is 0 counts 2 rows; a null
      // key or a missing field counts nothing.
      if (band->NextBand() && !band->KeyName().empty()) {
        // A joined band writes the records of its own key value.
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
          if (TField* key = dataSet->FindField(band->KeyName());
              key && !key->IsNull() && key->AsInteger() == band->KeyValue())
            ++entry.rows;
        // Counting leaves the cursor past the last record, so it is put back to the first.
        dataSet->First();
      } else {
        entry.rows = dataSet->RecordCount();
      }
    }
    fBands.push_back(entry);
  }
}

void TBuildSummary::Print(const std::vector<std::string>& files) const {
  if (isatty(STDOUT_FILENO) != 1) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStarted).count();
  for (const std::string& file : files) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    fmt::print("{}: {}\n", file, ec ? std::string("?") : TrFormat("{:.1f} KB", static_cast<double>(bytes) / 1024));
  }
  for (const TBand& band : fBands) fmt::print("{}\n", TrFormat("band {} — records: {}", band.name, band.rows));
  fmt::print("{}\n", TrFormat("time: {:.1f} s", seconds));
}

}  // namespace docmill::cli
