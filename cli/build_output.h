// What docmill build adds around the engine's build: a PDF beside the .docx, a line on the
// terminal while LibreOffice converts, and the closing summary (path, size, rows per band,
// time) for a user at a terminal.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "docmill/engine/doc_mill.h"

namespace docmill::cli {

// Whether a result file name asks for a PDF (its extension, in any letter case).
bool IsPdf(const std::string& path);
// Refuses a result the build could not write, before anything is read or built: a name
// without .docx, .pdf or .doc, a folder that is missing or not writable, a name that is a
// folder. A long build then never ends in a save that cannot happen.
void CheckResultPath(const std::string& path);
// The name of the PDF written beside a .docx result: the same name with .pdf.
std::string PdfBeside(const std::string& docxPath);
// Lays the .docx just written out as `pdfPath` through LibreOffice, from the file as it stands.
void SavePdf(const std::string& docxPath, const std::string& pdfPath);

// Shows a running conversion on standard error when it is a terminal.
void ShowConversionsOnTerminal();

class TBuildSummary {
 public:
  TBuildSummary() : fStarted(std::chrono::steady_clock::now()) {}
  // Called at the end of OnReadMaket, when every band has its data set and its join.
  void TakeBands(const TDocMill& mill);
  // One line per file written and per band, on standard output when it is a terminal.
  void Print(const std::vector<std::string>& files) const;

 private:
  struct TBand {
    std::string name;
    int32_t rows = 0;
  };
  std::chrono::steady_clock::time_point fStarted;
  std::vector<TBand> fBands;
};

}  // namespace docmill::cli
