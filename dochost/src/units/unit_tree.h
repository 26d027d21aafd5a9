// The main story as a sequence of units (paragraphs and row marks) in a counted B+ tree:
// leaves hold up to 64 units in order, inner nodes the count and length of each child, so a
// character position finds its unit and a unit finds its position by a few short scans on
// a path of three or four nodes. Units, leaves and inner nodes live in pools of large pages
// addressed by index: nothing moves when they grow, and freeing a big document is a few
// hundred frees. Internal to the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "units/huge_pages.h"

namespace docmill::dochost {

using TUnitId = int32_t;
inline constexpr TUnitId kNoUnit = -1;

// Objects addressed by index in pages of about 256 KB that never move; what is freed is
// reused by the owner's own free lists. Past the first few pages, pages are cut from huge
// page blocks (huge_pages.h): a big document's pools are most of its fresh memory.
template <class T>
class TPagedPool {
  static_assert(std::is_trivially_destructible_v<T>, "pages are freed without running destructors");
  static constexpr size_t PageBits() {
    size_t bits = 0;
    while ((sizeof(T) << (bits + 1)) <= (size_t{256} << 10)) ++bits;
    return bits;
  }

 public:
  T& operator[](int32_t i) { return fPages[static_cast<size_t>(i) >> kBits][static_cast<size_t>(i) & kMask]; }
  const T& operator[](int32_t i) const {
    return fPages[static_cast<size_t>(i) >> kBits][static_cast<size_t>(i) & kMask];
  }
  int32_t Add() {
    if (fSize == fPages.size() << kBits) AddPage();
    return static_cast<int32_t>(fSize++);
  }

 private:
  static constexpr size_t kBits = PageBits(), kMask = (size_t{1} << kBits) - 1;
  static constexpr size_t kPageBytes = sizeof(T) << kBits;
  // A small document keeps to ordinary pages: a huge page block is worth it only once the
  // pool has grown past one.
  static constexpr size_t kOrdinaryPages = (kHugePage + kPageBytes - 1) / kPageBytes;

  void AddPage() {
    if (fCut == fBlockPages) {
      const bool huge = fPages.size() >= kOrdinaryPages;
      fBlocks.push_back(AllocateHugeBlock(huge ? kHugePage : kPageBytes, huge));
      fBlockPages = fBlocks.back().get_deleter().size / kPageBytes;
      fCut = 0;
    }
    T* page = reinterpret_cast<T*>(fBlocks.back().get() + fCut++ * kPageBytes);
    std::uninitialized_default_construct_n(page, size_t{1} << kBits);
    fPages.push_back(page);
  }

  std::vector<T*> fPages;
  std::vector<THugeBlock> fBlocks;   // the pages are cut from these: one each at first, then many
  size_t fBlockPages = 0, fCut = 0;  // pages in the last block, and those cut from it
  size_t fSize = 0;
};

class TUnitTree {
 public:
  // Makes a unit of the given length, not yet in the sequence; `payload` is the caller's handle.
  TUnitId NewUnit(int32_t length, void* payload);
  void InsertBefore(int32_t index, const std::vector<TUnitId>& units);
  // Puts the units right after `unit`, which is in the sequence: its own leaf takes them,
  // without a look-up by index.
  void InsertAfter(TUnitId unit, const std::vector<TUnitId>& units);
  // Removes the units with indices [first, last) and gives back their ids (freed after).
  std::vector<TUnitId> Erase(int32_t first, int32_t last);
  void SetLength(TUnitId unit, int32_t length);

  int32_t Length(TUnitId unit) const { return fUnits[unit].length; }
  void* Payload(TUnitId unit) const { return fUnits[unit].payload; }
  void SetPayload(TUnitId unit, void* payload) { fUnits[unit].payload = payload; }
  // Whether the unit is in the sequence (not new, nor erased).
  bool InSequence(TUnitId unit) const { return fUnits[unit].place != kDetached; }
  int32_t Count() const { return fCount; }
  int64_t TotalLength() const { return fTotal; }

  int64_t PositionOf(TUnitId unit) const;
  int32_t IndexOf(TUnitId unit) const;
  TUnitId AtIndex(int32_t index) const;
  // The unit holding position `position` and the offset in it; kNoUnit at or after the end.
  TUnitId AtPosition(int64_t position, int32_t* offset) const;
  TUnitId Next(TUnitId unit) const;
  TUnitId Prev(TUnitId unit) const;

 private:
  static constexpr int32_t kFanout = 64;
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kSlotBits = 6;
  static_assert(kFanout == 1 << kSlotBits, "a unit's place keeps its slot in the low bits");
  struct TUnit {
    void* payload;
    int32_t length;
    uint32_t place;  // leaf << kSlotBits | slot in it; kDetached while in no leaf
    int32_t Leaf() const { return static_cast<int32_t>(place >> kSlotBits); }
    int32_t Slot() const { return static_cast<int32_t>(place & (kFanout - 1)); }
  };
  static constexpr uint32_t kDetached = ~uint32_t{0};
  struct TLeaf {
    int32_t parent, slot;  // the inner node and the entry there that stand for this leaf
    int32_t prev, next;    // neighbouring leaves in order
    int32_t count;
    TUnitId units[kFanout];
  };
  struct TInner {
    int32_t parent, slot;
    int32_t count;
    bool leaves;  // whether the children are leaves or inner nodes
    int32_t children[kFanout];
    int32_t counts[kFanout];  // units below each child
    int64_t sums[kFanout];    // and their length
  };
  struct TEntry {
    int32_t child;
    int32_t count;
    int64_t sum;
  };

  int32_t NewLeaf();
  int32_t NewInner(bool leaves);
  void SetChild(TInner& inner, int32_t slot, const TEntry& entry, int32_t innerId);
  // Adds to the entry `slot` of `inner` and to every entry above it.
  void AddUp(int32_t inner, int32_t slot, int32_t count, int64_t sum);
  // The leaf holding index `index` (the last leaf for the end) and the place in it.
  void Locate(int32_t index, int32_t* leaf, int32_t* place) const;
  // Inserts the units at `place` in the leaf and counts them.
  void InsertAt(int32_t leafId, int32_t place, const std::vector<TUnitId>& units);
  // InsertAt's two ways, the units already counted in the tree's totals.
  void InsertIntoLeaf(int32_t leafId, int32_t place, const std::vector<TUnitId>& units, int64_t addSum);
  void InsertSplitting(int32_t leafId, int32_t place, const std::vector<TUnitId>& units, int64_t addSum);
  // Puts entries into `inner` before its entry `at`, splitting it (and its ancestors) when
  // they do not fit; the entries' units are already counted in the ancestors.
  void InsertEntries(int32_t inner, int32_t at, const std::vector<TEntry>& entries);
  void RemoveEntry(int32_t inner, int32_t slot);
  // How many of `total` entries the first node keeps when new ones went in up to `end`:
  // everything up to there where it fits, so that appending fills nodes, else half.
  static int32_t FirstPiece(size_t total, size_t end);
  // The sum of length(j) for j < slot of a node's `count` entries that sum to `whole`.
  template <class Lengths>
  static int64_t Before(int32_t slot, int32_t count, int64_t whole, Lengths&& length);

  // The last unit found and its position: the engine works near one place at a time, so
  // most look-ups step from here instead of descending from the root.
  struct TFinger {
    TUnitId unit = kNoUnit;
    int64_t start = 0;
    uint64_t version = 0;
  };
  mutable TFinger fFinger;
  uint64_t fVersion = 1;

  TPagedPool<TUnit> fUnits;
  TPagedPool<TLeaf> fLeaves;
  TPagedPool<TInner> fInner;
  std::vector<TUnitId> fFree;
  std::vector<int32_t> fFreeLeaves, fFreeInner;
  int32_t fRoot = kNone;  // an inner node, once there is any unit
  int32_t fCount = 0;
  int64_t fTotal = 0;
};

// From an XML node to its unit: open addressing on the node's address, which is all the
// index needs (std::unordered_map's node allocations and modulo cost more than the rest of a
// paste).
class TNodeUnitMap {
 public:
  void Set(const void* key, TUnitId value);
  TUnitId Get(const void* key) const;
  void Erase(const void* key);
  size_t Size() const { return fSize; }

 private:
  struct TSlot {
    const void* key = nullptr;  // nullptr: empty; kTombstone: erased
    TUnitId value = kNoUnit;
  };
  static const void* Tombstone() { return reinterpret_cast<const void*>(uintptr_t{1}); }
  size_t Slot(const void* key) const {
    uint64_t h = reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 20) & (fSlots.size() - 1);
  }
  void Grow();
  std::vector<TSlot> fSlots;
  size_t fSize = 0;
  size_t fUsed = 0;  // live and erased slots
};

}  // namespace docmill::dochost
