// Memory for the host's large arenas in 2 MiB blocks on 2 MiB boundaries, which the kernel is
// asked to back with transparent huge pages: a big report touches hundreds of megabytes of
// fresh memory, and a fault that maps a huge page costs a small part of the 512 faults of
// normal pages it replaces. Where the kernel offers no huge pages (or refuses the advice) the
// blocks are ordinary memory. Under AddressSanitizer the blocks come from the allocator, so
// that overruns of an arena are still caught. Internal to the document host.
#pragma once

#include <cstddef>
#include <memory>

namespace docmill::dochost {

inline constexpr size_t kHugePage = size_t{2} << 20;

struct THugeBlockFree {
  size_t size = 0;      // of the block
  bool mapped = false;  // a mapping of its own, rather than the allocator's memory
  void operator()(char* block) const;
};

// A block of at least `size` bytes (a whole number of huge pages), its contents undefined;
// with `huge` false, `size` bytes of ordinary memory from the allocator, for an arena's first
// block, so that a small document does not take a huge page for a few bytes. Raises
// std::bad_alloc when the system has no memory for it.
using THugeBlock = std::unique_ptr<char[], THugeBlockFree>;
THugeBlock AllocateHugeBlock(size_t size, bool huge = true);

}  // namespace docmill::dochost
