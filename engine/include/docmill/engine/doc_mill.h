// TDocMill: the report component. It opens a template through the word processor's
// automation interface, collects the template's report variables and bands, lets its owner
// supply values and data sets in OnReadMaket, fills the document and saves it.
//
// Usage: set TemplateDocFileName, ResultDocFileName, ShowResult and OnReadMaket; call Build
// and then Quit, whether or not Build raised. From the OnReadMaket handler call SetValue,
// Bands / GetBandByName, BandExists and JoinBands, and on a band AssignDataSet and SetField.
//
// Ownership: the component owns its bands and its report-variable list; the owner's data
// sets stay the owner's. The application and the report document live in the unit-level
// handles WordApp and WordDoc, which keep them after a build. Each build creates a progress
// window (progress.h) owned by the component's owner (by the component itself when it has
// none, so that a window never closed is still freed), which Quit closes. Every failure is a
// docmill::Exception with a Russian message. One build at a time, on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docmill/data/db.h"
#include "docmill/dochost/automation.h"
#include "docmill/engine/data_band.h"
#include "docmill/engine/media_binding.h"
#include "docmill/engine/progress.h"
#include "docmill/engine/template_problems.h"
#include "docmill/rtl/classes.h"
#include "docmill/rtl/variant.h"

namespace docmill {

namespace detail {
class TPictureSource;
}

inline constexpr int kMaxBands = 8;

namespace detail {
class TStoryPlaces;
}

// The application and the report document of the current build.
extern std::shared_ptr<automation::IApplication> WordApp;
extern std::shared_ptr<automation::IDocument> WordDoc;
// The key value of the record most recently written by keyed filling; lives for the run of
// the program.
extern int32_t LastKeyValue;

// "#(" + name + ")".
std::string WrapPlaceholder(const std::string& name);
// The text after the first "#(", less the text's last character.
std::string UnwrapPlaceholder(const std::string& text);
// Sets up the search object of WordApp's selection for a forward, wrapping,
// case-insensitive search and hands it back; the caller calls Execute until it is false.
automation::IFind& PrepareFind(const std::string& searchText, bool wildcards);

class TDocMill : public TComponent {
 public:
  explicit TDocMill(TComponent* AOwner = nullptr);
  ~TDocMill() override;

  const std::string& TemplateDocFileName() const { return fTemplateDocFileName; }
  void SetTemplateDocFileName(const std::string& value);
  const std::string& ResultDocFileName() const { return fResultDocFileName; }
  void SetResultDocFileName(const std::string& value) { fResultDocFileName = value; }
  bool ShowResult() const { return fShowResult; }
  void SetShowResult(bool value) { fShowResult = value; }
  // Off by default: report variables are found and filled in the main text only. On, they
  // are also found and filled in footnotes, endnotes, headers and footers, story by story
  // by the same rules; bands stay in the main text. Needs a word processor that offers
  // the document's StoryRanges.
  bool AllStories() const { return fAllStories; }
  void SetAllStories(bool value) { fAllStories = value; }
  // Off by default: templates mean what they always meant. On, the template language's
  // markers (README, "Template language") keep or drop content by a value, and the names that
  // only its conditions test are report variables too.
  bool TemplateLanguage() const { return fTemplateLanguage; }
  void SetTemplateLanguage(bool value) { fTemplateLanguage = value; }
  const TNotifyEvent& OnReadMaket() const { return fOnReadMaket; }
  void SetOnReadMaket(TNotifyEvent value) { fOnReadMaket = std::move(value); }

  int32_t BandCount() const { return fBandCount; }
  // The band of that name (exact letter case), or null.
  TDataBand* Bands(const std::string& BandName) const { return GetBandByName(BandName); }
  bool BandExists(const std::string& BandName) const;
  // The band in slot index, 1 to BandCount, in order of discovery; null outside that.
  TDataBand* BandAt(int32_t index) const {
    return index >= 1 && index <= fBandCount ? fDataBands[static_cast<size_t>(index)].get() : nullptr;
  }
  // Joins two bands over one data set whose key field tells their records apart.
  void JoinBands(const std::string& BandKeyField, const std::string& BandName1, int32_t KeyValue1,
                 const std::string& BandName2, int32_t KeyValue2);

  void Build();
  void Quit();
  // What Build would do with this template and what OnReadMaket gives it, without filling
  // or saving anything: every problem that would make Build refuse, each with its place, in
  // the order Build meets them (Build refuses at the first of this very list), and the
  // problems Build fills past (Refuses false). `ValuesGiven`: the owner sets every value and
  // binds every band it means to fill, so that a variable left unset or a band left unbound
  // is worth a word. Opens and closes its own document; a template that cannot be opened
  // raises as in Build.
  TTemplateProblems Check(bool ValuesGiven);
  // From OnReadMaket: a problem the owner found in what it was about to give the build.
  // Build refuses with it (its message, and its place as the nested reason); Check lists it
  // and goes on.
  void ReportProblem(const TTemplateProblem& Problem);
  // Whether the current run is a Check.
  bool Checking() const { return fProblems != nullptr; }
  // Sets a report variable (letter case ignored); raises for a name the template lacks.
  void SetValue(const std::string& VariableName, const Variant& Value);
  // Sets a report variable to a picture: Value is its bytes, base64 text
  // "data:image/png;base64,...", or a path under the picture folder, shown at `Size`. The
  // placeholder may also be a picture's alternative text, in the main text (or, with
  // AllStories, in any story), which then shows the value in its frame. A null or empty
  // Value removes the placeholder (and the placeholder picture). SetValue makes it text again.
  void SetPictureValue(const std::string& VariableName, const Variant& Value, const TPictureSize& Size = {});
  // Sets a report variable to a link to an http, https or mailto URL, showing Text (empty:
  // the URL); an empty URL removes the placeholder.
  void SetLinkValue(const std::string& VariableName, const std::string& Url, const std::string& Text = "");
  // The picture folder and size limits of the pictures the build reads.
  const TPictureOptions& PictureOptions() const { return fPictureOptions; }
  void SetPictureOptions(TPictureOptions value) { fPictureOptions = std::move(value); }

  // The report variables of the current template, in order of discovery.
  const TParams& ReportVars() const { return *fReportVars; }

 protected:
  TDataBand* GetBandByName(const std::string& BandName) const;

  std::unique_ptr<TParams> fReportVars;

 private:
  void OpenTemplate();
  void ReadTemplate();
  void ReadBandDeclarations();
  void FillDocument();
  void FillBands();
  void SaveResult(const std::string& FileName);
  void CloseReport();
  int32_t GetProgressTotal();
  void ShowProgress();
  int32_t IndexOfBand(const std::string& name) const;
  void AddBandVariable(const std::string& bookmarkName, const std::string& bandName, const std::string& counterName,
                       const std::string& variableName);
  void FreeBands();
  // The template's place of a position in the main text.
  TTemplatePlace PlaceAt(int32_t position, const std::string& bookmark = {});
  void Refuse(int32_t position, const std::string& bookmark, const std::string& message);
  void CheckBands();
  void AddNotes(bool valuesGiven);
  void CheckConditions();
  void ReplaceReportVariable(const TParam& param);
  bool ReplaceInOneWalk(automation::IRange& story);
  void ReadOtherStories();
  void FillOtherStories();
  void ReplaceInStory(automation::IStoryRanges& stories, int32_t s, const TParam& param);
  // Report variables bound to pictures and links (media_values.cpp).
  struct TMediaVariable {
    std::string Name;
    TMediaBinding Binding;
    std::string Value;
    bool Empty = true;
  };
  bool IsMediaVariable(const std::string& name) const;
  void ForgetMediaVariable(const std::string& name);
  void BindMediaVariable(TMediaVariable variable);
  void FillMediaVariables();

  // Slots 1..8; slot 0 stays empty so that band numbers read as they count.
  std::array<std::unique_ptr<TDataBand>, kMaxBands + 1> fDataBands;
  int32_t fBandCount = 0;
  std::string fTemplateDocFileName;
  std::string fResultDocFileName;
  bool fShowResult = true;
  bool fAllStories = false;
  bool fTemplateLanguage = false;
  TNotifyEvent fOnReadMaket;
  std::vector<TMediaVariable> fMediaVariables;
  TPictureOptions fPictureOptions;
  detail::TPictureSource* fPictures = nullptr;  // the filling build's, null outside it

  // What the last Build set up, so that Quit undoes exactly that.
  bool fStartedWord = false;
  bool fCreatedDocument = false;
  bool fCreatedProgress = false;

  // While Check runs: the problems found so far; null during Build, which refuses instead.
  TTemplateProblems* fProblems = nullptr;
  std::unique_ptr<detail::TStoryPlaces> fMainPlaces;  // made on first need, for one template
  // Band placeholders found under another bookmark, or with another counter, than their
  // band's first: the filling would leave them as they are. Band name, placeholder,
  // position, bookmark.
  struct TStrayDeclaration {
    std::string band, text;
    int32_t position;
    std::string bookmark;
  };
  std::vector<TStrayDeclaration> fStrayDeclarations;
  // While Check runs: where each report variable was first found (lower-case name -> story
  // number, position).
  std::map<std::string, std::pair<int32_t, int32_t>> fVariablePlaces;
};

// Builds the report and quits the word processor, also when the build fails; a failure to
// quit after a failed build is dropped, so that the build's own error is the one raised.
void BuildAndQuit(TDocMill& mill);

}  // namespace docmill
