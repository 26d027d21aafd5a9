// Closing a document and quitting the application in every order while the caller still
// holds a find series, the selection, a range over another story and rows on the clipboard:
// what is still reachable either works or raises the host's error, and nothing is left
// pointing at a freed story (the sanitizer build runs this).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "find_setup.h"
#include "units/live_position.h"
#include "story/story.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

using namespace docmill::automation;

std::string Row(const std::string& a, const std::string& b) {
  return "<w:tr><w:tc>" + P(a) + "</w:tc><w:tc>" + P(b) + "</w:tc></w:tr>";
}
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" + rows +
         "</w:tbl>";
}

enum class TStep { CloseDocument, Quit, ReleaseApplication, ReleaseDocument, ReleaseStoryRange };

const char* Name(TStep step) {
  switch (step) {
    case TStep::CloseDocument: return "close the document";
    case TStep::Quit: return "quit";
    case TStep::ReleaseApplication: return "release the application";
    case TStep::ReleaseDocument: return "release the document";
    case TStep::ReleaseStoryRange: return "release the story range";
  }
  return "";
}

// One run: a document with a find series under way in its selection and in a range over its
// footnotes, its table's rows copied, and a second document of the same application to paste
// them into; then the steps in the given order, each followed by a use of all that is left.
class TRun {
 public:
  explicit TRun(const TempDir& dir) : fApp(dochost::CreateNativeApplication()) {
    // The paste target is opened first, so that the application's selection is the other's.
    fTarget = fApp->Documents().Add((dir / "target.docx").string());
    fTargetSelection = &fApp->Selection();
    fDoc = fApp->Documents().Add((dir / "source.docx").string());
    fSelection = &fApp->Selection();
    EXPECT_TRUE(SetUpFind(fSelection->Find(), "beta").Execute());
    fStoryRange = fDoc->StoryRanges()->Item(2);  // the footnotes
    EXPECT_TRUE(SetUpFind(fStoryRange->Find(), "note").Execute());
    fDoc->Tables()->Item(1)->Range()->Copy();
  }

  void Do(TStep step) {
    switch (step) {
      case TStep::CloseDocument:
        if (!fDoc) break;  // released: the caller has nothing left to close it by
        fDoc->Close();
        fClosed = true;
        break;
      case TStep::Quit:
        if (fApp) fApp->Quit();
        fQuit = true;
        break;
      case TStep::ReleaseApplication:
        fApp.reset();
        fQuit = true;  // an application quits when it goes
        break;
      case TStep::ReleaseDocument: fDoc.reset(); break;
      case TStep::ReleaseStoryRange: fStoryRange.reset(); break;
    }
    // The application holds its documents until it quits; after that only the caller does.
    if (fQuit && !fDoc) fSelection = nullptr;
  }

  void UseWhatIsLeft() {
    const bool closed = fClosed || fQuit;
    if (fSelection) {
      if (closed) {
        EXPECT_THROW(fSelection->Find().Execute(), EAutomationError);
        EXPECT_THROW(fSelection->SetText("x"), EAutomationError);
        EXPECT_THROW(fSelection->Paste(), EAutomationError);
      } else {
        fSelection->Collapse(wdCollapseStart);  // the series starts where the last match began
        EXPECT_TRUE(SetUpFind(fSelection->Find(), "beta").Execute());
        fSelection->SetText("gamma beta");  // moves the live positions after it
        EXPECT_EQ(fSelection->Text(), "gamma beta");
      }
    }
    if (fDoc && closed) { EXPECT_THROW(fDoc->Range(), EAutomationError); }
    if (fStoryRange) {
      if (closed) {
        EXPECT_THROW(fStoryRange->Find().Execute(), EAutomationError);
        EXPECT_THROW(fStoryRange->Start(), EAutomationError);
      } else {
        EXPECT_TRUE(SetUpFind(fStoryRange->Find(), "note").Execute());
      }
    }
    // The clipboard keeps the copied rows whatever became of the document they came from.
    if (fQuit) {
      EXPECT_THROW(fTargetSelection->Paste(), EAutomationError);
    } else {
      auto table = fTarget->Tables()->Item(1);
      const int32_t rows = table->Range()->Rows()->Count();
      table->Range()->Rows()->Item(1)->Range()->Select();
      fTargetSelection->Paste();
      EXPECT_EQ(table->Range()->Rows()->Count(), rows + 2);
    }
  }

 private:
  std::shared_ptr<IApplication> fApp;
  std::shared_ptr<IDocument> fTarget, fDoc;
  ISelection* fTargetSelection = nullptr;  // the target is held to the end, and so is this
  ISelection* fSelection = nullptr;        // valid while its document lives
  std::shared_ptr<IRange> fStoryRange;
  bool fClosed = false, fQuit = false;
};

TEST(Lifetime, ClosingAndQuittingInEveryOrderLeavesNothingDangling) {
  TempDir dir;
  WriteZip(dir / "source.docx", PartsWithStories(P("alpha beta") + Table(Row("a1", "b1") + Row("a2", "b2")) + P(""),
                                                 P("header"), P("footer"), P("a note")));
  WriteDocx(dir / "target.docx", P("target") + Table(Row("x", "y")) + P(""));
  std::vector<TStep> steps{TStep::CloseDocument, TStep::Quit, TStep::ReleaseApplication, TStep::ReleaseDocument,
                           TStep::ReleaseStoryRange};
  do {
    std::string order;
    for (TStep s : steps) order += std::string(order.empty() ? "" : ", ") + Name(s);
    SCOPED_TRACE(order);
    TRun run(dir);
    run.UseWhatIsLeft();
    for (TStep s : steps) {
      run.Do(s);
      run.UseWhatIsLeft();
    }
    if (::testing::Test::HasFailure()) return;  // one order's report is enough
  } while (std::next_permutation(steps.begin(), steps.end()));
}

// A position outlives the story that moved it, keeps moving while both live, and a moved-from
// position no longer counts.
TEST(Lifetime, LivePositionsOutliveTheirStory) {
  auto story = std::make_shared<dochost::TStory>(DocumentXml(P("one two")));
  dochost::TLivePosition before = story->Live(1), after = story->Live(6);
  story->ReplaceText(2, 3, u"NEW");  // "onNEW two"
  EXPECT_EQ(before.Get(), 1);
  EXPECT_EQ(after.Get(), 8);
  dochost::TLivePosition moved = std::move(after);
  story->ReplaceText(0, 0, u"x");
  EXPECT_EQ(moved.Get(), 9);
  story.reset();
  EXPECT_EQ(before.Get(), 2);
  moved.Set(3);
  EXPECT_EQ(moved.Get(), 3);
}

}  // namespace
}  // namespace docmill::testing
