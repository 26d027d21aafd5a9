/*
 * Keeps units in order in a tree of wide nodes, and maps node addresses to units in a hash table.
 * Leaves hold the unit ids and are chained to their neighbours; each inner entry carries the unit
 * count and length sum below it. Look-ups by index or position descend by subtracting entries,
 * while a unit's own index or position is found by climbing parent links. A unit starts detached
 * and joins the sequence through an insert. Edits that may shift the finger's start bump fVersion,
 * which retires the finger.
 */
#include "units/unit_tree.h"

#include <algorithm>
#include <cstdint>

namespace docmill::dochost {

// The unit counts in no total until an insert places it. Ids given back by Erase are used again
// first, so an erased id may soon name another unit.
TUnitId TUnitTree::NewUnit(int32_t length, void* payload) {
  TUnitId id;
  if (!fFree.empty()) {
    id = fFree.back();
    fFree.pop_back();
  } else {
    id = fUnits.Add();
  }
  fUnits[id] = TUnit{payload, length, kDetached};
  return id;
}

int32_t TUnitTree::NewLeaf() {
  int32_t id;
  if (!fFreeLeaves.empty()) {
    id = fFreeLeaves.back();
    fFreeLeaves.pop_back();
  } else {
    id = fLeaves.Add();
  }
  // A reused leaf still has its old links and ids. The links must be reset, but the ids may stay,
  // since `count` bounds every read of them. SetChild fills in the parent later.
  TLeaf& leaf = fLeaves[id];
  leaf.parent = leaf.prev = leaf.next = kNone;
  leaf.slot = leaf.count = 0;
  return id;
}

// `leaves` says which pool the node's child ids index, fLeaves or fInner; it holds for all of its
// children alike.
int32_t TUnitTree::NewInner(bool leaves) {
  int32_t id;
  if (!fFreeInner.empty()) {
    id = fFreeInner.back();
    fFreeInner.pop_back();
  } else {
    id = fInner.Add();
  }
  TInner& inner = fInner[id];
  inner.parent = kNone;
  inner.slot = inner.count = 0;
  inner.leaves = leaves;
  return id;
}

// Writes the entry and the child's link back to it together, since AddUp and the climbing look-ups
// depend on the two agreeing. `inner` must be the node numbered `innerId`; its count is left to
// the caller.
void TUnitTree::SetChild(TInner& inner, int32_t slot, const TEntry& entry, int32_t innerId) {
  inner.children[slot] = entry.child;
  inner.counts[slot] = entry.count;
  inner.sums[slot] = entry.sum;
  if (inner.leaves) {
    fLeaves[entry.child].parent = innerId;
    fLeaves[entry.child].slot = slot;
  } else {
    fInner[entry.child].parent = innerId;
    fInner[entry.child].slot = slot;
  }
}

// Adds a change to the entry at `slot` of `inner` and to the entry covering it in each node above;
// removals pass negative amounts. The whole tree's fCount and fTotal are separate, and the callers
// adjust them.
void TUnitTree::AddUp(int32_t inner, int32_t slot, int32_t count, int64_t sum) {
  for (int32_t p = inner, s = slot; p != kNone;) {
    TInner& node = fInner[p];
    node.counts[s] += count;
    node.sums[s] += sum;
    s = node.slot;
    p = node.parent;
  }
}

// How many items stay in a node when `total` are dealt out, where `end` is the place just after
// the new ones. With a fanout of 8, total 10 and end 3 keep 4 and pass on 6; end 10 keeps 8, so
// that repeated appends leave full nodes behind.
int32_t TUnitTree::FirstPiece(size_t total, size_t end) {
  if (total <= static_cast<size_t>(kFanout)) return static_cast<int32_t>(total);
  return static_cast<int32_t>(std::clamp(end, static_cast<size_t>(kFanout / 2), static_cast<size_t>(kFanout)));
}

// Needs a root. With counts 3, 5, 4, index 6 becomes 3 in the second child, and index 3 becomes 0
// there. The last child is taken without a test, so an index equal to the total comes out one past
// the last unit, which is where an append goes.
void TUnitTree::Locate(int32_t index, int32_t* leaf, int32_t* place) const {
  int32_t p = fRoot;
  for (;;) {
    const TInner& node = fInner[p];
    int32_t j = 0;
    while (j + 1 < node.count && index >= node.counts[j]) index -= node.counts[j++];
    if (node.leaves) {
      *leaf = node.children[j];
      *place = index;
      return;
    }
    p = node.children[j];
  }
}

// Puts entries before slot `at` of an inner node and splits it when they don't fit. The nodes
// above must already count the new units: a split only shares out amounts among entries and adds
// nothing to the totals further up.
void TUnitTree::InsertEntries(int32_t innerId, int32_t at, const std::vector<TEntry>& entries) {
  if (entries.empty()) return;
  TInner& inner = fInner[innerId];
  std::vector<TEntry> all;
  all.reserve(static_cast<size_t>(inner.count) + entries.size());
  for (int32_t j = 0; j < inner.count; ++j) {
    if (j == at) all.insert(all.end(), entries.begin(), entries.end());
    all.push_back({inner.children[j], inner.counts[j], inner.sums[j]});
  }
  if (at >= inner.count) all.insert(all.end(), entries.begin(), entries.end());
  const int32_t first = FirstPiece(all.size(), static_cast<size_t>(at) + entries.size());
  inner.count = first;
  // Entries before `at` haven't moved and `first` is never below `at`, so rewriting from there is
  // enough.
  for (int32_t j = at; j < first; ++j) SetChild(inner, j, all[static_cast<size_t>(j)], innerId);
  if (all.size() == static_cast<size_t>(first)) return;
  // The rest goes into new nodes right after this one, which its parent gets entries for.
  if (inner.parent == kNone) {
    // The tree grows in height only here, by a new root above the old one, so all leaves stay at
    // the same depth. SetChild gives `inner` the parent that the steps below rely on.
    const int32_t root = NewInner(false);
    TEntry whole{innerId, 0, 0};
    for (const TEntry& e : all) whole.count += e.count, whole.sum += e.sum;
    fInner[root].count = 1;
    SetChild(fInner[root], 0, whole, root);
    fRoot = root;
  }
  std::vector<TEntry> added;
  TEntry kept{innerId, 0, 0};
  for (int32_t j = 0; j < first; ++j)
    kept.count += all[static_cast<size_t>(j)].count, kept.sum += all[static_cast<size_t>(j)].sum;
  for (size_t from = static_cast<size_t>(first); from < all.size(); from += kFanout) {
    const int32_t id = NewInner(inner.leaves);
    TInner& node = fInner[id];
    const size_t end = std::min(all.size(), from + kFanout);
    node.count = static_cast<int32_t>(end - from);
    TEntry entry{id, 0, 0};
    for (size_t j = from; j < end; ++j) {
      SetChild(node, static_cast<int32_t>(j - from), all[j], id);
      entry.count += all[j].count;
      entry.sum += all[j].sum;
    }
    added.push_back(entry);
  }
  TInner& parent = fInner[inner.parent];
  // The node's entry shrinks to what it kept before its new neighbours' entries go in beside it;
  // otherwise the parent would count the moved units twice.
  parent.counts[inner.slot] = kept.count;
  parent.sums[inner.slot] = kept.sum;
  // The parent may overflow in turn and split the same way, up to the root.
  InsertEntries(inner.parent, inner.slot + 1, added);
}

// An index outside the sequence is clamped to its nearer end. The first insert builds an inner
// root over one empty leaf, so every leaf has a parent, which the other methods use without a
// check.
void TUnitTree::InsertBefore(int32_t index, const std::vector<TUnitId>& units) {
  ++fVersion;
  if (units.empty()) return;
  if (fRoot == kNone) {
    fRoot = NewInner(true);
    fInner[fRoot].count = 1;
    SetChild(fInner[fRoot], 0, {NewLeaf(), 0, 0}, fRoot);
  }
  int32_t leafId, place;
  Locate(std::clamp(index, 0, fCount), &leafId, &place);
  InsertAt(leafId, place, units);
}

// The unit must already be in the sequence, as its place leads straight to the leaf without a
// descent.
void TUnitTree::InsertAfter(TUnitId unit, const std::vector<TUnitId>& units) {
  ++fVersion;
  if (units.empty()) return;
  const TUnit& u = fUnits[unit];
  InsertAt(u.Leaf(), u.Slot() + 1, units);
}

void TUnitTree::InsertAt(int32_t leafId, int32_t place, const std::vector<TUnitId>& units) {
  const int32_t addCount = static_cast<int32_t>(units.size());
  int64_t addSum = 0;
  // Lengths are read now, so a SetLength made while the units were detached is counted here.
  for (TUnitId u : units) addSum += fUnits[u].length;
  fCount += addCount;
  fTotal += addSum;
  if (fLeaves[leafId].count + addCount <= kFanout) InsertIntoLeaf(leafId, place, units, addSum);
  else InsertSplitting(leafId, place, units, addSum);
}

// The usual paste fits in its leaf: only the units after the place move, and no leaf is made.
void TUnitTree::InsertIntoLeaf(int32_t leafId, int32_t place, const std::vector<TUnitId>& units, int64_t addSum) {
  TLeaf& leaf = fLeaves[leafId];
  const int32_t addCount = static_cast<int32_t>(units.size());
  // Works from the back so that no id is overwritten before it has moved. Each moved unit's
  // `place`, the leaf id above the slot bits, must follow it, or Leaf() and Slot() would lead
  // elsewhere.
  for (int32_t j = leaf.count; j-- > place;) {
    const TUnitId u = leaf.units[j];
    leaf.units[j + addCount] = u;
    fUnits[u].place = static_cast<uint32_t>(leafId) << kSlotBits | static_cast<uint32_t>(j + addCount);
  }
  for (int32_t k = 0; k < addCount; ++k) {
    const TUnitId u = units[static_cast<size_t>(k)];
    leaf.units[place + k] = u;
    fUnits[u].place = static_cast<uint32_t>(leafId) << kSlotBits | static_cast<uint32_t>(place + k);
  }
  leaf.count += addCount;
  AddUp(leaf.parent, leaf.slot, addCount, addSum);
}

// The leaf's units and the new ones are dealt out over the leaf and as many new neighbours
// as they need.
void TUnitTree::InsertSplitting(int32_t leafId, int32_t place, const std::vector<TUnitId>& units, int64_t addSum) {
  TLeaf& leaf = fLeaves[leafId];
  const int32_t addCount = static_cast<int32_t>(units.size());
  // A copy is needed because `fill` overwrites the leaf's own array while dealing the units out.
  std::vector<TUnitId> all;
  all.reserve(static_cast<size_t>(leaf.count) + units.size());
  all.insert(all.end(), leaf.units, leaf.units + place);
  all.insert(all.end(), units.begin(), units.end());
  all.insert(all.end(), leaf.units + place, leaf.units + leaf.count);

  auto fill = [&](int32_t id, size_t from, size_t end) {
    TLeaf& l = fLeaves[id];
    l.count = static_cast<int32_t>(end - from);
    int64_t sum = 0;
    for (size_t j = from; j < end; ++j) {
      const TUnitId u = all[j];
      l.units[j - from] = u;
      fUnits[u].place = static_cast<uint32_t>(id) << kSlotBits | static_cast<uint32_t>(j - from);
      sum += fUnits[u].length;
    }
    return TEntry{id, l.count, sum};
  };
  const size_t first = static_cast<size_t>(FirstPiece(all.size(), static_cast<size_t>(place) + units.size()));
  const TEntry kept = fill(leafId, 0, first);
  std::vector<TEntry> added;
  // Each new leaf is linked in right after the previous one, so the chain keeps sequence order and
  // Next and Prev can cross leaves without the inner nodes.
  for (size_t from = first, previous = static_cast<size_t>(leafId); from < all.size(); from += kFanout) {
    const int32_t id = NewLeaf();
    TLeaf& l = fLeaves[id];
    TLeaf& before = fLeaves[static_cast<int32_t>(previous)];
    l.prev = static_cast<int32_t>(previous);
    l.next = before.next;
    if (before.next != kNone) fLeaves[before.next].prev = id;
    before.next = id;
    added.push_back(fill(id, from, std::min(all.size(), from + kFanout)));
    previous = static_cast<size_t>(id);
  }
  // The leaf's parent counts every unit now in the leaf or its new neighbours, and so does
  // every node above it; the neighbours' own entries go in after the leaf's.
  TLeaf& grown = fLeaves[leafId];
  TInner& parent = fInner[grown.parent];
  parent.counts[grown.slot] = kept.count;
  parent.sums[grown.slot] = kept.sum;
  // Starts one level above the parent, whose own entry was just set to the kept amount.
  // InsertEntries comes last because it expects the levels above to count the new units already.
  AddUp(parent.parent, parent.slot, addCount, addSum);
  InsertEntries(grown.parent, grown.slot + 1, added);
}

// Closes the gap left by an emptied child, whose entry the caller has already brought down to
// zero. A node left without children is removed from its own parent in turn; when the root goes,
// the tree is empty. Nodes that are merely sparse are not merged.
void TUnitTree::RemoveEntry(int32_t innerId, int32_t slot) {
  TInner& inner = fInner[innerId];
  for (int32_t j = slot; j + 1 < inner.count; ++j)
    SetChild(inner, j, {inner.children[j + 1], inner.counts[j + 1], inner.sums[j + 1]}, innerId);
  if (--inner.count > 0) return;
  if (inner.parent != kNone) RemoveEntry(inner.parent, inner.slot);
  else fRoot = kNone;
  fFreeInner.push_back(innerId);
}

// Bounds are clamped, and an empty range removes nothing. The range is taken leaf by leaf: from
// place 3 of a 5-unit leaf, erasing 4 takes 2 there and 2 from the front of the next.
std::vector<TUnitId> TUnitTree::Erase(int32_t first, int32_t last) {
  ++fVersion;
  std::vector<TUnitId> removed;
  first = std::max(first, 0);
  last = std::min(last, fCount);
  if (first >= last) return removed;
  removed.reserve(static_cast<size_t>(last - first));
  int32_t leafId, place;
  Locate(first, &leafId, &place);
  for (int32_t remaining = last - first; remaining > 0 && leafId != kNone; place = 0) {
    TLeaf& leaf = fLeaves[leafId];
    const int32_t take = std::min(remaining, leaf.count - place);
    int64_t sum = 0;
    for (int32_t j = place; j < place + take; ++j) {
      removed.push_back(leaf.units[j]);
      sum += fUnits[leaf.units[j]].length;
    }
    for (int32_t j = place + take; j < leaf.count; ++j) {
      const TUnitId u = leaf.units[j];
      leaf.units[j - take] = u;
      fUnits[u].place = static_cast<uint32_t>(leafId) << kSlotBits | static_cast<uint32_t>(j - take);
    }
    leaf.count -= take;
    remaining -= take;
    fCount -= take;
    fTotal -= sum;
    // Must come before RemoveEntry, while the leaf's parent and slot still lead to the entries
    // that count it.
    AddUp(leaf.parent, leaf.slot, -take, -sum);
    // Read before the leaf is unlinked and put on the free list.
    const int32_t next = leaf.next;
    if (leaf.count == 0) {
      if (leaf.prev != kNone) fLeaves[leaf.prev].next = leaf.next;
      if (leaf.next != kNone) fLeaves[leaf.next].prev = leaf.prev;
      RemoveEntry(leaf.parent, leaf.slot);
      fFreeLeaves.push_back(leafId);
    }
    leafId = next;
  }
  // Only the place is reset, so a returned id still gives its payload and length until NewUnit
  // reuses it.
  for (TUnitId u : removed) {
    fUnits[u].place = kDetached;
    fFree.push_back(u);
  }
  return removed;
}

void TUnitTree::SetLength(TUnitId unit, int32_t length) {
  if (unit != fFinger.unit) ++fVersion;  // units after it move; its own start stays
  TUnit& u = fUnits[unit];
  const int64_t delta = length - u.length;
  u.length = length;
  // A detached unit is in no total; InsertAt will count its new length.
  if (u.place == kDetached) return;
  fTotal += delta;
  const TLeaf& leaf = fLeaves[u.Leaf()];
  AddUp(leaf.parent, leaf.slot, 0, delta);
}

// Each node's part before a child is summed from whichever end of the node is nearer, its
// whole being its parent's entry: the engine pastes and writes near the story's end, where
// summing from the front would cost a whole node at every level.
template <class Lengths>
int64_t TUnitTree::Before(int32_t slot, int32_t count, int64_t whole, Lengths&& length) {
  int64_t sum = 0;
  // With sums 30, 50, 20 and slot 2 of 3, the nearer end is the back: 100 - 20 = 80. This holds
  // only while `whole` equals the sum of the node's items.
  if (slot <= count / 2) {
    for (int32_t j = 0; j < slot; ++j) sum += length(j);
    return sum;
  }
  for (int32_t j = slot; j < count; ++j) sum += length(j);
  return whole - sum;
}

// Adds up what lies before the unit in its leaf, then before that leaf in its parent, and so on to
// the root: 4 characters before it in the leaf and 80 before the leaf give 84. The unit must be in
// the sequence. The result becomes the finger, so a nearby AtPosition can step from it.
int64_t TUnitTree::PositionOf(TUnitId unit) const {
  if (fFinger.version == fVersion && fFinger.unit == unit) return fFinger.start;
  const TUnit& u = fUnits[unit];
  const TLeaf& leaf = fLeaves[u.Leaf()];
  auto whole = [this](int32_t parent, int32_t slot) { return parent == kNone ? fTotal : fInner[parent].sums[slot]; };
  const TInner& above = fInner[leaf.parent];
  int64_t pos =
      Before(u.Slot(), leaf.count, above.sums[leaf.slot], [&](int32_t j) { return fUnits[leaf.units[j]].length; });
  for (int32_t p = leaf.parent, s = leaf.slot; p != kNone; s = fInner[p].slot, p = fInner[p].parent) {
    const TInner& node = fInner[p];
    pos += Before(s, node.count, whole(node.parent, node.slot), [&](int32_t j) { return node.sums[j]; });
  }
  fFinger = {unit, pos, fVersion};
  return pos;
}

// The same climb as PositionOf, over counts instead of lengths; it neither uses nor moves the
// finger.
int32_t TUnitTree::IndexOf(TUnitId unit) const {
  const TUnit& u = fUnits[unit];
  const TLeaf& leaf = fLeaves[u.Leaf()];
  int64_t index = u.Slot();
  for (int32_t p = leaf.parent, s = leaf.slot; p != kNone; s = fInner[p].slot, p = fInner[p].parent) {
    const TInner& node = fInner[p];
    const int64_t whole = node.parent == kNone ? fCount : fInner[node.parent].counts[node.slot];
    index += Before(s, node.count, whole, [&](int32_t j) { return int64_t{node.counts[j]}; });
  }
  return static_cast<int32_t>(index);
}

TUnitId TUnitTree::AtIndex(int32_t index) const {
  // Checked here because Locate would accept an index past the end and give a place that holds no
  // unit.
  if (index < 0 || index >= fCount) return kNoUnit;
  int32_t leaf, place;
  Locate(index, &leaf, &place);
  return fLeaves[leaf].units[place];
}

// Tries a short walk from the finger, then a descent from the root. Units of zero length are
// passed over by both, as no position lies inside them. `offset` may be null, and is left alone
// when no unit is found.
TUnitId TUnitTree::AtPosition(int64_t position, int32_t* offset) const {
  if (position < 0 || position >= fTotal) return kNoUnit;
  if (fFinger.version == fVersion && fFinger.unit != kNoUnit) {
    TUnitId u = fFinger.unit;
    int64_t start = fFinger.start;
    // From a finger at 100 with length 10, position 115 steps to the next unit at 110 and, if that
    // is longer than 5, gives offset 5. After eight steps, or off either end, the descent takes
    // over.
    for (int step = 0; u != kNoUnit && step < 8; ++step) {
      if (position < start) {
        u = Prev(u);
        if (u != kNoUnit) start -= fUnits[u].length;
      } else if (position >= start + fUnits[u].length) {
        start += fUnits[u].length;
        u = Next(u);
      } else {
        if (offset) *offset = static_cast<int32_t>(position - start);
        fFinger = {u, start, fVersion};
        return u;
      }
    }
  }
  // `position` shrinks to an offset on the way down, so the unit's start is `wanted` less what
  // remains: 45 over sums 40 and 60 leaves 5, a start of 40 if the leaf's first unit holds it.
  const int64_t wanted = position;
  int32_t p = fRoot;
  for (;;) {
    const TInner& node = fInner[p];
    int32_t j = 0;
    while (j + 1 < node.count && position >= node.sums[j]) position -= node.sums[j++];
    if (!node.leaves) {
      p = node.children[j];
      continue;
    }
    const TLeaf& leaf = fLeaves[node.children[j]];
    for (int32_t k = 0; k < leaf.count; ++k) {
      const TUnitId u = leaf.units[k];
      if (position < fUnits[u].length) {
        if (offset) *offset = static_cast<int32_t>(position);
        fFinger = {u, wanted - position, fVersion};
        return u;
      }
      position -= fUnits[u].length;
    }
    return kNoUnit;
  }
}

TUnitId TUnitTree::Next(TUnitId unit) const {
  const TUnit& u = fUnits[unit];
  const TLeaf& leaf = fLeaves[u.Leaf()];
  if (u.Slot() + 1 < leaf.count) return leaf.units[u.Slot() + 1];
  // Slot 0 can be read unchecked because Erase unlinks a leaf as soon as it is empty; Prev relies
  // on the same for the last slot.
  return leaf.next == kNone ? kNoUnit : fLeaves[leaf.next].units[0];
}

TUnitId TUnitTree::Prev(TUnitId unit) const {
  const TUnit& u = fUnits[unit];
  const TLeaf& leaf = fLeaves[u.Leaf()];
  if (u.Slot() > 0) return leaf.units[u.Slot() - 1];
  return leaf.prev == kNone ? kNoUnit : fLeaves[leaf.prev].units[fLeaves[leaf.prev].count - 1];
}

// Rehashes the live keys and drops the erased slots, leaving at most a quarter of the table full:
// 600 keys need 2400 slots and get 4096. The capacity stays a power of two, which the masks in
// Slot and the probe loops need.
void TNodeUnitMap::Grow() {
  std::vector<TSlot> old = std::move(fSlots);
  size_t capacity = 1024;
  while (capacity < fSize * 4) capacity *= 2;
  fSlots.assign(capacity, TSlot{});
  // Set counts the keys again as they go back in.
  fSize = fUsed = 0;
  for (const TSlot& s : old)
    if (s.key && s.key != Tombstone()) Set(s.key, s.value);
}

// The key must be neither null nor the tombstone value, as these mark slots.
void TNodeUnitMap::Set(const void* key, TUnitId value) {
  // Erased slots count too, so at least half the table stays empty and each probe loop is sure to
  // end. A table of 1024 grows once 512 slots are used.
  if ((fUsed + 1) * 2 > fSlots.size()) Grow();
  size_t mask = fSlots.size() - 1;
  size_t tomb = SIZE_MAX;
  for (size_t i = Slot(key);; i = (i + 1) & mask) {
    TSlot& s = fSlots[i];
    if (s.key == key) {
      s.value = value;
      return;
    }
    // The first erased slot is only remembered, since the key may still sit further along; using
    // it at once could store the key twice.
    if (s.key == Tombstone() && tomb == SIZE_MAX) tomb = i;
    if (!s.key) {
      TSlot& target = tomb == SIZE_MAX ? s : fSlots[tomb];
      // A reused erased slot is already in fUsed.
      if (tomb == SIZE_MAX) ++fUsed;
      target.key = key;
      target.value = value;
      ++fSize;
      return;
    }
  }
}

TUnitId TNodeUnitMap::Get(const void* key) const {
  if (fSlots.empty()) return kNoUnit;
  size_t mask = fSlots.size() - 1;
  for (size_t i = Slot(key);; i = (i + 1) & mask) {
    const TSlot& s = fSlots[i];
    if (s.key == key) return s.value;
    // Only a never-used slot ends the search; erased ones are stepped over, as the key may have
    // been placed beyond them.
    if (!s.key) return kNoUnit;
  }
}

void TNodeUnitMap::Erase(const void* key) {
  if (fSlots.empty()) return;
  size_t mask = fSlots.size() - 1;
  for (size_t i = Slot(key);; i = (i + 1) & mask) {
    TSlot& s = fSlots[i];
    if (s.key == key) {
      // Marked erased rather than empty, so keys that were probed past this slot can still be
      // found. fUsed keeps counting it until Grow or a reuse.
      s.key = Tombstone();
      s.value = kNoUnit;
      --fSize;
      return;
    }
    if (!s.key) return;
  }
}

}  // namespace docmill::dochost
