// What the automation objects write into a story: a value as a script hands it over, cleaned
// of what a document cannot hold. Internal to the document host.
#pragma once

#include <string>

namespace docmill::dochost::native {

// The characters a written value may carry: XML's own, with CR, LF and CR LF as one
// paragraph mark (CR), VT kept for line breaks and TAB for tabs.
std::u16string CleanValue(const std::string& value);

}  // namespace docmill::dochost::native
