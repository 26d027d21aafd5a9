// docmill find FILE PATTERN [--wildcards]: one find series over a document, set up as the
// engine sets up its searches, printing each occurrence's start position, a tab and its text.
// Shows what the engine will see when it looks for a placeholder.
#include <fmt/core.h>

#include <memory>
#include <string>

#include "command.h"
#include "docmill/dochost/automation.h"
#include "docmill/dochost/find_setup.h"
#include "texts.h"

namespace docmill::cli {
namespace {

struct TFindOptions {
  std::string file;
  std::string pattern;
  bool wildcards = false;
};

void Find(const TFindOptions& options) {
  WithDocument(options.file, [&](automation::IApplication& word, automation::IDocument& document) {
    automation::IFind& find = automation::SetUpFind(word.Selection().Find(), options.pattern, options.wildcards);
    // A series visits each occurrence once; more hits than characters means it never ends.
    const int64_t limit = int64_t{document.Range()->End()} + 1;
    int64_t found = 0;
    while (find.Execute()) {
      if (++found > limit) throw Exception(TrFormat("the search did not come to an end after {} hits", limit));
      auto& selection = word.Selection();
      fmt::print("{}\t{}\n", selection.Start(), selection.Text());
    }
  });
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd =
      app.add_subcommand("find", "List the occurrences of a search text in a document, one a line: start, tab, text");
  auto options = std::make_shared<TFindOptions>();
  cmd->add_option("FILE", options->file, "the document or template")->required();
  cmd->add_option("PATTERN", options->pattern, "the search text")->required();
  cmd->add_flag("--wildcards", options->wildcards,
                "the search text uses the wildcard syntax ([a-z], @, {1}, \\ before a literal sign)");
  cmd->callback([options] { Find(*options); });
});

}  // namespace
}  // namespace docmill::cli
