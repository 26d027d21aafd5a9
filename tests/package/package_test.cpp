// The package layer: what Open refuses and how it says so, and what Save writes: untouched
// parts byte for byte, templates and macro-enabled files as plain documents, and never a
// half-written file in place of a good one.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "docmill/dochost/automation.h"
#include "conversion/converter.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "package/package.h"
#include "pinned_thread.h"
#include "test_support.h"
#include "xml/xml_limits.h"

namespace docmill::dochost {
namespace {

namespace fs = std::filesystem;
using automation::EAutomationError;
using namespace docmill::testing;

// The type expected of each saved main part, whatever type the input declared: the template and
// macro tests below start from the other three and must all end here.
constexpr const char* kDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr const char* kTemplateType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
constexpr const char* kMacroDocumentType = "application/vnd.ms-word.document.macroEnabled.main+xml";
constexpr const char* kMacroTemplateType = "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";

// Hands out a text in small pieces, as the model's serializer would; optionally fails after
// `failAfter` bytes.
class TTextSource : public IPartSource {
 public:
  // With the default `failAfter` of npos the source never fails, since the read position cannot
  // pass the text's length. The small default piece makes a save join many short reads, each of
  // which may end inside a tag or a character.
  explicit TTextSource(std::string text, size_t piece = 7, size_t failAfter = std::string::npos)
      : fText(std::move(text)), fPiece(piece), fFailAfter(failAfter) {}
  size_t Read(char* buffer, size_t size) override {
    // The limit is tested before a piece is copied, so the failure comes on the first read that
    // starts at or past it. With pieces of 4096 and a limit of 300000, 73 pieces give 299008, the
    // 74th is still handed out whole, and the next read throws at 303104, provided the caller's
    // buffer holds a full piece.
    if (fPos >= fFailAfter) throw EAutomationError("the serializer broke down");
    // The smallest of the caller's room, the piece and what is left. Once the text is used up this
    // is 0, which is how the reader learns of the end.
    size_t n = std::min({size, fPiece, fText.size() - fPos});
    std::memcpy(buffer, fText.data() + fPos, n);
    fPos += n;
    return n;
  }

 private:
  std::string fText;
  size_t fPiece;
  size_t fFailAfter;
  size_t fPos = 0;
};

// Leaves most of its text for the compressing threads to write: stretches of it, some side by
// side, between short runs it writes itself.
class TLaterSource : public IPartSource {
 public:
  explicit TLaterSource(std::string text) : fText(std::move(text)) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t n = std::min(size, fText.size() - fPos);
    std::memcpy(buffer, fText.data() + fPos, n);
    fPos += n;
    return n;
  }
  // Fills the block from a repeating cycle of three pieces: two stretches only recorded, then 301
  // bytes written at once. `fPiece` carries over between calls, so a block may start at any point
  // of the cycle.
  bool ReadBlock(TPartBlock& block, size_t size) override {
    static constexpr std::pair<bool, size_t> kPieces[] = {{true, 4999}, {true, 17}, {false, 301}};
    block.Clear();
    // The size is tested before each piece, not after, so a block can hold more than was asked
    // for. Asked for 5000, it takes 4999, then 17 more, and ends at 5016.
    for (size_t taken = 0; taken < size && fPos < fText.size(); fPiece = (fPiece + 1) % std::size(kPieces)) {
      const auto [later, length] = kPieces[fPiece];
      const size_t n = std::min(length, fText.size() - fPos);
      // A stretch is recorded as the place in `block.bytes` where it belongs, its start in the
      // text and its length. From the start of the text the first two are {0, 0, 4999} and {0,
      // 4999, 17}: they share a place, so their order in the list matters. After 301 direct bytes
      // the next is {301, 5317, 4999}.
      if (later) block.later.push_back({block.bytes.size(), fPos, n});
      else block.bytes.append(fText, fPos, n);
      fPos += n;
      taken += n;
    }
    // False only when nothing at all was put in the block, that is, at the end of the text. A
    // block may consist of recorded stretches with no bytes of its own, so both lists must be
    // looked at.
    return !block.bytes.empty() || !block.later.empty();
  }
  // Reads only `fText`, which does not change after construction, and leaves the read position
  // alone. It can therefore run on another thread while ReadBlock goes on to later blocks.
  void WriteLater(const TPartBlock::TLater& stretch, std::string& out) const override {
    out.append(fText, stretch.first, stretch.count);
  }

 private:
  std::string fText;
  size_t fPos = 0, fPiece = 0;
};

// Sets PATH for the life of the object.
class TScopedPath {
 public:
  explicit TScopedPath(const std::string& value) {
    // The value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* p = std::getenv("PATH")) fOld = p;
    setenv("PATH", value.c_str(), 1);
  }
  ~TScopedPath() { setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

struct TZipEntryInfo {
  std::string name;
  int32_t method = 0;
  std::string compressed;  // the entry's bytes as stored
};

// Lists the entries in archive order, which lets the tests check what comes first. An archive that
// cannot be opened gives an empty list, so a caller that relies on the entries must check that
// there are some.
std::vector<TZipEntryInfo> ZipEntries(const fs::path& path) {
  std::vector<TZipEntryInfo> out;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    TZipEntryInfo info{st.name, st.comp_method, {}};
    // ZIP_FL_COMPRESSED gives the stored bytes without inflating them. Comparing these shows that
    // an entry was copied as it was; a part unpacked and packed again could have the same content
    // and still differ here.
    if (zip_file_t* f = zip_fopen_index(zip, i, ZIP_FL_COMPRESSED)) {
      info.compressed.resize(st.comp_size);
      zip_fread(f, info.compressed.data(), st.comp_size);
      zip_fclose(f);
    }
    out.push_back(std::move(info));
  }
  zip_close(zip);
  return out;
}

// The result points into `entries`, so the vector must outlive it and must not change meanwhile.
// Names are compared exactly, case included.
const TZipEntryInfo* EntryNamed(const std::vector<TZipEntryInfo>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

std::string Bytes(size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. Such bytes
  // barely compress, much like those of a real image.
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// A document.xml whose text is `size` bytes of `fill`.
std::string LargeDocument(size_t size, char fill) { return DocumentXml(P(std::string(size, fill))); }

// Rewrites the uncompressed size recorded for `name` in the local and the central header.
void FakeDeclaredSize(const fs::path& path, const std::string& name, uint32_t size) {
  // The archive is edited as plain bytes, because a zip library would write the true size back.
  // The compressed data and its CRC stay as they are, so only the declared size is wrong.
  std::string zip = ReadFile(path);
  // The three offsets count from the start of a header's signature: the uncompressed size, the
  // length of the name, and the name itself.
  auto patch = [&](const std::string& signature, size_t sizeAt, size_t nameLengthAt, size_t nameAt) {
    for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      // The length is little-endian: for "word/document.xml" the bytes are 11 00, which gives 17.
      // The casts to uint8_t keep a byte of 0x80 or more from turning negative before the shift.
      uint16_t length =
          static_cast<uint8_t>(zip[at + nameLengthAt]) | (static_cast<uint8_t>(zip[at + nameLengthAt + 1]) << 8);
      // Comparing the header's whole name skips other entries, including those whose names merely
      // begin with the one wanted, and signature bytes that turn up by chance in compressed data.
      if (zip.compare(at + nameAt, length, name) != 0) continue;
      // Least significant byte first: 1000 is 0x3E8 and is written as E8 03 00 00.
      for (int i = 0; i < 4; ++i) zip[at + sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  // Both headers must be changed, since a reader may go by either. The offsets are those of the
  // zip format: the local header has its size at 22 and its name at 30, the central one at 24 and
  // 46.
  patch("PK\x03\x04", 22, 26, 30);
  patch("PK\x01\x02", 24, 28, 46);
  WriteFile(path, zip);
}

// A minimal document with parts the document model has no need to touch. The image alone, at 5000
// bytes, passes the total limit of 4000 used below while staying far under that case's limit for
// one part.
std::map<std::string, std::string> RichParts() {
  auto parts = MinimalParts(DocumentXml(P("Hello")));
  parts["word/media/image1.png"] = Bytes(5000, 1);
  parts["customXml/item1.xml"] = "<?xml version=\"1.0\"?><data>" + std::string(3000, 'x') + "</data>";
  parts["docProps/core.xml"] = "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"urn:x\"/>";
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Open: each kind of bad input is refused with a message naming the file and the cause.

struct TBadInput {
  const char* what;
  // Called with a path in a new folder where nothing exists yet. The missing-file case relies on
  // this by creating nothing, and the folder case by creating a directory there.
  std::function<void(const fs::path&)> make;
  std::string cause;  // what the message says after `Cannot open "<path>": `
  // A case that changes MaxPartSize is tried on TPackage::Open alone, because Documents.Add takes
  // no limits.
  TPackageLimits limits = {};
  // Points PATH at the case's own folder, which holds no soffice, so the result does not depend on
  // what the machine has installed.
  bool withoutConverter = false;
  // The package is sound and the document model refuses the main part (the cause is then
  // the model's wording, checked only for what it names).
  bool modelRefuses = false;
};

// Sets the three unpacking limits, sizes in bytes and the ratio as unpacked to packed size. The
// other fields keep their defaults.
TPackageLimits Limits(uint64_t part, uint64_t total, uint64_t ratio) {
  TPackageLimits l;
  l.MaxPartSize = part;
  l.MaxTotalSize = total;
  l.MaxRatio = ratio;
  return l;
}

TEST(PackageOpen, RefusesBadInputNamingTheFileAndTheCause) {
  // C3 announces a two-byte character, but a space follows. The expected offset is found by
  // searching the finished text, so it stays right if DocumentXml changes what it puts in front.
  const std::string badText = DocumentXml(P("caf\xC3 au lait"));
  // The byte sits inside an XML comment, so the markup itself is in order and only the check of
  // the encoding can refuse the part.
  const std::string badRels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<!-- \xBF --></Relationships>";
  std::string deepTypes = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  // With the enclosing Types element, 256 nested elements reach 257 levels, one more than allowed.
  // The tags are balanced, so that depth is the only thing wrong.
  for (int i = 0; i < 256; ++i) deepTypes += "<x>";
  for (int i = 0; i < 256; ++i) deepTypes += "</x>";
  deepTypes += "</Types>";
  const std::vector<TBadInput> cases = {
      {"zero bytes", [](const fs::path& p) { WriteFile(p, ""); }, "the file is empty"},
      {"not a zip", [](const fs::path& p) { WriteFile(p, "<html><body>Report</body></html>"); },
       "not a zip archive (it starts with the bytes 3C 68 74 6D)"},
      {"truncated zip",
       [](const fs::path& p) {
         // Half an archive still begins with a local header but has lost the central directory at
         // its end. It must therefore be called damaged, not something other than a zip.
         WriteDocx(p, P("Some text"));
         std::string zip = ReadFile(p);
         WriteFile(p, zip.substr(0, zip.size() / 2));
       },
       "a damaged zip archive ("},
      {"no content types",
       [](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         // The archive itself stays sound, so the refusal has to come from the missing entry and
         // say what that means for the user.
         parts.erase("[Content_Types].xml");
         WriteZip(p, parts);
       },
       "it has no [Content_Types].xml, so it is not a Word document"},
      {"malformed content types",
       [](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         parts["[Content_Types].xml"] = "<Types><Default";
         WriteZip(p, parts);
       },
       "[Content_Types].xml is malformed ("},
      {"no officeDocument relationship",
       [](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         // The relationships part is present and well formed but empty, which is a different cause
         // from a part that cannot be parsed.
         parts["_rels/.rels"] =
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";
         WriteZip(p, parts);
       },
       "it has no main document part (_rels/.rels names none)"},
      {"main part missing",
       [](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         // Only the part goes; the relationship and the content type still name it, so the message
         // can give the name they promise.
         parts.erase("word/document.xml");
         WriteZip(p, parts);
       },
       "its main document part \"/word/document.xml\" is missing"},
      {"theme package",
       [](const fs::path& p) {
         WriteZip(p, MinimalParts("<a:themeManager xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>",
                                  "application/vnd.openxmlformats-officedocument.themeManager+xml"));
       },
       "it is not a word-processing document (its main part \"/word/document.xml\" is of type "
       "\"application/vnd.openxmlformats-officedocument.themeManager+xml\")"},
      {"encrypted package", [](const fs::path& p) { fs::copy_file(FixtureDir() / "encrypted.docx", p); },
       "the document is protected by a password; save it without one and try again"},
      {"part over the size limit", [](const fs::path& p) { WriteZip(p, MinimalParts(LargeDocument(3 << 20, 'a'))); },
       "the part \"word/document.xml\" unpacks to 3 MiB, more than the limit of 2 MiB",
       Limits(2 << 20, 1ull << 30, 1000)},
      {"parts over the total limit", [](const fs::path& p) { WriteZip(p, RichParts()); },
       "its parts unpack to more than the limit of 4000 bytes", Limits(1 << 20, 4000, 1000)},
      {"packed too densely", [](const fs::path& p) { WriteZip(p, MinimalParts(LargeDocument(8 << 20, ' '))); },
       "the part \"word/document.xml\" unpacks more than 100 times its packed size (a zip bomb?)",
       Limits(1ull << 30, 1ull << 30, 100)},
      {"declared size that lies",
       [](const fs::path& p) {
         // The part really unpacks to 3 MiB but claims 1000 bytes, which is under the 1 MiB limit.
         // A check of declared sizes would let it through, so the bytes have to be counted as they
         // are unpacked.
         WriteZip(p, MinimalParts(LargeDocument(3 << 20, 'a')));
         FakeDeclaredSize(p, "word/document.xml", 1000);
       },
       "the part \"word/document.xml\" unpacks to more than its declared 1000 bytes (a damaged or hostile archive)",
       Limits(1 << 20, 1ull << 30, 1000)},
      {".doc without a converter",
       [](const fs::path& p) { fs::copy_file(FixtureDir() / "word97.doc", p); },
       "it is a Word 97-2003 document and LibreOffice, which converts it, is not installed (no soffice on PATH)",
       {},
       true},
      {"missing file", [](const fs::path&) {}, "the file does not exist"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder, not a file"},
      {"document.xml that is not UTF-8", [&](const fs::path& p) { WriteZip(p, MinimalParts(badText)); },
       "word/document.xml: invalid UTF-8 at byte offset " + std::to_string(badText.find('\xC3')) +
           " (a truncated sequence)"},
      {"relationships that are not UTF-8",
       [&](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         parts["_rels/.rels"] = badRels;
         WriteZip(p, parts);
       },
       "_rels/.rels: invalid UTF-8 at byte offset " + std::to_string(badRels.find('\xBF')) +
           " (a stray continuation byte)"},
      {"content types nested too deep",
       [&](const fs::path& p) {
         auto parts = MinimalParts(DocumentXml(P("x")));
         parts["[Content_Types].xml"] = deepTypes;
         WriteZip(p, parts);
       },
       "[Content_Types].xml: elements nested deeper than 256 levels"},
      {"malformed document.xml",
       [](const fs::path& p) { WriteZip(p, MinimalParts(DocumentXml(P("x")).substr(0, 180))); },
       "",
       {},
       false,
       true},
      {"document.xml that is not a document",
       [](const fs::path& p) { WriteZip(p, MinimalParts("<?xml version=\"1.0\"?><html/>")); },
       "",
       {},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case keeps one case's file from being met by the next, which matters for
    // the cases that need the path to be free.
    TempDir dir;
    const fs::path file = dir / "input.docx";
    c.make(file);
    // Declared outside the `if` so that the changed PATH also covers Documents.Add below. It is
    // destroyed before `dir`, at the end of each pass.
    std::optional<TScopedPath> path;
    if (c.withoutConverter) path.emplace(dir.Path().string());
    const std::string expected = "Cannot open \"" + file.string() + "\": " + c.cause;
    // For these cases the package layer is not asked, because nothing is wrong at its level; only
    // Documents.Add, which also reads the document, is expected to fail.
    if (!c.modelRefuses) {
      try {
        TPackage::Open(file.string(), c.limits);
        ADD_FAILURE() << "opened";
      } catch (const EAutomationError& e) {
        // Only the beginning is compared. Causes that end in an open bracket, such as "a damaged
        // zip archive (", leave the detail after it free to vary with the library that reports it.
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
      }
    }
    // Documents.Add reports the same failures (with the default limits, which the bombs
    // here do not reach).
    if (c.limits.MaxPartSize != TPackageLimits{}.MaxPartSize) continue;
    // A new application for each case, so that a refused document cannot affect the next one.
    auto word = automation::CreateOleObject("Word.Application");
    try {
      word->Documents().Add(file.string());
      ADD_FAILURE() << "Documents.Add opened it";
    } catch (const EAutomationError& e) {
      const std::string message = e.what();
      // The model's own wording is left free, but the message must still name the file in quotes,
      // or a user could not tell which document was refused.
      if (c.modelRefuses) EXPECT_NE(message.find("\"" + file.string() + "\""), std::string::npos) << message;
      else EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    }
    word->Quit();
  }
}

// What counts as UTF-8 and what is refused, at which byte.
TEST(PackageOpen, FindsTheFirstByteThatIsNotUtf8) {
  struct TCase {
    const char* what;
    std::string bytes;
    size_t offset;  // npos: valid
    const char* cause;
  };
  const size_t none = std::string::npos;
  const std::vector<TCase> cases = {
      {"ASCII past the fast path", std::string(40, 'a'), none, ""},
      {"two, three and four bytes", "\xD0\xAF \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", none, ""},
      {"a byte order mark", "\xEF\xBB\xBF<a/>", none, ""},
      {"a stray continuation byte", std::string(17, 'a') + "\x80", 17, "a stray continuation byte"},
      {"a sequence cut by the end", "ab\xE2\x82", 2, "a truncated sequence"},
      {"a sequence cut by ASCII", "\xF0\x9F\x98z", 0, "a truncated sequence"},
      {"an overlong slash", "a\xC0\xAF", 1, "an overlong form"},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0, "an overlong form"},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", 0, "an overlong form"},
      {"a high surrogate", "x\xED\xA0\x80", 1, "an encoded surrogate"},
      {"a low surrogate", "\xED\xBF\xBF", 0, "an encoded surrogate"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, "a code point beyond U+10FFFF"},
      {"a byte never used", "\xF8\x88\x80\x80\x80", 0, "a byte that never occurs in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fault = FindUtf8Fault(c.bytes);
    // An ASSERT, because the lines below read `fault` and would have nothing to read if a fault
    // was expected and none found.
    ASSERT_EQ(fault.has_value(), c.offset != none);
    if (!fault) continue;
    // The offset is that of the first byte of the bad sequence, not of the byte where it was
    // noticed: "ab" followed by E2 82 gives 2, although the text runs out at 4.
    EXPECT_EQ(fault->offset, c.offset);
    // The causes are C strings, so their text is compared and not their addresses.
    EXPECT_STREQ(fault->cause, c.cause);
  }
  // Parts the parser reads in another encoding are not held to UTF-8.
  EXPECT_FALSE(ReadsAsUtf8(std::string("\xFF\xFE<\0a\0", 6)));
  // UTF-16 with the high byte first and no byte order mark. The length is passed because a string
  // built from the literal alone would end at its first NUL.
  EXPECT_FALSE(ReadsAsUtf8(std::string("\0<\0a", 4)));
  // The declaration is legal XML with spaces around the equals sign and single quotes, so a search
  // for one fixed spelling would miss it. E9 is a letter in ISO-8859-1 and would be a truncated
  // sequence in UTF-8.
  EXPECT_FALSE(ReadsAsUtf8("<?xml version=\"1.0\" encoding = 'ISO-8859-1'?><a>\xE9</a>"));
  EXPECT_TRUE(ReadsAsUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"));
}

TEST(PackageOpen, FindsTheMainPartThroughTheRelationships) {
  TempDir dir;
  auto parts = MinimalParts(DocumentXml(P("x")));
  // The main part gets a name that is neither the usual one nor free of spaces, so a package that
  // assumed "word/document.xml" would fail here.
  parts["word/main body.xml"] = parts["word/document.xml"];
  parts.erase("word/document.xml");
  // The target has to be resolved before it names an entry: "." is dropped, "sub/.." cancels out
  // and %20 becomes a space, which leaves "word/main body.xml". The relationship type is the one
  // of the strict variant of the format.
  parts["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
      "Target=\"/word/./sub/../main%20body.xml\"/></Relationships>";
  std::string& types = parts["[Content_Types].xml"];
  // 18 is the length of "/word/document.xml". The new name is written with %20, as content types
  // hold part names in URI form.
  types.replace(types.find("/word/document.xml"), 18, "/word/main%20body.xml");
  WriteZip(dir / "a.docx", parts);
  auto package = TPackage::Open((dir / "a.docx").string());
  EXPECT_EQ(package->MainPartName(), "word/main body.xml");
  EXPECT_EQ(package->ReadPart(package->MainPartName()), DocumentXml(P("x")));
  // Asked with a leading slash and a plain space, the lookup must still find the entry recorded
  // with %20.
  EXPECT_EQ(package->ContentType("/word/main body.xml"), kDocumentType);
  // A part missing after a successful open is reported in the same form as a failed open, with the
  // path of the package in front.
  EXPECT_THROW_MSG(package->ReadPart("word/none.xml"), EAutomationError,
                   "Cannot open \"" + (dir / "a.docx").string() + "\": it has no part \"word/none.xml\"");
}

// An entry whose Unicode Path extra field names another entry: readers go by the recorded
// name, and so must the package.
TEST(PackageOpen, ReadsEntriesByTheirRecordedNames) {
  if (std::string why = MissingCorpus(); !why.empty()) GTEST_SKIP() << why;
  auto package = TPackage::Open((CorpusDir() / "docx/poi/unicode-path.docx").string());
  // Only the entry recorded under this name holds the text, so taking the name from the extra
  // field would show up here.
  EXPECT_NE(package->ReadPart("word/document.xml").find("<w:t>1</w:t>"), std::string::npos);
  EXPECT_TRUE(package->HasPart("zip-test-additional-file"));
}

// ---------------------------------------------------------------------------------------------
// Save

TEST(PackageSave, KeepsEveryUntouchedPartByteForByte) {
  TempDir dir;
  auto parts = RichParts();
  WriteZip(dir / "in.docx", parts);
  // An entry stored rather than deflated must stay stored.
  {
    zip_t* zip = zip_open((dir / "in.docx").c_str(), 0, nullptr);
    ASSERT_TRUE(zip);
    zip_set_file_compression(zip, zip_name_locate(zip, "word/media/image1.png", 0), ZIP_CM_STORE, 0);
    // libzip writes the changed archive on closing, so an unchecked failure here would leave the
    // image deflated and the test would no longer cover stored entries.
    ASSERT_EQ(zip_close(zip), 0);
  }
  auto package = TPackage::Open((dir / "in.docx").string());
  // The part is read before the save on purpose: reading must not change what is later copied.
  EXPECT_EQ(package->ReadPart("word/document.xml"), parts["word/document.xml"]);
  const std::string body = DocumentXml(P("Changed") + P(std::string(200000, 'z')));
  TTextSource source(body);
  package->Save((dir / "out.docx").string(), source);
  ExpectValidDocx(dir / "out.docx", dir / "in.docx");

  auto before = ZipEntries(dir / "in.docx");
  auto after = ZipEntries(dir / "out.docx");
  // The counts together with the lookup by name below show that nothing was dropped and nothing
  // added.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front().name, "[Content_Types].xml");
  for (const auto& e : before) {
    SCOPED_TRACE(e.name);
    const TZipEntryInfo* saved = EntryNamed(after, e.name);
    ASSERT_TRUE(saved);
    // This part comes from the source and was compressed anew, so its stored bytes must differ;
    // its content is checked after the loop.
    if (e.name == "word/document.xml") continue;
    EXPECT_EQ(saved->method, e.method);
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
    EXPECT_TRUE(saved->compressed == e.compressed);
  }
  EXPECT_EQ(EntryNamed(after, "word/media/image1.png")->method, ZIP_CM_STORE);
  EXPECT_EQ(ReadZipEntry(dir / "out.docx", "word/document.xml"), body);
  EXPECT_EQ(TPackage::Open((dir / "out.docx").string())->ReadPart("word/document.xml"), body);
}

// The main part is compressed in blocks on several threads; the blocks must join into one
// stream whose size and CRC the archive records truly, for block-sized, odd and empty parts,
// also where the compressing threads write much of the text, and be the same however many
// cores did the work.
TEST(PackageSave, CompressesMainPartsOfEverySizeIntoOneValidStream) {
  TempDir dir;
  WriteZip(dir / "in.docx", RichParts());
  auto package = TPackage::Open((dir / "in.docx").string());
  std::string text;
  // The changing numbers keep the text from being one short pattern repeated. It takes some
  // 117,000 paragraphs, so the product stays near 930 million and within an int; a text more than
  // about twice as long would overflow it.
  for (int i = 0; text.size() < (size_t{5} << 20) + 12345; ++i)
    text += "<w:p><w:r><w:t>" + std::to_string(i * 7919 % 100003) + " \xD0\xB4\xD0\xBE\xD0\xBC</w:t></w:r></w:p>";
  const size_t mib = size_t{1} << 20;
  const std::function<std::unique_ptr<IPartSource>(const std::string&)> sources[] = {
      [](const std::string& body) { return std::make_unique<TTextSource>(body, 65536); },
      [](const std::string& body) { return std::make_unique<TLaterSource>(body); },
  };
  // The sizes cover nothing at all, a part far below 1 MiB, exactly 1 MiB, one byte over, one byte
  // short of 3 MiB, and the whole text. A cut may fall inside a tag or a two-byte letter, which
  // does no harm because nothing here parses the saved XML.
  for (size_t size : {size_t{0}, size_t{100}, mib, mib + 1, 3 * mib - 1, text.size()}) {
    for (size_t kind = 0; kind < std::size(sources); ++kind) {
      SCOPED_TRACE(std::to_string(size) + (kind ? " with stretches written later" : ""));
      const std::string body = text.substr(0, size);
      // The name holds only the size, so the second kind of source saves over the first one's file
      // and also exercises replacing it.
      const fs::path out = dir / ("out-" + std::to_string(size) + ".docx");
      package->Save(out.string(), *sources[kind](body));
      EXPECT_EQ(ReadZipEntry(out, "word/document.xml"), body);
      // The stored bytes are one complete stream: it ends with its final block, and nothing follows.
      const auto entries = ZipEntries(out);
      const TZipEntryInfo* saved = EntryNamed(entries, "word/document.xml");
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->method, ZIP_CM_DEFLATE);
      z_stream z{};
      // Minus 15 asks for a raw deflate stream with a 32 KiB window, which is what a zip entry
      // holds; with a positive value zlib would expect a header of its own.
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      // One byte more than expected gives the empty body an output buffer of some size, and lets a
      // stream that unpacks to too much be noticed.
      std::string inflated(body.size() + 1, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(saved->compressed.data()));
      z.avail_in = static_cast<uInt>(saved->compressed.size());
      z.next_out = reinterpret_cast<Bytef*>(inflated.data());
      z.avail_out = static_cast<uInt>(inflated.size());
      // With all the input and enough room given at once, Z_STREAM_END comes only if the final
      // block was reached. Joined blocks without a final mark would end in another code.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
      // Input left over would mean that one block was marked final too early and the rest was
      // written after it.
      EXPECT_EQ(z.avail_in, 0u);
      // Cut to what inflate really produced, so that the comparison below also catches a stream
      // that is too short or one byte too long.
      inflated.resize(z.total_out);
      inflateEnd(&z);
      EXPECT_TRUE(inflated == body);
      // Another reader checks the recorded CRC and sizes against the inflated bytes.
      CommandResult check = RunCommand(
          "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
          "i = z.getinfo(\"word/document.xml\"); "
          "sys.exit(z.testzip() is not None or i.file_size != int(sys.argv[2]))' " +
          out.string() + " " + std::to_string(size));
      // The script exits with 0 only if testzip finds no bad CRC and the recorded size equals the
      // one passed in.
      EXPECT_EQ(check.exitCode, 0) << check.output;
      // On one core the blocks are compressed on the calling thread alone, into the same bytes.
      {
        TPinnedThread pinned;
        package->Save((dir / "one-core.docx").string(), *sources[kind](body));
      }
      const auto oneCore = ZipEntries(dir / "one-core.docx");
      const TZipEntryInfo* single = EntryNamed(oneCore, "word/document.xml");
      ASSERT_TRUE(single);
      // Block borders and the order of joining must not depend on the number of threads, or the
      // same document would save to different bytes on different machines.
      EXPECT_TRUE(single->compressed == saved->compressed);
    }
  }
}

TEST(PackageSave, WritesTemplatesAndMacroEnabledFilesAsPlainDocuments) {
  struct TCase {
    const char* mainType;
    bool macros;
  };
  for (const TCase& c :
       {TCase{kTemplateType, false}, TCase{kMacroDocumentType, true}, TCase{kMacroTemplateType, true}}) {
    SCOPED_TRACE(c.mainType);
    TempDir dir;
    auto parts = MinimalParts(DocumentXml(P("Macro")), c.mainType);
    if (c.macros) {
      std::string& types = parts["[Content_Types].xml"];
      // The Default entry covers vbaProject.bin by its extension, while vbaData.xml gets an
      // Override of its own below. The save has to clean up both kinds.
      types.insert(types.find("<Default"),
                   "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>");
      types.insert(types.find("</Types>"),
                   "<Override PartName=\"/word/vbaData.xml\" ContentType=\"application/vnd.ms-word.vbaData+xml\"/>");
      std::string& rels = parts["word/_rels/document.xml.rels"];
      rels.insert(
          rels.find("</Relationships>"),
          "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
          "Target=\"vbaProject.bin\"/>");
      parts["word/vbaProject.bin"] = Bytes(2000, 2);
      parts["word/vbaData.xml"] =
          "<wne:vbaSuppData xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"/>";
      // vbaData.xml is reached only through the relationships of vbaProject.bin, not from the
      // document. Leaving out just the parts the document points to would keep it.
      parts["word/_rels/vbaProject.bin.rels"] =
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/office/2006/relationships/wordVbaData\" "
          "Target=\"vbaData.xml\"/></Relationships>";
    }
    WriteZip(dir / "in.docm", parts);
    auto package = TPackage::Open((dir / "in.docm").string());
    TTextSource source(package->ReadPart("word/document.xml"));
    package->Save((dir / "out.docx").string(), source);
    ExpectValidDocx(dir / "out.docx", dir / "in.docm");

    auto saved = TPackage::Open((dir / "out.docx").string());
    EXPECT_EQ(saved->ContentType("word/document.xml"), kDocumentType);
    const std::string types = saved->ReadPart("[Content_Types].xml");
    const std::string rels = saved->ReadPart("word/_rels/document.xml.rels");
    for (const char* gone : {"word/vbaProject.bin", "word/vbaData.xml", "word/_rels/vbaProject.bin.rels"})
      EXPECT_FALSE(saved->HasPart(gone)) << gone;
    // Catches both the Default and the Override added above, since each has "vba" in its content
    // type.
    EXPECT_EQ(types.find("vba"), std::string::npos) << types;
    // Without its first letter the word matches "template.main" as well as "macroEnabledTemplate".
    EXPECT_EQ(types.find("emplate"), std::string::npos) << types;
    EXPECT_EQ(rels.find("vba"), std::string::npos) << rels;
    // Removing the macro's relationship must not take its neighbours along; the link to the styles
    // has to remain.
    EXPECT_NE(rels.find("styles.xml"), std::string::npos) << rels;
    EXPECT_EQ(saved->ReadPart("word/styles.xml"), parts["word/styles.xml"]);
    if (std::string why = MissingLibreOffice(); !why.empty()) {
      NoteSkippedCheck("LibreOffice's reading of the saved document", why);
      // Only the rest of this pass is left out; the other main types still go through the checks
      // above.
      continue;
    }
    bool ok = false;
    // LibreOffice writes its text with a byte order mark in front and a line end after the
    // paragraph.
    EXPECT_EQ(LibreOfficeText(dir / "out.docx", &ok), "\xEF\xBB\xBFMacro\n");
    EXPECT_TRUE(ok);
  }
}

// A new file gets the mode the umask leaves of 0666, as any program's new file; a file
// replaced keeps its own, whichever kind of temporary file the save goes through.
TEST(PackageSave, ANewFileTakesTheUmasksModeAndAReplacedOneKeepsItsOwn) {
  struct TCase {
    mode_t umask;
    int existing;  // the target's mode before the save, -1 for no target
    bool named;
    // For a new file this is 0666 without the umask's bits: 022 gives 0644, 077 gives 0600 and 027
    // gives 0640. For a replaced file it equals `existing`, even where the umask would allow more.
    mode_t expected;
  } cases[] = {
      {022, -1, false, 0644},  {077, -1, false, 0600}, {022, 0640, false, 0640},
      {022, 0600, true, 0600}, {027, -1, true, 0640},
  };
  TempDir dir;
  WriteDocx(dir / "in.docx", P("x"));
  auto package = TPackage::Open((dir / "in.docx").string());
  // The umask belongs to the whole process, so the old one is kept and put back at the end. From
  // here on it is 022 until a case sets its own.
  const mode_t previous = umask(022);
  for (const TCase& c : cases) {
    const fs::path target = dir / "out.docx";
    // Without this the file of the previous case would be replaced, and its mode kept, where a new
    // file is meant.
    fs::remove(target);
    if (c.existing >= 0) {
      WriteFile(target, "the previous report");
      // The mode is set explicitly because one given at creation would pass through the umask;
      // chmod is not subject to it.
      chmod(target.c_str(), static_cast<mode_t>(c.existing));
    }
    umask(c.umask);
    TTextSource source(package->ReadPart("word/document.xml"));
    TSaveOptions options;
    options.NamedTemporaryFile = c.named;
    package->Save(target.string(), source, options);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.umask << " " << c.existing << " " << c.named;
  }
  umask(previous);
}

TEST(PackageSave, AFailedSaveLeavesTheExistingFileAsItWas) {
  TempDir dir;
  WriteDocx(dir / "in.docx", P("x"));
  const fs::path target = dir / "out.docx";
  WriteFile(target, "the previous report");
  auto package = TPackage::Open((dir / "in.docx").string());
  // The source breaks down after about 300 kB of 1 MiB, when part of the output has already been
  // produced, not before the first byte.
  TTextSource failing(std::string(1 << 20, 'a'), 4096, 300000);
  EXPECT_THROW_MSG(package->Save(target.string(), failing), EAutomationError,
                   "Cannot save \"" + target.string() + "\": the serializer broke down");
  EXPECT_EQ(ReadFile(target), "the previous report");
  std::vector<std::string> left;
  // Directory order is unspecified, hence the sort. A temporary file left behind would show up as
  // a third name.
  for (const auto& e : fs::directory_iterator(dir.Path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in.docx", "out.docx"}));
}

// A save killed half-way (SIGKILL: nothing of the process runs after it) leaves the old file
// as it was and nothing beside it; where named temporary files must be used, the next save
// into the folder removes what the killed one left.
TEST(PackageSave, ASaveKilledHalfWayLeavesNothingBehind) {
  // Hands out a large main part until half of it is out, then says so and stops for good.
  class THalfwaySource : public IPartSource {
   public:
    explicit THalfwaySource(int signal) : fSignal(signal) {}
    size_t Read(char* buffer, size_t size) override {
      // From 16 MiB on it neither returns nor ends, so the save is held with its output unfinished
      // until the process is killed. The source never reports an end, so the save cannot complete.
      if (fGiven >= (16u << 20)) {
        // One byte on the pipe tells the parent that the point is reached. If it cannot be written
        // the child exits, and the parent sees the pipe close instead of waiting for ever.
        if (write(fSignal, "!", 1) != 1) _exit(2);
        // pause returns when a signal handler has run, so it needs the loop.
        for (;;) pause();
      }
      for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>('a' + (fGiven + i) % 23);
      fGiven += size;
      return size;
    }

   private:
    int fSignal;
    size_t fGiven = 0;
  };
  auto strays = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != "in.docx" && e.path().filename() != "report.docx")
        names.push_back(e.path().filename().string());
    return names;
  };
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    TempDir dir;
    WriteDocx(dir / "in.docx", P("x"));
    const fs::path target = dir / "report.docx";
    WriteDocx(target, P("the previous report"));
    const std::string previous = ReadFile(target);
    int halfway[2];
    ASSERT_EQ(pipe(halfway), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child only writes to the pipe, so it gives up its copy of the reading end.
      close(halfway[0]);
      try {
        THalfwaySource source(halfway[1]);
        TPackage::Open((dir / "in.docx").string())->Save(target.string(), source, {.NamedTemporaryFile = named});
      } catch (...) {}
      // _exit keeps the child from returning into the test run and from running destructors; that
      // of `dir` would delete the folder the parent still needs.
      _exit(1);
    }
    // The parent's copy of the writing end must be closed before the read below, or the read would
    // never see the end of the pipe if the child died early.
    close(halfway[1]);
    char c = 0;
    const bool reached = read(halfway[0], &c, 1) == 1;
    close(halfway[0]);
    // Sent whether or not the point was reached. The child has not been waited for yet, so its
    // process number cannot have passed to another process.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Checked only after waitpid, so that a failed check leaves neither a running child nor a
    // zombie.
    ASSERT_TRUE(reached) << "the save ended before it was half-way";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFile(target), previous);
    const std::vector<std::string> left = strays(dir.Path());
    if (named) {
      // The leftover has to exist here, or the check after the next save would pass without
      // anything having been cleaned up.
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(left[0].find(".report.docx.docmill-"), std::string::npos) << left[0];
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }

    auto package = TPackage::Open((dir / "in.docx").string());
    // This save uses the default options, so it must remove the named leftover even though it was
    // not told to use a named file itself.
    TTextSource source(DocumentXml(P("the new report")));
    package->Save(target.string(), source);
    EXPECT_EQ(strays(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(ReadZipEntry(target, "word/document.xml"), DocumentXml(P("the new report")));
  }
}

TEST(PackageSave, ReportsTargetsItCannotWrite) {
  TempDir dir;
  WriteDocx(dir / "in.docx", P("x"));
  auto package = TPackage::Open((dir / "in.docx").string());
  TTextSource source("x");
  const fs::path missing = dir / "missing" / "out.docx";
  EXPECT_THROW_MSG(
      package->Save(missing.string(), source), EAutomationError,
      "Cannot save \"" + missing.string() + "\": the folder \"" + (dir / "missing").string() + "\" does not exist");
  // Set after the first check and in force until the end of the test: the folder holds no soffice,
  // so saving as .doc fails whatever is installed.
  TScopedPath noConverter(dir.Path().string());
  const fs::path doc = dir / "out.doc";
  EXPECT_THROW_MSG(package->Save(doc.string(), source), EAutomationError,
                   "Cannot save \"" + doc.string() +
                       "\": saving as .doc needs LibreOffice, which is not installed (no soffice on PATH)");
  EXPECT_FALSE(fs::exists(doc));
}

TEST(PackageSave, SetPartReplacesAndAddsParts) {
  TempDir dir;
  WriteDocx(dir / "in.docx", P("x"));
  auto package = TPackage::Open((dir / "in.docx").string());
  // Part names are case-insensitive and may carry the leading slash.
  package->SetPart("/word/Styles.xml", "<styles/>");
  package->SetPart("word/comments.xml", "<comments/>");
  // The part was set with a capital S and a leading slash and is read without either, which shows
  // that it replaced the existing part before anything was saved.
  EXPECT_EQ(package->ReadPart("word/styles.xml"), "<styles/>");
  TTextSource source(package->ReadPart("word/document.xml"));
  package->Save((dir / "out.docx").string(), source);
  // One more entry and not two: the styles were replaced in place and only the comments are new.
  EXPECT_EQ(ZipEntries(dir / "out.docx").size(), ZipEntries(dir / "in.docx").size() + 1);
  EXPECT_EQ(ReadZipEntry(dir / "out.docx", "word/styles.xml"), "<styles/>");
  EXPECT_EQ(ReadZipEntry(dir / "out.docx", "word/comments.xml"), "<comments/>");
  // Changes made through SetPart must reach only the saved copy, never the file the package was
  // opened from.
  EXPECT_EQ(ReadZipEntry(dir / "in.docx", "word/styles.xml"), MinimalParts("")["word/styles.xml"]);
}

// .doc both ways, through LibreOffice when it is installed.
TEST(PackageConverter, OpensAndSavesTheOldFormat) {
  TempDir dir;
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingCorpus(); !why.empty()) GTEST_SKIP() << why;
  auto old = TPackage::Open(
      (CorpusDir() / "docx/poi/cpansearch.perl.org_src_tobyink_acme-rundoc-0.001_word-lib_hello_world.docm").string());
  EXPECT_NE(old->ReadPart(old->MainPartName()).find("w:body"), std::string::npos);
  // The converted package stays readable after its temporary folder is gone.
  EXPECT_FALSE(old->ReadPart("word/styles.xml").empty());
  TTextSource oldBody(old->ReadPart(old->MainPartName()));
  old->Save((dir / "old.docx").string(), oldBody);
  bool ok = false;
  // The first letter is left out so that the check does not depend on its case.
  EXPECT_NE(LibreOfficeText(dir / "old.docx", &ok).find("ello"), std::string::npos);
  EXPECT_TRUE(ok);

  WriteDocx(dir / "in.docx", P("Old format"));
  auto package = TPackage::Open((dir / "in.docx").string());
  TTextSource source(package->ReadPart("word/document.xml"));
  package->Save((dir / "out.doc").string(), source);
  // The first eight bytes mark a compound file, so this fails if a zip package was merely written
  // under the name .doc. The length is given because the signature is raw bytes, not a terminated
  // string.
  EXPECT_EQ(ReadFile(dir / "out.doc").substr(0, 8), std::string(reinterpret_cast<const char*>(kOleSignature), 8));
  auto reopened = TPackage::Open((dir / "out.doc").string());
  EXPECT_NE(reopened->ReadPart(reopened->MainPartName()).find("Old format"), std::string::npos);
}

// A converter that fails or hangs (a stand-in soffice on PATH): a clear error, the hung
// process and what it started are killed, and an existing target stays as it was.
TEST(PackageConverter, ReportsAConverterThatFailsOrHangs) {
  TempDir dir;
  // The stand-in converters never read it: a compound file that says it is a Word 97-2003 one.
  const fs::path doc = FixtureDir() / "word97.doc";
  // The hanging script writes the process number of its background sleep here, so the test can
  // find that process later.
  const fs::path pidFile = dir / "child.pid";
  struct TCase {
    const char* what;
    std::string script;
    std::string cause;
  };
  // The first script exits with 0 although it converts nothing, so the failure cannot be told from
  // the exit status. The second waits for a background process, so killing the shell alone would
  // leave the sleep running.
  const std::vector<TCase> cases = {
      {"fails", "echo 'Error: source file could not be loaded' >&2\nexit 0\n",
       "LibreOffice could not convert it (Error: source file could not be loaded)"},
      {"hangs", "sleep 120 &\necho $! > " + ShellQuote(pidFile.string()) + "\nwait\n",
       "LibreOffice did not finish the conversion within 1 s"},
  };
  WriteDocx(dir / "in.docx", P("x"));
  auto package = TPackage::Open((dir / "in.docx").string());
  const fs::path target = dir / "out.doc";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir / c.what);
    const fs::path soffice = dir / c.what / "soffice";
    WriteFile(soffice, "#!/bin/sh\n" + c.script);
    // The lookup on PATH finds only files that may be executed.
    fs::permissions(soffice, fs::perms::owner_all);
    TScopedPath path((dir / c.what).string() + ":/usr/bin:/bin");
    WriteFile(target, "the previous report");
    // The limit of 1 s ends the hanging script long before its sleep of 120 s would.
    EXPECT_THROW_MSG(TPackage::Open(doc.string(), {.ConversionTimeLimit = 1}), EAutomationError,
                     "Cannot open \"" + doc.string() + "\": it is a Word 97-2003 document and " + c.cause);
    TTextSource source("x");
    EXPECT_THROW_MSG(package->Save(target.string(), source, {.ConversionTimeLimit = 1}), EAutomationError,
                     "Cannot save \"" + target.string() + "\": " + c.cause);
    EXPECT_EQ(ReadFile(target), "the previous report");
  }
  // The hanging script ran twice, for the open and for the save, and each run overwrote the file,
  // so this is the process started by the save.
  const pid_t child = std::stoi(ReadFile(pidFile));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 only asks whether the process exists. One that was killed but not yet collected by
    // its parent still answers, so state Z in its stat file counts as gone too. The loop allows up
    // to 2 s for this, 100 turns of 20 ms.
    gone = kill(child, 0) != 0 || ReadFile("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos;
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone) << "the converter's child " << child << " is still running";
}

// ---------------------------------------------------------------------------------------------
// The third-party corpus at the package level: every readable file saves with its parts
// intact; every broken one is refused with a message, never a crash.

TEST(PackageCorpus, SavesEveryReadableFileIntactAndRefusesTheRest) {
  if (std::string why = MissingCorpus(); !why.empty()) GTEST_SKIP() << why;
  std::ifstream manifest(CorpusDir() / "MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "no corpus at " << CorpusDir();
  std::string line;
  // The first line holds the column headings and is skipped.
  std::getline(manifest, line);
  const bool converter = RunCommand("command -v soffice").exitCode == 0;
  if (!converter) NoteSkippedCheck("the corpus's .doc files, which open through LibreOffice", MissingLibreOffice());
  int saved = 0, refused = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
    const std::string file = (CorpusDir() / cols[0]).string();
    const std::string status = cols[7];
    SCOPED_TRACE(cols[0]);
    // A binary .doc opens only through the converter; a malformed main part is the model's to refuse.
    if (status == "xml_error" || (status == "ole_legacy_doc" && converter)) continue;
    // Every other status must be refused, which without a converter includes the old binary
    // documents.
    if (status != "ok") {
      try {
        TPackage::Open(file);
        ADD_FAILURE() << "opened";
      } catch (const EAutomationError& e) {
        // rfind with position 0 looks only at the start, so 0 means that the message begins with
        // this text.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open \"" + file + "\": ", 0), 0u) << e.what();
        ++refused;
      }
      continue;
    }
    TempDir dir;
    std::unique_ptr<TPackage> package;
    try {
      package = TPackage::Open(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // The body is handed back unchanged, so any difference in the copy comes from the package
    // layer. Large pieces keep the run over the corpus short.
    TTextSource source(package->ReadPart(package->MainPartName()), 65536);
    package->Save((dir / "copy.docx").string(), source);
    auto before = ZipEntries(file);
    auto after = ZipEntries(dir / "copy.docx");
    EXPECT_EQ(after.front().name, "[Content_Types].xml");
    // Relationship parts change only where a left-out macro part was their target.
    const bool dropped = std::any_of(before.begin(), before.end(), [&](const TZipEntryInfo& e) {
      // Names ending in a slash are folders, not parts, so their absence does not count as a
      // dropped part.
      return e.name.back() != '/' && !EntryNamed(after, e.name);
    });
    for (const auto& e : before) {
      // The list of content types is rewritten on saving, and folder entries hold no data to
      // compare.
      if (e.name == "[Content_Types].xml" || e.name.back() == '/') continue;
      const TZipEntryInfo* copy = EntryNamed(after, e.name);
      if (!copy) {
        // Only macro parts may be left out: those whose content type names vba, and the
        // relationships of the macro project, whose own type does not.
        EXPECT_TRUE(package->ContentType(e.name).find("vba") != std::string::npos ||
                    e.name.find("vbaProject.bin.rels") != std::string::npos)
            << e.name << " was left out";
        continue;
      }
      if (e.name == package->MainPartName()) {
        // The main part was compressed anew, so its content is compared and not its stored bytes.
        EXPECT_EQ(ReadZipEntry(dir / "copy.docx", e.name), package->ReadPart(e.name)) << e.name;
      } else if (!dropped || !(e.name.size() > 5 && e.name.substr(e.name.size() - 5) == ".rels")) {
        // Matched by content: libzip's names can differ from the recorded ones (unicode-path.docx).
        EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                [&](const TZipEntryInfo& a) { return a.compressed == e.compressed; }))
            << e.name << " changed";
      }
    }
    EXPECT_EQ(TPackage::Open((dir / "copy.docx").string())->ContentType(package->MainPartName()), kDocumentType);
    ++saved;
  }
  std::printf("corpus: %d saved intact, %d refused\n", saved, refused);
  // A floor on the count keeps the test from passing when the manifest is cut short or most files
  // are skipped.
  EXPECT_GT(saved, 200);
}

}  // namespace
}  // namespace docmill::dochost
