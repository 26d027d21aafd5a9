// Why the finds can be left out: the rows are copies of one template with nothing written into
// them, each placeholder stands once in the template and in the order the record writes them,
// and the rows follow one another from the one the first find meets. A find from the end of
// a value just written then meets the next placeholder of the same row, or after the row's
// last one the first of the next row: the text between is the template's own, which holds no
// other occurrence, and what was written lies before the find's start. A value that changes
// how the paragraphs or their pieces fall ends the fast path after it is written.
#include "find/band_fill.h"

#include <vector>

#include "docmill/rtl/sysutils.h"
#include "find/matcher.h"
#include "rows/pasted_rows.h"
#include "story/story.h"

namespace docmill::dochost {

namespace {

using automation::IBandFill;

// Where a placeholder stands in the template: its paragraph, its offset there and its length.
struct TPlace {
  int32_t paragraph = 0;
  int32_t offset = 0;
  int32_t length = 0;
};

// The places of the placeholders in a template's text: false unless each stands in it exactly
// once and in the order given.
bool PlacesIn(const TRowTemplate& shape, std::vector<std::unique_ptr<TMatcher>>& matchers,
              std::vector<TPlace>& places) {
  places.assign(matchers.size(), TPlace{-1, 0, 0});
  const size_t paragraphs = shape.lengths.empty() ? 0 : shape.lengths.size() - 1;
  for (size_t i = 0; i < matchers.size(); ++i) {
    int32_t found = 0;
    for (size_t k = 0; k < paragraphs && k < shape.paragraphs.size(); ++k) {
      const TParagraphText& text = shape.paragraphs[k];
      if (text.hasCode) return false;  // searches see field results only: left to them
      size_t from = 0, start = 0, end = 0;
      while (from < text.text.size() &&
             matchers[i]->Search(text.text.data(), text.text.size(), from, text.text.size(), &start, &end)) {
        if (++found > 1) return false;
        places[i] = {static_cast<int32_t>(k), static_cast<int32_t>(start), static_cast<int32_t>(end - start)};
        from = start + 1;
      }
    }
    if (found != 1) return false;
    if (i > 0 && (places[i].paragraph < places[i - 1].paragraph ||
                  (places[i].paragraph == places[i - 1].paragraph &&
                   places[i].offset < places[i - 1].offset + places[i - 1].length)))
      return false;
  }
  return true;
}

// A character after which the text is no longer laid out as the template's: a paragraph
// mark makes units, a tab or a break makes pieces of its own.
bool Divides(const std::string& value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

class TBandFill final : public IBandFill {
 public:
  TBandFill(std::function<TStory&()> story, std::function<void(int32_t*, int32_t*)> selection,
            std::function<void(int32_t, int32_t)> select, std::u16string (*clean)(const std::string&),
            TPictureWriter picture)
      : fStory(std::move(story)),
        fSelection(std::move(selection)),
        fSelect(std::move(select)),
        fClean(clean),
        fPicture(std::move(picture)) {}

  bool TakesPictures() const override { return static_cast<bool>(fPicture); }

  bool Begin(const std::vector<std::string>& placeholders, int32_t records) override {
    fRows.clear();
    fNext = 0;
    if (records <= 0 || placeholders.empty()) return false;
    TStory& story = fStory();
    std::vector<std::unique_ptr<TMatcher>> matchers;
    for (const std::string& placeholder : placeholders) {
      const std::u16string text = Utf8ToUtf16(placeholder);
      if (text.empty() || text.size() > 255) return false;
      matchers.push_back(std::make_unique<TMatcher>(text, false, false));
    }
    // The first find, as a series from the selection's end makes it: to the story's end, then
    // from its start back to there.
    int32_t selStart = 0, selEnd = 0, start = 0, end = 0;
    fSelection(&selStart, &selEnd);
    if (!story.Find(*matchers[0], selEnd, story.Length(), &start, &end) &&
        !story.Find(*matchers[0], 0, selEnd, &start, &end))
      return false;
    const TRowTemplate* shape = story.UnwrittenPastedRows(start, records, fRows);
    if (!shape || static_cast<int32_t>(fRows.size()) < records || !PlacesIn(*shape, matchers, fPlaces)) {
      fRows.clear();
      return false;
    }
    TUnitId unit = fRows[0];
    for (int32_t k = 0; k < fPlaces[0].paragraph; ++k) unit = story.NextUnit(unit);
    if (story.UnitPosition(unit) + fPlaces[0].offset != start || end - start != fPlaces[0].length) {
      fRows.clear();
      return false;
    }
    return true;
  }

  size_t WriteRecord(const std::vector<std::string>& values,
                     const std::vector<const automation::TPictureImage*>& pictures) override {
    if (fNext >= fRows.size()) throw automation::EAutomationError("BandFill: no row is left for another record");
    TStory& story = fStory();
    TUnitId unit = fRows[fNext++];
    int32_t paragraph = 0, shift = 0;
    for (size_t i = 0; i < values.size() && i < fPlaces.size(); ++i) {
      const TPlace& place = fPlaces[i];
      for (; paragraph < place.paragraph; ++paragraph) {
        unit = story.NextUnit(unit);
        shift = 0;
      }
      const int32_t start = story.UnitPosition(unit) + place.offset + shift, end = start + place.length;
      int32_t newEnd = 0;
      const automation::TPictureImage* picture = i < pictures.size() ? pictures[i] : nullptr;
      if (picture) {
        if (!fPicture) throw automation::EAutomationError("BandFill: this fill takes no pictures");
        newEnd = fPicture(start, end, *picture);
      } else if (!story.WriteValue(start, end, values[i], &newEnd)) {
        newEnd = story.ReplaceText(start, end, fClean(values[i]));
      }
      fSelect(start, newEnd);
      shift += newEnd - end;
      if (!picture && Divides(values[i])) {
        fRows.clear();
        return i + 1;
      }
    }
    return values.size();
  }

 private:
  std::function<TStory&()> fStory;
  std::function<void(int32_t*, int32_t*)> fSelection;
  std::function<void(int32_t, int32_t)> fSelect;
  std::u16string (*fClean)(const std::string&);
  TPictureWriter fPicture;
  std::vector<TUnitId> fRows;  // each row's first unit
  size_t fNext = 0;
  std::vector<TPlace> fPlaces;
};

}  // namespace

std::unique_ptr<IBandFill> MakeBandFill(std::function<TStory&()> story,
                                        std::function<void(int32_t*, int32_t*)> selection,
                                        std::function<void(int32_t, int32_t)> select,
                                        std::u16string (*clean)(const std::string&), TPictureWriter picture) {
  return std::make_unique<TBandFill>(std::move(story), std::move(selection), std::move(select), clean,
                                     std::move(picture));
}

}  // namespace docmill::dochost
