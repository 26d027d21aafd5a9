// docmill check says what docmill build will do: over templates and data files that once
// built wrong, or that the checker and the build judged apart, both fill (the result read
// back with python-docx) or both refuse, with the same message at the same place.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "docx_builder.h"
#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// The content goes inside the cell's one paragraph, so it may hold runs and bookmark marks but no
// table or paragraph. The case with a nested table therefore writes that cell by hand.
std::string Cell(const std::string& content) { return "<w:tc><w:p>" + content + "</w:p></w:tc>"; }
// Without xml:space="preserve" the blanks at the ends of a text such as " и ещё" could be dropped.
// The text is not escaped, so it must hold no markup characters.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// A start and its end are paired by id, not by name, so cases with two bookmarks give the second
// one id 1, even where both carry the same name.
std::string Start(int id, const std::string& name) {
  return "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + name + "\"/>";
}
std::string End(int id) { return "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>"; }
// A table of these rows; its grid has `columns` columns, by default as many as the first
// row has cells.
std::string Table(const std::string& rows, int columns = 0) {
  // Counts the cells that open before the first row ends. A row with a nested table cannot rely on
  // this, because the nested cell is counted and the search stops where the nested row ends; such
  // a case passes its own count.
  if (columns == 0)
    for (size_t at = rows.find("<w:tc>"); at != std::string::npos && at < rows.find("</w:tr>");
         at = rows.find("<w:tc>", at + 1))
      ++columns;
  // The grid stands between the table's properties and its rows, with one gridCol for each column.
  std::string grid = "<w:tblGrid>";
  for (int c = 0; c < columns; ++c) grid += "<w:gridCol w:w=\"2000\"/>";
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>" + grid + "</w:tblGrid>" + rows + "</w:tbl>";
}
// A row whose cells hold these texts, under bookmark `name` (id `id`) from its first cell to
// its end when a name is given.
std::string Row(const std::vector<std::string>& texts, const std::string& name = "", int id = 0) {
  // The marks go inside the paragraphs of the outer cells: Row({"#(N)", "#(R(N).Name)"}, "data1")
  // puts the start before "#(N)" and the end after "#(R(N).Name)". A row of one cell gets both
  // around its text. Without a name no mark is written and the id is ignored.
  std::string row = "<w:tr>";
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string content = TextRun(texts[i]);
    if (!name.empty() && i == 0) content = Start(id, name) + content;
    if (!name.empty() && i + 1 == texts.size()) content += End(id);
    row += Cell(content);
  }
  return row + "</w:tr>";
}

// Three records; GRID 0, 1, 0 for a join.
const char* const kRecords =
    R"("datasets": {"Q": [{"GRID": 0, "NAME": "Анна", "SUM": 1.5, "BIG": 1234567890123456789},
                          {"GRID": 1, "NAME": "Борис", "SUM": 2, "BIG": 0.5},
                          {"GRID": 0, "NAME": "Вера", "SUM": 3, "BIG": -9223372036854775807}]})";
// `bands` is a list of JSON members without braces, and `more` has to begin with its own comma, as
// in `, "joins": [...]`. In the records, BIG mixes 0.5 with whole numbers beyond 2^53, so a reader
// that turned the column into doubles would lose their last digits.
std::string Data(const std::string& bands, const std::string& more = "") {
  return std::string("{") + kRecords + R"(, "bands": {)" + bands + "}" + more + "}";
}
// Every band reads the data set Q. By default the variable Name takes the column NAME; a field may
// also be a pair of column and format, such as ["SUM", "%.1f"].
std::string Band(const std::string& name, const std::string& fields = R"("Name": "NAME")") {
  return "\"" + name + R"(": {"dataset": "Q", "fields": {)" + fields + "}}";
}

// The cases fill these members by position, so a new member belongs at the end. An empty `refusal`
// means that both commands must succeed, and `tables` is compared only then. With `unreadable`,
// `refusal` is just a part of the expected line. If `unprefixed` and `ns0` were both set, only
// `unprefixed` would take effect.
struct TCase {
  std::string name, body, data;
  std::string tables = {};   // what a build that fills writes
  std::string refusal = {};  // the message of a refusal
  std::string place = {};    // and its place; empty for the data file's
  bool unprefixed = false;   // the main part's elements in the default namespace
  bool unreadable = false;   // a data file neither reads, and both say so in one line
  bool ns0 = false;          // the main namespace under the prefix "ns0", as some XML libraries write it
};

// The document with the main namespace's prefix "w" renamed "ns0", elements and attributes alike.
std::string Ns0(std::string xml) {
  // A "w:" counts as a prefix only after "<", "/" or a blank and before a letter, which leaves the
  // end of a longer prefix alone. Just the "w" is replaced, so "<w:tc>" becomes "<ns0:tc>" and "
  // w:id" becomes " ns0:id". The new text holds no "w:", so the search cannot match it again.
  for (size_t at = xml.find("w:"); at != std::string::npos; at = xml.find("w:", at + 1))
    if (at > 0 && (xml[at - 1] == '<' || xml[at - 1] == '/' || xml[at - 1] == ' ') && at + 2 < xml.size() &&
        std::isalpha(static_cast<unsigned char>(xml[at + 2])))
      xml.replace(at, 1, "ns0");
  // The declaration has "w" before "=" instead of ":", so the loop passes it by and it is renamed
  // here. It must be present: replacing at npos throws std::out_of_range.
  const std::string declaration = "xmlns:w=";
  return xml.replace(xml.find(declaration), declaration.size(), "xmlns:ns0=");
}

// `text` (ASCII and Cyrillic) in UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& text) {
  // The two bytes of U+FEFF in little-endian order.
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < text.size();) {
    unsigned code = static_cast<unsigned char>(text[i]);
    // A lead byte from 0xC0 up is taken as the start of a two-byte sequence, which covers Cyrillic
    // but no character above U+07FF. "А" is D0 90: 0x10 shifted left by 6, plus 0x10, gives 0x410.
    // No surrogates are needed in this range.
    if (code >= 0xC0 && i + 1 < text.size()) {
      code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      i += 2;
    } else {
      ++i;
    }
    // Low byte first: U+0410 is written as 10 04.
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

// The document as a tool writes it that puts the main namespace's elements in the default
// namespace: the attributes keep the prefix, which the namespace's schema requires of them.
std::string Unprefixed(std::string xml) {
  // Removes the last two characters of each tag match, so "<w:tc>" becomes "<tc>" and "</w:tc>"
  // becomes "</tc>". An attribute follows a blank and is not matched. The search resumes at the
  // same place, where the shortened tag no longer matches.
  for (const char* tag : {"<w:", "</w:"})
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at))
      xml.erase(at + std::strlen(tag) - 2, 2);
  // Searched for after the loop, because until then the root is still "<w:document ". The blank at
  // the end means that the root must have at least one attribute. Its declaration of "w" stays,
  // since the attributes still use that prefix and a default namespace does not apply to
  // attributes.
  const std::string root = "<document ";
  return xml.insert(xml.find(root) + root.size(),
                    "xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" ");
}

// A text box holding these paragraphs, in a run of a paragraph of its own.
std::string TextBox(const std::string& content) {
  // The box's content is block-level, so a whole table fits in it, followed by the paragraph that
  // the caller adds. The refusal in the text box case names the paragraph that holds the shape,
  // number 2 after "Аренда", and no place inside the box.
  return "<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" style=\"width:200pt;height:60pt\">"
         "<v:textbox><w:txbxContent>" +
         content + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}

// The fixed locale keeps the decimal point and the encoding of the output the same on every
// machine, as the expected texts need. With standard input from /dev/null the program cannot wait
// for input. `args` goes into a shell command as it is, so callers quote the paths.
CommandResult Docmill(const std::string& args) {
  return RunCommand("LC_ALL=C.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " " + args + " </dev/null", true);
}

// Rebuilds, from the JSON fields that check writes, the place line that build prints, so that one
// expected text serves both. Parts that are absent are left out, and the order is fixed: story,
// paragraph, table, row, cell, bookmark. Paragraph 4, table 2, row 1, cell 1 and bookmark data2
// give "основной текст, абзац 4, таблица 2, строка 1, ячейка 1, закладка data2".
std::string PlaceOf(const nlohmann::json& item) {
  std::string out = item.value("story", "");
  if (item.contains("paragraph")) out += ", абзац " + std::to_string(item["paragraph"].get<int>());
  if (item.contains("table")) out += ", таблица " + std::to_string(item["table"].get<int>());
  if (item.contains("row")) out += ", строка " + std::to_string(item["row"].get<int>());
  if (item.contains("cell")) out += ", ячейка " + std::to_string(item["cell"].get<int>());
  if (item.contains("bookmark")) out += ", закладка " + item["bookmark"].get<std::string>();
  return out;
}

// Runs both commands on the same template and data for each case, then takes one of three
// branches: input that cannot be read, a document that fills, or a refusal that names its place.
TEST(CheckAndBuild, AgreeOnEveryCase) {
  // The filled documents are read back through python-docx, so without it the whole test is
  // skipped, refusals included.
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  const std::string bandR = Band("R");
  // In `tables` a tab parts the cells, a line feed ends each row and an empty line follows each
  // table, so the three records give three lines per band. Places count from 1, and paragraphs
  // inside cells count too: after a table of two cells (paragraphs 1 and 2) and an empty paragraph
  // (3), the first cell of the second table is paragraph 4.
  const std::vector<TCase> cases = {
      // Filled as meant.
      {"the counter in the row's last cell", Table(Row({"#(R(N).Name)", "#(N)"}, "data1")) + P(""), Data(bandR),
       "Анна\t1.\nБорис\t2.\nВера\t3.\n\n"},
      {"the counter and a variable twice in a row",
       Table(Row({"#(N)", "#(R(N).Name)", "#(N) #(R(N).Name)"}, "data1")) + P(""), Data(bandR),
       "1.\tАнна\t1. Анна\n2.\tБорис\t2. Борис\n3.\tВера\t3. Вера\n\n"},
      {"two unjoined bands of two tables both counting with N",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P("") + Table(Row({"#(N)", "#(S(N).Name)"}, "data2", 1)) + P(""),
       Data(bandR + ", " + Band("S")), "1.\tАнна\n2.\tБорис\n3.\tВера\n\n1.\tАнна\n2.\tБорис\n3.\tВера\n\n"},
      {"whole numbers of a column that holds a fraction, from a file with a byte-order mark",
       Table(Row({"#(N)", "#(R(N).Big)"}, "data1")) + P(""), "\xEF\xBB\xBF" + Data(Band("R", R"("Big": "BIG")")),
       "1.\t1234567890123456789\n2.\t0.5\n3.\t-9223372036854775807\n\n"},
      {"a nested table in a band's row",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) + "<w:tc>" + Table(Row({"#(R(N).Name)"})) +
                 "<w:p/></w:tc>" + Cell(TextRun("#(R(N).Sum)") + End(0)) + "</w:tr>",
             3) +
           P(""),
       Data(Band("R", R"("Name": "NAME", "Sum": ["SUM", "%.1f"])")), "1.\t\t1.5\n2.\t\t2.0\n3.\t\t3.0\n\n"},
      {"an XML comment inside a placeholder's text",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) +
             Cell("<w:r><w:t>#(R(N).<!-- note -->Name)</w:t></w:r>" + End(0)) + "</w:tr>") +
           P(""),
       Data(bandR), "1.\tАнна\n2.\tБорис\n3.\tВера\n\n"},
      {"a main part in the default namespace", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""), Data(bandR),
       "1.\tАнна\n2.\tБорис\n3.\tВера\n\n", "", "", true},
      {"elements with an ns0: prefix", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""), Data(bandR),
       "1.\tАнна\n2.\tБорис\n3.\tВера\n\n", "", "", false, false, true},
      // An office suite writes a bookmark over rows as a start in the first cell and a second
      // start with its end, of the same name, in the last.
      {"a row bookmark as an office suite writes it",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) +
             Cell(Start(1, "data1") + TextRun("#(R(N).Name)") + End(1)) + "</w:tr>") +
           P(""),
       Data(bandR), "1.\tАнна\n2.\tБорис\n3.\tВера\n\n"},
      {"a bookmark over two rows as an office suite writes it",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) + Cell(TextRun("#(R(N).Name)")) + "</w:tr>" +
             "<w:tr>" + Cell(TextRun("·")) + Cell(TextRun("#(R(N).Name)") + Start(1, "data1") + End(1)) + "</w:tr>") +
           P(""),
       Data(bandR), "1.\tАнна\n·\tАнна\n2.\tБорис\n·\tБорис\n3.\tВера\n·\tВера\n\n"},
      {"tracked changes in a band's row",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) +
             // python-docx reads no tracked insertion's text: the placeholder stands before it.
             Cell(TextRun("#(R(N).Name)") + "<w:ins w:id=\"7\" w:author=\"a\" w:date=\"2011-12-31T00:00:00Z\">" +
                  TextRun(" и ещё") +
                  "</w:ins><w:del w:id=\"8\" w:author=\"a\" w:date=\"2011-12-31T00:00:00Z\"><w:r><w:delText>было"
                  "</w:delText></w:r></w:del>" +
                  End(0)) +
             "</w:tr>") +
           P(""),
       Data(bandR), "1.\tАнна\n2.\tБорис\n3.\tВера\n\n"},
      // Refused, naming the place.
      {"two bookmarks named data1",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P("") + Table(Row({"итого", ""}, "data1", 1)) + P(""),
       Data(bandR), "",
       "Имя закладки \"data1\" дано двум закладкам: этой и закладке в месте «основной текст, абзац 4, таблица 2, "
       "строка 1, ячейка 1»; у закладки секции имя единственное",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"a placeholder longer than a find looks for",
       P("#(" + std::string(300, 'L') + ")") + Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""), Data(bandR), "",
       "Заполнитель \"#(" + std::string(38, 'L') +
           "…\" длиннее 255 знаков: заполняются только заполнители до 255 знаков",
       "основной текст, абзац 1"},
      {"a band table in a text box", P("Аренда") + TextBox(Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P("")),
       Data(bandR), "",
       "Переменная \"#(R(N).Name)\" стоит в надписи: надписи не заполняются, секция \"R\" заполняется только в таблице "
       "основного текста",
       "основной текст, абзац 2"},
      // The host finds what a tracked deletion holds as it finds any text.
      {"a placeholder in deleted text",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) +
           "<w:p><w:del w:id=\"9\" w:author=\"a\" w:date=\"2011-12-31T00:00:00Z\"><w:r><w:delText>#(R(N).Gone)"
           "</w:delText></w:r></w:del></w:p>",
       Data(bandR), "", "Переменная \"#(R(N).Gone)\" объявлена вне закладки", "основной текст, абзац 3"},
      {"a band's bookmark past its table",
       Table("<w:tr>" + Cell(Start(0, "data1") + TextRun("#(N)")) + Cell(TextRun("#(R(N).Name)")) + "</w:tr>") +
           "<w:p>" + TextRun("после") + End(0) + "</w:p>",
       Data(bandR), "",
       "Закладка \"data1\" выходит за пределы своей таблицы: закладка секции охватывает целые строки одной таблицы",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"two bands in one bookmarked row", Table(Row({"#(N)", "#(R(N).Name)", "#(S(N).Name)"}, "data1")) + P(""),
       Data(bandR + ", " + Band("S")), "",
       "Секции \"R\" и \"S\" объявлены в одной закладке data1: у каждой секции своя закладка",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"a joined pair in one bookmark", Table(Row({"#(N)", "#(R(N).Name)", "#(A(N).Name)"}, "data1")) + P(""),
       Data(bandR + ", " + Band("A"), R"(, "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}])"), "",
       "Секции \"R\" и \"A\" объявлены в одной закладке data1: у каждой секции своя закладка",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"a band joined with itself", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""),
       Data(bandR, R"(, "joins": [{"key": "GRID", "bands": [["R", 0], ["R", 1]]}])"), "",
       "Секция \"R\" связана сама с собой: связываются две секции, каждая в своей строке",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"one band's placeholders under two bookmarks",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P("") + Table(Row({"#(R(N).Name)"}, "data2", 1)) + P(""),
       Data(bandR), "",
       "Переменная \"#(R(N).Name)\" секции \"R\" объявлена в закладке data2, а секция — в закладке data1: все "
       "переменные секции объявляются в её закладке",
       "основной текст, абзац 4, таблица 2, строка 1, ячейка 1, закладка data2"},
      {"a band's placeholder outside its bookmark",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P("Итого #(R(N).Sum)"),
       Data(Band("R", R"("Name": "NAME", "Sum": "SUM")")), "", "Переменная \"#(R(N).Sum)\" объявлена вне закладки",
       "основной текст, абзац 3"},
      {"a bookmark over part of a row",
       Table("<w:tr>" + Cell(TextRun("#(N)")) + Cell(Start(0, "data1") + TextRun("#(R(N).Name)") + End(0)) +
             "</w:tr>") +
           P(""),
       Data(bandR), "", "Закладка \"data1\" охватывает часть строки таблицы",
       "основной текст, абзац 2, таблица 1, строка 1, ячейка 2, закладка data1"},
      {"a band variable without a field", Table(Row({"#(N)", "#(R(N).Name)", "#(R(N).Sum)"}, "data1")) + P(""),
       Data(bandR), "", "Переменной \"Sum\" секции \"R\" не задано поле набора данных",
       "основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1"},
      {"a field that no record holds", Table(Row({"#(N)", "#(R(N).Sum)"}, "data1")) + P(""),
       Data(Band("R", R"("Sum": "TOTAL")")), "",
       "The field \"TOTAL\" (\"bands.R.fields.Sum\") is in no record of the data set \"Q\", from the first on "
       "(\"datasets.Q[0]\")"},
      {"30 000 nested elements in a template",
       Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + "<w:p>" +
           [] {
             // Each opened element is closed again, so the XML is well-formed and its depth is the
             // only reason to refuse it. A lambda called on the spot lets the loops stand inside
             // the initializer.
             std::string deep;
             for (int i = 0; i < 30000; ++i) deep += "<w:smartTag w:element=\"x\">";
             for (int i = 0; i < 30000; ++i) deep += "</w:smartTag>";
             return deep;
           }() +
           "</w:p>",
       Data(bandR), "", "word/document.xml: elements nested deeper than 256 levels", "", false, true},
      {"a data file nested 17 000 levels deep", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""),
       Data(bandR, R"(, "extra": )" + std::string(17000, '[') + std::string(17000, ']')), "",
       "cannot be read: its values are nested deeper than 256 levels", "", false, true},
      {"a data file in UTF-16", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""), Utf16(Data(bandR)), "",
       "is written in UTF-16LE: JSON is read in UTF-8 only, save the file as UTF-8", "", false, true},
      {"a text under a number format", Table(Row({"#(N)", "#(R(N).Name)"}, "data1")) + P(""),
       Data(Band("R", R"("Name": ["NAME", "%10.2f"])")), "",
       "The value \"Анна\" (\"datasets.Q[0].NAME\") is no number, and the format \"%10.2f\" of the variable \"Name\" "
       "(\"bands.R.fields.Name\") formats a number"},
  };
  // One folder serves all the cases: each overwrites the template and the data file of the one
  // before.
  TempDir dir;
  for (const TCase& c : cases) {
    // Names the case in a failure message, which would otherwise show only a line shared by all of
    // them.
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "t.docx", data = dir / "data.json", out = dir / "out.docx";
    // The two rewritten forms need the complete document XML, root element included, so they are
    // packed by hand from MinimalParts instead of through WriteDocx.
    if (c.unprefixed) WriteZip(file, MinimalParts(Unprefixed(DocumentXml(c.body))));
    else if (c.ns0) WriteZip(file, MinimalParts(Ns0(DocumentXml(c.body))));
    else WriteDocx(file, c.body);
    WriteFile(data, c.data);
    // A result left by an earlier case would make a refused build look as if it had written a
    // file.
    fs::remove(out);
    const std::string args = ShellQuote(file.string()) + " ";
    // Check runs first, so its verdict cannot depend on anything that the build leaves behind.
    CommandResult check = Docmill("check " + args + "--json --data " + ShellQuote(data.string()));
    CommandResult build = Docmill("build " + args + ShellQuote(out.string()) + " --data " + ShellQuote(data.string()));
    if (c.unreadable) {
      EXPECT_EQ(build.exitCode, 1);
      EXPECT_EQ(check.exitCode, 1);
      // For unreadable input check prints the same plain line as build even under --json, so the
      // output is compared as text and never reaches the JSON parsing below.
      EXPECT_EQ(check.output, build.output);
      // Only a part of the line is looked for here, while the comparison above already holds the
      // two outputs equal as a whole.
      EXPECT_NE(build.output.find(c.refusal), std::string::npos) << build.output;
      continue;
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(check.exitCode, 0) << check.output;
      EXPECT_EQ(build.exitCode, 0) << build.output;
      // Without a result there is nothing to open, and the checks below would only add failures
      // that follow from this one.
      if (build.exitCode != 0) continue;
      EXPECT_EQ(PythonDocxTables(out).output, c.tables);
      // Nested tables included, which python-docx's cells leave out: no placeholder is left.
      CommandResult text = PythonDocx(
          "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode())\n", out);
      // A script that failed might print nothing, and the search for "#(" in an empty output would
      // then pass.
      EXPECT_EQ(text.exitCode, 0);
      EXPECT_EQ(text.output.find("#("), std::string::npos);
      ExpectValidDocx(out, file);
      continue;
    }
    EXPECT_EQ(build.exitCode, 1);
    // A refusal must leave no file behind, not even a partly filled one.
    EXPECT_FALSE(fs::exists(out));
    // The message and the place each get a line of their own with the program's name in front; a
    // fault in the data file has no place line. The whole output is compared, so any extra line
    // fails the case.
    const std::string expected = "docmill: " + c.refusal + "\n" + (c.place.empty() ? "" : "docmill: " + c.place + "\n");
    EXPECT_EQ(build.output, expected);
    EXPECT_EQ(check.exitCode, 1);
    // With exceptions turned off, malformed JSON gives a discarded value, which is no array, and
    // the assertion below then shows the raw output.
    nlohmann::json list = nlohmann::json::parse(check.output, nullptr, false);
    // An ASSERT leaves the test function, so the cases after this one do not run; the EXPECT
    // checks let the loop go on.
    ASSERT_TRUE(list.is_array() && !list.empty()) << check.output;
    // Check may list several findings, but build reports one, so the first in the list has to be
    // the one that build stopped at.
    EXPECT_EQ(list[0].value("message", ""), c.refusal);
    // For a fault in the data file check names "файл данных" as its place, where build prints no
    // place at all.
    EXPECT_EQ(PlaceOf(list[0]), c.place.empty() ? "файл данных" : c.place);
  }
}

}  // namespace
}  // namespace docmill::testing
