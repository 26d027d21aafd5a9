// The statements of the demo's three report queries, as the main window sends them: the
// tenants with their land plots, the totals by land use, and the contracts of a period.
//
// Values enter the text as the demo writes them: dates in the short date format of the
// process's format settings, inside single quotes; numbers in decimal; conditions joined by
// " AND ". Only typed values (dates and whole numbers) are written into a statement, so no
// text from outside can change it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "docmill/rtl/sysutils.h"

namespace docmill {

// WillageId 0 or less: every settlement. PersonType 0: every tenant, 1 natural persons,
// 2 legal entities.
std::string PersonsLandsStatement(int32_t WillageId, uint8_t PersonType, TDateTime RepDate);
std::string LandsTotalsStatement(int32_t WillageId, uint8_t PersonType, TDateTime RepDate);
// Contracts opened from DateBegin to DateEnd, both days included.
std::string ContractsStatement(TDateTime DateBegin, TDateTime DateEnd);

}  // namespace docmill
