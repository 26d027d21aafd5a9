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
// `where` names the record and field, or the variable, in messages; `pictures` is the filling
// build's (null outside a build, where a picture is refused).
void WriteAtMatch(TPictureSource* pictures, automation::IMedia* media,
                  const std::function<void(const std::string&)>& setText, const TMediaBinding& binding,
                  const TMediaValue& value, const std::string& placeholder, const std::string& where);
// The next placeholder picture described `placeholder` from `from` (the current match's
// end for -1), filled with the picture value (or removed when it is empty); false when
// there is none. A link value leaves placeholder pictures alone.
bool FillNextPicture(TPictureSource* pictures, automation::IMedia* media, const TMediaBinding& binding,
                     const TMediaValue& value, const std::string& placeholder, const std::string& where,
                     int32_t from = -1);

}  // namespace docmill::detail
