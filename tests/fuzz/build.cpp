// A whole report build over a template whose document.xml is arbitrary bytes (inside an
// otherwise valid package): every report variable the template declares gets a value, every
// band a small in-memory data set with a field per variable, the first two bands are joined
// when the input's last byte is odd; the result must then pass the checks of a saved package.
#include <array>

#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "band_binding.h"
#include "fuzz_support.h"

namespace {

using namespace docmill;
using fuzz::Bind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TScratch& scratch = fuzz::TScratch::Get();
  const std::filesystem::path input = scratch.Path("template.docx"), result = scratch.Path("result.docx"),
                              saved = scratch.Path("saved.docx");
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const bool wellFormed = fuzz::OwedWellFormed(xml);
  testing::WriteZip(input, testing::MinimalParts(xml));
  std::error_code ec;
  std::filesystem::remove(result, ec);
  std::array<std::unique_ptr<TMemDataSet>, kMaxBands + 1> sets;
  std::array<TMemDataSet*, kMaxBands + 1> variables{};
  bool built = false;
  {
    TDocMill mill;
    mill.SetTemplateDocFileName(input.string());
    mill.SetResultDocFileName(result.string());
    mill.SetShowResult(false);
    mill.SetOnReadMaket(
        TNotifyEvent(&mill, [&](TObject*) { Bind(mill, sets, variables, size > 0 && data[size - 1] % 2); }));
    fuzz::Guarded([&] {
      mill.Build();
      built = true;
    });
    fuzz::Guarded([&] { mill.Quit(); });
  }
  if (built) {
    std::shared_ptr<automation::IApplication> word = dochost::CreateNativeApplication();
    fuzz::Guarded([&] {
      std::shared_ptr<automation::IDocument> document = fuzz::OpenBuiltReport(*word, result, wellFormed);
      fuzz::SaveAndCheck(*word, *document, saved, wellFormed);
    });
    fuzz::Guarded([&] { word->Quit(); });
  }
  WordDoc.reset();
  WordApp.reset();
  return 0;
}
