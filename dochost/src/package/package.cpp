// The .docx package on libzip. Reading checks the zip's declared sizes against the limits
// before anything is inflated and counts again while inflating, since a hostile archive can
// declare whatever it likes. Writing copies every untouched part's compressed bytes as they
// were, streams the main part from its source, and replaces the target only once the new
// file is complete and on disk.
#include "package/package.h"

#include <stdlib.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "conversion/converter.h"
#include "package/part_names.h"
#include "package/save_file.h"
#include "xml/xml_limits.h"
#include "package/zip_handles.h"
#include "package/zip_writer.h"
#include "docmill/dochost/automation.h"

namespace docmill::dochost {

namespace fs = std::filesystem;

using automation::EAutomationError;

namespace {

constexpr const char* kDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr const char* kMainTypes[] = {
    kDocumentType,
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};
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
constexpr uint64_t kRatioFloor = uint64_t{1} << 20;
constexpr size_t kChunk = 64 * 1024;

std::string Mebibytes(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool IsOneOf(const std::string& value, const auto& list) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* s) { return value == s; });
}

// Writes pugixml output into a string.
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

std::string Serialize(const pugi::xml_document& doc) {
  TStringWriter writer;
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

// The entry names exactly as the central directory records them, in its order; empty when
// the directory cannot be read this simply (zip64, damage). libzip prefers the Info-ZIP
// Unicode Path extra field over a recorded name, but the readers documents are made for
// (LibreOffice, python-docx) go by the recorded name, so a package that gives an entry a
// second name must be read by the first.
// `read` fills its string with the bytes at an offset of the zip, whose length is `size`.
template <class Read>
std::vector<std::string> RecordedNames(uint64_t size, Read&& read) {
  const uint64_t tail = std::min<uint64_t>(size, 22 + 65535);
  std::string buf(tail, '\0');
  if (!read(size - tail, buf)) return {};
  auto u16 = [](const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
  };
  auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); };
  size_t eocd = buf.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || eocd + 22 > buf.size()) return {};
  const uint32_t count = u16(buf, eocd + 10), dirSize = u32(buf, eocd + 12), dirOffset = u32(buf, eocd + 16);
  if (count == 0xFFFF || dirOffset == 0xFFFFFFFF || uint64_t{dirOffset} + dirSize > size) return {};
  std::string dir(dirSize, '\0');
  if (!read(dirOffset, dir)) return {};
  std::vector<std::string> names;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return {};
    const size_t nameLength = u16(dir, at + 28), extra = u16(dir, at + 30), comment = u16(dir, at + 32);
    if (at + 46 + nameLength > dir.size()) return {};
    names.push_back(dir.substr(at + 46, nameLength));
    at += 46 + nameLength + extra + comment;
  }
  return names;
}

std::vector<std::string> RecordedNames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  return RecordedNames(size, [&](uint64_t at, std::string& out) {
    in.seekg(static_cast<std::streamoff>(at));
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(in);
  });
}

std::vector<std::string> RecordedNames(const std::string& bytes) {
  return RecordedNames(bytes.size(), [&](uint64_t at, std::string& out) {
    if (at + out.size() > bytes.size()) return false;
    out.assign(bytes, static_cast<size_t>(at), out.size());
    return true;
  });
}

struct TEntry {
  std::string name;
  zip_uint64_t index = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  int32_t method = ZIP_CM_STORE;
  time_t mtime = 0;
};

class TZipPackage final : public TPackage {
 public:
  TZipPackage(std::string displayPath, const TPackageLimits& limits)
      : fDisplay(std::move(displayPath)), fLimits(limits) {}

  // Reads the zip at `zipPath`, checks it against the limits and finds the main part.
  void Load(const fs::path& zipPath);
  // The same for a zip held in memory, which the package keeps.
  void Load(std::shared_ptr<const std::string> bytes);
  std::unique_ptr<TPackage> Copy() const override;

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
  using TPackage::Save;
  void Save(const std::string& path, IPartSource& mainPart, const TSaveOptions& options) override;

 private:
  [[noreturn]] void Refuse(const std::string& cause) const {
    throw EAutomationError("Cannot open \"" + fDisplay + "\": " + cause);
  }
  void ReadEntries(std::vector<std::string> recorded);
  void ReadContentTypes();
  void ReadMainPart();
  const TEntry* Find(const std::string& name) const;
  std::string Inflate(const TEntry& entry) const;
  void LoadXml(const TEntry& entry, const std::string& display, pugi::xml_document& xml) const;
  std::string CurrentPart(const std::string& name) const;
  void SaveConverted(const fs::path& target, const std::string& format, IPartSource& mainPart,
                     const TSaveOptions& options) const;
  void WriteDocx(int file, IPartSource& mainPart) const;
  std::set<std::string> DroppedParts() const;
  std::optional<std::string> RewrittenContentTypes(const std::set<std::string>& dropped) const;
  std::map<std::string, std::string> RewrittenRelationships(const std::set<std::string>& dropped) const;
  void AddEntries(TZipWriter& zip, const std::set<std::string>& dropped, std::optional<std::string> types,
                  std::map<std::string, std::string> relationships, IPartSource& mainPart) const;

  std::string fDisplay;
  TPackageLimits fLimits;
  // The zip's bytes when it is read from memory (fZip reads them), else null.
  std::shared_ptr<const std::string> fBytes;
  TZipHandle fZip;
  std::vector<TEntry> fEntries;
  std::map<std::string, size_t> fByLowerName;
  std::string fMainPart;
  std::map<std::string, std::string> fReplaced;
  // The main part inflated while opening (which checks it against the limits), handed over
  // on the first ReadPart so that it is not inflated twice.
  mutable std::optional<std::string> fMainCache;
  // Content types: overrides by lower-case part name, defaults by lower-case extension.
  std::map<std::string, std::string> fOverrides;
  std::map<std::string, std::string> fDefaults;
};

const TEntry* TZipPackage::Find(const std::string& name) const {
  std::string key = Lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  auto it = fByLowerName.find(key);
  return it == fByLowerName.end() ? nullptr : &fEntries[it->second];
}

std::vector<std::string> TZipPackage::PartNames() const {
  std::vector<std::string> names;
  for (const auto& e : fEntries) names.push_back(e.name);
  for (const auto& [name, content] : fReplaced)
    if (!Find(name)) names.push_back(name);
  return names;
}

std::string TZipPackage::Inflate(const TEntry& entry) const {
  const std::string where = "the part \"" + entry.name + "\" ";
  if (entry.size > fLimits.MaxPartSize)
    Refuse(where + "unpacks to " + Mebibytes(entry.size) + ", more than the limit of " +
           Mebibytes(fLimits.MaxPartSize));
  TZipFileHandle file(zip_fopen_index(fZip.get(), entry.index, 0));
  if (!file) Refuse(where + "cannot be read (" + ZipMessage(fZip.get()) + ")");
  std::string out;
  out.reserve(static_cast<size_t>(entry.size));
  char buffer[kChunk];
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) Refuse(where + "is damaged (" + zip_error_strerror(zip_file_get_error(file.get())) + ")");
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    const uint64_t count = out.size();
    if (count > entry.size)
      Refuse(where + "unpacks to more than its declared " + Mebibytes(entry.size) + " (a damaged or hostile archive)");
    if (count > kRatioFloor && count / std::max<uint64_t>(entry.compressedSize, 1) > fLimits.MaxRatio)
      Refuse(where + "unpacks more than " + std::to_string(fLimits.MaxRatio) + " times its packed size (a zip bomb?)");
  }
  return out;
}

std::string TZipPackage::ReadPart(const std::string& name) const {
  const TEntry* entry = Find(name);
  if (auto it = fReplaced.find(entry ? entry->name : name); it != fReplaced.end()) return it->second;
  if (!entry) Refuse("it has no part \"" + name + "\"");
  if (entry->name == fMainPart && fMainCache) {
    std::string bytes = std::move(*fMainCache);
    fMainCache.reset();
    return bytes;
  }
  return Inflate(*entry);
}

// Inflates and parses an XML part; one that is malformed, not the UTF-8 it claims to be or
// nested too deep is refused.
void TZipPackage::LoadXml(const TEntry& entry, const std::string& display, pugi::xml_document& xml) const {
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

std::string TZipPackage::CurrentPart(const std::string& name) const {
  if (auto it = fReplaced.find(name); it != fReplaced.end()) return it->second;
  const TEntry* entry = Find(name);
  return entry ? Inflate(*entry) : std::string();
}

std::string TZipPackage::ContentType(const std::string& name) const {
  std::string key = Lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  if (auto it = fOverrides.find(key); it != fOverrides.end()) return it->second;
  if (auto it = fDefaults.find(Extension(key)); it != fDefaults.end()) return it->second;
  return {};
}

void TZipPackage::Load(const fs::path& zipPath) {
  int error = 0;
  fZip.reset(zip_open(zipPath.c_str(), ZIP_RDONLY, &error));
  if (!fZip) Refuse("a damaged zip archive (" + TZipError(error).Message() + ")");
  ReadEntries(RecordedNames(zipPath));
  ReadContentTypes();
  ReadMainPart();
}

namespace {

// An archive over bytes that stay the caller's and must outlive it.
zip_t* OpenZipBytes(const std::string& bytes, TZipError& error) {
  TZipSourceHandle source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, error.Get()));
  if (!source) return nullptr;
  zip_t* zip = zip_open_from_source(source.get(), ZIP_RDONLY, error.Get());
  if (zip) (void)source.release();  // the archive has it now
  return zip;
}

}  // namespace

void TZipPackage::Load(std::shared_ptr<const std::string> bytes) {
  fBytes = std::move(bytes);
  TZipError error;
  fZip.reset(OpenZipBytes(*fBytes, error));
  if (!fZip) Refuse("a damaged zip archive (" + error.Message() + ")");
  ReadEntries(RecordedNames(*fBytes));
  ReadContentTypes();
  ReadMainPart();
}

// What was read and checked is taken over as it stands; only the archive's own reading
// state is made anew, over the same bytes.
std::unique_ptr<TPackage> TZipPackage::Copy() const {
  if (!fBytes) throw EAutomationError("Cannot copy \"" + fDisplay + "\": it was not read into memory");
  auto copy = std::make_unique<TZipPackage>(fDisplay, fLimits);
  copy->fBytes = fBytes;
  TZipError error;
  copy->fZip.reset(OpenZipBytes(*fBytes, error));
  if (!copy->fZip) Refuse("a damaged zip archive (" + error.Message() + ")");
  copy->fEntries = fEntries;
  copy->fByLowerName = fByLowerName;
  copy->fMainPart = fMainPart;
  copy->fMainCache = fMainCache;
  copy->fOverrides = fOverrides;
  copy->fDefaults = fDefaults;
  return copy;
}

// Lists the entries with what the zip declares of them, refusing a package over the limits
// before anything is inflated.
void TZipPackage::ReadEntries(std::vector<std::string> recorded) {
  zip_t* zip = fZip.get();
  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) Refuse("a damaged zip archive (" + ZipMessage(zip) + ")");
  if (static_cast<uint64_t>(count) > fLimits.MaxParts)
    Refuse("it holds " + std::to_string(count) + " parts, more than the limit of " + std::to_string(fLimits.MaxParts));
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
    if (entry.size > kRatioFloor && entry.size / std::max<uint64_t>(entry.compressedSize, 1) > fLimits.MaxRatio)
      Refuse("the part \"" + entry.name + "\" unpacks more than " + std::to_string(fLimits.MaxRatio) +
             " times its packed size (a zip bomb?)");
    total += entry.size;
    if (total > fLimits.MaxTotalSize)
      Refuse("its parts unpack to more than the limit of " + Mebibytes(fLimits.MaxTotalSize));
    // A second entry of the same name is unreachable, as in every reader, and not written back.
    if (!fByLowerName.emplace(Lower(entry.name), fEntries.size()).second) continue;
    fEntries.push_back(std::move(entry));
  }
}

void TZipPackage::ReadContentTypes() {
  const TEntry* typesEntry = Find(kContentTypesPart);
  if (!typesEntry) Refuse("it has no [Content_Types].xml, so it is not a Word document");
  pugi::xml_document types;
  LoadXml(*typesEntry, kContentTypesPart, types);
  for (auto node : types.document_element().children()) {
    std::string kind = node.name();
    if (kind == "Override")
      fOverrides[Lower(ResolvePartName("", node.attribute("PartName").value()))] =
          node.attribute("ContentType").value();
    else if (kind == "Default")
      fDefaults[Lower(node.attribute("Extension").value())] = node.attribute("ContentType").value();
  }
}

// Finds the main part through _rels/.rels, checks its type and inflates it.
void TZipPackage::ReadMainPart() {
  const TEntry* relsEntry = Find("_rels/.rels");
  if (!relsEntry) Refuse("it has no _rels/.rels, so its main document part cannot be found");
  pugi::xml_document rels;
  LoadXml(*relsEntry, "_rels/.rels", rels);
  std::string target;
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

void TZipPackage::Save(const std::string& path, IPartSource& mainPart, const TSaveOptions& options) {
  const fs::path target(path);
  auto fail = [&](const std::string& cause) -> void {
    throw EAutomationError("Cannot save \"" + path + "\": " + cause);
  };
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
    if (pdf || oldFormat) return SaveConverted(target, pdf ? "pdf" : "doc", mainPart, options);
    TSaveFile temp(target, options.NamedTemporaryFile);
    WriteDocx(temp.Fd(), mainPart);
    temp.ReplaceTarget(target, options.Flush);
  } catch (const std::exception& e) { fail(e.what()); }
}

// LibreOffice converts a complete .docx, and needs both files by name; the result replaces
// the target as any save does, so a failed or timed-out conversion leaves no partial file
// behind. A PDF is laid out, which takes the longer the larger the document.
void TZipPackage::SaveConverted(const fs::path& target, const std::string& format, IPartSource& mainPart,
                                const TSaveOptions& options) const {
  TSaveFile docx(target.parent_path() / (target.filename().string() + ".docx"), true);
  WriteDocx(docx.Fd(), mainPart);
  TSaveFile converted(target, true);
  if (format == "pdf") {
    std::error_code sizeError;
    const std::uintmax_t bytes = fs::file_size(docx.Path(), sizeError);
    ConvertDocument(docx.Path(), format, converted.Path(),
                    PdfConversionTimeLimit(options.ConversionTimeLimit, sizeError ? 0 : bytes));
  } else {
    ConvertDocument(docx.Path(), format, converted.Path(), ConversionTimeLimit(options.ConversionTimeLimit));
  }
  converted.ReplaceTarget(target);
}

// Writes the package as a .docx into the open `file` (replaced whole).
void TZipPackage::WriteDocx(int file, IPartSource& mainPart) const {
  const std::set<std::string> dropped = DroppedParts();
  std::optional<std::string> types = RewrittenContentTypes(dropped);
  std::map<std::string, std::string> relationships = RewrittenRelationships(dropped);
  TZipWriter zip(file);
  AddEntries(zip, dropped, std::move(types), std::move(relationships), mainPart);
  zip.Commit();
}

// Which parts stay out: a .docx carries no macros, and whatever refers to them goes too.
std::set<std::string> TZipPackage::DroppedParts() const {
  std::set<std::string> dropped;
  for (const auto& e : fEntries)
    if (e.name != fMainPart && IsOneOf(ContentType(e.name), kMacroTypes)) dropped.insert(e.name);
  for (const auto& name : std::set<std::string>(dropped))
    if (const TEntry* rels = Find(RelationshipsPartOf(name))) dropped.insert(rels->name);
  for (const auto& [name, content] : fReplaced)
    if (dropped.count(name)) dropped.erase(name);  // the caller asked for it explicitly
  return dropped;
}

// [Content_Types].xml as it is written when that differs from the entry read: the main part
// gets the document type, the dropped parts lose their overrides and the macro defaults no
// kept part needs, or the caller replaced it.
std::optional<std::string> TZipPackage::RewrittenContentTypes(const std::set<std::string>& dropped) const {
  const bool retype = ContentType(fMainPart) != kDocumentType;
  if (!retype && dropped.empty()) {
    if (auto it = fReplaced.find(kContentTypesPart); it != fReplaced.end()) return it->second;
    return std::nullopt;
  }
  const std::string text = CurrentPart(kContentTypesPart);
  pugi::xml_document types;
  if (!types.load_buffer(text.data(), text.size(), kParseOptions)) throw Exception("[Content_Types].xml is malformed");
  auto root = types.document_element();
  bool mainOverridden = false;
  std::set<std::string> keptExtensionsWithoutOverride;
  for (const auto& e : fEntries)
    if (!dropped.count(e.name) && !fOverrides.count(Lower(e.name)))
      keptExtensionsWithoutOverride.insert(Extension(e.name));
  for (auto node = root.first_child(); node;) {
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
  if (retype && !mainOverridden) {
    auto over = root.append_child("Override");
    over.append_attribute("PartName").set_value(("/" + fMainPart).c_str());
    over.append_attribute("ContentType").set_value(kDocumentType);
  }
  return Serialize(types);
}

// The relationship parts that pointed at a dropped part, without those relationships. One
// the host cannot read is kept as it is.
std::map<std::string, std::string> TZipPackage::RewrittenRelationships(const std::set<std::string>& dropped) const {
  std::map<std::string, std::string> rewritten;
  if (dropped.empty()) return rewritten;
  for (const auto& e : fEntries) {
    if (dropped.count(e.name) || Extension(e.name) != "rels") continue;
    std::string text = CurrentPart(e.name);
    bool mentions = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& d) {
      return text.find(d.substr(d.rfind('/') + 1)) != std::string::npos;
    });
    if (!mentions) continue;
    pugi::xml_document rels;
    if ((ReadsAsUtf8(text) && FindUtf8Fault(text)) || !rels.load_buffer(text.data(), text.size(), kParseOptions))
      continue;
    try {
      CheckPartTree(e.name, rels);
    } catch (const Exception&) { continue; }
    const std::string base = FolderOf(SourceOfRelationships(e.name));
    bool changed = false;
    auto root = rels.document_element();
    for (auto rel = root.first_child(); rel;) {
      auto next = rel.next_sibling();
      if (!SameText(rel.attribute("TargetMode").value(), "External")) {
        const TEntry* t = Find(ResolvePartName(base, rel.attribute("Target").value()));
        if (t && dropped.count(t->name)) {
          root.remove_child(rel);
          changed = true;
        }
      }
      rel = next;
    }
    if (changed) rewritten[e.name] = Serialize(rels);
  }
  return rewritten;
}

// Every part that stays, [Content_Types].xml first (file sniffers look only at the first
// entries), then the others in the order read, then the parts the caller added.
void TZipPackage::AddEntries(TZipWriter& zip, const std::set<std::string>& dropped, std::optional<std::string> types,
                             std::map<std::string, std::string> relationships, IPartSource& mainPart) const {
  auto add = [&](const TEntry& e) {
    // The template's date, as every other part keeps its own: the same input gives the same bytes.
    if (e.name == fMainPart) return zip.AddStreamed(e.name, mainPart, kCompressionLevel, e.mtime);
    if (auto it = relationships.find(e.name); it != relationships.end())
      return zip.AddBuffer(e.name, std::move(it->second), kCompressionLevel, e.mtime);
    if (auto it = fReplaced.find(e.name); it != fReplaced.end())
      return zip.AddBuffer(e.name, it->second, kCompressionLevel, e.mtime);
    // Untouched: its compressed bytes go across as they are, under the same method.
    zip.AddCopy(e.name, fZip.get(), e.index, e.method, e.mtime);
  };
  const TEntry* typesEntry = Find(kContentTypesPart);
  if (types) zip.AddBuffer(kContentTypesPart, std::move(*types), kCompressionLevel, typesEntry ? typesEntry->mtime : 0);
  else if (typesEntry) add(*typesEntry);
  for (const auto& e : fEntries)
    if (&e != typesEntry && !dropped.count(e.name)) add(e);
  for (const auto& [name, content] : fReplaced)
    if (!Find(name)) zip.AddBuffer(name, content, kCompressionLevel, 0);
}

}  // namespace

namespace {

[[noreturn]] void RefuseOpen(const std::string& path, const std::string& cause) {
  throw EAutomationError("Cannot open \"" + path + "\": " + cause);
}

// Word 97-2003: LibreOffice turns it into a .docx in a folder of its own, which is then read
// as any other. libzip keeps the file open, so the folder goes once it is read.
void LoadConverted(TZipPackage& package, const std::string& path, int timeLimit) {
  std::string folder = (fs::temp_directory_path() / "docmill-doc-XXXXXX").string();
  if (!mkdtemp(folder.data()))
    RefuseOpen(path, std::string("cannot create a temporary folder (") + std::strerror(errno) + ")");
  struct TRemove {
    const std::string& folder;
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remove{folder};
  try {
    const fs::path converted = fs::path(folder) / "document.docx";
    ConvertDocument(path, "docx", converted, ConversionTimeLimit(timeLimit));
    package.Load(converted);
  } catch (const EAutomationError&) { throw; } catch (const std::exception& e) {
    RefuseOpen(path, std::string("it is a Word 97-2003 document and ") + e.what());
  }
}

}  // namespace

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
  const auto got = static_cast<size_t>(in.gcount());
  in.close();
  if (got == 0) refuse("the file is empty");

  auto package = std::make_unique<TZipPackage>(path, limits);
  if (got >= 4 && head[0] == 'P' && head[1] == 'K') {
    package->Load(path);
    return package;
  }
  if (got == 8 && std::memcmp(head, kOleSignature, 8) == 0) {
    switch (ClassifyOleFile(path)) {
      case TOleKind::EncryptedPackage:
        RefuseOpen(path, "the document is protected by a password; save it without one and try again");
      case TOleKind::WordDocument: LoadConverted(*package, path, limits.ConversionTimeLimit); return package;
      case TOleKind::Other: RefuseOpen(path, "an OLE compound file that is not a Word document");
      case TOleKind::Damaged: RefuseOpen(path, "a damaged OLE compound file");
    }
  }
  char bytes[40];
  std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X", head[0], got > 1 ? head[1] : 0, got > 2 ? head[2] : 0,
                got > 3 ? head[3] : 0);
  RefuseOpen(path, std::string("not a zip archive (it starts with the bytes ") + bytes + ")");
}

std::unique_ptr<TPackage> TPackage::OpenInMemory(const std::string& path, const TPackageLimits& limits) {
  auto refuse = [&](const std::string& cause) { RefuseOpen(path, cause); };
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) refuse("the file does not exist");
  if (!fs::is_regular_file(status)) refuse("it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(std::string("the file cannot be read (") + std::strerror(errno) + ")");
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) refuse(std::string("the file cannot be read (") + std::strerror(errno) + ")");
  if (bytes->empty()) refuse("the file is empty");
  if (bytes->size() < 4 || (*bytes)[0] != 'P' || (*bytes)[1] != 'K')
    refuse("not a zip archive, so it cannot be held in memory (a Word 97-2003 document is read from its file)");
  auto package = std::make_unique<TZipPackage>(path, limits);
  package->Load(std::shared_ptr<const std::string>(std::move(bytes)));
  return package;
}

}  // namespace docmill::dochost
