// What the selection and its find need of their document, and all they reach of it: its main
// story (raising once the document is closed), its application's clipboard and the numbers of
// its bookmarks. The document implements it. Internal to the document host.
#pragma once

#include <cstdint>

namespace docmill::dochost {

class TStory;
struct TClipboard;

namespace native {

class IStoryOwner {
 public:
  virtual TStory& Story() = 0;
  virtual TClipboard& Clipboard() = 0;
  // The enclosing visible bookmark of a position as its number for Bookmarks.Item, 0 if none.
  virtual int32_t BookmarkNumberAt(int32_t position) = 0;

 protected:
  ~IStoryOwner() = default;
};

}  // namespace native
}  // namespace docmill::dochost
