// What the selection and its find need of their document, and all they reach of it: its main
// story (raising once the document is closed), its application's clipboard and the numbers of
// its bookmarks, its pictures and links. The document implements it. Internal to the document host.
#pragma once

#include <cstdint>
#include <string>

namespace docmill::dochost {

class TStory;
struct TClipboard;
class TDocumentMedia;

namespace native {

class IStoryOwner {
 public:
  virtual TStory& Story() = 0;
  virtual TClipboard& Clipboard() = 0;
  // The enclosing visible bookmark of a position as its number for Bookmarks.Item, 0 if none.
  virtual int32_t BookmarkNumberAt(int32_t position) = 0;
  // The pictures and links of the document, and the name of the part its main story is.
  virtual TDocumentMedia& Media() = 0;
  virtual std::string MainPartName() const = 0;

 protected:
  ~IStoryOwner() = default;
};

}  // namespace native
}  // namespace docmill::dochost
