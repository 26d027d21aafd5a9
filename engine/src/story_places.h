// The places of positions in one story, as TTemplatePlace gives them, worked out once from
// the story's text and, for the main story, from its tables. A snapshot: it describes the
// story as it was when made, so it is made again after the story changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/engine/template_problems.h"

namespace docmill::detail {

class TStoryPlaces {
 public:
  struct TParagraph {
    int32_t Start = 0;
    std::string Text;  // without its mark
  };

  // `document` is given for the main story only: its tables number the places' tables.
  TStoryPlaces(std::string storyName, automation::IRange& story, automation::IDocument* document);

  TTemplatePlace At(int32_t position) const;
  const std::vector<TParagraph>& Paragraphs() const { return fParagraphs; }

 private:
  struct TRowSpan {
    int32_t Start, End;
  };
  struct TTableSpan {
    int32_t Start, End;
    std::vector<TRowSpan> Rows;
  };

  std::string fStory;
  std::vector<TParagraph> fParagraphs;
  std::vector<int32_t> fCellEnds;  // the positions of end-of-cell marks, ascending
  std::vector<TTableSpan> fTables;
};

}  // namespace docmill::detail
