// A package from arbitrary bytes: read through the package layer part by part, opened as a
// document by the native host, saved, and opened again.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace docmill;
  fuzz::TScratch& scratch = fuzz::TScratch::Get();
  const std::filesystem::path input = scratch.Path("input.docx"), saved = scratch.Path("saved.docx");
  fuzz::WriteBytes(input, std::string_view(reinterpret_cast<const char*>(data), size));
  bool wellFormed = false;
  fuzz::Guarded([&] {
    std::unique_ptr<dochost::TPackage> package = dochost::TPackage::Open(input.string());
    std::string main = package->ReadPart(package->MainPartName());
    wellFormed = fuzz::OwedWellFormed(main);
    for (const std::string& name : package->PartNames()) {
      try {
        package->ReadPart(name);
        package->ContentType(name);
      } catch (const Exception&) {
        // One unreadable part does not stop the others from being read.
      }
    }
  });
  std::shared_ptr<automation::IApplication> word = dochost::CreateNativeApplication();
  fuzz::Guarded([&] {
    std::shared_ptr<automation::IDocument> document = word->Documents().Add(input.string());
    fuzz::SaveAndCheck(*word, *document, saved, wellFormed);
  });
  fuzz::Guarded([&] { word->Quit(); });
  std::error_code ec;
  std::filesystem::remove(saved, ec);
  return 0;
}
