// Conversion between the old binary Word format and .docx through LibreOffice, the only
// office program the host ever starts. It is optional: without it a .doc template or
// result fails with a clear message. Each conversion runs soffice headless in a private
// working folder (its own profile, so it never touches or waits for a user's LibreOffice),
// as a child process started without a shell and killed after a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "docmill/dochost/conversion.h"

namespace docmill::dochost {

// The path of soffice found on PATH, empty when LibreOffice is not installed.
std::filesystem::path FindConverter();

// Converts `input` into `output` in the format named by `format` ("docx", "doc" or "pdf"),
// giving soffice `timeLimit` seconds. `output` is written in place (callers that need
// atomicity pass a temporary path). Raises docmill::Exception whose message is the cause
// only, for the caller to prefix with the file it concerns: LibreOffice missing, timed out,
// or unable to convert.
void ConvertDocument(const std::filesystem::path& input, const std::string& format, const std::filesystem::path& output,
                     int timeLimit);

// Hands `state` to the watcher the program installed (SetConversionWatcher), if any.
void ReportConversion(const TConversionState& state);

// Seconds a conversion may take before soffice is killed: `setting` (the host's option) where
// it sets one, else kConversionTimeLimit.
inline constexpr int kConversionTimeLimit = 180;
int ConversionTimeLimit(int setting);
// The same for a .docx of `documentBytes` bytes laid out as a PDF. LibreOffice's layout of
// long tables takes minutes (8½ for a table of 10 000 rows, some 170 KB of .docx since
// copied rows compress well), so unless the setting fixes it the limit grows by
// kPdfSecondsPerMegabyte for each megabyte of .docx: some four times what that table took.
inline constexpr int kPdfSecondsPerMegabyte = 12000;
int PdfConversionTimeLimit(int setting, std::uintmax_t documentBytes);

}  // namespace docmill::dochost
