// The fast paths of a band's filling: the engine finds a placeholder in the next paragraph
// of a pasted row and writes a value over it, record after record. While nothing was written
// into that paragraph its text and pieces are its template's, so both steps can work on the
// template and the value's UTF-8 without building the paragraph's text; anything else goes
// the general way, which gives the same result.
#include <string>
#include <string_view>

#include "rows/pasted_rows.h"

namespace docmill::dochost {

namespace {

bool Continuation(std::string_view text, size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  return c >= low && c <= high;
}

}  // namespace

int32_t PlainUtf16Length(std::string_view text) {
  int32_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20) return -1;
      ++i, ++units;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!Continuation(text, i + 1)) return -1;
      i += 2, ++units;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // No overlong form, no surrogate, neither U+FFFE nor U+FFFF.
      const bool second = c == 0xE0   ? Continuation(text, i + 1, 0xA0)
                          : c == 0xED ? Continuation(text, i + 1, 0x80, 0x9F)
                                      : Continuation(text, i + 1);
      if (!second || !Continuation(text, i + 2)) return -1;
      if (c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
          static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        return -1;
      i += 3, ++units;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const bool second = c == 0xF0   ? Continuation(text, i + 1, 0x90)
                          : c == 0xF4 ? Continuation(text, i + 1, 0x80, 0x8F)
                                      : Continuation(text, i + 1);
      if (!second || !Continuation(text, i + 2) || !Continuation(text, i + 3)) return -1;
      i += 4, units += 2;
    } else {
      return -1;
    }
  }
  return units;
}

const std::u16string* TPastedRows::UntouchedText(TUnitId unit) const {
  const TPastedRow& row = RowOfUnit(unit);
  const int32_t i = ParagraphOfUnit(unit);
  const TParagraphText& text = Shape(row).paragraphs[static_cast<size_t>(i)];
  // Searches mask field codes, which the general path does on a copy.
  if (text.hasCode || !Untouched(row, i)) return nullptr;
  return &text.text;
}

bool TPastedRows::WriteValue(TUnitId unit, int32_t unitStart, int32_t a, int32_t b, std::string_view value,
                             int32_t* written) {
  TPastedRow& row = RowOfUnit(unit);
  const TRowTemplate& shape = Shape(row);
  const int32_t i = ParagraphOfUnit(unit);
  const TParagraphText& flat = shape.paragraphs[static_cast<size_t>(i)];
  if (flat.hasCode || !Untouched(row, i)) return false;
  const int32_t ref = ReferenceSegment(flat, a);
  if (ref < 0) return false;
  const TSegment& r = flat.segments[static_cast<size_t>(ref)];
  const int32_t number = shape.numbers[static_cast<size_t>(i)][static_cast<size_t>(ref)];
  if (r.kind != TSegmentKind::Text || number < 0 || a < r.start || b > r.start + r.length) return false;
  // In an ASCII piece UTF-16 positions are byte offsets; a value the general path would
  // clean, break into elements or re-encode is left to it.
  const std::string_view current = shape.texts[static_cast<size_t>(number)];
  if (!shape.asciiTexts[static_cast<size_t>(number)]) return false;
  const int32_t units = PlainUtf16Length(value);
  if (units < 0) return false;
  const auto from = static_cast<size_t>(a - r.start), count = static_cast<size_t>(b - a);
  fTexts.Set(Index(row), number, current.substr(0, from), value, current.substr(from + count));
  fHost.Invalidate(unit);
  fUnits.SetLength(unit, fUnits.Length(unit) + units - (b - a));
  fHost.TextReplaced(unitStart + a, unitStart + b, units);
  *written = units;
  return true;
}

}  // namespace docmill::dochost
