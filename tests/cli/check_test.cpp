// docmill check over small broken templates: each problem is reported with its place, all
// of them in one run, and the exit code says whether any was found.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docx_builder.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

// args is spliced into a shell line as it is, so callers quote their paths. By default the result
// holds standard output alone, where the list of problems goes; a test that expects a failure
// message passes true.
CommandResult Docmill(const std::string& args, bool withStderr = false) {
  // The data file's messages in the language of the engine's, as a Russian user reads them.
  return RunCommand("LC_ALL=ru_RU.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " " + args + " </dev/null",
                    withStderr);
}

// A cell holds exactly one paragraph, so every cell adds one to the paragraph numbers in the
// expected places.
std::string Cell(const std::string& content) { return "<w:tc><w:p>" + content + "</w:p></w:tc>"; }
// xml:space keeps blanks at the ends of a run. The text is not escaped, so it must not hold
// characters special to XML, such as < or &.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// Start and End belong together by the id, not by the name, so two bookmarks in one document need
// different ids.
std::string Start(int id, const std::string& name) {
  return "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + name + "\"/>";
}
std::string End(int id) { return "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>"; }
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>" + rows + "</w:tbl>";
}
// A row of two cells, #(N) and a band placeholder, wrapped whole in a bookmark when named.
std::string BandRow(const std::string& bookmark, int id, const std::string& band,
                    const std::string& variable = "Name") {
  // The start mark goes before the first cell's text and the end mark after the last cell's, so
  // the bookmark takes in the whole row; the comma keeps both changes under the one if.
  // BandRow("data1", 1, "R") gives the cells #(N) and #(R(N).Name) with bookmark 1 open across
  // them.
  std::string first = TextRun("#(N)"), last = TextRun("#(" + band + "(N)." + variable + ")");
  if (!bookmark.empty()) first = Start(id, bookmark) + first, last += End(id);
  return "<w:tr>" + Cell(first) + Cell(last) + "</w:tr>";
}

TEST(DocmillCheck, ReportsEachProblemWithItsPlace) {
  TempDir dir;
  std::string seventeen;
  // v1 to v17 is one more than the 16 variables a band may have, so the message must name v17, the
  // first that does not fit.
  for (int i = 1; i <= 17; ++i) seventeen += TextRun("#(R(N).v" + std::to_string(i) + ")");
  std::string nineRows;
  // Nine bookmarks for the bands B1 to B9, one above the limit of 8. The last name, data1b, is
  // accepted as a band's bookmark: what is reported for it is the number of bands and not the
  // name. Its variable is in the second cell of the ninth row, which makes paragraph 9 × 2 = 18.
  const char* names[] = {"data1", "data2", "data3", "data4", "data5", "data6", "data7", "data8", "data1b"};
  for (int i = 0; i < 9; ++i) nineRows += BandRow(names[i], i, "B" + std::to_string(i + 1));

  struct TCase {
    std::string name, body;
    // In the order of printing and without the newline; an empty list stands for a template with
    // no problems.
    std::vector<std::string> lines;  // what docmill check prints
  };
  // Paragraphs are counted through the whole text, cells included: after one plain paragraph, the
  // second cell of the first row is paragraph 3. A problem of a variable is placed where the
  // variable is and judged by the innermost bookmark around it, so "name" inside data1 is the one
  // reported. A bookmark that leaves its table is placed where it opens, and of two that overlap
  // the later one gives the place. A split placeholder belongs to the paragraph where it begins,
  // with ¶ marking the break.
  const std::vector<TCase> cases = {
      {"outside a bookmark",
       P("Дата #(curDate)") + Table(BandRow("", 0, "R")) + P(""),
       {"основной текст, абзац 3, таблица 1, строка 1, ячейка 2: Переменная \"#(R(N).Name)\" объявлена вне закладки"}},
      {"in a bookmark of another name",
       Table("<w:tr>" + Cell(TextRun("#(N)")) + Cell(Start(1, "total") + TextRun("#(R(N).Name)") + End(1)) +
             "</w:tr>") +
           P(""),
       {"основной текст, абзац 2, таблица 1, строка 1, ячейка 2, закладка total: Имя закладки секции не соответствует "
        "спецификации"}},
      {"in a bookmark inside a band bookmark",
       Table("<w:tr>" + Cell(Start(1, "data1") + TextRun("#(N)")) +
             Cell(Start(2, "name") + TextRun("#(R(N).Name)") + End(2) + End(1)) + "</w:tr>") +
           P(""),
       {"основной текст, абзац 2, таблица 1, строка 1, ячейка 2, закладка name: Имя закладки секции не соответствует "
        "спецификации"}},
      {"part of a row",
       Table("<w:tr>" + Cell(TextRun("#(N)")) + Cell(Start(1, "data1") + TextRun("#(R(N).Name)") + End(1)) +
             "</w:tr>") +
           P(""),
       {"основной текст, абзац 2, таблица 1, строка 1, ячейка 2, закладка data1: Закладка \"data1\" охватывает часть "
        "строки таблицы"}},
      {"two tables",
       Table("<w:tr>" + Cell(Start(1, "data1") + TextRun("#(N)")) + Cell(TextRun("#(R(N).Name)")) + "</w:tr>") + P("") +
           Table("<w:tr>" + Cell(TextRun("a")) + Cell(TextRun("b") + End(1)) + "</w:tr>") + P(""),
       {"основной текст, абзац 1, таблица 1, строка 1, ячейка 1, закладка data1: Закладка \"data1\" выходит за "
        "пределы своей таблицы: закладка секции охватывает целые строки одной таблицы"}},
      {"overlapping bookmarks",
       Table("<w:tr>" + Cell(Start(1, "data1") + TextRun("#(N)")) + Cell(TextRun("#(R(N).Name)")) + "</w:tr><w:tr>" +
             Cell(Start(2, "data2") + TextRun("#(K)")) + Cell(TextRun("#(A(K).Name)") + End(1) + End(2)) + "</w:tr>") +
           P(""),
       {"основной текст, абзац 3, таблица 1, строка 2, ячейка 1, закладка data2: Закладки секций \"data1\" и "
        "\"data2\" пересекаются"}},
      // A bookmark of no band may lie over a band's row: the copies keep one of it.
      {"a band's row under a second bookmark",
       Table("<w:tr>" + Cell(Start(1, "data1") + Start(2, "note") + TextRun("#(N)")) +
             Cell(TextRun("#(R(N).Name)") + End(1) + End(2)) + "</w:tr>") +
           P(""),
       {}},
      {"a ninth band",
       Table(nineRows) + P(""),
       {"основной текст, абзац 18, таблица 1, строка 9, ячейка 2, закладка data1b: Секция \"B9\" не помещается в "
        "шаблон: в шаблоне может быть не более 8 секций"}},
      {"a seventeenth variable",
       Table("<w:tr>" + Cell(Start(1, "data1") + TextRun("#(N)")) + Cell(seventeen + End(1)) + "</w:tr>") + P(""),
       {"основной текст, абзац 2, таблица 1, строка 1, ячейка 2, закладка data1: Переменная \"v17\" не помещается в "
        "секцию \"R\" документа: в секции может быть не более 16 переменных"}},
      {"an unclosed placeholder and a split one",
       P("Итого #(sum руб.") + P("Дата #(cur") + P("Date) года"),
       {"основной текст, абзац 1: \"#(\" без закрывающей скобки: \"#(sum руб.\"",
        "основной текст, абзац 2: заполнитель \"#(cur¶Date)\" разорван на два абзаца"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name; each writes its own template over the last.
    const fs::path file = dir / "t.docx";
    WriteDocx(file, c.body);
    CommandResult r = Docmill("check " + ShellQuote(file.string()));
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    // The whole output is compared, so a problem too many, one too few or a changed order fails
    // the case.
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.exitCode, c.lines.empty() ? 0 : 1);
  }
}

TEST(DocmillCheck, ComparesTheDataFileWithTheTemplateAndSpeaksJson) {
  TempDir dir;
  const fs::path file = dir / "t.docx";
  // Paragraph 1 holds the two plain variables, and the cells of the band's row are paragraphs 2
  // and 3; the places expected below count on this.
  WriteDocx(file, P("Дата #(curDate) #(place)") + Table(BandRow("data1", 1, "R")) + P(""));
  // CURDATE fills #(curDate), so the case of letters in a variable's name does not matter. The
  // dataset Q is named but not given in the file, and that alone is no problem.
  WriteFile(dir / "good.json", R"({"variables": {"CURDATE": "1", "place": "2"},
                                   "bands": {"R": {"dataset": "Q", "fields": {"Name": "P_NAME"}}}})");
  CommandResult clean =
      Docmill("check " + ShellQuote(file.string()) + " --data " + ShellQuote((dir / "good.json").string()));
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.output, "");

  // The file's faults in the order the build would meet them, then the template's, then
  // what the build would fill past. Q is left to the database (--query).
  WriteFile(dir / "bad.json", R"({"variables": {"curDate": "1", "extra": "2"},
                                  "bands": {"R": {"dataset": "Q", "fields": {"Nmae": "P_NAME"}}, "X": {}}})");
  CommandResult r =
      Docmill("check " + ShellQuote(file.string()) + " --json --data " + ShellQuote((dir / "bad.json").string()));
  EXPECT_EQ(r.exitCode, 1);
  // The last argument turns exceptions off: output that is no JSON gives a discarded value, which
  // is not an array, so the next check fails and shows the output.
  nlohmann::json list = nlohmann::json::parse(r.output, nullptr, false);
  ASSERT_TRUE(list.is_array()) << r.output;
  std::vector<std::string> got;
  // dump() writes an object's keys in alphabetical order and without blanks, so the expected
  // strings must be written that way, whatever order docmill prints them in.
  for (const auto& item : list) got.push_back(item.dump());
  // Faults of the data file have only a story and a message, as they have no place in the
  // template. The missing field of Name is placed where the band's bookmark opens, in cell 1 and
  // paragraph 2, though the placeholder itself is in cell 2.
  const std::vector<std::string> expected = {
      R"({"message":"Переменная \"extra\" отсутствует в документе","story":"файл данных"})",
      R"({"message":"Переменная \"Nmae\" отсутствует в секции \"R\" документа","story":"файл данных"})",
      R"({"message":"Секция \"X\" не найдена в указанном шаблоне","story":"файл данных"})",
      R"({"bookmark":"data1","cell":1,"message":"Переменной \"Name\" секции \"R\" не задано поле набора данных","paragraph":2,"row":1,"story":"основной текст","table":1})",
      R"({"message":"переменной \"place\" не задано значение","paragraph":1,"story":"основной текст"})",
  };
  EXPECT_EQ(got, expected);
}

TEST(DocmillCheck, HeadersAndFootersAreStoriesOfTheirOwn) {
  TempDir dir;
  // The footer is the section's, as the host and a word processor find a footer.
  std::string documentXml = DocumentXml(P("Текст #(a)"));
  // 10 is the length of "<w:sectPr>", so the tag is replaced by itself with the footer's reference
  // after it. rId2 must be the Id that the relationships below give to footer1.xml. If the tag
  // were absent, replace would throw.
  documentXml.replace(documentXml.find("<w:sectPr>"), 10,
                      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId2\"/>");
  auto parts = MinimalParts(documentXml);
  // This replaces the whole part, so the relationship of styles.xml has to be written again beside
  // the footer's.
  parts["word/_rels/document.xml.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/><Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>"
      "</Relationships>";
  std::string& contentTypes = parts["[Content_Types].xml"];
  // An Override counts only inside the Types element, so it goes right before the closing tag.
  contentTypes.insert(contentTypes.find("</Types>"),
                      "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>");
  // One paragraph for each kind of case: a placeholder without its closing bracket, a band's
  // variable, and a plain variable that the data file below gives no value.
  parts["word/footer1.xml"] =
      std::string("<w:ftr ") + kWordNs + ">" + P("Стр. #(page") + P("#(R(N).Name)") + P("#(firm)") + "</w:ftr>";
  WriteZip(dir / "t.docx", parts);
  // The footer's variable is the template's only when the build fills the other stories.
  WriteFile(dir / "data.json", R"({"variables": {"a": "1"}})");
  const std::string data = " --data " + ShellQuote((dir / "data.json").string());
  // Here only the absence of "firm" matters; the footer's other two problems do not touch this
  // check.
  EXPECT_EQ(Docmill("check " + ShellQuote((dir / "t.docx").string()) + data).output.find("firm"), std::string::npos);
  EXPECT_NE(Docmill("check " + ShellQuote((dir / "t.docx").string()) + data + " --all-stories")
                .output.find("нижний колонтитул footer1.xml, абзац 3: переменной \"firm\" не задано значение"),
            std::string::npos);
  CommandResult r = Docmill("check " + ShellQuote((dir / "t.docx").string()));
  EXPECT_EQ(r.exitCode, 1);
  // The two faults of the footer's placeholders are reported without --all-stories and without
  // data. firm is not among them, since no data file was given to compare with.
  EXPECT_EQ(r.output,
            "нижний колонтитул footer1.xml, абзац 1: \"#(\" без закрывающей скобки: \"#(page\"\n"
            "нижний колонтитул footer1.xml, абзац 2: переменная секции \"#(R(N).Name)\" вне основного текста: секции "
            "заполняются только в нём\n");

  // A file that is no template is a failure of its own, not a list of problems.
  WriteFile(dir / "text.docx", "plain text");
  // true adds standard error to the output, because this failure comes as a "docmill: " message
  // and not as a line of the list.
  CommandResult broken = Docmill("check " + ShellQuote((dir / "text.docx").string()), true);
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.output.rfind("docmill: Не удалось открыть шаблон: \"" + (dir / "text.docx").string() + "\"", 0), 0u)
      << broken.output;
}

}  // namespace
}  // namespace docmill::testing

namespace docmill::testing {
namespace {

// A data file from a pipe is read as one from a file; one that cannot be read says why.
TEST(DocmillCheck, ReadsDataFromPipesAndNamesWhyAFileCannotBeRead) {
  TempDir dir;
  const fs::path file = dir / "t.docx";
  WriteDocx(file, P("Дата #(curDate)"));
  WriteFile(dir / "good.json", R"({"variables": {"curDate": "31.12.2011"}})");
  // The command is put together here without the helper above, because some cases need a shell
  // command before it or a pipe into it.
  const std::string docmill = ShellQuote((BinDir() / "docmill").string()) + " check " + ShellQuote(file.string());
  const std::string good = ShellQuote((dir / "good.json").string());
  struct TCase {
    std::string name, command, output;
    int exitCode;
  };
  // Opening a FIFO for writing waits for a reader, so its cat runs in the background; in the
  // foreground docmill would not be reached. /dev/fd/0 names standard input as a path, unlike the
  // "-" of the next case. The name '' reaches docmill as an argument that is there but empty.
  const std::vector<TCase> cases = {
      {"a FIFO",
       "mkfifo " + ShellQuote((dir / "fifo").string()) + " && (cat " + good + " > " +
           ShellQuote((dir / "fifo").string()) + " &) && " + docmill + " --data " + ShellQuote((dir / "fifo").string()),
       "", 0},
      {"a pipe as /dev/fd", "cat " + good + " | " + docmill + " --data /dev/fd/0", "", 0},
      {"standard input", docmill + " --data - < " + good, "", 0},
      {"an empty file",
       ": > " + ShellQuote((dir / "empty.json").string()) + " && " + docmill + " --data " +
           ShellQuote((dir / "empty.json").string()),
       "docmill: The data file \"" + (dir / "empty.json").string() + "\" is empty: it holds no JSON\n", 1},
      {"no file", docmill + " --data " + ShellQuote((dir / "none.json").string()),
       "docmill: Cannot open the data file \"" + (dir / "none.json").string() + "\" (No such file or directory)\n", 1},
      {"a folder", docmill + " --data " + ShellQuote(dir.Path().string()),
       "docmill: Cannot read the data file \"" + dir.Path().string() + "\" (it is a folder)\n", 1},
      {"an empty name", docmill + " --data ''", "docmill: No data file is given: --data expects a file's name or -\n",
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The added 2>&1 belongs to the last command of the line, which is docmill in each case, so
    // its messages reach the compared output. The exit code is docmill's for the same reason.
    CommandResult r = RunCommand("LC_ALL=C.UTF-8 " + c.command + " 2>&1", false);
    // For the readable inputs an empty output shows that the value arrived: had curDate been
    // missing, the check would have reported it as left without one.
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
}

}  // namespace
}  // namespace docmill::testing
