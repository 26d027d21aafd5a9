// A template held in memory: documents made from it while the hold lasts come from the
// package as it was held, not from the file, and are saved with the same bytes as a document
// opened from the file; each is a document of its own.
#include <gtest/gtest.h>

#include <string>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/held_template.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;

std::string TextOf(IApplication& app, const std::string& path) {
  std::shared_ptr<IDocument> doc = app.Documents().Add(path);
  std::string text = doc->Range()->Text();
  doc->Close();
  return text;
}

TEST(HeldTemplate, DocumentsComeFromThePackageAsHeldUntilTheHoldEnds) {
  TempDir dir;
  const std::string path = (dir / "t.docx").string();
  WriteDocx(path, P("первый вариант"));
  auto app = dochost::CreateNativeApplication();
  {
    dochost::THeldTemplate hold(path);
    WriteDocx(path, P("второй вариант"));
    EXPECT_EQ(TextOf(*app, path), "первый вариант\r");
    // Two documents of one hold: an edit of one is not the other's.
    std::shared_ptr<IDocument> b = app->Documents().Add(path);
    std::shared_ptr<IDocument> a = app->Documents().Add(path);  // the selection is a's
    a->Range()->Select();
    app->Selection().Collapse(wdCollapseStart);
    app->Selection().SetText("изменён ");
    EXPECT_EQ(a->Range()->Text(), "изменён первый вариант\r");
    EXPECT_EQ(b->Range()->Text(), "первый вариант\r");
    a->Close();
    b->Close();
  }
  EXPECT_EQ(TextOf(*app, path), "второй вариант\r");
  app->Quit();
}

TEST(HeldTemplate, SavesTheBytesOfADocumentOpenedFromTheFile) {
  TempDir dir;
  const std::string path = (dir / "t.docx").string();
  WriteZip(path, PartsWithStories(P("текст #(x)"), P("шапка"), P("подвал"), P("сноска")));
  auto app = dochost::CreateNativeApplication();
  auto save = [&](const std::string& out) {
    std::shared_ptr<IDocument> doc = app->Documents().Add(path);
    doc->SaveAs((dir / out).string());
    doc->Close();
  };
  save("from-file.docx");
  {
    dochost::THeldTemplate hold(path);
    save("held-1.docx");
    save("held-2.docx");
  }
  EXPECT_EQ(ReadFile(dir / "held-1.docx"), ReadFile(dir / "from-file.docx"));
  EXPECT_EQ(ReadFile(dir / "held-2.docx"), ReadFile(dir / "from-file.docx"));
  app->Quit();
}

TEST(HeldTemplate, AFileTheHostCannotTakeIsRefusedWhenHeld) {
  TempDir dir;
  WriteFile(dir / "not.docx", "not a zip");
  EXPECT_THROW(dochost::THeldTemplate((dir / "not.docx").string()), EAutomationError);
  EXPECT_THROW(dochost::THeldTemplate((dir / "missing.docx").string()), EAutomationError);
}

}  // namespace
}  // namespace docmill::testing
