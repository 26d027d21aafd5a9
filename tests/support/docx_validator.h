// The schema and structure check of the .docx files the tests produce: the shared validator
// (validate_docx.py, the ISO/IEC 29500 Transitional schemas plus the package rules Word
// enforces beyond them) run as a subprocess, and the rule by which an output may carry only
// violations its template already had.
//
// ExpectValidDocx queues an output with its template; every queued file of a test program
// is validated in one batch when the program ends (TDocxValidation, registered by this
// header), as the validator takes about a second per start.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "docx_builder.h"
#include "test_support.h"

namespace docmill::testing {

// What the validator found in one file.
struct TDocxCheck {
  bool found = false;                 // the validator answered for the file
  std::map<std::string, int> counts;  // check -> violations
  std::set<std::string> xsdMessages;  // distinct schema messages ("part message"), without locations
  int rows = 0;                       // table rows in word/document.xml
};

inline std::filesystem::path ValidatorScript() {
  return SourceDir().parent_path() / "shared" / "tools" / "validate_docx.py";
}

// Why the validator cannot run here; empty when it can.
inline std::string ValidatorUnavailable() {
  static const std::string reason = [] {
    if (!std::filesystem::exists(ValidatorScript())) return "no validator at " + ValidatorScript().string();
    if (RunCommand("/usr/bin/python3 -c 'import lxml' >/dev/null 2>&1").exitCode != 0)
      return std::string("python3-lxml is not installed");
    return std::string();
  }();
  return reason;
}

// Table rows of the main part: a copied band row adds one, and with it the violations of the
// row it copies.
inline int CountRows(const std::filesystem::path& docx) {
  const std::string xml = ReadZipEntry(docx, "word/document.xml");
  int rows = 0;
  for (size_t at = xml.find("<w:tr"); at != std::string::npos; at = xml.find("<w:tr", at + 5))
    if (at + 5 < xml.size() && (xml[at + 5] == '>' || xml[at + 5] == ' ' || xml[at + 5] == '/')) ++rows;
  return rows;
}

// Checks that only the validator itself reports and Word writes too (they do not fail a file).
inline bool AdvisoryCheck(const std::string& check) { return check == "textid.dup"; }

// Validates `files` in `processes` parallel runs of the validator. A file the validator gives
// no answer for comes back with found = false.
inline std::map<std::string, TDocxCheck> ValidateDocx(const std::vector<std::filesystem::path>& files,
                                                      unsigned processes = 1) {
  std::map<std::string, TDocxCheck> results;
  if (files.empty()) return results;
  processes = std::max(1u, std::min<unsigned>(processes, static_cast<unsigned>(files.size())));
  TempDir work;
  std::vector<std::thread> runs;
  std::vector<CommandResult> outputs(processes);
  for (unsigned p = 0; p < processes; ++p)
    runs.emplace_back([&, p] {
      std::string cmd = "/usr/bin/python3 " + ShellQuote(ValidatorScript().string()) + " --max 0 --json " +
                        ShellQuote((work / ("run" + std::to_string(p) + ".json")).string());
      for (size_t i = p; i < files.size(); i += processes) cmd += " " + ShellQuote(files[i].string());
      outputs[p] = RunCommand(cmd + " 2>&1 | tail -c 2000", false);
    });
  for (auto& r : runs) r.join();
  for (unsigned p = 0; p < processes; ++p) {
    const std::string text = ReadFile(work / ("run" + std::to_string(p) + ".json"));
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
      // Its files come back unanswered; what the validator said tells why.
      std::fprintf(stderr, "the .docx validator gave no report:\n%s\n", outputs[p].output.c_str());
      continue;
    }
    for (const auto& [file, report] : json.items()) {
      TDocxCheck& c = results[file];
      c.found = true;
      const nlohmann::json counts = report.value("counts", nlohmann::json::object());
      for (const auto& [check, count] : counts.items()) c.counts[check] = count.get<int>();
      const nlohmann::json messages = report.value("xsd", nlohmann::json::array());
      for (const auto& m : messages) c.xsdMessages.insert(m.get<std::string>());
    }
  }
  for (const auto& f : files) results[f.string()].rows = CountRows(f);
  return results;
}

// The violations of `output` that its `baseline` (the template it was made from, or the
// original it copies) does not explain, one text per check; empty when there are none.
//
// The rule: a check the baseline lacks may not appear at all. Checks about the package
// (zip, content types, relationship targets, markup compatibility) and about ids the host
// renumbers in copies (bookmarks, paraId, docPr ids) may not grow: the host writes the
// package back as it was and gives every copy fresh ids. The remaining checks concern
// markup inside the body (schema messages, relationship ids used in runs, cells and rows),
// which a copied row repeats; each row the output has beyond the baseline copies one row of
// it and so may add at most as many of them as the whole baseline has. Schema messages must
// also be ones the baseline has (the validator keeps up to 500 distinct ones per file; a
// baseline at that limit cannot tell, so it is not held to it).
inline std::vector<std::string> NewViolations(const TDocxCheck& output, const TDocxCheck& baseline) {
  static const std::set<std::string> kRowChecks = {"xsd",      "rel.id",        "tc.no-p",      "tc.ends-with-tbl",
                                                   "tr.no-tc", "grid.overflow", "paraid.range", "textid.range"};
  std::vector<std::string> problems;
  if (!output.found) return {"the validator gave no answer"};
  if (!baseline.found) return {"the validator gave no answer for the baseline"};
  const int addedRows = std::max(0, output.rows - baseline.rows);
  for (const auto& [check, count] : output.counts) {
    if (AdvisoryCheck(check)) continue;
    const auto it = baseline.counts.find(check);
    const int base = it == baseline.counts.end() ? 0 : it->second;
    const int allowed = kRowChecks.count(check) ? base * (1 + addedRows) : base;
    if (count > allowed)
      problems.push_back(check + ": " + std::to_string(count) + " (the baseline has " + std::to_string(base) +
                         (kRowChecks.count(check) ? ", " + std::to_string(addedRows) + " rows more" : std::string()) +
                         ")");
  }
  if (baseline.xsdMessages.size() < 500)
    for (const auto& m : output.xsdMessages)
      if (!baseline.xsdMessages.count(m)) problems.push_back("xsd message the baseline lacks: " + m);
  return problems;
}

// "check=count, ..." of a result, advisory checks marked.
inline std::string CountsText(const TDocxCheck& c) {
  std::string out;
  for (const auto& [check, count] : c.counts)
    out +=
        (out.empty() ? "" : ", ") + check + "=" + std::to_string(count) + (AdvisoryCheck(check) ? " (advisory)" : "");
  return out.empty() ? "OK" : out;
}

// Outputs queued by ExpectValidDocx, validated when the program ends.
struct TQueuedDocx {
  std::string test;  // the test that produced it
  std::filesystem::path output, baseline;
};

class TDocxValidation : public ::testing::Environment {
 public:
  // Keeps copies of both files (tests remove their folders) and queues them.
  void Queue(const std::filesystem::path& output, const std::filesystem::path& baseline) {
    std::lock_guard<std::mutex> lock(fMutex);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "(outside a test)";
    if (!fDir) fDir = std::make_unique<TempDir>();
    const std::string n = std::to_string(fQueue.size());
    TQueuedDocx q{test, *fDir / (n + "-out.docx"), {}};
    std::filesystem::copy_file(output, q.output);
    if (!baseline.empty()) {
      auto known = fBaselines.find(baseline.string());
      if (known == fBaselines.end()) {
        std::filesystem::path copy = *fDir / (n + "-base.docx");
        std::filesystem::copy_file(baseline, copy);
        known = fBaselines.emplace(baseline.string(), copy).first;
      }
      q.baseline = known->second;
    }
    fQueue.push_back(std::move(q));
  }

  void TearDown() override {
    if (fQueue.empty()) return;
    if (const std::string reason = ValidatorUnavailable(); !reason.empty()) {
      NoteSkippedCheck("the .docx validation of " + std::to_string(fQueue.size()) + " output(s)", reason,
                       "docx-validation");
      return;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& q : fQueue) files.push_back(q.output);
    for (const auto& [from, copy] : fBaselines) files.push_back(copy);
    const auto results = ValidateDocx(files, std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    const TDocxCheck empty{true, {}, {}, 0};
    int clean = 0, inherited = 0, failed = 0;
    for (const auto& q : fQueue) {
      const TDocxCheck& out = results.at(q.output.string());
      const TDocxCheck& base = q.baseline.empty() ? empty : results.at(q.baseline.string());
      const auto problems = NewViolations(out, base);
      if (!problems.empty()) {
        ++failed;
        std::string text;
        for (const auto& p : problems) text += "\n  " + p;
        ADD_FAILURE() << q.test << ": the output has violations its template does not explain (" << CountsText(out)
                      << "; template: " << CountsText(base) << "):" << text << "\n  output " << q.output
                      << ", template " << q.baseline;
      } else if (out.counts.empty()) {
        ++clean;
      } else {
        ++inherited;
        std::printf("[ VALIDATE ] %s: %s, all from its template\n", q.test.c_str(), CountsText(out).c_str());
      }
    }
    std::printf("[ VALIDATE ] %zu output(s): %d pass, %d with violations only their templates have, %d failed\n",
                fQueue.size(), clean, inherited, failed);
    // The copies stay for a look when something failed (GoogleTest never frees its environments).
    if (failed == 0) fDir.reset();
  }

 private:
  std::mutex fMutex;
  std::unique_ptr<TempDir> fDir;
  std::vector<TQueuedDocx> fQueue;
  std::map<std::string, std::filesystem::path> fBaselines;
};

// Registered before main, so that every test program including this header runs it.
inline TDocxValidation* const gDocxValidation =
    static_cast<TDocxValidation*>(::testing::AddGlobalTestEnvironment(new TDocxValidation));

// Expects `output` to pass the validator except for violations `templatePath` has itself
// (see NewViolations); an empty template path means none are allowed. Checked when the
// program ends; a missing validator is reported there as skipped.
inline void ExpectValidDocx(const std::filesystem::path& output, const std::filesystem::path& templatePath) {
  if (!std::filesystem::exists(output)) {
    ADD_FAILURE() << "no output to validate at " << output;
    return;
  }
  gDocxValidation->Queue(output, templatePath);
}

}  // namespace docmill::testing
