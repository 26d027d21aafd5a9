// Conversions the host hands to LibreOffice (a .doc template or result, a .pdf result) take
// from seconds to minutes. A program that wants to show that one is running installs a
// watcher; the host calls it when a conversion starts, about once a second while it runs,
// and when it ends, on the thread that converts.
#pragma once

#include <functional>
#include <string>

namespace docmill::dochost {

struct TConversionState {
  std::string format;  // what is being made: "docx", "doc" or "pdf"
  int elapsedSeconds = 0;
  int timeLimit = 0;      // seconds before the conversion is given up
  bool finished = false;  // the last call for this conversion, whether it succeeded or not
};

using ConversionWatcher = std::function<void(const TConversionState& state)>;

// Installs the watcher for all later conversions of this process; an empty one removes it.
void SetConversionWatcher(ConversionWatcher watcher);

// Lays out the .docx file `documentPath`, as written, as the PDF `pdfPath`, for a program that
// keeps both: the document is not opened again. `timeLimit` seconds, or 0 for the limit a save
// under a .pdf name takes for a document of that size. Raises EAutomationError
// "Cannot save \"pdfPath\": …" naming the cause; a failed conversion leaves no file at pdfPath.
void SaveFileAsPdf(const std::string& documentPath, const std::string& pdfPath, int timeLimit = 0);

}  // namespace docmill::dochost
