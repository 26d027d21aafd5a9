// docmill check TEMPLATE [--data FILE.json] [--json] [--all-stories] [--pictures DIR]: every problem of a
// template at once, each with its place, for authors who would otherwise meet them one build
// at a time.
//
// The judgement is the build's own: the document host opens the template (with its limits and
// load checks), the build's reader reads the data file and the build's code applies it, and
// TDocMill::Check lists what Build would refuse at, in the words Build would use, and what
// Build would fill past. Nothing is filled or saved.
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "build_command.h"
#include "command.h"
#include "data_file.h"
#include "docmill/engine/doc_mill.h"
#include "media_check.h"

namespace docmill::cli {
namespace {

struct TCheckOptions {
  std::string templatePath, dataPath;
  std::string picturesDir;  // where pictures named by a path come from (default: the data file's folder)
  bool asJson = false;
  bool allStories = false;
  bool dataGiven = false;  // --data, also with an empty name, which the reader refuses
  bool strict = false;     // the template language's markers are plain text
};

// The data sets a band names but the file does not hold are read by docmill build from the
// database (--query): the check stands an empty one in for each, so that the bindings are
// still judged.
void StandInForQueries(TDataFile& data) {
  const TJsonValue* bands = data.sections.Find("bands");
  if (!bands || !bands->IsObject()) return;
  for (const auto& [bandName, binding] : bands->members) {
    const TJsonValue* dataSet = binding.IsObject() ? binding.Find("dataset") : nullptr;
    if (!dataSet || !dataSet->IsString() || data.variables.count(dataSet->text)) continue;
    auto& standIn = data.dataSets[dataSet->text];
    standIn = std::make_unique<TMemDataSet>();
    data.variables[dataSet->text] = standIn.get();
  }
}

TJsonValue Text(const std::string& text) {
  TJsonValue v;
  v.kind = TJsonValue::Kind::String;
  v.text = text;
  return v;
}

TJsonValue Number(int32_t number) {
  TJsonValue v;
  v.kind = TJsonValue::Kind::Integer;
  v.integer = number;
  return v;
}

std::string AsJson(const TTemplateProblem& problem) {
  const TTemplatePlace& place = problem.Place;
  TJsonValue item;
  item.kind = TJsonValue::Kind::Object;
  item.members.push_back({"story", Text(place.Story)});
  if (place.Paragraph > 0) item.members.push_back({"paragraph", Number(place.Paragraph)});
  if (place.Table > 0) item.members.push_back({"table", Number(place.Table)});
  if (place.Row > 0) item.members.push_back({"row", Number(place.Row)});
  if (place.Cell > 0) item.members.push_back({"cell", Number(place.Cell)});
  if (!place.Bookmark.empty()) item.members.push_back({"bookmark", Text(place.Bookmark)});
  item.members.push_back({"message", Text(problem.Message)});
  return item.Dump();
}

// The data file's picture bindings: a picture folder that is not there, a picture a variable
// names that is not in it. Read from the file a second time, after the build's reader took it
// whole; a file from standard input or a stream is read once, and its pictures are left to the
// build.
void CheckPictures(const TCheckOptions& options, TTemplateProblems& problems) {
  std::error_code ec;
  if (options.dataPath.empty() || !std::filesystem::is_regular_file(options.dataPath, ec)) return;
  std::ifstream in(options.dataPath, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json data = nlohmann::json::parse(text, nullptr, false, true);
  if (data.is_discarded() || !data.is_object()) return;
  for (std::string& cause : CheckPictureBindings(data, options.dataPath, options.picturesDir)) {
    TTemplateProblem problem;
    problem.Place.Story = kDataFileName;
    problem.Message = std::move(cause);
    problems.push_back(std::move(problem));
  }
}

int RunCheck(const TCheckOptions& options) {
  TDataFile data;
  const bool withData = options.dataGiven;
  if (withData) {
    LoadDataFile(options.dataPath, data);
    StandInForQueries(data);
  }
  TDocMill mill;
  mill.SetTemplateDocFileName(options.templatePath);
  mill.SetShowResult(false);
  mill.SetAllStories(options.allStories);
  mill.SetTemplateLanguage(!options.strict);
  if (withData) mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) { ApplyData(mill, data); }));
  TTemplateProblems problems = mill.Check(withData);
  if (withData) CheckPictures(options, problems);
  if (options.asJson) {
    std::string out = "[";
    for (size_t i = 0; i < problems.size(); ++i) out += (i > 0 ? ",\n  " : "\n  ") + AsJson(problems[i]);
    out += problems.empty() ? "]" : "\n]";
    fmt::print("{}\n", out);
  } else {
    for (const TTemplateProblem& p : problems) fmt::print("{}: {}\n", PlaceText(p.Place), OneLine(p.Message));
  }
  return problems.empty() ? 0 : 1;
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("check", "List every problem of a template, each with its place");
  auto options = std::make_shared<TCheckOptions>();
  cmd->add_option("TEMPLATE", options->templatePath, "the template (.docx)")->required();
  cmd->add_option("--data", options->dataPath,
                  "a JSON file of docmill build, checked against the template (-: standard input)");
  cmd->add_option("--pictures", options->picturesDir,
                  "the folder that pictures named by a path come from (default: the data file's)");
  cmd->add_flag("--json", options->asJson, "print the problems as a JSON list");
  cmd->add_flag("--all-stories", options->allStories,
                "count the report variables of headers, footers and notes, as docmill build --all-stories fills them");
  cmd->add_flag(
      "--strict", options->strict,
      "the template language's markers #[if …] #[else] #[end] are plain text, as docmill build --strict has them");
  cmd->callback([options, cmd] {
    options->dataGiven = cmd->count("--data") > 0;
    const int code = RunCheck(*options);
    if (code != 0) throw CLI::RuntimeError(code);
  });
});

}  // namespace
}  // namespace docmill::cli
