// The pasted rows' text store against a plain map: texts written in the engine's order (row
// by row, piece by piece), out of turn, rewritten from the row's own stored texts, cleared,
// longer than a chunk, and enough of it moved that the store reclaims its garbage.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "rows/row_texts.h"

namespace docmill::dochost {
namespace {

using TReference = std::map<std::pair<int32_t, int32_t>, std::string>;

void ExpectSame(const TRowTexts& store, const TReference& ref, int32_t rows, int32_t pieces) {
  for (int32_t r = 0; r < rows; ++r) {
    std::map<int32_t, std::string> listed;
    store.ForEach(r, [&](int32_t number, std::string_view text) {
      EXPECT_TRUE(listed.emplace(number, std::string(text)).second) << "piece " << number << " listed twice";
    });
    for (int32_t n = 0; n < pieces; ++n) {
      auto it = ref.find({r, n});
      std::string_view text;
      const bool found = store.Get(r, n, &text);
      ASSERT_EQ(found, it != ref.end()) << "row " << r << " piece " << n;
      if (!found) continue;
      ASSERT_EQ(text, it->second) << "row " << r << " piece " << n;
      ASSERT_EQ(text.data()[text.size()], '\0');
      ASSERT_EQ(listed[n], it->second);
    }
  }
}

TEST(RowTextsTest, AgreesWithAMapThroughFillsRewritesAndClears) {
  std::mt19937 rng(77);
  TRowTexts store(4096);  // reclaims garbage early, so that it happens here
  TReference ref;
  const int32_t rows = 300, pieces = 6;
  auto randomText = [&](size_t most) {
    std::string s(rng() % (most + 1), 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  // The engine's order: each row's pieces as the row comes.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t n = 0; n < pieces; n += 1 + static_cast<int32_t>(rng() % 2)) {
      std::string text = randomText(40);
      store.Set(r, n, text);
      ref[{r, n}] = text;
    }
  ExpectSame(store, ref, rows, pieces);
  for (int step = 0; step < 40000; ++step) {
    const int32_t r = static_cast<int32_t>(rng() % rows), n = static_cast<int32_t>(rng() % pieces);
    const int op = static_cast<int>(rng() % 10);
    std::string_view current;
    if (op == 0) {
      store.Clear(r);
      for (int32_t k = 0; k < pieces; ++k) ref.erase({r, k});
    } else if (op < 5 && store.Get(r, n, &current)) {
      // An edit inside the piece, its head and tail read from the store itself.
      const size_t from = rng() % (current.size() + 1), count = rng() % (current.size() - from + 1);
      const std::string middle = randomText(12);
      std::string& expected = ref[{r, n}];
      expected = expected.substr(0, from) + middle + expected.substr(from + count);
      store.Set(r, n, current.substr(0, from), middle, current.substr(from + count));
    } else {
      // Another piece's text (perhaps this one's) written here.
      const int32_t other = static_cast<int32_t>(rng() % pieces);
      std::string_view source;
      std::string text;
      if (!store.Get(r, other, &source)) source = text = randomText(30);
      ref[{r, n}] = std::string(source);
      store.Set(r, n, source);
    }
    if (step % 5000 == 0) { ASSERT_NO_FATAL_FAILURE(ExpectSame(store, ref, rows, pieces)); }
  }
  ExpectSame(store, ref, rows, pieces);
  // Some megabytes were written, far more than is live, and the store holds no more than
  // the chunk or two that what is live needs.
  EXPECT_LE(store.Capacity(), size_t{2} << 20);
}

TEST(RowTextsTest, TextsLongerThanAChunk) {
  TRowTexts store;
  const std::string big(3u << 20, 'x'), small = "1.";
  store.Set(0, 0, small);
  store.Set(0, 1, big.substr(0, 100), big, "tail");
  store.Set(1, 0, small);
  store.Set(0, 2, small);  // row 0 out of turn: its block moves, the long text with it
  std::string_view text;
  ASSERT_TRUE(store.Get(0, 1, &text));
  EXPECT_EQ(text.size(), 100 + big.size() + 4);
  EXPECT_EQ(text.substr(text.size() - 5), "xtail");
  ASSERT_TRUE(store.Get(0, 2, &text));
  EXPECT_EQ(text, small);
  ASSERT_TRUE(store.Get(1, 0, &text));
  EXPECT_EQ(text, small);
  EXPECT_FALSE(store.Get(2, 0, &text));
}

}  // namespace
}  // namespace docmill::dochost
