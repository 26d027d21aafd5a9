// The floor every report benchmark is measured against: the time zlib alone takes to
// compress a document.xml at the level the document host saves with, on one thread, as raw
// deflate (what a zip entry holds). Best of three runs, so a busy moment does not lower the
// bar.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace docmill::bench {

inline double ZlibFloorSeconds(const std::string& xml, int level = 6) {
  std::vector<unsigned char> out(1 << 20);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    size_t offset = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      // Feed at most 1 GiB at a time: zlib counts in 32-bit units.
      size_t chunk = std::min<size_t>(xml.size() - offset, size_t{1} << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data() + offset));
      z.avail_in = static_cast<uInt>(chunk);
      bool last = offset + chunk == xml.size();
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
      offset += chunk;
    }
    deflateEnd(&z);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace docmill::bench
