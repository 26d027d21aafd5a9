// The docmill scan and build commands on real templates (the native document host).
#include "engine_fixture.h"

namespace docmill::testing {
namespace {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      automation::CreateOleObject("Word.Application")->Quit();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "the native document host is not available: " << e.what();
    }
    WriteTemplateDocx(fTemplate, TTemplate()
                                     .Para("Дата #(curDate), #(place)")
                                     .Table({{{"№", "ФИО", "Участок", "Сумма"}},
                                             {{"#(N)", "#(R(N).Name)", "", "#(R(N).tadd)"}, "data1"},
                                             {{"#(K)", "", "#(A(K).Plot)", ""}, "data2"}}));
  }
  CommandResult Docmill(const std::string& args) {
    return RunCommand("LC_ALL=C.UTF-8 " + ShellQuote((BinDir() / "docmill").string()) + " " + args + " 2>&1 </dev/null");
  }
  TempDir fDir;
  std::filesystem::path fTemplate = fDir / "t.docx";
};

TEST_F(CommandTest, ScanListsVariablesAndBands) {
  auto r = Docmill("scan " + ShellQuote(fTemplate.string()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "curDate\nplace\n"
            "band R: bookmark data1, counter N, variables Name tadd\n"
            "band A: bookmark data2, counter K, variables Plot\n");
}

TEST_F(CommandTest, BuildFromJsonAndSet) {
  if (std::string why = MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  WriteFile(fDir / "data.json", R"({"variables": {"curDate": "31.12.2011"},
    "datasets": {"Query1": [{"P_NAME": "Иванов", "GRID": 0, "TADD": 1234.5},
                            {"PLOT": "уч. 1", "GRID": 1, "TADD": null},
                            {"P_NAME": "Петров", "GRID": 0, "TADD": 2}]},
    "bands": {"R": {"dataset": "Query1", "fields": {"Name": "P_NAME", "tadd": ["TADD", "%10.2f"]}},
              "A": {"dataset": "Query1", "fields": {"Plot": "PLOT"}}},
    "joins": [{"key": "GRID", "bands": [["R", 0], ["A", 1]]}]})");
  const auto out = fDir / "out.docx";
  auto r = Docmill("build " + ShellQuote(fTemplate.string()) + " " + ShellQuote(out.string()) +
                   " --data " + ShellQuote((fDir / "data.json").string()) + " --set place=Озёрный");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "") << "no progress when standard error is no terminal";
  EXPECT_EQ(PythonDocxTables(out).output,
            "№\tФИО\tУчасток\tСумма\n1.\tИванов\t\t1234.50\n1.\t\tуч. 1\t\n2.\tПетров\t\t2.00\n\n");
  bool opened = false;
  std::string text = LibreOfficeText(out, &opened);
  EXPECT_TRUE(opened);
  EXPECT_NE(text.find("Дата 31.12.2011, Озёрный"), std::string::npos) << text;
}

TEST_F(CommandTest, FailuresExitWithTheEnginesMessage) {
  struct Case { std::string data; std::string message; };
  const Case cases[] = {
      {R"({"bands": {"X": {"dataset": "Q"}}})", "Секция \"X\" не найдена в указанном шаблоне"},
      {R"({"datasets": {"Q": []}, "bands": {"R": {"dataset": "Q", "fields": {"Sum": "S"}}}})",
       "Переменная \"Sum\" отсутствует в секции \"R\" документа"},
      {R"({"variables": {"nope": 1}})", "Переменная \"nope\" отсутствует в документе"},
      {R"({"variables": )", "не является JSON"},
      {R"({"datasets": [{"A": 1}]})", "Наборы данных (\"datasets\") задаются объектом"},
      {R"({"datasets": {"Q": {"A": 1}}})", "Набор данных \"Q\" должен быть списком записей"},
      {R"({"datasets": {"Q": [1]}})", "Запись набора данных \"Q\" должна быть объектом"},
      {R"({"datasets": {"Q": [{"A": [1]}]}})", "Значение поля \"A\" набора данных \"Q\" не является ни числом, ни текстом"},
  };
  for (const Case& c : cases) {
    WriteFile(fDir / "bad.json", c.data);
    auto r = Docmill("build " + ShellQuote(fTemplate.string()) + " " + ShellQuote((fDir / "bad.docx").string()) +
                     " --data " + ShellQuote((fDir / "bad.json").string()));
    EXPECT_NE(r.exitCode, 0) << c.data;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  auto r = Docmill("build " + ShellQuote((fDir / "missing.docx").string()) + " " + ShellQuote((fDir / "x.docx").string()));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("Не удалось открыть шаблон"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace docmill::testing
