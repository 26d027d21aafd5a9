// The judgement of docmill check against the build's, over a template whose document.xml is
// arbitrary bytes (inside an otherwise valid package), both given the build target's binding:
// Check lists a refusal exactly when Build refuses, its first refusal is the message Build
// raises, and a template Check cannot open is one Build cannot open either.
#include <array>
#include <optional>

#include "band_binding.h"
#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "fuzz_support.h"

namespace {

using namespace docmill;

struct TOutcome {
  bool opened = true;   // Check: the template opened
  bool built = false;   // Build: the report was written
  std::string message;  // Check: its first refusal; Build: what it raised
  std::string place;    // where, as PlaceText gives it
};

template <class Work>
TOutcome Run(const std::filesystem::path& input, const std::filesystem::path& result, bool join, Work&& run) {
  std::array<std::unique_ptr<TMemDataSet>, kMaxBands + 1> sets;
  std::array<TMemDataSet*, kMaxBands + 1> variables{};
  TOutcome outcome;
  TDocMill mill;
  mill.SetTemplateDocFileName(input.string());
  mill.SetResultDocFileName(result.string());
  mill.SetShowResult(false);
  mill.SetOnReadMaket(TNotifyEvent(&mill, [&](TObject*) { fuzz::Bind(mill, sets, variables, join); }));
  try {
    run(mill, outcome);
  } catch (const Exception& e) {
    outcome.message = e.what();
    outcome.opened = false;
    // The place is the nested cause, whole: a bookmark's name in the message may hold a line
    // break, so the message's lines do not say where it ends.
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& where) { outcome.place = where.what(); } catch (...) {
    }
  } catch (const std::exception& e) {
    fuzz::Fail(std::string("an exception other than docmill::Exception escaped: ") + e.what());
  }
  fuzz::Guarded([&] { mill.Quit(); });
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TScratch& scratch = fuzz::TScratch::Get();
  const std::filesystem::path input = scratch.Path("template.docx"), result = scratch.Path("result.docx");
  testing::WriteZip(input, testing::MinimalParts(std::string(reinterpret_cast<const char*>(data), size)));
  const bool join = size > 0 && data[size - 1] % 2;

  const TOutcome check = Run(input, result, join, [](TDocMill& mill, TOutcome& outcome) {
    for (const TTemplateProblem& problem : mill.Check(false))
      if (problem.Refuses) {
        outcome.message = problem.Message;
        outcome.place = PlaceText(problem.Place);
        break;
      }
  });
  const TOutcome build = Run(input, result, join, [](TDocMill& mill, TOutcome& outcome) {
    mill.Build();
    outcome.built = true;
  });
  // A build that fails raises where Check only notes: the build's "opened" means nothing.
  if (!check.opened) {
    if (build.built) fuzz::Fail("check could not open a template the build filled: " + check.message);
  } else if (build.built && !check.message.empty()) {
    fuzz::Fail("check refuses a template the build fills: " + check.message);
  } else if (!build.built && check.message.empty()) {
    fuzz::Fail("check passes a template the build refuses: " + build.message);
  } else if (!build.built && (check.message != build.message || check.place != build.place)) {
    fuzz::Fail("check and the build disagree: \"" + check.message + "\" at \"" + check.place + "\", \"" +
               build.message + "\" at \"" + build.place + "\"");
  }
  WordDoc.reset();
  WordApp.reset();
  return 0;
}
