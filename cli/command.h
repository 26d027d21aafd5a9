// Subcommands of the docmill command. Each subcommand's file defines one TCommandRegistration
// at namespace scope that adds the subcommand to the application.
#pragma once

#include <CLI/CLI.hpp>

#include "docmill/dochost/automation.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace docmill::cli {

using CommandSetup = std::function<void(CLI::App& app)>;

inline std::vector<CommandSetup>& CommandSetups() {
  static std::vector<CommandSetup> setups;
  return setups;
}

struct TCommandRegistration {
  explicit TCommandRegistration(CommandSetup setup) { CommandSetups().push_back(std::move(setup)); }
};

// Seconds LibreOffice may take for a conversion, from DOCMILL_CONVERSION_TIMEOUT; 0 leaves
// the limit to the host.
inline int ConversionTimeLimitSetting() {
  if (const char* limit = std::getenv("DOCMILL_CONVERSION_TIMEOUT")) {
    char* end = nullptr;
    long seconds = std::strtol(limit, &end, 10);
    if (end != limit && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return static_cast<int>(seconds);
  }
  return 0;
}

// Errors go out on one line: a cause that spans lines is joined with "; ".
inline std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += "; ";
    else out += c;
  }
  return out;
}

// Opens `path` as a template in a hidden word processor, hands the application and the
// document to `work`, closes the document and quits, also on failure; errors leave as one
// line.
template <class Work>
void WithDocument(const std::string& path, Work&& work) {
  auto word = automation::CreateOleObject("Word.Application");
  try {
    word->SetVisible(false);
    auto document = word->Documents().Add(path);
    work(*word, *document);
    document->Close();
  } catch (const std::exception& e) {
    word->Quit();
    throw Exception(OneLine(e.what()));
  }
  word->Quit();
}

}  // namespace docmill::cli
