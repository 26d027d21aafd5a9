// The floor for a report writer that may use several threads: the time zlib takes to
// compress a document.xml at level 6 as raw deflate (what a zip entry holds) on THREADS
// threads, memory to memory, with its CRC-32. The text is cut into 1 MiB blocks compressed
// on their own, each primed with the 32 KiB before it (which costs a few per cent) and ended
// on a byte boundary by a sync flush, so the blocks join into one valid stream that inflates
// to the original. Best of three runs, as the one-thread floor in zlib_floor.h.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace docmill::bench {

struct ParallelDeflate {
  std::string Stream;  // the raw deflate stream
  uLong Crc = 0;
};

inline ParallelDeflate DeflateInParallel(const std::string& text, int threads, int level = 6) {
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kWindow = size_t{32} << 10;
  const size_t blocks = std::max<size_t>(1, (text.size() + kBlock - 1) / kBlock);
  std::vector<std::string> outs(blocks);
  std::vector<uLong> crcs(blocks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      failed = true;
      return;
    }
    for (size_t b; (b = next++) < blocks;) {
      size_t begin = b * kBlock;
      size_t size = std::min(kBlock, text.size() - begin);
      const auto* in = reinterpret_cast<const Bytef*>(text.data() + begin);
      deflateReset(&z);
      if (begin > 0) {
        size_t dictionary = std::min(kWindow, begin);
        deflateSetDictionary(&z, in - dictionary, static_cast<uInt>(dictionary));
      }
      std::string& out = outs[b];
      out.resize(deflateBound(&z, size) + 16);
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(size);
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int status = deflate(&z, b + 1 == blocks ? Z_FINISH : Z_SYNC_FLUSH);
      if (status != (b + 1 == blocks ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) failed = true;
      out.resize(out.size() - z.avail_out);
      crcs[b] = crc32_z(0, in, size);
    }
    deflateEnd(&z);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(1, threads); ++t) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  if (failed) throw std::runtime_error("deflate failed");
  ParallelDeflate result;
  size_t total = 0;
  for (const auto& out : outs) total += out.size();
  result.Stream.reserve(total);
  result.Crc = crc32(0, nullptr, 0);
  for (size_t b = 0; b < blocks; ++b) {
    result.Stream += outs[b];
    size_t size = std::min(kBlock, text.size() - b * kBlock);
    result.Crc = crc32_combine(result.Crc, crcs[b], static_cast<z_off_t>(size));
  }
  return result;
}

// Whether `stream` inflates to exactly `text`: a floor is only worth its figure when its
// output is sound.
inline bool InflatesTo(const std::string& stream, const std::string& text) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<Bytef> out(1 << 20);
  size_t offset = 0;
  bool same = true;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (same && status == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    size_t got = out.size() - z.avail_out;
    same = offset + got <= text.size() && text.compare(offset, got, reinterpret_cast<char*>(out.data()), got) == 0;
    offset += got;
  }
  inflateEnd(&z);
  return same && status == Z_STREAM_END && offset == text.size();
}

inline double ParallelZlibFloorSeconds(const std::string& text, int threads, int level = 6) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    ParallelDeflate result = DeflateInParallel(text, threads, level);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run == 0 && (!InflatesTo(result.Stream, text) ||
                     result.Crc != crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size())))
      throw std::runtime_error("the parallel deflate stream does not inflate to its input");
  }
  return best;
}

}  // namespace docmill::bench
