#include "units/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DOCMILL_ARENAS_FROM_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOCMILL_ARENAS_FROM_ALLOCATOR 1
#endif
#endif

namespace docmill::dochost {

THugeBlock AllocateHugeBlock(size_t size, bool huge) {
#ifdef DOCMILL_ARENAS_FROM_ALLOCATOR
  huge = false;
#endif
  if (!huge) return THugeBlock(new char[size], THugeBlockFree{size, false});
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  // A mapping one huge page longer than asked holds a boundary-aligned block; the rest of it
  // is given back at once.
  void* mapping = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (start > base) munmap(mapping, start - base);
  if (const size_t after = kHugePage - (start - base); after > 0)
    munmap(reinterpret_cast<void*>(start + rounded), after);
  // Advice only: where the kernel has no huge pages (or is set never to use them) the block
  // is ordinary memory.
  madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
  return THugeBlock(reinterpret_cast<char*>(start), THugeBlockFree{rounded, true});
}

void THugeBlockFree::operator()(char* block) const {
  if (!block) return;
  if (mapped) munmap(block, size);
  else delete[] block;
}

}  // namespace docmill::dochost
