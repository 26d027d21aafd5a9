// The OPC package behind a document: reads a .docx (.dotx, .docm, .dotm; .doc through the
// converter) with limits on what it unpacks, and writes it back with every part it did not
// change exactly as it was read. Internal to the document host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package/part_source.h"

namespace docmill::dochost {

struct TPackageLimits {
  // Largest unpacked size of one part and of all parts together; beyond it the package is
  // refused as a zip bomb would be.
  uint64_t MaxPartSize = uint64_t{2} << 30;
  uint64_t MaxTotalSize = uint64_t{4} << 30;
  // Largest ratio of unpacked to packed size of a part above 1 MiB.
  uint64_t MaxRatio = 1000;
  // Most entries a zip may hold.
  uint64_t MaxParts = 100000;
  // Seconds LibreOffice may take to turn a Word 97-2003 file into a .docx; 0: the converter's default.
  int ConversionTimeLimit = 0;
};

// How a save goes about it, where the application's options have a say.
struct TSaveOptions {
  // Seconds LibreOffice may take to make a .doc or lay out a .pdf; 0: the converter's default,
  // which for a PDF grows with the document.
  int ConversionTimeLimit = 0;
  // Writes a named temporary file, as on a file system without unnamed ones (for tests).
  bool NamedTemporaryFile =
      false;  // Whether the save waits until the file is on disk before it takes the name (either way it
  // takes the name only once it is whole).
  bool Flush = true;
};

class TPackage {
 public:
  // Opens the file and checks that it is a word-processing package: a readable zip with a
  // [Content_Types].xml and a main document part found through _rels/.rels. Raises
  // EAutomationError naming the file and the cause.
  static std::unique_ptr<TPackage> Open(const std::string& path, const TPackageLimits& limits = {});
  // As Open, for a .docx (not a .doc), but the whole file is read into memory first and the
  // package works from there: it can then be copied (Copy) without reading the file again.
  static std::unique_ptr<TPackage> OpenInMemory(const std::string& path, const TPackageLimits& limits = {});
  virtual ~TPackage() = default;

  // A package as this one was read, sharing its bytes in memory, with none of its replaced
  // parts; only for a package from OpenInMemory (another raises EAutomationError). Several
  // threads may copy one package at once while nobody changes or saves it.
  virtual std::unique_ptr<TPackage> Copy() const = 0;

  // The main document part's name inside the zip, for instance "word/document.xml".
  virtual const std::string& MainPartName() const = 0;
  virtual bool HasPart(const std::string& name) const = 0;
  virtual std::vector<std::string> PartNames() const = 0;
  // The part's unpacked bytes; raises EAutomationError when it is missing or over a limit.
  virtual std::string ReadPart(const std::string& name) const = 0;
  // The part's content type from [Content_Types].xml as read (its Override, else the
  // Default of its extension); empty when none applies.
  virtual std::string ContentType(const std::string& name) const = 0;
  // Replaces a part's content in what Save writes (the package read stays as it was).
  virtual void SetPart(const std::string& name, std::string content) = 0;

  // Writes the package as a document (.docx; .doc through the converter) to `path`,
  // atomically: a temporary file in the same folder (unnamed where the file system allows,
  // so that a killed save leaves nothing behind), then a rename. Temporary files that
  // earlier saves into the folder left when their process died are removed. The main part's content
  // comes from `mainPart`; a template's or macro-enabled main content type becomes the
  // document type and macro parts are left out.
  virtual void Save(const std::string& path, IPartSource& mainPart, const TSaveOptions& options) = 0;
  void Save(const std::string& path, IPartSource& mainPart) { Save(path, mainPart, TSaveOptions{}); }

  // The zlib level the main part is compressed with.
  static constexpr int kCompressionLevel = 6;
};

// What an OLE compound file (the container of Word 97-2003 files, and of password-protected
// .docx files) holds, read from its directory.
enum class TOleKind { WordDocument, EncryptedPackage, Other, Damaged };
inline constexpr unsigned char kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
TOleKind ClassifyOleFile(const std::string& path);

}  // namespace docmill::dochost
