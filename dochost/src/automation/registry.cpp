/*
 * Maps program names to the factories that make word processor applications, and creates an
 * application by name. The map starts with the native host under "Word.Application"; registering,
 * unregistering and the scoped override all edit that one map, and CreateOleObject reads it at
 * each call. The interface methods given a body here just raise EAutomationError, saying what the
 * word processor does not offer.
 */
#include <map>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"

namespace docmill::automation {

namespace {
// The map is built on the first call, so code running during static initialisation elsewhere can
// already register a factory.
std::map<std::string, ApplicationFactory>& Factories() {
  static std::map<std::string, ApplicationFactory> factories{
      {"Word.Application", [] { return dochost::CreateNativeApplication(); }}};
  return factories;
}
}  // namespace

std::shared_ptr<IApplication> CreateOleObject(const std::string& progId) {
  auto& factories = Factories();
  auto it = factories.find(progId);
  // Names must match exactly, case included. An entry holding an empty factory is treated like a
  // missing one.
  if (it == factories.end() || !it->second)
    throw EAutomationError("Invalid class string: no application is registered as \"" + progId + "\"");
  std::shared_ptr<IApplication> app = it->second();
  if (!app) throw EAutomationError("The application \"" + progId + "\" could not be started");
  return app;
}

// Replaces an existing entry, the native one included, without keeping the old factory;
// TScopedProgId does keep it.
void RegisterProgId(const std::string& progId, ApplicationFactory factory) { Factories()[progId] = std::move(factory); }

// Unknown names are ignored. Removing "Word.Application" lasts until something registers it again,
// as the map is filled only once.
void UnregisterProgId(const std::string& progId) { Factories().erase(progId); }

IFind& IRange::Find() { throw EAutomationError("Range.Find: this word processor searches only through the selection"); }

void IRange::SetText(const std::string&) {
  throw EAutomationError("Range.Text: this word processor writes only through the selection");
}

void IRange::CopyParagraphs() {
  throw EAutomationError("Range.CopyParagraphs: this word processor copies paragraphs only as text");
}

void IRange::Delete() {
  throw EAutomationError("Range.Delete: this word processor deletes only through the selection");
}

std::shared_ptr<IRange> IDocument::RangeOf(int32_t, int32_t) {
  throw EAutomationError("Document.Range: this word processor makes ranges only of whole objects");
}

std::shared_ptr<IStoryRanges> IDocument::StoryRanges() {
  throw EAutomationError("StoryRanges: this word processor models only the main story");
}

// Nested overrides of one name must end in reverse order, since each puts back what it found: with
// B set over A, ending B restores A, and ending A restores the factory before both.
TScopedProgId::TScopedProgId(std::string progId, ApplicationFactory factory) : fProgId(std::move(progId)) {
  auto& factories = Factories();
  if (auto it = factories.find(fProgId); it != factories.end()) fPrevious = it->second;
  factories[fProgId] = std::move(factory);
}

TScopedProgId::~TScopedProgId() {
  // No previous factory means the name was free, so the entry goes altogether.
  if (fPrevious) Factories()[fProgId] = std::move(fPrevious);
  else Factories().erase(fProgId);
}

}  // namespace docmill::automation
