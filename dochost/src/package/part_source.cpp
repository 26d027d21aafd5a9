// A source that only knows how to Read hands its blocks through the same Read, with nothing
// left for the compressing threads to write.
#include "package/part_source.h"

namespace docmill::dochost {

bool IPartSource::ReadBlock(TPartBlock& block, size_t size) {
  block.Clear();
  block.bytes.resize(size);
  size_t filled = 0;
  while (filled < size) {
    const size_t n = Read(block.bytes.data() + filled, size - filled);
    if (n == 0) break;
    filled += n;
  }
  block.bytes.resize(filled);
  return filled > 0;
}

void IPartSource::WriteLater(const TPartBlock::TLater&, std::string&) const {}

}  // namespace docmill::dochost
