// The binding the build and check targets give a fuzzed template: every report variable a
// value, every band a small in-memory data set with a field per variable, the first two bands
// joined when asked.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "docmill/engine/doc_mill.h"

namespace docmill::fuzz {

// Values with what a writer must take care of: paragraph and line breaks, tabs, markup
// characters, characters XML cannot carry, a placeholder of its own.
const char* const kValues[] = {"31.12.2011", "a\r\nb\vc\td", "<&>\"'", "\x01\x1f\xef\xbf\xbe", "#(N)", ""};

inline void Bind(TDocMill& mill, std::array<std::unique_ptr<TMemDataSet>, kMaxBands + 1>& sets,
                 std::array<TMemDataSet*, kMaxBands + 1>& variables, bool join) {
  const TParams& vars = mill.ReportVars();
  for (int i = 0; i < vars.Count(); ++i)
    mill.SetValue(vars.Items(i)->Name(), Variant(std::string(kValues[static_cast<size_t>(i) % std::size(kValues)])));
  for (int32_t b = 1; b <= mill.BandCount(); ++b) {
    TDataBand* band = mill.BandAt(b);
    auto set = std::make_unique<TMemDataSet>();
    set->AddColumn("KEY", TFieldType::ftInteger);
    for (int v = 1; v <= band->VariableCount(); ++v)
      set->AddColumn("F" + std::to_string(v), v % 2 ? TFieldType::ftString : TFieldType::ftFloat);
    for (int r = 0; r < 3; ++r) {
      std::vector<Variant> row{Variant(int64_t{r % 2})};
      for (int v = 1; v <= band->VariableCount(); ++v)
        row.push_back(v % 2 ? Variant(std::string(kValues[static_cast<size_t>(r + v) % std::size(kValues)]))
                            : Variant(1234.5 * r));
      set->AppendRow(std::move(row));
    }
    variables[static_cast<size_t>(b)] = set.get();
    sets[static_cast<size_t>(b)] = std::move(set);
    try {
      band->AssignDataSet(&variables[static_cast<size_t>(b)]);
    } catch (const Exception&) {
      // A band whose bookmark holds no table: the build goes on and reports it, or not.
    }
    for (int v = 1; v <= band->VariableCount(); ++v)
      band->SetField(band->VariableName(v), "F" + std::to_string(v), v % 2 ? "" : "%10.2f");
  }
  if (join && mill.BandCount() >= 2) mill.JoinBands("KEY", mill.BandAt(1)->Name(), 0, mill.BandAt(2)->Name(), 1);
}

}  // namespace docmill::fuzz
