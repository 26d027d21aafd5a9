/*
 * Stores each row's texts as one contiguous run of records in an arena of offsets that fBase maps
 * to memory. Set writes at fEnd: it extends the row's block in place when that block ends the
 * arena, and otherwise first moves the block there, which turns the old bytes into garbage.
 * Compact copies the live blocks into new chunks once garbage outweighs them, so a change can move
 * texts that Get handed out before.
 */
#include "rows/row_texts.h"

#include <algorithm>

namespace docmill::dochost {

bool TRowTexts::Get(int32_t row, int32_t number, std::string_view* text) const {
  if (row < 0 || static_cast<size_t>(row) >= fBlocks.size()) return false;
  // A clear bit settles it without a walk, but pieces 31 and up share one bit, so a set bit still
  // needs the walk below.
  if (!(fBlocks[static_cast<size_t>(row)].written & Bit(number))) return false;
  bool found = false;
  Walk(fBlocks[static_cast<size_t>(row)], [&](int32_t n, std::string_view value, std::string_view) {
    if (n != number) return true;
    *text = value;
    found = true;
    return false;
  });
  return found;
}

uint64_t TRowTexts::Reserve(uint64_t size) {
  if (fEnd / kChunk < fBase.size() && fEnd % kChunk + size <= kChunk) return fEnd;
  // A record never spans allocations.
  const uint64_t spans = std::max<uint64_t>(1, (size + kChunk - 1) / kChunk);
  fChunks.push_back(AllocateHugeBlock(spans * kChunk, !fChunks.empty()));
  fCapacity += spans * kChunk;
  // The rest of the last chunk is given up: the new offset starts on a chunk boundary, so offset /
  // kChunk finds its entry in fBase.
  fEnd = fBase.size() * kChunk;
  for (uint64_t i = 0; i < spans; ++i) fBase.push_back(fChunks.back().get() + i * kChunk);
  return fEnd;
}

void TRowTexts::MoveToEnd(TBlock& block, int32_t skip, uint64_t extra) {
  uint64_t keep = 0;
  Walk(block, [&](int32_t n, std::string_view, std::string_view record) {
    if (n != skip) keep += record.size();
    return true;
  });
  // Reserve may add a chunk but frees none, so the old records stay readable for the second walk.
  const uint64_t start = Reserve(keep + extra);
  uint64_t at = start;
  Walk(block, [&](int32_t n, std::string_view, std::string_view record) {
    if (n == skip) return true;
    std::memcpy(At(at), record.data(), record.size());
    at += record.size();
    return true;
  });
  fGarbage += block.size;
  fLive -= block.size;
  fLive += keep;
  // Ends after the kept records only; the extra bytes stay free for the record that Set writes
  // next.
  fEnd = at;
  block.start = start;
  block.size = static_cast<uint32_t>(keep);
}

void TRowTexts::Set(int32_t row, int32_t number, std::string_view head, std::string_view middle,
                    std::string_view tail) {
  if (row < 0) return;
  if (static_cast<size_t>(row) >= fBlocks.size()) fBlocks.resize(static_cast<size_t>(row) + 1);
  TBlock& block = fBlocks[static_cast<size_t>(row)];
  const size_t length = head.size() + middle.size() + tail.size();
  const uint64_t record = RecordSize(number, length);
  bool known = false;
  if (block.written & Bit(number))
    Walk(block, [&](int32_t n, std::string_view, std::string_view) { return !(known = n == number); });
  // Appended in place only where the block ends the arena and the record fits its chunk.
  const bool append = !known && block.size > 0 && block.start + block.size == fEnd && fEnd / kChunk < fBase.size() &&
                      fEnd % kChunk + record <= kChunk;
  if (!append) {
    if (block.size > 0) {
      MoveToEnd(block, number, record);
    } else {
      fEnd = Reserve(record);
      // A first text, or one after Clear: there is nothing to move.
      block = {fEnd, 0, 0};
    }
  }
  // The sources may lie in the block's old place, which nothing has overwritten.
  char* out = PutVarint(PutVarint(At(fEnd), static_cast<uint32_t>(number)), length);
  for (std::string_view part : {head, middle, tail}) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  *out = '\0';
  fEnd += record;
  block.size += static_cast<uint32_t>(record);
  block.written |= Bit(number);
  fLive += record;
  if (fGarbage > fCompactAfter && fGarbage > fLive) Compact();
}

void TRowTexts::Clear(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= fBlocks.size()) return;
  TBlock& block = fBlocks[static_cast<size_t>(row)];
  fGarbage += block.size;
  fLive -= block.size;
  block = {};
}

void TRowTexts::Compact() {
  // The old chunks are read while the blocks are copied into new ones.
  const std::vector<THugeBlock> oldChunks = std::move(fChunks);
  const std::vector<char*> oldBase = std::move(fBase);
  fChunks.clear();
  fBase.clear();
  fCapacity = 0;
  fEnd = fGarbage = fLive = 0;
  for (TBlock& block : fBlocks) {
    if (block.size == 0) continue;
    const uint64_t start = Reserve(block.size);
    // A block moves whole, with its records and written mask unchanged; only its start differs.
    std::memcpy(At(start), oldBase[block.start / kChunk] + block.start % kChunk, block.size);
    fEnd = start + block.size;
    fLive += block.size;
    block.start = start;
  }
}

}  // namespace docmill::dochost
