/*
 * Turns a paragraph's XML into one UTF-16 string and a list of segments that lead each stretch
 * back to its node, and gathers a story's paragraphs and rows. FlattenParagraph clears the output,
 * then FlattenInto walks the children, hands runs to FlattenRun and descends into other wrappers.
 * Both append to the same TParagraphText, a segment's start being the text's size before its
 * characters go in. Segments therefore lie in text order without gaps, and ReferenceSegment
 * depends on that order.
 */
#include "xml/flat_text.h"

#include <cstring>

#include "xml/wordml.h"

namespace docmill::dochost {

namespace {

// Matches the run's direct children by local name, whatever their prefix. An element that matches
// nothing leaves `ch` at 0 and adds neither text nor segment.
void FlattenRun(const TWordNames& names, pugi::xml_node run, TParagraphText& out) {
  for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    if (!*name) continue;  // text and comments between elements
    const char* local = LocalName(name);
    char16_t ch = 0;
    if (std::strcmp(local, "t") == 0 || std::strcmp(local, "delText") == 0 || std::strcmp(local, "instrText") == 0) {
      // Taken before AppendText grows the text. An empty w:t still gets a segment, of length 0, so
      // ReferenceSegment can find a run even in a paragraph without text.
      int32_t start = static_cast<int32_t>(out.text.size());
      int32_t length = AppendText(out.text, TextData(c).value());
      bool code = local[0] == 'i';
      out.segments.push_back({start, length, c.internal_object(), TSegmentKind::Text, code});
      out.hasCode |= code;
      continue;
    }
    if (std::strcmp(local, "rPr") == 0) continue;
    if (std::strcmp(local, "tab") == 0 || std::strcmp(local, "ptab") == 0) ch = kTab;
    else if (std::strcmp(local, "br") == 0) {
      // A missing type reads as an empty string and so gives a line break.
      std::string type = c.attribute(names.Attribute("type").c_str()).value();
      ch = type == "page" ? kPageBreak : type == "column" ? kColumnBreak : kLineBreak;
    } else if (std::strcmp(local, "cr") == 0) ch = kLineBreak;
    else if (std::strcmp(local, "noBreakHyphen") == 0) ch = kNonBreakingHyphen;
    else if (std::strcmp(local, "softHyphen") == 0) ch = kOptionalHyphen;
    else if (std::strcmp(local, "sym") == 0) ch = u'(';
    else if (std::strcmp(local, "drawing") == 0 || std::strcmp(local, "pict") == 0 ||
             std::strcmp(local, "object") == 0 || std::strcmp(local, "AlternateContent") == 0)
      ch = kObjectChar;
    else if (std::strcmp(local, "footnoteReference") == 0 || std::strcmp(local, "endnoteReference") == 0)
      ch = kNoteReference;
    else if (std::strcmp(local, "fldChar") == 0) {
      // Here a missing or unknown type falls through to the field's end.
      std::string type = c.attribute(names.Attribute("fldCharType").c_str()).value();
      ch = type == "begin" ? kFieldBegin : type == "separate" ? kFieldSeparator : kFieldEnd;
    }
    if (ch) {
      out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, c.internal_object(), TSegmentKind::Char});
      out.text += ch;
    }
  }
}

void FlattenInto(const TWordNames& names, pugi::xml_node node, TParagraphText& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    if (!*name || c.type() != pugi::node_element) continue;
    bool ours = names.space.empty() || std::strncmp(name, names.space.c_str(), names.space.size()) == 0;
    if (!ours) {
      if (LocalIs(c, "AlternateContent") || LocalIs(c, "oMath") || LocalIs(c, "oMathPara")) {
        out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, c.internal_object(), TSegmentKind::Char});
        out.text += kObjectChar;
      }
      continue;
    }
    if (SameName(c.name(), names.r)) {
      FlattenRun(names, c, out);
    } else if (SameName(c.name(), names.bookmarkStart) || SameName(c.name(), names.bookmarkEnd)) {
      // Length 0 records where the bookmark stands without shifting any character position.
      out.segments.push_back({static_cast<int32_t>(out.text.size()), 0, c.internal_object(), TSegmentKind::Marker});
    } else if (SameName(c.name(), names.p) || SameName(c.name(), names.tbl)) {
      // Paragraphs and tables have no place inside a paragraph; their text is not this
      // paragraph's (it has no units of its own either) and stays as it was.
    } else if (!IsPropertyElement(c)) {
      // The wrapper gets no segment of its own: its runs continue the same text and positions.
      FlattenInto(names, c, out);  // hyperlink, smartTag, customXml, sdt, ins, del, fldSimple...
    }
  }
}

}  // namespace

bool IsPropertyElement(pugi::xml_node n) {
  // Asked of every child on every walk down the body: the name is measured once.
  const char* name = n.name();
  const size_t length = std::strlen(name);
  auto endsWith = [&](const char* suffix, size_t size) {
    return length >= size && std::memcmp(name + length - size, suffix, size) == 0;
  };
  // Each size must equal its suffix's length. tblPrEx needs its own test, as it does not end in
  // Pr.
  return endsWith("Pr", 2) || endsWith("PrEx", 4) || endsWith("tblGrid", 7);
}

void FlattenParagraph(const TWordNames& names, pugi::xml_node paragraph, TParagraphText& out) {
  out.text.clear();
  out.segments.clear();
  out.hasCode = false;
  FlattenInto(names, paragraph, out);
}

// Stops at a paragraph, so paragraphs nested inside one are not collected.
void CollectParagraphsAndRows(const TWordNames& names, pugi::xml_node node, std::vector<pugi::xml_node_struct*>& out) {
  if (SameName(node.name(), names.p)) {
    out.push_back(node.internal_object());
    return;
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && !IsPropertyElement(c)) CollectParagraphsAndRows(names, c, out);
  // Pushed after the recursion: a row of two cells with one paragraph each gives paragraph,
  // paragraph, row.
  if (SameName(node.name(), names.tr)) out.push_back(node.internal_object());
}

// With "ab" at 0 and a tab at 2, position 2 gives the tab's segment, 1. Position 3 is held by
// none, and the second loop gives 1 again.
int32_t ReferenceSegment(const TParagraphText& flat, int32_t a) {
  for (size_t k = 0; k < flat.segments.size(); ++k) {
    const TSegment& s = flat.segments[k];
    if (s.kind != TSegmentKind::Marker && s.start <= a && a < s.start + s.length) return static_cast<int32_t>(k);
  }
  // Reached at the text's end. Segments of length 0 hold no position, so only this loop can choose
  // them.
  int32_t ref = -1;
  for (size_t k = 0; k < flat.segments.size(); ++k) {
    const TSegment& s = flat.segments[k];
    if (s.kind != TSegmentKind::Marker && s.start + s.length <= a) ref = static_cast<int32_t>(k);
  }
  return ref;
}

}  // namespace docmill::dochost
