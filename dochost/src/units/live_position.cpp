/*
 * Each registered position owns one slot in its story's shared table, taken on construction and
 * given back on release for reuse.
 */
#include "units/live_position.h"

#include <utility>

namespace docmill::dochost {

size_t TLivePositions::Add(int32_t value) {
  size_t slot;
  if (!fFree.empty()) {
    slot = fFree.back();
    fFree.pop_back();
  } else {
    slot = fValues.size();
    fValues.push_back(kFree);
  }
  fValues[slot] = value;
  return slot;
}

void TLivePositions::Remove(size_t slot) {
  fValues[slot] = kFree;
  fFree.push_back(slot);
}

TLivePosition::TLivePosition(std::shared_ptr<TLivePositions> registry, int32_t value)
    : fRegistry(std::move(registry)), fValue(value) {
  if (fRegistry) fSlot = fRegistry->Add(value);
}

TLivePosition::~TLivePosition() { Release(); }

// Moving empties other's registry pointer, so its destructor gives back nothing and the slot keeps
// one owner.
TLivePosition::TLivePosition(TLivePosition&& other) noexcept
    : fRegistry(std::move(other.fRegistry)), fSlot(other.fSlot), fValue(other.fValue) {}

TLivePosition& TLivePosition::operator=(TLivePosition&& other) noexcept {
  if (this != &other) {
    Release();
    fRegistry = std::move(other.fRegistry);
    fSlot = other.fSlot;
    fValue = other.fValue;
  }
  return *this;
}

void TLivePosition::Release() {
  if (!fRegistry) return;
  // Copied out before Remove overwrites the slot, so that Get still answers afterwards.
  fValue = fRegistry->fValues[fSlot];
  fRegistry->Remove(fSlot);
  fRegistry.reset();
}

}  // namespace docmill::dochost
