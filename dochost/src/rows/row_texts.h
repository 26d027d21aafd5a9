// The texts written into pasted rows, every row's in one arena per story: a row's texts are
// a block of records (piece number and length as varints, UTF-8 bytes and a NUL) in large
// chunks, and a row is two numbers. Writing a new piece of the row being filled appends to its block
// where that ends the arena, so the engine's values are written once, straight into their
// place; any other write moves the block to the end. Moved blocks leave garbage, which is
// reclaimed once it outweighs what is live. Freeing the store is one free per chunk. The
// chunks are huge page blocks (huge_pages.h): the texts of a big report are much of its fresh
// memory.
// Rows are the caller's dense indices. Internal to the document host.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "units/huge_pages.h"

namespace docmill::dochost {

class TRowTexts {
 public:
  // Garbage is reclaimed once it is more than `compactAfter` bytes and more than what is live.
  explicit TRowTexts(uint64_t compactAfter = uint64_t{64} << 20) : fCompactAfter(compactAfter) {}

  // The text written into piece `number` of `row` (NUL-terminated), or false when none was.
  // The text stays valid until the next change to the store.
  bool Get(int32_t row, int32_t number, std::string_view* text) const;
  // Writes piece `number` of `row` as `head` + `middle` + `tail`, which may be (parts of) the
  // row's own stored texts.
  void Set(int32_t row, int32_t number, std::string_view head, std::string_view middle = {},
           std::string_view tail = {});
  // Calls f(number, text) for each piece written into `row`, in the order first written.
  template <class F>
  void ForEach(int32_t row, F&& f) const;
  // Forgets what was written into `row`.
  void Clear(int32_t row);
  // A mask of the pieces written into `row`, piece n as bit Bit(n): a paragraph whose pieces'
  // bits are clear reads as its template without a walk over the row's records.
  uint32_t WrittenMask(int32_t row) const {
    return row >= 0 && static_cast<size_t>(row) < fBlocks.size() ? fBlocks[static_cast<size_t>(row)].written : 0;
  }
  // The bytes of `row`'s records: its texts and a few bytes each.
  size_t Size(int32_t row) const {
    return row >= 0 && static_cast<size_t>(row) < fBlocks.size() ? fBlocks[static_cast<size_t>(row)].size : 0;
  }
  // Pieces from 31 on share the top bit: a set bit may stand for another piece than asked.
  static uint32_t Bit(int32_t number) { return uint32_t{1} << (number < 31 ? number : 31); }
  // Bytes held in chunks, live or not.
  size_t Capacity() const { return fCapacity; }

 private:
  struct TBlock {
    uint64_t start = 0;    // offset of its first record: chunk index * kChunk + offset in it
    uint32_t size = 0;     // 0: nothing written
    uint32_t written = 0;  // WrittenMask, in what would be the struct's padding
  };
  static size_t VarintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) v >>= 7, ++n;
    return n;
  }
  static char* PutVarint(char* out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) *out++ = static_cast<char>(v | 0x80);
    *out++ = static_cast<char>(v);
    return out;
  }
  static const char* GetVarint(const char* in, uint64_t* v) {
    *v = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*in++);
      *v |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return in;
    }
  }
  // A record's size: its number, its text's length, the text and a NUL.
  static uint64_t RecordSize(int32_t number, size_t length) {
    return VarintSize(static_cast<uint32_t>(number)) + VarintSize(length) + length + 1;
  }
  static constexpr uint64_t kChunk = kHugePage;

  const char* At(uint64_t offset) const { return fBase[offset / kChunk] + offset % kChunk; }
  char* At(uint64_t offset) { return fBase[offset / kChunk] + offset % kChunk; }
  // Room for `size` more bytes at the arena's end, in one chunk; gives its offset.
  uint64_t Reserve(uint64_t size);
  // Walks a block's records (one per piece) while f(number, text, record) gives true.
  template <class F>
  void Walk(const TBlock& block, F&& f) const;
  // Copies the block's records but piece `skip`'s to the arena's end, leaving room for
  // `extra` bytes after them in the same chunk.
  void MoveToEnd(TBlock& block, int32_t skip, uint64_t extra);
  void Compact();

  std::vector<THugeBlock> fChunks;
  // Per kChunk of offsets, where it lies: a record longer than a chunk gets a run of them in
  // one allocation.
  std::vector<char*> fBase;
  std::vector<TBlock> fBlocks;
  uint64_t fEnd = 0;  // where the next record goes
  size_t fCapacity = 0;
  uint64_t fGarbage = 0;  // bytes of moved blocks
  uint64_t fLive = 0;
  uint64_t fCompactAfter;
};

template <class F>
void TRowTexts::Walk(const TBlock& block, F&& f) const {
  for (uint64_t at = block.start, end = block.start + block.size; at < end;) {
    const char* record = At(at);
    uint64_t number, length;
    const char* text = GetVarint(GetVarint(record, &number), &length);
    const size_t size = static_cast<size_t>(text - record) + length + 1;
    if (!f(static_cast<int32_t>(number), std::string_view(text, length), std::string_view(record, size))) return;
    at += size;
  }
}

template <class F>
void TRowTexts::ForEach(int32_t row, F&& f) const {
  if (row < 0 || static_cast<size_t>(row) >= fBlocks.size()) return;
  Walk(fBlocks[static_cast<size_t>(row)], [&](int32_t number, std::string_view text, std::string_view) {
    f(number, text);
    return true;
  });
}

}  // namespace docmill::dochost
