#include "docmill/demo/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "docmill/demo/translations.h"

namespace docmill {

namespace {

using TReport = TReportRequest::TReport;

// Reverses the fromLocal8Bit that main applies to argv, so paths and passwords go back to the
// locale's encoding.
std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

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

// The dates of the options are read as DD.MM.YYYY whatever the locale.
std::string ReadDate(const char* option, const QString& value, QDate& date) {
  QDate parsed = QDate::fromString(value, "d.M.yyyy");
  if (!parsed.isValid())
    return Local(QCoreApplication::translate("MergeDemo", "--%1 must be a date written DD.MM.YYYY, not \"%2\"")
                     .arg(option, value));
  date = parsed;
  return {};
}

// Who reads an option: every run (the settings), or a run that writes a report, any or one.
enum class TReader { Settings, AnyReport, Tenants, Contracts };

// What a report needs of the options beyond each one's own form; empty when they fit.
using TRequestCheck = std::string (*)(const TReportRequest& request);

struct TReportKind {
  const char* name;  // the value of --report
  TReport report;
  TReader reader;
  // Said of an option that only the other report reads; %1 is the option.
  const char* otherReportsOption;
  TRequestCheck check;
};

const TReportKind kReports[] = {
    {"tenants", TReport::Tenants, TReader::Tenants,
     QT_TRANSLATE_NOOP("MergeDemo",
                       "%1 sets the period of the contracts report; the tenants report has one date, --date"),
     nullptr},
    {"contracts", TReport::Contracts, TReader::Contracts,
     QT_TRANSLATE_NOOP("MergeDemo",
                       "%1 belongs to the tenants report; the contracts report takes the period --from and --to"),
     [](const TReportRequest& request) -> std::string {
       if (request.From <= request.To) return {};
       return Local(QCoreApplication::translate("MergeDemo", "The period's start --from %1 lies after its end --to %2")
                        .arg(request.From.toString("dd.MM.yyyy"), request.To.toString("dd.MM.yyyy")));
     }},
};

QString ReportNames(const QString& separator) {
  QStringList names;
  for (const TReportKind& kind : kReports) names << kind.name;
  return names.join(separator);
}

// Reads one option's value into the settings or the request; gives what is wrong with it.
using TApply = std::string (*)(const QString& value, TDemoSettings& settings, TReportRequest& request);

struct TOption {
  const char* name;
  const char* value;  // the value's name in the usage
  const char* help;
  TReader reader;
  bool neededByReport;  // a report cannot be written without it
  TApply apply;
};

// MergeDemo's options, in the order of the usage; --help is the parser's own.
const TOption kOptions[] = {
    {"db-password", "PASSWORD",
     QT_TRANSLATE_NOOP("MergeDemo",
                       "password of the database user IS_USER (or DOCMILL_DB_PASSWORD, which other "
                       "users of the machine cannot read)"),
     TReader::Settings, false,
     [](const QString& value, TDemoSettings& settings, TReportRequest&) {
       settings.DbPassword = Local(value);
       return std::string();
     }},
    {"db-server", "HOST[/PORT]",
     QT_TRANSLATE_NOOP("MergeDemo",
                       "Firebird server that opens the demo's database (or DOCMILL_DB_SERVER); "
                       "without it the embedded engine opens the file"),
     TReader::Settings, false,
     [](const QString& value, TDemoSettings& settings, TReportRequest&) {
       settings.DbServer = Local(value);
       return std::string();
     }},
    {"viewer", "PROGRAM|none",
     QT_TRANSLATE_NOOP("MergeDemo",
                       "program that opens a finished report, or none (or DOCMILL_VIEWER); without "
                       "it the desktop's handler for .docx files"),
     TReader::Settings, false,
     [](const QString& value, TDemoSettings& settings, TReportRequest&) {
       settings.Viewer = Local(value);
       return std::string();
     }},
    {"report", nullptr,
     QT_TRANSLATE_NOOP("MergeDemo", "write one report without a window (FILE .docx, or .doc through LibreOffice)"),
     TReader::AnyReport, true,
     [](const QString& value, TDemoSettings&, TReportRequest& request) {
       for (const TReportKind& kind : kReports) {
         if (value != kind.name) continue;
         request.Report = kind.report;
         return std::string();
       }
       return Local(QCoreApplication::translate("MergeDemo", "--report must be %1, not \"%2\"")
                        .arg(ReportNames(QCoreApplication::translate("MergeDemo", " or ")), value));
     }},
    {"out", "FILE", QT_TRANSLATE_NOOP("MergeDemo", "the file the report is written to"), TReader::AnyReport, true,
     [](const QString& value, TDemoSettings&, TReportRequest& request) {
       request.OutFile = Local(value);
       return std::string();
     }},
    {"settlement", "ID", QT_TRANSLATE_NOOP("MergeDemo", "id of the settlement (default 0: all)"), TReader::Tenants,
     false,
     [](const QString& value, TDemoSettings&, TReportRequest& request) -> std::string {
       int64_t number = 0;
       if (!ParseInt(value, INT32_MIN, INT32_MAX, number))
         return Local(QCoreApplication::translate("MergeDemo", "--settlement must be a whole number"));
       if (number < 0)
         return Local(QCoreApplication::translate(
                          "MergeDemo", "--settlement: a settlement's id cannot be negative (%1); all settlements are 0")
                          .arg(value));
       request.Settlement = static_cast<int32_t>(number);
       return {};
     }},
    {"tenant-type", "0|1|2",
     QT_TRANSLATE_NOOP("MergeDemo", "0 all tenants (default), 1 natural persons, 2 legal entities"), TReader::Tenants,
     false,
     [](const QString& value, TDemoSettings&, TReportRequest& request) -> std::string {
       int64_t number = 0;
       if (!ParseInt(value, 0, 2, number))
         return Local(QCoreApplication::translate("MergeDemo", "--tenant-type must be 0, 1 or 2"));
       request.TenantType = static_cast<int>(number);
       return {};
     }},
    {"date", "DD.MM.YYYY", QT_TRANSLATE_NOOP("MergeDemo", "date of the tenants report (default 31.12.2011)"),
     TReader::Tenants, false,
     [](const QString& value, TDemoSettings&, TReportRequest& request) {
       return ReadDate("date", value, request.Date);
     }},
    {"from", "DD.MM.YYYY",
     QT_TRANSLATE_NOOP("MergeDemo", "start of the contracts report's period (default 01.01.2011)"), TReader::Contracts,
     false,
     [](const QString& value, TDemoSettings&, TReportRequest& request) {
       return ReadDate("from", value, request.From);
     }},
    {"to", "DD.MM.YYYY", QT_TRANSLATE_NOOP("MergeDemo", "end of the contracts report's period (default 31.12.2011)"),
     TReader::Contracts, false,
     [](const QString& value, TDemoSettings&, TReportRequest& request) { return ReadDate("to", value, request.To); }},
};

QString ValueName(const TOption& option) { return option.value ? option.value : ReportNames("|"); }

QString Synopsis(const TOption& option) {
  QString text = QString("--%1 %2").arg(option.name, ValueName(option));
  return option.neededByReport ? text : "[" + text + "]";
}

// One synopsis line of the usage, broken before a part that would pass the 80th column.
QString Wrapped(const QStringList& parts) {
  QString text, line;
  for (const QString& part : parts) {
    if (!line.isEmpty() && line.size() + 1 + part.size() > 80) {
      text += line + "\n";
      line = QString(10, ' ');
    }
    line += (line.trimmed().isEmpty() ? "" : " ") + part;
  }
  return text + line;
}

// The parser over the table. Our options have two dashes; a single dash also names a long
// option, so "-secret" is one unknown option rather than six letters.
class TParser {
 public:
  TParser() {
    fParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    fParser.addOption(fHelp);
    for (const TOption& option : kOptions)
      fParser.addOption(QCommandLineOption(option.name, Tr(option.help), ValueName(option)));
  }
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // The program's name goes first, as the parser expects it.
  bool Parse(const QStringList& arguments) { return fParser.parse(QStringList{"MergeDemo"} + arguments); }
  bool HelpSet() const { return fParser.isSet(fHelp); }
  bool IsSet(const TOption& option) const { return fParser.isSet(option.name); }
  QString Value(const TOption& option) const { return fParser.value(option.name); }
  // An option that the table does not know, or an argument that is no option at all.
  bool Stray() const { return !fParser.unknownOptionNames().isEmpty() || !fParser.positionalArguments().isEmpty(); }

  std::string Usage() {
    QStringList settings{QString("MergeDemo")}, reports{QString("MergeDemo")};
    for (const TOption& option : kOptions)
      (option.reader == TReader::Settings ? settings : reports) << Synopsis(option);
    fParser.setApplicationDescription(Wrapped(settings) + "\n" + Wrapped(reports));
    return Local(fParser.helpText());
  }

 private:
  QCommandLineParser fParser;
  // Not the parser's own help option, which brings a --help-all that would start the window.
  const QCommandLineOption fHelp{QStringList{"h", "help"}, QCoreApplication::translate("MergeDemo", "show this text")};
};

// The option of the table that `argument` names when it waits for a value in the argument
// after it ("--out", not "--out=FILE").
const TOption* WaitsForValue(const QString& argument) {
  if (!argument.startsWith('-') || argument.contains('=')) return nullptr;
  const QString name = argument.mid(argument.startsWith("--") ? 2 : 1);
  for (const TOption& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// Why the parser refused `arguments`, with a wrong argument named by its place: the parser's
// own messages repeat its text. Longer and longer starts of the line are parsed until one
// holds an argument the parser cannot place; a start that only lacks the value of its last
// option is not wrong yet.
std::string WhyRefused(const QStringList& arguments, const QStringList* typed) {
  std::optional<qsizetype> wrong;
  for (qsizetype n = 1; n <= arguments.size() && !wrong; ++n) {
    const QStringList start = arguments.first(n);
    TParser parser;
    const bool parsed = parser.Parse(start);
    if (parser.Stray()) {
      // After a "--" that is not an option's value everything is an argument of its own,
      // which the program has none of: the "--" is what is out of place.
      wrong = n - 1;
      for (qsizetype i = 0; i < n - 1; ++i)
        if (start[i] == "--" && (i == 0 || !WaitsForValue(start[i - 1]))) {
          wrong = i;
          break;
        }
    } else if (!parsed && !WaitsForValue(start.last())) {
      wrong = n - 1;  // a value given to an option that takes none
    } else if (!parsed && n == arguments.size()) {
      return Local(QCoreApplication::translate("MergeDemo", "The option --%1 needs a value")
                       .arg(WaitsForValue(start.last())->name));
    }
  }
  qsizetype place = wrong.value_or(0);
  // Qt's application took its options out and changed nothing else: the arguments left
  // follow the typed ones in order.
  if (typed && wrong) {
    qsizetype left = 0;
    for (qsizetype i = 0; i < typed->size(); ++i) {
      if ((*typed)[i] != arguments[left]) continue;
      if (left == *wrong) {
        place = i;
        break;
      }
      ++left;
    }
  }
  TParser usage;
  return Local(wrong ? QCoreApplication::translate("MergeDemo", "Unknown argument %1").arg(place + 1)
                     : QCoreApplication::translate("MergeDemo", "Unknown argument")) +
         "\n" + usage.Usage();
}

// Whether the options make one request together; gives what is wrong.
std::string CheckRequest(const TParser& parser, const TReportRequest& request) {
  const TReportKind* chosen = nullptr;
  for (const TReportKind& kind : kReports)
    if (kind.report == request.Report) chosen = &kind;
  for (const TOption& option : kOptions)
    if (!chosen && option.reader != TReader::Settings && parser.IsSet(option))
      return Local(
          QCoreApplication::translate("MergeDemo", "The report options need --report %1").arg(ReportNames("|")));
  if (!chosen) return {};
  for (const TOption& option : kOptions)
    if (option.neededByReport && !parser.IsSet(option))
      return Local(
          QCoreApplication::translate("MergeDemo", "--report needs --%1 %2").arg(option.name, ValueName(option)));
  // An option the chosen report does not read would be silently ignored: it is refused.
  for (const TOption& option : kOptions) {
    if (option.reader == TReader::Settings || option.reader == TReader::AnyReport || option.reader == chosen->reader ||
        !parser.IsSet(option))
      continue;
    return Local(Tr(chosen->otherReportsOption).arg(QString("--") + option.name));
  }
  return chosen->check ? chosen->check(request) : std::string();
}

}  // namespace

std::string CommandLineUsage() {
  TParser parser;
  return parser.Usage();
}

std::string ParseCommandLine(const QStringList& arguments, TDemoSettings& settings, TReportRequest& request,
                             bool* helpRequested, const QStringList* typed) {
  if (helpRequested) *helpRequested = false;
  TParser parser;
  const bool parsed = parser.Parse(arguments);
  if (parser.HelpSet()) {
    if (helpRequested) *helpRequested = true;
    return parser.Usage();
  }
  if (!parsed || parser.Stray()) return WhyRefused(arguments, typed);
  for (const TOption& option : kOptions) {
    if (!parser.IsSet(option)) continue;
    if (std::string problem = option.apply(parser.Value(option), settings, request); !problem.empty()) return problem;
  }
  return CheckRequest(parser, request);
}

}  // namespace docmill
