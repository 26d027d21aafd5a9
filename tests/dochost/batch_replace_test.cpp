// The native host's batch replacement where the engine's tests cannot reach: its letter
// folding against the find's, and a range that is not a whole story.
#include <gtest/gtest.h>

#include "find/batch_replace.h"
#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "find/matcher.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

// Every character of the Basic Multilingual Plane in a placeholder of its own is found by
// the plain, case-insensitive find of a one-letter name exactly when the batch folds it to
// that name.
TEST(BatchReplace, FoldsNamesAsTheFindCompares) {
  std::u16string subject;
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c >= 0xE000) subject += std::u16string(u"#(") + static_cast<char16_t>(c) + u")";
  const std::u16string names = u"abcdefghijklmnopqrstuvwxyz0123456789.[\\]_`";
  for (char16_t name : names) {
    SCOPED_TRACE(static_cast<int>(name));
    dochost::TMatcher find(std::u16string(u"#(") + name + u")", false, false);
    std::u16string found, folded;
    size_t s = 0, e = 0;
    for (size_t from = 0; find.Search(subject.data(), subject.size(), from, subject.size(), &s, &e); from = e)
      found += subject[s + 2];
    for (size_t i = 2; i < subject.size(); i += 4)
      if (dochost::FoldNameChar(subject[i]) == name) folded += subject[i];
    EXPECT_EQ(found, folded);
  }
}

TEST(BatchReplace, AnyRangeWritesOnlyWithinItself) {
  TempDir dir;
  WriteDocx(dir / "in.docx", P("#(a) ") +
                                 "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"middle\"/><w:r><w:t>[#(A) #(b)]</w:t></w:r>"
                                 "<w:bookmarkEnd w:id=\"0\"/></w:p>" +
                                 P(" #(a)"));
  auto app = dochost::CreateNativeApplication({.Viewer = "none"});
  auto doc = app->Documents().Add((dir / "in.docx").string());
  auto middle = doc->Bookmarks()->Item("middle")->Range();
  ASSERT_NE(middle->BatchReplace(), nullptr);
  EXPECT_TRUE(middle->BatchReplace()->ReplaceAll({{"#(a)", "первое"}, {"#(B)", ""}}, {}));
  EXPECT_EQ(doc->Range()->Text(), "#(a) \r[первое ]\r #(a)\r");
  EXPECT_EQ(middle->Text(), "[первое ]");
  doc->Close();
  EXPECT_THROW(middle->BatchReplace()->ReplaceAll({{"#(a)", ""}}, {}), automation::EAutomationError);
}

}  // namespace
}  // namespace docmill::testing
