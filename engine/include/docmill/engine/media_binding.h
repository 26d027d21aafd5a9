// Pictures and links from data: how a band variable or a report variable is bound to show
// its value as a picture or as a hyperlink instead of as text. The template keeps its
// ordinary placeholder (or a placeholder picture whose alternative text is the placeholder);
// the binding alone decides the kind.
#pragma once

#include <cstdint>
#include <string>

namespace docmill {

// The size a picture is shown at: a number with its unit, "40mm", "4.5cm", "120pt" or
// "160px" (pixels at 96 to the inch); empty for the picture's own size in pixels at 96 to
// the inch. With one of the two given, the other keeps the picture's aspect.
struct TPictureSize {
  std::string Width;
  std::string Height;
};

// Where pictures named by a path come from, and how large they may be. A path is taken
// relative to Folder and must stay inside it.
struct TPictureOptions {
  std::string Folder;
  uint64_t MaxPictureBytes = uint64_t{20} << 20;
  uint64_t MaxDocumentBytes = uint64_t{200} << 20;  // the distinct pictures of one build together
};

enum class TMediaKind { Picture, Link };

// A variable's binding beyond its field: for a picture, its size in EMU (0: from the
// picture); for a link, the field (a band's) or the text (a report variable's) it shows,
// empty for the URL itself.
struct TMediaBinding {
  TMediaKind Kind = TMediaKind::Picture;
  int64_t WidthEmu = 0;
  int64_t HeightEmu = 0;
  std::string LinkText;
};

namespace detail {
// EMU of a size text (see TPictureSize), 0 for an empty one; raises naming `what` otherwise.
int64_t ParsePictureLength(const std::string& text, const std::string& what);
}  // namespace detail

}  // namespace docmill
