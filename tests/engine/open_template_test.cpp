// Starting the word processor and opening the template, on applications that fail as the
// native host cannot be made to: unavailable, too old, refusing the template.
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

// The host is the test parameter, and the instantiation at the end supplies one value, the model,
// whose version and failures can be set through fOptions.
class OpenTemplateTest : public EngineTest {};

const std::string kPath = "/templates/report.docx";

// The version text must read as a whole number expression: a leading blank, a plus sign or an
// exponent passes ("1.6e1" counts as 16), while anything left after the number, even one blank in
// "16.0 ", makes it unusable. 9.0 is the lowest version accepted here and 8.0 is refused.
TEST_P(OpenTemplateTest, VersionTest) {
  struct Case {
    const char* version;
    bool usable;
  };
  const Case cases[] = {
      {"9.0", true},    {"12.0", true},   {"16.0", true}, {" 16.0", true},   {"1.6e1", true},
      {"+10", true},    {"8.0", false},   {"", false},    {"16.0.1", false}, {"16,0", false},
      {"16.0 ", false}, {"-16.0", false}, {"x", false},
  };
  MakeTemplate(TTemplate().Para("#(a)"), "report.docx");
  for (const Case& c : cases) {
    fOptions.version = c.version;
    TDocMill mill;
    mill.SetTemplateDocFileName((fDir / "report.docx").string());
    mill.SetResultDocFileName((fDir / "out.docx").string());
    if (c.usable) {
      EXPECT_NO_THROW(mill.Build()) << c.version;
      EXPECT_EQ(mill.ReportVars().Count(), 1) << c.version;
    } else {
      EXPECT_THROW_MSG(mill.Build(), Exception, "\n\rТребуется MS Word 2000 и выше");
    }
    mill.Quit();
  }
}

TEST_P(OpenTemplateTest, FailureMessagesAndWhatQuitTouches) {
  const std::string path = MakeTemplate(TTemplate().Para("#(a)"), "report.docx");
  const std::string missing = (fDir / "missing.docx").string();
  struct Case {
    const char* what;
    bool noApplication;
    // In the initializers below the order is version text, version unreadable, template fails to
    // open.
    TModelOptions options;
    bool templateOpens;
    std::string message;
    // Where the template opened, Quit makes the application visible; where it did not, Quit closes
    // it; with no application there is nothing to call.
    std::vector<std::string> quitCalls;  // what Quit does to the application
  };
  // A message is the template part, ending in two \n\r pairs, followed by the version part, which
  // begins with its own \n\r when the version is too old. With both failures three pairs therefore
  // stand in a row, and with only the template failing the message ends in two.
  const Case cases[] = {
      {"no application",
       true,
       {},
       false,
       "Не удалось открыть шаблон: \"" + missing + "\"\n\r\n\rMS Word недоступен\n\rТребуется MS Word 2000 и выше",
       {}},
      {"version unreadable",
       false,
       {"16.0", true, false},
       true,
       "MS Word недоступен\n\rТребуется MS Word 2000 и выше",
       {"Visible=true"}},
      {"old version, template opens",
       false,
       {"8.0", false, false},
       true,
       "\n\rТребуется MS Word 2000 и выше",
       {"Visible=true"}},
      {"old version, template fails",
       false,
       {"8.0", false, true},
       false,
       "Не удалось открыть шаблон: \"" + missing + "\"\n\r\n\r\n\rТребуется MS Word 2000 и выше",
       {"Quit"}},
      {"template fails",
       false,
       {"16.0", false, true},
       false,
       "Не удалось открыть шаблон: \"" + missing + "\"\n\r\n\r",
       {"Quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fOptions = c.options;
    fLog->calls.clear();
    fProgress.clear();
    // Declared outside the if and before mill, so the failing factory stays registered through
    // both Build and Quit.
    std::unique_ptr<automation::TScopedProgId> unavailable;
    if (c.noApplication)
      unavailable = std::make_unique<automation::TScopedProgId>(
          "Word.Application", []() -> std::shared_ptr<automation::IApplication> {
            throw automation::EAutomationError("Invalid class string");
          });
    TDocMill mill;
    mill.SetTemplateDocFileName(c.templateOpens ? path : missing);
    EXPECT_THROW_MSG(mill.Build(), Exception, c.message);
    EXPECT_TRUE(fProgress.empty()) << "no progress window before the template is read";
    // Build logs calls too, so only those after this point count as Quit's.
    size_t before = fLog->calls.size();
    EXPECT_NO_THROW(mill.Quit());
    std::vector<std::string> quitCalls(fLog->calls.begin() + static_cast<long>(before), fLog->calls.end());
    EXPECT_EQ(quitCalls, c.quitCalls);
    EXPECT_EQ(ProgressForm, nullptr);
  }
}

// The refused second build must stop before it clears the variable list or hides the application.
TEST_P(OpenTemplateTest, OldWordKeepsTheListsOfTheBuildBefore) {
  const std::string path = MakeTemplate(TTemplate().Para("#(first)"), "report.docx");
  TDocMill mill;
  mill.SetTemplateDocFileName(path);
  mill.SetResultDocFileName((fDir / "out.docx").string());
  BuildAndQuit(mill);
  ASSERT_EQ(mill.ReportVars().Count(), 1);
  fOptions.version = "8.0";
  fLog->calls.clear();
  EXPECT_THROW(mill.Build(), Exception);
  EXPECT_EQ(mill.ReportVars().Count(), 1);
  EXPECT_FALSE(fLog->Has("Visible=false"));
  mill.Quit();
}

// The template holds only #(a), so setting "b" throws inside Build, when the progress window
// exists but has not been shown. Quit must then free it.
TEST_P(OpenTemplateTest, QuitAfterAFailingHandlerClosesTheWindowItCreated) {
  const std::string path = MakeTemplate(TTemplate().Para("#(a)"), "report.docx");
  TDocMill mill;
  mill.SetTemplateDocFileName(path);
  mill.SetShowResult(false);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) { mill.SetValue("b", 1); }));
  EXPECT_THROW_MSG(mill.Build(), Exception, "Переменная \"b\" отсутствует в документе");
  // An assertion that stops the test, since the lines below index the first element.
  ASSERT_EQ(fProgress.size(), 1u);
  EXPECT_FALSE(fProgress[0]->shown);
  mill.Quit();
  EXPECT_TRUE(fLog->Has("Quit"));
  EXPECT_TRUE(fProgress[0]->freed);
  EXPECT_EQ(fProgress[0]->steps, std::vector<int32_t>{40});
  EXPECT_EQ(ProgressForm, nullptr);
  // A second Quit has nothing left to undo.
  fLog->calls.clear();
  mill.Quit();
  EXPECT_TRUE(fLog->calls.empty());
}

// GoogleTest runs a TEST_P only through an instantiation; without this one none of the tests above
// would run.
INSTANTIATE_TEST_SUITE_P(Fakes, OpenTemplateTest, ::testing::Values(THost::Model), HostName);

}  // namespace
}  // namespace docmill::testing
