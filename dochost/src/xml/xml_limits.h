// What every XML part the host parses must satisfy, checked when the part is loaded so that
// nothing later meets input it cannot handle: bytes that are not the UTF-8 they claim to be,
// and elements nested deeper than the host's walks over the tree (and the readers its
// output is made for) allow, attributes given twice and characters XML does not allow.
// Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docmill::dochost {

// The deepest nesting of elements a part may have, its document element being level 1.
// Real documents stay below 50; readers built on libxml2 (python-docx, xmllint) refuse
// anything much deeper than this, so a deeper part could not be read back anyway.
inline constexpr uint32_t kMaxElementDepth = 256;

// Whether an XML parser reads the bytes as UTF-8: no UTF-16 or UTF-32 byte order mark or
// pattern, no Latin-1 declaration (the same guess pugixml makes).
bool ReadsAsUtf8(std::string_view bytes);

// The first byte where `bytes` stop being UTF-8, with what is wrong there.
struct TUtf8Fault {
  size_t offset;
  const char* cause;  // "a stray continuation byte", "a truncated sequence", ...
};
std::optional<TUtf8Fault> FindUtf8Fault(std::string_view bytes);

// Raises Exception "PART: invalid UTF-8 at byte offset N (CAUSE)" when the part is read as
// UTF-8 and is not.
void CheckPartEncoding(const std::string& part, std::string_view bytes);

// Raises Exception naming the part when the parsed part is not what XML 1.0 allows though
// pugixml read it, or is more than the host's walks can take: "PART: elements nested deeper
// than N levels", "PART: the attribute NAME twice on ELEMENT (near byte offset N)", "PART: a
// character XML does not allow (U+0001) in ELEMENT (near byte offset N)". Walks without
// recursion.
void CheckPartTree(const std::string& part, const pugi::xml_document& xml, uint32_t limit = kMaxElementDepth);

}  // namespace docmill::dochost
