// A live position: a character position in a story that every edit made before it moves (the
// selection's ends, a find's anchor). It joins its story's registry when made and leaves it
// when destroyed. Story and positions share the registry, so either may go first: a position
// that outlives its story keeps its last value and no longer moves. Move-only. Internal to
// the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace docmill::dochost {

class TLivePositions;

class TLivePosition {
 public:
  TLivePosition() = default;  // a position in no story: it never moves
  TLivePosition(std::shared_ptr<TLivePositions> registry, int32_t value);
  ~TLivePosition();
  TLivePosition(TLivePosition&& other) noexcept;
  TLivePosition& operator=(TLivePosition&& other) noexcept;
  TLivePosition(const TLivePosition&) = delete;
  TLivePosition& operator=(const TLivePosition&) = delete;

  inline int32_t Get() const;
  inline void Set(int32_t value);

 private:
  void Release();
  std::shared_ptr<TLivePositions> fRegistry;
  size_t fSlot = 0;
  int32_t fValue = 0;  // used while the position is in no registry
};

// The live positions of one story, moved as its edits go.
class TLivePositions {
 public:
  // After [start, end) became newLength units: positions at or after end move by the
  // difference, positions inside come to start.
  void Shift(int32_t start, int32_t end, int32_t newLength) {
    const int32_t delta = newLength - (end - start);
    for (int32_t& p : fValues) {
      if (p >= end) p += delta;
      else if (p > start) p = start;
    }
  }

 private:
  friend class TLivePosition;
  // A free slot holds kFree, which no edit moves (it is below every start).
  static constexpr int32_t kFree = INT32_MIN;
  size_t Add(int32_t value);
  void Remove(size_t slot);
  std::vector<int32_t> fValues;
  std::vector<size_t> fFree;
};

inline int32_t TLivePosition::Get() const { return fRegistry ? fRegistry->fValues[fSlot] : fValue; }

inline void TLivePosition::Set(int32_t value) {
  if (fRegistry) fRegistry->fValues[fSlot] = value;
  else fValue = value;
}

}  // namespace docmill::dochost
