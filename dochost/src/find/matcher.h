// Text matching for the find object: the word processor's wildcard syntax translated to a
// PCRE2 pattern, and plain text escaped, compiled for UTF-16 text so that match offsets are
// character positions. A TMatcher owns its compiled pattern. Internal to the document host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "story/text_search.h"

namespace docmill::dochost {

// The PCRE2 pattern for a wildcard search text; raises EAutomationError when the search text
// is not a valid wildcard expression.
std::string TranslateWildcards(const std::u16string& pattern);
// The PCRE2 pattern matching `text` literally (^t, ^p-style codes: ^t, ^^, ^nnn are honoured).
std::string TranslatePlain(const std::u16string& text);

class TMatcher final : public ITextSearch {
 public:
  TMatcher(const std::u16string& text, bool wildcards, bool matchCase);
  ~TMatcher() override;
  TMatcher(const TMatcher&) = delete;
  TMatcher& operator=(const TMatcher&) = delete;
  // The first non-empty match in subject[from, size) that starts before `startLimit`.
  bool Search(const char16_t* subject, size_t size, size_t from, size_t startLimit, size_t* matchStart,
              size_t* matchEnd) override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace docmill::dochost
