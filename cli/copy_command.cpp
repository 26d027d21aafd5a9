// docmill copy IN OUT: makes a new document from a template and saves it, as a report build
// does before and after filling. A quick check that a template opens and saves intact.
#include <memory>
#include <string>

#include "command.h"
#include "docmill/dochost/automation.h"

namespace docmill::cli {
namespace {

void Copy(const std::string& input, const std::string& output) {
  WithDocument(input, [&](automation::IApplication&, automation::IDocument& document) { document.SaveAs(output); });
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("copy", "Make a new document from a template and save it unchanged");
  auto input = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  cmd->add_option("IN", *input, "the template (.docx, .dotx, .docm, .dotm; .doc through LibreOffice)")->required();
  cmd->add_option("OUT", *output, "the document to write (.docx; .doc through LibreOffice)")->required();
  cmd->callback([input, output] { Copy(*input, *output); });
});

}  // namespace
}  // namespace docmill::cli
