// A whole report build over a template whose document.xml is arbitrary bytes (inside an
// otherwise valid package): every report variable the template declares gets a value, every
// band a small in-memory data set with a field per variable, the first two bands are joined
// when the input's last byte is odd; the result must then pass the checks of a saved package.
#include <array>

#include "docmill/engine/doc_mill.h"
#include "docx_builder.h"
#include "fuzz_support.h"

namespace {

using namespace docmill;

// Values with what a writer must take care of: paragraph and line breaks, tabs, markup
// characters, characters XML cannot carry, a placeholder of its own.
const char* const kValues[] = {"31.12.2011", "a\r\nb\vc\td", "<&>\"'", "\x01\x1f\xef\xbf\xbe", "#(N)", ""};

void Bind(TDocMill& mill, std::array<std::unique_ptr<TMemDataSet>, kMaxBands + 1>& sets,
          std::array<TMemDataSet*, kMaxBands + 1>& variables, bool join) {
  const TParams& vars = mill.ReportVars();
  for (int i = 0; i < vars.Count(); ++i)
    mill.SetValue(vars.Items(i)->Name(), Variant(std::string(kValues[static_cast<size_t>(i) % std::size(kValues)])));
  for (int32_t b = 1; b <= mill.BandCount(); ++b) {
    TDataBand* band = mill.BandAt(b);
    auto set = std::make_unique<TMemDataSet>();
    set->AddColumn("KEY", TFieldType::ftInteger);
    for (int v = 1; v <= band->VariableCount(); ++v)
      set->AddColumn("F" + std::to_string(v), v % 2 ? TFieldType::ftString : TFieldType::ftFloat);
    for (int r = 0; r < 3; ++r) {
      std::vector<Variant> row{Variant(int64_t{r % 2})};
      for (int v = 1; v <= band->VariableCount(); ++v)
        row.push_back(v % 2 ? Variant(std::string(kValues[static_cast<size_t>(r + v) % std::size(kValues)]))
                            : Variant(1234.5 * r));
      set->AppendRow(std::move(row));
    }
    variables[static_cast<size_t>(b)] = set.get();
    sets[static_cast<size_t>(b)] = std::move(set);
    try {
      band->AssignDataSet(&variables[static_cast<size_t>(b)]);
    } catch (const Exception&) {
      // A band whose bookmark holds no table: the build goes on and reports it, or not.
    }
    for (int v = 1; v <= band->VariableCount(); ++v)
      band->SetField(band->VariableName(v), "F" + std::to_string(v), v % 2 ? "" : "%10.2f");
  }
  if (join && mill.BandCount() >= 2) mill.JoinBands("KEY", mill.BandAt(1)->Name(), 0, mill.BandAt(2)->Name(), 1);
}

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
