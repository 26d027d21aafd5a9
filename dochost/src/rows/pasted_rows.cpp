// Pasted rows kept as stand-ins for a shared template: making the template, reading and
// writing their texts, and making a row real XML when an edit needs it.
#include "rows/pasted_rows.h"

#include <algorithm>
#include <cstring>

#include "docmill/dochost/automation.h"
#include "xml/wordml.h"
#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

using automation::EAutomationError;

void CollectTexts(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* local = LocalName(c.name());
    if (std::strcmp(local, "t") == 0 || std::strcmp(local, "delText") == 0 || std::strcmp(local, "instrText") == 0)
      out.push_back(c);
    else CollectTexts(c, out);
  }
}

namespace {

// Where the first character that a text element's content must escape stands from `from`;
// the text's size where there is none. A plain compare per byte: most texts have none.
size_t MarkupAt(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (const char c = text[i]; c == '&' || c == '<' || c == '>') return i;
  return text.size();
}

}  // namespace

TUnitId TPastedRows::First(const TPastedRow& row) const {
  TUnitId unit = row.mark;
  for (size_t i = Shape(row).lengths.size() - 1; i > 0; --i) unit = fUnits.Prev(unit);
  return unit;
}

pugi::xml_node TPastedRows::EmptyStandIn(const TRowTemplate& shape) {
  // A copy shares its element's name with the row it copies where that name lies in the
  // parsed text, which a template's row, copied from the document, does: stand-ins copied
  // from this one cost their node and no string.
  if (!fStandIn) {
    fStandIn = fHost.Holder().append_copy(shape.row);
    while (pugi::xml_node child = fStandIn.first_child()) fStandIn.remove_child(child);
    while (pugi::xml_attribute attribute = fStandIn.first_attribute()) fStandIn.remove_attribute(attribute);
  }
  return fStandIn;
}

void TPastedRows::ReadParagraph(TUnitId unit, TParagraphText& out) const {
  const TPastedRow& row = RowOfUnit(unit);
  const TRowTemplate& shape = Shape(row);
  const auto i = static_cast<size_t>(ParagraphOfUnit(unit));
  const TParagraphText& source = shape.paragraphs[i];
  out.hasCode = source.hasCode;
  for (size_t k = 0; k < source.segments.size(); ++k) {
    TSegment segment = source.segments[k];
    segment.start = static_cast<int32_t>(out.text.size());
    std::string_view written;
    if (int32_t number = shape.numbers[i][k]; number >= 0 && Written(row, number, &written)) {
      if (const TWrittenObject* object = ObjectAt(Index(row), number)) {
        ReadObjectText(*object, written, source.segments[k], out);
        continue;
      }
      segment.length = AppendText(out.text, written.data());
    } else if (segment.length > 0)
      out.text.append(source.text, static_cast<size_t>(source.segments[k].start), static_cast<size_t>(segment.length));
    out.segments.push_back(segment);
  }
}

std::string_view TPastedRows::Text(const TPastedRow& row, int32_t number) const {
  std::string_view text;
  if (fTexts.Get(Index(row), number, &text)) return text;
  return Shape(row).texts[static_cast<size_t>(number)];
}

int32_t TPastedRows::UseShape(const std::shared_ptr<TRowTemplate>& shape) {
  if (fLastShape < 0 || fShapes[static_cast<size_t>(fLastShape)] != shape) {
    auto [it, added] = fShapeIndex.emplace(shape.get(), -1);
    if (added) {
      if (fFreeShapes.empty()) {
        it->second = static_cast<int32_t>(fShapes.size());
        fShapes.push_back(shape);
        fShapeUses.push_back(0);
      } else {
        it->second = fFreeShapes.back();
        fFreeShapes.pop_back();
        fShapes[static_cast<size_t>(it->second)] = shape;
      }
    }
    fLastShape = it->second;
  }
  ++fShapeUses[static_cast<size_t>(fLastShape)];
  return fLastShape;
}

void TPastedRows::ReleaseShape(int32_t index) {
  if (--fShapeUses[static_cast<size_t>(index)] > 0) return;
  fShapeIndex.erase(fShapes[static_cast<size_t>(index)].get());
  fShapes[static_cast<size_t>(index)].reset();
  fFreeShapes.push_back(index);
  if (fLastShape == index) fLastShape = -1;
}

std::shared_ptr<TRowTemplate> TPastedRows::MakeTemplate(pugi::xml_node source) {
  auto shape = std::make_shared<TRowTemplate>();
  // Only plain rows: every paragraph straight in a cell straight in the row.
  const TWordNames& names = fHost.Names();
  std::vector<pugi::xml_node_struct*> nodes;
  CollectParagraphsAndRows(fHost.Names(), source, nodes);
  if (nodes.empty() || pugi::xml_node(nodes.back()) != source) return shape;
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    pugi::xml_node p(nodes[i]);
    if (!SameName(p.name(), names.p) || !SameName(p.parent().name(), names.tc) || p.parent().parent() != source)
      return shape;
  }
  shape->row = fHost.Holder().append_copy(source);
  std::vector<pugi::xml_node> texts;
  CollectTexts(shape->row, texts);
  for (pugi::xml_node t : texts) {
    if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";  // written texts may need it
    shape->texts.push_back(t.child_value());
    const std::string& text = shape->texts.back();
    shape->asciiTexts.push_back(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
    shape->plainTexts.push_back(MarkupAt(text, 0) == text.size());
  }
  nodes.clear();
  CollectParagraphsAndRows(fHost.Names(), shape->row, nodes);
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    pugi::xml_node p(nodes[i]);
    TParagraphText text;
    FlattenParagraph(fHost.Names(), p, text);
    std::vector<int32_t> numbers;
    uint32_t bits = 0;
    for (const TSegment& s : text.segments) {
      int32_t number = -1;
      if (s.kind == TSegmentKind::Text)
        for (size_t k = 0; k < texts.size(); ++k)
          if (texts[k].internal_object() == s.node) number = static_cast<int32_t>(k);
      if (number >= 0) bits |= TRowTexts::Bit(number);
      numbers.push_back(number);
    }
    shape->pieceBits.push_back(bits);
    bool last = true;
    for (pugi::xml_node n = p.next_sibling(); n; n = n.next_sibling())
      if (SameName(n.name(), names.p)) last = false;
    shape->lengths.push_back(static_cast<int32_t>(text.text.size()) + 1);
    shape->paragraphs.push_back(std::move(text));
    shape->numbers.push_back(std::move(numbers));
    shape->cellEnd.push_back(last);
  }
  shape->lengths.push_back(1);
  CutAroundTexts(*shape, texts);
  return shape;
}

// The row's XML, cut where its texts go: a probe whose texts are a sign no row holds is
// printed and cut at the signs. Each text also gets the markup that ends its element and
// starts another like it, where a long text is cut.
void TPastedRows::CutAroundTexts(TRowTemplate& shape, const std::vector<pugi::xml_node>& texts) {
  static const char* kCut = "\xEE\x80\x80";  // U+E000, private use
  pugi::xml_node probe = fHost.Holder().append_copy(shape.row);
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
  fHost.Holder().remove_child(probe);
  size_t from = 0;
  for (size_t at; (at = xml.find(kCut, from)) != std::string::npos; from = at + 3)
    shape.pieces.push_back(xml.substr(from, at - from));
  shape.pieces.push_back(xml.substr(from));
  for (const std::string& piece : shape.pieces) shape.piecesSize += piece.size();
  shape.usable = shape.pieces.size() == texts.size() + 1;
  if (shape.usable)
    for (size_t n = 0; n < texts.size(); ++n) {
      const std::string& before = shape.pieces[n];
      const std::string open = std::string("<") + texts[n].name();
      const size_t lt = before.rfind('<');
      const bool startTag = lt != std::string::npos && before.back() == '>' &&
                            before.compare(lt, open.size(), open) == 0 &&
                            (before[lt + open.size()] == ' ' || before[lt + open.size()] == '>');
      shape.continuations.push_back(startTag ? "</" + std::string(texts[n].name()) + ">" + before.substr(lt)
                                             : std::string());
    }
}

pugi::xml_node TPastedRows::Materialize(pugi::xml_node standIn) {
  TPastedRow* pastedRow = Find(standIn);
  if (!pastedRow) return standIn;
  const TPastedRow v = *pastedRow;
  fHost.ContentChanged();
  pugi::xml_node row = standIn.parent().insert_copy_before(Shape(v).row, standIn);
  std::vector<pugi::xml_node> texts;
  CollectTexts(row, texts);
  fTexts.ForEach(Index(*pastedRow), [&](int32_t number, std::string_view value) {
    // A text an object was written over is the template's until the object is placed.
    if (!ObjectAt(Index(*pastedRow), number)) SetLongTextValue(texts[static_cast<size_t>(number)], Utf8ToUtf16(value));
  });
  PlaceObjects(Index(*pastedRow), texts);
  fTexts.Clear(Index(*pastedRow));
  std::vector<pugi::xml_node_struct*> nodes;
  CollectParagraphsAndRows(fHost.Names(), row, nodes);
  TUnitId u = First(v);
  for (size_t i = 0; i < nodes.size() && u != kNoUnit; ++i, u = fUnits.Next(u)) {
    fUnits.SetNode(u, pugi::xml_node(nodes[i]));
    fHost.Invalidate(u);
  }
  const int32_t index = Index(*pastedRow);
  if (index < fMapped) fRowOf.Erase(standIn.internal_object());
  fLastStandIn = nullptr;
  ReleaseShape(v.shape);
  fRows[index] = TPastedRow{};
  fFreeRows.push_back(index);
  standIn.parent().remove_child(standIn);
  return row;
}

// The usual edit of a pasted row: inside one text piece whose stored text is ASCII, where
// positions are byte offsets. The piece is edited as UTF-8, and the paragraph's cached text
// is patched rather than read again.
bool TPastedRows::ReplaceInPiece(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text,
                                 int32_t ref) {
  TParagraphText* cached = fHost.CachedParagraph(unit);
  if (!cached) return false;
  TParagraphText& flat = *cached;
  const TSegment& r = flat.segments[static_cast<size_t>(ref)];
  if (r.kind != TSegmentKind::Text || a < r.start || b > r.start + r.length) return false;
  TPastedRow& row = RowOfUnit(unit);
  const int32_t number = Shape(row).numbers[ParagraphOfUnit(unit)][static_cast<size_t>(ref)];
  const std::string_view current = Text(row, number);
  for (unsigned char c : current)
    if (c >= 0x80) return false;
  bool plain = true;  // read back as it stands: no line feed, no surrogate
  for (char16_t c : text)
    if (c == u'\n' || (c >= 0xD800 && c < 0xE000)) plain = false;
  const size_t from = static_cast<size_t>(a - r.start), count = static_cast<size_t>(b - a);
  // The stored text is ASCII, so positions in it are byte offsets; the new text goes
  // straight in as UTF-8, between the stored text's two sides.
  char small[256];
  std::string large;
  char* piece = small;
  if (text.size() * 3 > sizeof small) {
    large.resize(text.size() * 3);
    piece = large.data();
  }
  const size_t pieceSize = static_cast<size_t>(WriteUtf8(text, piece) - piece);
  fTexts.Set(Index(row), number, current.substr(0, from), std::string_view(piece, pieceSize),
             current.substr(from + count));
  const int32_t delta = static_cast<int32_t>(text.size()) - (b - a);
  const int32_t textLen = fUnits.Length(unit) - 1;
  if (plain) {
    flat.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), text);
    flat.segments[static_cast<size_t>(ref)].length += delta;
    for (size_t k = static_cast<size_t>(ref) + 1; k < flat.segments.size(); ++k) flat.segments[k].start += delta;
  } else {
    fHost.Invalidate(unit);
  }
  fUnits.SetLength(unit, textLen + 1 + delta);
  fHost.TextReplaced(unitStart + a, unitStart + b, static_cast<int32_t>(text.size()));
  return true;
}

bool TPastedRows::Replace(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text) {
  for (char16_t c : text)
    if (c < 0x20) return false;  // tabs, breaks and paragraphs need the row's XML
  TPastedRow& row = RowOfUnit(unit);
  const TRowTemplate& shape = Shape(row);
  const int32_t i = ParagraphOfUnit(unit);
  if (HoldsObject(row, i)) return false;
  const TParagraphText& flat = fHost.Paragraph(unit);  // read before anything below invalidates it
  const int32_t ref = ReferenceSegment(flat, a);
  if (ref < 0 || shape.numbers[i][ref] < 0) return false;
  if (ReplaceInPiece(unit, unitStart, a, b, text, ref)) return true;
  std::vector<std::pair<int32_t, std::u16string>> changed;
  auto value = [&](int32_t number) -> std::u16string& {
    for (auto& [n, v] : changed)
      if (n == number) return v;
    changed.emplace_back(number, Utf8ToUtf16(Text(row, number)));
    return changed.back().second;
  };
  for (size_t k = flat.segments.size(); k-- > 0;) {
    const TSegment& s = flat.segments[k];
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind == TSegmentKind::Marker || from >= to) continue;
    if (s.kind == TSegmentKind::Char || shape.numbers[i][k] < 0) return false;
  }
  for (size_t k = flat.segments.size(); k-- > 0;) {
    const TSegment& s = flat.segments[k];
    int32_t from = std::max(a, s.start), to = std::min(b, s.start + s.length);
    if (s.kind != TSegmentKind::Text || from >= to) continue;
    value(shape.numbers[i][k]).erase(from - s.start, to - from);
  }
  const TSegment& r = flat.segments[ref];
  std::u16string& target = value(shape.numbers[i][ref]);
  size_t at = std::min<size_t>(static_cast<size_t>(std::clamp(a - r.start, 0, r.length)), target.size());
  target.insert(at, text);
  for (auto& [number, v] : changed) fTexts.Set(Index(row), number, Utf16ToUtf8(v));
  int32_t textLen = fUnits.Length(unit) - 1;
  fHost.Invalidate(unit);
  fUnits.SetLength(unit, textLen + 1 - (b - a) + static_cast<int32_t>(text.size()));
  fHost.TextReplaced(unitStart + a, unitStart + b, static_cast<int32_t>(text.size()));
  return true;
}

void TPastedRows::WriteRow(int32_t index, std::string& out) const {
  if (FirstObject(index)) return WriteRowWithObjects(index, out);
  const TPastedRow& row = fRows[static_cast<size_t>(index)];
  const TRowTemplate& shape = Shape(row);
  out += shape.pieces[0];
  for (size_t n = 0; n < shape.texts.size(); ++n) {
    WriteText(row, n, out);
    out += shape.pieces[n + 1];
  }
}

void TPastedRows::WriteText(const TPastedRow& row, size_t n, std::string& out) const {
  const TRowTemplate& shape = Shape(row);
  auto escaped = [&out](std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      const size_t plain = MarkupAt(text, i);
      out.append(text, i, plain - i);
      if (plain == text.size()) break;
      out += text[plain] == '&' ? "&amp;" : text[plain] == '<' ? "&lt;" : "&gt;";
      i = plain + 1;
    }
  };
  std::string_view stored;
  const bool written = Written(row, static_cast<int32_t>(n), &stored);
  if (!written) stored = shape.texts[n];
  const std::string_view text(stored.data());
  // A template's text is looked at once, when the template is made.
  const bool plain = !written && shape.plainTexts[n];
  if (text.size() <= kTextPiece || shape.continuations[n].empty()) {
    if (plain) out += text;
    else escaped(text);
  } else {
    for (size_t from = 0, end; from < text.size(); from = end) {
      end = PieceEnd(text, from);
      if (from > 0) out += shape.continuations[n];
      escaped(text.substr(from, end - from));
    }
  }
}

size_t TPastedRows::SizeGuess(int32_t index) const {
  const TRowTemplate& shape = Shape(fRows[static_cast<size_t>(index)]);
  // What is written is stored with a few bytes around it, which makes up for the escapes it
  // may need; the template's own texts count where nothing was written over them.
  const uint32_t written = fTexts.WrittenMask(index);
  size_t size = shape.piecesSize + fTexts.Size(index);
  for (size_t n = 0; n < shape.texts.size(); ++n)
    if (!(written & TRowTexts::Bit(static_cast<int32_t>(n)))) size += shape.texts[n].size();
  for (const TWrittenObject* o = FirstObject(index); o; o = NextObject(*o)) {
    const TObjectSplice& splice = shape.splices[static_cast<size_t>(o->splice)];
    size += fObjects[static_cast<size_t>(o->object)]->SizeGuess() + splice.before.size() + splice.after.size();
  }
  return size;
}

std::shared_ptr<TRowTemplate> TPastedRows::CachedTemplate(pugi::xml_node_struct* source, uint64_t version) const {
  auto cached = fTemplates.find(source);
  return cached != fTemplates.end() && cached->second.first == version ? cached->second.second : nullptr;
}

std::shared_ptr<TRowTemplate> TPastedRows::TemplateFor(pugi::xml_node row, pugi::xml_node_struct* source,
                                                       uint64_t version) {
  std::shared_ptr<TRowTemplate> shape = MakeTemplate(row);
  // A row of another shape gets a template without a row; a copy of its source made from
  // that template would hold nothing.
  if (source && shape->row) fTemplates[source] = {version, shape};
  return shape;
}

void TPastedRows::Add(pugi::xml_node standIn, const std::shared_ptr<TRowTemplate>& shape, std::vector<TUnitId>& units) {
  int32_t index;
  if (!fFreeRows.empty()) {
    index = fFreeRows.back();
    fFreeRows.pop_back();
  } else {
    index = static_cast<int32_t>(fRows.size());
    fRows.emplace_back();
  }
  TPastedRow& row = fRows[index];
  row = TPastedRow{UseShape(shape), kNoUnit};
  // The stand-in is found through fRowOf, the story's node index never holds it; a row
  // beyond what it maps goes in once a look-up needs it.
  if (index < fMapped) fRowOf.Set(standIn.internal_object(), index);
  const std::vector<int32_t>& lengths = shape->lengths;
  for (size_t i = 0; i + 1 < lengths.size(); ++i)
    units.push_back(fUnits.NewUnit(lengths[i], TUnitPayload::OfPastedParagraph(index, static_cast<int32_t>(i))));
  row.mark = fUnits.NewUnit(1, TUnitPayload::OfNode(standIn));
  units.push_back(row.mark);
}

TUnitId TPastedRows::LookUp(const pugi::xml_node_struct* standIn) {
  TUnitId index = fRowOf.Get(standIn);
  if (index != kNoUnit || static_cast<size_t>(fMapped) == fRows.size()) return index;
  for (; static_cast<size_t>(fMapped) < fRows.size(); ++fMapped)
    if (const TPastedRow& row = fRows[static_cast<size_t>(fMapped)]; row.shape >= 0)
      fRowOf.Set(StandIn(row).internal_object(), fMapped);
  return fRowOf.Get(standIn);
}

std::unordered_set<const pugi::xml_node_struct*> TPastedRows::Holders() const {
  // Rows pasted into one table share their ancestors, so each walk up stops at the first
  // element already known, and one beside the row before it needs none.
  std::unordered_set<const pugi::xml_node_struct*> holders;
  pugi::xml_node lastParent;
  for (const TPastedRow& row : fRows) {
    if (row.shape < 0) continue;
    const pugi::xml_node parent = StandIn(row).parent();
    if (parent == lastParent) continue;
    lastParent = parent;
    for (pugi::xml_node n = parent; n && n.type() == pugi::node_element; n = n.parent())
      if (!holders.insert(n.internal_object()).second) break;
  }
  return holders;
}

}  // namespace docmill::dochost
