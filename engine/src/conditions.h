// The template language's conditions: markers "#[if NAME]", "#[if not NAME]",
// "#[if NAME = TEXT]", "#[if NAME != TEXT]", "#[else]" and "#[end]" keep or drop text in a
// paragraph, whole paragraphs and tables, or whole table rows, by a report variable, a band's
// field (decided per record inside the band) or a band's having records. The engine reaches
// the document through the automation interface only: the main text as IRange::Text, ranges
// by position (IDocument::RangeOf) and their deletion (IRange::Delete).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docmill/engine/template_problems.h"

namespace docmill {
class TDataBand;
class TDocMill;
class TParams;
}  // namespace docmill

namespace docmill::detail {

// Adds every name a condition tests that is neither a band, nor a band's field, nor a report
// variable already, to the report variables; raises for a marker that is written wrongly,
// unless `lenient` (a check, which lists such markers by ListMarkerFaults).
void ReadConditionNames(const TDocMill& mill, TParams& reportVars, bool lenient);

// Every fault of the main text's markers themselves, in the build's words, with the place of
// each: a marker not closed, split over two paragraphs, not written as a marker, or pairing
// with none. Empty where the markers read and pair up.
std::vector<std::pair<TTemplatePlace, std::string>> ListMarkerFaults();

class TConditionPass {
 public:
  // Decides the conditions outside bands and removes what they drop, with every marker;
  // marks the markers inside band bookmarks as their band's, and decides per record which
  // records a condition over a band's whole rows leaves out. Raises, before changing
  // anything, for markers that do not pair up or that stand where no condition can.
  explicit TConditionPass(TDocMill& mill);
  ~TConditionPass();
  TConditionPass(const TConditionPass&) = delete;
  TConditionPass& operator=(const TConditionPass&) = delete;

  // After the band phase: each copy of a band's rows decides its conditions by its own
  // record, and the markers go.
  void FinishBands();

  // Whether the band's record (1 for the data set's first) gets rows; the band phase asks,
  // while a pass is active.
  bool Keeps(const TDataBand& band, int32_t recNo) const;
  int32_t KeptCount(const TDataBand& band, int32_t records) const;

  struct TState;

 private:
  std::unique_ptr<TState> fState;
};

// The paragraphs that [start, end) of the main text touches: from the first one's start to
// after the last one's mark.
void WholeParagraphs(int32_t start, int32_t end, int32_t* first, int32_t* last);
// Refuses, naming both, a band inside a paragraph band that is neither joined to it nor bound
// to a data set of its own.
void RefuseLooseInnerBands(const TDocMill& mill);

// The active pass's answers; every record is kept when no pass is active.
bool KeepsRecord(const TDataBand& band, int32_t recNo);
// How many of a plain band's `records` records get rows.
int32_t KeptRecordCount(const TDataBand& band, int32_t records);

}  // namespace docmill::detail
