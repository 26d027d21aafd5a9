/*
 * Turns a script's UTF-8 value into UTF-16 and, in one pass, folds or drops the characters a story
 * cannot hold.
 */
#include "automation/clean_value.h"

#include "docmill/rtl/sysutils.h"
#include "xml/wordml.h"

namespace docmill::dochost::native {

namespace {

std::u16string CleanText(std::u16string text) {
  // Cleaned in place: the text only ever gets shorter.
  size_t o = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0x20 && c < 0xD800) {
      text[o++] = c;
    } else if (c == u'\r') {
      // The LF of a CR LF pair is skipped, so "a\r\nb" gives one paragraph mark and not two.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      text[o++] = u'\r';
    } else if (c == u'\n') {
      text[o++] = u'\r';
    } else if (c == kTab || c == kLineBreak) {
      text[o++] = c;
    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      continue;
    } else if (c >= 0xD800 && c < 0xDC00) {
      // A high surrogate is kept only together with the low one after it; a half without its
      // partner is dropped.
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        text[o++] = c;
        text[o++] = text[++i];
      }
    } else if (c >= 0xDC00 && c < 0xE000) {
      continue;
    } else {
      text[o++] = c;
    }
  }
  text.resize(o);
  return text;
}

}  // namespace

std::u16string CleanValue(const std::string& value) { return CleanText(Utf8ToUtf16(value)); }

}  // namespace docmill::dochost::native
