/*
 * Turns the program's arguments into settings and one report request, or into a text saying what
 * is wrong. QCommandLineParser does the parsing, then WrongArgument walks the same list to find a
 * bad argument by position, ReadRequest converts and range-checks the values, and CheckRequest
 * judges whether they fit together. An empty string means success, and the first non-empty one
 * ends the work, so later steps can rely on the earlier checks. TOptions holds the option objects
 * through which these steps query the parser.
 */
#include "docmill/demo/command_line.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace docmill {

namespace {

// Qt's own options, with and without a value: the parser only has to step over them.
const char* const kQtOptionsWithValue[] = {"platform",      "platformpluginpath",
                                           "platformtheme", "plugin",
                                           "qmljsdebugger", "qwindowgeometry",
                                           "qwindowicon",   "qwindowtitle",
                                           "session",       "display",
                                           "geometry",      "style",
                                           "stylesheet",    "name",
                                           "title",         "visual"};
// Registered without a value, so WrongArgument refuses a form such as -sync=1.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

bool ParseDate(const QString& text, QDate& date) {
  QDate parsed = QDate::fromString(text, "d.M.yyyy");
  if (!parsed.isValid()) return false;
  date = parsed;
  return true;
}

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and fails. errno
// is cleared first because strtoll sets it on overflow but does not reset it. The empty text needs
// its own test, since strtoll gives 0 for it with `end` at the terminator. `value` changes only on
// success.
bool ParseInt(const QString& text, int64_t low, int64_t high, int64_t& value) {
  const std::string bytes = text.toStdString();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(bytes.c_str(), &end, 10);
  if (bytes.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
  value = v;
  return true;
}

// Reverses the fromLocal8Bit that main applies to argv, so paths and passwords go back to the
// locale's encoding.
std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// MergeDemo's options, and Qt's, which the parser only has to step over.
class TOptions {
 public:
  const QCommandLineOption help{QStringList{"h", "help"}};
  const QCommandLineOption dbPassword{"db-password", "", "PASSWORD"}, dbServer{"db-server", "", "HOST"},
      viewer{"viewer", "", "PROGRAM"};
  const QCommandLineOption report{"report", "", "REPORT"}, out{"out", "", "FILE"}, settlement{"settlement", "", "ID"},
      tenantType{"tenant-type", "", "TYPE"}, date{"date", "", "DATE"}, from{"from", "", "DATE"}, to{"to", "", "DATE"};
  // The options that only a report written without a window reads.
  const QCommandLineOption* const reportOptions[7] = {&report, &out, &settlement, &tenantType, &date, &from, &to};

  TOptions() {
    for (const char* name : kQtOptionsWithValue) fQtValued << name;
  }
  // fValued points at this object's own members; a copy would keep pointing into the original.
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  // Qt's options are registered too, so that the parser neither reports them as unknown nor takes
  // their values for stray arguments.
  void AddTo(QCommandLineParser& parser) const {
    parser.addOption(help);
    for (const QCommandLineOption* o : fValued) parser.addOption(*o);
    for (const char* name : kQtOptionsWithValue) {
      QCommandLineOption o(name, "", "VALUE");
      o.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(o);
    }
    for (const char* name : kQtFlags) {
      QCommandLineOption o(name);
      o.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(o);
    }
  }

  bool TakesValue(const QString& name) const {
    return fQtValued.contains(name) ||
           std::any_of(std::begin(fValued), std::end(fValued),
                       [&](const QCommandLineOption* o) { return o->names().contains(name); });
  }

 private:
  const QCommandLineOption* const fValued[10] = {&dbPassword, &dbServer,   &viewer, &report, &out,
                                                 &settlement, &tenantType, &date,   &from,   &to};
  QStringList fQtValued;
};

// Which argument is wrong, by its place on the command line: the parser's own messages
// repeat its text. The walk steps over values as the parser does. Empty when none is.
std::string WrongArgument(const QStringList& arguments, const QStringList& unknown, const TOptions& options) {
  // Strips the dashes and an attached value: "--out=a.docx" gives "out", "-platform" gives
  // "platform".
  auto nameOf = [](const QString& arg) { return arg.mid(arg.startsWith("--") ? 2 : 1).section('=', 0, 0); };
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    const bool option = arg.startsWith('-') && arg != "-" && arg != "--";
    const bool valueTaker = option && options.TakesValue(nameOf(arg));
    if (arg == "--" || !option || unknown.contains(nameOf(arg)) || (!valueTaker && arg.contains('=')))
      return "Unknown argument " + std::to_string(i + 1) + "\n" + CommandLineUsage();
    // The value is the next argument, whatever it looks like: in "--settlement -5" the -5 is
    // skipped here and left to ReadRequest to judge.
    if (valueTaker && !arg.contains('=')) {
      if (i + 1 >= arguments.size()) return "The option --" + Local(nameOf(arg)) + " needs a value";
      ++i;
    }
  }
  return {};
}

// Reads the report's options into `request`, each checked on its own; gives what is wrong.
std::string ReadRequest(const QCommandLineParser& parser, const TOptions& options, TReportRequest& request) {
  int64_t number = 0;
  if (parser.isSet(options.report)) {
    const QString value = parser.value(options.report);
    if (value == "tenants") request.Report = TReportRequest::TReport::Tenants;
    else if (value == "contracts") request.Report = TReportRequest::TReport::Contracts;
    else return "--report must be tenants or contracts, not \"" + Local(value) + "\"";
  }
  if (parser.isSet(options.out)) request.OutFile = Local(parser.value(options.out));
  if (parser.isSet(options.settlement)) {
    const QString value = parser.value(options.settlement);
    // The range admits negative numbers so that -5 gets the more exact message below, while
    // 3000000000 fails here. After both tests the cast to int32_t loses nothing.
    if (!ParseInt(value, INT32_MIN, INT32_MAX, number)) return "--settlement must be a whole number";
    if (number < 0)
      return "--settlement: номер поселения не может быть отрицательным (" + Local(value) + "); все поселения — 0";
    request.Settlement = static_cast<int32_t>(number);
  }
  if (parser.isSet(options.tenantType)) {
    if (!ParseInt(parser.value(options.tenantType), 0, 2, number)) return "--tenant-type must be 0, 1 or 2";
    request.TenantType = static_cast<int>(number);
  }
  // Pairs each option with the request field it fills. ParseDate writes through the reference, so
  // a date that is not given keeps the request's default.
  const struct {
    const QCommandLineOption& option;
    QDate& date;
  } dates[] = {{options.date, request.Date}, {options.from, request.From}, {options.to, request.To}};
  for (const auto& d : dates) {
    if (!parser.isSet(d.option)) continue;
    const QString value = parser.value(d.option);
    if (!ParseDate(value, d.date))
      return "--" + Local(d.option.names().front()) + " must be a date written DD.MM.YYYY, not \"" + Local(value) +
             "\"";
  }
  return {};
}

// Whether the report's options make one request together; gives what is wrong.
std::string CheckRequest(const QCommandLineParser& parser, const TOptions& options, const TReportRequest& request) {
  // The list includes --report itself, but a bad value for it has already failed in ReadRequest,
  // so the error below means that --report is absent.
  const bool any = std::any_of(std::begin(options.reportOptions), std::end(options.reportOptions),
                               [&](const QCommandLineOption* o) { return parser.isSet(*o); });
  if (any && request.Report == TReportRequest::TReport::None)
    return "The report options need --report tenants|contracts";
  if (request.Report == TReportRequest::TReport::None) return {};
  if (request.OutFile.empty()) return "--report needs --out FILE";
  // An option the chosen report does not read would be silently ignored: it is refused.
  const bool tenants = request.Report == TReportRequest::TReport::Tenants;
  // With --report tenants, a given --from has `tenants` false in this table and is refused; --date
  // passes. For contracts it is the other way round.
  const struct {
    const QCommandLineOption& option;
    bool tenants;  // read by the tenants report, else by the contracts report
  } readers[] = {{options.settlement, true},
                 {options.tenantType, true},
                 {options.date, true},
                 {options.from, false},
                 {options.to, false}};
  for (const auto& reader : readers) {
    if (reader.tenants == tenants || !parser.isSet(reader.option)) continue;
    const std::string name = "--" + Local(reader.option.names().front());
    return tenants ? name + " задаёт период отчёта contracts; у отчёта tenants одна дата, --date"
                   : name + " относится к отчёту tenants; отчёт contracts задаётся периодом --from и --to";
  }
  // Equal dates pass and give a period of one day. A lone --from is compared with the default end:
  // 01.02.2012 against 31.12.2011 is refused.
  if (!tenants && request.From > request.To)
    return "Начало периода --from " + request.From.toString("dd.MM.yyyy").toStdString() + " позже его конца --to " +
           request.To.toString("dd.MM.yyyy").toStdString();
  return {};
}

}  // namespace

const char* CommandLineUsage() {
  return "Usage: MergeDemo [--db-password PASSWORD] [--db-server HOST[/PORT]] [--viewer PROGRAM|none]\n"
         "  --db-password  password of the database user IS_USER (or DOCMILL_DB_PASSWORD,\n"
         "                 which other users of the machine cannot read)\n"
         "  --db-server    Firebird server that opens the demo's database (or DOCMILL_DB_SERVER);\n"
         "                 without it the embedded engine opens the file\n"
         "  --viewer       program that opens a finished report, or none (or DOCMILL_VIEWER);\n"
         "                 without it the desktop's handler for .docx files\n"
         "       MergeDemo --report tenants|contracts --out FILE [--settlement ID] [--tenant-type 0|1|2]\n"
         "                 [--date DD.MM.YYYY] [--from DD.MM.YYYY --to DD.MM.YYYY]\n"
         "  --report       write one report without a window (FILE .docx, or .doc through LibreOffice)\n"
         "  --settlement   id of the settlement (default 0: all)\n"
         "  --tenant-type  0 all tenants (default), 1 natural persons, 2 legal entities\n"
         "  --date         date of the tenants report (default 31.12.2011)\n"
         "  --from, --to   period of the contracts report (default 01.01.2011 to 31.12.2011)\n";
}

// Help also comes back as a non-empty text; only `helpRequested` tells it from an error, and main
// chooses the output stream and exit code by it. On an error `settings` and `request` may already
// be partly filled.
std::string ParseCommandLine(const QStringList& arguments, TDemoSettings& settings, TReportRequest& request,
                             bool* helpRequested) {
  if (helpRequested) *helpRequested = false;
  QCommandLineParser parser;
  // -platform and the like are Qt's long options with one dash; ours have two.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const TOptions options;
  options.AddTo(parser);

  // parse() reports failure to the caller, where process() would print a message and exit. It
  // skips the first entry as the program's name.
  const bool parsed = parser.parse(QStringList{"MergeDemo"} + arguments);
  // Tested before any error, so --help works beside a wrong argument.
  if (parser.isSet(options.help)) {
    if (helpRequested) *helpRequested = true;
    return CommandLineUsage();
  }
  // Comes before the test of `parsed` because it can name the position; the general message below
  // covers parser failures that the walk does not find.
  if (std::string wrong = WrongArgument(arguments, parser.unknownOptionNames(), options); !wrong.empty()) return wrong;
  if (!parsed) return "Unknown argument\n" + std::string(CommandLineUsage());

  // Only options that are set replace the values already in `settings`. An empty one counts as
  // set: "--db-server=" clears a server taken from the environment and selects the embedded
  // engine.
  if (parser.isSet(options.dbPassword)) settings.DbPassword = Local(parser.value(options.dbPassword));
  if (parser.isSet(options.dbServer)) settings.DbServer = Local(parser.value(options.dbServer));
  if (parser.isSet(options.viewer)) settings.Viewer = Local(parser.value(options.viewer));

  if (std::string problem = ReadRequest(parser, options, request); !problem.empty()) return problem;
  return CheckRequest(parser, options, request);
}

}  // namespace docmill
