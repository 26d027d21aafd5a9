// What docmill says when it refuses, under a Russian locale and under C.UTF-8: docmill's own
// texts, CLI11's usage errors and the document host's causes follow the locale, while the
// engine's fixed messages are Russian in both.
#include <gtest/gtest.h>
#include <unistd.h>

#include "docx_builder.h"
#include "docx_validator.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Matches a whole line regardless of case and with an optional hyphen, as systems list the locale
// as ru_RU.utf8 or ru_RU.UTF-8. grep's exit code is the answer.
bool HasRussianLocale() {
  return RunCommand("locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\\?8'", false).exitCode == 0;
}

// The locales a table runs under, each with whether it is Russian.
std::vector<std::pair<std::string, bool>> Locales() {
  // C.UTF-8 is always in the list. A missing Russian locale is reported as a failure and not as a
  // skip, but the table still runs in English, so those texts are checked in any case.
  std::vector<std::pair<std::string, bool>> locales = {{"C.UTF-8", false}};
  if (HasRussianLocale()) locales.push_back({"ru_RU.UTF-8", true});
  else ADD_FAILURE() << "the locale ru_RU.UTF-8 is not generated (scripts/setup generates it)";
  return locales;
}

// A report variable, and a band R whose variable Name a data file binds.
void WriteBandTemplate(const fs::path& t) {
  // The curDate variable has no value in the template, so a build that should succeed must give it
  // one, by --set or by a data file. The bookmark data1 spans the row that is repeated for the
  // band.
  WriteDocx(t, P("Отчёт на #(curDate)") +
                   "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tr><w:tc><w:p>"
                   "<w:bookmarkStart w:id=\"1\" w:name=\"data1\"/><w:r><w:t>#(N)</w:t></w:r></w:p></w:tc>"
                   "<w:tc><w:p><w:r><w:t>#(R(N).Name)</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc>"
                   "</w:tr></w:tbl>" +
                   P(""));
}

TEST(DocmillMessages, FollowTheLocale) {
  TempDir dir;
  const fs::path t = dir / "t.docx";
  WriteBandTemplate(t);
  // The variable's value is an array, which can be neither a number nor a text.
  WriteFile(dir / "list.json", R"({"variables": {"curDate": [1]}})");
  // The join key GRID holds "x" where a whole number is required. The expected message gives the
  // path to it, datasets.Q[0].GRID, with the record counted from 0.
  WriteFile(dir / "key.json", R"({"datasets": {"Q": [{"GRID": "x", "NAME": "a"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}},
    "joins": [{"key": "GRID", "bands": [["R", 0], ["R", 1]]}]})");
  const std::string build = "build " + Q(t) + " ";
  // none.docx is never created, so that it can serve as the template that does not exist.
  const std::string out = (dir / "o.docx").string(), none = (dir / "none.docx").string();
  struct TCase {
    // Shell text placed after the program's name; paths in it have to be quoted already.
    std::string args;
    int exitCode;
    std::string english, russian;  // the whole of standard error
  };
  // Exit code 2 is for a command line that cannot be understood, 1 for a request that was
  // understood and refused. Where a nearest option is suggested, it comes from the command in use:
  // without a command --db-password is unknown and the nearest is --version, while under build the
  // mistyped --db-pasword leads to --db-password.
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
  for (const auto& [locale, russian] : Locales()) {
    for (const TCase& c : cases) {
      // Names the locale and the arguments in any failure below, since the checks are shared by
      // the whole table.
      SCOPED_TRACE(locale + ": " + c.args);
      // Without LibreOffice on PATH, so that the .pdf case fails the same way everywhere.
      CommandResult r = RunCommand("LC_ALL=" + locale + " PATH=/nonexistent " + Q(BinDir() / "docmill") + " " + c.args +
                                       " </dev/null 2>&1 >/dev/null",
                                   false);
      EXPECT_EQ(r.exitCode, c.exitCode);
      // The whole of standard error is compared, so one extra line, or a word in the other
      // language, fails the case.
      EXPECT_EQ(r.output, russian ? c.russian : c.english);
      // Follows from the comparison above as long as the table is right; it also fails if someone
      // enters an expected text that repeats the password.
      EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
    }
    // Checked once per locale, after all the cases: a refused command leaves no result under the
    // name most of them were given.
    EXPECT_FALSE(fs::exists(out));
  }
}

// The data file: a stream is read as a file is; a file that cannot be read names the system's
// reason; a file that is not JSON says where; a binding names its path in the file and the
// record. The data layer's words never show.
TEST(DocmillMessages, DataFileFaultsFollowTheLocale) {
  TempDir dir;
  const fs::path t = dir / "t.docx", out = dir / "o.docx";
  WriteBandTemplate(t);
  // Used in three forms that must all build: through a named pipe, through standard input, and
  // with a mark at its start. It gives curDate a value and one record to the band, so nothing is
  // left to complain about.
  const std::string good = R"({"variables": {"curDate": "1"}, "datasets": {"Q": [{"NAME": "a"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "NAME"}}}})";
  WriteFile(dir / "good.json", good);
  // The three bytes are the UTF-8 byte order mark, which some editors put at the start of a file;
  // it must be skipped and not taken for broken JSON.
  WriteFile(dir / "bom.json", "\xEF\xBB\xBF" + good);
  // The length is passed because the text holds zero bytes, at the first of which the constructor
  // would otherwise stop. The result is two characters of two bytes with the low byte first, which
  // is UTF-16LE without a mark.
  WriteFile(dir / "utf16.json", std::string("{\0}\0", 4));
  WriteFile(dir / "empty.json", "");
  // The fault is in the second line: two spaces, the brace, the nine characters of "curDate" in
  // its quotes, the colon and a space make 14, so the broken word starts at column 15, as the
  // message says.
  WriteFile(dir / "syntax.json", "{\"variables\":\n  {\"curDate\": tru}}");
  // SUM is in neither record, so the message names the binding's path, bands.R.fields.Name, and
  // the first record.
  WriteFile(dir / "field.json", R"({"variables": {"curDate": "1"}, "datasets": {"Q": [{"NAME": "a"}, {"NAME": "b"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": "SUM"}}}})");
  // The first record's 1 suits the number format and the second record's "b" does not, so the
  // message must point at datasets.Q[1], not at the first record.
  WriteFile(dir / "format.json", R"({"variables": {"curDate": "1"}, "datasets": {"Q": [{"NAME": 1}, {"NAME": "b"}]},
    "bands": {"R": {"dataset": "Q", "fields": {"Name": ["NAME", "%5.1f"]}}}})");
  // Already quoted for the shell, unlike the result of file below, which gives a path as the
  // messages print it.
  const std::string fifo = Q(dir / "fifo");
  auto file = [&](const char* name) { return (dir / name).string(); };
  // Ends just before the data file's name, so that a case adds a path, a dash for standard input,
  // or an empty word in quotes.
  const std::string build = Q(BinDir() / "docmill") + " build " + Q(t) + " " + Q(out) + " --data ";
  struct TCase {
    // A whole shell command and not arguments alone, since some cases need a pipe or a redirection
    // in front of or behind docmill.
    std::string command;  // standard error is what it prints
    int exitCode;
    std::string english, russian;
  };
  // The first three cases succeed and must print nothing on standard error. The pipe's writer runs
  // in the background because opening a named pipe waits for the other end; in the foreground it
  // would block before docmill starts. The command ": |" gives docmill an empty standard input.
  // The reason in brackets after a file that cannot be opened is the system's own text, so it
  // changes with the locale too.
  const std::vector<TCase> cases = {
      {"mkfifo " + fifo + " && (cat " + Q(dir / "good.json") + " > " + fifo + " &) && " + build + fifo, 0, "", ""},
      {"cat " + Q(dir / "good.json") + " | " + build + "/dev/fd/0", 0, "", ""},
      {build + "- < " + Q(dir / "bom.json"), 0, "", ""},
      {build + Q(dir / "empty.json"), 1,
       "docmill: The data file \"" + file("empty.json") + "\" is empty: it holds no JSON\n",
       "docmill: Файл данных \"" + file("empty.json") + "\" пуст: в нём нет JSON\n"},
      {": | " + build + "/dev/fd/0", 1, "docmill: The data file \"/dev/fd/0\" is empty: it holds no JSON\n",
       "docmill: Файл данных \"/dev/fd/0\" пуст: в нём нет JSON\n"},
      {build + Q(dir / "none.json"), 1,
       "docmill: Cannot open the data file \"" + file("none.json") + "\" (No such file or directory)\n",
       "docmill: Не удалось открыть файл данных: \"" + file("none.json") + "\" (Нет такого файла или каталога)\n"},
      {build + Q(dir.Path()), 1,
       "docmill: Cannot read the data file \"" + dir.Path().string() + "\" (it is a folder)\n",
       "docmill: Не удалось прочитать файл данных: \"" + dir.Path().string() + "\" (это папка)\n"},
      {Q(BinDir() / "docmill") + " check " + Q(t) + " --data ''", 1,
       "docmill: No data file is given: --data expects a file's name or -\n",
       "docmill: Файл данных не указан: --data ожидает имя файла или -\n"},
      {build + "''", 1, "docmill: No data file is given: --data expects a file's name or -\n",
       "docmill: Файл данных не указан: --data ожидает имя файла или -\n"},
      {build + Q(dir / "utf16.json"), 1,
       "docmill: The data file \"" + file("utf16.json") +
           "\" is written in UTF-16LE: JSON is read in UTF-8 only, save the file as UTF-8\n",
       "docmill: Файл данных \"" + file("utf16.json") +
           "\" записан в кодировке UTF-16LE: JSON читается только в UTF-8, сохраните файл в UTF-8\n"},
      {build + Q(dir / "syntax.json"), 1,
       "docmill: The data file \"" + file("syntax.json") +
           "\" is not JSON (line 2, column 15): Problem while parsing an atom starting with the letter 't'\n",
       "docmill: Файл данных \"" + file("syntax.json") +
           "\" не является JSON (строка 2, столбец 15): ошибка при чтении значения, начатого буквой 't'\n"},
      {build + Q(dir / "field.json"), 1,
       "docmill: The field \"SUM\" (\"bands.R.fields.Name\") is in no record of the data set \"Q\", from the first on "
       "(\"datasets.Q[0]\")\n",
       "docmill: Поля \"SUM\" (\"bands.R.fields.Name\") нет в записях набора данных \"Q\", начиная с первой "
       "(\"datasets.Q[0]\")\n"},
      {build + Q(dir / "format.json"), 1,
       "docmill: The value \"b\" (\"datasets.Q[1].NAME\") is no number, and the format \"%5.1f\" of the variable "
       "\"Name\" (\"bands.R.fields.Name\") formats a number\n",
       "docmill: Значение \"b\" (\"datasets.Q[1].NAME\") не является числом, а формат \"%5.1f\" переменной \"Name\" "
       "(\"bands.R.fields.Name\") форматирует число\n"},
  };
  for (const auto& [locale, russian] : Locales()) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(locale + ": " + c.command);
      // The table runs once per locale, and mkfifo fails if the name is already taken.
      fs::remove(dir / "fifo");
      // Removed before each case, so that the check of its existence below speaks for this run
      // alone.
      fs::remove(out);
      // LC_ALL is exported because a setting in front of the command would reach only its first
      // program, which may be mkfifo or cat. The redirections at the end apply to the last
      // program, docmill. Their order matters: standard error first takes the place of standard
      // output, which is then thrown away; the other way round both would be lost.
      CommandResult r = RunCommand("export LC_ALL=" + locale + "; " + c.command + " 2>&1 >/dev/null", false);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.output, russian ? c.russian : c.english);
      // A result exists exactly when docmill reports success, so a refusal leaves none behind.
      EXPECT_EQ(fs::exists(out), c.exitCode == 0);
      // The file's existence is asked again, because the check above does not stop the test, and
      // validating a missing file would only add noise.
      if (c.exitCode == 0 && fs::exists(out)) ExpectValidDocx(out, t);
    }
  }
}

// The help is in the locale's language too, CLI11's own words included.
TEST(DocmillMessages, HelpFollowsTheLocale) {
  // A skip is enough here, as Locales already reports the missing locale as a failure in the other
  // tests.
  if (!HasRussianLocale()) GTEST_SKIP() << "the locale ru_RU.UTF-8 is not generated";
  CommandResult r = RunCommand("LC_ALL=ru_RU.UTF-8 " + Q(BinDir() / "docmill") + " build --help");
  EXPECT_EQ(r.exitCode, 0);
  // The two longer texts include the spaces between an option and its description, so they also
  // fix the column in which the descriptions start.
  for (const char* text : {"Построить отчёт по шаблону", "Использование:", "[ПАРАМЕТРЫ]",
                           "Аргументы:", "Параметры:", "  -h,--help                   показать эту справку и выйти\n",
                           "  --pdf                       сохранить результат и в PDF рядом с ним"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  // The counterpart in English, taken from the program's own help and not from that of build, so
  // the list of commands with their descriptions is covered too.
  r = RunCommand("LC_ALL=C.UTF-8 " + Q(BinDir() / "docmill") + " --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Build a report from a template"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Usage:"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace docmill::testing
