#include "xml/xml_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

namespace {

bool EqualsIgnoringCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The encoding named by an XML declaration at the start of `bytes`, empty when none.
std::string_view DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return {};
  std::string_view declaration = bytes.substr(0, bytes.find("?>"));
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  auto skipSpace = [&] {
    while (at < declaration.size() &&
           (declaration[at] == ' ' || declaration[at] == '\t' || declaration[at] == '\r' || declaration[at] == '\n'))
      ++at;
  };
  skipSpace();
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  skipSpace();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const char quote = declaration[at++];
  size_t end = declaration.find(quote, at);
  return end == std::string_view::npos ? std::string_view() : declaration.substr(at, end - at);
}

}  // namespace

bool ReadsAsUtf8(std::string_view bytes) {
  if (bytes.size() < 4) return true;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Byte order marks and the first "<" in a wider encoding.
  if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE)) return false;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return false;
  if ((b(0) == 0 && b(1) == '<') || (b(0) == '<' && b(1) == 0)) return false;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') return false;
  std::string_view encoding = DeclaredEncoding(bytes);
  return !EqualsIgnoringCase(encoding, "iso-8859-1") && !EqualsIgnoringCase(encoding, "latin1");
}

std::optional<TUtf8Fault> FindUtf8Fault(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // Most of a part is ASCII: skip it eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0xC0) return TUtf8Fault{i, "a stray continuation byte"};
    if (c < 0xC2) return TUtf8Fault{i, "an overlong form"};
    if (c > 0xF4) return TUtf8Fault{i, "a byte that never occurs in UTF-8"};
    const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (size_t k = 1; k < length; ++k)
      if (i + k >= size || (p[i + k] & 0xC0) != 0x80) return TUtf8Fault{i, "a truncated sequence"};
    const unsigned char second = p[i + 1];
    if ((c == 0xE0 && second < 0xA0) || (c == 0xF0 && second < 0x90)) return TUtf8Fault{i, "an overlong form"};
    if (c == 0xED && second >= 0xA0) return TUtf8Fault{i, "an encoded surrogate"};
    if (c == 0xF4 && second >= 0x90) return TUtf8Fault{i, "a code point beyond U+10FFFF"};
    i += length;
  }
  return std::nullopt;
}

void CheckPartEncoding(const std::string& part, std::string_view bytes) {
  if (!ReadsAsUtf8(bytes)) return;
  if (auto fault = FindUtf8Fault(bytes))
    throw Exception(part + ": invalid UTF-8 at byte offset " + std::to_string(fault->offset) + " (" + fault->cause +
                    ")");
}

namespace {

// The first character of `text` that XML 1.0 does not allow, as a code point, or -1: C0
// controls but tab, line feed and carriage return, the noncharacters U+FFFE and U+FFFF, and
// surrogates. pugixml turns a character reference such as &#1; into that character, so this
// also catches the references.
int32_t ForbiddenCharacter(const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c < 0x20 && *c != '\t' && *c != '\n' && *c != '\r') return *c;
    if (*c == 0xEF && c[1] == 0xBF && (c[2] == 0xBE || c[2] == 0xBF)) return c[2] == 0xBE ? 0xFFFE : 0xFFFF;
    if (*c == 0xED && c[1] >= 0xA0 && c[1] <= 0xBF) return 0xD800 + ((c[1] & 0x1F) << 6) + (c[2] & 0x3F);
  }
  return -1;
}

[[noreturn]] void Refuse(const std::string& part, pugi::xml_node at, const std::string& what) {
  pugi::xml_node element = at.type() == pugi::node_element ? at : at.parent();
  const std::string where = at.type() == pugi::node_declaration ? "the XML declaration"
                            : *element.name()                   ? element.name()
                                                                : "the document";
  std::string message = part + ": " + what + " " + where;
  if (ptrdiff_t offset = at.offset_debug(); offset >= 0)
    message += " (near byte offset " + std::to_string(offset) + ")";
  throw Exception(message);
}

void CheckNode(const std::string& part, pugi::xml_node n) {
  auto checkText = [&](const char* text, const std::string& where) {
    if (int32_t c = ForbiddenCharacter(text); c >= 0)
      Refuse(part, n, fmt::format("a character XML does not allow (U+{:04X}) {}", c, where));
  };
  // Every node: texts, comments and the declaration as well as elements (with
  // parse_embed_pcdata an element's only text is its value).
  checkText(n.name(), "in the name of");
  checkText(n.value(), n.type() == pugi::node_comment ? "in a comment in" : "in the text of");
  size_t count = 0;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute(), ++count) {
    checkText(a.name(), "in an attribute's name of");
    checkText(a.value(), std::string("in the attribute ") + a.name() + " of");
  }
  if (count < 2) return;
  // Elements carry a handful of attributes; a sorted copy keeps a fuzzed one with thousands cheap.
  std::vector<const char*> names;
  names.reserve(count);
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) names.push_back(a.name());
  std::sort(names.begin(), names.end(), [](const char* x, const char* y) { return std::strcmp(x, y) < 0; });
  for (size_t i = 1; i < names.size(); ++i)
    if (std::strcmp(names[i - 1], names[i]) == 0)
      Refuse(part, n, std::string("the attribute ") + names[i] + " twice on");
}

}  // namespace

void CheckPartTree(const std::string& part, const pugi::xml_document& xml, uint32_t limit) {
  // pugixml reads a fragment as readily as a document: XML has one root element and no text
  // beside it.
  int roots = 0;
  for (pugi::xml_node n = xml.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++roots;
    const bool text = n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
    if (text && std::string_view(n.value()).find_first_not_of(" \t\r\n") != std::string_view::npos)
      Refuse(part, n, "text outside the root element of");
  }
  if (roots != 1) throw Exception(part + ": " + std::to_string(roots) + " root elements where XML has one");
  // Only elements have children, so the depth of a node is its number of element ancestors
  // plus one.
  uint32_t depth = 1;
  pugi::xml_node n = xml.first_child();
  while (n) {
    if (depth > limit && n.type() == pugi::node_element)
      throw Exception(part + ": elements nested deeper than " + std::to_string(limit) + " levels");
    CheckNode(part, n);
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      ++depth;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
      if (n == xml) return;
    }
    if (n) n = n.next_sibling();
  }
}

}  // namespace docmill::dochost
