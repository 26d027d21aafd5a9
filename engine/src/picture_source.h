// Pictures from data values: a value's bytes recognised as PNG, JPEG, GIF or BMP by their
// content, whether they came as a BLOB, as base64 text ("data:image/png;base64,...") or as
// a path under the picture folder, and sized from the image's own header. Internal to the
// engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "docmill/dochost/automation.h"
#include "docmill/engine/media_binding.h"

namespace docmill::detail {

struct TImageKind {
  const char* Extension;
  const char* ContentType;
  int64_t Width, Height;  // pixels
};

// The kind and pixel size of an image by its bytes; false for anything else.
bool RecogniseImage(const std::string& bytes, TImageKind* kind);
// What a value that is no known picture looks like, for the message that refuses it.
std::string DescribeContent(const std::string& bytes);
// Whether a link's URL is one a report may carry (http, https, mailto).
bool IsAllowedUrl(const std::string& url);

// The pictures of one build: each distinct value read once, and the limits kept.
class TPictureSource {
 public:
  explicit TPictureSource(TPictureOptions options) : fOptions(std::move(options)) {}
  // The picture `value` gives (bytes, base64 or a path), shown at the binding's size;
  // raises with `where` (the record and field, or the variable) leading the message.
  std::shared_ptr<const automation::TPictureImage> Load(const std::string& value, const TMediaBinding& binding,
                                                        const std::string& where);

 private:
  std::string ReadFile(const std::string& path, const std::string& where) const;
  void CheckLimits(const std::string& bytes, const std::string& where);

  TPictureOptions fOptions;
  std::unordered_map<std::string, std::shared_ptr<const automation::TPictureImage>> fByValue;
  std::unordered_set<size_t> fCounted;  // the distinct pictures' hashes, counted once
  uint64_t fTotal = 0;
};

}  // namespace docmill::detail
