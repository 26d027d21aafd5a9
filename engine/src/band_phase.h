// Internals of the engine that its tests reach: band placeholders taken apart and made, and
// the steps of the band phase. Not installed; the public interface is doc_mill.h.
#pragma once

#include <cstdint>
#include <string>

#include "docmill/engine/data_band.h"

namespace docmill::detail {

// The wildcard pattern of the band-declaration scan.
const char* BandVariablePattern();

// Splits "#(R(N).Name)" into band "R", counter "N" and variable "Name".
struct TBandVariableName {
  std::string BandName, CounterName, VariableName;
};
TBandVariableName ParseBandVariable(const std::string& text);
// Index 0: the band's counter placeholder; 1..VariableCount: the variable's placeholder.
std::string BandPlaceholder(const TDataBand& band, int32_t index);

// The band phase's steps: a band's rows made once per record, a joined pair's alternating by
// each record's key, and the records written into them.
void ExpandBand(TDataBand& band);
void ExpandJoinedBands(TDataBand& band, TDataBand& partner);
// `counterVal` is the band's running counter: a joined band's numbering goes on across its
// key groups, each call writing one group.
// `writers` keeps the record writers of the bands one phase fills, so that a joined pair filled
// key group by key group sets its writers up once; without it each call sets one up.
class TBandWriters;
void FillBand(TDataBand& band, int32_t& counterVal, TBandWriters* writers = nullptr);

}  // namespace docmill::detail
