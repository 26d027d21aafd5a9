// The native host's IBandFill: a band's records written straight into the pasted copies of its
// row, without a find per placeholder, where the finds are certain to meet the placeholders
// in those rows one after the other. Each value is written by the very calls the selection's
// SetText makes, so the document comes out as it would one call at a time. Internal to the
// document host.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "docmill/dochost/automation.h"

namespace docmill::dochost {

class TStory;

// `story` gives the main story (raising once its document is closed), `selection` the
// selection's positions and `select` sets them, `clean` a value as the selection writes it;
// `picture` writes a picture over [start, end) as the selection's IMedia does and gives the
// end of what it wrote (none: the fill takes no pictures).
using TPictureWriter = std::function<int32_t(int32_t start, int32_t end, const automation::TPictureImage&)>;
std::unique_ptr<automation::IBandFill> MakeBandFill(std::function<TStory&()> story,
                                                    std::function<void(int32_t*, int32_t*)> selection,
                                                    std::function<void(int32_t, int32_t)> select,
                                                    std::u16string (*clean)(const std::string&),
                                                    TPictureWriter picture = nullptr);

}  // namespace docmill::dochost
