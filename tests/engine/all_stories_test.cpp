// AllStories: the report variables of headers, footers and footnotes join the build's list
// and its progress when it is on, and the build is the main text's alone when it is off.
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

class AllStoriesTest : public EngineTest {};

TEST_P(AllStoriesTest, OtherStoriesJoinTheVariablesAndTheProgress) {
  TDocMill mill;
  std::string path;
  if (Native()) {
    path = (fDir / "stories.docx").string();
    WriteZip(path,
             PartsWithStories(P("Текст #(a)"), P("#(B) и #(a)"), P("#(c)"), "<w:p><w:r><w:t>#(a)</w:t></w:r></w:p>"));
  } else {
    path = MakeTemplate(TTemplate().Para("Текст #(a)"));
  }
  mill.SetTemplateDocFileName(path);
  mill.SetResultDocFileName(ResultPath());
  mill.SetShowResult(false);
  mill.SetAllStories(true);
  if (!Native()) {
    // The model host, like a word processor that offers no stories, refuses at once.
    EXPECT_THROW_MSG(BuildAndQuit(mill), automation::EAutomationError,
                     "StoryRanges: this word processor models only the main story");
    return;
  }
  std::vector<std::string> names;
  BuildAndQuit(mill, [&](TDocMill& m) {
    for (int i = 0; i < m.ReportVars().Count(); ++i) names.push_back(m.ReportVars().Items(i)->Name());
    m.SetValue("a", "1");
    m.SetValue("b", "2");
    m.SetValue("c", "3");
  });
  // The main text's first, then the footnotes', the header's and the footer's.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "c"}));
  // Four stories, three variables: one step per variable and story.
  ASSERT_EQ(fProgress.size(), 1u);
  EXPECT_EQ(fProgress[0]->max, 3 * 4 + 60);
  EXPECT_EQ(fProgress[0]->steps, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10, 10, 40}));
}

TEST_P(AllStoriesTest, OffByDefault) {
  TDocMill mill;
  EXPECT_FALSE(mill.AllStories());
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("Текст #(a)")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  mill.SetShowResult(false);
  // Without the option no host is asked for stories: the model host, which has none, builds.
  BuildAndQuit(mill, [](TDocMill& m) { m.SetValue("a", "1"); });
  EXPECT_EQ(Text(result), "Текст 1\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllStoriesTest, ::testing::Values(THost::Model, THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
