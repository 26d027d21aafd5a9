/*
 * Puts docmill's English texts into Russian when that language is chosen, and hands them back as
 * they are otherwise. There are two routes. Tr looks up a complete wording in a hash map made from
 * kRussian, so it serves texts whose wording is fixed. TranslateCause serves messages that already
 * have names and numbers in them: it tries the patterns of kRussianCauses in turn, cuts the
 * variable parts out with Match and puts them into the Russian pattern, calling itself for a part
 * that is again a cause. Both routes read gLanguage, which UseLanguage sets, so the language has
 * to be set before the first text is asked for. A text that neither table knows stays English.
 */
#include "texts.h"

#include <fmt/args.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace docmill::cli {
namespace {

// Read by both Tr overloads and by TranslateCause on every call, so a change takes effect from the
// next text on, while strings already returned keep their language. It is a plain variable without
// a lock: set it before other threads ask for texts. LanguageFromEnvironment does not touch it;
// its answer has to be passed to UseLanguage.
TLanguage gLanguage = TLanguage::English;

// One row of either table, filled by position, so the English text comes first. The members are
// bare pointers to string literals, which live as long as the program; the map in RussianTexts
// relies on this, since its keys point at these characters without copying them.
struct TTranslation {
  // In kRussian this is an exact key: holes, quotes and punctuation must equal the text passed to
  // Tr, and a change of one character on either side makes the lookup miss and the text show in
  // English. In kRussianCauses it is a pattern that Match reads. There each "{" opens a hole and
  // needs its "}", and doubled braces have no special meaning.
  const char* english;
  // For a row of kRussianCauses this goes to fmt as the format string. It therefore has a plain
  // "{}" even where the English side has "{*}", which fmt would reject, and it must not have more
  // holes than the English side, or fmt throws for the missing argument. Some rows of kRussian
  // show JSON with single braces, such as {"key": поле, …}; these can be shown or passed as an
  // argument, but cannot serve as a format string themselves.
  const char* russian;
};

// docmill's own texts, by their English wording. A text missing here shows in English.
const TTranslation kRussian[] = {
    // The command line and its help.
    {"docmill: fills .docx report templates and inspects them",
     "docmill: заполняет шаблоны отчётов .docx и проверяет их"},
    {"print the version and exit", "показать версию и выйти"},
    {"print this help and exit", "показать эту справку и выйти"},
    {"Usage", "Использование"},
    {"OPTIONS", "ПАРАМЕТРЫ"},
    {"SUBCOMMAND", "КОМАНДА"},
    {"SUBCOMMANDS", "КОМАНДЫ"},
    {"REQUIRED", "ОБЯЗАТЕЛЬНО"},
    {"TEXT", "ТЕКСТ"},
    {"TEXT ...", "ТЕКСТ ..."},
    {"Positionals", "Аргументы"},
    {"Options", "Параметры"},
    {"Subcommands", "Команды"},
    {"Env", "Переменная окружения"},
    {"Needs", "Требует"},
    {"Excludes", "Исключает"},
    {"no command given; the commands: {}", "не указана команда; команды: {}"},
    {"unknown command \"{}\"; the nearest is \"{}\"", "неизвестная команда \"{}\"; ближайшая — \"{}\""},
    {"unknown option \"{}\"; the nearest is \"{}\"", "неизвестный параметр \"{}\"; ближайший — \"{}\""},
    {"extra arguments on the command line (their text is not repeated)",
     "лишние аргументы командной строки (их текст не повторяется)"},
    {"the argument {} is missing", "не указан аргумент {}"},
    {"the option {} is missing", "не указан параметр {}"},
    {"the option {} needs a value", "параметру {} нужно значение"},
    {"wrong command line: {}", "неверная командная строка: {}"},
    {"see {} --help", "см. {} --help"},
    {"out of memory", "недостаточно памяти"},
    // copy, find, scan.
    {"Make a new document from a template and save it unchanged",
     "Создать документ по шаблону и сохранить его без изменений"},
    {"the template (.docx, .dotx, .docm, .dotm; .doc through LibreOffice)",
     "шаблон (.docx, .dotx, .docm, .dotm; .doc через LibreOffice)"},
    {"the document to write (.docx; .doc through LibreOffice)",
     "документ, который записать (.docx; .doc через LibreOffice)"},
    {"List the occurrences of a search text in a document, one a line: start, tab, text",
     "Перечислить вхождения искомого текста в документе, по одному в строке: начало, табуляция, текст"},
    {"the document or template", "документ или шаблон"},
    {"the search text", "искомый текст"},
    {"the search text uses the wildcard syntax ([a-z], @, {1}, \\ before a literal sign)",
     "искомый текст записан с подстановочными знаками ([a-z], @, {1}, \\ перед знаком как он есть)"},
    {"the search did not come to an end after {} hits", "поиск не закончился и после {} найденных вхождений"},
    {"List the report variables and bands of a template", "Перечислить переменные отчёта и секции шаблона"},
    {"the template (.docx)", "шаблон (.docx)"},
    {"band {}: bookmark {}, counter {}, variables{}", "секция {}: закладка {}, счётчик {}, переменные{}"},
    // check (its options; its findings are its own).
    {"List every problem of a template, each with its place", "Перечислить все ошибки шаблона, каждую с её местом"},
    {"print the problems as a JSON list", "вывести ошибки списком JSON"},
    {"a JSON file of docmill build, checked against the template (-: standard input)",
     "файл JSON для docmill build, сверяемый с шаблоном (-: стандартный ввод)"},
    {"count the report variables of headers, footers and notes, as docmill build --all-stories fills them",
     "учитывать переменные отчёта в колонтитулах и сносках, как их заполняет docmill build --all-stories"},
    {"the folder that pictures named by a path come from (default: the data file's)",
     "папка, из которой берутся рисунки, названные путём (по умолчанию папка файла данных)"},
    // build.
    {"Build a report from a template", "Построить отчёт по шаблону"},
    {"the result file (.docx, .pdf or .doc)", "файл результата (.docx, .pdf или .doc)"},
    {"a report variable's value: NAME=VALUE", "значение переменной отчёта: ИМЯ=ЗНАЧЕНИЕ"},
    {"a JSON file with variables, data sets, band bindings and joins (-: standard input)",
     "файл JSON с переменными, наборами данных, привязками и связями секций (-: стандартный ввод)"},
    {"also save the result as PDF beside it (LibreOffice converts it)",
     "сохранить результат и в PDF рядом с ним (его преобразует LibreOffice)"},
    {"LibreOffice processes kept running for PDFs (0: a fresh one per conversion; default: a few)",
     "сколько процессов LibreOffice держать запущенными для PDF (0: новый на каждое преобразование; "
     "по умолчанию несколько)"},
    {"fill report variables in headers, footers, footnotes and endnotes as well",
     "заполнить переменные отчёта и в колонтитулах, сносках и концевых сносках"},
    {"the template language's markers #[if …] #[else] #[end] stay plain text, as in the library",
     "метки языка шаблонов #[if …] #[else] #[end] остаются простым текстом, как в библиотеке"},
    {"the template language's markers #[if …] #[else] #[end] are plain text, as docmill build --strict has them",
     "метки языка шаблонов #[if …] #[else] #[end] — простой текст, как у docmill build --strict"},
    {"a Firebird database to read the data sets from (a file path)",
     "база данных Firebird, из которой читаются наборы данных (путь к файлу)"},
    {"the Firebird server, HOST or HOST/PORT (or DOCMILL_DB_SERVER); none: the embedded engine",
     "сервер Firebird, ХОСТ или ХОСТ/ПОРТ (или DOCMILL_DB_SERVER); без него — встроенный движок"},
    {"the database user (default IS_USER)", "пользователь базы данных (по умолчанию IS_USER)"},
    {"the user's password (or DOCMILL_DB_PASSWORD)", "пароль пользователя (или DOCMILL_DB_PASSWORD)"},
    {"a data set read from the database: NAME=\"SELECT ...\"", "набор данных из базы данных: ИМЯ=\"SELECT ...\""},
    {"--db names the database of --query statements, but there is none",
     "--db задаёт базу данных для запросов --query, но ни одного запроса нет"},
    {"--query statements read a database: name it with --db",
     "Запросы --query читаются из базы данных: укажите её в --db"},
    {"--query expects NAME=\"SELECT …\", not \"{}\"", "--query ожидает ИМЯ=\"SELECT …\", а не \"{}\""},
    {"The query \"{}\" is given twice", "Запрос \"{}\" задан дважды"},
    {"Cannot connect to the database \"{}\": {}", "Не удалось подключиться к базе данных \"{}\": {}"},
    {"The query \"{}\" failed: {}", "Запрос \"{}\" не выполнен: {}"},
    {"The result's name \"{}\" ends in {}, a macro-enabled document: a report keeps no macros, so name it .docx, "
     ".pdf or .doc",
     "Имя результата \"{}\" оканчивается на {}, как документ с макросами: в отчёте макросов нет, назовите его .docx, "
     ".pdf или .doc"},
    {"The result's name \"{}\" must end in .docx, .pdf or .doc",
     "Имя результата \"{}\" должно оканчиваться на .docx, .pdf или .doc"},
    {"--set expects NAME=VALUE, not \"{}\"", "--set ожидает ИМЯ=ЗНАЧЕНИЕ, а не \"{}\""},
    {"The data set \"{}\" is given both in the data file and by --query",
     "Набор данных \"{}\" задан и в файле данных, и запросом --query"},
    {"The value of the variable \"{}\" (\"{}\") is neither a number nor a text",
     "Значение переменной \"{}\" (\"{}\") не является ни числом, ни текстом"},
    {"a whole number from -2147483648 to 2147483647", "целым числом от -2147483648 до 2147483647"},
    {"The join key \"{}\" (\"{}\") must be {}, not {}", "Ключ связи \"{}\" (\"{}\") должен быть {}, а не {}"},
    {"The variables (\"variables\") are an object: name — value",
     "Переменные (\"variables\") задаются объектом: имя — значение"},
    {"The format \"{}\" (\"{}[1]\") cannot format a number: it needs one conversion %f, %g, %e or %n, such as "
     "\"%10.2f\"",
     "Формат \"{}\" (\"{}[1]\") не подходит для числа: нужна одна подстановка %f, %g, %e или %n, например \"%10.2f\""},
    {"The field \"{0}\" (\"{1}\") is in no record of the data set \"{2}\", from the first on (\"{3}\")",
     "Поля \"{0}\" (\"{1}\") нет в записях набора данных \"{2}\", начиная с первой (\"{3}\")"},
    {"The value \"{0}\" (\"{1}\") is no number, and the format \"{2}\" of the variable \"{3}\" (\"{4}\") formats a "
     "number",
     "Значение \"{0}\" (\"{1}\") не является числом, а формат \"{2}\" переменной \"{3}\" (\"{4}\") форматирует число"},
    {"The field of the variable \"{}\" of the band \"{}\" (\"{}\") is a name or a pair [name, format]",
     "Поле переменной \"{}\" секции \"{}\" (\"{}\") задаётся именем или парой [имя, формат]"},
    {"The band \"{}\" (\"{}\") is an object: {{\"dataset\": data set, \"fields\": {{variable: field}}}}",
     "Секция \"{}\" (\"{}\") задаётся объектом: {{\"dataset\": набор данных, \"fields\": {{переменная: поле}}}}"},
    {"The band \"{}\" (\"{}\") has only the members \"dataset\" and \"fields\", not \"{}\"",
     "У секции \"{}\" (\"{}\") есть только члены \"dataset\" и \"fields\", а не \"{}\""},
    {"The band \"{}\" is not in the template", "Секция \"{}\" не найдена в указанном шаблоне"},
    {"The data set of the band \"{}\" (\"{}.dataset\") is a name from \"datasets\"",
     "Набор данных секции \"{}\" (\"{}.dataset\") задаётся именем из \"datasets\""},
    {"The data set \"{}\" of the band \"{}\" (\"{}.dataset\") is not in the data file",
     "Набор данных \"{}\" секции \"{}\" (\"{}.dataset\") не описан в файле данных"},
    {"The fields of the band \"{}\" (\"{}.fields\") are an object: variable — a field's name or a pair [name, format]",
     "Поля секции \"{}\" (\"{}.fields\") задаются объектом: переменная — имя поля или пара [имя, формат]"},
    {"The bands (\"bands\") are an object: a band's name — its data set and fields",
     "Секции (\"bands\") задаются объектом: имя секции — её набор данных и поля"},
    {"{\"key\": field, \"bands\": [[band, key value], [band, key value]]}",
     "{\"key\": поле, \"bands\": [[секция, значение ключа], [секция, значение ключа]]}"},
    {"A band of a join (\"{}\") is a pair [band name, key value]",
     "Секция связи (\"{}\") задаётся парой [имя секции, значение ключа]"},
    {"The key value of the band \"{}\" (\"{}[1]\") must be {}, not {}",
     "Значение ключа секции \"{}\" (\"{}[1]\") должно быть {}, а не {}"},
    {"A join (\"{}\") is an object: {}", "Связь секций (\"{}\") задаётся объектом: {}"},
    {"The key of a join (\"{}.key\") is a field's name", "Ключ связи (\"{}.key\") задаётся именем поля"},
    {"A join (\"{}.bands\") names exactly two bands: [[band, key value], [band, key value]]",
     "Связь секций (\"{}.bands\") задаёт ровно две секции: [[секция, значение ключа], [секция, значение ключа]]"},
    {"The joins (\"joins\") are a list: [{}, …]", "Связи секций (\"joins\") задаются списком: [{}, …]"},
    // The data file, as it is read.
    {"No data file is given: --data expects a file's name or -",
     "Файл данных не указан: --data ожидает имя файла или -"},
    {"Cannot open the data file \"{}\" ({})", "Не удалось открыть файл данных: \"{}\" ({})"},
    {"Cannot read the data file \"{}\" ({})", "Не удалось прочитать файл данных: \"{}\" ({})"},
    {"Cannot read the data file from standard input ({})",
     "Не удалось прочитать файл данных со стандартного ввода ({})"},
    {"it is a folder", "это папка"},
    {"the file got shorter while it was read", "файл укоротился при чтении"},
    {"The data file \"{}\" is empty: it holds no JSON", "Файл данных \"{}\" пуст: в нём нет JSON"},
    {"The data file \"{}\" is written in {}: JSON is read in UTF-8 only, save the file as UTF-8",
     "Файл данных \"{}\" записан в кодировке {}: JSON читается только в UTF-8, сохраните файл в UTF-8"},
    {"The data file \"{}\" is not JSON ({}): {}", "Файл данных \"{}\" не является JSON ({}): {}"},
    {"The data file \"{}\" is not JSON: {}", "Файл данных \"{}\" не является JSON: {}"},
    {"line {}, column {}", "строка {}, столбец {}"},
    {"The data file \"{}\": {}", "Файл данных \"{}\": {}"},
    {"The whole number {} (\"{}\") does not fit in 64 bits: give such a number as a text",
     "Целое число {} (\"{}\") не помещается в 64 бита: такое число задаётся текстом"},
    {"The number {} (\"{}\") is too large", "Число {} (\"{}\") слишком велико"},
    {"The data file \"{}\" cannot be read: its values are nested deeper than {} levels (\"{}\")",
     "Файл данных \"{}\" не читается: его значения вложены глубже {} уровней (\"{}\")"},
    {"The data file \"{}\" must hold an object", "Файл данных \"{}\" должен содержать объект"},
    {"The data file \"{}\" has the sections \"variables\", \"datasets\", \"bands\" and \"joins\"; it cannot have a "
     "section \"{}\"",
     "Файл данных \"{}\" состоит из разделов \"variables\", \"datasets\", \"bands\" и \"joins\"; раздела \"{}\" в нём "
     "быть не может"},
    {"The data sets (\"datasets\") are an object: a name — a list of records",
     "Наборы данных (\"datasets\") задаются объектом: имя — список записей"},
    {"The data set \"{0}\" (\"datasets.{0}\") must be a list of records",
     "Набор данных \"{0}\" (\"datasets.{0}\") должен быть списком записей"},
    {"A record of the data set \"{}\" (\"{}\") must be an object",
     "Запись набора данных \"{}\" (\"{}\") должна быть объектом"},
    {"The value of the field \"{}\" of the data set \"{}\" (\"{}.{}\") is neither a number nor a text",
     "Значение поля \"{}\" набора данных \"{}\" (\"{}.{}\") не является ни числом, ни текстом"},
    // The JSON parser's own words for what it met, by its English text.
    {"Error allocating memory, we're most likely out of memory", "недостаточно памяти"},
    {"The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.",
     "строение документа JSON нарушено: лишние или недостающие запятые, скобки, ключи и т. п."},
    {"The JSON document was too deep (too many nested objects and arrays)",
     "документ JSON вложен слишком глубоко (слишком много вложенных объектов и списков)"},
    {"Problem while parsing a string", "ошибка при чтении строки"},
    {"Problem while parsing an atom starting with the letter 't'", "ошибка при чтении значения, начатого буквой 't'"},
    {"Problem while parsing an atom starting with the letter 'f'", "ошибка при чтении значения, начатого буквой 'f'"},
    {"Problem while parsing an atom starting with the letter 'n'", "ошибка при чтении значения, начатого буквой 'n'"},
    {"Problem while parsing a number", "ошибка при чтении числа"},
    {"The input is not valid UTF-8", "текст не является правильным UTF-8"},
    {"Empty: no JSON found", "пусто: JSON не найден"},
    {"Within strings, some characters must be escaped, we found unescaped characters",
     "в строке есть управляющие знаки, не экранированные через \\"},
    {"A string is opened, but never closed.", "строка открыта, но не закрыта"},
    {"The JSON element does not have the requested type.", "значение JSON не того типа"},
    {"The JSON number is too large or too small to fit within the requested type.",
     "число JSON слишком велико или слишком мало"},
    {"JSON document ended early in the middle of an object or array.",
     "документ JSON оборвался посреди объекта или списка"},
    {"Unexpected trailing content in the JSON input.", "после документа JSON есть лишний текст"},
    // check's pictures.
    {"the picture folder \"{}\" does not exist", "папки рисунков \"{}\" нет"},
    {"the picture \"{}\" of the variable \"{}\" is not in the picture folder \"{}\"",
     "рисунка \"{}\" переменной \"{}\" нет в папке рисунков \"{}\""},
    // build's pictures and links.
    {"the folder that pictures named by a path in the data come from (default: the data file's)",
     "папка, из которой берутся рисунки, названные в данных путём (по умолчанию папка файла данных)"},
    {"The picture folder \"{}\" (--pictures) does not exist", "Папки рисунков \"{}\" (--pictures) нет"},
    {"The field of the variable \"{}\" of the band \"{}\"", "Поле переменной \"{}\" секции \"{}\""},
    {"The variable \"{}\"", "Переменная \"{}\""},
    {"{} (\"{}.{}\") is a text: {}", "{} (\"{}.{}\") задаётся текстом: {}"},
    {"{} (\"{}\") is written as {}", "{} (\"{}\") задаётся так: {}"},
    {"{} (\"{}\"): a picture has no member \"{}\"; {}", "{} (\"{}\"): члена \"{}\" у рисунка нет; {}"},
    {"{} (\"{}\"): a link has no member \"{}\"; {}", "{} (\"{}\"): члена \"{}\" у ссылки нет; {}"},
    {"{\"picture\": field, \"width\": \"40mm\", \"height\": …} or {\"link\": field, \"text\": field}",
     "{\"picture\": поле, \"width\": \"40mm\", \"height\": …} или {\"link\": поле, \"text\": поле}"},
    {"{\"picture\": path or data:…, \"width\": \"40mm\", \"height\": …} or {\"link\": URL, \"text\": text}",
     "{\"picture\": путь или data:…, \"width\": \"40mm\", \"height\": …} или {\"link\": адрес, \"text\": текст}"},
    // build's terminal output.
    {"Converting to {} (LibreOffice) took {} s", "Преобразование в {} (LibreOffice) заняло {} с"},
    {"Converting to {} (LibreOffice): {} s, at most {} s", "Преобразование в {} (LibreOffice): {} с, не более {} с"},
    {"Converting to {} (LibreOffice): page {} of {}, {} s, at most {} s",
     "Преобразование в {} (LibreOffice): страница {} из {}, {} с, не более {} с"},
    {"{:.1f} KB", "{:.1f} КБ"},
    {"band {} — records: {}", "секция {} — записей: {}"},
    {"time: {:.1f} s", "время: {:.1f} с"},
    // merge.
    {"--shard takes K/N with 0 ≤ K < N (for instance 0/4), not \"{}\"",
     "--shard ожидает K/N, где 0 ≤ K < N (например 0/4), а не \"{}\""},
    {"Cannot open the manifest \"{}\": {}", "Не удалось открыть манифест \"{}\": {}"},
    {"Cannot append to the manifest: {}", "Не удалось дописать манифест: {}"},
    {"{} of {} records, {} failed", "{} из {} записей, ошибок {}"},
    {"{}/{}, {} failed, {:.0f} a second, {:.0f} s left", "{}/{}, ошибок {}, {:.0f} в с, осталось {:.0f} с"},
    {"The documents' names (--out \"{}\") must end in .docx",
     "Имена документов (--out \"{}\") должны оканчиваться на .docx"},
    {"A record's fields (--out \"{}\") go into the file's name only, not into its folder",
     "Поля записи (--out \"{}\") подставляются только в имя файла, не в папку"},
    {"The documents' names (--out \"{}\") have a }} too many", "В именах документов (--out \"{}\") лишняя скобка }}"},
    {"The documents' names (--out \"{}\") have a field {{…}} not closed or empty",
     "В именах документов (--out \"{}\") поле {{…}} не закрыто или пусто"},
    {"Cannot read the file just written, \"{}\"", "Не удалось прочитать записанный файл \"{}\""},
    {"Cannot make a pipe: {}", "Не удалось создать канал: {}"},
    {"Cannot share memory with the building processes: {}", "Не удалось выделить общую память процессам сборки: {}"},
    {"Cannot start a process: {}", "Не удалось запустить процесс: {}"},
    {"Waiting for the building processes failed: {}", "Ожидание процессов сборки прервано: {}"},
    {"the building process was ended by signal {}", "процесс сборки завершён сигналом {}"},
    {"the building process exited with code {}", "процесс сборки завершился с кодом {}"},
    {"Cannot make a temporary folder: {}", "Не удалось создать временную папку: {}"},
    {"--pdf needs LibreOffice, which is not installed (no soffice on PATH)",
     "для --pdf нужен LibreOffice, а он не установлен (soffice нет в PATH)"},
    {"also lay each document out as a PDF beside it, the same name with .pdf (LibreOffice converts it)",
     "также сохранить каждый документ в PDF рядом с ним, под тем же именем с .pdf (преобразует LibreOffice)"},
    {"LibreOffice processes converting at once (0: a fresh one per document; default: a few)",
     "процессов LibreOffice, преобразующих одновременно (0: новый для каждого документа; по умолчанию несколько)"},
    {"--resume reads the manifest: give --manifest", "--resume читает манифест: укажите --manifest"},
    {"--resume goes on with --out only: a document of --into is made anew as a whole",
     "--resume продолжает только --out: документ --into собирается заново целиком"},
    {"The document of --into, \"{}\", must end in .docx", "Документ --into, \"{}\", должен оканчиваться на .docx"},
    {"The data set \"{}\" (--each) is given neither in the data file nor by --query",
     "Набор данных \"{}\" (--each) не задан ни в файле данных, ни запросом --query"},
    {"The data set \"{}\" has no field \"{}\" (--out)", "В наборе данных \"{}\" нет поля \"{}\" (--out)"},
    {"The folder \"{}\" does not exist: make it, or add --mkdir", "Папки \"{}\" нет: создайте её или добавьте --mkdir"},
    {"Cannot make the folder \"{}\": {}", "Не удалось создать папку \"{}\": {}"},
    {"record {}: {}", "запись {}: {}"},
    {"record {} (key {}): {}", "запись {} (ключ {}): {}"},
    {"the document \"{}\" is not written: {} records failed", "документ \"{}\" не записан: не построено записей {}"},
    {"{} documents written, {} failed, {} were done already",
     "{} документов записано, {} с ошибкой, {} уже были готовы"},
    {"The documents are not joined: {}", "Документы не объединены: {}"},
    {"\"{}\" has no part \"{}\"", "в \"{}\" нет части \"{}\""},
    {"the part \"{}\" of \"{}\" cannot be read", "часть \"{}\" документа \"{}\" не читается"},
    {"the part \"{}\" of \"{}\" is damaged", "часть \"{}\" документа \"{}\" повреждена"},
    {"the part \"{}\" of \"{}\" is not XML", "часть \"{}\" документа \"{}\" не читается как XML"},
    {"\"{}\" has no main text", "в \"{}\" не найден основной текст"},
    {"\"{}\" does not open as a .docx", "\"{}\" не открывается как .docx"},
    {"\"{}\" has notes, and the first document none", "в \"{}\" есть сноски, а в первом документе их нет"},
    {"\"{}\" has no note {}", "в \"{}\" нет сноски {}"},
    {"\"{}\" has other parts than the first document", "\"{}\" состоит из других частей, чем первый документ"},
    {"\"{}\" is not made from the same template", "\"{}\" сделан не из того же шаблона"},
    {"there is no document", "нет ни одного документа"},
    {"\"{}\" has no w:body", "в \"{}\" нет w:body"},
    {"cannot start the archive: {}", "не удалось начать архив: {}"},
    {"cannot add the part \"{}\"", "не удалось добавить часть \"{}\""},
    {"cannot write the archive: {}", "не удалось собрать архив: {}"},
    {"cannot read the archive written", "не удалось прочитать собранный архив"},
    {"Cannot write \"{}\": {}", "Не удалось записать \"{}\": {}"},
    {"the part \"{}\" of \"{}\" differs from the first document's (headers filled per record, for instance): such documents are written each to its own file (--out)",
     "часть \"{}\" документа \"{}\" отличается от первого документа (например, колонтитулы заполнены по записи): такие документы объединяются только в отдельные файлы (--out)"},
};

// The forms of the causes the layers below raise. "{}" stands for a part kept as it is,
// "{*}" for a part that is itself a cause; the Russian text takes the parts in their order.
const TTranslation kRussianCauses[] = {
    {"Cannot open \"{}\": {*}", "Не удалось открыть \"{}\": {}"},
    {"Cannot save \"{}\": {*}", "Не удалось сохранить \"{}\": {}"},
    {"the file does not exist", "файла нет"},
    {"it is a folder, not a file", "это папка, а не файл"},
    {"it is a folder", "это папка"},
    {"it is not a regular file", "это не обычный файл"},
    {"the file is empty", "файл пуст"},
    {"the file cannot be read ({})", "файл не читается ({})"},
    {"the name has no file name", "в имени нет имени файла"},
    {"the folder \"{}\" does not exist", "папки \"{}\" нет"},
    {"the folder \"{}\" is not writable ({})", "в папку \"{}\" нельзя писать ({})"},
    {"the document \"{}\" does not exist", "документа \"{}\" нет"},
    {"the document is protected by a password; save it without one and try again",
     "документ защищён паролем; сохраните его без пароля и попробуйте снова"},
    {"not a zip archive (it starts with the bytes {})", "это не zip-архив (он начинается с байтов {})"},
    {"a damaged zip archive ({})", "повреждённый zip-архив ({})"},
    {"the zip archive is encrypted", "zip-архив зашифрован"},
    {"the part \"{}\" unpacks to {}, more than the limit of {}",
     "часть \"{}\" распаковывается в {}, больше предела {}"},
    {"the part \"{}\" unpacks more than {} times its packed size (a zip bomb?)",
     "часть \"{}\" распаковывается больше чем в {} раз сверх сжатого размера (zip-бомба?)"},
    {"its parts unpack to more than the limit of {}", "его части распаковываются больше предела {}"},
    {"it is not a word-processing document (its main part \"{}\" is of type \"{}\")",
     "это не текстовый документ (его главная часть \"{}\" имеет тип \"{}\")"},
    {"it is a Word 97-2003 document and {*}", "это документ Word 97-2003, и {}"},
    {"{} is not well-formed XML: {}", "{} — не правильно построенный XML: {}"},
    {"{} declares a DTD, which a word-processing document must not",
     "{} объявляет DTD, чего текстовый документ делать не должен"},
    {"{}: invalid UTF-8 at byte offset {}", "{}: неверный UTF-8 в байте {}"},
    {"{}: elements nested deeper than {} levels", "{}: элементы вложены глубже {} уровней"},
    {"{}: {} root elements where XML has one", "{}: {} корневых элементов, а в XML он один"},
    {"LibreOffice, which converts it, is not installed (no soffice on PATH)",
     "LibreOffice, который его преобразует, не установлен (soffice нет в PATH)"},
    {"saving as {} needs LibreOffice, which is not installed (no soffice on PATH)",
     "для сохранения в {} нужен LibreOffice, а он не установлен (soffice нет в PATH)"},
    {"LibreOffice could not convert it ({})", "LibreOffice не смог его преобразовать ({})"},
    {"LibreOffice did not finish the conversion within {} s", "LibreOffice не закончил преобразование за {} с"},
    {"LibreOffice could not be started ({})", "не удалось запустить LibreOffice ({})"},
    {"LibreOffice did not start ({})", "LibreOffice не запустился ({})"},
    {"LibreOffice stopped during the conversion ({})", "LibreOffice остановился во время преобразования ({})"},
    {"LibreOffice stopped during the conversion", "LibreOffice остановился во время преобразования"},
    {"LibreOffice stopped before the conversion ({})", "LibreOffice остановился до преобразования ({})"},
    {"LibreOffice stopped: {}", "LibreOffice остановился: {}"},
    {"LibreOffice grew past its memory limit of {} MB ({} MB)",
     "LibreOffice превысил свой предел памяти в {} МБ ({} МБ)"},
    {"LibreOffice answered \"{}\"", "LibreOffice ответил \"{}\""},
    {"cannot talk to LibreOffice ({})", "не удалось связаться с LibreOffice ({})"},
    {"its path holds a tab or a line break, which cannot be handed to LibreOffice",
     "в его пути есть табуляция или перевод строки, такой путь LibreOffice не передать"},
    {"cannot create a working folder for LibreOffice ({})", "не удалось создать рабочую папку для LibreOffice ({})"},
    {"cannot prepare the conversion ({})", "не удалось подготовить преобразование ({})"},
    {"cannot write the converted file \"{}\" ({})", "не удалось записать преобразованный файл \"{}\" ({})"},
    {"cannot create a temporary folder ({})", "не удалось создать временную папку ({})"},
    {"cannot create a temporary file in \"{}\" ({})", "не удалось создать временный файл в \"{}\" ({})"},
    {"cannot flush the file to disk ({})", "не удалось записать файл на диск ({})"},
    {"cannot replace the file ({})", "не удалось заменить файл ({})"},
    {"cannot give the new file a name ({})", "не удалось дать новому файлу имя ({})"},
    {"filesystem error: {}", "ошибка файловой системы: {}"},
    {"out of memory", "недостаточно памяти"},
    // The data layer's.
    {"{}: Field '{}' not found", "{}: поле \"{}\" не найдено"},
    {"Field '{}' not found", "Поле \"{}\" не найдено"},
    {"Parameter '{}' not found", "Параметр \"{}\" не найден"},
};

// The lookup map for Tr, built on the first call and kept for the rest of the run. The language
// guarantees that a static local is initialised once even if several threads arrive together, and
// afterwards the map is const, so reading it from several threads needs no lock. With English
// chosen, Tr returns before it gets here and the map is not built.
const std::unordered_map<std::string_view, const char*>& RussianTexts() {
  static const std::unordered_map<std::string_view, const char*> texts = [] {
    std::unordered_map<std::string_view, const char*> map;
    // emplace leaves an existing key alone, so if one English wording stood in kRussian twice, the
    // first row would win and the later one would have no effect. The key is a view of the literal
    // itself, and the value is the literal's pointer.
    for (const TTranslation& t : kRussian) map.emplace(t.english, t.russian);
    return map;
  }();
  return texts;
}

// The parts of `text` that fill the holes of `form`, or false when it is not of that form.
// A hole takes the shortest text after which the form goes on; the last one takes the rest.
bool Match(std::string_view form, std::string_view text, std::vector<std::string_view>& parts,
           std::vector<bool>& causes) {
  // TranslateCause passes the same two vectors for one form after another, and a failed attempt
  // leaves them filled. The holes are noted in `causes` before the text is even compared, so after
  // the first form, which has a "{}" and a "{*}", it holds false, true whatever the text was.
  // Without the clearing, those entries would shift the ones of the next form.
  parts.clear();
  causes.clear();
  // The fixed pieces of the form around its holes: n holes give n + 1 literals, some possibly
  // empty. The form Cannot open "{}": {*} gives three: everything up to and including the first
  // quote, then the closing quote with the colon and the space, then an empty one, because the
  // form ends in a hole.
  std::vector<std::string_view> literals;
  // Cuts the form into literals and holes from left to right. `from` is the first character of the
  // form not yet taken, and the loop ends at the literal after the last hole.
  for (size_t from = 0;;) {
    const size_t hole = form.find('{', from);
    if (hole == std::string_view::npos) {
      // Runs for a form without holes too, so `literals` has at least one element and literals[0]
      // below is valid. When the form ends in a hole, `from` equals its length and substr gives an
      // empty view, which is allowed at that position.
      literals.push_back(form.substr(from));
      break;
    }
    // Relies on the hole being closed. Without a "}" the result would be npos, `close + 1` would
    // wrap round to 0, and the loop would start on the same form again without end. Keep this in
    // mind when adding a row to kRussianCauses.
    const size_t close = form.find('}', hole);
    literals.push_back(form.substr(from, hole - from));
    // Marks whether this hole's part has to be translated in its turn. The comparison is exact:
    // "{*}" gives true, and other contents, "{}" among them, give false. Entry i of `causes`
    // belongs to entry i of `parts`, which the second half of the function fills in the same
    // order.
    causes.push_back(form.substr(hole, close - hole + 1) == "{*}");
    from = close + 1;
  }
  // The start of the text is fixed: it must equal the first literal. A text shorter than the
  // literal is no problem, since substr cuts at the end and the comparison then fails. A form that
  // begins with a hole has an empty first literal, so it passes here with whatever text it is
  // given and is decided by its later literals.
  if (text.substr(0, literals[0].size()) != literals[0]) return false;
  // From here on `at` is the first position of the text not yet accounted for. For the text Cannot
  // open "a.docx": the file is empty, the first literal is 13 characters long, so `at` starts at
  // 13, on the "a" of the name.
  size_t at = literals[0].size();
  // Step i finds literal i; what lies between `at` and it is the part for the hole before that
  // literal. In the example, the quote, colon and space are found at 19, which gives the part
  // a.docx, and `at` becomes 22. The last literal is empty, so the second part is the rest, "the
  // file is empty".
  for (size_t i = 1; i < literals.size(); ++i) {
    const std::string_view next = literals[i];
    size_t end;
    // The last literal is compared with the end of the text instead of being searched for, so the
    // last hole may contain that literal itself. With the form LibreOffice did not start ({}) and
    // the text LibreOffice did not start (exit (code 1)), the part is "exit (code 1)"; a search
    // would stop at the first ")" and cut it short.
    if (i + 1 == literals.size()) {
      // The size check comes first for two reasons: it keeps the subtraction from wrapping below
      // zero, and it keeps the last literal from using characters already taken. The text
      // LibreOffice answered " is 22 characters long and ends in a quote, but that quote belongs
      // to the first literal; 22 is less than 22 + 1, so the form is refused.
      if (text.size() < at + next.size() || text.substr(text.size() - next.size()) != next) return false;
      end = text.size() - next.size();
    } else {
      // A middle literal is taken at its first occurrence, and no later one is tried if the rest
      // then fails to fit. A file name that itself contains a quote, a colon and a space would
      // thus be cut at that point. Two holes with nothing between them have an empty literal here
      // and no border to search for, so such a form does not match any text; put some wording
      // between holes.
      end = next.empty() ? std::string_view::npos : text.find(next, at);
      if (end == std::string_view::npos) return false;
    }
    // A part may be empty, when the literal is found right at `at`. It is a view into the caller's
    // text, not a copy, so it is valid only as long as that text is. If a later literal fails, the
    // parts collected so far stay in the vector, which is why they mean something only after a
    // true result.
    parts.push_back(text.substr(at, end - at));
    at = end + next.size();
  }
  // With at least one hole, the loop has already tied the last literal to the end of the text.
  // Without holes the loop does not run, and only this comparison rules out a longer text: the
  // form "it is a folder" fits the start of "it is a folder, not a file", but `at` is 14 and the
  // text is longer, so the result is false.
  return literals.size() > 1 || at == text.size();
}

}  // namespace

// Reads the locale variables in the order POSIX gives them and reports a language without setting
// it. The order matters when they disagree: LC_ALL=C together with LANG=ru_RU.UTF-8 gives English,
// because the first variable with a value decides.
TLanguage LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next one is asked. The null test
    // has to come first, since getenv returns null for a variable that does not exist.
    if (!value || !*value) continue;
    // Only the first two letters count, and their case matters: "ru", "ru_RU.UTF-8" and "ru_UA"
    // all give Russian. Any other value, such as "C" or "de_DE.UTF-8", ends the search with
    // English instead of passing on to the next variable.
    return std::strncmp(value, "ru", 2) == 0 ? TLanguage::Russian : TLanguage::English;
  }
  return TLanguage::English;
}

void UseLanguage(TLanguage language) { gLanguage = language; }

TLanguage Language() { return gLanguage; }

// Returns either the table's literal or the very pointer it was given, when the language is
// English or the text is not in kRussian. The caller must therefore keep the argument alive as
// long as it uses the result; for a temporary string, take the overload below. The argument must
// not be null, because the lookup in Russian measures its length. For a text with holes, pass the
// form before it is filled in: "time: {:.1f} s" is found, "time: 2.5 s" is not.
const char* Tr(const char* english) {
  if (gLanguage != TLanguage::Russian) return english;
  const auto& texts = RussianTexts();
  auto found = texts.find(english);
  return found == texts.end() ? english : found->second;
}

// The same lookup for text held in a std::string. The result is a string of its own, so it does
// not depend on how long the argument lives. The map's key type is a view, so the argument is
// looked up without being copied.
std::string Tr(const std::string& english) {
  if (gLanguage != TLanguage::Russian) return english;
  const auto& texts = RussianTexts();
  auto found = texts.find(english);
  return found == texts.end() ? english : std::string(found->second);
}

// Translates a finished message. Take Cannot open "b.doc": it is a Word 97-2003 document and
// LibreOffice, which converts it, is not installed (no soffice on PATH). The first form takes out
// b.doc and the cause after it; the call for that cause finds the Word 97-2003 form, whose own
// "{*}" leads to a third call for the words about LibreOffice. Each "{*}" form also has fixed
// wording, so the inner text is shorter than the outer one and the recursion ends.
std::string TranslateCause(std::string_view line) {
  if (gLanguage != TLanguage::Russian) return std::string(line);
  std::vector<std::string_view> parts;
  std::vector<bool> causes;
  // The first form that fits wins, so the order of the rows in kRussianCauses matters. Forms that
  // begin with a hole accept much: {} is not well-formed XML: {} would also fit a whole message
  // that begins with Cannot open "a.docx": and would keep that beginning in English as its first
  // part. The Cannot open and Cannot save forms stand before it and take such a message apart
  // first.
  for (const TTranslation& form : kRussianCauses) {
    if (!Match(form.english, line, parts, causes)) continue;
    // The number of arguments is known only when a form has matched, hence a store filled at run
    // time. It keeps its own copies of the strings pushed into it, so the temporaries made in the
    // loop below are still there when vformat reads them.
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    // A file name or number goes in unchanged, and a cause goes through this function again. If no
    // form fits the inner cause, it comes back in English and stands so inside the Russian
    // sentence. The inner call has its own vectors and does not disturb `parts` and `causes` here.
    for (size_t i = 0; i < parts.size(); ++i)
      args.push_back(causes[i] ? TranslateCause(parts[i]) : std::string(parts[i]));
    // The parts are arguments and not format text, so braces in a file name such as a{1}.docx are
    // printed as they are. The Russian form is checked by fmt only now, at run time: a mistake in
    // a row shows up as an exception when its message is first translated, not when the program is
    // built.
    return fmt::vformat(form.russian, args);
  }
  // No form fits, so the reader gets the English message whole. A cause newly added in the layers
  // below therefore still appears, untranslated, until it has a row in kRussianCauses.
  return std::string(line);
}

}  // namespace docmill::cli
