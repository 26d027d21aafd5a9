// The report the end-to-end benchmarks build, DocMill and the peer engines alike: a table of
// tenants with a heading row and one row per record of a counter, a name, an address, an area,
// a sum and a date, laid out as a user's report is (cell widths, borders, the font's size on
// every run), so that a filled row comes to some 900 bytes of document.xml.
//
// Its records are varied as a real register is: every name and every address is distinct, so
// that neither the data layer nor the compressor is helped by texts that repeat. Record i is
// the same in every program that asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace docmill::bench {

// One cell holding `text` in a paragraph of the report's style.
inline std::string ReportCell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"1400\"/></w:tcPr>"
         "<w:p><w:r><w:rPr><w:sz w:val=\"20\"/></w:rPr><w:t>" +
         text + "</w:t></w:r></w:p></w:tc>";
}

// A row of `cells`; `bookmark` (with `id`) opens in its first cell and closes after its last.
inline std::string ReportRow(const std::vector<std::string>& cells, const std::string& bookmark = "", int id = 0) {
  std::string out = "<w:tr>";
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string cell = ReportCell(cells[i]);
    if (i == 0 && !bookmark.empty())
      cell.insert(cell.find("<w:r>"),
                  "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + bookmark + "\"/>");
    out += cell;
  }
  if (!bookmark.empty()) out += "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>";
  return out + "</w:tr>";
}

// The table's opening: its properties and the grid of `columns` equal columns.
inline std::string ReportTableStart(int columns) {
  std::string out =
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders></w:tblPr><w:tblGrid>";
  for (int i = 0; i < columns; ++i) out += "<w:gridCol w:w=\"1400\"/>";
  return out + "</w:tblGrid>";
}

inline const std::vector<std::string> kReportHeading = {"№", "ФИО", "Адрес", "Площадь", "Сумма", "Дата"};

struct TTenant {
  std::string name, street;
  double area = 0, sum = 0;
  std::string date;
};

namespace detail {

inline const char* const kSyllables[] = {"ба", "ве", "го", "да", "ке", "ли", "мо", "на", "по", "ра", "се", "ту",
                                         "фе", "хо", "ца", "че", "ша", "бу", "ви", "зе", "ку", "ла", "ми", "ро"};
constexpr uint64_t kSyllableCount = 24;

// `value` as a word of two-letter syllables, its digits in base 24: distinct values give
// distinct words, since every syllable has two letters.
inline std::string Word(uint64_t value, int minSyllables) {
  std::string out;
  for (int i = 0; value > 0 || i < minSyllables; ++i, value /= kSyllableCount)
    out += kSyllables[value % kSyllableCount];
  // The first letter capitalised: Cyrillic lower case а..п and р..я sit 0x20 and 0x60 away
  // from their capitals in UTF-16, which in UTF-8 changes the two bytes as below.
  auto* c = reinterpret_cast<unsigned char*>(out.data());
  if (c[0] == 0xD0 && c[1] >= 0xB0) c[1] -= 0x20;
  else if (c[0] == 0xD1) c[0] = 0xD0, c[1] += 0x20;
  return out;
}

}  // namespace detail

// Record i of the register (i < 7 962 624 keeps every name and address distinct): the
// numbers are scattered over the register so that neighbouring records share nothing.
inline TTenant Tenant(uint64_t i) {
  static const char* const kFirst[] = {"Иван",   "Пётр",  "Анна",    "Мария", "Сергей", "Ольга", "Дмитрий", "Елена",
                                       "Михаил", "Ирина", "Алексей", "Нина",  "Андрей", "Вера",  "Юрий",    "Тамара"};
  static const char* const kMiddle[] = {"Иванович/Ивановна", "Петрович/Петровна", "Сергеевич/Сергеевна",
                                        "Алексеевич/Алексеевна", "Николаевич/Николаевна"};
  constexpr uint64_t kSpace = 24 * 24 * 24 * 24 * 24;  // 24^5: the scattering is a bijection on it
  const uint64_t j = (i * 7919 + 12345) % kSpace;
  const uint64_t first = j % 16;
  const bool female =
      first == 2 || first == 3 || first == 5 || first == 7 || first == 9 || first == 11 || first == 13 || first == 15;
  const std::string middle = kMiddle[(j / 16) % 5];
  const size_t slash = middle.find('/');
  TTenant t;
  t.name = detail::Word(j, 3) + (female ? "ова " : "ов ") + kFirst[first] + " " +
           (female ? middle.substr(slash + 1) : middle.substr(0, slash));
  const uint64_t street = j % 389, house = (j / 389) % 157, flat = j / (389 * 157);
  t.street = "ул. " + detail::Word(street * 13 + 7, 2) + "ская, д. " + std::to_string(house + 1) + ", кв. " +
             std::to_string(flat + 1);
  t.area = 0.25 * static_cast<double>(j % 40000);
  t.sum = 1000.0 + static_cast<double>(i) * 0.37;
  t.date = (j % 28 < 9 ? "0" : "") + std::to_string(j % 28 + 1) + "." + (j % 12 < 9 ? "0" : "") +
           std::to_string(j % 12 + 1) + "." + std::to_string(2005 + j % 7);
  return t;
}

}  // namespace docmill::bench
