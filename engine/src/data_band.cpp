#include "docmill/engine/data_band.h"

#include <fmt/format.h>

#include "docmill/engine/doc_mill.h"

#include "paragraph_band.h"

namespace docmill {

namespace {

// The number, counted from 1 among the document's tables, of a top-level table; 0 for a
// table nested in another, which the document's list does not hold.
int32_t NumberOfTable(automation::ITable& table) {
  if (table.NestingLevel() != 1) return 0;
  // The start position identifies the table: top-level tables do not overlap, so no two share one.
  const int32_t start = table.Range()->Start();
  auto documentTables = WordDoc->Tables();
  const int32_t count = documentTables->Count();
  for (int32_t i = 1; i <= count; ++i)
    if (documentTables->Item(i)->Range()->Start() == start) return i;
  return 0;
}

// The tables around a bookmark's range, innermost first; null when the document has no such
// bookmark.
std::shared_ptr<automation::ITables> TablesAt(const std::string& bookmark) {
  auto bookmarks = WordDoc->Bookmarks();
  if (!bookmarks->Exists(bookmark)) return nullptr;
  return bookmarks->Item(bookmark)->Range()->Tables();
}

}  // namespace

TDataBand::TDataBand(const std::string& aBookmark, const std::string& aName, const std::string& aCounterName)
    : fName(aName), fRowBookmark(aBookmark), fCounterName(aCounterName) {}

// The match is exact, letter case included; -1 means not found, as columns count from 1.
int32_t TDataBand::IndexOfVariable(const std::string& name) const {
  for (int k = 1; k <= fVariableCount; ++k)
    if (fVariableNames(0, k) == name) return k;
  return -1;
}

void TDataBand::AddVariable(const std::string& name) {
  // Checked before the count grows, so a refused variable leaves the band unchanged.
  if (fVariableCount >= kMaxBandVariables)
    throw Exception(fmt::format(
        "Переменная \"{}\" не помещается в секцию \"{}\" документа: в секции может быть не более {} переменных", name,
        fName, kMaxBandVariables));
  ++fVariableCount;
  fVariableNames(0, fVariableCount) = name;
}

void TDataBand::RaiseMissingVariable(const std::string& VariableName) const {
  throw Exception("Переменная \"" + VariableName + "\" отсутствует в секции \"" + fName + "\" документа");
}

std::string TDataBand::GetDimensionByVarName(const std::string& VarName, int32_t Index) const {
  int32_t k = IndexOfVariable(VarName);
  if (k < 0) RaiseMissingVariable(VarName);
  // Index 0, the name itself, also reads as empty here.
  if (Index < 1 || Index > 2) return {};
  return fVariableNames(Index, k);
}

void TDataBand::SetDimensionByVarName(const std::string& VarName, int32_t Index, const std::string& Value) {
  int32_t k = IndexOfVariable(VarName);
  if (k < 0) RaiseMissingVariable(VarName);
  // Index 0 is accepted and renames the variable, so later lookups need the new name.
  if (Index < 0 || Index > 2) return;
  fVariableNames(Index, k) = Value;
}

void TDataBand::SetField(const std::string& VariableName, const std::string& FieldName, const std::string& Format) {
  int32_t k = IndexOfVariable(VariableName);
  if (k < 0) RaiseMissingVariable(VariableName);
  fVariableNames(1, k) = FieldName;
  fVariableNames(2, k) = Format;
  fMedia.erase(fVariableNames(0, k));
}

void TDataBand::AssignDataSet(PDataSet aDataSet) {
  if (!aDataSet || !*aDataSet) throw Exception("Неправильный указатель на TDataset");
  fDataSet = aDataSet;
  int32_t table = FindTableNumber();
  // 0 means no bookmark or a nested table; the earlier number then stays.
  if (table > 0) fTableNumber = table;
}

int32_t TDataBand::FindTableNumber() {
  // A band made by hand, outside a build, has no report document to look its table up in.
  if (!WordDoc) throw Exception("Документ отчёта не открыт");
  auto tables = TablesAt(fRowBookmark);
  if (!tables) return 0;
  if (tables->Count() <= 0) {
    if (detail::ParagraphBandsOn()) return 0;  // a paragraph band of the template language
    throw Exception("Закладка не является частью таблицы");
  }
  return NumberOfTable(*tables->Item(1));
}

// Unlike FindTableNumber, keeps the old number when the bookmark or its table is gone, instead of
// throwing.
void TDataBand::UpdateTableNumber() {
  if (fTableNumber == 0) return;
  auto tables = TablesAt(fRowBookmark);
  if (!tables || tables->Count() <= 0) return;
  if (int32_t number = NumberOfTable(*tables->Item(1)); number > 0) fTableNumber = number;
}

}  // namespace docmill
