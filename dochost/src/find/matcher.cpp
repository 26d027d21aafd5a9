#define PCRE2_CODE_UNIT_WIDTH 16
#include "find/matcher.h"

#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "docmill/dochost/automation.h"

namespace docmill::dochost {

namespace {

using automation::EAutomationError;

// Reads one code point (a surrogate pair is one).
char32_t NextCodePoint(const std::u16string& s, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < s.size() && s[i] >= 0xDC00 && s[i] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

std::string Literal(char32_t c) { return fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(c)); }

[[noreturn]] void Invalid(const std::u16string& pattern, const std::string& why) {
  throw EAutomationError("The Find What text contains a Pattern Match expression which is not valid (\"" +
                         Utf16ToUtf8(pattern) + "\": " + why + ")");
}

// ^ codes shared by both modes: ^t, ^^, ^l, ^m, ^s, ^~, ^-, ^p and ^nnn. Gives false for a
// code it does not know.
bool CaretCode(const std::u16string& s, size_t& i, char32_t* code) {
  if (i >= s.size()) return false;
  char16_t c = s[i];
  if (c >= u'0' && c <= u'9') {
    uint32_t v = 0;
    size_t n = 0;
    while (i < s.size() && n < 5 && s[i] >= u'0' && s[i] <= u'9') v = v * 10 + (s[i++] - u'0'), ++n;
    if (v == 0 || v > 0xFFFF) return false;
    *code = v;
    return true;
  }
  switch (c) {
    case u't': *code = 9; break;
    case u'^': *code = u'^'; break;
    case u'l': *code = 11; break;
    case u'm': *code = 12; break;
    case u's': *code = 0xA0; break;
    case u'~': *code = 30; break;
    case u'-': *code = 31; break;
    case u'p': *code = 13; break;  // a paragraph mark: never inside a paragraph's text
    default: return false;
  }
  ++i;
  return true;
}

}  // namespace

std::string TranslatePlain(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = NextCodePoint(text, i);
    if (c == u'^' && i < text.size()) {
      char32_t code;
      if (text[i] == u'?') {
        out += '.';
        ++i;
        continue;
      }
      if (text[i] == u'#') {
        out += "[0-9]";
        ++i;
        continue;
      }
      if (text[i] == u'$') {
        out += "\\p{L}";
        ++i;
        continue;
      }
      if (CaretCode(text, i, &code)) {
        out += Literal(code);
        continue;
      }
    }
    out += Literal(c);
  }
  return out;
}

namespace {

// A count "{n}", "{n,}" or "{n,m}" that starts at p[i] (right after the "{"), as PCRE2 spells it.
std::string WildcardCount(const std::u16string& p, size_t& i) {
  auto number = [&](uint32_t* v) {
    size_t start = i;
    *v = 0;
    while (i < p.size() && p[i] >= u'0' && p[i] <= u'9') {
      *v = *v * 10 + (p[i++] - u'0');
      if (*v > 65535) Invalid(p, "a count is too large");
    }
    return i > start;
  };
  uint32_t lo = 0, hi = 0;
  if (!number(&lo)) Invalid(p, "\"{\" without a count");
  std::string q = fmt::format("{{{}", lo);
  if (i < p.size() && p[i] == u',') {
    ++i;
    q += ',';
    if (number(&hi)) {
      if (hi < lo) Invalid(p, "the counts in \"{n,m}\" are reversed");
      q += std::to_string(hi);
    }
  }
  if (i >= p.size() || p[i] != u'}') Invalid(p, "\"{\" without \"}\"");
  ++i;
  return q + '}';
}

// One member of a set: a character, "\\" making the next one literal. False at the end of
// the pattern.
bool SetMember(const std::u16string& p, size_t& i, char32_t* c) {
  *c = NextCodePoint(p, i);
  if (*c != u'\\') return true;
  if (i >= p.size()) return false;
  *c = NextCodePoint(p, i);
  return true;
}

// A set "[...]" or "[!...]" that starts at p[i] (right after the "["), as a PCRE2 class. A "]"
// first in the set is one of its members; ranges go by character code.
std::string WildcardSet(const std::u16string& p, size_t& i) {
  std::string set = "[";
  if (i < p.size() && p[i] == u'!') {
    set += '^';
    ++i;
  }
  bool any = false;
  while (i < p.size()) {
    if (p[i] == u']' && any) {
      ++i;
      return set + ']';
    }
    char32_t lo, hi;
    if (!SetMember(p, i, &lo)) break;
    if (i + 1 < p.size() && p[i] == u'-' && p[i + 1] != u']') {
      ++i;
      if (!SetMember(p, i, &hi)) break;
      if (hi < lo) Invalid(p, "a range in \"[ ]\" is not ascending");
      set += Literal(lo) + '-' + Literal(hi);
    } else {
      set += Literal(lo);
    }
    any = true;
  }
  Invalid(p, "\"[\" without \"]\"");
}

}  // namespace

std::string TranslateWildcards(const std::u16string& p) {
  std::string out;
  int depth = 0;
  bool canRepeat = false;  // a character, set or group stands right before
  for (size_t i = 0; i < p.size();) {
    char32_t c = NextCodePoint(p, i);
    bool repeatable = true;  // what this token leaves for a following "@" or "{n}"
    switch (c) {
      case u'?': out += '.'; break;
      case u'*': out += ".*?", repeatable = false; break;
      case u'<': out += "\\b(?=\\w)", repeatable = false; break;
      case u'>': out += "\\b(?<=\\w)", repeatable = false; break;
      case u'(': out += '(', ++depth, repeatable = false; break;
      case u')':
        if (depth == 0) Invalid(p, "unbalanced \")\"");
        --depth;
        out += ')';
        break;
      case u'@':
        if (!canRepeat) Invalid(p, "\"@\" follows nothing it can repeat");
        out += '+';
        repeatable = false;
        break;
      case u'{':
        if (!canRepeat) Invalid(p, "\"{\" follows nothing it can repeat");
        out += WildcardCount(p, i);
        repeatable = false;
        break;
      case u'[': out += WildcardSet(p, i); break;
      case u'\\':
        if (i >= p.size()) Invalid(p, "\"\\\" at the end");
        out += Literal(NextCodePoint(p, i));
        break;
      case u'^': {
        char32_t code;
        if (!CaretCode(p, i, &code)) Invalid(p, "unknown \"^\" code");
        out += Literal(code);
        break;
      }
      default: out += Literal(c); break;
    }
    canRepeat = repeatable;
  }
  if (depth != 0) Invalid(p, "unbalanced \"(\"");
  return out;
}

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

namespace {

using TCode = std::shared_ptr<const pcre2_code>;

// Patterns compiled before, JIT included, by pattern and options: a program that fills the
// same template again and again (one document per record) searches for the same texts each
// time, and compiling them cost more than the searches. A compiled pattern is only read by
// pcre2_match, so one serves several threads. Kept to a few hundred, as a program that
// searches for ever new texts would otherwise keep them all.
class TCompiledPatterns {
 public:
  TCode Find(const std::u16string& pattern, uint32_t options) {
    std::lock_guard lock(fMutex);
    auto it = fCodes.find({pattern, options});
    return it == fCodes.end() ? nullptr : it->second;
  }
  void Keep(const std::u16string& pattern, uint32_t options, TCode code) {
    std::lock_guard lock(fMutex);
    if (fCodes.size() >= kMost) fCodes.clear();
    fCodes.emplace(std::make_pair(pattern, options), std::move(code));
  }

 private:
  static constexpr size_t kMost = 512;
  std::mutex fMutex;
  std::map<std::pair<std::u16string, uint32_t>, TCode> fCodes;
};

TCompiledPatterns& CompiledPatterns() {
  static TCompiledPatterns patterns;
  return patterns;
}

}  // namespace

struct TMatcher::TImpl {
  TCode code;
  pcre2_match_data* data = nullptr;
  // A plain ASCII search text without ^ codes, folded unless case matters: searched by a
  // direct scan in ASCII text, where folding is only A-Z (other text goes to PCRE2, whose
  // Unicode folding matches the Kelvin sign to k and the long s to s).
  std::u16string literal;
  bool matchCase = false;
  ~TImpl() {
    if (data) pcre2_match_data_free(data);
  }
};

TMatcher::TMatcher(const std::u16string& text, bool wildcards, bool matchCase) : fImpl(std::make_unique<TImpl>()) {
  std::string pattern = wildcards ? TranslateWildcards(text) : TranslatePlain(text);
  std::u16string pattern16(pattern.begin(), pattern.end());
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL;
  if (!wildcards && !matchCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  fImpl->code = CompiledPatterns().Find(pattern16, options);
  pcre2_code* compiled = fImpl->code ? nullptr
                                     : pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern16.data()), pattern16.size(),
                                                     options, &error, &offset, nullptr);
  if (!fImpl->code && !compiled) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, 256);
    std::u16string m;
    for (PCRE2_UCHAR* c = message; *c; ++c) m += static_cast<char16_t>(*c);
    if (wildcards) Invalid(text, Utf16ToUtf8(m));
    throw EAutomationError("The search text \"" + Utf16ToUtf8(text) + "\" cannot be searched for: " + Utf16ToUtf8(m));
  }
  if (compiled) {
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when absent
    fImpl->code = TCode(compiled, [](const pcre2_code* code) { pcre2_code_free(const_cast<pcre2_code*>(code)); });
    CompiledPatterns().Keep(pattern16, options, fImpl->code);
  }
  fImpl->data = pcre2_match_data_create_from_pattern(fImpl->code.get(), nullptr);
  if (!wildcards && !text.empty() &&
      std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80 && c != u'^'; })) {
    fImpl->matchCase = matchCase;
    fImpl->literal = text;
    if (!matchCase)
      for (char16_t& c : fImpl->literal) c = FoldAscii(c);
  }
}

TMatcher::~TMatcher() = default;

bool TMatcher::Search(const char16_t* subject, size_t size, size_t from, size_t startLimit, size_t* matchStart,
                      size_t* matchEnd) {
  if (from > size) return false;
  // Never start inside a surrogate pair.
  if (from > 0 && from < size && subject[from] >= 0xDC00 && subject[from] < 0xE000 && subject[from - 1] >= 0xD800 &&
      subject[from - 1] < 0xDC00)
    ++from;
  if (const std::u16string& literal = fImpl->literal; !literal.empty()) {
    const char16_t* end = subject + size;
    if (std::all_of(subject + from, end, [](char16_t c) { return c < 0x80; })) {
      const size_t m = literal.size();
      for (size_t i = from; i + m <= size && i < startLimit; ++i) {
        size_t k = 0;
        if (fImpl->matchCase)
          while (k < m && subject[i + k] == literal[k]) ++k;
        else
          while (k < m && FoldAscii(subject[i + k]) == literal[k]) ++k;
        if (k == m) {
          *matchStart = i;
          *matchEnd = i + m;
          return true;
        }
      }
      return false;
    }
  }
  int rc = pcre2_match(fImpl->code.get(), reinterpret_cast<PCRE2_SPTR>(subject), size, from, PCRE2_NOTEMPTY,
                       fImpl->data, nullptr);
  if (rc < 0) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->data);
  if (ov[0] >= startLimit) return false;
  *matchStart = ov[0];
  *matchEnd = ov[1];
  return true;
}

}  // namespace docmill::dochost
