// Writing picture and link values where their placeholders are: at a found text placeholder
// (through the host's media capability at the selection or a story's range), and into the
// placeholder pictures whose alternative text is the placeholder. Internal to the engine.
#pragma once

#include <functional>
#include <string>

#include "docmill/dochost/automation.h"
#include "docmill/engine/media_binding.h"
#include "picture_source.h"

namespace docmill::detail {

// The pictures of the build that is filling its document, null outside a build's filling.
extern TPictureSource* ActivePictures;

// Makes a build's pictures the active ones while it fills, and gives the enclosing build's
// back after (a build may run inside another's event handler).
class TPictureScope {
 public:
  explicit TPictureScope(const TPictureOptions& options) : fSource(options), fEnclosing(ActivePictures) {
    ActivePictures = &fSource;
  }
  ~TPictureScope() { ActivePictures = fEnclosing; }
  TPictureScope(const TPictureScope&) = delete;
  TPictureScope& operator=(const TPictureScope&) = delete;

 private:
  TPictureSource fSource;
  TPictureSource* fEnclosing;
};

// Whether a picture whose alternative text is `placeholder` lies in the main text (inside
// the bookmark `bookmark`, unless that is empty). The selection ends at the document's start.
bool PictureDeclares(const std::string& placeholder, const std::string& bookmark);

// A value as a picture or link binding takes it: the field's or variable's text (for a
// BLOB, its bytes), null or empty for nothing.
struct TMediaValue {
  std::string Value;
  std::string LinkText;
  bool Empty = true;
};

// Writes `value` over the text placeholder just found (where `setText` writes text).
// `where` names the record and field, or the variable, in messages.
void WriteAtMatch(automation::IMedia* media, const std::function<void(const std::string&)>& setText,
                  const TMediaBinding& binding, const TMediaValue& value, const std::string& placeholder,
                  const std::string& where);
// The next placeholder picture described `placeholder` from `from` (the current match's
// end for -1), filled with the picture value (or removed when it is empty); false when
// there is none. A link value leaves placeholder pictures alone.
bool FillNextPicture(automation::IMedia* media, const TMediaBinding& binding, const TMediaValue& value,
                     const std::string& placeholder, const std::string& where, int32_t from = -1);

}  // namespace docmill::detail
