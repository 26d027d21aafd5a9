#include "story.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "docmill/dochost/automation.h"
#include "matcher.h"
#include "xml_limits.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
// Whitespace, comments, processing instructions and the doctype become nodes of the tree, so what
// the story does not read is still there to be written back, and the constructor can see a doctype
// and refuse it.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata |
                                   pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments |
                                   pugi::parse_doctype;

const char* LocalName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

bool LocalIs(pugi::xml_node n, const char* local) { return std::strcmp(LocalName(n.name()), local) == 0; }

bool EndsWith(const char* s, const char* suffix) {
  size_t a = std::strlen(s), b = std::strlen(suffix);
  return a >= b && std::strcmp(s + a - b, suffix) == 0;
}

bool IsElement(pugi::xml_node n) { return n.type() == pugi::node_element; }

// Appends UTF-8 text as UTF-16, line ends read as spaces (they are not Word's line ends
// inside w:t); gives the number of units appended.
int32_t AppendText(std::u16string& out, const char* utf8) {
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
    // The lead byte gives how many bytes follow, and the loop stops early at one that is no
    // continuation byte, the final NUL included. E2 82 AC goes 0x02, then 0x82, then 0x20AC.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00: two units from
      // four bytes.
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
pugi::xml_node TextData(pugi::xml_node t) {
  for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return c;
  return {};
}

std::u16string TextValue(pugi::xml_node t) {
  std::u16string out;
  AppendText(out, TextData(t).value());
  return out;
}

// The text itself when every character may be written (a tab, a break, a paragraph mark and
// the two special hyphens become elements of their own); otherwise a copy in `out` without
// the others.
const std::u16string& XmlSafe(const std::u16string& text, std::u16string& out) {
  // Units that ReplaceText turns into elements pass here; a line feed (10) is not among them and
  // is dropped. A surrogate passes only next to its other half, since a lone one stands for no
  // character.
  auto bad = [&](size_t i) {
    char16_t c = text[i];
    if (c < 0x20) return c != 9 && c != 11 && c != 12 && c != 13 && c != 14 && c != 30 && c != 31;
    if (c == 0xFFFE || c == 0xFFFF) return true;
    if (c >= 0xD800 && c < 0xDC00) return !(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000);
    if (c >= 0xDC00 && c < 0xE000) return !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00);
    return false;
  };
  size_t i = 0;
  while (i < text.size() && !bad(i)) ++i;
  // The result refers to one of the two arguments, so both must outlive it.
  if (i == text.size()) return text;
  out.assign(text, 0, i);
  for (; i < text.size(); ++i)
    if (!bad(i)) out += text[i];
  return out;
}

void SetTextValue(pugi::xml_node t, const std::u16string& text) {
  pugi::xml_node data = TextData(t);
  if (!data) data = t.append_child(pugi::node_pcdata);
  data.set_value(Utf16ToUtf8(text).c_str());
  // Without this a reader may drop spaces at the text's ends; a value already there is kept.
  if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

// The most UTF-8 bytes one w:t written by the host holds. A longer text goes into several
// w:t of the same run, which Word reads as one text; readers built on libxml2 refuse a text
// node of ten million bytes.
constexpr size_t kTextPiece = 64 * 1024;

// Where the first piece of a long text ends: at most kTextPiece bytes of UTF-8, never inside
// a surrogate pair.
size_t PieceEnd(std::u16string_view text, size_t from) {
  // The test i > from lets the first character in whatever its size, so a piece is not empty and
  // callers advance. Of 30000 three-byte characters the first piece takes 21845, which is 65535
  // bytes.
  size_t bytes = 0, i = from;
  while (i < text.size()) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    const size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + size > kTextPiece && i > from) break;
    bytes += size;
    i += pair ? 2 : 1;
  }
  return i;
}

// The same for UTF-8: never inside a sequence.
size_t PieceEnd(std::string_view text, size_t from) {
  size_t end = from + kTextPiece;
  if (end >= text.size()) return text.size();
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Sets the text of `t`, continued in new elements like it right after it where it is long;
// gives the last of them.
pugi::xml_node SetLongTextValue(pugi::xml_node t, const std::u16string& text) {
  size_t end = PieceEnd(text, 0);
  if (end == text.size()) {
    SetTextValue(t, text);
    return t;
  }
  SetTextValue(t, text.substr(0, end));
  pugi::xml_node last = t;
  for (size_t from = end; from < text.size(); from = end) {
    end = PieceEnd(text, from);
    last = t.parent().insert_child_after(t.name(), last);
    for (pugi::xml_attribute a : t.attributes()) last.append_copy(a);
    SetTextValue(last, text.substr(from, end - from));
  }
  return last;
}

// Appends what pugixml prints to a string of the caller's, which must outlive the writer.
class TStringWriter : public pugi::xml_writer {
 public:
  explicit TStringWriter(std::string& out) : fOut(out) {}
  void write(const void* data, size_t size) override { fOut.append(static_cast<const char*>(data), size); }

 private:
  std::string& fOut;
};

}  // namespace

// What the pasted copies of one clipboard row share: the row's XML cut around its texts,
// and its paragraphs' flattened text with each piece's w:t number.
struct TRowTemplate {
  // The template's own copy, kept in the story's holder; Materialize copies it to make a pasted
  // row real.
  pugi::xml_node row;
  bool usable = false;
  std::vector<TParagraphText> paragraphs;
  std::vector<std::vector<int32_t>> numbers;  // per paragraph and segment: the w:t number, -1 if none
  // Per paragraph: whether it is the last of its cell, so that its mark reads as a cell end.
  std::vector<char> cellEnd;
  std::vector<int32_t> lengths;     // of the row's units: its paragraphs, then its mark
  std::vector<std::string> texts;   // the w:t texts, UTF-8
  std::vector<std::string> pieces;  // the row's XML before, between and after them
  // Per text, the markup that ends its element and starts another like it, which a long
  // text is cut by; empty where the element's start tag is not right before its text.
  std::vector<std::string> continuations;
};

// Element names with the part's own prefix, built once so that walks compare whole strings. The
// prefix w: gives w:p and w:tbl; with a default namespace the prefix is empty and the names are p
// and tbl.
struct TStory::TNames {
  explicit TNames(const std::string& prefix)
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
        space(prefix) {}
  std::string p, r, t, tbl, tr, tc, body, pPr, rPr, sectPr, bookmarkStart, bookmarkEnd, tab, br;
  std::string space;  // the prefix with its colon, or empty
  std::string Name(const char* local) const { return space + local; }
};

void TClipboard::Clear() {
  // A row with owned 0 belongs to a cached template that later pastes still use, so it stays in
  // the holder. The rows go before the owner is released, since they live in its tree.
  if (owner)
    for (size_t i = 0; i < rows.size(); ++i)
      if (i >= owned.size() || owned[i]) owner->fHolder.remove_child(rows[i]);
  owned.clear();
  owner.reset();
  rows.clear();
  lengths.clear();
  templates.clear();
  sources.clear();
  text.clear();
  hasIds = false;
}

// ---------------------------------------------------------------------------------------
// Loading and the unit index

namespace {

// Brings every text element (w:t, w:delText, w:instrText) to what the story reads and writes:
// one text node. A CDATA section is only another spelling of a text and becomes plain text
// (written back escaped, the same text); texts split by comments or processing instructions
// are joined. An element inside a text element is no WordprocessingML, and the story could
// not keep its place: that is refused, the reason given back.
std::string OneTextPerTextElement(pugi::xml_node root, const std::string (&textNames)[3]) {
  // The walk only collects and the changes come after it, so it does not stand on a node that is
  // being removed.
  std::vector<pugi::xml_node> holders;
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element)
      for (const std::string& name : textNames)
        if (name == n.name()) {
          holders.push_back(n);
          break;
        }
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  for (pugi::xml_node holder : holders) {
    pugi::xml_node first = holder.first_child();
    // Already one plain text, or nothing at all. A holder with the text ab, a comment and a CDATA
    // section c goes on and becomes the one text abc.
    if (!first || (!first.next_sibling() && first.type() == pugi::node_pcdata)) continue;
    std::string text;
    for (pugi::xml_node c = holder.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) {
        std::string where = std::string(holder.name()) + " holds the element " + c.name() + ", where only text may stand";
        if (ptrdiff_t offset = c.offset_debug(); offset >= 0) where += " (near byte offset " + std::to_string(offset) + ")";
        return where;
      }
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    while (holder.first_child()) holder.remove_child(holder.first_child());
    holder.append_child(pugi::node_pcdata).set_value(text.c_str());
  }
  return {};
}

}  // namespace

TStory::TStory(const std::string& documentXml, const std::string& partName, bool storyPart) {
  const std::string part = !storyPart ? std::string("The main document part") : "The part \"/" + partName + "\"";
  pugi::xml_parse_result result =
      fXml.load_buffer(documentXml.data(), documentXml.size(), kParseOptions, pugi::encoding_auto);
  if (!result)
    throw EAutomationError(part + " is not well-formed XML: " + result.description() + " at offset " +
                           std::to_string(result.offset));
  // The walks over the tree below recurse once per level; the limit keeps them shallow.
  try {
    CheckPartTree(partName, fXml);
  } catch (const Exception& e) { throw EAutomationError(e.what()); }
  // A part in another encoding (UTF-16, ISO-8859-1) is held, and written back, in UTF-8.
  if (result.encoding != pugi::encoding_utf8)
    for (pugi::xml_node n = fXml.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_declaration && n.attribute("encoding")) n.attribute("encoding") = "UTF-8";
  for (pugi::xml_node n = fXml.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype)
      throw EAutomationError(part + " declares a DTD, which a word-processing document must not");
  pugi::xml_node root = fXml.document_element();
  std::string prefix;
  // The first declaration of either namespace decides: xmlns:w gives the prefix w: and a plain
  // xmlns gives none. The names built from it must match how this part spells them.
  for (pugi::xml_attribute a : root.attributes()) {
    if (std::strcmp(a.value(), kWordNamespace) != 0 && std::strcmp(a.value(), kStrictWordNamespace) != 0) continue;
    const char* name = a.name();
    if (std::strncmp(name, "xmlns:", 6) == 0) prefix = std::string(name + 6) + ":";
    else if (std::strcmp(name, "xmlns") == 0) prefix.clear();
    break;
  }
  fNames = std::make_unique<TNames>(prefix);
  if (storyPart) {
    if (!LocalIs(root, "hdr") && !LocalIs(root, "ftr") && !LocalIs(root, "footnotes") && !LocalIs(root, "endnotes"))
      throw EAutomationError(part + " is not a header, footer, footnotes or endnotes part");
    fBody = root;
  } else if (!LocalIs(root, "document") || !(fBody = root.child(fNames->body.c_str()))) {
    throw EAutomationError("The main document part has no document body");
  }
  {
    const std::string texts[] = {fNames->t, fNames->Name("delText"), fNames->Name("instrText")};
    if (std::string fault = OneTextPerTextElement(fXml, texts); !fault.empty())
      throw EAutomationError(partName + ": " + fault);
  }
  // Beside the root rather than under it, so that walks of fBody do not meet the rows kept here;
  // TBodySource leaves the element out of what it writes.
  fHolder = fXml.append_child("docmill-clipboard");
  std::vector<TUnitId> units;
  BuildUnits(fBody, units, true);
  fUnits.InsertBefore(0, units);
  ScanIds(root);
  // Word writes a paragraph after every body-level table; keep that true for what we save.
  pugi::xml_node last;
  // Section properties and bookmark ends do not count as content, so a table followed by them
  // still counts as last.
  for (pugi::xml_node n = fBody.last_child(); n; n = n.previous_sibling())
    if (IsElement(n) && !Is(n, fNames->sectPr) && !Is(n, fNames->bookmarkEnd)) {
      last = n;
      break;
    }
  if (!last || Is(last, fNames->tbl)) {
    pugi::xml_node sect = fBody.child(fNames->sectPr.c_str());
    pugi::xml_node p =
        sect ? fBody.insert_child_before(fNames->p.c_str(), sect) : fBody.append_child(fNames->p.c_str());
    fUnits.InsertBefore(fUnits.Count(), {NewUnit(p)});
    fAddedParagraph = p;  // written only once the document is edited
  }
}

TStory::~TStory() = default;

bool TStory::Is(pugi::xml_node n, const std::string& name) const { return std::strcmp(n.name(), name.c_str()) == 0; }

// Tells by the end of the name: pPr, tcPr, sectPr, tblPrEx and tblGrid all match. These hold
// settings rather than content, and the unit walks pass them by.
bool TStory::IsProperty(pugi::xml_node n) const {
  // Asked of every child on every walk down the body: the name is measured once.
  const char* name = n.name();
  const size_t length = std::strlen(name);
  auto endsWith = [&](const char* suffix, size_t size) {
    return length >= size && std::memcmp(name + length - size, suffix, size) == 0;
  };
  return endsWith("Pr", 2) || endsWith("PrEx", 4) || endsWith("tblGrid", 7);
}

// A unit is as long as its text plus one for its end mark: a paragraph abc takes 4 positions, a
// row's end mark takes 1. The node is stored as the unit's payload and as a key of fUnitOf, and
// the two must be changed together when another node takes the unit over.
TUnitId TStory::NewUnit(pugi::xml_node node) {
  int32_t length = 1;
  if (Is(node, fNames->p)) {
    TParagraphText text;
    Flatten(node, text);
    length += static_cast<int32_t>(text.text.size());
  }
  TUnitId id = fUnits.NewUnit(length, node.internal_object());
  fUnitOf.Set(node.internal_object(), id);
  return id;
}

// Gives the units under root in reading order, a row's own unit after those of its cells. With
// collectMarkers it also pairs bookmark starts and ends by id; an end without a start, and a pair
// whose start has no name, are passed over.
void TStory::BuildUnits(pugi::xml_node root, std::vector<TUnitId>& out, bool collectMarkers) {
  std::map<std::string, pugi::xml_node>* starts = nullptr;
  // Shared by the nested calls, so a bookmark may start in one cell and end in another.
  static thread_local std::map<std::string, pugi::xml_node> openStarts;
  if (collectMarkers) starts = &openStarts;
  auto marker = [&](pugi::xml_node n) {
    if (!starts) return;
    std::string id = n.attribute(fNames->Name("id").c_str()).value();
    if (Is(n, fNames->bookmarkStart)) {
      (*starts)[id] = n;
    } else if (auto it = starts->find(id); it != starts->end()) {
      std::string name = it->second.attribute(fNames->Name("name").c_str()).value();
      if (!name.empty())
        fBookmarks[FoldName(name)] = TBookmark{name, it->second, n, 0, {}, {}};  // the last of a name wins
      starts->erase(it);
    }
  };
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || IsProperty(c)) continue;
    if (Is(c, fNames->p)) {
      TUnitId u = NewUnit(c);
      out.push_back(u);
      if (starts) {
        TParagraphText text;
        Flatten(c, text);
        for (const TSegment& s : text.segments)
          if (s.kind == TSegmentKind::Marker) marker(pugi::xml_node(s.node));
      }
    } else if (Is(c, fNames->tr)) {
      BuildUnits(c, out, collectMarkers);
      out.push_back(NewUnit(c));
    } else if (Is(c, fNames->bookmarkStart) || Is(c, fNames->bookmarkEnd)) {
      marker(c);
    } else if (std::strncmp(c.name(), fNames->space.c_str(), fNames->space.size()) == 0 || fNames->space.empty()) {
      BuildUnits(c, out, collectMarkers);
    }
  }
  // Starts that found no end must not pair with an end in the next story built on this thread.
  if (collectMarkers && root == fBody) openStarts.clear();
}

// The order is that of the units: paragraphs as they come, a row after its contents. PasteRows and
// Materialize pair these nodes with units by position alone, so it must not change.
void TStory::CollectUnitNodes(pugi::xml_node node, std::vector<pugi::xml_node_struct*>& out) const {
  if (Is(node, fNames->p)) {
    out.push_back(node.internal_object());
    return;
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && !IsProperty(c)) CollectUnitNodes(c, out);
  if (Is(node, fNames->tr)) out.push_back(node.internal_object());
}

// A row with two cells, ab and an empty one, gives 3, 1 and 1: two paragraphs with their marks,
// then the row's mark.
std::vector<int32_t> TStory::UnitLengths(pugi::xml_node row) const {
  std::vector<pugi::xml_node_struct*> nodes;
  CollectUnitNodes(row, nodes);
  std::vector<int32_t> lengths;
  TParagraphText text;
  for (pugi::xml_node_struct* n : nodes) {
    pugi::xml_node node(n);
    if (Is(node, fNames->p)) {
      Flatten(node, text);
      lengths.push_back(static_cast<int32_t>(text.text.size()) + 1);
    } else {
      lengths.push_back(1);
    }
  }
  return lengths;
}

// Calls onDrawing with the id attribute of a drawing and onContentControl with the id element of a
// content control, as ScanIds reads them and Renumber rewrites them.
template <class OnDrawing, class OnContentControl>
void TStory::VisitUniqueIds(pugi::xml_node root, OnDrawing&& onDrawing, OnContentControl&& onContentControl) const {
  std::vector<pugi::xml_node> stack{root};
  const std::string sdtPr = fNames->Name("sdtPr"), idName = fNames->Name("id");
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    const char* local = LocalName(n.name());
    if (std::strcmp(local, "docPr") == 0 || std::strcmp(local, "cNvPr") == 0) {
      if (pugi::xml_attribute id = n.attribute("id")) onDrawing(id);
    } else if (Is(n, sdtPr)) {
      if (pugi::xml_node id = n.child(idName.c_str())) onContentControl(id);
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) stack.push_back(c);
  }
}

// Raises the counters past what root holds and does not lower them, so the ids of several parts
// can be taken in one after another.
void TStory::ScanIds(pugi::xml_node root) {
  const std::string val = fNames->Name("val");
  VisitUniqueIds(
      root, [&](pugi::xml_attribute id) { fNextDrawingId = std::max(fNextDrawingId, id.as_uint() + 1); },
      [&](pugi::xml_node id) {
        fNextSdtId = std::max<uint32_t>(fNextSdtId, static_cast<uint32_t>(id.attribute(val.c_str()).as_int()) + 1);
      });
}

void TStory::ReserveIdsOf(const std::string& partXml) {
  pugi::xml_document part;
  // The part is read for its ids alone; one that does not parse reserves nothing.
  if (part.load_buffer(partXml.data(), partXml.size())) ScanIds(part.document_element());
}

TUnitId TStory::UnitOf(pugi::xml_node node) const { return fUnitOf.Get(node.internal_object()); }

// A pasted row's paragraph units carry their row's stand-in with the lowest bit set.
pugi::xml_node TStory::NodeOf(TUnitId unit) const {
  return pugi::xml_node(
      reinterpret_cast<pugi::xml_node_struct*>(reinterpret_cast<uintptr_t>(fUnits.Payload(unit)) & ~uintptr_t{1}));
}

// The IsVirtual test is needed because NodeOf gives a row element for a pasted row's paragraphs
// too.
bool TStory::IsRowUnit(TUnitId unit) const { return !IsVirtual(unit) && Is(NodeOf(unit), fNames->tr); }

bool TStory::Alive(pugi::xml_node node) const {
  for (pugi::xml_node n = node; n; n = n.parent())
    if (n == fBody) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Paragraph text

void TStory::FlattenRun(pugi::xml_node run, TParagraphText& out) const {
  for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    if (!*name) continue;  // text and comments between elements
    const char* local = LocalName(name);
    // The one character an element counts as. Elements that leave it 0 take no position and get no
    // segment.
    char16_t ch = 0;
    if (std::strcmp(local, "t") == 0 || std::strcmp(local, "delText") == 0 || std::strcmp(local, "instrText") == 0) {
      int32_t start = static_cast<int32_t>(out.text.size());
      int32_t length = AppendText(out.text, TextData(c).value());
      bool code = local[0] == 'i';
      // An empty text gets a segment too, of length 0, so that a later write can find and reuse
      // its element.
      out.segments.push_back({start, length, c.internal_object(), TSegmentKind::Text, code});
      out.hasCode |= code;
      continue;
    }
    if (std::strcmp(local, "rPr") == 0) continue;
    if (std::strcmp(local, "tab") == 0 || std::strcmp(local, "ptab") == 0) ch = 9;
    else if (std::strcmp(local, "br") == 0) {
      std::string type = c.attribute(fNames->Name("type").c_str()).value();
      // Page, column and line breaks read as 12, 14 and 11, the same codes ReplaceText turns back
      // into breaks.
      ch = type == "page" ? 12 : type == "column" ? 14 : 11;
    } else if (std::strcmp(local, "cr") == 0) ch = 11;
    else if (std::strcmp(local, "noBreakHyphen") == 0) ch = 30;
    else if (std::strcmp(local, "softHyphen") == 0) ch = 31;
    else if (std::strcmp(local, "sym") == 0) ch = u'(';
    else if (std::strcmp(local, "drawing") == 0 || std::strcmp(local, "pict") == 0 ||
             std::strcmp(local, "object") == 0 || std::strcmp(local, "AlternateContent") == 0)
      ch = 1;
    else if (std::strcmp(local, "footnoteReference") == 0 || std::strcmp(local, "endnoteReference") == 0) ch = 2;
    else if (std::strcmp(local, "fldChar") == 0) {
      std::string type = c.attribute(fNames->Name("fldCharType").c_str()).value();
      ch = type == "begin" ? 19 : type == "separate" ? 20 : 21;
    }
    if (ch) {
      out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, c.internal_object(), TSegmentKind::Char});
      out.text += ch;
    }
  }
}

void TStory::FlattenInto(pugi::xml_node node, TParagraphText& out) const {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    if (!*name || c.type() != pugi::node_element) continue;
    bool ours = fNames->space.empty() || std::strncmp(name, fNames->space.c_str(), fNames->space.size()) == 0;
    if (!ours) {
      // Foreign content takes one position as an object when it is one of these kinds, and none
      // otherwise; it is not entered either way.
      if (LocalIs(c, "AlternateContent") || LocalIs(c, "oMath") || LocalIs(c, "oMathPara")) {
        out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, c.internal_object(), TSegmentKind::Char});
        out.text += char16_t(1);
      }
      continue;
    }
    if (Is(c, fNames->r)) {
      FlattenRun(c, out);
    } else if (Is(c, fNames->bookmarkStart) || Is(c, fNames->bookmarkEnd)) {
      // A marker has a place in the text but no length: MarkerAnchor reads its offset from here.
      out.segments.push_back({static_cast<int32_t>(out.text.size()), 0, c.internal_object(), TSegmentKind::Marker});
    } else if (Is(c, fNames->p) || Is(c, fNames->tbl)) {
      // Paragraphs and tables have no place inside a paragraph; their text is not this
      // paragraph's (it has no units of its own either) and stays as it was.
    } else if (!IsProperty(c)) {
      FlattenInto(c, out);  // hyperlink, smartTag, customXml, sdt, ins, del, fldSimple...
    }
  }
}

void TStory::Flatten(pugi::xml_node paragraph, TParagraphText& out) const {
  out.text.clear();
  out.segments.clear();
  out.hasCode = false;
  FlattenInto(paragraph, out);
}

const TParagraphText& TStory::Paragraph(TUnitId unit) {
  // A small direct-mapped window over what searches and edits touch; its slots keep their
  // buffers, so reading a paragraph again allocates nothing.
  if (fCache.empty()) fCache.resize(kCacheSlots);
  // Units whose numbers differ by a multiple of kCacheSlots share a slot, so the reference
  // returned lasts only until such a unit is read. Copy the text if other paragraphs are read
  // meanwhile.
  TCacheSlot& slot = fCache[static_cast<uint32_t>(unit) % kCacheSlots];
  if (slot.unit == unit) return slot.text;
  slot.unit = unit;
  TParagraphText& text = slot.text;
  text.text.clear();
  text.segments.clear();
  text.hasCode = false;
  if (IsVirtual(unit)) {
    const TVirtualRow* row = VirtualRow(NodeOf(unit));
    const TRowTemplate& shape = *row->shape;
    int32_t i = fUnits.Aux(unit);
    const TParagraphText& source = shape.paragraphs[i];
    text.hasCode = source.hasCode;
    for (size_t k = 0; k < source.segments.size(); ++k) {
      TSegment segment = source.segments[k];
      // Written pieces can have other lengths than the template's, so starts are counted anew.
      // With pieces ab and cd, and xyzw written into the first, the second starts at 4 instead of
      // 2.
      segment.start = static_cast<int32_t>(text.text.size());
      // A piece nothing was written into reads as the template's own text.
      const std::string* written = nullptr;
      if (int32_t number = shape.numbers[i][k]; number >= 0)
        for (const auto& [n, value] : row->texts)
          if (n == number) written = &value;
      if (written) segment.length = AppendText(text.text, written->c_str());
      else if (segment.length > 0) text.text.append(source.text, source.segments[k].start, segment.length);
      text.segments.push_back(segment);
    }
  } else if (!IsRowUnit(unit)) {
    Flatten(NodeOf(unit), text);
  }
  return text;
}

// Call this after any change to a unit's text or nodes that does not patch the cached copy itself;
// a stale slot would be served as current.
void TStory::Invalidate(TUnitId unit) {
  if (fCache.empty()) return;
  TCacheSlot& slot = fCache[static_cast<uint32_t>(unit) % kCacheSlots];
  if (slot.unit == unit) slot.unit = kNoUnit;
}

void TStory::UpdateLength(TUnitId unit) {
  Invalidate(unit);
  fUnits.SetLength(unit, static_cast<int32_t>(Paragraph(unit).text.size()) + 1);
}

pugi::xml_node TStory::Ancestor(pugi::xml_node node, const std::string& name) const {
  // The search starts above the node and ends below the body, so neither the node itself nor fBody
  // is given.
  for (pugi::xml_node n = node.parent(); n && n != fBody; n = n.parent())
    if (Is(n, name)) return n;
  return {};
}

pugi::xml_node TStory::RowOf(TUnitId unit) const {
  pugi::xml_node n = NodeOf(unit);
  return Is(n, fNames->tr) ? n : Ancestor(n, fNames->tr);
}

bool TStory::IsCellEnd(TUnitId unit) {
  if (IsVirtual(unit)) return VirtualRow(NodeOf(unit))->shape->cellEnd[fUnits.Aux(unit)];
  pugi::xml_node cell = Ancestor(NodeOf(unit), fNames->tc);
  if (!cell) return false;
  // Units follow the reading order, so the paragraph ends its cell when the next unit lies outside
  // the cell.
  TUnitId next = fUnits.Next(unit);
  if (next == kNoUnit) return true;
  for (pugi::xml_node n = NodeOf(next); n; n = n.parent())
    if (n == cell) return false;
  return true;
}

std::u16string TStory::Text(int32_t start, int32_t end) {
  std::u16string out;
  int32_t offset = 0;
  TUnitId u = fUnits.AtPosition(start, &offset);
  int32_t pos = start - offset;
  while (u != kNoUnit && pos < end) {
    int32_t len = fUnits.Length(u);
    // The part of this unit asked for. For abc at 10, the range 11 to 14 gives 1 to 4: bc, then
    // the paragraph mark, which stands at offset 3.
    int32_t from = std::max(start - pos, 0), to = std::min(end - pos, len);
    if (IsRowUnit(u)) {
      // A row or cell end reads as two characters but counts as one position, so the string can be
      // longer than end - start.
      out += u"\r\a";
    } else {
      const TParagraphText& p = Paragraph(u);
      int32_t textEnd = static_cast<int32_t>(p.text.size());
      if (from < textEnd) out.append(p.text, from, std::min(to, textEnd) - from);
      if (to > textEnd) out += IsCellEnd(u) ? u"\r\a" : u"\r";
    }
    pos += len;
    u = fUnits.Next(u);
  }
  return out;
}

bool TStory::Find(TMatcher& matcher, int32_t from, int32_t startLimit, int32_t* start, int32_t* end) {
  int32_t offset = 0;
  TUnitId u = fUnits.AtPosition(std::max(from, 0), &offset);
  int32_t pos = from - offset;
  // Each paragraph is searched by itself, so no match crosses a paragraph mark; row marks are
  // passed over.
  while (u != kNoUnit && pos < startLimit) {
    if (!IsRowUnit(u)) {
      const TParagraphText& p = Paragraph(u);
      const char16_t* subject = p.text.data();
      std::u16string masked;
      if (p.hasCode) {  // searches see field results, not field instructions
        masked = p.text;
        for (const TSegment& seg : p.segments)
          if (seg.code) std::fill_n(masked.begin() + seg.start, seg.length, u'\uFFFF');
        subject = masked.data();
      }
      size_t s = 0, e = 0;
      if (static_cast<size_t>(offset) <= p.text.size() &&
          matcher.Search(subject, p.text.size(), offset, static_cast<size_t>(startLimit - pos), &s, &e)) {
        *start = pos + static_cast<int32_t>(s);
        *end = pos + static_cast<int32_t>(e);
        return true;
      }
    }
    pos += fUnits.Length(u);
    offset = 0;
    u = fUnits.Next(u);
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Live positions

void TStory::Track(int32_t* position) { fLive.push_back(position); }

// Shift writes through the tracked pointers, so a position must be untracked before its storage
// goes.
void TStory::Untrack(int32_t* position) { fLive.erase(std::remove(fLive.begin(), fLive.end(), position), fLive.end()); }

// Positions at or after the end move by the change in length, those strictly inside fall back to
// start. Replacing 5 to 8 by one character moves 8 to 6 and 6 to 5. An insertion at 5 pushes a
// position at 5 behind the new text.
void TStory::Shift(int32_t start, int32_t end, int32_t newLength) {
  int32_t delta = newLength - (end - start);
  for (int32_t* p : fLive) {
    if (*p >= end) *p += delta;
    else if (*p > start) *p = start;
  }
}

// ---------------------------------------------------------------------------------------
// Text edits

pugi::xml_node TStory::SplitElement(pugi::xml_node element, pugi::xml_node after) {
  // The copy becomes the second half: it takes the attributes, its own copy of the run or
  // paragraph properties, and every child after the given one. Without a given child all but the
  // leading properties move. Paragraph and text ids are left off because they must be unique.
  pugi::xml_node copy = element.parent().insert_child_after(element.name(), element);
  for (pugi::xml_attribute a : element.attributes())
    if (!EndsWith(a.name(), ":paraId") && !EndsWith(a.name(), ":textId")) copy.append_copy(a);
  pugi::xml_node props;
  if (Is(element, fNames->r)) props = element.child(fNames->rPr.c_str());
  else if (Is(element, fNames->p)) props = element.child(fNames->pPr.c_str());
  if (props) copy.append_copy(props);
  pugi::xml_node n = after ? after.next_sibling() : element.first_child();
  while (n && !after && IsElement(n) && IsProperty(n)) n = n.next_sibling();
  while (n) {
    pugi::xml_node next = n.next_sibling();
    copy.append_move(n);
    n = next;
  }
  return copy;
}

void TStory::SplitParagraphAfter(pugi::xml_node run, pugi::xml_node after, pugi::xml_node* newRun) {
  // Splits from the inside out: the run, then each element that wraps it (a hyperlink, say), then
  // the paragraph, so everything after the cut ends up in the second paragraph with its wrappers
  // repeated.
  pugi::xml_node paragraph = Ancestor(run, fNames->p);
  pugi::xml_node tail = SplitElement(run, after);
  *newRun = tail;
  pugi::xml_node child = run;
  while (child.parent() != paragraph) {
    pugi::xml_node parent = child.parent();
    SplitElement(parent, child);
    child = parent;
  }
  pugi::xml_node second = SplitElement(paragraph, child);
  // A section break belongs to the end of the paragraph, which is now the second one.
  if (pugi::xml_node pPr = paragraph.child(fNames->pPr.c_str())) pPr.remove_child(fNames->sectPr.c_str());
  TUnitId unit = UnitOf(paragraph);
  // Length 1 counts the paragraph mark only; the caller measures both paragraphs once the text is
  // in.
  TUnitId u2 = fUnits.NewUnit(1, second.internal_object());
  fUnitOf.Set(second.internal_object(), u2);
  fUnits.InsertBefore(fUnits.IndexOf(unit) + 1, {u2});
}

int32_t TStory::ReplaceText(int32_t start, int32_t end, const std::u16string& written) {
  // Only what a w:t can carry goes in: a pasted piece of text brings the document's own
  // marks (cell ends, objects, field characters), which have no place in a run's text.
  std::u16string safe;
  const std::u16string& text = XmlSafe(written, safe);
  // From now on Serialize also writes the paragraph added after a closing table.
  fEdited = true;
  if (start > end) std::swap(start, end);
  int32_t total = Length();
  if (start >= total && total > 0) start = end = total - 1;  // before the final paragraph mark
  int32_t offset = 0;
  TUnitId unit = fUnits.AtPosition(start, &offset);
  if (unit == kNoUnit || IsRowUnit(unit)) throw EAutomationError("Text cannot be written at a table row's end mark");
  const int32_t unitStart = start - offset;
  const int32_t textLen = fUnits.Length(unit) - 1;
  if (end - unitStart > textLen) {
    // For a paragraph abc at 0, a range 1 to 4 takes in the mark and is cut to 1 to 3; one that
    // reaches further is refused.
    if (end - unitStart == textLen + 1 && start < end) end = unitStart + textLen;  // keep the paragraph mark
    else throw EAutomationError("Replacing text that spans several paragraphs is not supported");
  }
  int32_t a = offset, b = end - unitStart;
  if (IsVirtual(unit)) {
    // Tried on the stored texts first. A false result has changed nothing, and the row is then
    // made real; the unit keeps its number through that, but its node is another, so NodeOf is
    // asked again only after it.
    if (ReplaceVirtual(unit, unitStart, a, b, text)) return unitStart + a + static_cast<int32_t>(text.size());
    Materialize(NodeOf(unit));
  }
  // Bookmark ranges kept as anchors and row templates filed under the old version stop being used.
  ++fContentVersion;
  pugi::xml_node paragraph = NodeOf(unit);
  // A copy, since the cache slot may be given to another paragraph or dropped while the segments
  // are still in use.
  const TParagraphText flat = Paragraph(unit);

  // The run whose formatting the new text takes: that of the first replaced character, or
  // of the character at (else before) the insertion point.
  const TSegment* ref = nullptr;
  for (const TSegment& s : flat.segments)
    if (s.kind != TSegmentKind::Marker && s.start <= a && a < s.start + s.length) {
      ref = &s;
      break;
    }
  if (!ref)
    for (const TSegment& s : flat.segments)
      if (s.kind != TSegmentKind::Marker && s.start + s.length <= a) ref = &s;
  pugi::xml_node insertT;  // the w:t the new text goes into
  int32_t insertAt = 0;    // in UTF-16 units of insertT's text
  // There is no content to take formatting from: a new run goes after the paragraph's properties,
  // with the formatting of the paragraph mark.
  if (!ref) {
    pugi::xml_node run;
    pugi::xml_node pPr = paragraph.child(fNames->pPr.c_str());
    run = pPr ? paragraph.insert_child_after(fNames->r.c_str(), pPr) : paragraph.prepend_child(fNames->r.c_str());
    if (pPr && pPr.child(fNames->rPr.c_str())) run.append_copy(pPr.child(fNames->rPr.c_str()));
    insertT = run.append_child(fNames->t.c_str());
  } else if (ref->kind == TSegmentKind::Text) {
    insertT = pugi::xml_node(ref->node);
    insertAt = std::clamp(a - ref->start, 0, ref->length);
  } else {
    pugi::xml_node element(ref->node);
    // The place is beside a one-character element, which holds no text itself: a new w:t goes
    // after it when a is past it, else before.
    insertT = a >= ref->start + ref->length ? element.parent().insert_child_after(fNames->t.c_str(), element)
                                            : element.parent().insert_child_before(fNames->t.c_str(), element);
  }

  // Delete [a, b), last piece first; emptied runs other than the insertion run go.
  std::vector<pugi::xml_node> emptied;
  for (auto it = flat.segments.rbegin(); it != flat.segments.rend(); ++it) {
    const TSegment& s = *it;
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind == TSegmentKind::Marker || from >= to) continue;
    pugi::xml_node node(s.node);
    if (s.kind == TSegmentKind::Text) {
      std::u16string value = TextValue(node);
      // Offsets in the paragraph become offsets in this piece: with the piece at 4 and the range 6
      // to 9, three units go from 2.
      value.erase(from - s.start, to - from);
      SetTextValue(node, value);
      // Removal waits until the loop is done; the w:t that takes the new text stays even when
      // empty.
      if (value.empty() && node != insertT) emptied.push_back(node);
    } else {
      emptied.push_back(node);
    }
  }
  pugi::xml_node insertRun = insertT.parent();
  for (pugi::xml_node n : emptied) {
    pugi::xml_node run = n.parent();
    run.remove_child(n);
    // Runs that lost their last content go with it, but a run with an element besides its
    // properties stays.
    if (run != insertRun && Is(run, fNames->r)) {
      bool content = false;
      for (pugi::xml_node c = run.first_child(); c && !content; c = c.next_sibling())
        content = IsElement(c) && !Is(c, fNames->rPr);
      if (!content) run.parent().remove_child(run);
    }
  }

  // Insert the new text: the right part of insertT moves into a w:t of its own so that
  // breaks and new paragraphs go in between.
  std::u16string value = TextValue(insertT);
  // Writing X at 5 into Hello world leaves Hello in value and moves the rest, with its space, into
  // a new w:t behind insertT. The new text then grows onto value through pending.
  std::u16string right = value.substr(insertAt);
  value.resize(insertAt);
  pugi::xml_node cursor = insertT;
  std::u16string pending = value;
  pugi::xml_node run = insertRun;
  if (!right.empty()) SetLongTextValue(run.insert_child_after(fNames->t.c_str(), insertT), right);
  int32_t inserted = 0;
  auto flush = [&] {
    // On a w:t the pending text replaces the whole value, which is why pending begins with the
    // kept left part. After a tab or break a new w:t is made, and only if there is text for it.
    if (Is(cursor, fNames->t)) cursor = SetLongTextValue(cursor, pending);
    else if (!pending.empty()) cursor = SetLongTextValue(run.insert_child_after(fNames->t.c_str(), cursor), pending);
    pending.clear();
  };
  for (char16_t c : text) {
    ++inserted;
    if (c == 9 || c == 11 || c == 12 || c == 14) {
      flush();
      cursor = run.insert_child_after(c == 9 ? fNames->tab.c_str() : fNames->br.c_str(), cursor);
      if (c == 12 || c == 14) cursor.append_attribute(fNames->Name("type").c_str()) = c == 12 ? "page" : "column";
    } else if (c == 30 || c == 31) {
      flush();
      cursor = run.insert_child_after(fNames->Name(c == 30 ? "noBreakHyphen" : "softHyphen").c_str(), cursor);
    } else if (c == 13) {
      flush();
      pugi::xml_node newRun;
      // Whatever stands after the cursor, the right part included, moves to the new paragraph;
      // writing goes on in a w:t put ahead of it.
      SplitParagraphAfter(run, cursor, &newRun);
      run = newRun;
      pugi::xml_node rPr = run.child(fNames->rPr.c_str());
      cursor = rPr ? run.insert_child_after(fNames->t.c_str(), rPr) : run.prepend_child(fNames->t.c_str());
    } else {
      pending += c;
    }
  }
  flush();
  if (Is(cursor, fNames->t) && TextValue(cursor).empty() && cursor != insertT) run.remove_child(cursor);

  // Re-measure the paragraphs the edit touched.
  TUnitId u = unit;
  int32_t paragraphs = 1;
  for (char16_t c : text)
    if (c == 13) ++paragraphs;
  if (paragraphs == 1) {
    Invalidate(unit);
    // Within one paragraph the length follows by arithmetic: abc is 4 long with its mark, and
    // putting two units in place of one gives 5.
    fUnits.SetLength(unit, textLen + 1 - (b - a) + inserted);
  } else {
    for (int32_t i = 0; i < paragraphs && u != kNoUnit; ++i, u = fUnits.Next(u)) UpdateLength(u);
  }
  Shift(unitStart + a, unitStart + b, inserted);
  return unitStart + a + inserted;
}

// ---------------------------------------------------------------------------------------
// Positions of structure

TUnitId TStory::FirstUnitIn(pugi::xml_node node) const {
  if (Is(node, fNames->p)) return UnitOf(node);
  // Only an empty row can be a pasted row's stand-in.
  if (Is(node, fNames->tr) && !node.first_child())
    if (const TVirtualRow* row = VirtualRow(node)) return row->first;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || IsProperty(c)) continue;
    TUnitId u = FirstUnitIn(c);
    if (u != kNoUnit) return u;
  }
  return Is(node, fNames->tr) ? UnitOf(node) : kNoUnit;
}

TUnitId TStory::LastUnitIn(pugi::xml_node node) const {
  if (Is(node, fNames->p) || Is(node, fNames->tr)) return UnitOf(node);
  for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling()) {
    if (!IsElement(c) || IsProperty(c)) continue;
    TUnitId u = LastUnitIn(c);
    if (u != kNoUnit) return u;
  }
  return kNoUnit;
}

TAnchor TStory::NextContentAnchor(pugi::xml_node node) {
  // Looks among the later siblings, then those of each ancestor in turn. Leaving a row means its
  // end mark comes next, before whatever follows the row.
  for (pugi::xml_node cur = node; cur && cur != fBody; cur = cur.parent()) {
    for (pugi::xml_node s = cur.next_sibling(); s; s = s.next_sibling()) {
      if (!IsElement(s) || IsProperty(s)) continue;
      TUnitId u = FirstUnitIn(s);
      if (u != kNoUnit) return {u, 0};
    }
    pugi::xml_node parent = cur.parent();
    if (Is(parent, fNames->tr)) return {UnitOf(parent), 0};
  }
  return {};
}

TAnchor TStory::MarkerAnchor(pugi::xml_node marker) {
  pugi::xml_node paragraph = Ancestor(marker, fNames->p);
  if (!paragraph) return NextContentAnchor(marker);
  TUnitId u = UnitOf(paragraph);
  for (const TSegment& s : Paragraph(u).segments)
    if (s.node == marker.internal_object()) return {u, s.start};
  // A marker that got no segment, for one inside a run, counts as standing at the paragraph's
  // start.
  return {u, 0};
}

// Whether pasting rows leaves what a marker stands for alone: so it does for a marker in a
// paragraph and for one that ends a row (as Word ends a whole-row bookmark), but a marker
// between rows or before a table stands for whatever row comes next.
bool TStory::FixedMarker(pugi::xml_node marker) const {
  if (Ancestor(marker, fNames->p)) return true;
  if (!Is(marker.parent(), fNames->tr)) return false;
  for (pugi::xml_node n = marker.next_sibling(); n; n = n.next_sibling())
    if (Is(n, fNames->tc)) return false;
  return true;
}

std::string TStory::FoldName(const std::string& name) {
  // Lowers A to Z, the Cyrillic capitals (U+0410 to U+042F by 32, U+0400 to U+040F by 80, as
  // U+0401 to U+0451) and the Latin-1 ones apart from the multiplication sign U+00D7. Other
  // letters keep their case, and names that differ only there are different names.
  std::u16string s = Utf8ToUtf16(name);
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c += 32;
    else if (c >= 0x0410 && c <= 0x042F) c += 32;
    else if (c >= 0x0400 && c <= 0x040F) c += 80;
    else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
  }
  return Utf16ToUtf8(s);
}

const TBookmark* TStory::FindBookmark(const std::string& name) const {
  auto it = fBookmarks.find(FoldName(name));
  return it == fBookmarks.end() ? nullptr : &it->second;
}

// Gives the range a bookmark stands for, widened from its markers to whole cells or rows where it
// covers them in a table. The steps choose two anchors, and finish turns them into positions and
// keeps them when keep still holds.
void TStory::BookmarkRange(const TBookmark& bookmark, int32_t* start, int32_t* end) {
  // The engine asks for its band rows' ranges once per record while it pastes copies of
  // them: the range is kept as anchors that pastes do not move.
  if (bookmark.rangeVersion == fContentVersion + 1) {
    *start = Position(bookmark.rangeStart);
    *end = Position(bookmark.rangeEnd);
    return;
  }
  const TAnchor markerS = MarkerAnchor(bookmark.start), markerE = MarkerAnchor(bookmark.end);
  int32_t s = Position(markerS), e = Position(markerE);
  if (e < s) e = s;
  *start = s;
  *end = e;
  // An empty range, or one past the story's end, is given as the markers stand and not kept.
  if (s >= e || e > Length()) return;
  TUnitId uS = fUnits.AtPosition(s, nullptr), uE = fUnits.AtPosition(e - 1, nullptr);
  if (uS == kNoUnit || uE == kNoUnit) return;
  // The result may be kept when neither end can come to stand for another unit: both
  // markers fixed, and the end not right at the start of a unit whose predecessor a paste
  // could change.
  bool keep = FixedMarker(bookmark.start) && FixedMarker(bookmark.end) && markerE.unit != kNoUnit &&
              (markerE.offset > 0 || IsRowUnit(markerE.unit));
  TAnchor resultS = markerS, resultE = markerE;
  auto finish = [&] {
    *start = Position(resultS);
    *end = Position(resultE);
    if (keep) {
      bookmark.rangeStart = resultS;
      bookmark.rangeEnd = resultE;
      bookmark.rangeVersion = fContentVersion + 1;
    }
  };
  pugi::xml_node rowS = RowOf(uS), rowE = RowOf(uE);
  if (!rowS || !rowE) return finish();
  SameTable(rowS, rowE);
  if (!rowS || !rowE) return finish();
  auto cellOf = [&](TUnitId u, pugi::xml_node row) {
    pugi::xml_node n = NodeOf(u);
    // The row's own mark belongs to no cell, and neither does a pasted row's paragraph, whose node
    // is the row.
    if (n == row) return pugi::xml_node();
    while (n.parent() != row) n = n.parent();
    return n;
  };
  pugi::xml_node cellS = cellOf(uS, rowS), cellE = cellOf(uE, rowE);
  auto isFirstCell = [&](pugi::xml_node cell) { return cell && FirstUnitIn(rowS) == FirstUnitIn(cell); };
  auto isLastCell = [&](pugi::xml_node cell) {
    if (!cell) return true;  // the row mark itself
    for (pugi::xml_node n = cell.next_sibling(); n; n = n.next_sibling())
      if (IsElement(n) && FirstUnitIn(n) != kNoUnit && FirstUnitIn(n) != UnitOf(rowE)) return false;
    return true;
  };
  // Offset 1 in the mark's unit is the position after the row.
  auto rowEnd = [&](pugi::xml_node row) { return TAnchor{UnitOf(row), 1}; };
  // The first unit of a row or cell, kept only when it is the row's own (a nested table
  // first in a cell gets rows pasted above).
  auto firstOf = [&](pugi::xml_node node) {
    TUnitId u = FirstUnitIn(node);
    if (u == kNoUnit || RowOf(u) != rowS) keep = false;
    return TAnchor{u, 0};
  };
  // From the first row's start to behind the last row's mark, however little of the two is
  // covered.
  if (rowS != rowE) {
    resultS = firstOf(rowS);
    resultE = rowEnd(rowE);
    return finish();
  }
  if (cellS != cellE || !cellE) {
    resultS = firstOf(cellS ? cellS : rowS);
    // All cells covered gives the row with its mark; otherwise the range ends behind the last
    // cell's end mark.
    if (isFirstCell(cellS) && isLastCell(cellE)) {
      resultE = rowEnd(rowE);
    } else {
      TUnitId last = LastUnitIn(cellE);
      if (last == kNoUnit || NodeOf(last).parent() != cellE) keep = false;
      resultE = {last, last == kNoUnit ? 0 : fUnits.Length(last)};
    }
    return finish();
  }
  // One cell: the whole row when the row has this cell only and all of its text is covered.
  TAnchor cellStart = firstOf(cellS);
  TUnitId last = LastUnitIn(cellS);
  // Without the cell's end mark. In a row of one cell abc at 20 this is 23, and a bookmark from 20
  // to 23 widens to 25, behind the row's mark at 24.
  int32_t cellTextEnd = UnitStart(last) + fUnits.Length(last) - 1;
  if (s == Position(cellStart) && e >= cellTextEnd && isFirstCell(cellS) && isLastCell(cellS)) {
    resultS = cellStart;
    resultE = rowEnd(rowS);
  }
  finish();
}

// ---------------------------------------------------------------------------------------
// Tables

const std::vector<pugi::xml_node>& TStory::TopLevelTables() {
  if (!fTablesDirty) return fTopTables;
  fTopTables.clear();
  std::vector<pugi::xml_node> stack;
  // Pushed last to first so that tables come off the stack in document order. A table is not
  // entered once found, so nested ones are left out.
  for (pugi::xml_node c = fBody.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (!IsElement(n) || IsProperty(n) || Is(n, fNames->p)) continue;
    if (Is(n, fNames->tbl)) {
      fTopTables.push_back(n);
      continue;
    }
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  }
  fTablesDirty = false;
  return fTopTables;
}

void TStory::TableRange(pugi::xml_node table, int32_t* start, int32_t* end) {
  TUnitId first = FirstUnitIn(table), last = LastUnitIn(table);
  if (first == kNoUnit) throw EAutomationError("The table has no rows");
  *start = UnitStart(first);
  *end = UnitStart(last) + fUnits.Length(last);
}

int32_t TStory::NestingLevel(pugi::xml_node table) const {
  int32_t level = 1;
  for (pugi::xml_node n = Ancestor(table, fNames->tbl); n; n = Ancestor(n, fNames->tbl)) ++level;
  return level;
}

std::vector<pugi::xml_node> TStory::RowsIn(int32_t start, int32_t end) {
  std::vector<pugi::xml_node> rows;
  // An empty range stands for the character at it, so a bare position gives its row.
  if (end <= start) end = start + 1;
  TUnitId uS = fUnits.AtPosition(start, nullptr), uE = fUnits.AtPosition(std::min(end, Length()) - 1, nullptr);
  if (uS == kNoUnit || uE == kNoUnit) return rows;
  pugi::xml_node rowS = RowOf(uS), rowE = RowOf(uE);
  SameTable(rowS, rowE);
  return rowS && rowE ? RowsFrom(rowS, rowE) : rows;
}

void TStory::SameTable(pugi::xml_node& rowS, pugi::xml_node& rowE) const {
  // Rows of one table need not be siblings: content controls may wrap them one by one.
  while (rowS && rowE && Ancestor(rowS, fNames->tbl) != Ancestor(rowE, fNames->tbl)) {
    // The end that lies deeper climbs to the row around its table, and both climb at equal depth,
    // so the loop ends in a common table or with an end that has no row left.
    int32_t depthS = NestingLevel(Ancestor(rowS, fNames->tbl)), depthE = NestingLevel(Ancestor(rowE, fNames->tbl));
    if (depthS >= depthE) rowS = Ancestor(rowS, fNames->tr);
    if (depthE >= depthS) rowE = Ancestor(rowE, fNames->tr);
  }
}

void TStory::RowRange(pugi::xml_node row, int32_t* start, int32_t* end) {
  *start = UnitStart(FirstUnitIn(row));
  *end = UnitStart(UnitOf(row)) + 1;
}

pugi::xml_node TStory::TableAt(int32_t position) {
  TUnitId u = fUnits.AtPosition(position, nullptr);
  if (u == kNoUnit) return {};
  return Ancestor(NodeOf(u), fNames->tbl);
}

// ---------------------------------------------------------------------------------------
// Rows through the clipboard

bool TStory::WholeRows(int32_t start, int32_t end, pugi::xml_node* first, pugi::xml_node* last) {
  if (start >= end) return false;
  TUnitId uS = fUnits.AtPosition(start, nullptr), uE = fUnits.AtPosition(end - 1, nullptr);
  // The last character taken must be a row's mark, and further down the first must open a row of
  // that same table; a start in a nested table climbs out to it.
  if (uS == kNoUnit || uE == kNoUnit || !IsRowUnit(uE)) return false;
  pugi::xml_node lastRow = NodeOf(uE);
  pugi::xml_node firstRow = RowOf(uS);
  const pugi::xml_node table = Ancestor(lastRow, fNames->tbl);
  while (firstRow && Ancestor(firstRow, fNames->tbl) != table) firstRow = Ancestor(firstRow, fNames->tr);
  if (!firstRow || UnitStart(FirstUnitIn(firstRow)) != start) return false;
  *first = firstRow;
  *last = lastRow;
  return true;
}

void TStory::CleanCopy(pugi::xml_node node, bool* hasIds) const {
  // Takes out what may stand only once in a document: bookmarks, comment and permission ranges,
  // paragraph and text ids. Nodes to drop are gathered first, so the walk stays on a whole tree.
  // hasIds is only raised, and so gathers over several rows; it makes PasteRows copy and renumber
  // each row instead of making a template.
  std::vector<pugi::xml_node> stack{node}, doomed;
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    const char* local = LocalName(n.name());
    if (std::strcmp(local, "bookmarkStart") == 0 || std::strcmp(local, "bookmarkEnd") == 0 ||
        std::strcmp(local, "commentRangeStart") == 0 || std::strcmp(local, "commentRangeEnd") == 0 ||
        std::strcmp(local, "commentReference") == 0 || std::strcmp(local, "permStart") == 0 ||
        std::strcmp(local, "permEnd") == 0) {
      doomed.push_back(n);
      continue;
    }
    if (std::strcmp(local, "docPr") == 0 || std::strcmp(local, "cNvPr") == 0 || std::strcmp(local, "sdtPr") == 0)
      *hasIds = true;
    for (pugi::xml_attribute a = n.first_attribute(); a;) {
      pugi::xml_attribute next = a.next_attribute();
      if (EndsWith(a.name(), ":paraId") || EndsWith(a.name(), ":textId")) n.remove_attribute(a);
      a = next;
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) stack.push_back(c);
  }
  for (pugi::xml_node n : doomed) n.parent().remove_child(n);
}

void TStory::Renumber(pugi::xml_node node) {
  // Each id found gets the next free number; ScanIds has put the counters past those in the story.
  const std::string val = fNames->Name("val");
  VisitUniqueIds(
      node, [&](pugi::xml_attribute id) { id = fNextDrawingId++; },
      [&](pugi::xml_node id) { id.attribute(val.c_str()) = fNextSdtId++; });
}

std::vector<pugi::xml_node> TStory::RowsFrom(pugi::xml_node first, pugi::xml_node last) const {
  std::vector<pugi::xml_node> rows;
  const pugi::xml_node table = Ancestor(first, fNames->tbl);
  const TUnitId end = UnitOf(last);
  // Goes by units, not siblings, so rows wrapped in content controls are found too; rows of nested
  // tables fail the table test.
  for (TUnitId u = FirstUnitIn(first); u != kNoUnit; u = fUnits.Next(u)) {
    if (IsRowUnit(u) && Ancestor(NodeOf(u), fNames->tbl) == table) rows.push_back(NodeOf(u));
    if (u == end) break;
  }
  return rows;
}

void TStory::CopyRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard) {
  std::vector<pugi::xml_node> rows = MaterializeRows(first, last);
  clipboard.Clear();
  clipboard.owner = shared_from_this();
  clipboard.version = fContentVersion;
  for (pugi::xml_node row : rows) {
    clipboard.sources.push_back(row.internal_object());
    auto cached = fTemplates.find(row.internal_object());
    if (cached != fTemplates.end() && cached->second.first == fContentVersion) {
      // Copied before and unchanged since: the template's own row serves.
      const std::shared_ptr<TRowTemplate>& shape = cached->second.second;
      clipboard.rows.push_back(shape->row);
      clipboard.owned.push_back(0);
      clipboard.lengths.push_back(shape->lengths);
      clipboard.templates.push_back(shape);
    } else {
      pugi::xml_node copy = fHolder.append_copy(row);
      CleanCopy(copy, &clipboard.hasIds);
      clipboard.rows.push_back(copy);
      clipboard.owned.push_back(1);
      clipboard.lengths.push_back(UnitLengths(copy));
      clipboard.templates.push_back(nullptr);
    }
  }
}

void TStory::RemoveBookmarksIn(const std::vector<pugi::xml_node>& removed) {
  auto inside = [&](pugi::xml_node n) {
    for (; n; n = n.parent())
      for (pugi::xml_node r : removed)
        if (n == r) return true;
    return false;
  };
  for (auto it = fBookmarks.begin(); it != fBookmarks.end();) {
    bool s = inside(it->second.start), e = inside(it->second.end);
    if (s || e) {
      // Neither half may be left behind alone.
      if (!s) it->second.start.parent().remove_child(it->second.start);
      if (!e) it->second.end.parent().remove_child(it->second.end);
      it = fBookmarks.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t TStory::CutRows(pugi::xml_node first, pugi::xml_node last, TClipboard& clipboard) {
  fEdited = true;
  ++fContentVersion;
  std::vector<pugi::xml_node> rows = MaterializeRows(first, last);
  // Positions and indices are read while the units still exist; first and last are real rows by
  // now.
  int32_t start = UnitStart(FirstUnitIn(first));
  int32_t firstIndex = fUnits.IndexOf(FirstUnitIn(first)), lastIndex = fUnits.IndexOf(UnitOf(last));
  int32_t end = UnitStart(UnitOf(last)) + 1;
  // Done while the rows are in place, since it finds their bookmarks by climbing from the markers,
  // and CleanCopy takes the markers out later.
  RemoveBookmarksIn(rows);
  for (TUnitId u : fUnits.Erase(firstIndex, lastIndex + 1)) {
    fUnitOf.Erase(fUnits.Payload(u));
    Invalidate(u);
  }
  clipboard.Clear();
  clipboard.owner = shared_from_this();
  pugi::xml_node table = Ancestor(first, fNames->tbl);
  for (pugi::xml_node row : rows) {
    pugi::xml_node moved = fHolder.append_move(row);
    CleanCopy(moved, &clipboard.hasIds);
    clipboard.rows.push_back(moved);
    clipboard.owned.push_back(1);
    clipboard.lengths.push_back(UnitLengths(moved));
  }
  Shift(start, end, 0);
  // A table with no row left goes; a paragraph stays where it stood when one is needed.
  if (Is(table, fNames->tbl) && FirstUnitIn(table) == kNoUnit) {
    pugi::xml_node parent = table.parent();
    pugi::xml_node next = table.next_sibling();
    while (next && !IsElement(next)) next = next.next_sibling();
    RemoveBookmarksIn({table});
    parent.remove_child(table);
    fTablesDirty = true;
    // With nothing, or only section properties, after the table a paragraph takes its place. In a
    // cell the rule is another: it needs one only when the cell holds no paragraph.
    bool needParagraph = !next || Is(next, fNames->sectPr);
    if (Is(parent, fNames->tc)) {
      needParagraph = true;
      for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (Is(c, fNames->p)) needParagraph = false;
    }
    if (needParagraph) {
      pugi::xml_node p =
          next ? parent.insert_child_before(fNames->p.c_str(), next) : parent.append_child(fNames->p.c_str());
      TUnitId u = NewUnit(p);
      TUnitId at = fUnits.AtPosition(start, nullptr);
      fUnits.InsertBefore(at == kNoUnit ? fUnits.Count() : fUnits.IndexOf(at), {u});
      // The new paragraph takes one position, so what stood at start moves behind it.
      Shift(start, start, 1);
    }
  }
  return start;
}

int32_t TStory::PasteRows(int32_t start, int32_t end, const TClipboard& clipboard) {
  pugi::xml_node first, last;
  pugi::xml_node table, before, after;
  // Finds where the copies go: before the first of the whole rows named, after a table's last row
  // when the position is right behind it, or before the row the position is in. The rows named
  // stay; nothing is replaced.
  if (WholeRows(start, end, &first, &last)) {
    before = first;
  } else if (start == end) {
    TUnitId u = fUnits.AtPosition(start, nullptr);
    TUnitId prev = u == kNoUnit ? (fUnits.Count() ? fUnits.AtIndex(fUnits.Count() - 1) : kNoUnit) : fUnits.Prev(u);
    pugi::xml_node row = u == kNoUnit ? pugi::xml_node() : RowOf(u);
    if (prev != kNoUnit && IsRowUnit(prev) && (!row || row != NodeOf(prev))) {
      pugi::xml_node lastRow = NodeOf(prev);
      bool isLast = true;
      for (pugi::xml_node n = lastRow.next_sibling(); n && isLast; n = n.next_sibling()) isLast = !Is(n, fNames->tr);
      bool sameRowAsStart = false;
      for (pugi::xml_node n = u == kNoUnit ? pugi::xml_node() : NodeOf(u); n; n = n.parent())
        if (n == lastRow) sameRowAsStart = true;
      if (isLast && !sameRowAsStart) after = lastRow;
    }
    if (!after && row) before = row;
  }
  if (!before && !after)
    throw EAutomationError("Table rows can only be pasted onto whole rows, into a row or right after a table");
  if (clipboard.rows.empty()) return end;
  // fContentVersion is not raised: the copies change no existing row, and kept bookmark ranges and
  // templates stay good.
  fEdited = true;
  // Bookmark markers between rows belong to the rows they touch: a start right above the
  // row pasted onto begins that row, an end right below a table's last row ends that row.
  // The copies go outside them, so that no bookmark grows to take the copies in.
  pugi::xml_node above = before;
  if (above)
    while (pugi::xml_node p = above.previous_sibling()) {
      if (IsElement(p) && !Is(p, fNames->bookmarkStart)) break;
      above = p;
    }
  pugi::xml_node cursor = after;
  if (cursor)
    while (pugi::xml_node n = cursor.next_sibling()) {
      if (IsElement(n) && !Is(n, fNames->bookmarkEnd)) break;
      cursor = n;
    }
  std::vector<TUnitId> units;
  std::vector<pugi::xml_node_struct*> nodes;
  if (clipboard.templates.size() < clipboard.rows.size()) clipboard.templates.resize(clipboard.rows.size());
  for (size_t r = 0; r < clipboard.rows.size(); ++r) {
    pugi::xml_node row = clipboard.rows[r];
    std::shared_ptr<TRowTemplate>& shape = clipboard.templates[r];
    // Copies that share one template share its XML, so rows with ids that must differ are left
    // out; a template also lives in this story's own holder, which rules out a clipboard from
    // another.
    if (!shape && clipboard.owner.get() == this && !clipboard.hasIds) {
      shape = MakeTemplate(row);
      // Filed with the version at copy time: if the content has changed since, CopyRows does not
      // take it up.
      if (r < clipboard.sources.size()) fTemplates[clipboard.sources[r]] = {clipboard.version, shape};
    }
    if (shape && shape->usable) {
      // Before a row, each new one goes right ahead of the same node; after a row, behind the one
      // pasted last. Either way they keep the clipboard's order.
      pugi::xml_node stub = above ? above.parent().insert_child_before(fNames->tr.c_str(), above)
                                  : cursor.parent().insert_child_after(fNames->tr.c_str(), cursor);
      cursor = stub;
      int32_t index;
      // Slots of rows made real are used again; indices must not move, since fVirtualOf refers to
      // them.
      if (!fFreeVirtual.empty()) {
        index = fFreeVirtual.back();
        fFreeVirtual.pop_back();
      } else {
        index = static_cast<int32_t>(fVirtual.size());
        fVirtual.emplace_back();
      }
      fVirtual[index] = TVirtualRow{shape, {}, kNoUnit};
      fVirtualOf.Set(stub.internal_object(), index);
      // Nodes lie at even addresses, which leaves the lowest bit free to mark paragraph units; the
      // unit's third value is its paragraph's number in the template.
      void* tagged = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(stub.internal_object()) | 1);
      for (size_t i = 0; i + 1 < shape->lengths.size(); ++i) {
        TUnitId u = fUnits.NewUnit(shape->lengths[i], tagged, static_cast<int32_t>(i));
        if (i == 0) fVirtual[index].first = u;
        units.push_back(u);
      }
      TUnitId mark = fUnits.NewUnit(1, stub.internal_object());
      if (fVirtual[index].first == kNoUnit) fVirtual[index].first = mark;
      fUnitOf.Set(stub.internal_object(), mark);
      units.push_back(mark);
      continue;
    }
    pugi::xml_node copy =
        above ? above.parent().insert_copy_before(row, above) : cursor.parent().insert_copy_after(row, cursor);
    cursor = copy;
    if (clipboard.hasIds) Renumber(copy);
    // The copy has the clipboard row's shape, so its units have the lengths measured once.
    nodes.clear();
    CollectUnitNodes(copy, nodes);
    const std::vector<int32_t>& lengths = clipboard.lengths[r];
    for (size_t i = 0; i < nodes.size(); ++i) {
      TUnitId u = fUnits.NewUnit(i < lengths.size() ? lengths[i] : 1, nodes[i]);
      fUnitOf.Set(nodes[i], u);
      units.push_back(u);
    }
  }
  int32_t length = 0;
  for (TUnitId u : units) length += fUnits.Length(u);
  // Measured before the new units go in, while the place still has its old position.
  int32_t at = before ? UnitStart(FirstUnitIn(before)) : UnitStart(UnitOf(after)) + 1;
  int32_t index = before ? fUnits.IndexOf(FirstUnitIn(before)) : fUnits.IndexOf(UnitOf(after)) + 1;
  fUnits.InsertBefore(index, units);
  // Positions at the place itself move behind the copies too.
  Shift(at, at, length);
  return at + length;
}

// ---------------------------------------------------------------------------------------
// Pasted rows that share their template

void TStory::CollectTexts(pugi::xml_node node, std::vector<pugi::xml_node>& out) const {
  // The order gives each w:t its number. Template, probe and real row are copies of one row, so
  // number n is the same text in each, and stored texts are found by it.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* local = LocalName(c.name());
    if (std::strcmp(local, "t") == 0 || std::strcmp(local, "delText") == 0 || std::strcmp(local, "instrText") == 0)
      out.push_back(c);
    else CollectTexts(c, out);
  }
}

TStory::TVirtualRow* TStory::VirtualRow(pugi::xml_node stub) const {
  if (fVirtual.empty()) return nullptr;
  // One row's edits ask for it again and again; the map's slots are cold by then.
  if (stub.internal_object() == fLastStub) return const_cast<TVirtualRow*>(&fVirtual[fLastVirtual]);
  TUnitId index = fVirtualOf.Get(stub.internal_object());
  if (index == kNoUnit) return nullptr;
  fLastStub = stub.internal_object();
  fLastVirtual = index;
  // Points into fVirtual, so a paste that adds a row may leave it dangling; use it before then.
  return const_cast<TVirtualRow*>(&fVirtual[index]);
}

const std::string& TStory::VirtualText(const TVirtualRow& row, int32_t number) const {
  // A written text counts even when it is empty; only a piece without an entry reads as the
  // template's.
  for (const auto& [n, text] : row.texts)
    if (n == number) return text;
  return row.shape->texts[number];
}

void TStory::SetVirtualText(TVirtualRow& row, int32_t number, std::string text) {
  for (auto& [n, value] : row.texts)
    if (n == number) {
      value = std::move(text);
      return;
    }
  row.texts.emplace_back(number, std::move(text));
}

std::shared_ptr<TRowTemplate> TStory::MakeTemplate(pugi::xml_node source) {
  auto shape = std::make_shared<TRowTemplate>();
  // Only plain rows: every paragraph straight in a cell straight in the row.
  std::vector<pugi::xml_node_struct*> nodes;
  CollectUnitNodes(source, nodes);
  if (nodes.empty() || pugi::xml_node(nodes.back()) != source) return shape;
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    pugi::xml_node p(nodes[i]);
    if (!Is(p, fNames->p) || !Is(p.parent(), fNames->tc) || p.parent().parent() != source) return shape;
  }
  // A copy of its own, so the template outlives the clipboard row it was made from.
  shape->row = fHolder.append_copy(source);
  std::vector<pugi::xml_node> texts;
  CollectTexts(shape->row, texts);
  for (pugi::xml_node t : texts) {
    if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";  // written texts may need it
    shape->texts.push_back(t.child_value());
  }
  nodes.clear();
  CollectUnitNodes(shape->row, nodes);
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    pugi::xml_node p(nodes[i]);
    TParagraphText text;
    Flatten(p, text);
    std::vector<int32_t> numbers;
    for (const TSegment& s : text.segments) {
      // Stays -1 for markers and one-character elements, which stand in the pieces and cannot be
      // written without real XML.
      int32_t number = -1;
      if (s.kind == TSegmentKind::Text)
        for (size_t k = 0; k < texts.size(); ++k)
          if (texts[k].internal_object() == s.node) number = static_cast<int32_t>(k);
      numbers.push_back(number);
    }
    bool last = true;
    for (pugi::xml_node n = p.next_sibling(); n; n = n.next_sibling())
      if (Is(n, fNames->p)) last = false;
    shape->lengths.push_back(static_cast<int32_t>(text.text.size()) + 1);
    shape->paragraphs.push_back(std::move(text));
    shape->numbers.push_back(std::move(numbers));
    shape->cellEnd.push_back(last);
  }
  shape->lengths.push_back(1);
  // The row's XML, cut where its texts go: print a probe whose texts are a sign no row holds.
  static const char* kCut = "\xEE\x80\x80";  // U+E000, private use
  pugi::xml_node probe = fHolder.append_copy(shape->row);
  std::vector<pugi::xml_node> probeTexts;
  CollectTexts(probe, probeTexts);
  for (pugi::xml_node t : probeTexts) {
    pugi::xml_node data = t.first_child();
    while (data && data.type() != pugi::node_pcdata) data = data.next_sibling();
    if (!data) data = t.prepend_child(pugi::node_pcdata);
    data.set_value(kCut);
  }
  std::string xml;
  TStringWriter writer(xml);
  probe.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  fHolder.remove_child(probe);
  size_t from = 0;
  // The sign is three bytes in UTF-8. Two texts give three pieces, and pieces[n] is what stands
  // right before text n.
  for (size_t at; (at = xml.find(kCut, from)) != std::string::npos; from = at + 3)
    shape->pieces.push_back(xml.substr(from, at - from));
  shape->pieces.push_back(xml.substr(from));
  // The count is off when the sign also stands elsewhere in the row; the template is then not
  // used.
  shape->usable = shape->pieces.size() == texts.size() + 1;
  if (shape->usable)
    for (size_t n = 0; n < texts.size(); ++n) {
      const std::string& before = shape->pieces[n];
      const std::string open = std::string("<") + texts[n].name();
      // The last tag opened before the text must be the text's own start tag, tested up to the
      // character after the name so that w:t does not match w:tab. The continuation is then the
      // end tag and that start tag again, attributes included.
      const size_t lt = before.rfind('<');
      const bool startTag = lt != std::string::npos && before.back() == '>' &&
                            before.compare(lt, open.size(), open) == 0 &&
                            (before[lt + open.size()] == ' ' || before[lt + open.size()] == '>');
      shape->continuations.push_back(startTag ? "</" + std::string(texts[n].name()) + ">" + before.substr(lt)
                                              : std::string());
    }
  return shape;
}

pugi::xml_node TStory::Materialize(pugi::xml_node stub) {
  TVirtualRow* virtualRow = VirtualRow(stub);
  if (!virtualRow) return stub;
  // Taken over by value, as the slot is emptied for reuse below.
  TVirtualRow v = std::move(*virtualRow);
  ++fContentVersion;
  pugi::xml_node row = stub.parent().insert_copy_before(v.shape->row, stub);
  std::vector<pugi::xml_node> texts;
  CollectTexts(row, texts);
  // The texts were collected above before the first is written, because a long value adds w:t
  // elements and would shift the numbers.
  for (const auto& [number, value] : v.texts) SetLongTextValue(texts[number], Utf8ToUtf16(value));
  std::vector<pugi::xml_node_struct*> nodes;
  CollectUnitNodes(row, nodes);
  TUnitId u = v.first;
  for (size_t i = 0; i < nodes.size() && u != kNoUnit; ++i, u = fUnits.Next(u)) {
    fUnits.SetPayload(u, nodes[i]);
    fUnitOf.Set(nodes[i], u);
    // A cached paragraph's segments point at the template's nodes.
    Invalidate(u);
  }
  TUnitId index = fVirtualOf.Get(stub.internal_object());
  fVirtualOf.Erase(stub.internal_object());
  fLastStub = nullptr;
  fUnitOf.Erase(stub.internal_object());
  fVirtual[index] = TVirtualRow{};
  fFreeVirtual.push_back(index);
  stub.parent().remove_child(stub);
  return row;
}

std::vector<pugi::xml_node> TStory::MaterializeRows(pugi::xml_node& first, pugi::xml_node& last) {
  std::vector<pugi::xml_node> rows = RowsFrom(first, last);
  if (fVirtual.empty() || rows.empty()) return rows;
  for (pugi::xml_node& n : rows) n = Materialize(n);
  first = rows.front();
  last = rows.back();
  return rows;
}

// The usual edit of a pasted row: inside one text piece whose stored text is ASCII, where
// positions are byte offsets. The piece is edited as UTF-8, and the paragraph's cached text
// is patched rather than read again.
bool TStory::ReplaceInPiece(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text,
                            int32_t ref) {
  TCacheSlot& slot = fCache[static_cast<uint32_t>(unit) % kCacheSlots];
  // The cached text is patched below, so this works only on a paragraph that is in its slot, as it
  // is after ReplaceVirtual reads it.
  if (slot.unit != unit) return false;
  TParagraphText& flat = slot.text;
  const TSegment& r = flat.segments[static_cast<size_t>(ref)];
  if (r.kind != TSegmentKind::Text || a < r.start || b > r.start + r.length) return false;
  TVirtualRow& row = *VirtualRow(NodeOf(unit));
  const int32_t number = row.shape->numbers[fUnits.Aux(unit)][static_cast<size_t>(ref)];
  std::string* stored = nullptr;  // the piece's text once written, edited in place
  for (auto& [n, value] : row.texts)
    if (n == number) stored = &value;
  const std::string& current = stored ? *stored : row.shape->texts[static_cast<size_t>(number)];
  for (unsigned char c : current)
    if (c >= 0x80) return false;
  bool plain = true;  // read back as it stands: no line feed, no surrogate
  for (char16_t c : text)
    if (c == u'\n' || (c >= 0xD800 && c < 0xE000)) plain = false;
  const size_t from = static_cast<size_t>(a - r.start), count = static_cast<size_t>(b - a);
  // The stored text is ASCII, so positions in it are byte offsets; the new text goes
  // straight in as UTF-8.
  char small[256];
  std::string large;
  char* piece = small;
  // Three bytes per UTF-16 unit is the most there can be, as a surrogate pair takes four for two.
  // Up to 85 units fit the buffer on the stack.
  if (text.size() * 3 > sizeof small) {
    large.resize(text.size() * 3);
    piece = large.data();
  }
  const size_t pieceSize = static_cast<size_t>(WriteUtf8(text, piece) - piece);
  // Replacing 7 to 8 of Total: 0 by 42 keeps seven bytes, adds two and gives Total: 42.
  std::string updated;
  updated.reserve(current.size() - count + pieceSize);
  updated.append(current, 0, from);
  updated.append(piece, pieceSize);
  updated.append(current, from + count, std::string::npos);
  if (stored) {
    *stored = std::move(updated);
  } else {
    // Room for one entry per text, so entries do not move as the row fills.
    if (row.texts.empty()) row.texts.reserve(row.shape->texts.size());
    row.texts.emplace_back(number, std::move(updated));
  }
  fEdited = true;
  const int32_t delta = static_cast<int32_t>(text.size()) - (b - a);
  const int32_t textLen = fUnits.Length(unit) - 1;
  if (plain) {
    flat.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), text);
    flat.segments[static_cast<size_t>(ref)].length += delta;
    // Later segments move along; earlier ones end before the edit.
    for (size_t k = static_cast<size_t>(ref) + 1; k < flat.segments.size(); ++k) flat.segments[k].start += delta;
  } else {
    Invalidate(unit);
  }
  fUnits.SetLength(unit, textLen + 1 + delta);
  Shift(unitStart + a, unitStart + b, static_cast<int32_t>(text.size()));
  return true;
}

// Gives false with nothing changed when the edit needs the row's XML, and ReplaceText then makes
// the row real. Every refusal therefore has to come before the first write.
bool TStory::ReplaceVirtual(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text) {
  for (char16_t c : text)
    if (c < 0x20) return false;  // tabs, breaks and paragraphs need the row's XML
  TVirtualRow& row = *VirtualRow(NodeOf(unit));
  const TRowTemplate& shape = *row.shape;
  const int32_t i = fUnits.Aux(unit);
  const TParagraphText& flat = Paragraph(unit);  // read before anything below invalidates it
  int32_t ref = -1;
  // The same choice of segment as in ReplaceText, so a text lands in the same place whether the
  // row is real or not.
  for (size_t k = 0; k < flat.segments.size() && ref < 0; ++k) {
    const TSegment& s = flat.segments[k];
    if (s.kind != TSegmentKind::Marker && s.start <= a && a < s.start + s.length) ref = static_cast<int32_t>(k);
  }
  if (ref < 0)
    for (size_t k = 0; k < flat.segments.size(); ++k) {
      const TSegment& s = flat.segments[k];
      if (s.kind != TSegmentKind::Marker && s.start + s.length <= a) ref = static_cast<int32_t>(k);
    }
  if (ref < 0 || shape.numbers[i][ref] < 0) return false;
  if (ReplaceInPiece(unit, unitStart, a, b, text, ref)) return true;
  std::vector<std::pair<int32_t, std::u16string>> changed;
  // Reads a text into changed the first time it is asked for. The reference is good until the next
  // call, which may grow the vector.
  auto value = [&](int32_t number) -> std::u16string& {
    for (auto& [n, v] : changed)
      if (n == number) return v;
    changed.emplace_back(number, Utf8ToUtf16(VirtualText(row, number)));
    return changed.back().second;
  };
  for (size_t k = flat.segments.size(); k-- > 0;) {
    const TSegment& s = flat.segments[k];
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind == TSegmentKind::Marker || from >= to) continue;
    // Checked over the whole range before anything is erased: an object or break in it can only be
    // removed from real XML.
    if (s.kind == TSegmentKind::Char || shape.numbers[i][k] < 0) return false;
  }
  for (size_t k = flat.segments.size(); k-- > 0;) {
    const TSegment& s = flat.segments[k];
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind != TSegmentKind::Text || from >= to) continue;
    // With the pieces ab and cd, replacing 1 to 3 by X leaves a and d here, and X then goes behind
    // the a: aXd.
    value(shape.numbers[i][k]).erase(from - s.start, to - from);
  }
  const TSegment& r = flat.segments[ref];
  std::u16string& target = value(shape.numbers[i][ref]);
  size_t at = std::min<size_t>(static_cast<size_t>(std::clamp(a - r.start, 0, r.length)), target.size());
  target.insert(at, text);
  for (auto& [number, v] : changed) SetVirtualText(row, number, Utf16ToUtf8(v));
  fEdited = true;
  int32_t textLen = fUnits.Length(unit) - 1;
  Invalidate(unit);
  fUnits.SetLength(unit, textLen + 1 - (b - a) + static_cast<int32_t>(text.size()));
  Shift(unitStart + a, unitStart + b, static_cast<int32_t>(text.size()));
  return true;
}

bool TStory::WriteVirtual(pugi::xml_node stub, std::string& out) {
  if (fVirtual.empty() || !Is(stub, fNames->tr)) return false;
  const TVirtualRow* row = VirtualRow(stub);
  if (!row) return false;
  const TRowTemplate& shape = *row->shape;
  auto escaped = [&out](std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      size_t plain = std::min(text.find_first_of("&<>", i), text.size());
      out.append(text, i, plain - i);
      if (plain == text.size()) break;
      out += text[plain] == '&' ? "&amp;" : text[plain] == '<' ? "&lt;" : "&gt;";
      i = plain + 1;
    }
  };
  out += shape.pieces[0];
  for (size_t n = 0; n < shape.texts.size(); ++n) {
    const std::string_view text(VirtualText(*row, static_cast<int32_t>(n)).c_str());
    // A long text is cut into elements of at most kTextPiece bytes, as SetLongTextValue cuts it in
    // real XML. Without a known start tag it goes out whole.
    if (text.size() <= kTextPiece || shape.continuations[n].empty()) {
      escaped(text);
    } else {
      for (size_t from = 0, end; from < text.size(); from = end) {
        end = PieceEnd(text, from);
        if (from > 0) out += shape.continuations[n];
        escaped(text.substr(from, end - from));
      }
    }
    out += shape.pieces[n + 1];
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// Gives the part's XML in portions. fStack holds the open elements and the next child of each;
// Step writes one start tag, one end tag or one whole child into fBuf, and Read hands fBuf out and
// refills it when it is empty.
class TBodySource : public IPartSource {
 public:
  TBodySource(pugi::xml_document& xml, pugi::xml_node holder, pugi::xml_node skip, std::string tbl, std::string body,
              std::unordered_set<const pugi::xml_node_struct*> holdsPasted,
              std::function<bool(pugi::xml_node, std::string&)> expand)
      : fHolder(holder),
        fSkip(skip),
        fTbl(std::move(tbl)),
        fBodyName(std::move(body)),
        fHoldsPasted(std::move(holdsPasted)),
        fExpand(std::move(expand)) {
    fStack.push_back({xml, xml.first_child(), false});
  }

  size_t Read(char* buffer, size_t size) override {
    // Refills only an emptied buffer, up to about 64 KB, or more when a single child printed whole
    // is larger. A result of 0 for a nonzero size means the end.
    while (fPos == fBuf.size() && !fStack.empty()) {
      fBuf.clear();
      fPos = 0;
      while (fBuf.size() < (64u << 10) && !fStack.empty()) Step();
    }
    size_t n = std::min(size, fBuf.size() - fPos);
    std::memcpy(buffer, fBuf.data() + fPos, n);
    fPos += n;
    return n;
  }

 private:
  struct TFrame {
    pugi::xml_node node;
    pugi::xml_node next;
    bool element;
  };

  bool Descend(pugi::xml_node n) const {
    // An element without children is printed whole by pugixml; here it would get separate start
    // and end tags.
    if (n.type() != pugi::node_element || !n.first_child()) return false;
    const char* name = n.name();
    if (n.parent().type() == pugi::node_document) return true;  // w:document
    // A pasted row's stand-in is written by fExpand, wherever it stands: in a nested table,
    // a cell, a text box or any other element.
    if (fHoldsPasted.count(n.internal_object())) return true;
    return std::strcmp(name, fTbl.c_str()) == 0 || std::strcmp(name, fBodyName.c_str()) == 0 ||
           EndsWith(name, ":sdt") || EndsWith(name, ":sdtContent") || EndsWith(name, ":customXml");
  }

  void Step() {
    TFrame& top = fStack.back();
    if (!top.next) {
      if (top.element) fBuf += std::string("</") + top.node.name() + ">";
      fStack.pop_back();
      return;
    }
    pugi::xml_node child = top.next;
    // Advanced before the push below, which may move the frames and leave top dangling.
    top.next = child.next_sibling();
    if (child == fHolder || (fSkip && child == fSkip)) return;
    if (fExpand(child, fBuf)) return;
    if (Descend(child)) {
      fBuf += '<';
      fBuf += child.name();
      for (pugi::xml_attribute a : child.attributes()) {
        fBuf += ' ';
        fBuf += a.name();
        fBuf += "=\"";
        // Tabs and line ends go out as character references: written plain in an attribute, they
        // would be read back as spaces.
        for (const char* c = a.value(); *c; ++c) {
          switch (*c) {
            case '&': fBuf += "&amp;"; break;
            case '<': fBuf += "&lt;"; break;
            case '>': fBuf += "&gt;"; break;
            case '"': fBuf += "&quot;"; break;
            case '\t': fBuf += "&#9;"; break;
            case '\n': fBuf += "&#10;"; break;
            case '\r': fBuf += "&#13;"; break;
            default: fBuf += *c;
          }
        }
        fBuf += '"';
      }
      fBuf += '>';
      fStack.push_back({child, child.first_child(), true});
      return;
    }
    TStringWriter writer(fBuf);
    // Raw format adds no indentation or line ends, which would become text of their own.
    child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    if (child.type() == pugi::node_declaration) fBuf += "\r\n";  // as Word writes it
  }

  pugi::xml_node fHolder, fSkip;
  std::string fTbl, fBodyName;
  std::unordered_set<const pugi::xml_node_struct*> fHoldsPasted;
  std::function<bool(pugi::xml_node, std::string&)> fExpand;
  std::vector<TFrame> fStack;
  std::string fBuf;
  size_t fPos = 0;
};

}  // namespace

// The source reads the live tree and calls back into this story, so the story has to outlive it
// and stay unchanged until the reading is done.
std::unique_ptr<IPartSource> TStory::Serialize() {
  // The elements that hold a pasted row's stand-in, which the writer must walk into rather
  // than print whole. Rows pasted into one table share their ancestors, so each walk up
  // stops at the first element already known.
  std::unordered_set<const pugi::xml_node_struct*> holdsPasted;
  for (const TVirtualRow& row : fVirtual) {
    if (!row.shape || row.first == kNoUnit) continue;
    for (pugi::xml_node n = NodeOf(row.first).parent(); n && n.type() == pugi::node_element; n = n.parent())
      if (!holdsPasted.insert(n.internal_object()).second) break;
  }
  // An unedited document is written back as it came, even when its body ends in a table.
  return std::make_unique<TBodySource>(fXml, fHolder, fEdited ? pugi::xml_node() : fAddedParagraph, fNames->tbl,
                                       fNames->body, std::move(holdsPasted),
                                       [this](pugi::xml_node n, std::string& out) { return WriteVirtual(n, out); });
}

std::string TStory::SerializeToString() {
  std::unique_ptr<IPartSource> source = Serialize();
  std::string out;
  char buffer[16384];
  for (size_t n; (n = source->Read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace docmill::dochost
