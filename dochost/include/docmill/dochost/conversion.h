// Conversions the host hands to LibreOffice (a .doc template or result, a .pdf result) take
// from seconds to minutes. A program that wants to show that one is running installs a
// watcher; the host calls it when a conversion starts, about once a second while it runs,
// and when it ends, on the thread that converts: PDFs saved from several threads call it from
// each of them, at the same time. SetPdfWorkers may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace docmill::dochost {

struct TConversionState {
  std::string format;  // what is being made: "docx", "doc" or "pdf"
  int elapsedSeconds = 0;
  int timeLimit = 0;      // seconds before the conversion is given up
  bool finished = false;  // the last call for this conversion, whether it succeeded or not
  int pagesDone = 0;      // pages of a PDF written so far, where the converter reports them
  int pageCount = 0;      // the PDF's pages once the converter knows them, else 0
  // When finished: the long tables that were laid out as tables cut at their page breaks,
  // for speed, in a copy only the converter sees (the PDF looks the same either way).
  int tablesCut = 0;
};

using ConversionWatcher = std::function<void(const TConversionState& state)>;

// Installs the watcher for all later conversions of this process; an empty one removes it.
void SetConversionWatcher(ConversionWatcher watcher);

// Lays out the .docx file `documentPath`, as written, as the PDF `pdfPath`, for a program that
// keeps both: the document is not opened again. `timeLimit` seconds, or 0 for the limit a save
// under a .pdf name takes for a document of that size. Raises EAutomationError
// "Cannot save \"pdfPath\": …" naming the cause; a failed conversion leaves no file at pdfPath.
void SaveFileAsPdf(const std::string& documentPath, const std::string& pdfPath, int timeLimit = 0);

// How many LibreOffice processes this process keeps running to make PDFs: conversions from
// several threads run side by side up to this many, and each later PDF skips the office's
// start. 0 starts a fresh LibreOffice for each conversion instead, as happens anyway when
// LibreOffice's remote interface (python3-uno) is not installed. The default is a few,
// fewer where memory or cores are scarce.
void SetPdfWorkers(int workers);
// The number SetPdfWorkers set, or the default one when it was not called.
int PdfWorkers();

}  // namespace docmill::dochost
