/*
 * Two scans over a paragraph's segments pick the piece that lends new text its formatting.
 */
#include "units/flat_text.h"

namespace docmill::dochost {

int32_t ReferenceSegment(const TParagraphText& flat, int32_t a) {
  for (size_t k = 0; k < flat.segments.size(); ++k) {
    const TSegment& s = flat.segments[k];
    if (s.kind != TSegmentKind::Marker && s.start <= a && a < s.start + s.length) return static_cast<int32_t>(k);
  }
  int32_t ref = -1;
  for (size_t k = 0; k < flat.segments.size(); ++k) {
    const TSegment& s = flat.segments[k];
    // Later matches replace earlier ones: pieces 0-5 and 5-8 with `a` = 8 give segment 1.
    if (s.kind != TSegmentKind::Marker && s.start + s.length <= a) ref = static_cast<int32_t>(k);
  }
  return ref;
}

}  // namespace docmill::dochost
