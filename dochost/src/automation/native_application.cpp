// The native host's application: its documents, its selection (the last open document's),
// the viewer it shows saved documents in, and its registration under the host's ProgID.
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "docmill/dochost/native.h"
#include "automation/native_document.h"
#include "automation/native_selection.h"
#include "package/held_package.h"

extern char** environ;

namespace docmill::dochost::native {

using namespace automation;

namespace {

// Parts whose drawing and content-control ids may share one space with the main story's
// (headers, footers, notes, comments, and parts a content type does not name): a copy made in
// the story must not take theirs, so every XML part but the main one is looked through.
bool HoldsUniqueIds(const std::string& partName) {
  // The length is tested first: for a name of fewer than four characters size() - 4 would wrap
  // around and compare would throw. "word/header1.xml" passes, while
  // "word/_rels/document.xml.rels" fails on its ending.
  return partName.size() > 4 && partName.compare(partName.size() - 4, 4, ".xml") == 0 &&
         partName.rfind("[Content_Types]", 0) != 0;
}

// Application and document collection are one object, so Documents() returns the object itself.
// The state is shared with the documents through a shared_ptr, as a script may still hold a
// document after the application is gone.
class TNativeApplication : public IApplication, public IDocuments {
 public:
  explicit TNativeApplication(const TNativeHostOptions& options) : fState(std::make_shared<TAppState>()) {
    fState->options = options;
  }
  ~TNativeApplication() override {
    Quit();
    // Documents still held elsewhere keep the shared state alive, and the clipboard in it could
    // keep a story alive; emptying it here ends that.
    fState->clipboard.Clear();
  }

  std::string Version() override { return "16.0"; }
  bool Visible() override { return fVisible; }
  void SetVisible(bool value) override {
    // Only the change from hidden to visible shows anything; setting true twice starts no second
    // viewer. A document that was never saved has an empty FullName and is passed over.
    bool show = value && !fVisible;
    fVisible = value;
    if (!show) return;
    for (TNativeDocument* doc : fState->open)
      if (!doc->FullName().empty()) View(doc->FullName());
  }
  IDocuments& Documents() override { return *this; }
  ISelection& Selection() override {
    if (fState->open.empty()) throw EAutomationError("Selection: no document is open");
    return fState->open.back()->Selection();
  }
  void Quit() override {
    // Close() takes the document out of fState->open, so the loop runs over a copy of the list.
    std::vector<TNativeDocument*> open = fState->open;
    for (TNativeDocument* doc : open) doc->Close();
    fDocuments.clear();
    // WNOHANG collects the viewers that have already ended and does not wait for one the user
    // still has open.
    for (pid_t pid : fViewers) waitpid(pid, nullptr, WNOHANG);
  }

  std::shared_ptr<IDocument> Add(const std::string& templatePath) override {
    try {
      std::shared_ptr<const THeldPackage> held = FindHeldTemplate(templatePath);
      std::unique_ptr<TPackage> package =
          held ? held->Copy()
               : TPackage::Open(templatePath, {.ConversionTimeLimit = fState->options.ConversionTimeLimit});
      std::shared_ptr<TStory> story;
      try {
        story = std::make_shared<TStory>(package->ReadPart(package->MainPartName()), package->MainPartName());
        // The ids are reserved before the document is handed out, and so before any row can be
        // copied in its story.
        for (const std::string& name : package->PartNames())
          if (name != package->MainPartName() && HoldsUniqueIds(name))
            story->ReserveIdsOf(held ? held->Part(name) : package->ReadPart(name));
      } catch (const Exception& e) {
        throw EAutomationError("The document \"" + templatePath + "\" cannot be opened: " + e.what());
      }
      auto doc = std::make_shared<TNativeDocument>(fState, std::move(package), std::move(story));
      // This reference owns the document for the application; fState->open holds bare pointers
      // only. A closed document leaves that list but stays here until Quit.
      fDocuments.push_back(doc);
      return doc;
    } catch (...) { RethrowAsException<EAutomationError>("Cannot open \"" + templatePath + "\": ", "out of memory"); }
  }
  int32_t Count() override { return static_cast<int32_t>(fState->open.size()); }

 private:
  void View(const std::string& path) {
    std::string program = fState->options.Viewer.empty() ? "xdg-open" : fState->options.Viewer;
    if (program == "none") return;
    std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself and does not report it through errno.
    if (rc != 0)
      throw EAutomationError("The viewer \"" + program + "\" could not be started for \"" + path +
                             "\": " + std::strerror(rc));
    fViewers.push_back(pid);
  }

  std::shared_ptr<TAppState> fState;
  std::vector<std::shared_ptr<TNativeDocument>> fDocuments;
  std::vector<pid_t> fViewers;
  bool fVisible = false;
};

}  // namespace

}  // namespace docmill::dochost::native

namespace docmill::dochost {

std::shared_ptr<automation::IApplication> CreateNativeApplication(const TNativeHostOptions& options) {
  return std::make_shared<native::TNativeApplication>(options);
}

void RegisterNativeHost(const TNativeHostOptions& options) {
  // The options are captured by value, because the factory runs long after the caller's reference
  // may have ended.
  automation::RegisterProgId("Word.Application", [options] { return CreateNativeApplication(options); });
}

}  // namespace docmill::dochost
