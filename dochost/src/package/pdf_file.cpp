// A PDF laid out from a .docx already written, for a program that keeps both: the file goes
// to LibreOffice as it stands, so the document is neither read nor written again. The PDF
// replaces its target as any save does: a failed conversion leaves nothing behind.
#include <cstdint>
#include <exception>
#include <filesystem>

#include "conversion/converter.h"
#include "docmill/dochost/automation.h"
#include "docmill/dochost/conversion.h"
#include "package/save_file.h"

namespace docmill::dochost {

namespace fs = std::filesystem;

void SaveFileAsPdf(const std::string& documentPath, const std::string& pdfPath, int timeLimit) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(documentPath, ec)) throw Exception("the document \"" + documentPath + "\" does not exist");
    if (FindConverter().empty())
      throw Exception("saving as .pdf needs LibreOffice, which is not installed (no soffice on PATH)");
    const std::uintmax_t bytes = fs::file_size(documentPath, ec);
    const fs::path target(pdfPath);
    TSaveFile converted(target, true);
    ConvertDocument(documentPath, "pdf", converted.Path(), PdfConversionTimeLimit(timeLimit, ec ? 0 : bytes));
    converted.ReplaceTarget(target);
  } catch (const std::exception& e) {
    throw automation::EAutomationError("Cannot save \"" + pdfPath + "\": " + e.what());
  }
}

}  // namespace docmill::dochost
