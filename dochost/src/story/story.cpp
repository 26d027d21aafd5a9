// A story read from its part: the load-time checks, the unit index, and node lookups.
#include "story/story.h"

#include <cstring>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"
#include "xml/xml_limits.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata |
                                   pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments |
                                   pugi::parse_doctype;

}  // namespace

namespace {

// Brings every text element (w:t, w:delText, w:instrText) to what the story reads and writes:
// one text node. A CDATA section is only another spelling of a text and becomes plain text
// (written back escaped, the same text); texts split by comments or processing instructions
// are joined. An element inside a text element is no WordprocessingML, and the story could
// not keep its place: that is refused, the reason given back.
std::string OneTextPerTextElement(pugi::xml_node root, const std::string (&textNames)[3]) {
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
    if (!first || (!first.next_sibling() && first.type() == pugi::node_pcdata)) continue;
    std::string text;
    for (pugi::xml_node c = holder.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) {
        std::string where =
            std::string(holder.name()) + " holds the element " + c.name() + ", where only text may stand";
        if (ptrdiff_t offset = c.offset_debug(); offset >= 0)
          where += " (near byte offset " + std::to_string(offset) + ")";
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

TStory::TStory(const std::string& documentXml, const std::string& partName, bool storyPart)
    : fPasted(std::make_unique<TPastedRows>(fUnits, static_cast<IRowHost&>(*this))) {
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
  // The elements' prefix is the one the root element's own name has; attributes, which the
  // default namespace does not reach, take a prefix bound to the namespace too.
  const char* rootName = root.name();
  const char* rootColon = std::strchr(rootName, ':');
  const std::string prefix = rootColon ? std::string(rootName, rootColon + 1) : std::string();
  // A prefix the root does not declare is no namespace at all: a file no XML reader takes,
  // which written back would be one no word processor opens.
  const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
  const pugi::xml_attribute declared = root.attribute(declaration.c_str());
  if (!declared)
    throw EAutomationError(part + " is not well-formed XML: the prefix of its root element " + rootName +
                           " is not declared");
  if (std::strcmp(declared.value(), kWordNamespace) != 0 && std::strcmp(declared.value(), kStrictWordNamespace) != 0)
    throw EAutomationError(part + " is not a word-processing part: its root element " + rootName +
                           " is in the namespace " + declared.value());
  std::string attributePrefix = prefix;
  for (pugi::xml_attribute a : root.attributes()) {
    if (!attributePrefix.empty()) break;
    if (std::strcmp(a.value(), kWordNamespace) != 0 && std::strcmp(a.value(), kStrictWordNamespace) != 0) continue;
    if (std::strncmp(a.name(), "xmlns:", 6) == 0) attributePrefix = std::string(a.name() + 6) + ":";
  }
  fNames = std::make_unique<TWordNames>(prefix, attributePrefix);
  fIds = TRowIds(*fNames);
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
  fHolder = fXml.append_child("docmill-clipboard");
  std::vector<TUnitId> units;
  std::map<std::string, pugi::xml_node> openStarts;  // bookmark starts by id, until their end
  BuildUnits(fBody, units, &openStarts);
  fUnits.InsertBefore(0, units);
  JoinOpenStarts(openStarts);
  fIds.Reserve(root);
  // Word writes a paragraph after every body-level table; keep that true for what we save.
  pugi::xml_node last;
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

TUnitId TStory::NewUnit(pugi::xml_node node) {
  int32_t length = 1;
  if (Is(node, fNames->p)) {
    TParagraphText text;
    FlattenParagraph(*fNames, node, text);
    length += static_cast<int32_t>(text.text.size());
  }
  return fUnits.NewNodeUnit(node, length);
}

void TStory::BuildUnits(pugi::xml_node root, std::vector<TUnitId>& out, std::map<std::string, pugi::xml_node>* starts) {
  auto marker = [&](pugi::xml_node n) {
    if (!starts) return;
    std::string id = n.attribute(fNames->Attribute("id").c_str()).value();
    if (Is(n, fNames->bookmarkStart)) {
      (*starts)[id] = n;
    } else if (auto it = starts->find(id); it != starts->end()) {
      std::string name = it->second.attribute(fNames->Attribute("name").c_str()).value();
      if (!name.empty()) {
        TBookmark& slot = fBookmarks[FoldName(name)];  // the last of a name wins
        if (slot.start) fHiddenBookmarks.push_back(std::move(slot));
        slot = TBookmark{name, it->second, n, 0, {}, {}};
      }
      starts->erase(it);
    }
  };
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || IsPropertyElement(c)) continue;
    if (Is(c, fNames->p)) {
      TUnitId u = NewUnit(c);
      out.push_back(u);
      if (starts) {
        TParagraphText text;
        FlattenParagraph(*fNames, c, text);
        for (const TSegment& s : text.segments)
          if (s.kind == TSegmentKind::Marker) marker(pugi::xml_node(s.node));
      }
    } else if (Is(c, fNames->tr)) {
      BuildUnits(c, out, starts);
      out.push_back(NewUnit(c));
    } else if (Is(c, fNames->bookmarkStart) || Is(c, fNames->bookmarkEnd)) {
      marker(c);
    } else if (std::strncmp(c.name(), fNames->space.c_str(), fNames->space.size()) == 0 || fNames->space.empty()) {
      BuildUnits(c, out, starts);
    }
  }
}

void TStory::JoinOpenStarts(const std::map<std::string, pugi::xml_node>& openStarts) {
  for (const auto& [id, start] : openStarts) {
    const std::string name = start.attribute(fNames->Attribute("name").c_str()).value();
    auto it = fBookmarks.find(FoldName(name));
    if (name.empty() || it == fBookmarks.end()) continue;
    TBookmark& bookmark = it->second;
    const pugi::xml_node table = Ancestor(start, fNames->tbl);
    if (!table || Ancestor(bookmark.start, fNames->tbl) != table) continue;
    if (Position(MarkerAnchor(start)) > Position(MarkerAnchor(bookmark.start))) continue;
    // The pair's own start goes (it would stand for a bookmark of the same name again), and its
    // end takes the open start's id: the file saved holds one bookmark of one id.
    if (pugi::xml_node paragraph = Ancestor(bookmark.start, fNames->p)) Invalidate(UnitOf(paragraph));
    bookmark.start.parent().remove_child(bookmark.start);
    bookmark.start = start;
    bookmark.end.attribute(fNames->Attribute("id").c_str()) = id.c_str();
    bookmark.rangeVersion = 0;
  }
}

std::vector<std::pair<int32_t, int32_t>> TStory::HiddenBookmarkRanges(const std::string& name) {
  std::vector<std::pair<int32_t, int32_t>> out;
  const std::string key = FoldName(name);
  for (const TBookmark& b : fHiddenBookmarks) {
    if (FoldName(b.name) != key || !Alive(b.start) || !Alive(b.end)) continue;
    int32_t s = 0, e = 0;
    BookmarkRange(b, &s, &e);
    out.emplace_back(s, e);
  }
  return out;
}

std::vector<std::pair<int32_t, std::u16string>> TStory::TextBoxes() {
  std::vector<std::pair<int32_t, std::u16string>> out;
  std::vector<pugi::xml_node> stack{fBody};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (LocalIs(n, "Fallback")) continue;
    if (LocalIs(n, "txbxContent")) {
      std::u16string text;
      std::vector<pugi::xml_node> inner{n};
      while (!inner.empty()) {
        pugi::xml_node m = inner.back();
        inner.pop_back();
        if (Is(m, fNames->p)) {
          TParagraphText flat;
          FlattenParagraph(*fNames, m, flat);
          text += flat.text;
          text += kParagraphMark;
        }
        for (pugi::xml_node c = m.last_child(); c; c = c.previous_sibling())
          if (IsElement(c)) inner.push_back(c);
      }
      // The box's place is that of the drawing holding it, in the story's own paragraph (the
      // outermost: a box may hold another).
      pugi::xml_node object, below, paragraph;
      for (pugi::xml_node m = n; m && m != fBody; m = m.parent()) {
        if (Is(m.parent(), fNames->r)) below = m;
        if (Is(m, fNames->p)) {
          paragraph = m;
          object = below;
        }
      }
      if (paragraph && object) out.emplace_back(Position(MarkerAnchor(object)), std::move(text));
      continue;
    }
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
      if (IsElement(c)) stack.push_back(c);
  }
  return out;
}

std::vector<int32_t> TStory::UnitLengths(pugi::xml_node row) const {
  std::vector<pugi::xml_node_struct*> nodes;
  CollectParagraphsAndRows(*fNames, row, nodes);
  std::vector<int32_t> lengths;
  TParagraphText text;
  for (pugi::xml_node_struct* n : nodes) {
    pugi::xml_node node(n);
    if (Is(node, fNames->p)) {
      FlattenParagraph(*fNames, node, text);
      lengths.push_back(static_cast<int32_t>(text.text.size()) + 1);
    } else {
      lengths.push_back(1);
    }
  }
  return lengths;
}

bool TStory::Alive(pugi::xml_node node) const {
  for (pugi::xml_node n = node; n; n = n.parent())
    if (n == fBody) return true;
  return false;
}

// A pasted row's units: its mark unit's payload is its stand-in, which the node map does not
// hold; its paragraphs have no node until the row is made real.
TUnitId TStory::PastedUnitOf(pugi::xml_node standIn) const {
  if (fPasted->Empty() || standIn.first_child() || !Is(standIn, fNames->tr)) return kNoUnit;
  const TPastedRows::TPastedRow* row = fPasted->Find(standIn);
  return row ? row->mark : kNoUnit;
}

pugi::xml_node TStory::PastedNodeOf(TUnitId unit) const { return fPasted->StandIn(fPasted->RowOfUnit(unit)); }

const TRowTemplate* TStory::UnwrittenPastedRows(int32_t position, int32_t count, std::vector<TUnitId>& rows) {
  rows.clear();
  int32_t offset = 0;
  const TUnitId unit = fUnits.AtPosition(position, &offset);
  if (unit == kNoUnit || !IsPastedParagraph(unit)) return nullptr;
  const TPastedRows::TPastedRow* row = &fPasted->RowOfUnit(unit);
  const TRowTemplate* shape = &fPasted->Shape(*row);
  while (static_cast<int32_t>(rows.size()) < count) {
    if (&fPasted->Shape(*row) != shape || !fPasted->Unwritten(*row)) break;
    rows.push_back(fPasted->First(*row));
    const TUnitId next = fUnits.Next(row->mark);
    if (next == kNoUnit || !IsPastedParagraph(next)) break;
    row = &fPasted->RowOfUnit(next);
    if (fPasted->First(*row) != next) break;
  }
  return shape;
}

}  // namespace docmill::dochost
