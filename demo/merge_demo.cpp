// MergeDemo's main block: the application, its settings and the main window.
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "docmill/demo/application.h"
#include "docmill/demo/command_line.h"
#include "docmill/demo/headless.h"
#include "docmill/demo/main.h"
#include "docmill/demo/settings.h"
#include "docmill/engine/qt/progress_form.h"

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

}  // namespace

int main(int argc, char** argv) {
  BlockTerminationSignals();
  // The command line is read before the application is made: help, a wrong option and a
  // report run need no display (a report's window stays hidden on the offscreen platform).
  docmill::TDemoSettings settings = docmill::TDemoSettings::FromEnvironment();
  docmill::TReportRequest request;
  {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    bool help = false;
    std::string problem = docmill::ParseCommandLine(arguments, settings, request, &help);
    if (!problem.empty()) {
      std::fputs(help ? problem.c_str() : (problem + "\n").c_str(), help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  if (request.Report != docmill::TReportRequest::TReport::None) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(&QuietPlatformNotes);
  }
  docmill::TApplication app(argc, argv);
  QuitOnTerminationSignals(app);

  docmill::dochost::RegisterNativeHost(settings.HostOptions());
  if (request.Report != docmill::TReportRequest::TReport::None) return docmill::RunReport(settings, request);

  docmill::InstallProgressForm();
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
  return app.exec();
}
