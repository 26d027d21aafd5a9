#include "docmill/demo/headless.h"

#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/engine/doc_mill.h"

namespace docmill {

namespace {

std::string gOutFile;
bool gBoxShown = false;
std::vector<QString> gBoxTexts;

bool AnswerSaveDialog(TSaveDialog& dialog) {
  dialog.SetFileName(gOutFile);
  return true;
}

// A failed connection shows two boxes, as the window does: the connection's own, and the
// default handler's when the settlement query, finding the connection closed, tries it once
// more and fails for the same reason. On a terminal the reason is said once.
void PrintBox(const TMessageBoxRequest& request) {
  gBoxShown = true;
  for (const QString& shown : gBoxTexts)
    if (shown.contains(request.Text)) return;
  gBoxTexts.push_back(request.Text);
  std::fprintf(stderr, "MergeDemo: %s\n", request.Text.toUtf8().constData());
}

bool ParseDate(const std::string& text, QDate& date) {
  QDate parsed = QDate::fromString(QString::fromStdString(text), "d.M.yyyy");
  if (!parsed.isValid()) return false;
  date = parsed;
  return true;
}

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
  value = v;
  return true;
}

// Restores what the run replaced, also when it raises.
class TRunHooks {
 public:
  TRunHooks() : fBoxHook(SetMessageBoxHook(&PrintBox)), fDialogHook(TSaveDialog::SetExecuteHook(&AnswerSaveDialog)) {}
  ~TRunHooks() {
    SetMessageBoxHook(fBoxHook);
    TSaveDialog::SetExecuteHook(fDialogHook);
  }

 private:
  TMessageBoxHook fBoxHook;
  TSaveDialog::TExecuteHook fDialogHook;
};

}  // namespace

const char* TReportRequest::Usage() {
  return "       MergeDemo --report tenants|contracts --out FILE [--settlement ID] [--tenant-type 0|1|2]\n"
         "                 [--date DD.MM.YYYY] [--from DD.MM.YYYY --to DD.MM.YYYY]\n"
         "  --report       write one report without a window (FILE .docx, or .doc through LibreOffice)\n"
         "  --settlement   id of the settlement (default 0: all)\n"
         "  --tenant-type  0 all tenants (default), 1 natural persons, 2 legal entities\n"
         "  --date         date of the tenants report (default 31.12.2011)\n"
         "  --from, --to   period of the contracts report (default 01.01.2011 to 31.12.2011)\n";
}

std::string TReportRequest::ApplyArguments(std::vector<std::string>& args) {
  static const char* const kNames[] = {"--report", "--out",  "--settlement", "--tenant-type",
                                       "--date",   "--from", "--to"};
  std::vector<std::string> rest;
  bool any = false;
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name, value;
    bool found = false;
    for (const char* n : kNames) {
      std::string option = n;
      if (args[i] == option) {
        if (i + 1 >= args.size()) return "The option " + option + " needs a value";
        name = option;
        value = args[++i];
        found = true;
      } else if (args[i].rfind(option + "=", 0) == 0) {
        name = option;
        value = args[i].substr(option.size() + 1);
        found = true;
      }
      if (found) break;
    }
    if (!found) {
      rest.push_back(args[i]);
      continue;
    }
    any = true;
    given.push_back(name);
    int64_t number = 0;
    if (name == "--report") {
      if (value == "tenants") Report = TReport::Tenants;
      else if (value == "contracts") Report = TReport::Contracts;
      else return "--report must be tenants or contracts, not \"" + value + "\"";
    } else if (name == "--out") {
      OutFile = value;
    } else if (name == "--settlement") {
      if (!ParseInt(value, INT32_MIN, INT32_MAX, number)) return "--settlement must be a whole number";
      if (number < 0)
        return "--settlement: номер поселения не может быть отрицательным (" + value + "); все поселения — 0";
      Settlement = static_cast<int32_t>(number);
    } else if (name == "--tenant-type") {
      if (!ParseInt(value, 0, 2, number)) return "--tenant-type must be 0, 1 or 2";
      TenantType = static_cast<int>(number);
    } else {
      QDate& date = name == "--date" ? Date : name == "--from" ? From : To;
      if (!ParseDate(value, date)) return name + " must be a date written DD.MM.YYYY, not \"" + value + "\"";
    }
  }
  args = rest;
  if (any && Report == TReport::None) return "The report options need --report tenants|contracts";
  if (Report != TReport::None && OutFile.empty()) return "--report needs --out FILE";
  // An option the chosen report does not read would be silently ignored: it is refused.
  static const struct {
    const char* option;
    TReport report;  // the report that reads it
  } kReaders[] = {{"--settlement", TReport::Tenants},
                  {"--tenant-type", TReport::Tenants},
                  {"--date", TReport::Tenants},
                  {"--from", TReport::Contracts},
                  {"--to", TReport::Contracts}};
  const bool tenants = Report == TReport::Tenants;
  for (const auto& reader : kReaders) {
    if (reader.report == Report || std::find(given.begin(), given.end(), reader.option) == given.end()) continue;
    return tenants ? std::string(reader.option) + " задаёт период отчёта contracts; у отчёта tenants одна дата, --date"
                   : std::string(reader.option) +
                         " относится к отчёту tenants; отчёт contracts задаётся периодом --from и --to";
  }
  if (!tenants && From > To)
    return "Начало периода --from " + From.toString("dd.MM.yyyy").toStdString() + " позже его конца --to " +
           To.toString("dd.MM.yyyy").toStdString();
  return {};
}

int RunReport(const TDemoSettings& settings, const TReportRequest& request) {
  // A run without a window shows its result to nobody.
  dochost::TNativeHostOptions host = settings.HostOptions();
  host.Viewer = "none";
  dochost::RegisterNativeHost(host);
  TRunHooks hooks;
  std::string outFile = std::filesystem::absolute(request.OutFile).lexically_normal().string();
  gOutFile = outFile;
  gBoxShown = false;
  gBoxTexts.clear();

  TForm1 form(settings);
  // The connection or the settlement list failed; the box said why.
  if (gBoxShown) return 1;

  int entry = 0;
  if (request.Settlement > 0) {
    entry = form.ComboBox1->findData(request.Settlement);
    if (entry <= 0) {
      std::fprintf(stderr, "MergeDemo: the database lists no settlement with id %d\n", request.Settlement);
      return 2;
    }
  }
  form.ComboBox1->setCurrentIndex(entry);
  form.ComboBox2->setCurrentIndex(request.TenantType);
  form.DateTimePicker1->setDate(request.Date);
  form.DateTimePicker2->setDate(request.From);
  form.DateTimePicker3->setDate(request.To);

  bool tenants = request.Report == TReportRequest::TReport::Tenants;
  try {
    form.Button1Click(tenants ? form.Button1 : form.Button2);
  } catch (const std::exception& e) {
    // The parts of the engine's message and the reason nested in it, each on a line of its own.
    for (const std::string& line : ErrorLines(e)) std::fprintf(stderr, "MergeDemo: %s\n", line.c_str());
    return 1;
  }

  // The queries stay open after the build: their rows are the report's rows.
  if (tenants) {
    int32_t persons = 0, lands = 0;
    for (form.Query1->First(); !form.Query1->Eof(); form.Query1->Next())
      (form.Query1->FieldByName("GRID")->AsInteger() == 0 ? persons : lands) += 1;
    std::printf("%s: %d tenants, %d land plots, %d totals by land use\n", outFile.c_str(), persons, lands,
                form.QTotals->RecordCount());
  } else {
    std::printf("%s: %d contracts\n", outFile.c_str(), form.Query1->RecordCount());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace docmill
