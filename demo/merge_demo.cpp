// MergeDemo's main block: the application, its settings and the main window.
#include <cstdio>

#include "docmill/demo/application.h"
#include "docmill/demo/main.h"
#include "docmill/demo/settings.h"

int main(int argc, char** argv) {
  docmill::TApplication app(argc, argv);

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
