// What the story searches its paragraphs with: a compiled pattern that finds its first match
// in a paragraph's text. The find room's matcher is one; the story needs no more of it.
// Internal to the document host.
#pragma once

#include <cstddef>

namespace docmill::dochost {

class ITextSearch {
 public:
  virtual ~ITextSearch() = default;
  // The first non-empty match in subject[from, size) that starts before `startLimit`.
  virtual bool Search(const char16_t* subject, size_t size, size_t from, size_t startLimit, size_t* matchStart,
                      size_t* matchEnd) = 0;
};

}  // namespace docmill::dochost
