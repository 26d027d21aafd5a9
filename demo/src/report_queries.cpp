#include "docmill/demo/report_queries.h"

namespace docmill {

namespace {

// A date as a quoted SQL literal. The text comes from the user's short date format; a
// format that would put a quote into it is refused rather than allowed to end the literal.
std::string DateLiteral(TDateTime date) {
  std::string text = DateToStr(date);
  if (text.find('\'') != std::string::npos)
    throw Exception("Формат даты \"" + FormatSettings().ShortDateFormat + "\" не подходит для запроса");
  return "'" + text + "'";
}

std::string FilterConditions(int32_t WillageId, uint8_t PersonType) {
  std::string conditions;
  if (WillageId > 0) conditions += " AND id_willage=" + IntToStr(WillageId);
  if (PersonType != 0) conditions += " AND p_is_org=" + IntToStr(PersonType - 1);
  return conditions;
}

}  // namespace

std::string PersonsLandsStatement(int32_t WillageId, uint8_t PersonType, TDateTime RepDate) {
  std::string yearCondition = "rs_year=" + IntToStr(YearOf(RepDate)) + " AND c_odate<=" + DateLiteral(RepDate);
  return "SELECT   id_contract, grid, p_name, p_adress, tadd, tsub, a_adress, a_size, ut_name, ut_kkorr "
         "FROM vt_persons_lands WHERE " +
         yearCondition + FilterConditions(WillageId, PersonType) + ";";
}

std::string LandsTotalsStatement(int32_t WillageId, uint8_t PersonType, TDateTime RepDate) {
  std::string yearCondition = "rs_year=" + IntToStr(YearOf(RepDate));
  return "SELECT   ut_name, zcount, ssize, tadd, tsub FROM vt_lands_totals WHERE " + yearCondition +
         FilterConditions(WillageId, PersonType) + ";";
}

std::string ContractsStatement(TDateTime DateBegin, TDateTime DateEnd) {
  return "SELECT   c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts WHERE c_odate>=" +
         DateLiteral(DateBegin) + " and c_odate<=" + DateLiteral(DateEnd) + ";";
}

}  // namespace docmill
