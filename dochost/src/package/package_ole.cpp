// Reads just enough of an OLE compound file to tell Word 97-2003's format (a "WordDocument"
// stream) from a password-protected OOXML package ("EncryptionInfo" and "EncryptedPackage").
// Every index read from the file is checked against its size, so a damaged or hostile file
// gives Damaged, never a read out of bounds or an endless chain.
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "package/package.h"

namespace docmill::dochost {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr size_t kHeaderDifatEntries = 109;

class TOleReader {
 public:
  explicit TOleReader(const std::string& path) : fIn(path, std::ios::binary) {
    fIn.seekg(0, std::ios::end);
    fSize = fIn ? static_cast<uint64_t>(fIn.tellg()) : 0;
  }

  bool Read(uint64_t offset, void* buffer, size_t size) {
    if (offset + size > fSize) return false;
    fIn.seekg(static_cast<std::streamoff>(offset));
    fIn.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<size_t>(fIn.gcount()) == size;
  }
  uint64_t Size() const { return fSize; }

 private:
  std::ifstream fIn;
  uint64_t fSize = 0;
};

uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

TOleKind ClassifyOleFile(const std::string& path) {
  TOleReader file(path);
  unsigned char header[512];
  if (!file.Read(0, header, sizeof header)) return TOleKind::Damaged;
  const uint16_t shift = U16(header + 0x1E);
  if (shift != 9 && shift != 12) return TOleKind::Damaged;
  const uint64_t sectorSize = uint64_t{1} << shift;
  const uint64_t sectorCount = file.Size() / sectorSize;
  auto sectorOffset = [&](uint32_t sector) { return (uint64_t{sector} + 1) * sectorSize; };
  auto validSector = [&](uint32_t sector) { return sector < sectorCount; };

  // The sectors of the allocation table: 109 in the header, the rest in a chain of DIFAT sectors.
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    uint32_t s = U32(header + 0x4C + 4 * i);
    if (s != kFreeSector && s != kEndOfChain) fatSectors.push_back(s);
  }
  std::vector<unsigned char> sector(sectorSize);
  uint32_t difat = U32(header + 0x44);
  for (uint64_t hops = 0; difat != kEndOfChain && difat != kFreeSector; ++hops) {
    if (!validSector(difat) || hops > sectorCount || !file.Read(sectorOffset(difat), sector.data(), sectorSize))
      return TOleKind::Damaged;
    for (uint64_t i = 0; i + 1 < sectorSize / 4; ++i) {
      uint32_t s = U32(sector.data() + 4 * i);
      if (s != kFreeSector && s != kEndOfChain) fatSectors.push_back(s);
    }
    difat = U32(sector.data() + sectorSize - 4);
  }
  std::vector<uint32_t> fat;
  for (uint32_t s : fatSectors) {
    if (!validSector(s) || !file.Read(sectorOffset(s), sector.data(), sectorSize)) return TOleKind::Damaged;
    for (uint64_t i = 0; i < sectorSize / 4; ++i) fat.push_back(U32(sector.data() + 4 * i));
  }

  // The directory: 128-byte entries whose names are UTF-16; only ASCII names matter here.
  std::set<std::string> names;
  uint32_t dir = U32(header + 0x30);
  for (uint64_t hops = 0; dir != kEndOfChain; ++hops) {
    if (!validSector(dir) || hops > sectorCount || !file.Read(sectorOffset(dir), sector.data(), sectorSize))
      return TOleKind::Damaged;
    for (uint64_t at = 0; at + 128 <= sectorSize; at += 128) {
      const unsigned char* entry = sector.data() + at;
      uint16_t bytes = U16(entry + 0x40);
      if (bytes < 2 || bytes > 64) continue;
      std::string name;
      for (uint16_t i = 0; i + 2 < bytes; i += 2) name += static_cast<char>(entry[i]);
      names.insert(name);
    }
    if (dir >= fat.size()) return TOleKind::Damaged;
    dir = fat[dir];
  }
  if (names.count("EncryptionInfo") || names.count("EncryptedPackage")) return TOleKind::EncryptedPackage;
  if (names.count("WordDocument")) return TOleKind::WordDocument;
  return TOleKind::Other;
}

}  // namespace docmill::dochost
