// What the package's writers pull a part's content from: a source hands its text piece by
// piece, or in blocks for the threads that compress it, so that the main part is never held
// in memory as one serialized text. The story implements it; the zip writer and the
// parallel deflate read it. Internal to the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace docmill::dochost {

// A block of a part's text as its source hands it to the threads that compress it: the bytes
// it wrote itself, and stretches it left for WriteLater, each to go in at its offset `at`
// into those bytes (in order). A stretch is the source's own numbers: what it writes there
// is up to the source.
struct TPartBlock {
  struct TLater {
    size_t at;
    uint64_t first, count;
  };
  std::string bytes;
  std::vector<TLater> later;
  void Clear() {
    bytes.clear();
    later.clear();
  }
};

// Pulls the content of a part piece by piece while the package is written, so that the
// main part is never held in memory as one serialized text.
class IPartSource {
 public:
  virtual ~IPartSource() = default;
  // Fills up to `size` bytes; 0 means the part is complete.
  virtual size_t Read(char* buffer, size_t size) = 0;
  // Fills `block` (cleared first) with the part's next text, about `size` bytes of it once
  // its stretches are written; false once the part is complete. The text is the one Read
  // gives; by default it is read through Read and leaves nothing for later.
  virtual bool ReadBlock(TPartBlock& block, size_t size);
  // Appends the text of a stretch that ReadBlock left. Called on any thread, several at a
  // time, while ReadBlock goes on on another: it must change nothing that either reads.
  virtual void WriteLater(const TPartBlock::TLater& stretch, std::string& out) const;
};

}  // namespace docmill::dochost
