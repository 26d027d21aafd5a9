/*
 * Turns a data value into a sized picture ready for the document. Load first looks in its cache,
 * then tries the value as raw image bytes, as base64 after "data:", and as a path for ReadFile;
 * whatever bytes result must pass RecogniseImage, which also yields the pixel size. CheckLimits
 * then counts them against the build's running total before the display size is worked out and the
 * picture cached. Values that fail raise an exception whose text DescribeContent helps to word,
 * and IsAllowedUrl separately vets link addresses.
 */
#include "picture_source.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "docmill/rtl/sysutils.h"

namespace docmill {

namespace {

constexpr int64_t kEmuPerInch = 914400;
// A pixel is taken as 1/96 inch, 9525 EMU, whatever resolution the image file itself states.
constexpr int64_t kEmuPerPixel = kEmuPerInch / 96;

// The casts through unsigned char keep bytes of 0x80 and up from being sign-extended where char is
// signed. None of these readers checks bounds: the caller must know the bytes exist.
uint32_t Big16(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
uint32_t Big32(const std::string& b, size_t at) { return (Big16(b, at) << 16) | Big16(b, at + 2); }
uint32_t Little16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
int32_t Little32(const std::string& b, size_t at) {
  return static_cast<int32_t>(Little16(b, at) | (Little16(b, at + 2) << 16));
}

std::string Mebibytes(uint64_t bytes) { return fmt::format("{:.1f} МБ", static_cast<double>(bytes) / (1 << 20)); }

// The size of a JPEG's frame, from its first start-of-frame segment.
bool JpegSize(const std::string& b, int64_t* w, int64_t* h) {
  // Skips the two-byte start-of-image marker; from here at stands on a marker at each turn.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
    // Extra 0xFF bytes may fill the space before a marker, so only one is stepped over.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone, with no length field to read.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = Big16(b, at + 2);
    // C4, C8 and CC lie in the start-of-frame range but are not frames: Huffman tables, a reserved
    // code and arithmetic-coding settings.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // After the marker come a two-byte length, one byte of precision, then height and width of
      // two bytes each, nine bytes in all.
      if (at + 9 > b.size()) return false;
      *h = Big16(b, at + 5);
      *w = Big16(b, at + 7);
      return *w > 0 && *h > 0;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + length;
  }
  return false;
}

}  // namespace

namespace detail {

// An empty text gives 0, which Load takes as "side not set"; any other text gives at least 1 or
// raises with `what` leading the message. "40mm" splits into "40" and "mm" and gives 40 * 36000 =
// 1440000 EMU; a decimal comma works like a point.
int64_t ParsePictureLength(const std::string& text, const std::string& what) {
  std::string t = Trim(text);
  if (t.empty()) return 0;
  size_t unitAt = t.size();
  while (unitAt > 0 && std::isalpha(static_cast<unsigned char>(t[unitAt - 1]))) --unitAt;
  std::string number = Trim(t.substr(0, unitAt)), unit = AnsiLowerCase(t.substr(unitAt));
  for (char& c : number)
    if (c == ',') c = '.';
  double value = 0;
  size_t used = 0;
  try {
    value = std::stod(number, &used);
  } catch (const std::exception&) { used = 0; }
  double emuPerUnit = unit == "mm"   ? kEmuPerInch / 25.4
                      : unit == "cm" ? kEmuPerInch / 2.54
                      : unit == "pt" ? 12700.0
                      : unit == "px" ? static_cast<double>(kEmuPerPixel)
                                     : 0;
  // used must cover the whole number, so "4x0mm" is refused rather than read as 4. Writing !(value
  // > 0) refuses NaN as well as zero and negatives.
  if (used == 0 || used != number.size() || emuPerUnit == 0 || !(value > 0) || value > 10000)
    throw Exception(
        fmt::format("{}: размер рисунка \"{}\" не понят: нужно положительное число с единицей mm, cm, pt "
                    "или px, например \"40mm\"",
                    what, text));
  // A tiny positive length could round to 0 and would then read as not set.
  return std::max<int64_t>(1, std::llround(value * emuPerUnit));
}

// Fills kind from the header alone, without decoding any pixels. kind may be written even when the
// answer is false, so use it only after true.
bool RecogniseImage(const std::string& b, TImageKind* kind) {
  auto starts = [&](const char* magic, size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8) && b.size() >= 24 && b.compare(12, 4, "IHDR") == 0) {
    *kind = {"png", "image/png", Big32(b, 16), Big32(b, 20)};
  } else if (starts("\xFF\xD8\xFF", 3)) {
    *kind = {"jpeg", "image/jpeg", 0, 0};
    if (!JpegSize(b, &kind->Width, &kind->Height)) return false;
  } else if ((starts("GIF87a", 6) || starts("GIF89a", 6)) && b.size() >= 10) {
    *kind = {"gif", "image/gif", Little16(b, 6), Little16(b, 8)};
  } else if (starts("BM", 2) && b.size() >= 26) {
    // The BMP information header starts with its own size: 12 is the old form with 16-bit sides,
    // 40 and up have 32-bit ones, where a negative height means rows stored top down.
    const int32_t header = Little32(b, 14);
    if (header == 12) *kind = {"bmp", "image/bmp", Little16(b, 18), Little16(b, 20)};
    else if (header >= 40 && b.size() >= 26) *kind = {"bmp", "image/bmp", Little32(b, 18), std::abs(Little32(b, 22))};
    else return false;
  } else {
    return false;
  }
  // The cap also keeps the later conversion to EMU well inside 64 bits.
  return kind->Width > 0 && kind->Height > 0 && kind->Width <= 1000000 && kind->Height <= 1000000;
}

std::string DescribeContent(const std::string& b) {
  auto starts = [&](const char* magic) { return b.rfind(magic, 0) == 0; };
  if (b.empty()) return "пустое значение";
  if (starts("%PDF")) return "документ PDF";
  if (starts("RIFF") && b.size() >= 12 && b.compare(8, 4, "WEBP") == 0) return "рисунок WebP";
  if (starts("II*") || starts("MM\0*")) return "рисунок TIFF";
  if (starts("\x89PNG") || starts("\xFF\xD8") || starts("GIF8") || starts("BM")) return "повреждённый рисунок";
  if (b.find("<svg") != std::string::npos && b.size() < 1 << 20) return "рисунок SVG";
  // Only the first 64 bytes are judged. Bytes from 0x80 up pass, so UTF-8 Cyrillic counts as text.
  bool text =
      std::all_of(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), 64)),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
  if (text) {
    // Cutting at 40 in UTF-16 keeps a two-byte Cyrillic letter from being split, as a cut in UTF-8
    // bytes could.
    std::u16string wide = Utf8ToUtf16(b);
    std::string head = Utf16ToUtf8(wide.substr(0, 40));
    // Load tests for the leading word of this message to decide whether a value may be a path, so
    // rewording it here would stop paths from loading.
    return fmt::format("текст \"{}{}\"", head, wide.size() > 40 ? "…" : "");
  }
  std::string hex;
  for (size_t i = 0; i < std::min<size_t>(b.size(), 8); ++i)
    hex += fmt::format("{}{:02X}", i ? " " : "", static_cast<unsigned char>(b[i]));
  return fmt::format("{} байт, начиная с {}", b.size(), hex);
}

bool IsAllowedUrl(const std::string& url) {
  const std::string lower = AnsiLowerCase(url.substr(0, 8));
  bool schemeOk = false;
  for (const char* scheme : {"http://", "https://", "mailto:"})
    if (lower.rfind(scheme, 0) == 0 && url.size() > std::strlen(scheme)) schemeOk = true;
  // Blanks, quotes and angle brackets have no place in a URL; a reader could take them for
  // the end of one and open something else.
  return schemeOk && std::none_of(url.begin(), url.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '<' || c == '>' || c == '\\';
         });
}

namespace {

// Appends to out, which should come in empty. Both the standard and the URL alphabet are accepted
// and blanks are skipped. bits gathers six bits per character and gives up a byte once eight are
// waiting: "TW" is 19 and 22, joined 1238, and shifted right by the 4 left over gives 77, "M".
bool DecodeBase64(const std::string& text, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = value(c);
    // Once a "=" has been seen, only more of them or blanks may follow.
    if (v < 0 || padding) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

}  // namespace

std::string TPictureSource::ReadFile(const std::string& value, const std::string& where) const {
  namespace fs = std::filesystem;
  const fs::path relative(value);
  std::error_code ec;
  // The folder is resolved too, since the file's resolved path is compared with it below; an empty
  // setting means the current directory.
  const fs::path folder = fs::weakly_canonical(fs::absolute(fOptions.Folder.empty() ? "." : fOptions.Folder, ec), ec);
  auto outside = [&] {
    return Exception(fmt::format("{}: путь к рисунку \"{}\" выходит за пределы папки рисунков \"{}\"", where, value,
                                 folder.string()));
  };
  if (relative.is_absolute() || value.rfind("\\\\", 0) == 0) throw outside();
  // Refused wherever it stands, even if the path would come back into the folder.
  for (const fs::path& part : relative)
    if (part == "..") throw outside();
  const fs::path full = folder / relative;
  if (!fs::exists(full, ec))
    throw Exception(fmt::format("{}: файла рисунка \"{}\" нет в папке рисунков \"{}\"", where, value, folder.string()));
  // A symbolic link on the way may lead anywhere: what the path resolves to must still be
  // inside the folder.
  const fs::path real = fs::canonical(full, ec);
  if (ec) throw outside();
  // Compares path components, not characters: with the folder /srv/pics, a file in /srv/pics2
  // differs at the last folder component, though the strings share a prefix.
  auto [f, r] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  if (f != folder.end()) throw outside();
  if (!fs::is_regular_file(real, ec))
    throw Exception(fmt::format("{}: \"{}\" в папке рисунков — не файл", where, value));
  // Checked before reading so that an oversized file is not pulled into memory.
  const uintmax_t size = fs::file_size(real, ec);
  if (!ec && size > fOptions.MaxPictureBytes)
    throw Exception(fmt::format("{}: рисунок \"{}\" занимает {}, больше предела {} на один рисунок", where, value,
                                Mebibytes(size), Mebibytes(fOptions.MaxPictureBytes)));
  std::ifstream in(real, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw Exception(fmt::format("{}: файл рисунка \"{}\" не читается", where, value));
  return bytes;
}

void TPictureSource::CheckLimits(const std::string& bytes, const std::string& where) {
  if (bytes.size() > fOptions.MaxPictureBytes)
    throw Exception(fmt::format("{}: рисунок занимает {}, больше предела {} на один рисунок", where,
                                Mebibytes(bytes.size()), Mebibytes(fOptions.MaxPictureBytes)));
  // Content already counted adds nothing, so one logo repeated on a hundred records weighs once in
  // the document's total.
  if (!fCounted.insert(std::hash<std::string>{}(bytes)).second) return;
  fTotal += bytes.size();
  if (fTotal > fOptions.MaxDocumentBytes)
    throw Exception(fmt::format("{}: рисунки документа заняли бы {}, больше предела {} на документ", where,
                                Mebibytes(fTotal), Mebibytes(fOptions.MaxDocumentBytes)));
}

std::shared_ptr<const automation::TPictureImage> TPictureSource::Load(const std::string& value,
                                                                      const TMediaBinding& binding,
                                                                      const std::string& where) {
  // The display size is part of the key because the cached picture carries it: one value shown at
  // two sizes needs two entries.
  std::string key = value;
  key += fmt::format("\x1f{}\x1f{}", binding.WidthEmu, binding.HeightEmu);
  if (auto it = fByValue.find(key); it != fByValue.end()) return it->second;
  std::string bytes;
  TImageKind kind{};
  if (RecogniseImage(value, &kind)) {
    bytes = value;
  } else if (AnsiLowerCase(value.substr(0, 5)) == "data:") {
    const size_t comma = value.find(',');
    const std::string header = AnsiLowerCase(value.substr(0, comma));
    // The tests run in this order for a reason: without a comma there is nothing to decode, and a
    // header under seven characters would make the compare start out of range.
    if (comma == std::string::npos || header.size() < 7 || header.compare(header.size() - 7, 7, ";base64") != 0 ||
        !DecodeBase64(value.substr(comma + 1), &bytes))
      throw Exception(
          fmt::format("{}: значение \"data:\" должно быть рисунком в base64 "
                      "(\"data:image/png;base64,...\"), а найдено: {}",
                      where, DescribeContent(value)));
    if (!RecogniseImage(bytes, &kind))
      throw Exception(fmt::format("{}: в значении \"data:\" не рисунок PNG, JPEG, GIF или BMP, а {}", where,
                                  DescribeContent(bytes)));
  } else if (!value.empty() && value.size() < 4096 && value.find('\0') == std::string::npos &&
             DescribeContent(value).rfind("текст", 0) == 0) {
    // Reached only by short text without NUL bytes, so binary values are never tried as file
    // names.
    bytes = ReadFile(value, where);
    if (!RecogniseImage(bytes, &kind))
      throw Exception(
          fmt::format("{}: файл \"{}\" не рисунок PNG, JPEG, GIF или BMP, а {}", where, value, DescribeContent(bytes)));
  } else {
    throw Exception(fmt::format("{}: значение не рисунок PNG, JPEG, GIF или BMP, а {}", where, DescribeContent(value)));
  }
  // ReadFile has checked only files; raw bytes and base64 meet the size limit here first.
  CheckLimits(bytes, where);
  auto picture = std::make_shared<automation::TPictureImage>();
  picture->Extension = kind.Extension;
  picture->ContentType = kind.ContentType;
  int64_t w = kind.Width * kEmuPerPixel, h = kind.Height * kEmuPerPixel;
  if (binding.WidthEmu > 0 && binding.HeightEmu > 0) {
    w = binding.WidthEmu;
    h = binding.HeightEmu;
  } else if (binding.WidthEmu > 0) {
    // The free side follows the image's proportions: 200 by 100 pixels is 1905000 by 952500 EMU,
    // and a width of 1440000 gives a height of 720000. It must be computed before w is
    // overwritten, and stays at least 1.
    h = std::max<int64_t>(1, std::llround(static_cast<double>(h) * binding.WidthEmu / w));
    w = binding.WidthEmu;
  } else if (binding.HeightEmu > 0) {
    w = std::max<int64_t>(1, std::llround(static_cast<double>(w) * binding.HeightEmu / h));
    h = binding.HeightEmu;
  }
  picture->WidthEmu = w;
  picture->HeightEmu = h;
  // The digest has to be taken before the bytes are moved away on the next line.
  picture->Digest = std::hash<std::string>{}(bytes);
  picture->Bytes = std::move(bytes);
  // Stored only after everything has succeeded, so a value that raised is examined afresh next
  // time.
  fByValue.emplace(std::move(key), picture);
  return picture;
}

}  // namespace detail

}  // namespace docmill
