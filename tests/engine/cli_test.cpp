// The docmill scan and build commands on real templates (the native document host).
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the host and quitting it at once is only a probe. An exception means the host
    // cannot run here, and GTEST_SKIP returns from SetUp, so neither the template is written nor
    // the test body run.
    try {
      automation::CreateOleObject("Word.Application")->Quit();
    } catch (const std::exception& e) { GTEST_SKIP() << "the native document host is not available: " << e.what(); }
    // One paragraph holds the two document variables and one table the two bands. Row data1 is
    // band R, counted by N, and row data2 is band A, counted by K. The cells a band does not use
    // are empty, so in the expected tables the column of a value shows which band wrote the row.
    WriteTemplateDocx(fTemplate, TTemplate()
                                     .Para("Дата #(curDate), #(place)")
                                     .Table({{{"№", "ФИО", "Участок", "Сумма"}},
                                             {{"#(N)", "#(R(N).Name)", "", "#(R(N).tadd)"}, "data1"},
                                             {{"#(K)", "", "#(A(K).Plot)", ""}, "data2"}}));
  }
  // The arguments go to the shell as they are, so a caller must quote paths itself. Standard error
  // is folded into the output, which lets one string comparison cover both streams. Standard input
  // is empty, so a command that reads it meets the end of input instead of waiting.
  CommandResult Docmill(const std::string& args) {
    return RunCommand("LC_ALL=C.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " " + args +
                      " 2>&1 </dev/null");
  }
  // `docmill build` of the template into fOut from the data file fDir/data.json, with `more`
  // arguments after it.
  CommandResult BuildFromData(const std::string& more = "") {
    // `more` is appended straight after the quoted path, so it must begin with a space, as in "
    // --set place=...".
    return Docmill("build " + ShellQuote(fTemplate.string()) + " " + ShellQuote(fOut.string()) + " --data " +
                   ShellQuote((fDir / "data.json").string()) + more);
  }
  // Must stay declared before fTemplate and fOut: members are initialised in the order of
  // declaration, and both paths are built from this folder.
  TempDir fDir;
  std::filesystem::path fTemplate = fDir / "t.docx";
  std::filesystem::path fOut = fDir / "out.docx";
};

TEST_F(CommandTest, ScanListsVariablesAndBands) {
  auto r = Docmill("scan " + ShellQuote(fTemplate.string()));
  EXPECT_EQ(r.exitCode, 0);
  // The document's variables come first, one a line, then a line for each band with its bookmark,
  // counter and variables. The counters N and K are listed as counters, not among the variables.
  EXPECT_EQ(r.output,
            "curDate\nplace\n"
            "band R: bookmark data1, counter N, variables Name tadd\n"
            "band A: bookmark data2, counter K, variables Plot\n");
}

TEST_F(CommandTest, BuildFromJsonAndSet) {
  // An empty reason means the tool is present; otherwise the reason becomes the text of the skip.
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  // Both bands read the same data set, and the join shares its records out by GRID: 0 goes to R
  // and 1 to A. PLOT is absent from the first record and appears only in the second, so a column
  // need not be present from the start. The variable place is left out here because the command
  // line supplies it.
  WriteFile(fDir / "data.json", R"({"variables": {"curDate": "31.12.2011"},
    "datasets": {"Query1": [{"P_NAME": "Иванов", "GRID": 0, "TADD": 1234.5},
                            {"PLOT": "уч. 1", "GRID": 1, "TADD": null},
                            {"P_NAME": "Петров", "GRID": 0, "TADD": 2}]},
    "bands": {"R": {"dataset": "Query1", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%10.2f"]}},
              "A": {"dataset": "Query1", "fields": {"Plot": "PLOT"}}},
    "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]})");
  auto r = BuildFromData(" --set place=Озёрный");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Holds only because Docmill folds standard error into the output: progress text written there
  // would appear in this string.
  EXPECT_EQ(r.output, "") << "no progress when standard error is no terminal";
  ExpectValidDocx(fOut, fTemplate);
  // Rows follow the order of the records, not of the bands, while each band keeps its own count: R
  // gets 1, A gets 1, then R gets 2. The format %10.2f turns 1234.5 into 1234.50, and the expected
  // cell holds no padding.
  EXPECT_EQ(PythonDocxTables(fOut).output,
            "№\tФИО\tУчасток\tСумма\n1.\tИванов\t\t1234.50\n1.\t\tуч. 1\t\n2.\tПетров\t\t2.00\n\n");
  bool opened = false;
  std::string text = LibreOfficeText(fOut, &opened);
  EXPECT_TRUE(opened);
  // One sentence proves both sources of variables: the date comes from the data file and the place
  // from --set.
  EXPECT_NE(text.find("Дата 31.12.2011, Озёрный"), std::string::npos) << text;
}

TEST_F(CommandTest, WholeNumbersKeepEveryDigit) {
  // Written by a Windows tool: a byte-order mark before the JSON.
  WriteFile(fDir / "data.json",
            "\xEF\xBB\xBF"
            R"({"variables": {"curDate": 18446744073709551615, "place": -9223372036854775808},
    "datasets": {"Q": [{"P_NAME": 18446744073709551615, "GRID": 0, "TADD": 18446744073709551615},
                       {"PLOT": 9223372036854775808, "GRID": 1, "TADD": 0.5},
                       {"PLOT": 1234567890123456789, "GRID": 1}, {"PLOT": 2.5, "GRID": 1}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%.0f"]}},
              "A": {"dataset": "Q", "fields": {"Plot": "PLOT"}}},
    "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]})");
  auto r = BuildFromData();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // TADD and PLOT are floating-point columns (one of their numbers is): a format formats the
  // nearest double, and without one a whole number keeps its digits.
  EXPECT_EQ(PythonDocxTables(fOut).output,
            "№\tФИО\tУчасток\tСумма\n1.\t18446744073709551615\t\t18446744073709551616\n"
            "1.\t\t9223372036854775808\t\n2.\t\t1234567890123456789\t\n3.\t\t2.5\t\n\n");
  // PythonDocxTables covers only tables, so the paragraph with the variables is read by a script
  // of its own.
  auto text = PythonDocx("import sys, docx\nprint(docx.Document(sys.argv[1]).paragraphs[0].text)\n", fOut);
  EXPECT_EQ(text.output, "Дата 18446744073709551615, -9223372036854775808\n");
}

// A record's number is the double nearest to its digits, whichever way it is written, and a
// whole one keeps its digits.
TEST_F(CommandTest, RecordNumbersAreTheNearestDoubles) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  // Seventeen significant digits are enough to tell any two doubles apart, so %.17g exposes an
  // error in the last bit. For example, 4.35 has no exact double and prints as 4.3499999999999996,
  // while 9007199254740993.0 lies halfway between two doubles and goes to the even one,
  // 9007199254740992.
  WriteFile(fDir / "data.json", R"({"datasets": {"Q": [
    {"P_NAME": 123456789012345678, "TADD": 4.35}, {"P_NAME": -123456789012345678, "TADD": -0.0},
    {"P_NAME": -0, "TADD": 1e22 }, {"P_NAME": 0, "TADD": 1.5E-3}, {"P_NAME": 7, "TADD": 1e-22},
    {"P_NAME": 8, "TADD": 9007199254740993.0}, {"P_NAME": 9, "TADD": 0.30000000000000004},
    {"P_NAME": 10, "TADD": 123e-2}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%.17g"]}}}})");
  auto r = BuildFromData();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Band A is not bound in this data, so its row stays in the table with its placeholders
  // unfilled, ahead of the rows of R. The sign of zero depends on how it is written: -0.0 under
  // the format gives -0, whereas the whole number -0 without a format gives 0.
  EXPECT_EQ(PythonDocxTables(fOut).output,
            "№\tФИО\tУчасток\tСумма\n#(K)\t\t#(A(K).Plot)\t\n"
            "1.\t123456789012345678\t\t4.3499999999999996\n2.\t-123456789012345678\t\t-0\n3.\t0\t\t1e+22\n"
            "4.\t0\t\t0.0015\n5.\t7\t\t1e-22\n6.\t8\t\t9007199254740992\n7.\t9\t\t0.30000000000000004\n"
            "8.\t10\t\t1.23\n\n");
}

// Records name their keys in any order, escaped or not, and a data file read from standard
// input may be of any length.
TEST_F(CommandTest, RecordsInAnyKeyOrderFromStandardInput) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  WriteFile(fDir / "data.json", R"({"datasets": {"Q": [{"P_NAME": "a\"b", "TADD": 1},
                                                      {"TADD": 2.25, "P\u005fNAME": "\u0432"},
                                                      {"PLOT": "уч. 1"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%.2f"]}},
              "A": {"dataset": "Q", "fields": {"Plot": "PLOT"}}}})" +
                                    std::string(200000, ' '));
  const auto out = fDir / "out.docx";
  // Docmill() cannot serve here, since it takes standard input from /dev/null. The command is
  // spelled out with "--data -" and the file redirected into it.
  auto r = RunCommand("LC_ALL=C.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " build " +
                      ShellQuote(fTemplate.string()) + " " + ShellQuote(out.string()) + " --data - < " +
                      ShellQuote((fDir / "data.json").string()) + " 2>&1");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Without a join no record is assigned to a band, so both bands go through the whole data set:
  // three rows of R, then three of A. A record that lacks a band's field still gives a numbered
  // row, with that cell empty.
  EXPECT_EQ(PythonDocxTables(out).output,
            "№\tФИО\tУчасток\tСумма\n1.\ta\"b\t\t1.00\n2.\tв\t\t2.25\n3.\t\t\t\n"
            "1.\t\t\t\n2.\t\t\t\n3.\t\tуч. 1\t\n\n");
}

// Keys longer than a word that share their start with a column's name, or hold it whole, or
// stop inside it, each go to their own column, in whichever order the records name them.
TEST_F(CommandTest, LongKeysAlikeInTheirStartGoToTheirOwnColumns) {
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  // Only the keys ending in _1 and _12 are bound. The first is a prefix of the second, the key
  // ending in _2 has the length of the first and differs in its last character, and A_LONG_COLUMN
  // stops inside both. A comparison by prefix or by length alone would mix them up.
  WriteFile(fDir / "data.json", R"({"datasets": {"Q": [
    {"A_LONG_COLUMN_NAME_1": "x1", "A_LONG_COLUMN_NAME_12": 1},
    {"A_LONG_COLUMN_NAME_12": 2, "A_LONG_COLUMN_NAME_1": "x2"},
    {"A_LONG_COLUMN_NAME_1": "x3", "A_LONG_COLUMN_NAME_2": 3},
    {"A_LONG_COLUMN": "y", "A_LONG_COLUMN_NAME_12": 4}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "A_LONG_COLUMN_NAME_1",
                                               "tadd": ["A_LONG_COLUMN_NAME_12", "%.2f"]}}}})");
  auto r = BuildFromData();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The values 3 and "y" belong to unbound keys and must not show up anywhere. Rows 3 and 4
  // therefore have an empty cell where the bound key is missing.
  EXPECT_EQ(PythonDocxTables(fOut).output,
            "№\tФИО\tУчасток\tСумма\n#(K)\t\t#(A(K).Plot)\t\n"
            "1.\tx1\t\t1.00\n2.\tx2\t\t2.00\n3.\tx3\t\t\n4.\t\t\t4.00\n\n");
}

// A data file of the wrong shape is refused with a message that names the member as it
// stands in the file and says what was expected there.
TEST_F(CommandTest, MalformedDataFilesAreRefusedNamingTheMember) {
  // These pieces are members of an object without its braces, so that a case can add its own
  // members before closing it. The records have no TADD field: the cases that give TADD a bad
  // format expect the complaint about the format, which means it is checked before the field is
  // looked up.
  const std::string rows = R"("datasets": {"Q": [{"GRID": 0, "P_NAME": "a"}, {"GRID": 1, "PLOT": "b"}]})";
  const std::string bound = rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"Name": "P_NAME", "tadd": "GRID"}},
                                                "A": {"dataset": "Q", "fields": {"Plot": "PLOT"}}})";
  // Puts one "bands" value into an otherwise valid file, so whatever is refused lies under
  // joins[0].bands.
  auto join = [&](const std::string& bands) {
    return "{" + bound + R"(, "joins": [{"key": "GRID", "bands": )" + bands + "}]}";
  };
  // Puts the given text after a valid record 0, so its first record is datasets.Q[1]. The text may
  // hold several records separated by commas, and the next one is then Q[2].
  auto keyed = [](const std::string& second) {
    return R"({"datasets": {"Q": [{"GRID": 0, "N": "a"}, )" + second + R"(]},
               "bands": {"R": {"dataset": "Q", "fields": {"Name": "N", "tadd": "N"}}, "A": {"dataset": "Q", "fields": {"Plot": "N"}}},
               "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]})";
  };
  struct Case {
    std::string data;
    std::string message;
  };
  // Several cases hold more than one mistake, and the expected message fixes which is reported
  // first: broken JSON before a wrong shape, and otherwise the earlier member of the file. The key
  // values are chosen to catch narrowing: 4294967296 cut to 32 bits is 0, which is the key of R,
  // and 18446744073709551615 read as signed is -1, which is in range. In the last case the text
  // "1" is accepted as a key, so the complaint falls on "x" in Q[2].
  const Case cases[] = {
      // The file as a whole.
      {R"({"variables": )",
       "Файл данных \"data.json\" не является JSON: строение документа JSON нарушено: лишние или недостающие запятые, "
       "скобки, ключи и т. п."},
      {R"([1])", "Файл данных \"data.json\" должен содержать объект"},
      {R"({"variable": {}})",
       "Файл данных \"data.json\" состоит из разделов \"variables\", \"datasets\", \"bands\" и \"joins\"; раздела \"variable\" в нём быть не может"},
      {R"({"datasets": {"Q": [{"A": 123456789012345678901234567890}]}})",
       "Файл данных \"data.json\": Целое число 123456789012345678901234567890 (\"datasets.Q[0].A\") не помещается в 64 бита: такое число задаётся текстом"},
      {R"({"variables": {"x": [1, 1e400]}})",
       "Файл данных \"data.json\": Число 1e400 (\"variables.x[1]\") слишком велико"},
      // The whole file is JSON before any member's shape counts.
      {"{\"bogus\": 1, \"datasets\": {\"Q\": [1]},\n \"variables\": {\"ключ\": tru}}",
       "Файл данных \"data.json\" не является JSON (строка 2, столбец 24): ошибка при чтении значения, начатого "
       "буквой 't'"},
      {"", "Файл данных \"data.json\" пуст: в нём нет JSON"},
      {std::string("{\0\"\0}\0", 6),
       "Файл данных \"data.json\" записан в кодировке UTF-16LE: JSON читается только в UTF-8, "
       "сохраните файл в UTF-8"},
      {"\xFE\xFF\0{\0}",
       "Файл данных \"data.json\" записан в кодировке UTF-16BE: JSON читается только в UTF-8, "
       "сохраните файл в UTF-8"},
      // Each level of nesting is a level of the reader: a depth no report's data needs is refused.
      {R"({"variables": {"x": )" + std::string(17000, '[') + std::string(17000, ']') + "}}",
       "Файл данных \"data.json\" не читается: его значения вложены глубже 256 уровней (\"variables.x[0][0][0][0][0][0]"
       "[0][0][0][0][0][0][0][0][0][0]…\")"},
      {R"({"datasets": {"Q": [{"A": "a"}, "b", {"A": [1]}]}, "bogus": 1})",
       "Запись набора данных \"Q\" (\"datasets.Q[1]\") должна быть объектом"},
      // Variables.
      {R"({"variables": ["curDate"]})", "Переменные (\"variables\") задаются объектом: имя — значение"},
      {R"({"variables": {"curDate": [1]}})",
       "Значение переменной \"curDate\" (\"variables.curDate\") не является ни числом, ни текстом"},
      {R"({"variables": {"nope": 1}})", "Переменная \"nope\" отсутствует в документе"},
      // Members count in the order of the file.
      {R"({"variables": {"zz": 1, "aa": 1}})", "Переменная \"zz\" отсутствует в документе"},
      // Data sets.
      {R"({"datasets": [{"A": 1}]})", "Наборы данных (\"datasets\") задаются объектом: имя — список записей"},
      {R"({"datasets": {"Q": {"A": 1}}})", "Набор данных \"Q\" (\"datasets.Q\") должен быть списком записей"},
      {R"({"datasets": {"Q": [{"A": 1}, 1]}})", "Запись набора данных \"Q\" (\"datasets.Q[1]\") должна быть объектом"},
      {R"({"datasets": {"Q": [{"A": 1}, {"A": [1]}]}})",
       "Значение поля \"A\" набора данных \"Q\" (\"datasets.Q[1].A\") не является ни числом, ни текстом"},
      // Bands.
      {R"({"bands": ["R"]})", "Секции (\"bands\") задаются объектом: имя секции — её набор данных и поля"},
      {R"({"bands": {"R": "Q"}})",
       "Секция \"R\" (\"bands.R\") задаётся объектом: {\"dataset\": набор данных, \"fields\": {переменная: поле}}"},
      {R"({"bands": {"R": {"datset": "Q"}}})",
       "У секции \"R\" (\"bands.R\") есть только члены \"dataset\" и \"fields\", а не \"datset\""},
      {R"({"bands": {"X": {"dataset": "Q"}}})", "Секция \"X\" не найдена в указанном шаблоне"},
      {R"({"bands": {"R": {"fields": {}}}})",
       "Набор данных секции \"R\" (\"bands.R.dataset\") задаётся именем из \"datasets\""},
      {R"({"bands": {"R": {"dataset": 1}}})",
       "Набор данных секции \"R\" (\"bands.R.dataset\") задаётся именем из \"datasets\""},
      {R"({"bands": {"R": {"dataset": "Z"}}})",
       "Набор данных \"Z\" секции \"R\" (\"bands.R.dataset\") не описан в файле данных"},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": ["P_NAME"]}}})",
       "Поля секции \"R\" (\"bands.R.fields\") задаются объектом: переменная — имя поля или пара [имя, формат]"},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"tadd": ["TADD"]}}}})",
       "Поле переменной \"tadd\" секции \"R\" (\"bands.R.fields.tadd\") задаётся именем или парой [имя, формат]"},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"tadd": "SUM"}}}})",
       "Поля \"SUM\" (\"bands.R.fields.tadd\") нет в записях набора данных \"Q\", начиная с первой (\"datasets.Q[0]\")"},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"Sum": "S"}}}})",
       "Переменная \"Sum\" отсутствует в секции \"R\" документа"},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"tadd": ["TADD", "%q"]}}}})",
       "Формат \"%q\" (\"bands.R.fields.tadd[1]\") не подходит для числа: нужна одна подстановка %f, %g, %e или %n, например \"%10.2f\""},
      {"{" + rows + R"(, "bands": {"R": {"dataset": "Q", "fields": {"tadd": ["TADD", "%s%s"]}}}})",
       "Формат \"%s%s\" (\"bands.R.fields.tadd[1]\") не подходит для числа: нужна одна подстановка %f, %g, %e или %n, например \"%10.2f\""},
      // Joins.
      {"{" + bound + R"(, "joins": {"key": "GRID"}})",
       "Связи секций (\"joins\") задаются списком: [{\"key\": поле, \"bands\": [[секция, значение ключа], [секция, значение ключа]]}, …]"},
      {"{" + bound + R"(, "joins": ["GRID"]})",
       "Связь секций (\"joins[0]\") задаётся объектом: {\"key\": поле, \"bands\": [[секция, значение ключа], [секция, значение ключа]]}"},
      {"{" + bound + R"(, "joins": [{"bands": [["R", 0], ["A", 1]]}]})",
       "Ключ связи (\"joins[0].key\") задаётся именем поля"},
      {join(R"([["R", 0]])"),
       "Связь секций (\"joins[0].bands\") задаёт ровно две секции: [[секция, значение ключа], [секция, значение ключа]]"},
      {join(R"([["R", 0], "A"])"), "Секция связи (\"joins[0].bands[1]\") задаётся парой [имя секции, значение ключа]"},
      {join(R"([["R", 0], ["A", 4294967296]])"),
       "Значение ключа секции \"A\" (\"joins[0].bands[1][1]\") должно быть целым числом от -2147483648 до 2147483647, а не 4294967296"},
      {join(R"([["R", -2147483649], ["A", 1]])"),
       "Значение ключа секции \"R\" (\"joins[0].bands[0][1]\") должно быть целым числом от -2147483648 до 2147483647, а не -2147483649"},
      {join(R"([["R", 0], ["A", 1.5]])"),
       "Значение ключа секции \"A\" (\"joins[0].bands[1][1]\") должно быть целым числом от -2147483648 до 2147483647, а не 1.5"},
      {join(R"([["R", 0], ["A", {"b": 1, "a": [2.5e20, "\u0001"]}]])"),
       "Значение ключа секции \"A\" (\"joins[0].bands[1][1]\") должно быть целым числом от -2147483648 до 2147483647, а не {\"b\":1,\"a\":[2.5e+20,\"\\u0001\"]}"},
      {join(R"([["R", 0], ["X", 1]])"), "Секция \"X\" не найдена в указанном шаблоне"},
      {keyed(R"({"GRID": 4294967296})"),
       "Ключ связи \"GRID\" (\"datasets.Q[1].GRID\") должен быть целым числом от -2147483648 до 2147483647, а не 4294967296"},
      {keyed(R"({"GRID": 18446744073709551615})"),
       "Ключ связи \"GRID\" (\"datasets.Q[1].GRID\") должен быть целым числом от -2147483648 до 2147483647, а не 18446744073709551615"},
      {keyed(R"({"GRID": "1"}, {"GRID": "x"})"),
       "Ключ связи \"GRID\" (\"datasets.Q[2].GRID\") должен быть целым числом от -2147483648 до 2147483647, а не \"x\""},
  };
  for (const Case& c : cases) {
    // Adds the data to a failure's report; the loop runs many cases through the same checks, which
    // would otherwise not show which one failed.
    SCOPED_TRACE(c.data);
    WriteFile(fDir / "data.json", c.data);
    // Run in the data file's folder, so that the messages name it as given.
    // Under a Russian locale, where docmill's own texts are Russian as the engine's are.
    auto r = RunCommand("cd " + ShellQuote(fDir.Path().string()) + " && LC_ALL=ru_RU.UTF-8 " +
                        ShellQuote((BinDir() / "docmill").string()) + " build " + ShellQuote(fTemplate.string()) +
                        " bad.docx --data data.json 2>&1 </dev/null");
    // A refused data file gives 1, unlike a mistake in the command line, which gives 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "docmill: " + c.message + "\n");
    // A refusal must leave no result behind, not even a partial one. The folder is shared by the
    // whole loop, so a file left by one case would fail the later ones too.
    EXPECT_FALSE(std::filesystem::exists(fDir / "bad.docx"));
  }
}

// An open failure shows the engine's message a part a line, then the document host's
// reason; usage errors exit with 2.
TEST_F(CommandTest, OpenFailuresShowTheEnginesMessageAndTheReason) {
  const std::string missing = (fDir / "missing.docx").string();
  WriteFile(fDir / "text.docx", "plain text");
  const std::string text = (fDir / "text.docx").string();
  struct Case {
    std::string args;
    int exitCode;
    std::string output;
  };
  // Docmill() runs under C.UTF-8, so the program's own texts are expected in English while the
  // engine's line stays Russian. Each part of an open failure gets its own "docmill: " prefix. The
  // bytes 70 6C 61 69 are "plai", the start of the text written into text.docx above.
  const Case cases[] = {
      {"build " + ShellQuote(missing) + " " + ShellQuote((fDir / "x.docx").string()), 1,
       "docmill: Не удалось открыть шаблон: \"" + missing + "\"\ndocmill: Cannot open \"" + missing +
           "\": the file does not exist\n"},
      {"scan " + ShellQuote(text), 1,
       "docmill: Не удалось открыть шаблон: \"" + text + "\"\ndocmill: Cannot open \"" + text +
           "\": not a zip archive (it starts with the bytes 70 6C 61 69)\n"},
      {"scan", 2, "docmill: the argument TEMPLATE is missing; see docmill scan --help\n"},
      {"build " + ShellQuote(fTemplate.string()) + " x.docx --unknown", 2,
       "docmill: unknown option \"--unknown\"; the nearest is \"--help\"; see docmill build --help\n"},
      {"", 2, "docmill: no command given; the commands: build, check, copy, find, merge, scan; see docmill --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = Docmill(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.output);
  }
  // Asking for help is a success, although giving no command at all, the last case above, is a
  // usage error.
  EXPECT_EQ(Docmill("--help").exitCode, 0);
}

}  // namespace
}  // namespace docmill::testing
