// The unit index against a plain vector of lengths: random inserts (single units and
// runs, as pastes make them), erases and length changes, with every look-up checked after
// the steps, in a small index and in one several levels deep.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "units/huge_pages.h"
#include "units/unit_tree.h"

namespace docmill::dochost {
namespace {

struct TReference {
  std::vector<TUnitId> ids;
  std::vector<int32_t> lengths;
  int64_t StartOf(size_t index) const {
    int64_t start = 0;
    for (size_t i = 0; i < index; ++i) start += lengths[i];
    return start;
  }
};

void ExpectSame(const TUnitTree& tree, const TReference& ref) {
  ASSERT_EQ(tree.Count(), static_cast<int32_t>(ref.ids.size()));
  int64_t start = 0;
  for (size_t i = 0; i < ref.ids.size(); ++i) {
    TUnitId u = ref.ids[i];
    ASSERT_EQ(tree.AtIndex(static_cast<int32_t>(i)), u) << "index " << i;
    ASSERT_EQ(tree.IndexOf(u), static_cast<int32_t>(i));
    ASSERT_EQ(tree.PositionOf(u), start);
    ASSERT_EQ(tree.Length(u), ref.lengths[i]);
    int32_t offset = -1;
    ASSERT_EQ(tree.AtPosition(start + ref.lengths[i] - 1, &offset), u);
    ASSERT_EQ(offset, ref.lengths[i] - 1);
    ASSERT_EQ(tree.Next(u), i + 1 < ref.ids.size() ? ref.ids[i + 1] : kNoUnit);
    ASSERT_EQ(tree.Prev(u), i > 0 ? ref.ids[i - 1] : kNoUnit);
    start += ref.lengths[i];
  }
  ASSERT_EQ(tree.TotalLength(), start);
  ASSERT_EQ(tree.AtPosition(start, nullptr), kNoUnit);
}

// One random edit of both: a run of 1..8 units inserted anywhere (most often at the end;
// by index or after the unit before), a range erased, or a length changed after a look-up
// (which remembers where it was).
void RandomEdit(std::mt19937& rng, TUnitTree& tree, TReference& ref) {
  int op = static_cast<int>(rng() % 10);
  if (op < 5 || ref.ids.empty()) {
    size_t at = rng() % 3 == 0 ? ref.ids.size() : rng() % (ref.ids.size() + 1);
    std::vector<TUnitId> run;
    std::vector<int32_t> lengths;
    for (size_t k = 0, n = 1 + rng() % 8; k < n; ++k) {
      lengths.push_back(1 + static_cast<int32_t>(rng() % 20));
      run.push_back(tree.NewUnit(lengths.back(), nullptr));
    }
    if (at > 0 && rng() % 2) tree.InsertAfter(ref.ids[at - 1], run);
    else tree.InsertBefore(static_cast<int32_t>(at), run);
    ref.ids.insert(ref.ids.begin() + static_cast<ptrdiff_t>(at), run.begin(), run.end());
    ref.lengths.insert(ref.lengths.begin() + static_cast<ptrdiff_t>(at), lengths.begin(), lengths.end());
  } else if (op < 7) {
    size_t first = rng() % ref.ids.size();
    size_t last = std::min(ref.ids.size(), first + 1 + rng() % (rng() % 8 == 0 ? 300 : 6));
    std::vector<TUnitId> removed = tree.Erase(static_cast<int32_t>(first), static_cast<int32_t>(last));
    ASSERT_EQ(removed, std::vector<TUnitId>(ref.ids.begin() + static_cast<ptrdiff_t>(first),
                                            ref.ids.begin() + static_cast<ptrdiff_t>(last)));
    ref.ids.erase(ref.ids.begin() + static_cast<ptrdiff_t>(first), ref.ids.begin() + static_cast<ptrdiff_t>(last));
    ref.lengths.erase(ref.lengths.begin() + static_cast<ptrdiff_t>(first),
                      ref.lengths.begin() + static_cast<ptrdiff_t>(last));
  } else {
    size_t i = rng() % ref.ids.size();
    ASSERT_EQ(tree.AtPosition(ref.StartOf(i), nullptr), ref.ids[i]);
    ref.lengths[i] = 1 + static_cast<int32_t>(rng() % 30);
    tree.SetLength(ref.ids[i], ref.lengths[i]);
  }
}

TEST(UnitTreeTest, AgreesWithAPlainListThroughRandomEdits) {
  std::mt19937 rng(2011);
  TUnitTree tree;
  TReference ref;
  for (int step = 0; step < 1500; ++step) {
    ASSERT_NO_FATAL_FAILURE(RandomEdit(rng, tree, ref));
    if (step % 50 == 0 || step > 1450) { ASSERT_NO_FATAL_FAILURE(ExpectSame(tree, ref)); }
  }
  ExpectSame(tree, ref);
  // Emptied and filled again.
  tree.Erase(0, tree.Count());
  ref = {};
  ExpectSame(tree, ref);
  for (int step = 0; step < 200; ++step) ASSERT_NO_FATAL_FAILURE(RandomEdit(rng, tree, ref));
  ExpectSame(tree, ref);
}

// A document's worth of units read in one run, then rows pasted again and again before its
// last paragraph (as a band grows: by index, or after the row before), then edits anywhere:
// the index is several levels deep.
TEST(UnitTreeTest, DeepIndexAgreesAfterALoadAndManyPastes) {
  std::mt19937 rng(1999);
  TUnitTree tree;
  TReference ref;
  std::vector<TUnitId> load;
  for (int i = 0; i < 300000; ++i) {
    ref.lengths.push_back(1 + static_cast<int32_t>(rng() % 40));
    load.push_back(tree.NewUnit(ref.lengths.back(), nullptr));
  }
  tree.InsertBefore(0, load);
  ref.ids = load;
  ExpectSame(tree, ref);
  for (int row = 0; row < 20000; ++row) {
    std::vector<TUnitId> units;
    for (int k = 0; k < 6; ++k) units.push_back(tree.NewUnit(k == 5 ? 1 : 12, nullptr));
    const auto at = static_cast<ptrdiff_t>(ref.ids.size() - 1);
    if (row % 2) tree.InsertAfter(ref.ids[static_cast<size_t>(at - 1)], units);
    else tree.InsertBefore(static_cast<int32_t>(at), units);
    ref.ids.insert(ref.ids.begin() + at, units.begin(), units.end());
    for (int k = 0; k < 6; ++k) ref.lengths.insert(ref.lengths.begin() + at + k, k == 5 ? 1 : 12);
  }
  ExpectSame(tree, ref);
  for (int step = 0; step < 1000; ++step) ASSERT_NO_FATAL_FAILURE(RandomEdit(rng, tree, ref));
  ExpectSame(tree, ref);
}

// Blocks for the arenas: at least the size asked, huge ones whole huge pages on a huge page's
// boundary (but under AddressSanitizer, where all come from the allocator), every byte
// writable.
TEST(HugeBlockTest, BlocksHoldWhatWasAskedOnTheirBoundaries) {
  struct TCase {
    size_t size;
    bool huge;
  };
  const TCase cases[] = {
      {1, true},  {kHugePage - 1, true}, {kHugePage, true}, {kHugePage + 1, true}, {3 * kHugePage, true},
      {1, false}, {kHugePage + 1, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.huge ? " huge" : " ordinary"));
    THugeBlock block = AllocateHugeBlock(c.size, c.huge);
    ASSERT_TRUE(block);
    const size_t size = block.get_deleter().size;
    EXPECT_GE(size, c.size);
    if (block.get_deleter().mapped) {
      EXPECT_TRUE(c.huge);
      EXPECT_EQ(size % kHugePage, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kHugePage, 0u);
    }
    std::memset(block.get(), 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
  }
}

// A pool past its first ordinary pages cuts the rest from huge page blocks: every element
// keeps its place and its value while the pool grows over several blocks.
TEST(HugeBlockTest, PagedPoolKeepsItsElementsAcrossBlocks) {
  struct TItem {
    int64_t value;
    int32_t check;
  };
  TPagedPool<TItem> pool;
  const int32_t count = 3 * static_cast<int32_t>(kHugePage / sizeof(TItem)) + 12345;
  std::vector<const TItem*> places;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t at = pool.Add();
    ASSERT_EQ(at, i);
    pool[at] = {int64_t{i} * 7, ~i};
    if (i % 4099 == 0) places.push_back(&pool[at]);
  }
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(pool[i].value, int64_t{i} * 7) << i;
    ASSERT_EQ(pool[i].check, ~i) << i;
  }
  for (size_t k = 0; k < places.size(); ++k) EXPECT_EQ(places[k], &pool[static_cast<int32_t>(k * 4099)]);
}

}  // namespace
}  // namespace docmill::dochost
