// The .docx package on libzip. Reading checks the zip's declared sizes against the limits
// before anything is inflated and counts again while inflating, since a hostile archive can
// declare whatever it likes. Writing copies every untouched part's compressed bytes as they
// were, streams the main part from its source, and replaces the target only once the new
// file is complete and on disk.
#include "package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "converter.h"
#include "parallel_deflate.h"
#include "save_file.h"
#include "xml_limits.h"
#include "docmill/dochost/automation.h"

namespace docmill::dochost {

namespace fs = std::filesystem;
using automation::EAutomationError;

namespace {

constexpr const char* kDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
// Templates and macro-enabled documents open as well, but WriteDocx gives the main part
// kDocumentType, so what is saved is declared a plain document.
constexpr const char* kMainTypes[] = {
    kDocumentType,
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};
// The same relationship has one address in the transitional form of the format and another in the
// strict form; Load accepts either.
constexpr const char* kOfficeDocumentRels[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
// Parts only a macro-enabled document may carry: the VBA project, its signature and its
// data. Key bindings (customizations.xml) also occur in plain documents and stay.
constexpr const char* kMacroTypes[] = {
    "application/vnd.ms-office.vbaProject",
    "application/vnd.ms-office.vbaProjectSignature",
    "application/vnd.ms-word.vbaData+xml",
};
constexpr const char* kContentTypesPart = "[Content_Types].xml";
// Up to 1 MiB of unpacked data the compression ratio is not checked, since short repetitive XML
// can pack extremely well without being a danger to memory.
constexpr uint64_t kRatioFloor = uint64_t{1} << 20;
constexpr size_t kChunk = 64 * 1024;

// Bytes are taken as unsigned because std::tolower is undefined for negative values, which a plain
// char beyond ASCII can have.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Whole mebibytes are rounded down, so 1,572,864 bytes read "1 MiB"; anything below 1 MiB is given
// in bytes.
std::string Mebibytes(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string ZipMessage(zip_error_t* error) { return zip_error_strerror(error); }

std::string ZipMessage(zip_t* zip) { return zip_strerror(zip); }

// A part name as the zip holds it: no leading slash, percent-escapes resolved, "." and ".."
// segments applied. `base` is the folder a relationship's target is relative to.
std::string ResolvePartName(const std::string& base, const std::string& target) {
  // Escapes are resolved before the path is split, so an escaped dot or slash acts like a plain
  // one. With base "word/", the target "../media/a.png" becomes "media/a.png", while "/word/a.xml"
  // ignores the base and becomes "word/a.xml".
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    // A percent sign without two hex digits behind it is kept as it is, which also keeps std::stoi
    // from being given something it would throw on.
    if (target[i] == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      decoded += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += target[i];
    }
  }
  std::string joined = !decoded.empty() && decoded[0] == '/' ? decoded : base + decoded;
  std::vector<std::string> segments;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(pos, slash - pos);
    // A ".." with nothing left to remove is ignored, so the name cannot climb above the package
    // root. Empty segments go too, which is what strips the leading slash and doubled slashes.
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// The folder of a part ("word/" for "word/document.xml"), the base of its relationships.
std::string FolderOf(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "word/_rels/document.xml.rels" for "word/document.xml".
std::string RelationshipsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

// The part whose relationships a .rels part holds, "" for the package's own.
std::string SourceOfRelationships(const std::string& relsPart) {
  // For "word/_rels/document.xml.rels" the marker is at 5; the 5 characters before it and the 12
  // between "_rels/" and ".rels" give "word/document.xml". For "_rels/.rels" both pieces are
  // empty.
  size_t at = relsPart.rfind("_rels/");
  if (at == std::string::npos || relsPart.size() < 5 || relsPart.compare(relsPart.size() - 5, 5, ".rels") != 0)
    return {};
  return relsPart.substr(0, at) + relsPart.substr(at + 6, relsPart.size() - at - 6 - 5);
}

// A dot in a folder name does not count: "a.b/c" has no extension, while "_rels/.rels" has "rels".
// The result is in lower case and without the dot, as the keys of fDefaults are.
std::string Extension(const std::string& part) {
  size_t dot = part.rfind('.');
  size_t slash = part.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(part.substr(dot + 1));
}

// Compares contents, not pointers, because one side is a std::string; case matters here.
bool IsOneOf(const std::string& value, const auto& list) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* s) { return value == s; });
}

// Writes pugixml output into a string.
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Raw format adds no indentation or line breaks, so a rewritten part gains no whitespace between
// its elements.
std::string Serialize(const pugi::xml_document& doc) {
  TStringWriter writer;
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

// The XML declaration is kept as a node, so that Serialize writes the part's own declaration back,
// including a standalone attribute, instead of pugixml's default one.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

struct TZipDeleter {
  // Discarding closes the archive without writing. An output archive abandoned by an exception is
  // therefore dropped, not finished half-filled.
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipDeleter>;

// The main part's bytes, compressed on several threads before libzip asks for them and then
// handed over as deflate data with their CRC and size, which libzip copies without
// compressing again. An exception from the source cannot cross libzip's C frames: it is kept
// and raised again once zip_close returns.
struct TStreamedPart {
  // Not owned; the source must live until zip_close has returned, because nothing is read from it
  // before then.
  IPartSource* source = nullptr;
  int level = 6;
  std::optional<TDeflated> deflated;
  size_t block = 0, offset = 0;  // the read position in deflated->blocks
  std::exception_ptr failure;
  zip_error_t error{};
};

// Runs the compression once and keeps the result, since both the STAT and the OPEN command need it
// and either may come first. On failure the exception is stored and libzip gets a read error in
// its place.
bool Deflate(TStreamedPart& part) {
  if (part.deflated) return true;
  try {
    part.deflated =
        DeflateParallel([&](char* buffer, size_t size) { return part.source->Read(buffer, size); }, part.level);
    return true;
  } catch (...) {
    part.failure = std::current_exception();
    zip_error_set(&part.error, ZIP_ER_READ, 0);
    return false;
  }
}

// The callback libzip drives while closing the archive. `state` is the TStreamedPart, and -1 tells
// libzip to ask for the details with ZIP_SOURCE_ERROR.
zip_int64_t StreamPart(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* part = static_cast<TStreamedPart*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      if (!Deflate(*part)) return -1;
      // Opening starts again from the first block, so the part can be read more than once without
      // being compressed again.
      part->block = part->offset = 0;
      return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_READ: {
      if (!part->deflated) return 0;
      const std::vector<std::string>& blocks = part->deflated->blocks;
      auto* out = static_cast<char*>(data);
      size_t written = 0;
      // One read may span several blocks. With blocks of 5 and 3 bytes and room for 6, it copies 5
      // and 1 and stops at block 1, offset 1; the next read gives the remaining 2 and the one
      // after gives 0, the end.
      while (written < length && part->block < blocks.size()) {
        const std::string& b = blocks[part->block];
        size_t n = std::min<size_t>(length - written, b.size() - part->offset);
        std::memcpy(out + written, b.data() + part->offset, n);
        written += n;
        part->offset += n;
        if (part->offset == b.size()) ++part->block, part->offset = 0;
      }
      return static_cast<zip_int64_t>(written);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &part->error);
      if (!st) return -1;
      // The sizes and the CRC are known only after compressing, so asking for them is enough to
      // start it.
      if (!Deflate(*part)) return -1;
      zip_stat_init(st);
      st->mtime = std::time(nullptr);
      st->size = part->deflated->size;
      st->comp_size = part->deflated->compressedSize;
      st->crc = part->deflated->crc;
      // Together with the deflate method set on the entry, this tells libzip that the data is
      // already in its final form. `size` is the unpacked length and `comp_size` the number of
      // bytes READ delivers.
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      // libzip looks at a field only when its bit is set here, so a field filled in above without
      // its bit would be ignored.
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                   ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&part->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      // Seeking is not offered: the part is read front to back. The -1 ends the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&part->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}


// Lets libzip write an archive into an open file. Its own file sources write to a named
// temporary file of their own, which a killed save would leave behind.
struct TFileTarget {
  // Borrowed from the caller, who opens and closes it; no command here closes it.
  int fd = -1;
  zip_error_t error{};
};

zip_int64_t WriteToFile(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* target = static_cast<TFileTarget*>(state);
  // errno is read at once, so fail has to be called directly after the system call that failed.
  auto fail = [&](int code) -> zip_int64_t {
    zip_error_set(&target->error, code, errno);
    return -1;
  };
  switch (command) {
    // A read error with ENOENT is how a source tells libzip that its file does not exist yet,
    // which opening with ZIP_CREATE accepts.
    case ZIP_SOURCE_STAT:
      // Nothing to read: the archive is made new.
      zip_error_set(&target->error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
      // Emptying the file and going back to its start makes the archive begin at offset 0,
      // whatever the descriptor held or pointed at before.
      if (ftruncate(target->fd, 0) != 0 || lseek(target->fd, 0, SEEK_SET) < 0) return fail(ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE: {
      const auto* bytes = static_cast<const char*>(data);
      // write() may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
      // until all are written. libzip is then told the full length, as it would treat less as a
      // failure.
      for (zip_uint64_t done = 0; done < length;) {
        ssize_t n = write(target->fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ZIP_ER_WRITE);
        done += static_cast<zip_uint64_t>(n);
      }
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      // libzip goes back to fill in entry headers once it knows their sizes; its whence values are
      // those of lseek and are passed straight on.
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &target->error);
      if (!args) return -1;
      if (lseek(target->fd, static_cast<off_t>(args->offset), args->whence) < 0) return fail(ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      // Seeking by 0 from the current place moves nothing and returns the position, from which
      // libzip takes the offsets it records in the directory.
      off_t at = lseek(target->fd, 0, SEEK_CUR);
      return at < 0 ? fail(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_COMMIT_WRITE:  // the caller flushes and renames once zip_close is done
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&target->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    default: zip_error_set(&target->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The entry names exactly as the central directory records them, in its order; empty when
// the directory cannot be read this simply (zip64, damage). libzip prefers the Info-ZIP
// Unicode Path extra field over a recorded name, but the readers documents are made for
// (LibreOffice, python-docx) go by the recorded name, so a package that gives an entry a
// second name must be read by the first.
std::vector<std::string> RecordedNames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  // The end record is 22 bytes long and may be followed by a comment of up to 65535 bytes, so it
  // has to start within this tail if it is there at all.
  const uint64_t tail = std::min<uint64_t>(size, 22 + 65535);
  std::string buf(tail, '\0');
  in.seekg(static_cast<std::streamoff>(size - tail));
  in.read(buf.data(), static_cast<std::streamsize>(tail));
  if (!in) return {};
  // Zip numbers are little-endian: the bytes 34 12 give 0x1234. Each goes through uint8_t first,
  // because a negative char would spread its sign over the higher bits.
  auto u16 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
  };
  auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); };
  // The search runs from the back, since the end record is the last one in the file.
  size_t eocd = buf.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > buf.size()) return {};
  // In the end record the number of entries is at 10, the size of the directory at 12 and its
  // offset at 16.
  const uint32_t count = u16(buf, eocd + 10), dirSize = u32(buf, eocd + 12), dirOffset = u32(buf, eocd + 16);
  // All-ones values mean that the real numbers are in a zip64 record. The sum is taken in 64 bits
  // so that it cannot wrap, and the check bounds the allocation below by the size of the file.
  if (count == 0xFFFF || dirOffset == 0xFFFFFFFF || uint64_t{dirOffset} + dirSize > size) return {};
  std::string dir(dirSize, '\0');
  in.seekg(dirOffset);
  in.read(dir.data(), dirSize);
  if (!in) return {};
  std::vector<std::string> names;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each directory record has 46 fixed bytes and starts with its own signature. One that does
    // not fit voids the whole result, because names are matched to entries by position and a
    // partial list would be of no use.
    if (at + 46 > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return {};
    const size_t nameLength = u16(dir, at + 28), extra = u16(dir, at + 30), comment = u16(dir, at + 32);
    if (at + 46 + nameLength > dir.size()) return {};
    names.push_back(dir.substr(at + 46, nameLength));
    // The name, the extra field and the comment follow the fixed part: "[Content_Types].xml" with
    // neither of the other two moves `at` by 46 + 19 = 65.
    at += 46 + nameLength + extra + comment;
  }
  return names;
}

// What Load notes of an entry, so that later reads and saves need not ask libzip again.
struct TEntry {
  std::string name;
  // The position in the zip archive, which can differ from the position in fEntries because folder
  // entries and repeated names are left out there.
  zip_uint64_t index = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  int32_t method = ZIP_CM_STORE;
  time_t mtime = 0;
};

// Load must succeed before anything else is called. After it fEntries stays as it is: changes
// gather in fReplaced, reads look there first, and Save merges the two. The source archive stays
// open throughout, as parts are inflated when asked for and copied from it when saving.
class TZipPackage final : public TPackage {
 public:
  TZipPackage(std::string displayPath, const TPackageLimits& limits)
      : fDisplay(std::move(displayPath)), fLimits(limits) {}

  void Load(const fs::path& zipPath);

  const std::string& MainPartName() const override { return fMainPart; }
  bool HasPart(const std::string& name) const override { return Find(name) != nullptr || fReplaced.count(name) > 0; }
  std::vector<std::string> PartNames() const override;
  std::string ReadPart(const std::string& name) const override;
  std::string ContentType(const std::string& name) const override;
  void SetPart(const std::string& name, std::string content) override {
    // Under the entry's own spelling when the part exists, so that it is replaced, not doubled.
    const TEntry* entry = Find(name);
    fReplaced[entry ? entry->name : (!name.empty() && name[0] == '/' ? name.substr(1) : name)] = std::move(content);
  }
  void Save(const std::string& path, IPartSource& mainPart) override;

 private:
  // Marked noreturn, so callers can use a pointer right after a check that ends in Refuse.
  [[noreturn]] void Refuse(const std::string& cause) const {
    throw EAutomationError("Cannot open \"" + fDisplay + "\": " + cause);
  }
  const TEntry* Find(const std::string& name) const;
  std::string Inflate(const TEntry& entry) const;
  void LoadXml(const TEntry& entry, const std::string& display, pugi::xml_document& xml) const;
  std::string CurrentPart(const std::string& name) const;
  void WriteDocx(int file, IPartSource& mainPart);

  std::string fDisplay;
  TPackageLimits fLimits;
  TZipHandle fZip;
  std::vector<TEntry> fEntries;
  // Lower-case name to position in fEntries, not to the zip index. Part names are compared without
  // regard to case, and this map is where that happens.
  std::map<std::string, size_t> fByLowerName;
  // Held in the entry's own spelling, so that it can be compared directly with TEntry::name.
  std::string fMainPart;
  // New content by part name, in the entry's spelling where the part exists. Saving does not clear
  // it, so a later save writes the same changes again.
  std::map<std::string, std::string> fReplaced;
  // The main part inflated while opening (which checks it against the limits), handed over
  // on the first ReadPart so that it is not inflated twice.
  mutable std::optional<std::string> fMainCache;
  // Content types: overrides by lower-case part name, defaults by lower-case extension.
  std::map<std::string, std::string> fOverrides;
  // Consulted by ContentType after fOverrides, since a part's own override goes before the default
  // for its extension.
  std::map<std::string, std::string> fDefaults;
};

// Accepts a leading slash and either case. The pointer leads into fEntries, so it stays good as
// long as nothing is added there, which only Load does.
const TEntry* TZipPackage::Find(const std::string& name) const {
  std::string key = Lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  auto it = fByLowerName.find(key);
  return it == fByLowerName.end() ? nullptr : &fEntries[it->second];
}

std::vector<std::string> TZipPackage::PartNames() const {
  std::vector<std::string> names;
  // Archive order first, then the parts that were added; a replaced part is already listed under
  // its entry.
  for (const auto& e : fEntries) names.push_back(e.name);
  for (const auto& [name, content] : fReplaced)
    if (!Find(name)) names.push_back(name);
  return names;
}

std::string TZipPackage::Inflate(const TEntry& entry) const {
  const std::string where = "the part \"" + entry.name + "\" ";
  // Checked ahead of the reserve below, which asks for the declared size in one piece.
  if (entry.size > fLimits.MaxPartSize)
    Refuse(where + "unpacks to " + Mebibytes(entry.size) + ", more than the limit of " +
           Mebibytes(fLimits.MaxPartSize));
  zip_file_t* file = zip_fopen_index(fZip.get(), entry.index, 0);
  if (!file) Refuse(where + "cannot be read (" + ZipMessage(fZip.get()) + ")");
  std::string out;
  out.reserve(static_cast<size_t>(entry.size));
  char buffer[kChunk];
  while (true) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    // An error can also mean that the data does not match its CRC. The message is copied before
    // the file is closed, because closing frees it, and closing comes before Refuse, which throws.
    if (n < 0) {
      std::string why = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      Refuse(where + "is damaged (" + why + ")");
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, so at most 64 KiB too much is held before the part is refused. The
    // ratio is a whole-number division: 2 MiB from 2 KiB is 1024. The divisor is at least 1, so a
    // packed size of 0 does no harm.
    const uint64_t count = out.size();
    std::string cause;
    if (count > entry.size)
      cause = "unpacks to more than its declared " + Mebibytes(entry.size) + " (a damaged or hostile archive)";
    else if (count > kRatioFloor && count / std::max<uint64_t>(entry.compressedSize, 1) > fLimits.MaxRatio)
      cause = "unpacks more than " + std::to_string(fLimits.MaxRatio) + " times its packed size (a zip bomb?)";
    if (!cause.empty()) {
      zip_fclose(file);
      Refuse(where + cause);
    }
  }
  zip_fclose(file);
  return out;
}

std::string TZipPackage::ReadPart(const std::string& name) const {
  const TEntry* entry = Find(name);
  // Looked up under the entry's spelling, the one SetPart stores it under, so a replacement is
  // found whichever case the caller uses.
  if (auto it = fReplaced.find(entry ? entry->name : name); it != fReplaced.end()) return it->second;
  if (!entry) Refuse("it has no part \"" + name + "\"");
  if (entry->name == fMainPart && fMainCache) {
    // The cached text is given away, not copied, so this const method changes state: a second read
    // of the main part inflates it anew.
    std::string bytes = std::move(*fMainCache);
    fMainCache.reset();
    return bytes;
  }
  return Inflate(*entry);
}

// Inflates and parses an XML part; one that is malformed, not the UTF-8 it claims to be or
// nested too deep is refused.
void TZipPackage::LoadXml(const TEntry& entry, const std::string& display, pugi::xml_document& xml) const {
  // The encoding is checked on the raw bytes, before the parser converts them, and the tree once
  // it is built. Errors from either check are passed through Refuse so that they name the
  // document.
  std::string text = Inflate(entry);
  try {
    CheckPartEncoding(display, text);
  } catch (const Exception& e) { Refuse(e.what()); }
  if (auto r = xml.load_buffer(text.data(), text.size(), kParseOptions); !r)
    Refuse(display + " is malformed (" + r.description() + " at offset " + std::to_string(r.offset) + ")");
  try {
    CheckPartTree(display, xml);
  } catch (const Exception& e) { Refuse(e.what()); }
}

// The content a save starts from. Unlike ReadPart it gives an empty string for a part that does
// not exist, and it leaves the cached main part alone.
std::string TZipPackage::CurrentPart(const std::string& name) const {
  if (auto it = fReplaced.find(name); it != fReplaced.end()) return it->second;
  const TEntry* entry = Find(name);
  return entry ? Inflate(*entry) : std::string();
}

std::string TZipPackage::ContentType(const std::string& name) const {
  std::string key = Lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  // An override for the very part wins; otherwise its extension decides, so "word/media/a.png"
  // gets the default for "png". A part with neither has an empty type.
  if (auto it = fOverrides.find(key); it != fOverrides.end()) return it->second;
  if (auto it = fDefaults.find(Extension(key)); it != fDefaults.end()) return it->second;
  return {};
}

// Works in an order that later steps rely on: limits and the name index first, then the content
// types, then the relationship that leads to the main part, whose type can be checked only when
// the types are known.
void TZipPackage::Load(const fs::path& zipPath) {
  int error = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string why = ZipMessage(&ze);
    zip_error_fini(&ze);
    Refuse("a damaged zip archive (" + why + ")");
  }
  // Owned from here on, so each refusal below also closes the archive.
  fZip.reset(zip);

  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) Refuse("a damaged zip archive (" + ZipMessage(zip) + ")");
  if (static_cast<uint64_t>(count) > fLimits.MaxParts)
    Refuse("it holds " + std::to_string(count) + " parts, more than the limit of " + std::to_string(fLimits.MaxParts));
  std::vector<std::string> recorded = RecordedNames(zipPath);
  // Recorded names are matched to entries by position, so a list of another length is dropped and
  // libzip's names are used.
  if (recorded.size() != static_cast<uint64_t>(count)) recorded.clear();
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      Refuse("a damaged zip archive (" + ZipMessage(zip) + ")");
    TEntry entry;
    // A recorded name beyond ASCII may be in the old DOS code page, which libzip decodes.
    const bool ascii = !recorded.empty() && std::all_of(recorded[i].begin(), recorded[i].end(),
                                                        [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    entry.name = ascii ? recorded[static_cast<size_t>(i)] : std::string(st.name);
    entry.index = static_cast<zip_uint64_t>(i);
    // A field libzip did not mark as valid holds nothing usable, so it gets a plain default.
    entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    entry.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
    entry.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      Refuse("the zip archive is encrypted");
    if (entry.name.empty() || entry.name.back() == '/') continue;  // a folder entry
    if (entry.size > fLimits.MaxPartSize)
      Refuse("the part \"" + entry.name + "\" unpacks to " + Mebibytes(entry.size) + ", more than the limit of " +
             Mebibytes(fLimits.MaxPartSize));
    // The declared sizes are judged here and the real ones in Inflate, by the same rule. A part of
    // 1 MiB or less passes whatever its ratio.
    if (entry.size > kRatioFloor && entry.size / std::max<uint64_t>(entry.compressedSize, 1) > fLimits.MaxRatio)
      Refuse("the part \"" + entry.name + "\" unpacks more than " + std::to_string(fLimits.MaxRatio) +
             " times its packed size (a zip bomb?)");
    // The sum includes repeated names, since it is taken before they are skipped.
    total += entry.size;
    if (total > fLimits.MaxTotalSize)
      Refuse("its parts unpack to more than the limit of " + Mebibytes(fLimits.MaxTotalSize));
    // A second entry of the same name is unreachable, as in every reader, and not written back.
    if (!fByLowerName.emplace(Lower(entry.name), fEntries.size()).second) continue;
    fEntries.push_back(std::move(entry));
  }

  const TEntry* typesEntry = Find(kContentTypesPart);
  if (!typesEntry) Refuse("it has no [Content_Types].xml, so it is not a Word document");
  pugi::xml_document types;
  LoadXml(*typesEntry, kContentTypesPart, types);
  // Part names are stored without their leading slash and in lower case, the form ContentType
  // looks them up in: "/word/document.xml" becomes "word/document.xml".
  for (auto node : types.document_element().children()) {
    std::string kind = node.name();
    if (kind == "Override")
      fOverrides[Lower(ResolvePartName("", node.attribute("PartName").value()))] =
          node.attribute("ContentType").value();
    else if (kind == "Default")
      fDefaults[Lower(node.attribute("Extension").value())] = node.attribute("ContentType").value();
  }

  const TEntry* relsEntry = Find("_rels/.rels");
  if (!relsEntry) Refuse("it has no _rels/.rels, so its main document part cannot be found");
  pugi::xml_document rels;
  LoadXml(*relsEntry, "_rels/.rels", rels);
  std::string target;
  // The first fitting relationship wins. External ones are passed over, because their target is an
  // address outside the package and not a part.
  for (auto rel : rels.document_element().children("Relationship")) {
    if (IsOneOf(rel.attribute("Type").value(), kOfficeDocumentRels) &&
        !SameText(rel.attribute("TargetMode").value(), "External")) {
      target = rel.attribute("Target").value();
      break;
    }
  }
  if (target.empty()) Refuse("it has no main document part (_rels/.rels names none)");
  std::string mainName = ResolvePartName("", target);
  const TEntry* mainEntry = Find(mainName);
  if (!mainEntry) Refuse("its main document part \"/" + mainName + "\" is missing");
  // The relationship may spell the name in another case than the archive does; from here on the
  // archive's spelling is used.
  fMainPart = mainEntry->name;
  std::string type = ContentType(fMainPart);
  if (!IsOneOf(type, kMainTypes))
    Refuse("it is not a word-processing document (its main part \"/" + fMainPart + "\" is of type \"" +
           (type.empty() ? std::string("unknown") : type) + "\")");
  fMainCache = Inflate(*mainEntry);
  // The document model parses it; what it cannot take is refused here, by the part's name.
  try {
    CheckPartEncoding(fMainPart, *fMainCache);
  } catch (const Exception& e) { Refuse(e.what()); }
}

// What can be known beforehand, such as a missing folder or converter, is refused before anything
// is written. Each format then goes to a temporary file, and the target is replaced as the last
// step, so an error on the way leaves the old file in place.
void TZipPackage::Save(const std::string& path, IPartSource& mainPart) {
  const fs::path target(path);
  auto fail = [&](const std::string& cause) -> void {
    throw EAutomationError("Cannot save \"" + path + "\": " + cause);
  };
  // A bare name such as "report.docx" has an empty parent path, which stands for the current
  // folder.
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  if (target.filename().empty()) fail("the name has no file name");
  if (!fs::is_directory(folder, ec)) fail("the folder \"" + folder.string() + "\" does not exist");
  if (fs::is_directory(target, ec)) fail("it is a folder");
  const std::string extension = Lower(target.extension().string());
  const bool oldFormat = extension == ".doc";
  const bool pdf = extension == ".pdf";
  if ((oldFormat || pdf) && FindConverter().empty())
    fail("saving as " + extension + " needs LibreOffice, which is not installed (no soffice on PATH)");

  try {
    RemoveStaleTemporaries(folder);
    if (pdf) {
      // LibreOffice lays out the saved .docx; the PDF replaces the target only when whole,
      // so a failed or timed-out conversion leaves no partial file behind.
      TSaveFile docx(folder / (target.filename().string() + ".docx"), true);
      WriteDocx(docx.Fd(), mainPart);
      std::error_code sizeError;
      // On an error file_size returns the largest possible number, which would distort the time
      // limit, so 0 is passed on instead.
      const std::uintmax_t bytes = fs::file_size(docx.Path(), sizeError);
      TSaveFile converted(target, true);
      ConvertDocument(docx.Path(), "pdf", converted.Path(), PdfConversionTimeLimit(sizeError ? 0 : bytes));
      converted.ReplaceTarget(target);
    } else if (oldFormat) {
      // The old format: LibreOffice converts a complete .docx, then the result replaces the
      // target as any save does. LibreOffice needs both files by name.
      TSaveFile docx(folder / (target.filename().string() + ".docx"), true);
      WriteDocx(docx.Fd(), mainPart);
      TSaveFile converted(target, true);
      ConvertDocument(docx.Path(), "doc", converted.Path());
      converted.ReplaceTarget(target);
    } else {
      TSaveFile temp(target, false);
      // WriteDocx returns after zip_close has succeeded, so the target is replaced by a finished
      // archive.
      WriteDocx(temp.Fd(), mainPart);
      temp.ReplaceTarget(target);
    }
  } catch (const std::exception& e) { fail(e.what()); }
}

// Writes the package as a .docx into the open `file` (replaced whole).
void TZipPackage::WriteDocx(int file, IPartSource& mainPart) {
  // Which parts stay: a .docx carries no macros, and whatever refers to them goes too.
  std::set<std::string> dropped;
  for (const auto& e : fEntries)
    if (e.name != fMainPart && IsOneOf(ContentType(e.name), kMacroTypes)) dropped.insert(e.name);
  // Runs over a copy because the loop adds to the set. It brings in the relationships of each
  // dropped part, which would otherwise be left describing a part that is gone.
  for (const auto& name : std::set<std::string>(dropped))
    if (const TEntry* rels = Find(RelationshipsPartOf(name))) dropped.insert(rels->name);
  for (const auto& [name, content] : fReplaced)
    if (dropped.count(name)) dropped.erase(name);  // the caller asked for it explicitly

  // A deque because adding to its end does not move the strings already in it, and libzip keeps
  // pointers to their bytes. It is declared before `out`, so it also outlives the archive.
  std::deque<std::string> buffers;  // content libzip reads when the archive is closed
  std::map<std::string, std::string> rewritten;

  const std::string mainType = ContentType(fMainPart);
  // True for a template or a macro-enabled document, whose main part has to be declared anew as a
  // plain document.
  const bool retype = mainType != kDocumentType;
  if (retype || !dropped.empty() || fReplaced.count(kContentTypesPart)) {
    std::string text = CurrentPart(kContentTypesPart);
    if (retype || !dropped.empty()) {
      pugi::xml_document types;
      if (!types.load_buffer(text.data(), text.size(), kParseOptions))
        throw Exception("[Content_Types].xml is malformed");
      auto root = types.document_element();
      bool mainOverridden = false;
      // Extensions of staying parts that depend on a default type. If "vbaProject.bin" goes but
      // another ".bin" part without an override stays, the default for "bin" has to stay as well.
      std::set<std::string> keptExtensionsWithoutOverride;
      for (const auto& e : fEntries)
        if (!dropped.count(e.name) && !fOverrides.count(Lower(e.name)))
          keptExtensionsWithoutOverride.insert(Extension(e.name));
      for (auto node = root.first_child(); node;) {
        // Taken before the node may be removed, since a removed node no longer leads to its
        // sibling.
        auto next = node.next_sibling();
        std::string kind = node.name();
        if (kind == "Override") {
          std::string part = ResolvePartName("", node.attribute("PartName").value());
          if (SameText(part, fMainPart)) {
            node.attribute("ContentType").set_value(kDocumentType);
            mainOverridden = true;
          } else if (const TEntry* e = Find(part); e && dropped.count(e->name)) {
            root.remove_child(node);
          }
        } else if (kind == "Default" && IsOneOf(node.attribute("ContentType").value(), kMacroTypes) &&
                   !keptExtensionsWithoutOverride.count(Lower(node.attribute("Extension").value()))) {
          root.remove_child(node);
        }
        node = next;
      }
      // The main part had its type from a default for its extension. Changing that default would
      // retype other parts, so the main part gets an override of its own.
      if (retype && !mainOverridden) {
        auto over = root.append_child("Override");
        over.append_attribute("PartName").set_value(("/" + fMainPart).c_str());
        over.append_attribute("ContentType").set_value(kDocumentType);
      }
      text = Serialize(types);
    }
    // Replaced content types end up here even when nothing in them had to change, so there is one
    // place to take them from when writing.
    rewritten[kContentTypesPart] = std::move(text);
  }

  // Relationships that point at a dropped part are removed from the parts that keep them.
  if (!dropped.empty()) {
    for (const auto& e : fEntries) {
      if (dropped.count(e.name) || Extension(e.name) != "rels") continue;
      std::string text = CurrentPart(e.name);
      // A quick look for the bare file name, "vbaProject.bin" for "word/vbaProject.bin", saves
      // parsing relationships that do not mention it. A chance match costs a parse and no more, as
      // the targets are resolved exactly below.
      bool mentions = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& d) {
        return text.find(d.substr(d.rfind('/') + 1)) != std::string::npos;
      });
      if (!mentions) continue;
      // One the host cannot read is kept as it is.
      pugi::xml_document rels;
      if ((ReadsAsUtf8(text) && FindUtf8Fault(text)) || !rels.load_buffer(text.data(), text.size(), kParseOptions))
        continue;
      try {
        CheckPartTree(e.name, rels);
      } catch (const Exception&) { continue; }
      // Targets are relative to the part that owns the relationships, not to the .rels part:
      // "word/_rels/document.xml.rels" gives "word/". For the package's own relationships the base
      // is empty.
      const std::string base = FolderOf(SourceOfRelationships(e.name));
      bool changed = false;
      auto root = rels.document_element();
      for (auto rel = root.first_child(); rel;) {
        auto next = rel.next_sibling();
        // An external target is an address, and resolving it as a part name could hit a dropped
        // part by chance.
        if (!SameText(rel.attribute("TargetMode").value(), "External")) {
          const TEntry* t = Find(ResolvePartName(base, rel.attribute("Target").value()));
          if (t && dropped.count(t->name)) {
            root.remove_child(rel);
            changed = true;
          }
        }
        rel = next;
      }
      // Without a change the part is not listed here, so it can still be copied in its compressed
      // form.
      if (changed) rewritten[e.name] = Serialize(rels);
    }
  }

  // Declared before `out`, because libzip may call WriteToFile up to the moment the archive is
  // closed or discarded.
  TFileTarget fileTarget;
  fileTarget.fd = file;
  zip_error_init(&fileTarget.error);
  struct TTargetFini {
    zip_error_t* e;
    ~TTargetFini() { zip_error_fini(e); }
  } targetFini{&fileTarget.error};
  TZipHandle out;
  {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* target = zip_source_function_create(WriteToFile, &fileTarget, &ze);
    if (target) out.reset(zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &ze));
    std::string why = ZipMessage(&ze);
    zip_error_fini(&ze);
    if (!out) {
      // libzip takes over the source only when opening succeeds, so after a failure it is still
      // ours to free.
      if (target) zip_source_free(target);
      throw Exception("cannot create the archive (" + why + ")");
    }
  }
  auto addBuffer = [&](const std::string& name, std::string content, time_t mtime) {
    buffers.push_back(std::move(content));
    // The last argument, 0, means that libzip neither copies nor frees the bytes, hence the buffer
    // kept in the deque.
    zip_source_t* src = zip_source_buffer(out.get(), buffers.back().data(), buffers.back().size(), 0);
    zip_int64_t idx = src ? zip_file_add(out.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    // A successful zip_file_add hands the source to the archive. After a failure it has to be
    // freed here, and freeing it after a success would free it twice.
    if (idx < 0) {
      if (src) zip_source_free(src);
      throw Exception("cannot add \"" + name + "\" (" + ZipMessage(out.get()) + ")");
    }
    zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kCompressionLevel);
    // A time of 0 means none is known, and libzip then sets its own.
    if (mtime) zip_file_set_mtime(out.get(), static_cast<zip_uint64_t>(idx), mtime, 0);
  };

  // Declared outside addEntry because StreamPart uses it during zip_close, long after addEntry has
  // returned.
  TStreamedPart streamed;
  streamed.source = &mainPart;
  streamed.level = kCompressionLevel;
  zip_error_init(&streamed.error);
  struct TErrorFini {
    zip_error_t* e;
    ~TErrorFini() { zip_error_fini(e); }
  } errorFini{&streamed.error};

  // The order of the cases matters. The main part comes from the caller's source even if fReplaced
  // also holds it, and rewritten text goes before fReplaced because it was made from that very
  // text with the dropped parts taken out.
  auto addEntry = [&](const TEntry& e) {
    if (e.name == fMainPart) {
      zip_source_t* src = zip_source_function(out.get(), StreamPart, &streamed);
      zip_int64_t idx = src ? zip_file_add(out.get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
      if (idx < 0) {
        if (src) zip_source_free(src);
        throw Exception("cannot add \"" + e.name + "\" (" + ZipMessage(out.get()) + ")");
      }
      zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kCompressionLevel);
      return;
    }
    if (auto it = rewritten.find(e.name); it != rewritten.end())
      return addBuffer(e.name, std::move(it->second), e.mtime);
    if (auto it = fReplaced.find(e.name); it != fReplaced.end()) return addBuffer(e.name, it->second, e.mtime);
    // Untouched: its compressed bytes go across as they are, under the same method.
    zip_source_t* src = zip_source_zip(out.get(), fZip.get(), e.index, ZIP_FL_COMPRESSED, 0, 0);
    zip_int64_t idx = src ? zip_file_add(out.get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      throw Exception("cannot copy \"" + e.name + "\" (" + ZipMessage(out.get()) + ")");
    }
    // The method has to be the one the bytes are already packed with; another would make libzip
    // unpack and pack them again.
    zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(idx), e.method, 0);
    if (e.mtime) zip_file_set_mtime(out.get(), static_cast<zip_uint64_t>(idx), e.mtime, 0);
  };

  // [Content_Types].xml first: file sniffers look only at the first entries.
  const TEntry* typesEntry = Find(kContentTypesPart);
  // The content types were either rewritten above or are copied like any other entry. They are
  // skipped in the loop below by address, so they are not added twice.
  if (auto it = rewritten.find(kContentTypesPart); it != rewritten.end())
    addBuffer(kContentTypesPart, std::move(it->second), typesEntry ? typesEntry->mtime : 0);
  else if (typesEntry) addEntry(*typesEntry);
  rewritten.erase(kContentTypesPart);
  for (const auto& e : fEntries)
    if (&e != typesEntry && !dropped.count(e.name)) addEntry(e);
  // Parts without an entry in the source archive come last. The others were written in their
  // entry's place above.
  for (const auto& [name, content] : fReplaced)
    if (!Find(name)) addBuffer(name, content, 0);

  if (zip_close(out.get()) != 0) {
    // libzip's own message would just say that reading failed, so the exception kept from the
    // source is raised with its original type and text.
    if (streamed.failure) std::rethrow_exception(streamed.failure);
    throw Exception("cannot write the archive (" + ZipMessage(out.get()) + ")");
  }
  // After a failed zip_close the archive still exists and TZipDeleter discards it; after a
  // successful one discarding would free it a second time.
  out.release();  // zip_close freed it
}

}  // namespace

namespace {
// Words a refusal as TZipPackage::Refuse does, for the checks made outside a package.
[[noreturn]] void RefuseOpen(const std::string& path, const std::string& cause) {
  throw EAutomationError("Cannot open \"" + path + "\": " + cause);
}
}  // namespace

void TPackage::UseNamedTemporaries(bool value) { TSaveFile::UseNamedTemporaries(value); }

// The first bytes decide how the file is read, not its extension. A zip archive is loaded
// directly, a Word 97-2003 file goes through LibreOffice first, and all else is refused with the
// reason.
std::unique_ptr<TPackage> TPackage::Open(const std::string& path, const TPackageLimits& limits) {
  auto refuse = [&](const std::string& cause) { RefuseOpen(path, cause); };
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) refuse("the file does not exist");
  if (fs::is_directory(status)) refuse("it is a folder, not a file");
  if (!fs::is_regular_file(status)) refuse("it is not a regular file");

  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(std::string("the file cannot be read (") + std::strerror(errno) + ")");
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A file shorter than 8 bytes makes the read fail, but gcount still tells how many bytes
  // arrived, and the checks below go by that.
  const auto got = static_cast<size_t>(in.gcount());
  in.close();
  if (got == 0) refuse("the file is empty");

  // The package is given the user's path for its messages, so a refusal names that file even when
  // a converted copy is what gets loaded.
  auto package = std::make_unique<TZipPackage>(path, limits);
  if (got >= 4 && head[0] == 'P' && head[1] == 'K') {
    package->Load(path);
    return package;
  }
  if (got == 8 && std::memcmp(head, kOleSignature, 8) == 0) {
    // The cases that refuse call RefuseOpen and not the lambda, because RefuseOpen is declared
    // noreturn and so no case runs on into the next.
    switch (ClassifyOleFile(path)) {
      case TOleKind::EncryptedPackage:
        RefuseOpen(path, "the document is protected by a password; save it without one and try again");
      case TOleKind::WordDocument: {
        // Word 97-2003: LibreOffice turns it into a .docx, which is then read as any other.
        std::string tmpDir = (fs::temp_directory_path() / "docmill-doc-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in tmpDir itself, so the path of the
        // converted file can be built only afterwards.
        if (!mkdtemp(tmpDir.data()))
          refuse(std::string("cannot create a temporary folder (") + std::strerror(errno) + ")");
        const fs::path converted = fs::path(tmpDir) / "document.docx";
        // A refusal by Load is already fully worded and is passed on as it is; other errors get
        // the path and the kind of document put in front. The temporary folder is removed either
        // way.
        try {
          ConvertDocument(path, "docx", converted);
          package->Load(converted);
        } catch (const EAutomationError&) {
          fs::remove_all(tmpDir, ec);
          throw;
        } catch (const std::exception& e) {
          fs::remove_all(tmpDir, ec);
          refuse(std::string("it is a Word 97-2003 document and ") + e.what());
        }
        // libzip keeps the file open, so the folder can go now.
        fs::remove_all(tmpDir, ec);
        return package;
      }
      case TOleKind::Other: RefuseOpen(path, "an OLE compound file that is not a Word document");
      case TOleKind::Damaged: RefuseOpen(path, "a damaged OLE compound file");
    }
  }
  // Shows what the file really starts with, for example "25 50 44 46" for a PDF under a wrong
  // name. Bytes a very short file does not have are shown as 00.
  char bytes[40];
  std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", head[0], got > 1 ? head[1] : 0, got > 2 ? head[2] : 0,
                got > 3 ? head[3] : 0);
  RefuseOpen(path, std::string("not a zip archive (it starts with the bytes ") + bytes + ")");
}

}  // namespace docmill::dochost
