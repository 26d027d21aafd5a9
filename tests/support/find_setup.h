// A find set up as the engine sets it up: plain or wildcard text, case-insensitive, forward,
// wrapping at the end of the story, no formatting, no replacement.
#pragma once

#include <string>

#include "docmill/dochost/automation.h"

namespace docmill::testing {

inline automation::IFind& SetUpFind(automation::IFind& f, const std::string& text, bool wildcards = false) {
  f.ClearFormatting();
  f.SetText(text);
  f.Replacement().SetText("");
  f.SetForward(true);
  f.SetWrap(automation::wdFindContinue);
  f.SetFormat(false);
  f.SetMatchCase(false);
  f.SetMatchWholeWord(false);
  f.SetMatchAllWordForms(false);
  f.SetMatchSoundsLike(false);
  f.SetMatchWildcards(wildcards);
  return f;
}

}  // namespace docmill::testing
