// The story's units (its paragraphs and table-row marks) in order, by character position,
// and what each stands for: the counted sequence of unit_tree.h, the map from an XML node to
// its unit, and each unit's payload. Both the story and its pasted rows work on one index,
// which the story owns. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <vector>

#include "units/unit_tree.h"

namespace docmill::dochost {

// What a unit stands for: a node of the story's XML (a paragraph, or a row's w:tr, which for
// a pasted row is its stand-in), or a paragraph of a pasted row, known by the row's number
// among the pasted rows and the paragraph's place in the row. The two kinds share one word:
// a node's address is even, so the lowest bit tells a pasted paragraph.
class TUnitPayload {
 public:
  TUnitPayload() = default;
  static TUnitPayload OfNode(pugi::xml_node node) {
    return TUnitPayload(reinterpret_cast<uintptr_t>(node.internal_object()));
  }
  static TUnitPayload OfPastedParagraph(int32_t row, int32_t paragraph) {
    static_assert(sizeof(uintptr_t) >= 8, "a payload holds two 31-bit numbers");
    return TUnitPayload(uintptr_t{static_cast<uint32_t>(row)} << 32 | uintptr_t{static_cast<uint32_t>(paragraph)} << 1 |
                        1);
  }

  bool IsPastedParagraph() const { return fBits & 1; }
  // The node; empty for a pasted paragraph.
  pugi::xml_node Node() const {
    return IsPastedParagraph() ? pugi::xml_node() : pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(fBits));
  }
  // For a pasted paragraph: its row's number and its place in the row.
  int32_t PastedRow() const { return static_cast<int32_t>(fBits >> 32); }
  int32_t PastedParagraph() const { return static_cast<int32_t>((fBits & 0xFFFFFFFFu) >> 1); }

  void* Word() const { return reinterpret_cast<void*>(fBits); }
  static TUnitPayload FromWord(void* word) { return TUnitPayload(reinterpret_cast<uintptr_t>(word)); }

 private:
  explicit TUnitPayload(uintptr_t bits) : fBits(bits) {}
  uintptr_t fBits = 0;
};

class TUnitIndex : private TUnitTree {
 public:
  // The sequence: see TUnitTree.
  using TUnitTree::AtIndex;
  using TUnitTree::AtPosition;
  using TUnitTree::Count;
  using TUnitTree::Erase;
  using TUnitTree::IndexOf;
  using TUnitTree::InSequence;
  using TUnitTree::InsertAfter;
  using TUnitTree::InsertBefore;
  using TUnitTree::Length;
  using TUnitTree::Next;
  using TUnitTree::PositionOf;
  using TUnitTree::Prev;
  using TUnitTree::SetLength;
  using TUnitTree::TotalLength;

  // A unit for a pasted paragraph, or for a node that the node map does not lead to.
  TUnitId NewUnit(int32_t length, TUnitPayload payload) { return TUnitTree::NewUnit(length, payload.Word()); }
  // A unit for `node`, which the node map then leads to.
  TUnitId NewNodeUnit(pugi::xml_node node, int32_t length) {
    const TUnitId unit = TUnitTree::NewUnit(length, TUnitPayload::OfNode(node).Word());
    fUnitOf.Set(node.internal_object(), unit);
    return unit;
  }
  TUnitPayload Payload(TUnitId unit) const { return TUnitPayload::FromWord(TUnitTree::Payload(unit)); }
  // Makes the unit stand for `node` (a pasted row made real), and the node map lead to it.
  void SetNode(TUnitId unit, pugi::xml_node node) {
    TUnitTree::SetPayload(unit, TUnitPayload::OfNode(node).Word());
    fUnitOf.Set(node.internal_object(), unit);
  }

  // The node map: the unit a node stands for, kNoUnit where none was mapped.
  TUnitId UnitOfNode(pugi::xml_node node) const { return fUnitOf.Get(node.internal_object()); }
  void Unmap(pugi::xml_node node) { fUnitOf.Erase(node.internal_object()); }

 private:
  TNodeUnitMap fUnitOf;
};

}  // namespace docmill::dochost
