// Shared by the fuzz targets: a scratch folder per process, the one failure the host and
// the engine may raise (docmill::Exception; anything else stops the run), and the checks
// made on every saved package: it reopens with the same main-story text and its main part
// is well-formed XML 1.0 that holds each w:t's text in one node.
#pragma once

#include <algorithm>
#include <pugixml.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docmill/rtl/sysutils.h"
#include "package/package.h"

namespace docmill::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs one input: a docmill::Exception is an accepted outcome, any other exception a fault.
// DOCMILL_FUZZ_VERBOSE=1 prints the accepted errors, to see how far the seeds get.
template <class Work>
void Guarded(Work&& work) {
  try {
    work();
  } catch (const Exception& e) {
    static const bool verbose = std::getenv("DOCMILL_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "  refused: %s\n", e.what());
  } catch (const std::exception& e) {
    Fail(std::string("an exception other than docmill::Exception escaped: ") + e.what());
  } catch (...) { Fail("an exception of unknown type escaped"); }
}

// A folder of this process's own (parallel fuzzing jobs must not share files), removed at exit.
class TScratch {
 public:
  static TScratch& Get() {
    static TScratch scratch;
    return scratch;
  }
  std::filesystem::path Path(const std::string& name) const { return fDir / name; }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }

 private:
  TScratch() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "docmill-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("cannot create a scratch folder");
    fDir = pattern;
  }
  std::filesystem::path fDir;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path.string());
}

// Whether a code point may appear in an XML 1.0 document.
inline bool XmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads one UTF-8 sequence at `i`: its code point and length, or length 0 where the bytes
// are not UTF-8 (broken, cut or overlong sequences).
inline size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* c) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  *c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < n; ++k) {
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (t & 0x3F);
  }
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  return *c < kLeast[n] ? 0 : n;
}

// Gives the reason a main part is not sound, or the empty string: it is not a well-formed
// XML 1.0 document (pugixml is lenient where the standard is not: characters, character
// references, repeated attributes, several roots, so those are checked here), or, with
// `textNodes`, a w:t holds its text in several nodes (the word processor reads them all).
inline std::string PartFault(const std::string& xml, bool textNodes = true) {
  // Processing instructions, comments and CDATA sections are not scanned for references:
  // "&#1;" is plain text there.
  size_t literalEnd = 0;
  for (size_t i = 0; i < xml.size();) {
    if (i >= literalEnd)
      for (const auto& [open, close] : {std::pair{"<?", "?>"}, std::pair{"<!--", "-->"}, std::pair{"<![CDATA[", "]]>"}})
        if (xml.compare(i, std::strlen(open), open) == 0) {
          const size_t end = xml.find(close, i + std::strlen(open));
          literalEnd = end == std::string::npos ? xml.size() : end + std::strlen(close);
          break;
        }
    uint32_t c = 0;
    size_t n = DecodeUtf8(xml, i, &c);
    if (n == 0) return "bytes that are not UTF-8 at " + std::to_string(i);
    if (!XmlChar(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", c);
      return std::string("the character ") + code + " at " + std::to_string(i);
    }
    if (c == '&' && i >= literalEnd && i + 1 < xml.size() && xml[i + 1] == '#') {
      size_t j = i + 2;
      bool hex = j < xml.size() && xml[j] == 'x';
      if (hex) ++j;
      uint64_t v = 0;
      size_t digits = 0;
      for (; j < xml.size() && xml[j] != ';'; ++j, ++digits) {
        char d = xml[j];
        int x = d >= '0' && d <= '9'          ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                              : -1;
        if (x < 0 || x >= (hex ? 16 : 10)) return "a malformed character reference at " + std::to_string(i);
        v = std::min<uint64_t>(v * (hex ? 16 : 10) + static_cast<uint64_t>(x), 0x110000);
      }
      if (j >= xml.size() || digits == 0) return "a malformed character reference at " + std::to_string(i);
      if (!XmlChar(static_cast<uint32_t>(v))) return "a reference to a forbidden character at " + std::to_string(i);
    }
    i += n;
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration);
  if (!parsed) return std::string("pugixml: ") + parsed.description() + " at " + std::to_string(parsed.offset);
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) ++roots;
    else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return "text outside the root element";
  if (roots != 1) return std::to_string(roots) + " root elements";
  std::string fault;
  struct TWalker : pugi::xml_tree_walker {
    std::string* fault;
    bool textNodes;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
          if (std::string_view(a.name()) == b.name()) {
            *fault = std::string("the attribute ") + a.name() + " twice on " + node.name();
            return false;
          }
      const char* colon = std::strchr(node.name(), ':');
      if (textNodes && std::strcmp(colon ? colon + 1 : node.name(), "t") == 0) {
        int texts = 0;
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
          texts += c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata;
        if (texts > 1) {
          *fault = "a w:t with its text in " + std::to_string(texts) + " nodes";
          return false;
        }
      }
      return true;
    }
  } walker;
  walker.fault = &fault;
  walker.textNodes = textNodes;
  doc.traverse(walker);
  return fault;
}

// Whether the output made from this main part owes each w:t's text in one node: loading
// refuses what is not well-formed XML, but a w:t of the input that holds markup between its
// texts is written back as it was.
inline bool OwedWellFormed(const std::string& input) {
  pugi::xml_document doc;
  if (!doc.load_buffer(input.data(), input.size(), pugi::parse_default | pugi::parse_declaration)) return true;
  for (pugi::xpath_node t : doc.select_nodes("//*[local-name()='t']")) {
    int texts = 0;
    for (pugi::xml_node c = t.node().first_child(); c; c = c.next_sibling())
      texts += c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata;
    if (texts > 1) return false;
  }
  return true;
}

// The main part of a saved package.
inline std::string SavedMainPart(const std::filesystem::path& path) {
  std::unique_ptr<dochost::TPackage> package = dochost::TPackage::Open(path.string());
  return package->ReadPart(package->MainPartName());
}

// Saves the document to `path` and checks the result: a package that opens again with the
// same main-story text and a well-formed main part (see PartFault), whose w:t each hold their
// text in one node when `wellFormed` (the input's did).
inline std::shared_ptr<automation::IDocument> SaveAndCheck(automation::IApplication& word,
                                                           automation::IDocument& document,
                                                           const std::filesystem::path& path, bool wellFormed) {
  std::string text = document.Range()->Text();
  document.SaveAs(path.string());
  std::string main;
  try {
    main = SavedMainPart(path);
  } catch (const Exception& e) { Fail(std::string("the saved package cannot be read: ") + e.what()); }
  if (std::string fault = PartFault(main, wellFormed); !fault.empty())
    Fail("the saved main part is not sound: " + fault);
  std::shared_ptr<automation::IDocument> reopened;
  try {
    reopened = word.Documents().Add(path.string());
  } catch (const Exception& e) { Fail(std::string("the saved package does not open again: ") + e.what()); }
  if (std::string again = reopened->Range()->Text(); again != text) {
    const size_t at = std::mismatch(text.begin(), text.end(), again.begin(), again.end()).first - text.begin();
    Fail("the saved package reopens with another main-story text, from byte " + std::to_string(at) + ": \"" +
         text.substr(at, 60) + "\" in memory, \"" + again.substr(at, 60) + "\" saved");
  }
  return reopened;
}

// Opens a report a build wrote and checks its main part as PartFault does (`wellFormed` as for
// SaveAndCheck); gives the document, open in `word`.
inline std::shared_ptr<automation::IDocument> OpenBuiltReport(automation::IApplication& word,
                                                              const std::filesystem::path& result, bool wellFormed) {
  std::shared_ptr<automation::IDocument> document;
  try {
    document = word.Documents().Add(result.string());
  } catch (const Exception& e) { Fail(std::string("the built report does not open: ") + e.what()); }
  if (std::string fault = PartFault(SavedMainPart(result), wellFormed); !fault.empty())
    Fail("the built report's main part is not sound: " + fault);
  return document;
}

}  // namespace docmill::fuzz
