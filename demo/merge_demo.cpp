// MergeDemo's main block: the application, its settings and the main window.
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <sys/signalfd.h>
#include <unistd.h>

#include "docmill/demo/application.h"
#include "docmill/demo/command_line.h"
#include "docmill/demo/headless.h"
#include "docmill/demo/main.h"
#include "docmill/demo/settings.h"
#include "docmill/demo/translations.h"
#include "docmill/engine/qt/progress_form.h"
#include "docmill/ibx/lock_folder.h"

// The Firebird client keeps the character-set converters it opens with iconv for the life
// of the process; LeakSanitizer would report them at exit of a sanitized build.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfbclient.so\n"; }

namespace {

// SIGTERM and SIGINT close the window as the user would, so the database connection is
// closed on the way out. They are blocked in every thread (the database engine's threads
// inherit the mask) and read from a signal descriptor by the event loop: a handler that
// interrupts the engine's threads can leave its last detach spinning.
int gSignalFd = -1;

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// A forked child (a converter the document host starts) gets the signals back.
void UnblockInChild() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_atfork(nullptr, nullptr, &UnblockInChild);
  gSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

void QuitOnTerminationSignals(QApplication& app) {
  if (gSignalFd < 0) return;
  auto* notifier = new QSocketNotifier(gSignalFd, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    signalfd_siginfo info;
    [[maybe_unused]] ssize_t n = read(gSignalFd, &info, sizeof info);
    app.quit();
  });
}

// Qt's notes about a platform without a session (no XDG_RUNTIME_DIR, the offscreen
// platform's missing features) say nothing to the user of a report run.
void QuietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtCriticalMsg && type != QtFatalMsg &&
      (message.startsWith("QStandardPaths: ") || message.startsWith("This plugin does not support")))
    return;
  std::fputs((qFormatLogMessage(type, context, message) + "\n").toLocal8Bit().constData(), stderr);
}

// The command line as given, for an application that must not see the one Qt edited.
class TArgv {
 public:
  TArgv(int argc, char** argv) : fStrings(argv, argv + argc) {
    for (std::string& s : fStrings) fPointers.push_back(s.data());
    fPointers.push_back(nullptr);
    fCount = argc;
  }
  TArgv(const TArgv&) = delete;
  TArgv& operator=(const TArgv&) = delete;
  int& Count() { return fCount; }
  char** Values() { return fPointers.data(); }

 private:
  std::vector<std::string> fStrings;
  std::vector<char*> fPointers;
  int fCount = 0;
};

}  // namespace

int main(int argc, char** argv) {
  BlockTerminationSignals();
  QStringList typed;
  for (int i = 1; i < argc; ++i) typed << QString::fromLocal8Bit(argv[i]);

  // Qt's application takes Qt's own options out of the command line; the rest is read after
  // it. Help, a wrong option and a report need no display, so the application is first made
  // on the offscreen platform (a report's window stays hidden there); a window run makes it
  // again on the user's platform. -platform on the command line wins either way.
  const bool userPlatformSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  const QByteArray userPlatform = qgetenv("QT_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(&QuietPlatformNotes);
  TArgv firstArgv(argc, argv);
  auto app = std::make_unique<docmill::TApplication>(firstArgv.Count(), firstArgv.Values());

  docmill::TDemoSettings settings = docmill::TDemoSettings::FromEnvironment();
  docmill::TReportRequest request;
  bool help = false;
  std::string problem = docmill::ParseCommandLine(app->arguments().mid(1), settings, request, &help, &typed);
  if (!problem.empty()) {
    std::fputs(help ? problem.c_str() : (problem + "\n").c_str(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // Before the first connection: the client library reads the lock folder when it starts.
  QString lockProblem;
  if (settings.DbServer.empty()) {
    try {
      docmill::UseOwnFirebirdLockFolder();
    } catch (const std::exception& e) { lockProblem = QString::fromStdString(docmill::TranslatedCause(e.what())); }
  }
  if (request.Report != docmill::TReportRequest::TReport::None) {
    if (!lockProblem.isEmpty()) {
      std::fprintf(stderr, "MergeDemo: %s\n", lockProblem.toUtf8().constData());
      return 1;
    }
    QuitOnTerminationSignals(*app);
    docmill::dochost::RegisterNativeHost(settings.HostOptions());
    return docmill::RunReport(settings, request);
  }

  app.reset();
  if (userPlatformSet) qputenv("QT_QPA_PLATFORM", userPlatform);
  else qunsetenv("QT_QPA_PLATFORM");
  qInstallMessageHandler(nullptr);
  app = std::make_unique<docmill::TApplication>(argc, argv);
  QuitOnTerminationSignals(*app);
  docmill::dochost::RegisterNativeHost(settings.HostOptions());
  docmill::InstallProgressForm();
  // The window still opens; its connection then says what the engine made of it.
  if (!lockProblem.isEmpty())
    docmill::ShowMessageBox({nullptr, lockProblem, app->applicationName(), QMessageBox::Critical, QMessageBox::Ok});
  // A top-level window carries the task-bar button on every Qt platform, so the main
  // window needs nothing more for it.
  std::unique_ptr<docmill::TForm1> Form1;
  try {
    Form1 = std::make_unique<docmill::TForm1>(settings);
  } catch (const std::exception& e) {
    docmill::ShowException(e);
    return 1;
  }
  Form1->show();
  return app->exec();
}
