/*
 * Keeps a sequence of units with lengths in a treap: a binary tree in sequence order, balanced by
 * random priorities. Each node carries its subtree's count and total length, so indexes and
 * positions are found by one walk up or down. Edits that move units raise a version that outdates
 * the finger, the last unit looked up with its start. A separate hash map finds units by pointer.
 */
#include "unit_tree.h"

#include <cstdint>

namespace docmill::dochost {

// This xorshift state must not be 0: it would stay 0, give equal priorities and unbalance the
// tree.
uint32_t TUnitTree::Random() {
  fSeed ^= fSeed << 13;
  fSeed ^= fSeed >> 7;
  fSeed ^= fSeed << 17;
  return static_cast<uint32_t>(fSeed >> 16);
}

// The id freed last is reused first, so an id kept across an erase may come to name a different
// unit.
TUnitId TUnitTree::NewUnit(int32_t length, void* payload, int32_t aux) {
  TUnitId id;
  if (!fFree.empty()) {
    id = fFree.back();
    fFree.pop_back();
    fNodes[id] = TNode{};
  } else {
    id = static_cast<TUnitId>(fNodes.size());
    fNodes.emplace_back();
  }
  TNode& n = fNodes[id];
  n.priority = Random();
  n.length = length;
  n.sum = length;
  n.payload = payload;
  n.aux = aux;
  return id;
}

// Must run after a node's children change. The node's own parent link is left to the caller.
void TUnitTree::Pull(TUnitId n) {
  TNode& node = fNodes[n];
  node.count = 1;
  node.sum = node.length;
  if (node.left != kNoUnit) {
    node.count += fNodes[node.left].count;
    node.sum += fNodes[node.left].sum;
    fNodes[node.left].parent = n;
  }
  if (node.right != kNoUnit) {
    node.count += fNodes[node.right].count;
    node.sum += fNodes[node.right].sum;
    fNodes[node.right].parent = n;
  }
}

// All of a must come before all of b. The root with the higher priority stays on top; the caller
// sets the result's parent link, which may be stale.
TUnitId TUnitTree::Merge(TUnitId a, TUnitId b) {
  if (a == kNoUnit) return b;
  if (b == kNoUnit) return a;
  if (fNodes[a].priority > fNodes[b].priority) {
    fNodes[a].right = Merge(fNodes[a].right, b);
    Pull(a);
    return a;
  }
  fNodes[b].left = Merge(a, fNodes[b].left);
  Pull(b);
  return b;
}

// Gives a the first leftCount units and b the rest. With three units, the middle one at the root,
// and leftCount 2, l is 1, so the middle goes to a and its right child is split at 2 - 1 - 1 = 0,
// landing in b.
void TUnitTree::Split(TUnitId n, int32_t leftCount, TUnitId& a, TUnitId& b) {
  if (n == kNoUnit) {
    a = b = kNoUnit;
    return;
  }
  int32_t l = fNodes[n].left == kNoUnit ? 0 : fNodes[fNodes[n].left].count;
  if (leftCount <= l) {
    TUnitId sub = fNodes[n].left;
    if (sub != kNoUnit) fNodes[sub].parent = kNoUnit;
    Split(sub, leftCount, a, fNodes[n].left);
    Pull(n);
    b = n;
  } else {
    TUnitId sub = fNodes[n].right;
    if (sub != kNoUnit) fNodes[sub].parent = kNoUnit;
    Split(sub, leftCount - l - 1, fNodes[n].right, b);
    Pull(n);
    a = n;
  }
  fNodes[n].parent = kNoUnit;
}

void TUnitTree::InsertBefore(int32_t index, const std::vector<TUnitId>& units) {
  ++fVersion;
  TUnitId middle = kNoUnit;
  for (TUnitId u : units) middle = Merge(middle, u);
  if (middle == kNoUnit) return;
  // Walk down while the nodes outrank the new subtree's root, counting it into each; only
  // the subtree below that point is split and merged again (a few nodes, not a path from
  // the root and back for every pasted row).
  const int32_t addCount = fNodes[middle].count;
  const int64_t addSum = fNodes[middle].sum;
  TUnitId parent = kNoUnit;
  bool left = false;
  TUnitId n = fRoot;
  while (n != kNoUnit && fNodes[n].priority > fNodes[middle].priority) {
    TNode& node = fNodes[n];
    node.count += addCount;
    node.sum += addSum;
    int32_t l = node.left == kNoUnit ? 0 : fNodes[node.left].count;
    parent = n;
    left = index <= l;
    if (left) {
      n = node.left;
    } else {
      index -= l + 1;
      n = node.right;
    }
  }
  TUnitId a, b;
  Split(n, index, a, b);
  TUnitId sub = Merge(Merge(a, middle), b);
  // The nodes above already counted the new units on the way down, so linking the subtree is
  // enough and no Pull is needed.
  fNodes[sub].parent = parent;
  if (parent == kNoUnit) fRoot = sub;
  else if (left) fNodes[parent].left = sub;
  else fNodes[parent].right = sub;
}

void TUnitTree::Collect(TUnitId n, std::vector<TUnitId>& out) const {
  // Iterative in-order walk: a degenerate subtree must not exhaust the stack.
  std::vector<TUnitId> stack;
  while (n != kNoUnit || !stack.empty()) {
    while (n != kNoUnit) {
      stack.push_back(n);
      n = fNodes[n].left;
    }
    n = stack.back();
    stack.pop_back();
    out.push_back(n);
    n = fNodes[n].right;
  }
}

// Removes the units from index first up to, but not including, last. Cutting at last before first
// leaves first valid for the second cut. The removed ids are free for reuse at once.
std::vector<TUnitId> TUnitTree::Erase(int32_t first, int32_t last) {
  ++fVersion;
  TUnitId a, b, c;
  Split(fRoot, last, b, c);
  Split(b, first, a, b);
  std::vector<TUnitId> removed;
  Collect(b, removed);
  for (TUnitId u : removed) fFree.push_back(u);
  fRoot = Merge(a, c);
  if (fRoot != kNoUnit) fNodes[fRoot].parent = kNoUnit;
  return removed;
}

void TUnitTree::SetLength(TUnitId unit, int32_t length) {
  if (unit != fFinger.unit) ++fVersion;  // units after it move; its own start stays
  int64_t delta = length - fNodes[unit].length;
  fNodes[unit].length = length;
  for (TUnitId n = unit; n != kNoUnit; n = fNodes[n].parent) fNodes[n].sum += delta;
}

// Starts with the left subtree's sum, then adds each ancestor the unit lies to the right of, with
// that ancestor's left subtree. For lengths 5, 3, 4 with the second at the root, the third gets 0
// + 3 + 5 = 8.
int64_t TUnitTree::PositionOf(TUnitId unit) const {
  if (fFinger.version == fVersion && fFinger.unit == unit) return fFinger.start;
  const TNode* n = &fNodes[unit];
  int64_t pos = n->left == kNoUnit ? 0 : fNodes[n->left].sum;
  for (TUnitId child = unit, p = n->parent; p != kNoUnit; child = p, p = fNodes[p].parent) {
    const TNode& parent = fNodes[p];
    if (parent.right == child) pos += parent.length + (parent.left == kNoUnit ? 0 : fNodes[parent.left].sum);
  }
  fFinger = {unit, pos, fVersion};
  return pos;
}

int32_t TUnitTree::IndexOf(TUnitId unit) const {
  const TNode* n = &fNodes[unit];
  int32_t index = n->left == kNoUnit ? 0 : fNodes[n->left].count;
  for (TUnitId child = unit, p = n->parent; p != kNoUnit; child = p, p = fNodes[p].parent) {
    const TNode& parent = fNodes[p];
    if (parent.right == child) index += 1 + (parent.left == kNoUnit ? 0 : fNodes[parent.left].count);
  }
  return index;
}

TUnitId TUnitTree::AtIndex(int32_t index) const {
  TUnitId n = fRoot;
  while (n != kNoUnit) {
    int32_t l = fNodes[n].left == kNoUnit ? 0 : fNodes[fNodes[n].left].count;
    if (index < l) {
      n = fNodes[n].left;
    } else if (index == l) {
      return n;
    } else {
      index -= l + 1;
      n = fNodes[n].right;
    }
  }
  return kNoUnit;
}

TUnitId TUnitTree::AtPosition(int64_t position, int32_t* offset) const {
  if (position < 0 || position >= TotalLength()) return kNoUnit;
  if (fFinger.version == fVersion && fFinger.unit != kNoUnit) {
    TUnitId u = fFinger.unit;
    int64_t start = fFinger.start;
    // Near the finger a few steps find the unit; after eight the search starts again from the
    // root.
    for (int step = 0; u != kNoUnit && step < 8; ++step) {
      if (position < start) {
        u = Prev(u);
        if (u != kNoUnit) start -= fNodes[u].length;
      } else if (position >= start + fNodes[u].length) {
        start += fNodes[u].length;
        u = Next(u);
      } else {
        if (offset) *offset = static_cast<int32_t>(position - start);
        fFinger = {u, start, fVersion};
        return u;
      }
    }
  }
  const int64_t wanted = position;
  TUnitId n = fRoot;
  while (n != kNoUnit) {
    int64_t l = fNodes[n].left == kNoUnit ? 0 : fNodes[fNodes[n].left].sum;
    if (position < l) {
      n = fNodes[n].left;
    } else if (position < l + fNodes[n].length) {
      if (offset) *offset = static_cast<int32_t>(position - l);
      // The position has shrunk on the way down, so the start comes from wanted: in lengths 5, 3,
      // 4, position 9 ends as offset 1 and start 8.
      fFinger = {n, wanted - (position - l), fVersion};
      return n;
    } else {
      position -= l + fNodes[n].length;
      n = fNodes[n].right;
    }
  }
  return kNoUnit;
}

TUnitId TUnitTree::Next(TUnitId unit) const {
  if (fNodes[unit].right != kNoUnit) {
    TUnitId n = fNodes[unit].right;
    while (fNodes[n].left != kNoUnit) n = fNodes[n].left;
    return n;
  }
  TUnitId child = unit;
  TUnitId p = fNodes[unit].parent;
  while (p != kNoUnit && fNodes[p].right == child) {
    child = p;
    p = fNodes[p].parent;
  }
  return p;
}

TUnitId TUnitTree::Prev(TUnitId unit) const {
  if (fNodes[unit].left != kNoUnit) {
    TUnitId n = fNodes[unit].left;
    while (fNodes[n].right != kNoUnit) n = fNodes[n].right;
    return n;
  }
  TUnitId child = unit;
  TUnitId p = fNodes[unit].parent;
  while (p != kNoUnit && fNodes[p].left == child) {
    child = p;
    p = fNodes[p].parent;
  }
  return p;
}

// Makes room for four times the live entries and drops tombstones. Doubling from 1024 keeps the
// capacity a power of two, as the probe mask needs.
void TNodeUnitMap::Grow() {
  std::vector<TSlot> old = std::move(fSlots);
  size_t capacity = 1024;
  while (capacity < fSize * 4) capacity *= 2;
  fSlots.assign(capacity, TSlot{});
  fSize = fUsed = 0;
  for (const TSlot& s : old)
    if (s.key && s.key != Tombstone()) Set(s.key, s.value);
}

// fUsed counts tombstones too; keeping it to half the slots leaves an empty one to end every
// probe. Null and Tombstone mark slots and cannot be keys.
void TNodeUnitMap::Set(const void* key, TUnitId value) {
  if ((fUsed + 1) * 2 > fSlots.size()) Grow();
  size_t mask = fSlots.size() - 1;
  size_t tomb = SIZE_MAX;
  for (size_t i = Slot(key);; i = (i + 1) & mask) {
    TSlot& s = fSlots[i];
    if (s.key == key) {
      s.value = value;
      return;
    }
    // Only remembered, since the key may still stand further along and would otherwise be stored
    // twice.
    if (s.key == Tombstone() && tomb == SIZE_MAX) tomb = i;
    if (!s.key) {
      TSlot& target = tomb == SIZE_MAX ? s : fSlots[tomb];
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
    if (!s.key) return kNoUnit;
  }
}

void TNodeUnitMap::Erase(const void* key) {
  if (fSlots.empty()) return;
  size_t mask = fSlots.size() - 1;
  for (size_t i = Slot(key);; i = (i + 1) & mask) {
    TSlot& s = fSlots[i];
    if (s.key == key) {
      // A null here would cut off keys stored further along the probe, as Get and Set stop at an
      // empty slot.
      s.key = Tombstone();
      s.value = kNoUnit;
      --fSize;
      return;
    }
    if (!s.key) return;
  }
}

}  // namespace docmill::dochost
