// docmill scan TEMPLATE: the report variables and bands the engine finds in a template.
#include <fmt/core.h>

#include "command.h"
#include "docmill/engine/doc_mill.h"
#include "texts.h"

namespace docmill::cli {
namespace {

// Thrown from the handler once the template has been read: nothing is to be written.
struct TScanDone {};

void Scan(const std::string& templatePath) {
  TDocMill mill;
  mill.SetTemplateDocFileName(templatePath);
  mill.SetShowResult(false);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&mill](TObject*) {
    const TParams& vars = mill.ReportVars();
    for (int i = 0; i < vars.Count(); ++i) fmt::print("{}\n", vars.Items(i)->Name());
    for (int i = 1; i <= mill.BandCount(); ++i) {
      const TDataBand& band = *mill.BandAt(i);
      std::string variables;
      for (int k = 1; k <= band.VariableCount(); ++k) variables += " " + band.VariableName(k);
      fmt::print("{}\n", TrFormat("band {}: bookmark {}, counter {}, variables{}", band.Name(), band.RowBookmark(),
                                  band.CounterName(), variables));
    }
    throw TScanDone{};
  }));
  try {
    mill.Build();
  } catch (const TScanDone&) {
  } catch (...) {
    mill.Quit();
    throw;
  }
  mill.Quit();
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("scan", "List the report variables and bands of a template");
  auto templatePath = std::make_shared<std::string>();
  cmd->add_option("TEMPLATE", *templatePath, "the template (.docx)")->required();
  cmd->callback([templatePath] { Scan(*templatePath); });
});

}  // namespace
}  // namespace docmill::cli
