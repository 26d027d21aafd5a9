// docmill: tools for template authors and scripts.
//
// Exit codes: 0 done, 1 the command was refused or failed (the reason on standard error),
// 2 wrong usage (an unknown option, a missing argument).
#include <fmt/core.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "docmill/dochost/native.h"
#include "texts.h"

namespace {

using docmill::cli::Tr;
using docmill::cli::TrFormat;

// No command shows its result, so no viewer. DOCMILL_BAND_FILL=0 has the engine write a band
// one call at a time, as it does on a host without the batched fill: the same document, and
// a way to measure that path as a whole process (bench/peers).
docmill::dochost::TNativeHostOptions HostOptionsFromEnvironment() {
  docmill::dochost::TNativeHostOptions options;
  options.Viewer = "none";
  options.ConversionTimeLimit = docmill::cli::ConversionTimeLimitSetting();
  if (const char* bandFill = std::getenv("DOCMILL_BAND_FILL")) options.BandFill = std::string_view(bandFill) != "0";
  return options;
}

// CLI11's help with two changes: a subcommand's help shows no group above its description,
// and the columns line up by characters, not bytes, so that Russian labels keep them.
class TFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    const std::string& description = app->get_description();
    return description.empty() ? std::string() : description + "\n";
  }
  std::string make_option(const CLI::Option* option, bool positional) const override {
    const std::string name = "  " + make_option_name(option, positional) + make_option_opts(option);
    const size_t width = get_column_width();
    std::string out = name;
    const size_t length = Characters(name);
    if (length >= width) out += "\n" + std::string(width, ' ');
    else out += std::string(width - length, ' ');
    for (char c : make_option_desc(option)) {
      out += c;
      if (c == '\n') out += std::string(width, ' ');
    }
    return out + "\n";
  }

 private:
  static size_t Characters(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
};

// The help in the user's language: CLI11's labels, and the descriptions each subcommand's
// file gave in English.
void TranslateHelp(CLI::App& app) {
  auto formatter = std::make_shared<TFormatter>();
  for (const char* label : {"Usage", "OPTIONS", "SUBCOMMAND", "SUBCOMMANDS", "REQUIRED", "TEXT", "TEXT ...",
                            "Positionals", "Env", "Needs", "Excludes"})
    formatter->label(label, Tr(label));
  std::vector<CLI::App*> apps = {&app};
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) apps.push_back(sub);
  for (CLI::App* one : apps) {
    one->formatter(formatter);
    one->description(Tr(one->get_description()));
    if (one != &app) one->group(Tr("Subcommands"));
    for (CLI::Option* option : one->get_options([](CLI::Option*) { return true; })) {
      option->description(Tr(option->get_description()));
      option->group(Tr(option->get_group()));
    }
  }
}

// The number of one-character edits between two words.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& name : names)
    if (const size_t d = Distance(word, name); d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  return best;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// The options a command takes: its own, as after its name the main program's are not taken.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// What went wrong on the command line, said in the user's language. A word the user typed is
// repeated only when it stands where an option's name does, so that a password given after
// a mistyped --db-password never reaches the terminal or a log.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& args) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const CLI::App& where = chosen.empty() ? app : *chosen.front();
  const std::string text = error.what();
  // Without a command only the first word is named: a later one may be an option's value.
  if (chosen.empty() && !args.empty()) {
    const std::string& first = args.front();
    if (first.size() > 1 && first[0] == '-') {
      const std::string name = first.substr(0, first.find('='));
      return TrFormat("unknown option \"{}\"; the nearest is \"{}\"", name, Nearest(name, OptionNames(app)));
    }
    const std::vector<std::string> commands = CommandNames(app);
    if (!first.empty() && first[0] != '-' && std::find(commands.begin(), commands.end(), first) == commands.end())
      return TrFormat("unknown command \"{}\"; the nearest is \"{}\"", first, Nearest(first, commands));
  }
  if (text == "A subcommand is required") {
    std::string names;
    for (const std::string& name : CommandNames(app)) names += (names.empty() ? "" : ", ") + name;
    return TrFormat("no command given; the commands: {}", names);
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const std::vector<std::string> extras = where.remaining();
    if (!extras.empty() && extras.front().size() > 1 && extras.front()[0] == '-') {
      const std::string name = extras.front().substr(0, extras.front().find('='));
      auto at = std::find(args.begin(), args.end(), extras.front());
      const bool afterPassword = at != args.begin() && at != args.end() && *(at - 1) == "--db-password";
      if (!afterPassword)
        return TrFormat("unknown option \"{}\"; the nearest is \"{}\"", name, Nearest(name, OptionNames(where)));
    }
    return Tr("extra arguments on the command line (their text is not repeated)");
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    const std::string suffix = " is required";
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string name = text.substr(0, text.size() - suffix.size());
      return TrFormat(name[0] == '-' ? "the option {} is missing" : "the argument {} is missing", name);
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && text.find(':') != std::string::npos)
    return TrFormat("the option {} needs a value", text.substr(0, text.find(':')));
  return TrFormat("wrong command line: {}", text);
}

}  // namespace

int main(int argc, char** argv) {
  const docmill::cli::TLanguage language = docmill::cli::LanguageFromEnvironment();
  docmill::cli::UseLanguage(language);
  // The system's own reasons (a file that cannot be read) in Russian too. Numbers and dates
  // do not depend on this: the library reads the user's locale for them itself.
  if (language == docmill::cli::TLanguage::Russian) {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
  }
  docmill::dochost::RegisterNativeHost(HostOptionsFromEnvironment());
  CLI::App app{"docmill: fills .docx report templates and inspects them"};
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", DOCMILL_VERSION, "print the version and exit");
  app.require_subcommand(1);
  for (const auto& setup : docmill::cli::CommandSetups()) setup(app);
  TranslateHelp(app);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    // A subcommand's own answer, such as docmill check finding problems: already printed.
    return e.get_exit_code();
  } catch (const CLI::CallForHelp& e) { return app.exit(e); } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) { return app.exit(e); } catch (const CLI::ParseError& e) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string command = chosen.empty() ? "docmill" : "docmill " + chosen.front()->get_name();
    fmt::print(stderr, "docmill: {}; {}\n", UsageMessage(app, e, args), TrFormat("see {} --help", command));
    return 2;
  } catch (const std::bad_alloc&) {
    fmt::print(stderr, "docmill: {}\n", Tr("out of memory"));
    return 1;
  } catch (const std::exception& e) {
    // Subcommands run inside parse through their callbacks. A message's parts, and the reason
    // nested in it, each on a line of its own.
    for (const std::string& line : docmill::ErrorLines(e))
      fmt::print(stderr, "docmill: {}\n", docmill::cli::TranslateCause(line));
    return 1;
  }
  return 0;
}
