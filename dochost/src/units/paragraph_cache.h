// A small direct-mapped window of paragraphs' flattened texts by unit, over what searches and
// edits touch: a slot keeps its buffers when another paragraph takes it, so reading a
// paragraph again allocates nothing. Internal to the document host.
#pragma once

#include <cstdint>
#include <vector>

#include "units/unit_tree.h"
#include "xml/flat_text.h"

namespace docmill::dochost {

class TParagraphCache {
 public:
  // The unit's text where the window holds it, else null.
  TParagraphText* Find(TUnitId unit) {
    if (fSlots.empty()) return nullptr;
    TSlot& slot = SlotOf(unit);
    return slot.unit == unit ? &slot.text : nullptr;
  }
  // The unit's slot, emptied for its text where it held another's; `*held` says whether it
  // already held the unit's.
  TParagraphText& Take(TUnitId unit, bool* held) {
    if (fSlots.empty()) fSlots.resize(kSlots);
    TSlot& slot = SlotOf(unit);
    *held = slot.unit == unit;
    if (!*held) {
      slot.unit = unit;
      slot.text.text.clear();
      slot.text.segments.clear();
      slot.text.hasCode = false;
    }
    return slot.text;
  }
  void Invalidate(TUnitId unit) {
    if (TParagraphText* text = Find(unit); text) SlotOf(unit).unit = kNoUnit;
  }

 private:
  struct TSlot {
    TUnitId unit = kNoUnit;
    TParagraphText text;
  };
  static constexpr uint32_t kSlots = 1024;
  TSlot& SlotOf(TUnitId unit) { return fSlots[static_cast<uint32_t>(unit) % kSlots]; }
  std::vector<TSlot> fSlots;
};

}  // namespace docmill::dochost
