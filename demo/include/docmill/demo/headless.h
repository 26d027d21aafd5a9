// MergeDemo without a window: one report written to a file, with the main window's own
// handlers.
//
//   MergeDemo --report tenants|contracts --out FILE [--settlement ID] [--tenant-type 0|1|2]
//             [--date DD.MM.YYYY] [--from DD.MM.YYYY --to DD.MM.YYYY]
//
// Parameters left out keep the window's initial values (all settlements, all tenants,
// 31.12.2011; the period 01.01.2011 to 31.12.2011). The dates of the options are read as
// DD.MM.YYYY whatever the locale; the statements still write them in the locale's short date
// format. The run creates the main window hidden under Qt's offscreen platform, so no display
// is needed, sets its controls, answers its save dialog with FILE and presses the report's
// button; progress goes to the terminal (standard error), the result is never opened in a
// viewer. One thread.
#pragma once

#include <QDate>

#include <cstdint>
#include <string>

#include "docmill/demo/settings.h"

namespace docmill {

// What the report options of the command line ask for (command_line.h); Report stays None
// when none is given.
struct TReportRequest {
  enum class TReport { None, Tenants, Contracts } Report = TReport::None;
  std::string OutFile;
  int32_t Settlement = 0;
  int TenantType = 0;
  QDate Date{2011, 12, 31};
  QDate From{2011, 1, 1};
  QDate To{2011, 12, 31};
};

// Runs the request; prints the result's path and its row counts on standard output, or the
// message of what failed on standard error. Returns the process's exit code: 0 on success,
// 1 when the report failed, 2 for a settlement that the database does not list. Needs a
// QApplication made on the offscreen platform (or any platform: the window stays hidden).
int RunReport(const TDemoSettings& settings, const TReportRequest& request);

}  // namespace docmill
