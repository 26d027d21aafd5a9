// The settings every find series of the engine uses, in whichever story: the text plain or
// in the wildcard syntax, case-insensitive, forward, wrapping at the end of the story, no
// formatting and no replacement text. The engine, the docmill command and the tests set
// their searches up through this one function, so that they see the same occurrences.
#pragma once

#include <string>

#include "docmill/dochost/automation.h"

namespace docmill::automation {

inline IFind& SetUpFind(IFind& find, const std::string& text, bool wildcards = false) {
  find.ClearFormatting();
  find.SetText(text);
  find.Replacement().SetText("");
  find.SetForward(true);
  find.SetWrap(wdFindContinue);
  find.SetFormat(false);
  find.SetMatchCase(false);
  find.SetMatchWholeWord(false);
  find.SetMatchAllWordForms(false);
  find.SetMatchSoundsLike(false);
  find.SetMatchWildcards(wildcards);
  return find;
}

}  // namespace docmill::automation
