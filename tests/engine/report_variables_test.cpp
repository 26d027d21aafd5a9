// Report variables, the build sequence and its progress, on the model host and on the
// native document host with real .docx templates.
#include "band_phase.h"
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

// Runs whole builds on each host and compares the finished document with the expected text. A test
// makes a template, names the result file and passes BuildAndQuit a handler, which sets the
// variables while the build is under way. Text and Tables then read the result back, and fProgress
// holds a record of each progress window the builds opened. The placeholder functions are tested
// at the end without a build.
class ReportVariablesTest : public EngineTest {};

TEST_P(ReportVariablesTest, OneEntryPerNameAsFirstFoundAndEveryOccurrenceReplaced) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate()
                                               .Para("Дата: #(curDate), снова #(CURDATE).")
                                               .Para("#(Poselok) и #(curdate)")
                                               .Table({{{"#(poselok)", "#(a.b)"}}})));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  std::vector<std::string> names;
  BuildAndQuit(mill, [&](TDocMill& m) {
    // The names are collected inside the handler because the variable list is empty again once the
    // build has ended.
    for (int i = 0; i < m.ReportVars().Count(); ++i) names.push_back(m.ReportVars().Items(i)->Name());
    m.SetValue("CurDate", Variant::Date(EncodeDate(2011, 12, 31)));
    m.SetValue("POSELOK", "Озёрный");
    m.SetValue("A.B", 1234.5);
  });
  // Names are matched without regard to case and keep their first spelling: curDate, CURDATE and
  // curdate give the one entry curDate.
  EXPECT_EQ(names, (std::vector<std::string>{"curDate", "Poselok", "a.b"}));
  EXPECT_EQ(Text(result), "Дата: 31.12.2011, снова 31.12.2011.\nОзёрный и 31.12.2011\n");
  // Tables separates cells with tabs and ends each table with an empty line; the number 1234.5 is
  // written with a decimal comma.
  EXPECT_EQ(Tables(result), "Озёрный\t1234,5\n\n");
}

TEST_P(ReportVariablesTest, EveryOccurrenceIsReplacedWhateverTheLengthsOfTheValues) {
  // Each variable's search starts where the previous one stopped and wraps around the end,
  // while values longer or shorter than their placeholders move the text behind them.
  TDocMill mill;
  mill.SetTemplateDocFileName(
      MakeTemplate(TTemplate().Para("#(b) #(a) #(b) #(b)").Para("#(b) #(c) #(a) #(b)").Para("#(c)#(b)#(a)")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill, [](TDocMill& m) {
    m.SetValue("a", "A");
    m.SetValue("b", "очень длинное значение");
    m.SetValue("c", "");
  });
  const std::string b = "очень длинное значение";
  // The empty value of c leaves both spaces around it, hence the two spaces before A in the second
  // paragraph.
  EXPECT_EQ(Text(result), b + " A " + b + " " + b + "\n" + b + "  A " + b + "\n" + b + "A\n");
}

TEST_P(ReportVariablesTest, ValuesOfEveryKindAndUnsetOnes) {
  TDocMill mill;
  // The brackets make an empty value visible: Null and a variable that was never set both end as
  // [].
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("[#(i)][#(f)][#(d)][#(t)][#(b)][#(n)][#(unset)]")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill, [](TDocMill& m) {
    m.SetValue("i", 42);
    m.SetValue("f", 0.5);
    m.SetValue("d", Variant::Date(EncodeDate(2011, 1, 2)));
    m.SetValue("t", "текст & <знаки>");
    m.SetValue("b", true);
    m.SetValue("n", Variant::Null());
  });
  EXPECT_EQ(Text(result), "[42][0,5][02.01.2011][текст & <знаки>][True][][]\n");
}

TEST_P(ReportVariablesTest, WithoutAHandlerEveryPlaceholderIsEmptied) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("a#(x)b#(Y)c#(x)d")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill);
  EXPECT_EQ(Text(result), "abcd\n");
}

TEST_P(ReportVariablesTest, SetValueIgnoresLetterCaseAndRefusesUnknownNames) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("#(Name)")));
  mill.SetResultDocFileName(ResultPath());
  BuildAndQuit(mill, [](TDocMill& m) {
    EXPECT_NO_THROW(m.SetValue("nAME", "x"));
    // An unknown name throws and adds no entry, so the count checked next is still 1.
    EXPECT_THROW_MSG(m.SetValue("Other", "y"), Exception, "Переменная \"Other\" отсутствует в документе");
    EXPECT_EQ(m.ReportVars().Count(), 1);
    EXPECT_EQ(m.ReportVars().Items(0)->Value(), Variant("x"));
    EXPECT_EQ(m.ReportVars().Items(0)->DataType(), TFieldType::ftString);
  });
}

TEST_P(ReportVariablesTest, AValueHoldingItsOwnPlaceholderIsWrittenOnce) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("1:#(v) 2:#(V)").Para("3:#(v) #(w)")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill, [](TDocMill& m) {
    // The value matches its own placeholder, as case is ignored. The search must go on behind the
    // written text, or it would find the value again and never end.
    m.SetValue("v", "<#(V)>");
    m.SetValue("w", "#(w)#(W)");
  });
  EXPECT_EQ(Text(result), "1:<#(V)> 2:<#(V)>\n3:<#(V)> #(w)#(W)\n");
}

TEST_P(ReportVariablesTest, ProgressOfATemplateWithoutPlaceholders) {
  for (bool show : {true, false}) {
    SCOPED_TRACE(show);
    // The fixture's list outlives one pass of the loop, so it is cleared to make entry 0 belong to
    // this build.
    fProgress.clear();
    TDocMill mill;
    mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("Без переменных")));
    mill.SetResultDocFileName(ResultPath(show ? "shown.docx" : "closed.docx"));
    mill.SetShowResult(show);
    BuildAndQuit(mill);
    ASSERT_EQ(fProgress.size(), 1u);
    EXPECT_EQ(fProgress[0]->max, 60);
    // A closed result takes one more step of 10 and reaches 10 + 10 + 40 = 60; a shown one stops
    // at 50 of the same 60.
    EXPECT_EQ(fProgress[0]->steps, (show ? std::vector<int32_t>{10, 40} : std::vector<int32_t>{10, 10, 40}));
    EXPECT_TRUE(fProgress[0]->freed);
    EXPECT_EQ(ProgressForm, nullptr);
  }
}

TEST_P(ReportVariablesTest, ProgressWithVariablesAndAClosedResult) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("#(a) #(b) #(A)").Para("#(c)")));
  const std::string result = ResultPath();
  mill.SetResultDocFileName(result);
  mill.SetShowResult(false);
  BuildAndQuit(mill, [](TDocMill& m) { m.SetValue("a", 1); });
  ASSERT_EQ(fProgress.size(), 1u);
  // The maximum is 60 plus one for each distinct variable. The template has four placeholders but
  // three names, as a and A are one, which gives 63.
  EXPECT_EQ(fProgress[0]->max, 63);
  // Variables without a value take their step of 1 too: 3 * 1 + 10 + 10 + 40 = 63.
  EXPECT_EQ(fProgress[0]->steps, (std::vector<int32_t>{1, 1, 1, 10, 10, 40}));
  EXPECT_EQ(mill.BandCount(), 0);
  EXPECT_EQ(mill.ReportVars().Count(), 0);
  // The second paragraph held just #(c) and is now empty; Text gives no line for it.
  EXPECT_EQ(Text(result), "1  1\n");
  // The log of calls belongs to the model host, so only there can the test see that the document
  // was closed and never made visible.
  if (!Native()) {
    EXPECT_TRUE(fLog->Has("Close"));
    EXPECT_TRUE(fLog->Has("Quit"));
    EXPECT_FALSE(fLog->Has("Visible=true"));
  }
}

TEST_P(ReportVariablesTest, ASecondBuildSeesOnlyTheSecondTemplate) {
  TDocMill mill;
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("#(first)"), "first.docx"));
  mill.SetResultDocFileName(ResultPath("first-result.docx"));
  BuildAndQuit(mill, [](TDocMill& m) { m.SetValue("first", 1); });
  mill.SetTemplateDocFileName(MakeTemplate(TTemplate().Para("#(second)"), "second.docx"));
  const std::string result = ResultPath("second-result.docx");
  mill.SetResultDocFileName(result);
  BuildAndQuit(mill, [](TDocMill& m) {
    // The variables of the first template must be gone by now, or this call would succeed
    // unnoticed.
    EXPECT_THROW_MSG(m.SetValue("first", 1), Exception, "Переменная \"first\" отсутствует в документе");
    m.SetValue("second", 2);
  });
  EXPECT_EQ(Text(result), "2\n");
  ASSERT_EQ(fProgress.size(), 2u);
  // Each build opens a progress window of its own, and the record of the first stays readable
  // after that window is freed.
  EXPECT_NE(fProgress[0], fProgress[1]);
  EXPECT_TRUE(fProgress[0]->freed);
}

TEST_P(ReportVariablesTest, TemplateFileNameAndDefaults) {
  TComponent owner;
  auto* mill = new TDocMill(&owner);  // freed by its owner
  EXPECT_TRUE(mill->ShowResult());
  EXPECT_EQ(mill->BandCount(), 0);
  EXPECT_TRUE(mill->TemplateDocFileName().empty());
  EXPECT_FALSE(static_cast<bool>(mill->OnReadMaket()));
  mill->SetTemplateDocFileName("a.docx");
  // Setting the same name again must leave it unchanged.
  mill->SetTemplateDocFileName("a.docx");
  EXPECT_EQ(mill->TemplateDocFileName(), "a.docx");
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST(Placeholders, WrapUnwrapAndParse) {
  EXPECT_EQ(WrapPlaceholder("curDate"), "#(curDate)");
  EXPECT_EQ(UnwrapPlaceholder("#(curDate)"), "curDate");
  // Only the outer pair is removed, so the parentheses around the counter stay.
  EXPECT_EQ(UnwrapPlaceholder("#(R(N).Name)"), "R(N).Name");
  // Text before the opening mark is dropped, and a mark with nothing behind it gives an empty
  // string.
  EXPECT_EQ(UnwrapPlaceholder("x#(a)"), "a");
  EXPECT_EQ(UnwrapPlaceholder("#("), "");
  detail::TBandVariableName p = detail::ParseBandVariable("#(R(N).Name)");
  EXPECT_EQ(p.BandName, "R");
  EXPECT_EQ(p.CounterName, "N");
  EXPECT_EQ(p.VariableName, "Name");
}

// Tests declared with TEST_P run only through this line, once for each host; the Placeholders test
// needs no host and runs once.
INSTANTIATE_TEST_SUITE_P(Hosts, ReportVariablesTest, ::testing::Values(THost::Model, THost::Native), HostName);

}  // namespace
}  // namespace docmill::testing
