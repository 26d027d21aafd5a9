// The fixture of the engine's tests: a build runs either on the model host (model_host.h)
// or on the native document host, with the same template and the same checks; a recording
// progress window stands in for the real one. Results of native builds are collected and
// opened by LibreOffice, and checked by the .docx validator against their templates, in one
// go when the test program ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "docmill/engine/doc_mill.h"
#include "docx_validator.h"
#include "model_host.h"
#include "office.h"
#include "saved_check.h"
#include "template_model.h"
#include "test_support.h"

namespace docmill::testing {

// What a build did to its progress window.
struct TProgressRecord {
  int32_t max = -1;
  bool shown = false;
  bool freed = false;
  std::vector<int32_t> steps;
};

class TRecordingProgress final : public TProgressWindow {
 public:
  TRecordingProgress(TComponent* AOwner, std::shared_ptr<TProgressRecord> record)
      : TProgressWindow(AOwner), fRecord(std::move(record)) {}
  ~TRecordingProgress() override { fRecord->freed = true; }
  void SetRange(int32_t aMin, int32_t aMax) override {
    fMin = aMin;
    fMax = aMax;
    fRecord->max = aMax;
  }
  int32_t Min() const override { return fMin; }
  int32_t Max() const override { return fMax; }
  int32_t Position() const override { return fPosition; }
  void SetPosition(int32_t aPosition) override {
    if (aPosition != fPosition) fRecord->steps.push_back(aPosition - fPosition);
    fPosition = aPosition;
  }
  void Show() override { fRecord->shown = true; }

 private:
  std::shared_ptr<TProgressRecord> fRecord;
  int32_t fMin = 0, fMax = 100, fPosition = 0;
};

// Result files of native builds, opened by LibreOffice at the end of the program.
inline TempDir& KeepDir() {
  static TempDir dir;
  return dir;
}
inline std::vector<std::filesystem::path>& NativeResults() {
  static std::vector<std::filesystem::path> results;
  return results;
}

class TLibreOfficeCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    auto& results = NativeResults();
    if (results.empty()) return;
    if (std::string why = MissingLibreOffice(); !why.empty()) {
      NoteSkippedCheck("LibreOffice's opening of " + std::to_string(results.size()) + " native build result(s)", why,
                       "libreoffice-opens-results");
      return;
    }
    TempDir out, profile;
    const std::string cmd = "HOME=" + ShellQuote(profile.Path().string()) +
                            " timeout 600 soffice --headless --norestore " + "-env:UserInstallation=file://" +
                            profile.Path().string() + " --convert-to txt:Text --outdir " +
                            ShellQuote(out.Path().string());
    // One soffice run converts a few hundred files at most (it leaves the rest after about 245),
    // so the results go in batches.
    constexpr size_t kBatch = 100;
    for (size_t first = 0; first < results.size(); first += kBatch) {
      std::string batch = cmd;
      for (size_t i = first; i < std::min(results.size(), first + kBatch); ++i)
        batch += " " + ShellQuote(results[i].string());
      RunCommand(batch + " >/dev/null 2>&1");
    }
    for (const auto& r : results)
      EXPECT_TRUE(std::filesystem::exists(out / (r.stem().string() + ".txt"))) << "LibreOffice cannot open " << r;
  }
};

enum class THost { Model, Native };

inline std::string HostName(const ::testing::TestParamInfo<THost>& info) {
  return info.param == THost::Model ? "Model" : "Native";
}

// The engine's fixture for either host; EngineTest runs each test on both.
class TEngineFixture : public ::testing::Test {
 protected:
  virtual THost Host() const = 0;

  void SetUp() override {
    SetFormatSettings(TFormatSettings::Russian());
    SetProgressWindowFactory([this](TComponent* aOwner) -> TProgressWindow* {
      fProgress.push_back(std::make_shared<TProgressRecord>());
      return new TRecordingProgress(aOwner, fProgress.back());
    });
    if (Host() == THost::Native) {
      // The native host's results are read back with python-docx.
      if (std::string why = MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
      try {
        automation::CreateOleObject("Word.Application")->Quit();
      } catch (const std::exception& e) { GTEST_SKIP() << "the native document host is not available: " << e.what(); }
      fScoped = std::make_unique<automation::TScopedProgId>(
          "Word.Application", [this] { return std::make_shared<TCheckedApplication>(fBandFill); });
    } else {
      fLog = std::make_shared<TModelLog>();
      fScoped = std::make_unique<automation::TScopedProgId>("Word.Application", [this] {
        auto app = std::make_shared<TModelApplication>(fOptions, fLog);
        fModelApp = app;
        return app;
      });
    }
  }
  void TearDown() override {
    SetProgressWindowFactory(nullptr);
    SetFormatSettings(TFormatSettings());
    ModelTemplates().clear();
  }

  bool Native() const { return Host() == THost::Native; }

  // A template file (or model template) with the given content.
  std::string MakeTemplate(const TTemplate& t, const std::string& name = "template.docx") {
    std::string path = (fDir / name).string();
    if (Native()) WriteTemplateDocx(path, t);
    else ModelTemplates()[path] = t;
    return path;
  }
  std::string ResultPath(const std::string& name = "result.docx") {
    std::filesystem::path p = fDir / name;
    if (Native()) {
      std::filesystem::path keep = KeepDir().Path() / (std::to_string(NativeResults().size()) + "-" + name);
      NativeResults().push_back(keep);
      fToKeep.emplace_back(p, keep);
    }
    return p.string();
  }
  // Copies the native results to where the closing LibreOffice check finds them.
  void KeepResults() {
    for (auto& [from, to] : fToKeep)
      if (std::filesystem::exists(from))
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

  // The result's tables: a line per row with tab-separated cells, a blank line after each.
  std::string Tables(const std::string& result) {
    if (!Native()) return fModelApp.lock()->Doc().TablesText();
    KeepResults();
    auto r = PythonDocxTables(result);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  // The result's non-empty paragraphs outside tables, one a line.
  std::string Text(const std::string& result) {
    if (!Native()) return fModelApp.lock()->Doc().ParagraphsText();
    KeepResults();
    auto r = PythonDocx(
        "import sys, docx\nfor p in docx.Document(sys.argv[1]).paragraphs:\n    if p.text: print(p.text)\n", result);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }

  // Builds with a handler and calls Quit as the owner must, whatever Build did. A native
  // build's saved result goes to the validator with its template.
  void BuildAndQuit(TDocMill& mill, std::function<void(TDocMill&)> handler = nullptr) {
    if (handler) mill.SetOnReadMaket(TNotifyEvent(&mill, [&mill, handler](TObject*) { handler(mill); }));
    try {
      mill.Build();
    } catch (...) {
      mill.Quit();
      KeepResults();
      throw;
    }
    mill.Quit();
    KeepResults();
    if (Native() && std::filesystem::exists(mill.ResultDocFileName()))
      ExpectValidDocx(mill.ResultDocFileName(), mill.TemplateDocFileName());
  }

  TempDir fDir;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> fToKeep;
  TModelOptions fOptions;
  bool fBandFill = true;  // whether the native host writes a band's records in one go
  std::shared_ptr<TModelLog> fLog;
  std::unique_ptr<automation::TScopedProgId> fScoped;
  std::weak_ptr<TModelApplication> fModelApp;
  std::vector<std::shared_ptr<TProgressRecord>> fProgress;
};

class EngineTest : public TEngineFixture, public ::testing::WithParamInterface<THost> {
 protected:
  THost Host() const override { return GetParam(); }
};

}  // namespace docmill::testing
