// Small pictures of each kind for tests and benchmarks, made in memory: a PNG of one colour,
// a GIF, a BMP and a baseline grey JPEG, each of the size asked for.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace docmill::testing {

namespace picture_detail {
inline void Big32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}
inline void Big16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
inline void Little16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Little32(std::string& out, uint32_t v) {
  Little16(out, v & 0xFFFF);
  Little16(out, v >> 16);
}
inline void PngChunk(std::string& out, const char* type, const std::string& data) {
  Big32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  Big32(out,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
}  // namespace picture_detail

// A PNG of one colour (RGB).
inline std::string Png(uint32_t width, uint32_t height, uint32_t rgb = 0xFF0000) {
  using namespace picture_detail;
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) {
      raw += static_cast<char>(rgb >> 16);
      raw += static_cast<char>((rgb >> 8) & 0xFF);
      raw += static_cast<char>(rgb & 0xFF);
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("zlib failed");
  packed.resize(packedSize);
  std::string header;
  Big32(header, width);
  Big32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", "");
  return out;
}

// A GIF of one colour: 8-bit codes with a clear code before the table would grow, so that
// no compression is needed.
inline std::string Gif(uint32_t width, uint32_t height) {
  using namespace picture_detail;
  std::string out = "GIF89a";
  Little16(out, width);
  Little16(out, height);
  out += std::string("\xF6\x00\x00", 3);  // a global table of 128 colours
  for (int i = 0; i < 128; ++i) out += i == 1 ? std::string("\x00\x80\x00", 3) : std::string(3, '\xFF');
  out += ',';
  Little16(out, 0);
  Little16(out, 0);
  Little16(out, width);
  Little16(out, height);
  out += '\0';
  out += '\x07';
  std::string codes;
  const uint64_t pixels = uint64_t{width} * height;
  for (uint64_t i = 0; i < pixels; ++i) {
    if (i % 100 == 0) codes += '\x80';  // clear
    codes += '\x01';
  }
  codes += '\x81';  // end of information
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    out += static_cast<char>(n);
    out += codes.substr(at, n);
  }
  out += '\0';
  out += ';';
  return out;
}

// A 24-bit BMP of one colour.
inline std::string Bmp(uint32_t width, uint32_t height) {
  using namespace picture_detail;
  const uint32_t row = (width * 3 + 3) / 4 * 4;
  std::string out = "BM";
  Little32(out, 54 + row * height);
  Little32(out, 0);
  Little32(out, 54);
  Little32(out, 40);
  Little32(out, width);
  Little32(out, height);
  Little16(out, 1);
  Little16(out, 24);
  for (int i = 0; i < 6; ++i) Little32(out, i == 1 ? row * height : i == 2 || i == 3 ? 2835 : 0);
  std::string line(row, '\0');
  for (uint32_t x = 0; x < width; ++x) line[x * 3] = '\xC0';  // blue
  for (uint32_t y = 0; y < height; ++y) out += line;
  return out;
}

// A baseline grey JPEG: one component, every block's coefficients zero, so that each block
// is two one-bit codes.
inline std::string Jpeg(uint32_t width, uint32_t height) {
  using namespace picture_detail;
  std::string out("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
  out += std::string(64, '\x01');
  out += std::string("\xFF\xC0\x00\x0B\x08", 5);
  Big16(out, height);
  Big16(out, width);
  out += std::string("\x01\x01\x11\x00", 4);
  for (const char table : {'\x00', '\x10'}) {
    out += std::string("\xFF\xC4\x00\x14", 4);
    out += table;
    out += '\x01';
    out += std::string(15, '\0');
    out += '\0';
  }
  out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  const uint64_t bits = uint64_t{(width + 7) / 8} * ((height + 7) / 8) * 2;
  std::string data((bits + 7) / 8, '\0');
  if (const int pad = static_cast<int>(data.size() * 8 - bits)) data.back() = static_cast<char>((1 << pad) - 1);
  out += data;
  out += std::string("\xFF\xD9", 2);
  return out;
}

}  // namespace docmill::testing
