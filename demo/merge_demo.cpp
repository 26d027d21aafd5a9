// MergeDemo's main block: the application, its settings and the main window.
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/demo/settings.h"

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

}  // namespace

int main(int argc, char** argv) {
  BlockTerminationSignals();
  // Help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(docmill::TDemoSettings::Usage(), stdout);
      return 0;
    }
  }
  docmill::TApplication app(argc, argv);
  QuitOnTerminationSignals(app);

  docmill::TDemoSettings settings = docmill::TDemoSettings::FromEnvironment();
  std::vector<std::string> args;
  const QStringList qtArgs = QCoreApplication::arguments();  // Qt's own options removed
  for (qsizetype i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());
  bool help = false;
  std::string problem = settings.ApplyArguments(args, &help);
  if (!problem.empty()) {
    std::fputs((problem + "\n").c_str(), help ? stdout : stderr);
    return help ? 0 : 2;
  }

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
