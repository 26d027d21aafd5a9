// The WordprocessingML vocabulary a story works in: the main namespace's element names in a
// document's own prefix, and reading and writing the text of its text elements (w:t,
// w:delText, w:instrText). Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace docmill::dochost {

// The characters that stand for a story's non-text content in its text, as the word
// processor's object model reads them.
constexpr char16_t kObjectChar = u'\x01';     // a drawing, picture, embedded object or formula
constexpr char16_t kNoteReference = u'\x02';  // a footnote's or endnote's reference mark
constexpr char16_t kTab = u'\t';
constexpr char16_t kLineBreak = u'\v';
constexpr char16_t kPageBreak = u'\f';
constexpr char16_t kParagraphMark = u'\r';
constexpr char16_t kColumnBreak = u'\x0e';
constexpr char16_t kFieldBegin = u'\x13';
constexpr char16_t kFieldSeparator = u'\x14';
constexpr char16_t kFieldEnd = u'\x15';
constexpr char16_t kNonBreakingHyphen = u'\x1e';
constexpr char16_t kOptionalHyphen = u'\x1f';

// Names of the main namespace's elements in one document's prefix, and of its attributes in
// theirs: the two differ in a part whose elements are in the default namespace, as the
// attributes, being qualified, still need a prefix bound to the namespace (`attributePrefix`,
// empty where the part binds none, and then its attributes are read unprefixed).
struct TWordNames {
  explicit TWordNames(const std::string& prefix) : TWordNames(prefix, prefix) {}
  TWordNames(const std::string& prefix, const std::string& attributePrefix)
      : p(prefix + "p"),
        r(prefix + "r"),
        t(prefix + "t"),
        tbl(prefix + "tbl"),
        tr(prefix + "tr"),
        tc(prefix + "tc"),
        body(prefix + "body"),
        pPr(prefix + "pPr"),
        rPr(prefix + "rPr"),
        sectPr(prefix + "sectPr"),
        bookmarkStart(prefix + "bookmarkStart"),
        bookmarkEnd(prefix + "bookmarkEnd"),
        tab(prefix + "tab"),
        br(prefix + "br"),
        tblGrid(prefix + "tblGrid"),
        gridCol(prefix + "gridCol"),
        space(prefix),
        attributeSpace(attributePrefix) {}
  std::string p, r, t, tbl, tr, tc, body, pPr, rPr, sectPr, bookmarkStart, bookmarkEnd, tab, br, tblGrid, gridCol;
  std::string space;           // the prefix with its colon, or empty
  std::string attributeSpace;  // the attributes' prefix with its colon, or empty
  std::string Name(const char* local) const { return space + local; }
  std::string Attribute(const char* local) const { return attributeSpace + local; }
};

// Whether an element's name is `expected`. Walks over the story ask this of nearly every
// node they pass, and the names are a few characters: compared here, without a call.
inline bool SameName(const char* name, const std::string& expected) {
  for (const char* e = expected.c_str(); *name == *e; ++name, ++e)
    if (!*e) return true;
  return false;
}

inline const char* LocalName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

inline bool LocalIs(pugi::xml_node n, const char* local) { return std::strcmp(LocalName(n.name()), local) == 0; }

inline bool EndsWith(const char* s, const char* suffix) {
  size_t a = std::strlen(s), b = std::strlen(suffix);
  return a >= b && std::strcmp(s + a - b, suffix) == 0;
}

inline bool IsElement(pugi::xml_node n) { return n.type() == pugi::node_element; }

// Appends UTF-8 text as UTF-16, line ends read as spaces (they are not Word's line ends
// inside w:t); gives the number of units appended.
inline int32_t AppendText(std::u16string& out, const char* utf8) {
  const size_t before = out.size();
  out.resize(before + std::strlen(utf8));  // never more units than bytes
  char16_t* o = out.data() + before;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    uint32_t c = *p++;
    if (c < 0x80) {
      *o++ = (c == '\n' || c == '\r') ? u' ' : static_cast<char16_t>(c);
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return static_cast<int32_t>(out.size() - before);
}

// The node that holds a w:t's text, read and written alike: its first text child, CDATA
// included, also once an edit has emptied it (child_value() would then skip to a later text
// child, one that writes never reach, and a replacement would find its text again forever).
inline pugi::xml_node TextData(pugi::xml_node t) {
  for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return c;
  return {};
}

std::u16string TextValue(pugi::xml_node t);

// The text itself when every character may be written (a tab, a break, a paragraph mark and
// the two special hyphens become elements of their own); otherwise a copy in `out` without
// the others.
const std::u16string& XmlSafe(const std::u16string& text, std::u16string& out);

void SetTextValue(pugi::xml_node t, const std::u16string& text);

// The most UTF-8 bytes one w:t written by the host holds. A longer text goes into several
// w:t of the same run, which Word reads as one text; readers built on libxml2 refuse a text
// node of ten million bytes.
constexpr size_t kTextPiece = 64 * 1024;

// Where the first piece of a long text ends: at most kTextPiece bytes of UTF-8, never inside
// a surrogate pair (of UTF-8: never inside a sequence).
size_t PieceEnd(std::u16string_view text, size_t from);
size_t PieceEnd(std::string_view text, size_t from);

// Sets the text of `t`, continued in new elements like it right after it where it is long;
// gives the last of them.
pugi::xml_node SetLongTextValue(pugi::xml_node t, const std::u16string& text);

// Appends what pugixml prints to a string.
class TStringWriter : public pugi::xml_writer {
 public:
  explicit TStringWriter(std::string& out) : fOut(out) {}
  void write(const void* data, size_t size) override { fOut.append(static_cast<const char*>(data), size); }

 private:
  std::string& fOut;
};

}  // namespace docmill::dochost
