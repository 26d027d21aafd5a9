// What docmill says when it refuses, under a Russian locale and under C.UTF-8: docmill's own
// texts, CLI11's usage errors and the document host's causes follow the locale, while the
// engine's fixed messages are Russian in both.
#include <gtest/gtest.h>
#include <unistd.h>

#include "docx_builder.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

bool HasRussianLocale() {
  return RunCommand("locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\\?8'", false).exitCode == 0;
}

TEST(DocmillMessages, FollowTheLocale) {
  TempDir dir;
  const fs::path t = dir / "t.docx";
  WriteDocx(t, P("Отчёт на #(curDate)") +
                   "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tr><w:tc><w:p>"
                   "<w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
                   "<w:tc><w:p><w:r><w:t>#(R(N).Name)</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc>"
                   "</w:tr></w:tbl>" +
                   P(""));
  WriteFile(dir / "list.json", R"({"variables": {"curDate": [1]}})");
  WriteFile(dir / "key.json", R"({"datasets": {"Q": [{"GRID": "x", "NAME": "a"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}},
    "joins": [{"key": "GRID", "bands": [["R", 0], ["R", 1]]}]})");
  const std::string build = "build " + Q(t) + " ";
  const std::string out = (dir / "o.docx").string(), none = (dir / "none.docx").string();
  struct TCase {
    std::string args;
    int exitCode;
    std::string english, russian;  // the whole of standard error
  };
  const std::vector<TCase> cases = {
      {"", 2, "docmill: no command given; the commands: build, check, copy, find, merge, scan; see docmill --help\n",
       "docmill: не указана команда; команды: build, check, copy, find, merge, scan; см. docmill --help\n"},
      {"buidl " + Q(t), 2, "docmill: unknown command \"buidl\"; the nearest is \"build\"; see docmill --help\n",
       "docmill: неизвестная команда \"buidl\"; ближайшая — \"build\"; см. docmill --help\n"},
      {"--db-password s3cret", 2,
       "docmill: unknown option \"--db-password\"; the nearest is \"--version\"; see docmill --help\n",
       "docmill: неизвестный параметр \"--db-password\"; ближайший — \"--version\"; см. docmill --help\n"},
      {build + Q(out) + " --dta x.json", 2,
       "docmill: unknown option \"--dta\"; the nearest is \"--data\"; see docmill build --help\n",
       "docmill: неизвестный параметр \"--dta\"; ближайший — \"--data\"; см. docmill build --help\n"},
      // The word after a mistyped --db-password is never repeated.
      {build + Q(out) + " --db-pasword s3cret", 2,
       "docmill: unknown option \"--db-pasword\"; the nearest is \"--db-password\"; see docmill build --help\n",
       "docmill: неизвестный параметр \"--db-pasword\"; ближайший — \"--db-password\"; см. docmill build --help\n"},
      {build + Q(out) + " s3cret", 2,
       "docmill: extra arguments on the command line (their text is not repeated); see docmill build --help\n",
       "docmill: лишние аргументы командной строки (их текст не повторяется); см. docmill build --help\n"},
      {build, 2, "docmill: the argument OUT is missing; see docmill build --help\n",
       "docmill: не указан аргумент OUT; см. docmill build --help\n"},
      {build + Q(out) + " --data", 2, "docmill: the option --data needs a value; see docmill build --help\n",
       "docmill: параметру --data нужно значение; см. docmill build --help\n"},
      {build + Q(dir / "o.txt"), 1,
       "docmill: The result's name \"" + (dir / "o.txt").string() + "\" must end in .docx, .pdf or .doc\n",
       "docmill: Имя результата \"" + (dir / "o.txt").string() + "\" должно оканчиваться на .docx, .pdf или .doc\n"},
      {build + Q(dir / "no" / "o.docx"), 1,
       "docmill: Cannot save \"" + (dir / "no" / "o.docx").string() + "\": the folder \"" + (dir / "no").string() +
           "\" does not exist\n",
       "docmill: Не удалось сохранить \"" + (dir / "no" / "o.docx").string() + "\": папки \"" + (dir / "no").string() +
           "\" нет\n"},
      // The engine's message stays Russian; the host's cause under it follows the locale.
      {"build " + Q(none) + " " + Q(out), 1,
       "docmill: Не удалось открыть шаблон: \"" + none + "\"\ndocmill: Cannot open \"" + none +
           "\": the file does not exist\n",
       "docmill: Не удалось открыть шаблон: \"" + none + "\"\ndocmill: Не удалось открыть \"" + none +
           "\": файла нет\n"},
      {"copy " + Q(dir.Path()) + " " + Q(out), 1,
       "docmill: Cannot open \"" + dir.Path().string() + "\": it is a folder, not a file\n",
       "docmill: Не удалось открыть \"" + dir.Path().string() + "\": это папка, а не файл\n"},
      {build + Q(out) + " --set curDate", 1, "docmill: --set expects NAME=VALUE, not \"curDate\"\n",
       "docmill: --set ожидает ИМЯ=ЗНАЧЕНИЕ, а не \"curDate\"\n"},
      {build + Q(out) + " --data " + Q(dir / "list.json"), 1,
       "docmill: The value of the variable \"curDate\" (\"variables.curDate\") is neither a number nor a text\n",
       "docmill: Значение переменной \"curDate\" (\"variables.curDate\") не является ни числом, ни текстом\n"},
      {build + Q(out) + " --data " + Q(dir / "key.json"), 1,
       "docmill: The join key \"GRID\" (\"datasets.Q[0].GRID\") must be a whole number from -2147483648 to "
       "2147483647, not \"x\"\n",
       "docmill: Ключ связи \"GRID\" (\"datasets.Q[0].GRID\") должен быть целым числом от -2147483648 до "
       "2147483647, а не \"x\"\n"},
      {build + Q(out) + " --query Q=SELECT", 1, "docmill: --query statements read a database: name it with --db\n",
       "docmill: Запросы --query читаются из базы данных: укажите её в --db\n"},
      {"build " + Q(t) + " " + Q(dir / "o.pdf") + " --set curDate=1", 1,
       "docmill: Cannot save \"" + (dir / "o.pdf").string() +
           "\": saving as .pdf needs LibreOffice, which is not installed (no soffice on PATH)\n",
       "docmill: Не удалось сохранить \"" + (dir / "o.pdf").string() +
           "\": для сохранения в .pdf нужен LibreOffice, а он не установлен (soffice нет в PATH)\n"},
  };
  std::vector<std::pair<std::string, bool>> locales = {{"C.UTF-8", false}};
  if (HasRussianLocale()) locales.push_back({"ru_RU.UTF-8", true});
  else ADD_FAILURE() << "the locale ru_RU.UTF-8 is not generated (scripts/setup generates it)";
  for (const auto& [locale, russian] : locales) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(locale + ": " + c.args);
      // Without LibreOffice on PATH, so that the .pdf case fails the same way everywhere.
      CommandResult r = RunCommand("LC_ALL=" + locale + " PATH=/nonexistent " + Q(BinDir() / "docmill") + " " + c.args +
                                       " </dev/null 2>&1 >/dev/null",
                                   false);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.output, russian ? c.russian : c.english);
      EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

// The help is in the locale's language too, CLI11's own words included.
TEST(DocmillMessages, HelpFollowsTheLocale) {
  if (!HasRussianLocale()) GTEST_SKIP() << "the locale ru_RU.UTF-8 is not generated";
  CommandResult r = RunCommand("LC_ALL=ru_RU.UTF-8 " + Q(BinDir() / "docmill") + " build --help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text : {"Построить отчёт по шаблону", "Использование:", "[ПАРАМЕТРЫ]",
                           "Аргументы:", "Параметры:", "  -h,--help                   показать эту справку и выйти\n",
                           "  --pdf                       сохранить результат и в PDF рядом с ним"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  r = RunCommand("LC_ALL=C.UTF-8 " + Q(BinDir() / "docmill") + " --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Build a report from a template"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Usage:"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace docmill::testing
