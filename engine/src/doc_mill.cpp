#include "docmill/engine/doc_mill.h"

#include "band_phase.h"
#include "conditions.h"
#include "media_fill.h"
#include "paragraph_band.h"
#include "story_places.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <fmt/format.h>

#include "docmill/dochost/find_setup.h"

namespace docmill {

using automation::IFind;

std::shared_ptr<automation::IApplication> WordApp;
std::shared_ptr<automation::IDocument> WordDoc;

namespace {

const char* const kVersionMessage = "Требуется MS Word 2000 и выше";
const char* const kReportVariablePattern = "\\#[\\(]{1}[A-z.0-9]@[\\)]{1}";
const char* const kBandVariablePattern = "\\#[\\(]{1}[A-z0-9]@[\\(]{1}[A-z0-9]@[\\)]{1}.[A-z0-9]@[)]{1}";
// Stands in for a report variable's placeholder while a value that contains that very
// placeholder is written (see ReplaceReportVariable). Private-use characters, which no
// template text and no value is expected to hold.
const char* const kPendingMark = "\xEE\x80\x80\xEE\x80\x81";

// A version text as the word processor reports it: optional leading blanks, an optional
// sign, digits, an optional point with digits, an optional exponent, and nothing else. The
// point is the separator whatever the locale.
bool IsUsableVersion(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  auto digits = [&] {
    size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i != n) return false;
  double value = 0;
  const char* first = text.data() + start + (text[start] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, text.data() + n, value);
  return ec == std::errc() && end == text.data() + n && value >= 9.0;
}

// The most characters a find looks for: a longer placeholder could not be found to be filled.
constexpr size_t kLongestPlaceholder = 255;

bool TooLongToFind(const std::string& placeholder) { return Utf8ToUtf16(placeholder).size() > kLongestPlaceholder; }

std::string TooLongMessage(const std::string& placeholder) {
  const std::u16string text = Utf8ToUtf16(placeholder);
  return "Заполнитель \"" + Utf16ToUtf8(text.substr(0, 40)) + "…\" длиннее " + std::to_string(kLongestPlaceholder) +
         " знаков: заполняются только заполнители до " + std::to_string(kLongestPlaceholder) + " знаков";
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  return AnsiLowerCase(text).find(AnsiLowerCase(part)) != std::string::npos;
}

void StepProgress(int32_t amount) {
  if (ProgressForm) ProgressForm->StepProgress(amount);
}

}  // namespace

std::string WrapPlaceholder(const std::string& name) { return "#(" + name + ")"; }

std::string UnwrapPlaceholder(const std::string& text) {
  size_t at = text.find("#(");
  if (at == std::string::npos) return {};
  size_t from = at + 2;
  size_t last = text.size() - 1;
  return last > from ? text.substr(from, last - from) : std::string();
}

IFind& PrepareFind(const std::string& searchText, bool wildcards) {
  return automation::SetUpFind(WordApp->Selection().Find(), searchText, wildcards);
}

namespace detail {

const char* BandVariablePattern() { return kBandVariablePattern; }

TBandVariableName ParseBandVariable(const std::string& text) {
  std::string s = UnwrapPlaceholder(text);
  size_t a = s.find('(');
  size_t b = s.find(')');
  TBandVariableName out;
  if (a == std::string::npos || b == std::string::npos || b < a) return out;
  out.BandName = s.substr(0, a);
  out.CounterName = s.substr(a + 1, b - a - 1);
  out.VariableName = b + 2 <= s.size() ? s.substr(b + 2) : std::string();
  return out;
}

std::string BandPlaceholder(const TDataBand& band, int32_t index) {
  if (index == 0) return WrapPlaceholder(band.CounterName());
  return "#(" + band.Name() + "(" + band.CounterName() + ")." + band.VariableName(index) + ")";
}

}  // namespace detail

TDocMill::TDocMill(TComponent* AOwner) : TComponent(AOwner), fReportVars(std::make_unique<TParams>()) {}

TDocMill::~TDocMill() { FreeBands(); }

void TDocMill::SetTemplateDocFileName(const std::string& value) {
  if (value != fTemplateDocFileName) fTemplateDocFileName = value;
}

void TDocMill::FreeBands() {
  for (int i = 1; i <= fBandCount; ++i) fDataBands[i].reset();
  fBandCount = 0;
}

void TDocMill::Build() {
  try {
    fStartedWord = fCreatedDocument = fCreatedProgress = false;
    OpenTemplate();
    // A component without an owner keeps its windows itself, so that a window that is never
    // closed is still freed.
    ProgressForm = CreateProgressWindow(Owner() ? Owner() : this);
    fCreatedProgress = true;
    detail::TParagraphBandScope paragraphBands(fTemplateLanguage);
    if (fOnReadMaket) fOnReadMaket(this);
    FillDocument();
    SaveResult(fResultDocFileName);
    if (!fShowResult) CloseReport();
  } catch (...) { RethrowAsException("Отчёт не построен: ", "недостаточно памяти"); }
}

void TDocMill::OpenTemplate() {
  std::string message;
  std::string version;
  std::exception_ptr cause;
  WordApp.reset();
  try {
    WordApp = automation::CreateOleObject("Word.Application");
    fStartedWord = true;
    version = WordApp->Version();
  } catch (...) {
    message = "MS Word недоступен";
    version.clear();
    cause = std::current_exception();
  }

  if (IsUsableVersion(version)) {
    FreeBands();
    fReportVars->Clear();
    fMediaVariables.clear();
    WordApp->SetVisible(false);
  } else {
    message += "\n\r";
    message += kVersionMessage;
  }

  WordDoc.reset();
  try {
    if (!WordApp) throw Exception("no application");
    WordDoc = WordApp->Documents().Add(fTemplateDocFileName);
    fCreatedDocument = true;
  } catch (...) {
    message = "Не удалось открыть шаблон: \"" + fTemplateDocFileName + "\"\n\r\n\r" + message;
    if (WordApp) cause = std::current_exception();
  }

  if (!message.empty()) {
    if (!cause) throw Exception(message);
    // The message is the same either way; the word processor's own reason goes with it as
    // the nested exception, for a caller that shows more than the message.
    try {
      std::rethrow_exception(cause);
    } catch (...) { std::throw_with_nested(Exception(message)); }
  }
  ReadTemplate();
}

void TDocMill::ReadTemplate() {
  fMainPlaces.reset();
  fStrayDeclarations.clear();
  fVariablePlaces.clear();
  IFind& find = PrepareFind(kReportVariablePattern, true);
  while (find.Execute()) {
    const std::string text = WordApp->Selection().Text();
    if (TooLongToFind(text)) {
      Refuse(WordApp->Selection().Start(), "", TooLongMessage(text));
      continue;
    }
    std::string name = UnwrapPlaceholder(text);
    if (!fReportVars->FindParam(name)) fReportVars->CreateParam(TFieldType::ftString, name, TParamType::ptUnknown);
    if (Checking()) fVariablePlaces.emplace(AnsiLowerCase(name), std::make_pair(1, WordApp->Selection().Start()));
  }
  WordDoc->Range()->Select();
  WordApp->Selection().Collapse(automation::wdCollapseStart);
  if (fAllStories) ReadOtherStories();
  ReadBandDeclarations();
  if (fTemplateLanguage) detail::ReadConditionNames(*this, *fReportVars, Checking());
}

// The report variables of the stories after the main text, in story order; a name already
// known (in any letter case) keeps its first spelling.
void TDocMill::ReadOtherStories() {
  std::shared_ptr<automation::IStoryRanges> stories = WordDoc->StoryRanges();
  for (int32_t i = 2; i <= stories->Count(); ++i) {
    std::shared_ptr<automation::IRange> story = stories->Item(i);
    IFind& find = automation::SetUpFind(story->Find(), kReportVariablePattern, true);
    while (find.Execute()) {
      if (TooLongToFind(story->Text())) {
        TTemplatePlace place;
        place.Story = stories->PartName(i);
        ReportProblem({place, TooLongMessage(story->Text()), true});
        continue;
      }
      std::string name = UnwrapPlaceholder(story->Text());
      if (!fReportVars->FindParam(name)) fReportVars->CreateParam(TFieldType::ftString, name, TParamType::ptUnknown);
      if (Checking()) fVariablePlaces.emplace(AnsiLowerCase(name), std::make_pair(i, story->Start()));
    }
  }
}

namespace {

// The name of a band's bookmark: "data" in any letter case, then one of "12345678".
bool IsBandBookmarkName(const std::string& bookmark) {
  if (bookmark.size() < 5 || std::strchr("12345678", bookmark[4]) == nullptr || bookmark[4] == '\0') return false;
  std::string head = bookmark.substr(0, 4);
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return head == "data";
}

// The band placeholders in a text (a text box's), as the declaration scan's pattern finds them.
std::vector<std::string> BandPlaceholdersIn(const std::string& text) {
  auto word = [&](size_t& i) {
    const size_t from = i;
    while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9'))) ++i;
    return i > from;
  };
  std::vector<std::string> out;
  for (size_t at = text.find("#("); at != std::string::npos; at = text.find("#(", at + 2)) {
    size_t i = at + 2;
    if (!word(i) || i >= text.size() || text[i++] != '(' || !word(i) || i >= text.size() || text[i++] != ')' ||
        i >= text.size())
      continue;
    if (text[i++] != '.' || !word(i) || i >= text.size() || text[i] != ')') continue;
    out.push_back(text.substr(at, i + 1 - at));
  }
  return out;
}

// The band bookmark name of a bookmark that a later one of its name hides and that holds
// `position`; empty if none. Word keeps one bookmark per name, so such a bookmark is seen
// only here.
std::string HiddenBandBookmarkAt(automation::IBookmarks& bookmarks, int32_t position) {
  for (char k = '1'; k <= '8'; ++k) {
    const std::string name = std::string("data") + k;
    for (const auto& [start, end] : bookmarks.HiddenRanges(name))
      if (start <= position && position < end) return bookmarks.Exists(name) ? bookmarks.Item(name)->Name() : name;
  }
  return {};
}

}  // namespace

// Each problem is refused where it is met; a Check notes it and goes on with the next
// placeholder, so that one run names them all.
void TDocMill::ReadBandDeclarations() {
  IFind& bandFind = PrepareFind(kBandVariablePattern, true);
  automation::ISelection& selection = WordApp->Selection();
  while (bandFind.Execute()) {
    const std::string text = selection.Text();
    const int32_t at = selection.Start();
    if (TooLongToFind(text)) {
      Refuse(at, "", TooLongMessage(text));
      continue;
    }
    const int32_t id = selection.BookmarkID();
    // In a bookmark hidden by another of its name, the placeholder is declared under that name,
    // which CheckBands then finds given twice.
    std::string bookmark =
        id > 0 ? WordDoc->Bookmarks()->Item(id)->Name() : HiddenBandBookmarkAt(*WordDoc->Bookmarks(), at);
    if (bookmark.empty()) {
      Refuse(at, "", "Переменная \"" + text + "\" объявлена вне закладки");
      continue;
    }
    if (!IsBandBookmarkName(bookmark)) {
      Refuse(at, bookmark, "Имя закладки секции не соответствует спецификации");
      continue;
    }
    detail::TBandVariableName parsed = detail::ParseBandVariable(text);
    try {
      AddBandVariable(bookmark, parsed.BandName, parsed.CounterName, parsed.VariableName);
    } catch (const Exception& e) {
      Refuse(at, bookmark, e.what());
      continue;
    }
    const TDataBand* band = GetBandByName(parsed.BandName);
    if (band && (!AnsiSameText(band->RowBookmark(), bookmark) || band->CounterName() != parsed.CounterName))
      fStrayDeclarations.push_back({parsed.BandName, text, at, bookmark});
  }
  // The finds do not reach into text boxes, so a band there would be left as written.
  for (const automation::IDocument::TTextBox& box : WordDoc->TextBoxes())
    for (const std::string& placeholder : BandPlaceholdersIn(box.Text))
      Refuse(box.Anchor, "",
             "Переменная \"" + placeholder + "\" стоит в надписи: надписи не заполняются, секция \"" +
                 detail::ParseBandVariable(placeholder).BandName + "\" заполняется только в таблице основного текста");
}

TTemplatePlace TDocMill::PlaceAt(int32_t position, const std::string& bookmark) {
  TTemplatePlace place;
  try {
    if (!fMainPlaces)
      fMainPlaces = std::make_unique<detail::TStoryPlaces>(kMainStoryName, *WordDoc->Range(), WordDoc.get());
    place = fMainPlaces->At(position);
  } catch (const std::exception&) {
    // A host that cannot say more still lets the problem be named.
    place.Story = kMainStoryName;
  }
  place.Bookmark = bookmark;
  // A Build refuses once: the snapshot would not survive the edits of the next template.
  if (!Checking()) fMainPlaces.reset();
  return place;
}

void TDocMill::Refuse(int32_t position, const std::string& bookmark, const std::string& message) {
  ReportProblem({PlaceAt(position, bookmark), message, true});
}

void TDocMill::ReportProblem(const TTemplateProblem& Problem) {
  if (fProblems) {
    fProblems->push_back(Problem);
    return;
  }
  if (!Problem.Refuses) return;
  const std::string where = PlaceText(Problem.Place);
  if (where.empty()) throw Exception(Problem.Message);
  try {
    throw Exception(where);
  } catch (...) { std::throw_with_nested(Exception(Problem.Message)); }
}

void TDocMill::AddBandVariable(const std::string& bookmarkName, const std::string& bandName,
                               const std::string& counterName, const std::string& variableName) {
  TDataBand* band = GetBandByName(bandName);
  if (!band) {
    if (fBandCount >= kMaxBands)
      throw Exception(fmt::format("Секция \"{}\" не помещается в шаблон: в шаблоне может быть не более {} секций",
                                  bandName, kMaxBands));
    ++fBandCount;
    fDataBands[fBandCount] = std::make_unique<TDataBand>(bookmarkName, bandName, counterName);
    fDataBands[fBandCount]->AddVariable(variableName);
    if (TParam* counter = fReportVars->FindParam(counterName)) fReportVars->RemoveParam(counter);
    return;
  }
  if (band->IndexOfVariable(variableName) < 0) band->AddVariable(variableName);
}

int32_t TDocMill::IndexOfBand(const std::string& name) const {
  for (int i = 1; i <= fBandCount; ++i)
    if (fDataBands[i]->Name() == name) return i;
  return -1;
}

TDataBand* TDocMill::GetBandByName(const std::string& BandName) const {
  int32_t i = IndexOfBand(BandName);
  return i > 0 ? fDataBands[i].get() : nullptr;
}

bool TDocMill::BandExists(const std::string& BandName) const { return IndexOfBand(BandName) >= 0; }

void TDocMill::JoinBands(const std::string& BandKeyField, const std::string& BandName1, int32_t KeyValue1,
                         const std::string& BandName2, int32_t KeyValue2) {
  int32_t i1 = IndexOfBand(BandName1);
  int32_t i2 = IndexOfBand(BandName2);
  if (i1 < 0) throw Exception("Секция \"" + BandName1 + "\" не найдена в указанном шаблоне");
  if (i2 < 0) throw Exception("Секция \"" + BandName2 + "\" не найдена в указанном шаблоне");
  TDataBand& band1 = *fDataBands[i1];
  TDataBand& band2 = *fDataBands[i2];
  band1.fNextBand = &fDataBands[i2];
  band2.fNextBand = &fDataBands[i1];
  band1.fKeyName = BandKeyField;
  band2.fKeyName = BandKeyField;
  band1.fKeyValue = KeyValue1;
  band2.fKeyValue = KeyValue2;
}

void TDocMill::SetValue(const std::string& VariableName, const Variant& Value) {
  TParam* param = fReportVars->FindParam(VariableName);
  if (!param) throw Exception("Переменная \"" + VariableName + "\" отсутствует в документе");
  param->SetValue(Value);
  param->SetDataType(TFieldType::ftString);
  ForgetMediaVariable(VariableName);
}

int32_t TDocMill::GetProgressTotal() {
  int32_t total = fReportVars->Count();
  // Each further story is one more pass over the report variables.
  if (fAllStories) total += fReportVars->Count() * std::max(0, WordDoc->StoryRanges()->Count() - 1);
  std::array<bool, kMaxBands + 1> handled{};
  for (int i = 1; i <= fBandCount; ++i) {
    if (handled[i]) continue;
    const TDataBand& band = *fDataBands[i];
    if (TDataSet* dataSet = band.DataSet()) total += dataSet->RecordCount();
    if (const TDataBand* partner = band.NextBand()) {
      int32_t p = IndexOfBand(partner->Name());
      if (p > 0) handled[p] = true;
    }
  }
  return total + 60;
}

void TDocMill::ShowProgress() {
  if (!ProgressForm) return;
  ProgressForm->SetRange(0, GetProgressTotal());
  ProgressForm->SetPosition(ProgressForm->Min());
  ProgressForm->Show();
}

void TDocMill::ReplaceReportVariable(const TParam& param) {
  const std::string placeholder = WrapPlaceholder(param.Name());
  automation::ISelection& selection = WordApp->Selection();
  // A value that holds its own placeholder would be found again inside the text just
  // written, and the loop would never end. Such a value is written in two passes: first
  // every occurrence becomes a mark that cannot be mistaken for the placeholder, then every
  // mark becomes the value. Each occurrence is then written exactly once.
  bool selfContaining = ContainsIgnoringCase(param.Value().AsString(), placeholder);
  if (selfContaining && param.Value().AsString().find(kPendingMark) == std::string::npos) {
    // Each pass starts at the top with nothing selected, so that it never begins on an
    // occurrence of what it looks for.
    auto fromTop = [&] {
      WordDoc->Range()->Select();
      selection.Collapse(automation::wdCollapseStart);
    };
    fromTop();
    IFind& find = PrepareFind(placeholder, false);
    while (find.Execute()) selection.SetText(kPendingMark);
    fromTop();
    IFind& marks = PrepareFind(kPendingMark, false);
    while (marks.Execute()) selection.SetText(param.Value().AsString());
    return;
  }
  IFind& find = PrepareFind(placeholder, false);
  while (find.Execute()) {
    selection.SetText(param.Value().AsString());
    // Only reached when the value holds the mark as well: write it once, stop there.
    if (selfContaining) break;
  }
}

namespace {

// Whether a selection's text could hold the start of a report variable's placeholder: "#("
// followed by characters of a name up to ")" or to the selection's end (any character
// beyond ASCII counts, as the find folds a few of them onto letters).
bool MayHoldPlaceholderStart(const std::string& text) {
  auto nameChar = [](unsigned char c) {
    return c >= 0x80 || (c >= 'A' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
  };
  for (size_t at = text.find("#("); at != std::string::npos; at = text.find("#(", at + 1)) {
    size_t i = at + 2;
    while (i < text.size() && nameChar(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || (text[i] == ')' && i > at + 2)) return true;
  }
  return false;
}

}  // namespace

// The report variables of one story in one walk, where the host offers that for the story's
// range and the outcome is sure to be the find series' (see ReplaceReportVariable): false
// when the series have to run instead, with nothing written.
bool TDocMill::ReplaceInOneWalk(automation::IRange& story) {
  automation::IBatchReplace* batch = story.BatchReplace();
  if (!batch) return false;
  std::vector<automation::TReplacement> pairs;
  std::vector<std::string> mustBeAbsent;
  try {
    for (int i = 0; i < fReportVars->Count(); ++i) {
      const TParam& param = *fReportVars->Items(i);
      if (IsMediaVariable(param.Name())) continue;
      std::string placeholder = WrapPlaceholder(param.Name());
      std::string value = param.Value().AsString();
      if (ContainsIgnoringCase(value, placeholder)) {
        // The series writes only the first occurrence of such a value once it holds the
        // pending mark too; otherwise it goes through the mark, which then must not occur
        // anywhere else.
        if (value.find(kPendingMark) != std::string::npos) return false;
        mustBeAbsent = {kPendingMark};
      }
      pairs.push_back({std::move(placeholder), std::move(value)});
    }
  } catch (const std::exception&) {
    return false;  // the series meet the same failure, after the variables before it
  }
  return batch->ReplaceAll(pairs, mustBeAbsent);
}

void TDocMill::FillDocument() {
  detail::TPictureSource pictures(fPictureOptions);
  struct TRelease {
    detail::TPictureSource*& pictures;
    ~TRelease() { pictures = nullptr; }
  } release{fPictures};
  fPictures = &pictures;
  ShowProgress();
  // The bands are judged on the template as it was written, before any value moves its text,
  // so that a refusal names the place the author sees.
  CheckBands();
  std::unique_ptr<detail::TConditionPass> conditions;
  if (fTemplateLanguage) conditions = std::make_unique<detail::TConditionPass>(*this);
  // The first series starts at the selection and never finds what starts inside it: a
  // selection that may hold a placeholder is left to the series.
  automation::ISelection& selection = WordApp->Selection();
  bool oneWalk = fReportVars->Count() > 0 &&
                 (selection.Start() == selection.End() || !MayHoldPlaceholderStart(selection.Text())) &&
                 ReplaceInOneWalk(*WordDoc->Range());
  for (int i = 0; i < fReportVars->Count(); ++i) {
    if (!oneWalk && !IsMediaVariable(fReportVars->Items(i)->Name())) ReplaceReportVariable(*fReportVars->Items(i));
    StepProgress(1);
  }
  if (fAllStories) FillOtherStories();
  FillMediaVariables();
  FillBands();
  if (conditions) conditions->FinishBands();
}

// Each story after the main text gets the main text's treatment: every occurrence of a
// variable, in any letter case, becomes its value; a value holding its own placeholder is
// written through the pending mark, so each occurrence is written exactly once.
void TDocMill::FillOtherStories() {
  std::shared_ptr<automation::IStoryRanges> stories = WordDoc->StoryRanges();
  for (int32_t s = 2; s <= stories->Count(); ++s) {
    bool oneWalk = fReportVars->Count() > 0 && ReplaceInOneWalk(*stories->Item(s));
    for (int i = 0; i < fReportVars->Count(); ++i) {
      if (!oneWalk && !IsMediaVariable(fReportVars->Items(i)->Name()))
        ReplaceInStory(*stories, s, *fReportVars->Items(i));
      StepProgress(1);
    }
  }
}

// One variable's series in the story numbered s, each pass over a fresh range of the story
// so that it starts at the top.
void TDocMill::ReplaceInStory(automation::IStoryRanges& stories, int32_t s, const TParam& param) {
  const std::string value = param.Value().AsString();
  const std::string placeholder = WrapPlaceholder(param.Name());
  auto replaceAll = [&](const std::string& what, const std::string& with, bool once) {
    std::shared_ptr<automation::IRange> story = stories.Item(s);
    IFind& find = automation::SetUpFind(story->Find(), what, false);
    while (find.Execute()) {
      story->SetText(with);
      if (once) break;
    }
  };
  bool selfContaining = ContainsIgnoringCase(value, placeholder);
  if (selfContaining && value.find(kPendingMark) == std::string::npos) {
    replaceAll(placeholder, kPendingMark, false);
    replaceAll(kPendingMark, value, false);
  } else {
    replaceAll(placeholder, value, selfContaining);
  }
}

void TDocMill::SaveResult(const std::string& FileName) {
  // The host writes a document without macros: under a macro-enabled name it would be a file
  // that a word processor refuses to open.
  const std::string extension = AnsiLowerCase(FileName.substr(std::min(FileName.size(), FileName.rfind('.'))));
  if (extension == ".docm" || extension == ".dotm")
    throw Exception("Отчёт не сохраняется как \"" + FileName + "\": документ с макросами (" + extension +
                    ") не пишется, сохраните отчёт как .docx");
  WordDoc->SaveAs(FileName);
  StepProgress(10);
}

void TDocMill::CloseReport() {
  FreeBands();
  fReportVars->Clear();
  fMediaVariables.clear();
  WordDoc->Close();
  StepProgress(10);
}

void TDocMill::Quit() {
  bool startedWord = fStartedWord, createdDocument = fCreatedDocument, createdProgress = fCreatedProgress;
  fStartedWord = fCreatedDocument = fCreatedProgress = false;
  auto closeProgress = [&] {
    if (createdProgress && ProgressForm) {
      ProgressForm->StepProgress(40);
      ProgressForm->Close();
    }
  };
  try {
    if (startedWord && WordApp) {
      // Without a document there is nothing to show: a hidden application would only linger.
      if (fShowResult && createdDocument) {
        WordApp->Selection().Collapse(automation::wdCollapseEnd);
        WordApp->SetVisible(true);
      } else {
        WordApp->Quit();
      }
    }
  } catch (...) {
    // The error leaves Quit, but the window of this build does not stay behind.
    closeProgress();
    RethrowAsException("", "недостаточно памяти");
  }
  closeProgress();
}

void BuildAndQuit(TDocMill& mill) {
  try {
    mill.Build();
  } catch (...) {
    try {
      mill.Quit();
    } catch (...) {
      // The build's own error is the one to report.
    }
    throw;
  }
  mill.Quit();
}

}  // namespace docmill
