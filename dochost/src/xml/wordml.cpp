/*
 * Reads and writes the text of text elements, between the story's UTF-16 and pugixml's UTF-8.
 * SetLongTextValue cuts a text with PieceEnd and writes each piece through SetTextValue. The
 * setters do not filter characters: XmlSafe is a separate step for the caller.
 */
#include "xml/wordml.h"

#include "docmill/rtl/sysutils.h"

namespace docmill::dochost {

std::u16string TextValue(pugi::xml_node t) {
  std::u16string out;
  AppendText(out, TextData(t).value());
  return out;
}

// The result refers to one of the two arguments, so it lives no longer than they do. `out` must
// not be `text` itself, which is still read while `out` is filled.
const std::u16string& XmlSafe(const std::u16string& text, std::u16string& out) {
  auto bad = [&](size_t i) {
    char16_t c = text[i];
    if (c < 0x20) return c != 9 && c != 11 && c != 12 && c != 13 && c != 14 && c != 30 && c != 31;
    if (c == 0xFFFE || c == 0xFFFF) return true;
    // A surrogate passes only beside its other half; a lone one is dropped.
    if (c >= 0xD800 && c < 0xDC00) return !(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000);
    if (c >= 0xDC00 && c < 0xE000) return !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00);
    return false;
  };
  size_t i = 0;
  while (i < text.size() && !bad(i)) ++i;
  if (i == text.size()) return text;
  out.assign(text, 0, i);
  for (; i < text.size(); ++i)
    if (!bad(i)) out += text[i];
  return out;
}

void SetTextValue(pugi::xml_node t, const std::u16string& text) {
  pugi::xml_node data = TextData(t);
  if (!data) data = t.append_child(pugi::node_pcdata);
  data.set_value(Utf16ToUtf8(text).c_str());
  if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

size_t PieceEnd(std::u16string_view text, size_t from) {
  size_t bytes = 0, i = from;
  while (i < text.size()) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
    const size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    // A character that would cross the limit starts the next piece: after 65535 ASCII characters,
    // a two-byte one waits. `i > from` makes every piece advance.
    if (bytes + size > kTextPiece && i > from) break;
    bytes += size;
    i += pair ? 2 : 1;
  }
  return i;
}

size_t PieceEnd(std::string_view text, size_t from) {
  size_t end = from + kTextPiece;
  if (end >= text.size()) return text.size();
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// 150000 ASCII characters become pieces of 65536, 65536 and 18928.
pugi::xml_node SetLongTextValue(pugi::xml_node t, const std::u16string& text) {
  size_t end = PieceEnd(text, 0);
  if (end == text.size()) {
    SetTextValue(t, text);
    return t;
  }
  SetTextValue(t, text.substr(0, end));
  pugi::xml_node last = t;
  for (size_t from = end; from < text.size(); from = end) {
    end = PieceEnd(text, from);
    last = t.parent().insert_child_after(t.name(), last);
    // Copied before the text is set, so SetTextValue finds xml:space already there and adds no
    // second one.
    for (pugi::xml_attribute a : t.attributes()) last.append_copy(a);
    SetTextValue(last, text.substr(from, end - from));
  }
  return last;
}

}  // namespace docmill::dochost
