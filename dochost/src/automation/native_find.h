// The native host's Find: a search series over the selection's story (or a story range's),
// moving the owner's live positions onto each match. Compiled searches are kept, as the
// engine asks the same few again and again. Internal to the document host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "automation/story_owner.h"
#include "units/live_position.h"

namespace docmill::dochost {
class TMatcher;
class TStory;
}  // namespace docmill::dochost

namespace docmill::dochost::native {

using namespace automation;

class TNativeFind : public IFind {
 public:
  // The selection's search in the main story; with `story`, a story range's search in that
  // story, whose series begin at the range's start.
  TNativeFind(IStoryOwner& doc, TLivePosition& selStart, TLivePosition& selEnd, TStory* story = nullptr);

  void ClearFormatting() override { Changed(); }
  void SetText(const std::string& text) override {
    fText = text;
    Changed();
  }
  std::string Text() override { return fText; }
  IReplacement& Replacement() override { return fReplacementView; }
  void SetForward(bool value) override { fForward = value, Changed(); }
  void SetWrap(int32_t value) override { fWrap = value, Changed(); }
  void SetFormat(bool value) override { fFormat = value, Changed(); }
  void SetMatchCase(bool value) override { fMatchCase = value, Changed(); }
  void SetMatchWholeWord(bool value) override { fWholeWord = value, Changed(); }
  void SetMatchAllWordForms(bool value) override { fWordForms = value, Changed(); }
  void SetMatchSoundsLike(bool value) override { fSoundsLike = value, Changed(); }
  void SetMatchWildcards(bool value) override { fWildcards = value, Changed(); }

  bool Execute() override;

 private:
  void Changed() { fNewSession = true; }
  TStory& Story();
  // The engine prepares the same few searches once per record: compile each only once.
  std::shared_ptr<TMatcher> Compiled();
  std::shared_ptr<TMatcher> Lookup();
  bool Found(int32_t s, int32_t e) {
    fSelStart.Set(s);
    fSelEnd.Set(e);
    return true;
  }
  bool Finished() {
    fNewSession = true;  // a further Execute begins a new series
    return false;
  }
  // The replacement text is kept for the caller; Execute never replaces by itself.
  struct TReplacementView : IReplacement {
    void ClearFormatting() override {}
    void SetText(const std::string& value) override { text = value; }
    std::string Text() override { return text; }
    std::string text;
  };

  IStoryOwner& fDoc;
  TStory* fStory;
  TLivePosition& fSelStart;  // the owner's positions, which outlive this find
  TLivePosition& fSelEnd;
  TLivePosition fAnchor;  // where the series began
  bool fWrapped = false;
  bool fFromStart = false;
  bool fNewSession = true;
  std::shared_ptr<TMatcher> fMatcher;
  struct TRecent {
    std::string text;
    bool wildcards = false, matchCase = false;
    std::shared_ptr<TMatcher> matcher;
  };
  static constexpr size_t kRecent = 16;
  std::vector<TRecent> fRecent;
  size_t fNextRecent = 0;
  size_t fLastRecent = 0;
  std::string fText;
  TReplacementView fReplacementView;
  bool fForward = true, fFormat = false, fMatchCase = false, fWholeWord = false, fWordForms = false,
       fSoundsLike = false, fWildcards = false;
  int32_t fWrap = 0;
};

}  // namespace docmill::dochost::native
