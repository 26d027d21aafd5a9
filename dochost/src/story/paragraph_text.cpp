// A paragraph's flattened text, its cache, and reading and searching the story by position.
#include "story/story.h"

#include <algorithm>
#include <cstring>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

void TStory::FlattenRun(pugi::xml_node run, TParagraphText& out) const {
  for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling()) {
    const char* name = c.name();
    if (!*name) continue;  // text and comments between elements
    const char* local = LocalName(name);
    char16_t ch = 0;
    if (std::strcmp(local, "t") == 0 || std::strcmp(local, "delText") == 0 || std::strcmp(local, "instrText") == 0) {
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
      std::string type = c.attribute(fNames->Name("type").c_str()).value();
      ch = type == "page" ? kPageBreak : type == "column" ? kColumnBreak : kLineBreak;
    } else if (std::strcmp(local, "cr") == 0) ch = kLineBreak;
    else if (std::strcmp(local, "noBreakHyphen") == 0) ch = kNonBreakingHyphen;
    else if (std::strcmp(local, "softHyphen") == 0) ch = kOptionalHyphen;
    else if (std::strcmp(local, "sym") == 0) ch = u'(';
    else if (std::strcmp(local, "drawing") == 0 || std::strcmp(local, "pict") == 0 ||
             std::strcmp(local, "object") == 0 || std::strcmp(local, "AlternateContent") == 0)
      ch = kObjectChar;
    else if (std::strcmp(local, "footnoteReference") == 0 || std::strcmp(local, "endnoteReference") == 0) ch = kNoteReference;
    else if (std::strcmp(local, "fldChar") == 0) {
      std::string type = c.attribute(fNames->Name("fldCharType").c_str()).value();
      ch = type == "begin" ? kFieldBegin : type == "separate" ? kFieldSeparator : kFieldEnd;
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
      if (LocalIs(c, "AlternateContent") || LocalIs(c, "oMath") || LocalIs(c, "oMathPara")) {
        out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, c.internal_object(), TSegmentKind::Char});
        out.text += kObjectChar;
      }
      continue;
    }
    if (Is(c, fNames->r)) {
      FlattenRun(c, out);
    } else if (Is(c, fNames->bookmarkStart) || Is(c, fNames->bookmarkEnd)) {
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
  TCacheSlot& slot = fCache[static_cast<uint32_t>(unit) % kCacheSlots];
  if (slot.unit == unit) return slot.text;
  slot.unit = unit;
  TParagraphText& text = slot.text;
  text.text.clear();
  text.segments.clear();
  text.hasCode = false;
  if (IsPastedParagraph(unit)) {
    const TPastedRows::TPastedRow& row = fPasted->RowOfUnit(unit);
    const TRowTemplate& shape = fPasted->Shape(row);
    int32_t i = fPasted->ParagraphOfUnit(unit);
    const TParagraphText& source = shape.paragraphs[i];
    text.hasCode = source.hasCode;
    for (size_t k = 0; k < source.segments.size(); ++k) {
      TSegment segment = source.segments[k];
      segment.start = static_cast<int32_t>(text.text.size());
      // A piece nothing was written into reads as the template's own text.
      std::string_view written;
      if (int32_t number = shape.numbers[i][k]; number >= 0 && fPasted->Written(row, number, &written))
        segment.length = AppendText(text.text, written.data());
      else if (segment.length > 0) text.text.append(source.text, source.segments[k].start, segment.length);
      text.segments.push_back(segment);
    }
  } else if (!IsRowUnit(unit)) {
    Flatten(NodeOf(unit), text);
  }
  return text;
}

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
  for (pugi::xml_node n = node.parent(); n && n != fBody; n = n.parent())
    if (Is(n, name)) return n;
  return {};
}

pugi::xml_node TStory::RowOf(TUnitId unit) const {
  pugi::xml_node n = NodeOf(unit);
  return Is(n, fNames->tr) ? n : Ancestor(n, fNames->tr);
}

bool TStory::IsCellEnd(TUnitId unit) {
  if (IsPastedParagraph(unit)) return fPasted->Shape(fPasted->RowOfUnit(unit)).cellEnd[fPasted->ParagraphOfUnit(unit)];
  pugi::xml_node cell = Ancestor(NodeOf(unit), fNames->tc);
  if (!cell) return false;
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
    int32_t from = std::max(start - pos, 0), to = std::min(end - pos, len);
    if (IsRowUnit(u)) {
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

bool TStory::SearchUnit(ITextSearch& matcher, TUnitId u, int32_t offset, size_t startLimit, size_t* s, size_t* e) {
  if (IsPastedParagraph(u)) {
    // A pasted paragraph is searched in its template's text while nothing was written into
    // it, and not at all from its end on (no match takes the paragraph mark): the engine's
    // next placeholder is found without building the text of the paragraph it wrote last.
    if (offset >= fUnits.Length(u) - 1) return false;
    if (const std::u16string* text = fPasted->UntouchedText(u))
      return matcher.Search(text->data(), text->size(), static_cast<size_t>(offset), startLimit, s, e);
  } else if (IsRowUnit(u)) {
    return false;
  }
  const TParagraphText& p = Paragraph(u);
  const char16_t* subject = p.text.data();
  std::u16string masked;
  if (p.hasCode) {  // searches see field results, not field instructions
    masked = p.text;
    for (const TSegment& seg : p.segments)
      if (seg.code) std::fill_n(masked.begin() + seg.start, seg.length, u'\uFFFF');
    subject = masked.data();
  }
  return static_cast<size_t>(offset) <= p.text.size() &&
         matcher.Search(subject, p.text.size(), static_cast<size_t>(offset), startLimit, s, e);
}

bool TStory::Find(ITextSearch& matcher, int32_t from, int32_t startLimit, int32_t* start, int32_t* end) {
  int32_t offset = 0;
  TUnitId u = fUnits.AtPosition(std::max(from, 0), &offset);
  int32_t pos = from - offset;
  while (u != kNoUnit && pos < startLimit) {
    size_t s = 0, e = 0;
    if (SearchUnit(matcher, u, offset, static_cast<size_t>(startLimit - pos), &s, &e)) {
      *start = pos + static_cast<int32_t>(s);
      *end = pos + static_cast<int32_t>(e);
      return true;
    }
    pos += fUnits.Length(u);
    offset = 0;
    u = fUnits.Next(u);
  }
  return false;
}

}  // namespace docmill::dochost
