/*
 * Converts text between WIN1251 and UTF-8, through a table built at compile time in one direction
 * and by decoding and searching in the other. Conversion to UTF-8 has an entry for each possible
 * byte and refuses none; conversion to WIN1251 raises EIBError rather than put a substitute in
 * place of a character.
 */
#include "win1251.h"

#include <array>
#include <cstdint>
#include <fmt/format.h>

#include "docmill/ibx/ib_database.h"

namespace docmill::ibx {

namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// 0x88 is entry 8 of kHigh, U+20AC; 0xC4 is 0x0410 + 4 = U+0414.
constexpr char32_t Decode(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

int Encode(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(0xC0 + (c - 0x0410));
  // U+FFFD stands in the table only to fill 0x98, so it is not taken as a match: looking it up
  // gives -1.
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c && c != 0xFFFD) return static_cast<int>(0x80 + i);
  return -1;
}

// The UTF-8 form of each WIN1251 byte: its length and up to three bytes, so that a text is
// converted by one lookup and one short copy per byte.
struct TUtf8Of {
  unsigned char Length;
  char Bytes[3];
};

constexpr std::array<TUtf8Of, 256> MakeUtf8Table() {
  std::array<TUtf8Of, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    char32_t c = Decode(static_cast<unsigned char>(b));
    TUtf8Of& e = table[b];
    // No code point here is above U+FFFF, so three bytes suffice. U+0414 becomes D0 94 and U+20AC
    // becomes E2 82 AC.
    if (c < 0x80) {
      e = {1, {static_cast<char>(c), 0, 0}};
    } else if (c < 0x800) {
      e = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
    } else {
      e = {3,
           {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))}};
    }
  }
  return table;
}

constexpr std::array<TUtf8Of, 256> kUtf8Of = MakeUtf8Table();

}  // namespace

void AppendWin1251AsUtf8(std::string& out, std::string_view text) {
  size_t at = out.size();
  // At most three bytes a character; the unused tail is cut once at the end.
  out.resize(at + text.size() * 3);
  char* p = out.data() + at;
  for (char ch : text) {
    const TUtf8Of& e = kUtf8Of[static_cast<unsigned char>(ch)];
    // All three bytes are copied whatever the length, which spares a branch; p moves on by the
    // real length, so the next character overwrites the surplus.
    p[0] = e.Bytes[0];
    p[1] = e.Bytes[1];
    p[2] = e.Bytes[2];
    p += e.Length;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string Win1251ToUtf8(std::string_view text) {
  std::string out;
  AppendWin1251AsUtf8(out, text);
  return out;
}

std::string Utf8ToWin1251(std::string_view text) {
  std::string out;
  // A character takes at least one byte in UTF-8 and exactly one in WIN1251, so the result fits.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      // The lead byte gives the length and the top bits: D0 94 starts with 0x10, and the loop
      // below makes (0x10 << 6) | 0x14 = U+0414, which is sent as C4.
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else throw EIBError(fmt::format("The text is not valid UTF-8 (byte {} of \"{}\")", i + 1, text));
    // Checked before the loop, which would otherwise read past the end of a text cut within a
    // character.
    if (i + len > text.size())
      throw EIBError(fmt::format("The text is not valid UTF-8 (byte {} of \"{}\")", i + 1, text));
    for (size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80)
        throw EIBError(fmt::format("The text is not valid UTF-8 (byte {} of \"{}\")", i + k + 1, text));
      c = (c << 6) | (cb & 0x3F);
    }
    int code = Encode(c);
    if (code < 0)
      throw EIBError(
          fmt::format("The character \"{}\" cannot be sent in the WIN1251 character set", text.substr(i, len)));
    out += static_cast<char>(code);
    i += len;
  }
  return out;
}

}  // namespace docmill::ibx
