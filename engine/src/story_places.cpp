#include "story_places.h"

#include <algorithm>
#include <fmt/format.h>

namespace docmill {

std::string PlaceText(const TTemplatePlace& place) {
  std::string out = place.Story;
  if (place.Paragraph > 0) out += fmt::format(", абзац {}", place.Paragraph);
  if (place.Table > 0) out += fmt::format(", таблица {}", place.Table);
  if (place.Row > 0) out += fmt::format(", строка {}", place.Row);
  if (place.Cell > 0) out += fmt::format(", ячейка {}", place.Cell);
  if (!place.Bookmark.empty()) {
    // A place is one line of a message: a name's control characters (a file may hold a line
    // break in one) are shown as spaces.
    std::string name = place.Bookmark;
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    out += ", закладка " + name;
  }
  return out;
}

namespace detail {

namespace {

// The length of the UTF-8 sequence that starts with `lead`, and the positions its character
// takes: the host counts in UTF-16 units, so a character beyond the first plane takes two.
void Measure(unsigned char lead, size_t& bytes, int32_t& units) {
  bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  units = bytes == 4 ? 2 : 1;
}

}  // namespace

TStoryPlaces::TStoryPlaces(std::string storyName, automation::IRange& story, automation::IDocument* document)
    : fStory(std::move(storyName)) {
  std::vector<int32_t> rowEnds;
  if (document) {
    auto tables = document->Tables();
    for (int32_t t = 1, count = tables->Count(); t <= count; ++t) {
      auto range = tables->Item(t)->Range();
      TTableSpan span{range->Start(), range->End(), {}};
      auto rows = range->Rows();
      for (int32_t r = 1, rowCount = rows->Count(); r <= rowCount; ++r) {
        auto row = rows->Item(r)->Range();
        span.Rows.push_back({row->Start(), row->End()});
        rowEnds.push_back(row->End() - 1);
      }
      fTables.push_back(std::move(span));
    }
    std::sort(rowEnds.begin(), rowEnds.end());
  }
  const std::string text = story.Text();
  int32_t position = story.Start();
  TParagraph paragraph{position, {}};
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\r') {
      const bool cellEnd = i + 1 < text.size() && text[i + 1] == '\a';
      i += cellEnd ? 2 : 1;
      // An end-of-row mark ends no paragraph of its own.
      if (!std::binary_search(rowEnds.begin(), rowEnds.end(), position)) {
        if (cellEnd) fCellEnds.push_back(position);
        fParagraphs.push_back(std::move(paragraph));
      }
      paragraph = {++position, {}};
      continue;
    }
    size_t bytes;
    int32_t units;
    Measure(static_cast<unsigned char>(text[i]), bytes, units);
    bytes = std::min(bytes, text.size() - i);
    paragraph.Text.append(text, i, bytes);
    i += bytes;
    position += units;
  }
  if (!paragraph.Text.empty() || fParagraphs.empty()) fParagraphs.push_back(std::move(paragraph));
}

TTemplatePlace TStoryPlaces::At(int32_t position) const {
  TTemplatePlace place;
  place.Story = fStory;
  auto paragraph = std::upper_bound(fParagraphs.begin(), fParagraphs.end(), position,
                                    [](int32_t at, const TParagraph& p) { return at < p.Start; });
  place.Paragraph = static_cast<int32_t>(paragraph - fParagraphs.begin());
  if (place.Paragraph == 0) place.Paragraph = 1;
  for (size_t t = 0; t < fTables.size(); ++t) {
    const TTableSpan& table = fTables[t];
    if (position < table.Start || position >= table.End) continue;
    place.Table = static_cast<int32_t>(t) + 1;
    for (size_t r = 0; r < table.Rows.size(); ++r) {
      const TRowSpan& row = table.Rows[r];
      if (position < row.Start || position >= row.End) continue;
      place.Row = static_cast<int32_t>(r) + 1;
      // Cells ended before the position, counted from the row's start; the end-of-row mark
      // itself belongs to no cell.
      if (position < row.End - 1) {
        auto from = std::lower_bound(fCellEnds.begin(), fCellEnds.end(), row.Start);
        auto to = std::lower_bound(fCellEnds.begin(), fCellEnds.end(), position);
        place.Cell = static_cast<int32_t>(to - from) + 1;
      }
      break;
    }
    break;
  }
  return place;
}

}  // namespace detail
}  // namespace docmill
