// What docmill check says of a data file's picture bindings: a picture folder that does not
// exist, and a picture a variable names by a path that is not in it. Each problem is one
// message; the bindings' shapes are docmill build's (media_bindings.h).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace docmill::cli {

// `picturesDir` is --pictures, empty for the data file's folder.
std::vector<std::string> CheckPictureBindings(const nlohmann::json& data, const std::string& dataPath,
                                              const std::string& picturesDir);

}  // namespace docmill::cli
