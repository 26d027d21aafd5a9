#include "automation/native_find.h"

#include "docmill/rtl/sysutils.h"
#include "find/matcher.h"
#include "story/story.h"

namespace docmill::dochost::native {

using namespace automation;

TNativeFind::TNativeFind(IStoryOwner& doc, TLivePosition& selStart, TLivePosition& selEnd, TStory* story)
    : fDoc(doc), fStory(story), fSelStart(selStart), fSelEnd(selEnd), fAnchor(Story().Live()) {}

bool TNativeFind::Execute() {
  TStory& story = Story();
  if (fWholeWord || fWordForms || fSoundsLike)
    throw EAutomationError("Find: whole words, all word forms and sounds-like matching are not supported");
  if (!fForward) throw EAutomationError("Find: searching backwards is not supported");
  if (fText.empty()) return false;
  const bool newSession = fNewSession;
  if (newSession) {
    fMatcher = Compiled();
    fFromStart = true;
    fWrapped = false;
    fNewSession = false;
  }
  int32_t s = 0, e = 0;
  int32_t from = fStory && fFromStart ? fSelStart.Get() : fSelEnd.Get();
  fFromStart = false;
  // The series ends where its first search began, not at the selection's start: it meets
  // every occurrence once, one inside the text selected when it began among them (a value
  // just written that holds the placeholder searched for next).
  if (newSession) fAnchor.Set(from);
  if (!fWrapped) {
    if (story.Find(*fMatcher, from, story.Length(), &s, &e)) return Found(s, e);
    if (fWrap != wdFindContinue) return Finished();
    fWrapped = true;
    from = 0;
  }
  if (story.Find(*fMatcher, from, fAnchor.Get(), &s, &e)) return Found(s, e);
  return Finished();
}

TStory& TNativeFind::Story() {
  TStory& main = fDoc.Story();  // raises once the document is closed
  return fStory ? *fStory : main;
}

std::shared_ptr<TMatcher> TNativeFind::Compiled() {
  // The few searches of a band's record come round again and again, in the same order:
  // look at them first, without making a key, starting after the one used last.
  auto same = [this](const TRecent& r) {
    return r.wildcards == fWildcards && r.matchCase == fMatchCase && r.text == fText;
  };
  for (size_t k = 1; k <= fRecent.size(); ++k) {
    const size_t i = (fLastRecent + k) % fRecent.size();
    if (same(fRecent[i])) {
      fLastRecent = i;
      return fRecent[i].matcher;
    }
  }
  std::shared_ptr<TMatcher> matcher = Lookup();
  if (fRecent.size() < kRecent) fRecent.push_back({});
  fLastRecent = fNextRecent;
  fRecent[fNextRecent] = {fText, fWildcards, fMatchCase, matcher};
  fNextRecent = (fNextRecent + 1) % kRecent;
  return matcher;
}

std::shared_ptr<TMatcher> TNativeFind::Lookup() {
  std::string key = fText;
  key += fWildcards ? "\x01w" : "\x01p";
  key += fMatchCase ? 'c' : 'i';
  // Compiled patterns outlive the document: a program that makes thousands of documents
  // from one template searches for the same few texts in each. Per thread, as a matcher
  // is used by one search at a time.
  thread_local std::map<std::string, std::shared_ptr<TMatcher>> compiled;
  auto it = compiled.find(key);
  if (it != compiled.end()) return it->second;
  std::u16string text = Utf8ToUtf16(fText);
  if (text.size() > 255) throw EAutomationError("Find: the search text is longer than 255 characters");
  auto matcher = std::make_shared<TMatcher>(text, fWildcards, fMatchCase);
  if (compiled.size() >= 256) compiled.clear();
  compiled.emplace(std::move(key), matcher);
  return matcher;
}

}  // namespace docmill::dochost::native
