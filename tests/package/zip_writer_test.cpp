// The zip writer over libzip: an archive it gives up on leaves its file as it was, an entry
// it cannot add says which and why (its source freed once, as the sanitizer build checks),
// and a streamed part's own failure comes out of the commit as it was raised.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>

#include "docmill/rtl/sysutils.h"
#include "docx_builder.h"
#include "package/save_file.h"
#include "test_support.h"
#include "package/zip_writer.h"

namespace docmill::dochost {
namespace {

namespace fs = std::filesystem;
using namespace docmill::testing;

class TBrokenSource : public IPartSource {
 public:
  size_t Read(char*, size_t) override { throw std::runtime_error("the serializer broke down"); }
};

// Leaves the text of its three blocks to be written later, and fails at the second, which
// is written on another thread than the one reading the source while the third waits for it.
class TBrokenLaterSource : public IPartSource {
 public:
  size_t Read(char*, size_t) override { return 0; }
  bool ReadBlock(TPartBlock& block, size_t size) override {
    block.Clear();
    if (fBlocks == 3) return false;
    block.later.push_back({0, fBlocks++, size});
    return true;
  }
  void WriteLater(const TPartBlock::TLater& stretch, std::string& out) const override {
    if (stretch.first == 1) throw std::runtime_error("the serializer broke down");
    out.append(stretch.count, 'x');
  }

 private:
  uint64_t fBlocks = 0;
};

TEST(ZipWriter, AnArchiveGivenUpOnLeavesItsFileAsItWas) {
  TempDir dir;
  WriteZip(dir / "from.zip", {{"a.xml", "<a/>"}});
  int error = 0;
  TZipHandle from(zip_open((dir / "from.zip").c_str(), ZIP_RDONLY, &error));
  ASSERT_TRUE(from);
  TBrokenSource broken;
  struct TCase {
    const char* what;
    std::function<void(TZipWriter&)> write;
    std::string failure;  // the start of what is raised; empty: nothing is
  };
  const TCase cases[] = {
      {"not committed",
       [&](TZipWriter& zip) {
         zip.AddBuffer("a.xml", "<a/>", 6, 0);
         zip.AddCopy("b.xml", from.get(), 0, ZIP_CM_DEFLATE, 0);
       },
       ""},
      {"a name given twice",
       [&](TZipWriter& zip) {
         zip.AddBuffer("a.xml", "<a/>", 6, 0);
         zip.AddBuffer("a.xml", "<b/>", 6, 0);
       },
       "cannot add \"a.xml\" ("},
      {"a copy of an entry the other archive does not have",
       [&](TZipWriter& zip) { zip.AddCopy("b.xml", from.get(), 7, ZIP_CM_DEFLATE, 0); }, "cannot copy \"b.xml\" ("},
      {"a streamed part given twice",
       [&](TZipWriter& zip) {
         zip.AddStreamed("c.xml", broken, 6);
         zip.AddStreamed("c.xml", broken, 6);
       },
       "cannot add \"c.xml\" ("},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "out.zip";
    WriteFile(file, "the previous content");
    {
      TFileDescriptor fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(fd.IsOpen());
      TZipWriter zip(fd.Get());
      try {
        c.write(zip);
        EXPECT_EQ(c.failure, "");
      } catch (const Exception& e) {
        EXPECT_NE(c.failure, "");
        EXPECT_EQ(std::string(e.what()).rfind(c.failure, 0), 0u) << e.what();
      }
    }
    EXPECT_EQ(ReadFile(file), "the previous content");
  }
}

TEST(ZipWriter, CommitRaisesWhatAStreamedPartRaised) {
  TempDir dir;
  TBrokenSource broken;
  TBrokenLaterSource brokenLater;
  for (IPartSource* source : std::initializer_list<IPartSource*>{&broken, &brokenLater}) {
    SCOPED_TRACE(source == &broken ? "reading" : "writing a stretch");
    TFileDescriptor fd(open((dir / "out.zip").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.IsOpen());
    TZipWriter zip(fd.Get());
    zip.AddBuffer("a.xml", "<a/>", 6, 0);
    zip.AddStreamed("b.xml", *source, 6);
    try {
      zip.Commit();
      ADD_FAILURE() << "the commit succeeded";
    } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "the serializer broke down"); }
  }
}

}  // namespace
}  // namespace docmill::dochost
