// The report variables in one walk against the find series: the native host builds each
// template twice, once offering the engine its batch replacement and once not, and the two
// results must be the same package, part for part. Where a written value could have been
// met by a later series, the walk must decline and leave the build to the series.
#include <random>
#include <regex>

#include "engine_fixture.h"

namespace docmill::testing {
namespace {

using automation::IBatchReplace;
using automation::TReplacement;

// What the engine asked of the batch replacement: one answer per story it was offered for.
struct TWalkLog {
  std::vector<bool> answers;
};

// The host's ranges as they are, with their batch replacement offered or hidden.
class TRangeView final : public IRange, public IBatchReplace {
 public:
  TRangeView(std::shared_ptr<IRange> range, bool offer, std::shared_ptr<TWalkLog> log)
      : fRange(std::move(range)), fOffer(offer), fLog(std::move(log)) {}
  void Select() override { fRange->Select(); }
  void Copy() override { fRange->Copy(); }
  int32_t Start() override { return fRange->Start(); }
  int32_t End() override { return fRange->End(); }
  std::string Text() override { return fRange->Text(); }
  std::shared_ptr<ITables> Tables() override { return fRange->Tables(); }
  std::shared_ptr<IRows> Rows() override { return fRange->Rows(); }
  IFind& Find() override { return fRange->Find(); }
  void SetText(const std::string& text) override { fRange->SetText(text); }
  IBatchReplace* BatchReplace() override { return fOffer && fRange->BatchReplace() ? this : nullptr; }
  bool ReplaceAll(const std::vector<TReplacement>& pairs, const std::vector<std::string>& mustBeAbsent) override {
    fLog->answers.push_back(fRange->BatchReplace()->ReplaceAll(pairs, mustBeAbsent));
    return fLog->answers.back();
  }

 private:
  std::shared_ptr<IRange> fRange;
  bool fOffer;
  std::shared_ptr<TWalkLog> fLog;
};

class TStoriesView final : public IStoryRanges {
 public:
  TStoriesView(std::shared_ptr<IStoryRanges> stories, bool offer, std::shared_ptr<TWalkLog> log)
      : fStories(std::move(stories)), fOffer(offer), fLog(std::move(log)) {}
  int32_t Count() override { return fStories->Count(); }
  std::shared_ptr<IRange> Item(int32_t index) override {
    return std::make_shared<TRangeView>(fStories->Item(index), fOffer, fLog);
  }

 private:
  std::shared_ptr<IStoryRanges> fStories;
  bool fOffer;
  std::shared_ptr<TWalkLog> fLog;
};

class TDocumentView final : public IDocument {
 public:
  TDocumentView(std::shared_ptr<IDocument> doc, bool offer, std::shared_ptr<TWalkLog> log)
      : fDoc(std::move(doc)), fOffer(offer), fLog(std::move(log)) {}
  std::shared_ptr<IRange> Range() override { return std::make_shared<TRangeView>(fDoc->Range(), fOffer, fLog); }
  std::shared_ptr<IBookmarks> Bookmarks() override { return fDoc->Bookmarks(); }
  std::shared_ptr<ITables> Tables() override { return fDoc->Tables(); }
  void SaveAs(const std::string& path) override { fDoc->SaveAs(path); }
  void Close() override { fDoc->Close(); }
  std::string FullName() override { return fDoc->FullName(); }
  std::shared_ptr<IStoryRanges> StoryRanges() override {
    return std::make_shared<TStoriesView>(fDoc->StoryRanges(), fOffer, fLog);
  }

 private:
  std::shared_ptr<IDocument> fDoc;
  bool fOffer;
  std::shared_ptr<TWalkLog> fLog;
};

// The native host with its save check (saved_check.h), seen through the views above.
class TApplicationView final : public IApplication, public IDocuments {
 public:
  TApplicationView(bool offer, std::shared_ptr<TWalkLog> log) : fOffer(offer), fLog(std::move(log)) {}
  std::string Version() override { return fApp.Version(); }
  bool Visible() override { return fApp.Visible(); }
  void SetVisible(bool value) override { fApp.SetVisible(value); }
  IDocuments& Documents() override { return *this; }
  ISelection& Selection() override { return fApp.Selection(); }
  void Quit() override { fApp.Quit(); }
  std::shared_ptr<IDocument> Add(const std::string& templatePath) override {
    return std::make_shared<TDocumentView>(fApp.Add(templatePath), fOffer, fLog);
  }
  int32_t Count() override { return fApp.Count(); }

 private:
  TCheckedApplication fApp;
  bool fOffer;
  std::shared_ptr<TWalkLog> fLog;
};

struct TCase {
  const char* name;
  std::string body;  // the main text's XML
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<bool> walks;  // the walk's answer for each story it is asked about
  // With all stories: a header, a footer and a footnote, each a paragraph's XML.
  std::vector<std::string> stories = {};
  bool selectAll = false;  // the handler leaves the whole main text selected
};

// Runs of one paragraph, each given as (text, bold).
std::string Runs(const std::vector<std::pair<std::string, bool>>& runs) {
  std::string out = "<w:p>";
  for (const auto& [text, bold] : runs)
    out += std::string("<w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
  return out + "</w:p>";
}

// A part's XML with each run's text in one w:t. The walk writes in document order and the
// series variable by variable, which can leave a run's text in a different number of w:t
// pieces (empty ones included); everything else must be the same.
std::string JoinedTexts(const std::string& xml) {
  static const std::regex empty("<w:t( xml:space=\"preserve\")?></w:t>");
  static const std::regex seam("</w:t><w:t( xml:space=\"preserve\")?>");
  return std::regex_replace(std::regex_replace(xml, empty, ""), seam, "");
}

struct TOutcome {
  std::string error;
  std::map<std::string, std::string> parts;
  std::vector<bool> walks;
};

class OneWalkTest : public TEngineFixture {
 protected:
  THost Host() const override { return THost::Native; }

  std::string WriteTemplate(const TCase& c, const std::string& name) {
    std::string path = (fDir / name).string();
    if (c.stories.empty()) WriteDocx(path, c.body);
    else WriteZip(path, PartsWithStories(c.body, c.stories[0], c.stories[1], c.stories[2]));
    return path;
  }

  // One build of the template, with the batch replacement offered or not. `checked` builds
  // go through the fixture's checks of every native result as well.
  TOutcome Build(const std::string& templatePath, const TCase& c, bool offer, bool checked) {
    auto log = std::make_shared<TWalkLog>();
    automation::TScopedProgId scoped("Word.Application",
                                     [offer, log] { return std::make_shared<TApplicationView>(offer, log); });
    const std::string result = checked ? ResultPath(offer ? "walk.docx" : "series.docx")
                                       : (fDir / (offer ? "walk.docx" : "series.docx")).string();
    std::filesystem::remove(result);
    TDocMill mill;
    mill.SetTemplateDocFileName(templatePath);
    mill.SetResultDocFileName(result);
    mill.SetShowResult(false);
    mill.SetAllStories(!c.stories.empty());
    auto handler = [&c](TDocMill& m) {
      for (const auto& [name, value] : c.values) m.SetValue(name, value);
      if (c.selectAll) WordDoc->Range()->Select();
    };
    TOutcome out;
    try {
      if (checked) {
        BuildAndQuit(mill, handler);
      } else {
        mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) { handler(mill); }));
        try {
          mill.Build();
        } catch (...) {
          mill.Quit();
          throw;
        }
        mill.Quit();
      }
    } catch (const std::exception& e) { out.error = e.what(); }
    for (const char* part : {"word/document.xml", "word/header1.xml", "word/footer1.xml", "word/footnotes.xml"})
      out.parts[part] = JoinedTexts(ReadZipEntry(result, part));
    out.walks = log->answers;
    return out;
  }
};

TEST_F(OneWalkTest, TheWalkWritesWhatTheSeriesWriteOrLeavesItToThem) {
  const std::vector<TCase> cases = {
      {"letter case and the first spelling",
       P("#(Date) и #(DATE), #(date)") + P("#(Nm)#(nM)#(NM)"),
       {{"date", "31.12.2011"}, {"NM", "Озёрный"}},
       {true}},
      {"values of other lengths, Cyrillic, with line and paragraph breaks and tabs",
       P("[#(a)] [#(b)] [#(c)] [#(d)]") + P("#(b)#(a)#(d)#(c)"),
       {{"a", "первая\nвторая"}, {"b", "x\r\ny\rz"}, {"c", "таб\tи\vперенос"}, {"d", ""}},
       {true}},
      {"a placeholder split over runs of other formats, and one in a table cell",
       Runs({{"до #", false}, {"(Na", true}, {"me)", false}, {" после #(n", false}, {"ame)", true}}) +
           "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
           "</w:tblGrid><w:tr><w:tc>" +
           P("#(name) #(Other)") + "</w:tc></w:tr></w:tbl>" + P(""),
       {{"name", "Иванов"}, {"other", "П"}},
       {true}},
      {"the Kelvin sign and the long s, which the find takes for k and s",
       P("#(\u212A) #(k) #(\u017Fum) #(sum)"),
       {{"k", "К"}, {"sum", "100"}},
       {true}},
      {"a value holding its own placeholder, or an earlier variable's",
       P("1:#(v) 2:#(V) #(w) #(x)"),
       {{"v", "<#(V)>"}, {"w", "#(w)#(W)"}, {"x", "#(v)#(w)"}},
       {true}},
      {"a value holding its own placeholder and a later variable's",
       P("#(v) и #(w)"),
       {{"v", "#(v)#(w)"}, {"w", "W"}},
       {false}},
      {"a value holding a later variable's placeholder", P("#(v) и #(w)"), {{"v", "[#(W)]"}, {"w", "W"}}, {false}},
      {"an empty value that lets the text around it form a later placeholder",
       P("#(#(a)b) и #(b)"),
       {{"a", ""}, {"b", "B"}},
       {false}},
      {"two values that form a placeholder between them",
       P("#(p)#(q) #(r)"),
       {{"p", "#("}, {"q", "r)"}, {"r", "R"}},
       {false}},
      {"a value that forms a placeholder with the text after it", P("#(p)r) #(r)"), {{"p", "#("}, {"r", "R"}}, {false}},
      {"a name with a caret, which the find reads as a code", P("#(a^t) #(b)"), {{"b", "B"}}, {false}},
      {"the pending mark in the template beside a value holding its own placeholder",
       P("\uE000\uE001 #(v)"),
       {{"v", "#(v)"}},
       {false}},
      {"a handler that leaves the main text selected", P("#(a) #(b)"), {{"a", "A"}, {"b", "B"}}, {}, {}, true},
      {"other stories, each walked on its own",
       P("Текст #(a) #(b) #(d) #(c)"),
       {{"a", "A"}, {"b", "#(B)"}, {"c", "C"}, {"d", ""}},
       {true, true, true, false},
       {P("Колонтитул #(A) #(b)"), P("#(#(d)c)"), P("Сноска #(c)")}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemplate(c, "template.docx");
    const TOutcome series = Build(path, c, false, true);
    const TOutcome walk = Build(path, c, true, true);
    EXPECT_EQ(series.error, "");
    EXPECT_TRUE(series.walks.empty());
    EXPECT_EQ(walk.walks, c.walks);
    EXPECT_EQ(walk.error, series.error);
    for (const auto& [part, xml] : series.parts) EXPECT_EQ(walk.parts.at(part), xml) << part;
  }
}

TEST_F(OneWalkTest, ANameTooLongForTheFindFailsAsInTheSeries) {
  const TCase c{"", P("#(a) #(" + std::string(260, 'n') + ")"), {{"a", "A"}}, {false}};
  const std::string path = WriteTemplate(c, "template.docx");
  const TOutcome series = Build(path, c, false, false);
  const TOutcome walk = Build(path, c, true, false);
  // Refused where the template is read, before either fills anything.
  EXPECT_NE(series.error.find("длиннее 255 знаков"), std::string::npos) << series.error;
  EXPECT_EQ(walk.error, series.error);
  EXPECT_TRUE(walk.walks.empty());
}

// Templates and values made of pieces that often meet: placeholders of a few variables in
// either letter case (the Kelvin sign for k among them), their halves, breaks and letters.
TEST_F(OneWalkTest, RandomTemplatesAndValues) {
  const std::vector<std::string> pieces = {"#(a)", "#(B)",   "#(ab)", "#(A)", "#(", ")",         "a",
                                           "b",    "\u212A", "#(k)",  "(",    "#",  "#(\u212A)", "#(ba)"};
  const std::vector<std::string> values = {"",  "#(",   ")",   "a)",    "b",       "#(a)", "#(b)", "(",
                                           "#", "x\ny", "#(k", "#(ab)", "\u212A)", "#(K)", "ba",   "(a"};
  std::mt19937 random(20111231);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  int walked = 0, declined = 0;
  for (int round = 0; round < 40; ++round) {
    TCase c{"", "", {}, {}};
    for (int p = 0; p < 3; ++p) {
      std::string text;
      for (int k = 0; k < 6; ++k) text += pick(pieces);
      c.body += P(text);
    }
    const std::string path = WriteTemplate(c, "random.docx");
    // The names the template holds, taken from a first build; each gets a value.
    std::vector<std::string> names;
    {
      automation::TScopedProgId scoped("Word.Application", [] { return std::make_shared<TCheckedApplication>(); });
      TDocMill mill;
      mill.SetTemplateDocFileName(path);
      mill.SetResultDocFileName((fDir / "names.docx").string());
      mill.SetShowResult(false);
      mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) {
        for (int i = 0; i < mill.ReportVars().Count(); ++i) names.push_back(mill.ReportVars().Items(i)->Name());
      }));
      mill.Build();
      mill.Quit();
    }
    for (const std::string& name : names) c.values.emplace_back(name, pick(values));
    SCOPED_TRACE(c.body);
    const TOutcome series = Build(path, c, false, false);
    const TOutcome walk = Build(path, c, true, false);
    ASSERT_EQ(series.error, "");
    ASSERT_EQ(walk.error, "");
    ASSERT_EQ(walk.parts.at("word/document.xml"), series.parts.at("word/document.xml"));
    if (!walk.walks.empty()) ++(walk.walks[0] ? walked : declined);
  }
  // Both ways were taken, so that both were compared.
  EXPECT_GT(walked, 0);
  EXPECT_GT(declined, 0);
}

}  // namespace
}  // namespace docmill::testing
