/*
 * Settles the picture folder, then looks there for the file of each report variable's picture,
 * collecting messages instead of throwing and passing over bindings of another shape.
 */
#include "media_check.h"

#include <filesystem>

#include "texts.h"

namespace docmill::cli {

std::vector<std::string> CheckPictureBindings(const nlohmann::json& data, const std::string& dataPath,
                                              const std::string& picturesDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  fs::path folder = picturesDir;
  if (folder.empty()) {
    folder = dataPath.empty() || dataPath == "-" ? fs::path(".") : fs::path(dataPath).parent_path();
    // A bare "data.json" has an empty parent path, which is_directory would not accept.
    if (folder.empty()) folder = ".";
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    problems.push_back(TrFormat("the picture folder \"{}\" does not exist", folder.string()));
    // Stops here, as each relative path would fail for the same reason.
    return problems;
  }
  auto variables = data.find("variables");
  if (variables == data.end() || !variables->is_object()) return problems;
  for (const auto& [name, value] : variables->items()) {
    if (!value.is_object() || !value.contains("picture") || !value["picture"].is_string()) continue;
    const std::string path = value["picture"].get<std::string>();
    // A data: value holds the picture itself, and an empty one names none, so neither has a file
    // to find.
    if (path.empty() || path.rfind("data:", 0) == 0) continue;
    if (!fs::exists(folder / path, ec))
      problems.push_back(TrFormat("the picture \"{}\" of the variable \"{}\" is not in the picture folder \"{}\"", path,
                                  name, folder.string()));
  }
  return problems;
}

}  // namespace docmill::cli
