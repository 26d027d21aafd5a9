// Text between the program's UTF-8 and the WIN1251 connection character set.
#pragma once

#include <string>
#include <string_view>

namespace docmill::ibx {

// Every WIN1251 byte has a character except 0x98, which becomes U+FFFD.
std::string Win1251ToUtf8(std::string_view text);
// The same, appended to `out`.
void AppendWin1251AsUtf8(std::string& out, std::string_view text);
// Raises EIBError naming the first character WIN1251 cannot hold; malformed UTF-8 is
// refused the same way.
std::string Utf8ToWin1251(std::string_view text);

}  // namespace docmill::ibx
