// The native host's IBatchReplace: every placeholder of a range found in one walk over its
// story, checked for writes that a series per placeholder would have treated otherwise, and
// only then written. Internal to the document host.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "docmill/dochost/automation.h"

namespace docmill::dochost {

class TStory;

// `story` gives the range's story (raising once its document is closed), `bounds` the
// range's positions at the time of the call, `clean` a value as the selection writes it.
std::unique_ptr<automation::IBatchReplace> MakeBatchReplace(std::function<TStory&()> story,
                                                            std::function<void(int32_t*, int32_t*)> bounds,
                                                            std::u16string (*clean)(const std::string&));

// A character of a name as a find with MatchCase off compares it: A-Z as a-z, the Kelvin
// sign as k and the long s as s (the two that Unicode folds onto ASCII letters), the other
// characters of a name as they are; 0 for a character no name holds.
char16_t FoldNameChar(char16_t c);

}  // namespace docmill::dochost
