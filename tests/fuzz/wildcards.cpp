// The find object's matcher on a search text and a subject: the first byte chooses the mode
// (bit 0 wildcards, bit 1 match case), the rest up to the first NUL is the search text, the
// rest after it the subject. Both are read as UTF-8 that may be broken, as the host may meet
// it; a surrogate written as three bytes gives a lone surrogate.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "find/matcher.h"

namespace {

std::u16string LenientUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok || c > 0x10FFFF) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Every match of the series, as the story searches a paragraph: from the end of the last.
std::vector<std::pair<size_t, size_t>> Matches(docmill::dochost::TMatcher& matcher, const std::u16string& subject,
                                               size_t limit) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t from = 0, s = 0, e = 0;
  while (matcher.Search(subject.data(), subject.size(), from, limit, &s, &e)) {
    if (s < from || e <= s || e > subject.size() || s >= limit)
      docmill::fuzz::Fail("a match outside the searched text or empty");
    out.emplace_back(s, e);
    from = e;
    if (out.size() > subject.size()) docmill::fuzz::Fail("more matches than characters");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace docmill;
  if (size < 1) return 0;
  const bool wildcards = data[0] & 1, matchCase = data[0] & 2;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::u16string pattern = LenientUtf16(rest.substr(0, nul));
  std::u16string subject = nul == std::string_view::npos ? std::u16string() : LenientUtf16(rest.substr(nul + 1));
  // The find object refuses longer search texts; paragraphs are kept short for speed.
  if (pattern.size() > 255 || subject.size() > 4096) return 0;
  fuzz::Guarded([&] {
    dochost::TMatcher matcher(pattern, wildcards, matchCase);
    auto matches = Matches(matcher, subject, subject.size());
    // A plain ASCII text in an ASCII subject is matched by a direct scan; the same search
    // with one non-ASCII character after the searched part goes through PCRE2 and must
    // find the same.
    auto ascii = [](const std::u16string& s) {
      return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
    };
    if (!wildcards && ascii(subject) && ascii(pattern) && pattern.find(u'^') == std::u16string::npos) {
      std::u16string longer = subject + u"\u00e9";
      if (Matches(matcher, longer, subject.size()) != matches)
        fuzz::Fail("the direct scan and PCRE2 disagree on a plain search");
    }
  });
  return 0;
}
