// TDocMill::Check: a build's judgement without the build. The scans and the band checks are
// the build's own (Refuse notes a problem where a build raises it); what is added here are
// the problems a build fills past, which an author still wants to hear of.
#include <memory>
#include <string>

#include "docmill/dochost/find_setup.h"
#include "docmill/engine/doc_mill.h"

#include "band_phase.h"
#include "conditions.h"
#include "paragraph_band.h"
#include "story_places.h"

namespace docmill {

namespace {

// "нижний колонтитул footer1.xml" for the part word/footer1.xml.
std::string StoryName(const std::string& partName, int32_t index) {
  const std::string file = partName.substr(partName.rfind('/') + 1);
  const std::pair<const char*, const char*> kinds[] = {{"header", "верхний колонтитул"},
                                                       {"footer", "нижний колонтитул"},
                                                       {"footnotes", "сноски"},
                                                       {"endnotes", "концевые сноски"}};
  for (const auto& [prefix, name] : kinds)
    if (file.rfind(prefix, 0) == 0) return std::string(name) + " " + file;
  return file.empty() ? "часть " + std::to_string(index) : file;
}

// "#(" without ")" in the same paragraph: a find never matches across a paragraph mark, so
// the text stays as written.
void NoteUnclosed(const detail::TStoryPlaces& places, TTemplateProblems& problems) {
  const auto& paragraphs = places.Paragraphs();
  for (size_t k = 0; k < paragraphs.size(); ++k) {
    const std::string& text = paragraphs[k].Text;
    for (size_t at = text.find("#("); at != std::string::npos; at = text.find("#(", at + 2)) {
      if (text.find(')', at) != std::string::npos) continue;
      const std::string* next = k + 1 < paragraphs.size() ? &paragraphs[k + 1].Text : nullptr;
      const size_t close = next ? next->find(')') : std::string::npos;
      std::string message;
      if (next && close != std::string::npos && next->rfind("#(", close) == std::string::npos)
        message = "заполнитель \"" + text.substr(at) + "¶" + next->substr(0, close + 1) + "\" разорван на два абзаца";
      else message = "\"#(\" без закрывающей скобки: \"" + text.substr(at) + "\"";
      problems.push_back({places.At(paragraphs[k].Start), message, false});
    }
  }
}

}  // namespace

TTemplateProblems TDocMill::Check(bool ValuesGiven) {
  TTemplateProblems problems;
  fProblems = &problems;
  auto close = [this] {
    fProblems = nullptr;
    fMainPlaces.reset();
    bool createdDocument = fCreatedDocument, startedWord = fStartedWord;
    fStartedWord = fCreatedDocument = fCreatedProgress = false;
    if (createdDocument && WordDoc) WordDoc->Close();
    if (startedWord && WordApp) WordApp->Quit();
  };
  try {
    fStartedWord = fCreatedDocument = fCreatedProgress = false;
    OpenTemplate();
    detail::TParagraphBandScope paragraphBands(fTemplateLanguage);
    if (fOnReadMaket) fOnReadMaket(this);
    CheckBands();
    AddNotes(ValuesGiven);
    if (fTemplateLanguage) CheckConditions();
  } catch (...) {
    try {
      close();
    } catch (...) {
      // The check's own failure is the one to report.
    }
    RethrowAsException("Шаблон не проверен: ", "недостаточно памяти");
  }
  close();
  return problems;
}

// The template language's markers are judged by the build's own condition pass, which refuses
// before it changes anything; it runs last, since what it keeps and drops moves the text the
// other problems' places were read from. Its message names the marker's place itself.
void TDocMill::CheckConditions() {
  auto faults = detail::ListMarkerFaults();
  for (auto& [place, message] : faults) fProblems->push_back({std::move(place), std::move(message), true});
  if (!faults.empty()) return;  // the pass would refuse at the first of them
  try {
    detail::TConditionPass conditions(*this);
  } catch (const Exception& refusal) {
    TTemplatePlace place;
    place.Story = kMainStoryName;
    fProblems->push_back({place, refusal.Message(), true});
  }
}

void TDocMill::AddNotes(bool valuesGiven) {
  PlaceAt(0);  // makes the main text's snapshot of places, which the notes read
  std::vector<std::unique_ptr<detail::TStoryPlaces>> others;  // story 2 on, where the host has them
  std::shared_ptr<automation::IStoryRanges> stories;
  try {
    stories = WordDoc->StoryRanges();
  } catch (const automation::EAutomationError&) {
    // A host that models only the main text: there is nothing else to look at.
  }
  const int32_t storyCount = stories ? stories->Count() : 1;
  for (int32_t s = 2; s <= storyCount; ++s)
    others.push_back(
        std::make_unique<detail::TStoryPlaces>(StoryName(stories->PartName(s), s), *stories->Item(s), nullptr));
  auto placesOf = [&](int32_t story) -> const detail::TStoryPlaces* {
    if (story == 1) return fMainPlaces.get();
    return story >= 2 && story - 2 < static_cast<int32_t>(others.size()) ? others[static_cast<size_t>(story - 2)].get()
                                                                         : nullptr;
  };

  if (fMainPlaces) NoteUnclosed(*fMainPlaces, *fProblems);
  for (int32_t s = 2; s <= storyCount; ++s) {
    const detail::TStoryPlaces& places = *placesOf(s);
    NoteUnclosed(places, *fProblems);
    std::shared_ptr<automation::IRange> story = stories->Item(s);
    automation::IFind& find = automation::SetUpFind(story->Find(), detail::BandVariablePattern(), true);
    while (find.Execute())
      fProblems->push_back(
          {places.At(story->Start()),
           "переменная секции \"" + story->Text() + "\" вне основного текста: секции заполняются только в нём", false});
  }
  if (!valuesGiven) return;
  for (int i = 0; i < fReportVars->Count(); ++i) {
    const TParam& param = *fReportVars->Items(i);
    if (!param.Value().IsEmpty() || IsMediaVariable(param.Name())) continue;  // a picture or link has its value
    TTemplatePlace place;
    place.Story = kMainStoryName;
    if (auto at = fVariablePlaces.find(AnsiLowerCase(param.Name())); at != fVariablePlaces.end())
      if (const detail::TStoryPlaces* places = placesOf(at->second.first)) place = places->At(at->second.second);
    fProblems->push_back({place, "переменной \"" + param.Name() + "\" не задано значение", false});
  }
  for (int i = 1; i <= fBandCount; ++i) {
    const TDataBand& band = *fDataBands[i];
    if (band.DataSet()) continue;
    TTemplatePlace place;
    place.Story = kMainStoryName;
    place.Bookmark = band.RowBookmark();
    if (WordDoc->Bookmarks()->Exists(band.RowBookmark()))
      place = PlaceAt(WordDoc->Bookmarks()->Item(band.RowBookmark())->Range()->Start(), band.RowBookmark());
    fProblems->push_back(
        {place, "секция \"" + band.Name() + "\" не связана с набором данных: её строки останутся как в шаблоне",
         false});
  }
}

}  // namespace docmill
