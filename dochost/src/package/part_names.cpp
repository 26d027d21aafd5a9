/*
 * Turns relationship targets into part names and maps parts to their .rels parts and back, purely
 * on strings. FolderOf gives the base that ResolvePartName puts in front of a relative target.
 * RelationshipsPartOf and SourceOfRelationships are inverses for ordinary part names. Nothing here
 * checks that a part exists.
 */
#include "package/part_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace docmill::dochost {

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string ResolvePartName(const std::string& base, const std::string& target) {
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    // A '%' without two hex digits after it stays as it is.
    if (target[i] == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      decoded += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += target[i];
    }
  }
  // A leading slash makes the target absolute, so `base` is ignored: "word/" with
  // "../media/a%20b.png" ends as "media/a b.png".
  std::string joined = !decoded.empty() && decoded[0] == '/' ? decoded : base + decoded;
  std::vector<std::string> segments;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(pos, slash - pos);
    if (segment == "..") {
      // At the root there is nothing to drop, so an extra ".." has no effect.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::string FolderOf(const std::string& part) {
  size_t slash = part.rfind('/');
  // The slash is kept because ResolvePartName appends the target directly.
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelationshipsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

std::string SourceOfRelationships(const std::string& relsPart) {
  size_t at = relsPart.rfind("_rels/");
  if (at == std::string::npos || relsPart.size() < 5 || relsPart.compare(relsPart.size() - 5, 5, ".rels") != 0)
    return {};
  // For "word/_rels/document.xml.rels", `at` is 5 and 28 - 5 - 6 - 5 = 12 characters remain:
  // "document.xml".
  return relsPart.substr(0, at) + relsPart.substr(at + 6, relsPart.size() - at - 6 - 5);
}

std::string Extension(const std::string& part) {
  size_t dot = part.rfind('.');
  size_t slash = part.rfind('/');
  // A dot before the last slash belongs to a folder.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(part.substr(dot + 1));
}

}  // namespace docmill::dochost
