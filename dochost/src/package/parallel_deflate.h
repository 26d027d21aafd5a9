// Raw deflate of a part's bytes on as many threads as the process has usable cores (the
// calling thread among them, and at most 8 besides it): the input is cut into blocks, each
// block is compressed on its own (primed with the 32 KiB before it, so the ratio stays that
// of one stream), every block but the last ends byte-aligned, and the blocks joined in order
// form one valid deflate stream, the same bytes whatever the number of threads. The thread
// that compresses a block also writes the stretches its source left in it, so a source's
// costly text is written on all the threads.
// The result is held in memory, compressed, with the CRC-32 and size of the input, so that
// the archive can take it as it is. Internal to the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/part_source.h"

namespace docmill::dochost {

struct TDeflated {
  std::vector<std::string> blocks;  // in order; together one raw deflate stream
  uint32_t crc = 0;
  uint64_t size = 0;            // of the input
  uint64_t compressedSize = 0;  // of all blocks
};

// Pulls the input from `source` block by block and compresses it at `level`. An exception
// from the source, on this thread or a worker, leaves this function once the workers have
// stopped.
TDeflated DeflateParallel(IPartSource& source, int level);

}  // namespace docmill::dochost
