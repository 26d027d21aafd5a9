// Pasted table rows kept cheap: each copy of a clipboard row stands in the story as an empty
// w:tr (its stand-in) referring to a template the copies share, plus the texts written into
// it; a row becomes real XML once an edit needs more than its texts. "Pasted row" names the
// copy, "stand-in" its empty w:tr. TPastedRows is owned by its story, works on the story's
// unit index and reaches the story itself only through IRowHost. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rows/row_host.h"
#include "rows/row_objects.h"
#include "rows/row_texts.h"
#include "xml/flat_text.h"
#include "units/unit_index.h"
#include "xml/wordml.h"

namespace docmill::dochost {

// What the pasted copies of one clipboard row share: the row's XML cut around its texts,
// and its paragraphs' flattened text with each piece's w:t number.
struct TRowTemplate {
  pugi::xml_node row;
  bool usable = false;
  std::vector<TParagraphText> paragraphs;
  std::vector<std::vector<int32_t>> numbers;  // per paragraph and segment: the w:t number, -1 if none
  std::vector<uint32_t> pieceBits;            // per paragraph: its w:t numbers as TRowTexts::Bit
  std::vector<char> cellEnd;
  std::vector<int32_t> lengths;    // of the row's units: its paragraphs, then its mark
  std::vector<std::string> texts;  // the w:t texts, UTF-8
  std::vector<char> asciiTexts;    // per text, whether it is ASCII (its positions are byte offsets)
  std::vector<char>
      plainTexts;  // per text, whether it holds nothing to escape: a copy not written into prints it whole
  std::vector<std::string> pieces;  // the row's XML before, between and after them
  size_t piecesSize = 0;            // of all the pieces
  // Per text, the markup that ends its element and starts another like it, which a long
  // text is cut by; empty where the element's start tag is not right before its text.
  std::vector<std::string> continuations;
  // Where objects written into copies stand in their XML, made at the first such write
  // (row_objects.cpp).
  std::vector<TObjectSplice> splices;
};

// The text elements below `node`, in document order: the w:t numbers of a pasted row.
void CollectTexts(pugi::xml_node node, std::vector<pugi::xml_node>& out);

// The UTF-16 length of well-formed UTF-8 that every step of writing a value keeps as it is
// (no control characters, no U+FFFE or U+FFFF), else -1.
int32_t PlainUtf16Length(std::string_view text);

class TPastedRows {
 public:
  // A pasted row: its template (in fShapes; -1 for a free slot) and its row mark's unit,
  // whose payload is the stand-in and right before which its paragraphs' units stand. What
  // was written into it is in fTexts, under its index in fRows.
  struct TPastedRow {
    int32_t shape = -1;
    TUnitId mark = kNoUnit;
  };

  TPastedRows(TUnitIndex& units, IRowHost& host) : fUnits(units), fHost(host) {}
  TPastedRows(const TPastedRows&) = delete;
  TPastedRows& operator=(const TPastedRows&) = delete;

  bool Empty() const { return fRows.empty(); }
  // The pasted row a stand-in holds, null for any other node.
  inline TPastedRow* Find(pugi::xml_node standIn);
  // The flattened text of a pasted paragraph's unit, into `out` (empty): each piece as
  // written, else the template's.
  void ReadParagraph(TUnitId unit, TParagraphText& out) const;
  // A w:t's text in a pasted row (NUL-terminated): as written, else the template's.
  std::string_view Text(const TPastedRow& row, int32_t number) const;
  // The text written into a w:t of a pasted row (NUL-terminated), false where none was.
  bool Written(const TPastedRow& row, int32_t number, std::string_view* text) const {
    return fTexts.Get(Index(row), number, text);
  }
  const TRowTemplate& Shape(const TPastedRow& row) const { return *fShapes[static_cast<size_t>(row.shape)]; }
  pugi::xml_node StandIn(const TPastedRow& row) const { return fUnits.Payload(row.mark).Node(); }
  // The row's first unit: its first paragraph's, its mark's where it has none.
  TUnitId First(const TPastedRow& row) const;
  // Whether nothing was written into the row since it was pasted.
  bool Unwritten(const TPastedRow& row) const { return fTexts.WrittenMask(Index(row)) == 0; }
  // The row and the place in it of a pasted paragraph's unit (its payload says both); a row's
  // mark unit carries its stand-in instead.
  TPastedRow& RowOfUnit(TUnitId unit) { return fRows[static_cast<size_t>(fUnits.Payload(unit).PastedRow())]; }
  const TPastedRow& RowOfUnit(TUnitId unit) const {
    return fRows[static_cast<size_t>(fUnits.Payload(unit).PastedRow())];
  }
  int32_t ParagraphOfUnit(TUnitId unit) const { return fUnits.Payload(unit).PastedParagraph(); }

  // The template for pasting `row`, a clipboard row copied from `source` at content version
  // `version` (made once per source and version; not usable for rows of another shape).
  std::shared_ptr<TRowTemplate> TemplateFor(pugi::xml_node row, pugi::xml_node_struct* source, uint64_t version);
  // A template made earlier for `source` at `version`, null if none.
  std::shared_ptr<TRowTemplate> CachedTemplate(pugi::xml_node_struct* source, uint64_t version) const;
  // An empty row to copy as a stand-in for a copy of `shape`.
  pugi::xml_node EmptyStandIn(const TRowTemplate& shape);
  // Makes `standIn` a pasted copy of `shape`, appending its new units to `units`.
  void Add(pugi::xml_node standIn, const std::shared_ptr<TRowTemplate>& shape, std::vector<TUnitId>& units);
  // Makes the row real XML in the stand-in's place; gives it (the node itself if it is none).
  pugi::xml_node Materialize(pugi::xml_node standIn);

  // Replaces [a, b) of a pasted row's paragraph `unit` (at unitStart) by `text` where only
  // its texts change; false where the row's XML is needed.
  bool Replace(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text);
  // The fast paths of a band's filling (row_fill.cpp), each false or null wherever the
  // general path might come out differently. The text to search in paragraph `unit` as
  // it stands when nothing was written into it and it holds no field code.
  const std::u16string* UntouchedText(TUnitId unit) const;
  // Replace's work for `value` in UTF-8 (the automation's own form), written as it is into
  // an ASCII piece of a paragraph nothing was written into; gives its length in UTF-16 units.
  bool WriteValue(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, std::string_view value, int32_t* written);
  // Objects (row_objects.cpp): replaces [a, b) of paragraph `unit` (at unitStart) by a use of
  // `object`, kept as a written value, where nothing was written into the paragraph and the
  // stretch lies in one text that is alone in its run; `use` gives the use's numbers once the
  // row takes it. False, with nothing asked or changed, where the row's XML is needed.
  // `use` is given the template's paragraph and the table the row stands in, which hold what
  // the row's real XML will.
  using TUseMaker = std::function<TObjectUse(pugi::xml_node paragraph, pugi::xml_node table)>;
  bool WriteObject(TUnitId unit, int32_t unitStart, int32_t a, int32_t b,
                   const std::shared_ptr<const IRowObject>& object, const TUseMaker& use);
  // The paragraph of its template that a pasted paragraph's unit copies.
  pugi::xml_node TemplateParagraph(TUnitId unit) const;

  // Saving: the index of the pasted row whose stand-in `node` is (`tr` its element's name),
  // -1 for any other node; its XML; and about how many bytes that comes to. WriteRow reads
  // only what saving leaves alone, so that several threads may write rows while another
  // walks the story and asks IndexOf.
  inline int32_t IndexOf(pugi::xml_node node, const std::string& tr);
  void WriteRow(int32_t index, std::string& out) const;
  size_t SizeGuess(int32_t index) const;
  // The elements that hold a stand-in, which a writer must walk into rather than print whole.
  std::unordered_set<const pugi::xml_node_struct*> Holders() const;

 private:
  std::shared_ptr<TRowTemplate> MakeTemplate(pugi::xml_node row);
  void CutAroundTexts(TRowTemplate& shape, const std::vector<pugi::xml_node>& texts);
  int32_t Index(const TPastedRow& row) const { return static_cast<int32_t>(&row - fRows.data()); }
  // The row a stand-in holds through fRowOf, mapping the rows it does not yet hold first.
  TUnitId LookUp(const pugi::xml_node_struct* standIn);
  // The template's index in fShapes, counting one more row that uses it; Release counts one
  // less and lets the template go with its last row.
  int32_t UseShape(const std::shared_ptr<TRowTemplate>& shape);
  void ReleaseShape(int32_t index);
  bool ReplaceInPiece(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, const std::u16string& text, int32_t ref);
  bool Untouched(const TPastedRow& row, int32_t paragraph) const {
    return !(fTexts.WrittenMask(Index(row)) & Shape(row).pieceBits[static_cast<size_t>(paragraph)]);
  }
  // A text written over by an object: where the object stands in the text written in its
  // place (the template's text without the stretch the object replaced), the splice of the
  // row's template, and the next of the row's objects (-1 for none).
  struct TWrittenObject {
    int32_t number = 0;
    int32_t splice = 0;
    int32_t object = 0;
    int32_t next = -1;
    size_t bytesBefore = 0;  // of the written text, before the object
    TObjectUse use;
  };
  const TWrittenObject* FirstObject(int32_t row) const {
    const auto at = static_cast<size_t>(row);
    return at < fFirstObject.size() && fFirstObject[at] >= 0 ? &fWrittenObjects[static_cast<size_t>(fFirstObject[at])]
                                                             : nullptr;
  }
  const TWrittenObject* NextObject(const TWrittenObject& o) const {
    return o.next >= 0 ? &fWrittenObjects[static_cast<size_t>(o.next)] : nullptr;
  }
  const TWrittenObject* ObjectAt(int32_t row, int32_t number) const {
    for (const TWrittenObject* o = FirstObject(row); o; o = NextObject(*o))
      if (o->number == number) return o;
    return nullptr;
  }
  // Whether an object was written into paragraph `paragraph` of the row.
  bool HoldsObject(const TPastedRow& row, int32_t paragraph) const;
  int32_t SpliceFor(TRowTemplate& shape, int32_t number, int32_t from, int32_t count, const IRowObject& object);
  // The flattened text of a text written over by an object, as the row's real XML reads.
  void ReadObjectText(const TWrittenObject& o, std::string_view written, const TSegment& source,
                      TParagraphText& out) const;
  // Makes the objects of row `index` real XML in `row`, a copy of its template whose texts
  // are `texts`.
  void PlaceObjects(int32_t index, const std::vector<pugi::xml_node>& texts);
  void WriteRowWithObjects(int32_t index, std::string& out) const;
  void WriteText(const TPastedRow& row, size_t n, std::string& out) const;

  TUnitIndex& fUnits;
  IRowHost& fHost;
  std::vector<TPastedRow> fRows;
  std::vector<int32_t> fFreeRows;
  TRowTexts fTexts;
  // The objects written into rows: per row the first of its chain in fWrittenObjects (-1 for
  // none), and the objects they use (few: one per distinct picture).
  std::vector<TWrittenObject> fWrittenObjects;
  std::vector<int32_t> fFirstObject;
  std::vector<std::shared_ptr<const IRowObject>> fObjects;
  std::unordered_map<const IRowObject*, int32_t> fObjectIndex;
  int32_t fLastObject = -1;  // the object written last, in fObjects
  // The template paragraph TemplateParagraph found last (a band asks for the same again and
  // again): its template, its index there and its node.
  mutable const TRowTemplate* fParagraphShape = nullptr;
  mutable pugi::xml_node fParagraphRow;
  mutable int32_t fParagraphIndex = -1;
  mutable pugi::xml_node fParagraphNode;
  // The templates pasted rows refer to (few: the engine pastes the same rows again and
  // again), how many rows use each, and the free places.
  std::vector<std::shared_ptr<TRowTemplate>> fShapes;
  std::vector<int64_t> fShapeUses;
  std::vector<int32_t> fFreeShapes;
  std::unordered_map<const TRowTemplate*, int32_t> fShapeIndex;
  int32_t fLastShape = -1;
  pugi::xml_node fStandIn;
  // Stand-in w:tr -> index in fRows, for the rows before fMapped. The engine asks for rows
  // in the order they were pasted, which Find's guesses answer: most pastes never need it.
  TNodeUnitMap fRowOf;
  int32_t fMapped = 0;
  const pugi::xml_node_struct* fLastStandIn = nullptr;  // the last stand-in looked up, and its index
  TUnitId fLastRow = kNoUnit;
  // Templates by the row they were copied from, valid while the content version is unchanged
  // (the engine copies the same template rows again and again).
  std::unordered_map<pugi::xml_node_struct*, std::pair<uint64_t, std::shared_ptr<TRowTemplate>>> fTemplates;
};

inline TPastedRows::TPastedRow* TPastedRows::Find(pugi::xml_node standIn) {
  // A stand-in is an empty element: a real row, asked about when rows are cut or saved, is
  // no look-up.
  if (fRows.empty() || standIn.first_child()) return nullptr;
  // One row's edits ask for it again and again; the map's slots are cold by then.
  if (standIn.internal_object() == fLastStandIn) return &fRows[static_cast<size_t>(fLastRow)];
  // Saving and pasting at a table's end ask for the rows in the order they were pasted: the
  // row after the last one, else the first (where saving starts), if its stand-in is this
  // node, saves a look-up in a cold map.
  auto holds = [&](size_t i) { return i < fRows.size() && fRows[i].shape >= 0 && StandIn(fRows[i]) == standIn; };
  TUnitId index = 0;
  if (fLastStandIn && holds(static_cast<size_t>(fLastRow) + 1)) index = fLastRow + 1;
  else if (!holds(0)) index = LookUp(standIn.internal_object());
  if (index == kNoUnit) return nullptr;
  fLastStandIn = standIn.internal_object();
  fLastRow = index;
  return &fRows[static_cast<size_t>(index)];
}

inline int32_t TPastedRows::IndexOf(pugi::xml_node node, const std::string& tr) {
  if (fRows.empty() || node.type() != pugi::node_element || !SameName(node.name(), tr)) return -1;
  const TPastedRow* row = Find(node);
  return row ? Index(*row) : -1;
}

}  // namespace docmill::dochost
