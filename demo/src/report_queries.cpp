#include "docmill/demo/report_queries.h"

namespace docmill {

namespace {

// Whether the server reads `text` as the given day. It reads three numbers with one
// separator: year first when the first has four digits, else day.month.year with dots and
// month/day/year with slashes or dashes. A two-digit year would be read through the
// server's own century window, so only four-digit years count.
bool ServerReadsAs(const std::string& text, int year, int month, int day) {
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  char separator = 0;
  size_t part = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits[part] > 4) return false;
      parts[part] = parts[part] * 10 + (c - '0');
    } else if ((c == '.' || c == '/' || c == '-') && (separator == 0 || c == separator) && part < 2 && digits[part]) {
      separator = c;
      ++part;
    } else {
      return false;
    }
  }
  if (part != 2 || digits[2] == 0) return false;
  int y, m, d;
  if (digits[0] == 4) y = parts[0], m = parts[1], d = parts[2];
  else if (separator == '.') d = parts[0], m = parts[1], y = parts[2];
  else m = parts[0], d = parts[1], y = parts[2];
  const bool fourDigitYear = digits[0] == 4 || digits[2] == 4;
  return fourDigitYear && y == year && m == month && d == day;
}

// A date as a quoted SQL literal. The text comes from the user's short date format; a
// format the server would read as another day (or not at all), or that would put a quote
// into the literal, is refused.
std::string DateLiteral(TDateTime date) {
  std::string text = DateToStr(date);
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  if (!ServerReadsAs(text, year, month, day))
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
