// LibreOffice's remote interface reached through its Python binding: a small script that
// keeps one connection to a running office and converts the documents it is handed.
#pragma once

#include <filesystem>

namespace docmill::dochost {

// The script's source, run as `python3 -c SCRIPT PIPE` with PIPE the office's pipe name.
extern const char* const kUnoBridgeScript;

// The Python that has LibreOffice's binding, empty when the binding is not installed.
std::filesystem::path UnoPython();

}  // namespace docmill::dochost
