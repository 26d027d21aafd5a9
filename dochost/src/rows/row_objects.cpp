// Objects written into pasted rows as written values: the row's template cut once more
// around the object (its splice), the text left around the object kept as the written text,
// and the object's XML made when the row is saved or made real.
#include <algorithm>
#include <cstring>

#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

namespace {

constexpr const char* kCut = "\xEE\x80\x80";     // U+E000: where a text of the probe row stands
constexpr const char* kObject = "\xEE\x80\x81";  // U+E001: where the object stands

// The bytes of UTF-8 `text` that its first `units` UTF-16 units take.
size_t BytesOfUnits(std::string_view text, int32_t units) {
  size_t at = 0;
  for (int32_t n = 0; n < units && at < text.size(); ++n) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (length == 4) ++n;  // a surrogate pair
    at += length;
  }
  return std::min(at, text.size());
}

// How far `a` and `b` agree from their starts, and from their ends.
size_t CommonPrefix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}
size_t CommonSuffix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

}  // namespace

pugi::xml_node TPastedRows::TemplateParagraph(TUnitId unit) const {
  const TRowTemplate* shape = &Shape(RowOfUnit(unit));
  const int32_t paragraph = ParagraphOfUnit(unit);
  // A template's row node is its own while the story lives: it tells a template made where an
  // earlier one was freed.
  if (shape == fParagraphShape && shape->row == fParagraphRow && paragraph == fParagraphIndex) return fParagraphNode;
  fParagraphShape = shape;
  fParagraphRow = shape->row;
  fParagraphIndex = paragraph;
  fParagraphNode = pugi::xml_node();
  // A template's paragraphs stand each straight in a cell straight in its row.
  int32_t left = paragraph;
  const TWordNames& names = fHost.Names();
  for (pugi::xml_node tc = Shape(RowOfUnit(unit)).row.first_child(); tc; tc = tc.next_sibling()) {
    if (!SameName(tc.name(), names.tc)) continue;
    for (pugi::xml_node p = tc.first_child(); p; p = p.next_sibling())
      if (SameName(p.name(), names.p) && left-- == 0) return fParagraphNode = p;
  }
  return {};
}

bool TPastedRows::HoldsObject(const TPastedRow& row, int32_t paragraph) const {
  const uint32_t bits = Shape(row).pieceBits[static_cast<size_t>(paragraph)];
  for (const TWrittenObject* o = FirstObject(Index(row)); o; o = NextObject(*o))
    if (bits & TRowTexts::Bit(o->number)) return true;
  return false;
}

// The probe: a copy of the template whose other texts are cut marks, the object placed by the
// story's own edit with its element replaced by a mark, printed and compared with the
// template's pieces. Only the pieces around the text may differ.
int32_t TPastedRows::SpliceFor(TRowTemplate& shape, int32_t number, int32_t from, int32_t count,
                               const IRowObject& object) {
  for (size_t i = 0; i < shape.splices.size(); ++i) {
    const TObjectSplice& s = shape.splices[i];
    if (s.number == number && s.from == from && s.count == count) return static_cast<int32_t>(i);
  }
  TObjectSplice splice;
  splice.number = number;
  splice.from = from;
  splice.count = count;
  pugi::xml_node probe = fHost.Holder().append_copy(shape.row);
  std::vector<pugi::xml_node> texts;
  CollectTexts(probe, texts);
  bool placed = false;
  if (texts.size() == shape.texts.size()) {
    for (size_t m = 0; m < texts.size(); ++m) {
      if (static_cast<int32_t>(m) == number) continue;
      pugi::xml_node data = TextData(texts[m]);
      if (!data) data = texts[m].prepend_child(pugi::node_pcdata);
      data.set_value(kCut);
    }
    const pugi::xml_node t = texts[static_cast<size_t>(number)];
    pugi::xml_node paragraph = t.parent();
    while (paragraph && !SameName(paragraph.name(), fHost.Names().p)) paragraph = paragraph.parent();
    TParagraphText flat;
    if (paragraph) FlattenParagraph(fHost.Names(), paragraph, flat);
    for (const TSegment& s : flat.segments)
      if (s.node == t.internal_object() && s.kind == TSegmentKind::Text && from + count <= s.length) {
        fHost.SpliceObject(paragraph, s.start + from, s.start + from + count, [&](pugi::xml_node run) {
          pugi::xml_node element = object.Place(TObjectUse{}, run);
          element.parent().insert_child_before(pugi::node_pcdata, element).set_value(kObject);
          element.parent().remove_child(element);
          placed = true;
        });
        break;
      }
  }
  std::string xml;
  if (placed) {
    TStringWriter writer(xml);
    probe.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  }
  fHost.Holder().remove_child(probe);
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t cut; (cut = xml.find(kCut, at)) != std::string::npos; at = cut + 3)
    parts.push_back(xml.substr(at, cut - at));
  parts.push_back(xml.substr(at));
  const auto n = static_cast<size_t>(number);
  const size_t objectAt = placed && parts.size() == shape.texts.size() ? parts[n].find(kObject) : std::string::npos;
  if (objectAt != std::string::npos && parts[n].find(kObject, objectAt + 3) == std::string::npos) {
    const std::string_view before = std::string_view(parts[n]).substr(0, objectAt);
    const std::string_view after = std::string_view(parts[n]).substr(objectAt + 3);
    bool same = true;
    for (size_t m = 0; m < parts.size() && same; ++m)
      if (m != n) same = parts[m] == shape.pieces[m < n ? m : m + 1];
    if (same) {
      const std::string& piece = shape.pieces[n];
      const std::string& next = shape.pieces[n + 1];
      const size_t head = CommonPrefix(before, piece), tail = CommonSuffix(after, next);
      splice.cutBefore = piece.size() - head;
      splice.before = std::string(before.substr(head));
      splice.cutAfter = next.size() - tail;
      splice.after = std::string(after.substr(0, after.size() - tail));
      splice.usable = true;
    }
  }
  shape.splices.push_back(std::move(splice));
  return static_cast<int32_t>(shape.splices.size() - 1);
}

bool TPastedRows::WriteObject(TUnitId unit, int32_t unitStart, int32_t a, int32_t b,
                              const std::shared_ptr<const IRowObject>& object, const TUseMaker& use) {
  TPastedRow& row = RowOfUnit(unit);
  TRowTemplate& shape = *fShapes[static_cast<size_t>(row.shape)];
  const int32_t i = ParagraphOfUnit(unit);
  const TParagraphText& flat = shape.paragraphs[static_cast<size_t>(i)];
  if (!shape.usable || flat.hasCode || !Untouched(row, i)) return false;
  const int32_t ref = ReferenceSegment(flat, a);
  if (ref < 0) return false;
  const TSegment& r = flat.segments[static_cast<size_t>(ref)];
  const int32_t number = shape.numbers[static_cast<size_t>(i)][static_cast<size_t>(ref)];
  if (r.kind != TSegmentKind::Text || number < 0 || a < r.start || b > r.start + r.length || a >= b) return false;
  const int32_t spliceIndex = SpliceFor(shape, number, a - r.start, b - a, *object);
  const TObjectSplice& splice = shape.splices[static_cast<size_t>(spliceIndex)];
  if (!splice.usable) return false;
  // Objects at neighbouring texts change the ends of the piece between them, which must not
  // meet.
  const int32_t index = Index(row);
  const auto n = static_cast<size_t>(number);
  if (const TWrittenObject* o = ObjectAt(index, number - 1);
      o && shape.splices[static_cast<size_t>(o->splice)].cutAfter + splice.cutBefore > shape.pieces[n].size())
    return false;
  if (const TWrittenObject* o = ObjectAt(index, number + 1);
      o && splice.cutAfter + shape.splices[static_cast<size_t>(o->splice)].cutBefore > shape.pieces[n + 1].size())
    return false;

  // A band writes the same few objects again and again.
  if (fLastObject < 0 || fObjects[static_cast<size_t>(fLastObject)] != object) {
    auto [known, added] = fObjectIndex.try_emplace(object.get(), static_cast<int32_t>(fObjects.size()));
    if (added) fObjects.push_back(object);
    fLastObject = known->second;
  }
  TWrittenObject written;
  written.number = number;
  written.splice = spliceIndex;
  written.object = fLastObject;
  // The cell the row's real XML will stand in is its template's, in the stand-in's table.
  pugi::xml_node table = StandIn(row).parent();
  while (table && !SameName(table.name(), fHost.Names().tbl)) table = table.parent();
  written.use = use(TemplateParagraph(unit), table);
  const std::string_view text = shape.texts[n];
  written.bytesBefore = BytesOfUnits(text, a - r.start);
  const size_t after = BytesOfUnits(text, b - r.start);
  fTexts.Set(index, number, text.substr(0, written.bytesBefore), {}, text.substr(after));
  if (fFirstObject.size() <= static_cast<size_t>(index)) fFirstObject.resize(fRows.size(), -1);
  written.next = fFirstObject[static_cast<size_t>(index)];
  fFirstObject[static_cast<size_t>(index)] = static_cast<int32_t>(fWrittenObjects.size());
  fWrittenObjects.push_back(written);
  fHost.Invalidate(unit);
  fUnits.SetLength(unit, fUnits.Length(unit) + 1 - (b - a));
  fHost.TextReplaced(unitStart + a, unitStart + b, 1);
  return true;
}

void TPastedRows::ReadObjectText(const TWrittenObject& o, std::string_view written, const TSegment& source,
                                 TParagraphText& out) const {
  // The text before the object stays in its w:t, the object is one character, and the text
  // after it goes into a w:t of its own; an emptied w:t is no segment.
  const std::string before(written.substr(0, o.bytesBefore)), after(written.substr(o.bytesBefore));
  auto text = [&](const std::string& part) {
    if (part.empty()) return;
    const auto start = static_cast<int32_t>(out.text.size());
    out.segments.push_back({start, AppendText(out.text, part.c_str()), source.node, TSegmentKind::Text});
  };
  text(before);
  out.segments.push_back({static_cast<int32_t>(out.text.size()), 1, nullptr, TSegmentKind::Char});
  out.text += kObjectChar;
  text(after);
}

void TPastedRows::PlaceObjects(int32_t index, const std::vector<pugi::xml_node>& texts) {
  const TPastedRow& row = fRows[static_cast<size_t>(index)];
  const TRowTemplate& shape = Shape(row);
  for (const TWrittenObject* o = FirstObject(index); o; o = NextObject(*o)) {
    const TObjectSplice& splice = shape.splices[static_cast<size_t>(o->splice)];
    const pugi::xml_node t = texts[static_cast<size_t>(o->number)];
    pugi::xml_node paragraph = t.parent();
    while (paragraph && !SameName(paragraph.name(), fHost.Names().p)) paragraph = paragraph.parent();
    TParagraphText flat;
    FlattenParagraph(fHost.Names(), paragraph, flat);
    for (const TSegment& s : flat.segments)
      if (s.node == t.internal_object() && s.kind == TSegmentKind::Text) {
        const IRowObject& object = *fObjects[static_cast<size_t>(o->object)];
        fHost.SpliceObject(paragraph, s.start + splice.from, s.start + splice.from + splice.count,
                           [&](pugi::xml_node run) { object.Place(o->use, run); });
        break;
      }
  }
  if (static_cast<size_t>(index) < fFirstObject.size()) fFirstObject[static_cast<size_t>(index)] = -1;
}

void TPastedRows::WriteRowWithObjects(int32_t index, std::string& out) const {
  const TPastedRow& row = fRows[static_cast<size_t>(index)];
  const TRowTemplate& shape = Shape(row);
  const size_t texts = shape.texts.size();
  // The row's objects by text number (rows hold few texts: most rows need no allocation).
  const TWrittenObject* small[32] = {};
  std::vector<const TWrittenObject*> large;
  if (texts > 32) large.assign(texts, nullptr);
  const TWrittenObject** at = texts > 32 ? large.data() : small;
  for (const TWrittenObject* o = FirstObject(index); o; o = NextObject(*o)) at[static_cast<size_t>(o->number)] = o;
  auto spliceOf = [&](const TWrittenObject* o) -> const TObjectSplice& {
    return shape.splices[static_cast<size_t>(o->splice)];
  };
  for (size_t m = 0; m <= texts; ++m) {
    const std::string& piece = shape.pieces[m];
    size_t head = 0, tail = 0;
    if (m > 0 && at[m - 1]) {
      out += spliceOf(at[m - 1]).after;
      head = spliceOf(at[m - 1]).cutAfter;
    }
    if (m < texts && at[m]) tail = spliceOf(at[m]).cutBefore;
    out.append(piece, head, piece.size() - head - tail);
    if (m == texts) break;
    if (const TWrittenObject* o = at[m]) {
      out += spliceOf(o).before;
      fObjects[static_cast<size_t>(o->object)]->Write(o->use, out);
    } else {
      WriteText(row, m, out);
    }
  }
}

}  // namespace docmill::dochost
