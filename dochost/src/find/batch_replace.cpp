// One walk for all placeholders. The walk lists every placeholder of the range that a find
// series of one of the pairs would find (a text of the shape "#(" + name + ")" whose folded
// name is a pair's), then looks at what writing them all would give: only where no written
// value holds a later pair's placeholder, and no placeholder reaches over the edge of a
// written value, can no series have found anything that the walk does not, nor missed
// anything it finds. Then, and only then, every listed placeholder is written.
#include "find/batch_replace.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "docmill/rtl/sysutils.h"
#include "find/matcher.h"
#include "story/story.h"

namespace docmill::dochost {

namespace {

using automation::TReplacement;

// Longer find texts are refused by the find itself; the series says so.
constexpr size_t kLongestFindText = 255;

// Whatever a find with MatchCase off takes for a placeholder: "#(", characters that fold to
// a name's, ")". A name's characters lie in A-z (letters, [ \ ] ^ _ `), digits and the point.
const char16_t* const kPlaceholderPattern = u"\\#\\([A-z.0-9\u212A\u017F]@\\)";

struct TOccurrence {
  int32_t start, end;
  size_t pair;
};

// A written value within a stretch of the text as the walk would leave it.
struct TWritten {
  size_t start, end;
  size_t pair;
};

class TBatchReplace final : public automation::IBatchReplace {
 public:
  TBatchReplace(std::function<TStory&()> story, std::function<void(int32_t*, int32_t*)> bounds,
                std::u16string (*clean)(const std::string&))
      : fStory(std::move(story)), fBounds(std::move(bounds)), fClean(clean) {}

  bool ReplaceAll(const std::vector<TReplacement>& pairs, const std::vector<std::string>& mustBeAbsent) override;

 private:
  // The pair a placeholder's text belongs to, if any.
  std::optional<size_t> PairOf(const std::u16string& text, size_t start, size_t end) const;
  // Whether the text as the walk would leave it around one stretch of occurrences raises
  // any doubt (see ReplaceAll).
  bool StretchIsSafe(const std::u16string& text, const std::vector<TWritten>& written);
  const std::u16string& Value(size_t pair);

  std::function<TStory&()> fStory;
  std::function<void(int32_t*, int32_t*)> fBounds;
  std::u16string (*fClean)(const std::string&);
  // Per call.
  const std::vector<TReplacement>* fPairs = nullptr;
  std::unordered_map<std::u16string, size_t> fNames;  // folded name -> first pair
  std::vector<std::optional<std::u16string>> fValues;
  std::unique_ptr<TMatcher> fPlaceholders;
  std::vector<std::unique_ptr<TMatcher>> fAbsent;
};

std::optional<size_t> TBatchReplace::PairOf(const std::u16string& text, size_t start, size_t end) const {
  std::u16string key;
  key.reserve(end - start);
  for (size_t i = start + 2; i + 1 < end; ++i) key += FoldNameChar(text[i]);
  auto it = fNames.find(key);
  if (it == fNames.end()) return std::nullopt;
  return it->second;
}

const std::u16string& TBatchReplace::Value(size_t pair) {
  std::optional<std::u16string>& value = fValues[pair];
  if (!value) value = fClean((*fPairs)[pair].ReplaceWith);
  return *value;
}

bool TBatchReplace::StretchIsSafe(const std::u16string& text, const std::vector<TWritten>& written) {
  for (const auto& absent : fAbsent) {
    size_t s = 0, e = 0;
    if (absent->Search(text.data(), text.size(), 0, text.size(), &s, &e)) return false;
  }
  size_t first = 0;  // the first written value that does not end before the placeholder
  size_t s = 0, e = 0;
  for (size_t from = 0; fPlaceholders->Search(text.data(), text.size(), from, text.size(), &s, &e); from = e) {
    std::optional<size_t> pair = PairOf(text, s, e);
    if (!pair) continue;
    while (first < written.size() && written[first].end <= s) ++first;
    for (size_t w = first; w < written.size() && written[w].start < e; ++w) {
      const TWritten& value = written[w];
      // Over an edge of a written value: a series may or may not have met it, depending on
      // when the value was written.
      if ((s < value.start && value.start < e) || (s < value.end && value.end < e)) return false;
      // Inside a value: a later pair's series would have written into it.
      if (value.start <= s && e <= value.end && *pair > value.pair) return false;
    }
  }
  return true;
}

bool TBatchReplace::ReplaceAll(const std::vector<TReplacement>& pairs, const std::vector<std::string>& mustBeAbsent) {
  TStory& story = fStory();
  fPairs = &pairs;
  fNames.clear();
  fValues.assign(pairs.size(), std::nullopt);
  size_t longest = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::u16string find = Utf8ToUtf16(pairs[i].FindText);
    if (find.size() < 4 || find.size() > kLongestFindText || find.compare(0, 2, u"#(") != 0 || find.back() != u')')
      return false;
    std::u16string key;
    for (size_t k = 2; k + 1 < find.size(); ++k) {
      char16_t c = find[k];
      // A caret starts one of the find's codes (^t, ^#, ^013 …): such a text is not plain.
      if (c >= 0x80 || c == u'^' || !FoldNameChar(c)) return false;
      key += FoldNameChar(c);
    }
    fNames.emplace(std::move(key), i);
    longest = std::max(longest, find.size());
  }
  if (!fPlaceholders) fPlaceholders = std::make_unique<TMatcher>(kPlaceholderPattern, true, false);
  fAbsent.clear();
  for (const std::string& text : mustBeAbsent)
    if (!text.empty()) fAbsent.push_back(std::make_unique<TMatcher>(Utf8ToUtf16(text), false, false));

  int32_t rangeStart = 0, rangeEnd = 0;
  fBounds(&rangeStart, &rangeEnd);
  int32_t s = 0, e = 0;
  for (const auto& absent : fAbsent)
    if (story.Find(*absent, rangeStart, rangeEnd, &s, &e)) return false;

  std::vector<TOccurrence> found;
  for (int32_t from = rangeStart; story.Find(*fPlaceholders, from, rangeEnd, &s, &e) && e <= rangeEnd; from = e) {
    std::u16string text = story.Text(s, e);
    if (std::optional<size_t> pair = PairOf(text, 0, text.size())) found.push_back({s, e, *pair});
  }
  if (found.empty()) return true;

  // A placeholder that reaches over the edge of a written value lies within `reach` of that
  // edge. Occurrences closer than twice that to each other are looked at together, with the
  // text between them; each stretch also takes `reach` of the text before and after it.
  const int32_t reach = static_cast<int32_t>(longest) - 1;
  const int32_t length = story.Length();
  std::u16string text;
  std::vector<TWritten> written;
  for (size_t i = 0; i < found.size(); ++i) {
    const TOccurrence& o = found[i];
    if (written.empty()) text = story.Text(std::max(0, o.start - reach), o.start);
    written.push_back({text.size(), text.size() + Value(o.pair).size(), o.pair});
    text += Value(o.pair);
    if (i + 1 < found.size() && found[i + 1].start - o.end < 2 * reach) {
      text += story.Text(o.end, found[i + 1].start);
      continue;
    }
    text += story.Text(o.end, std::min(length, o.end + reach));
    if (!StretchIsSafe(text, written)) return false;
    written.clear();
  }

  // The occurrences lie in order and apart, each within one paragraph: each write moves the
  // ones after it by the difference in length.
  int32_t shift = 0;
  for (const TOccurrence& o : found) {
    int32_t start = o.start + shift;
    int32_t end = story.ReplaceText(start, o.end + shift, Value(o.pair));
    shift += (end - start) - (o.end - o.start);
  }
  return true;
}

}  // namespace

char16_t FoldNameChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  if ((c >= u'[' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.') return c;
  if (c == u'\u212A') return u'k';
  if (c == u'\u017F') return u's';
  return 0;
}

std::unique_ptr<automation::IBatchReplace> MakeBatchReplace(std::function<TStory&()> story,
                                                            std::function<void(int32_t*, int32_t*)> bounds,
                                                            std::u16string (*clean)(const std::string&)) {
  return std::make_unique<TBatchReplace>(std::move(story), std::move(bounds), clean);
}

}  // namespace docmill::dochost
