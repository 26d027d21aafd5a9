// The main story as a sequence of units (paragraphs and row marks) in an implicit treap:
// every node knows the length and count of its subtree, so a character position finds its
// unit and a unit finds its position in logarithmic time. Nodes live in one pool and are
// addressed by index; the tree owns nothing outside it. Internal to the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docmill::dochost {

using TUnitId = int32_t;
inline constexpr TUnitId kNoUnit = -1;

class TUnitTree {
 public:
  // Appends or inserts units of the given lengths; `payload` is the caller's handle.
  TUnitId NewUnit(int32_t length, void* payload, int32_t aux = 0);
  void InsertBefore(int32_t index, const std::vector<TUnitId>& units);
  // Removes the units with indices [first, last) and gives back their ids (freed after).
  std::vector<TUnitId> Erase(int32_t first, int32_t last);
  void SetLength(TUnitId unit, int32_t length);

  int32_t Length(TUnitId unit) const { return fNodes[unit].length; }
  void* Payload(TUnitId unit) const { return fNodes[unit].payload; }
  int32_t Aux(TUnitId unit) const { return fNodes[unit].aux; }
  void SetPayload(TUnitId unit, void* payload) { fNodes[unit].payload = payload; }
  int32_t Count() const { return fRoot == kNoUnit ? 0 : fNodes[fRoot].count; }
  int64_t TotalLength() const { return fRoot == kNoUnit ? 0 : fNodes[fRoot].sum; }

  int64_t PositionOf(TUnitId unit) const;
  int32_t IndexOf(TUnitId unit) const;
  TUnitId AtIndex(int32_t index) const;
  // The unit holding position `position` and the offset in it; kNoUnit at or after the end.
  TUnitId AtPosition(int64_t position, int32_t* offset) const;
  TUnitId Next(TUnitId unit) const;
  TUnitId Prev(TUnitId unit) const;

 private:
  struct TNode {
    TUnitId left = kNoUnit, right = kNoUnit, parent = kNoUnit;
    uint32_t priority = 0;
    int32_t length = 0;
    int32_t count = 1;
    int32_t aux = 0;
    int64_t sum = 0;
    void* payload = nullptr;
  };
  void Pull(TUnitId n);
  TUnitId Merge(TUnitId a, TUnitId b);
  void Split(TUnitId n, int32_t leftCount, TUnitId& a, TUnitId& b);
  void Collect(TUnitId n, std::vector<TUnitId>& out) const;
  uint32_t Random();

  // The last unit found and its position: the engine works near one place at a time, so
  // most look-ups step from here instead of descending from the root through cold memory.
  struct TFinger {
    TUnitId unit = kNoUnit;
    int64_t start = 0;
    uint64_t version = 0;
  };
  mutable TFinger fFinger;
  uint64_t fVersion = 1;

  std::vector<TNode> fNodes;
  std::vector<TUnitId> fFree;
  TUnitId fRoot = kNoUnit;
  uint64_t fSeed = 0x9E3779B97F4A7C15ull;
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
