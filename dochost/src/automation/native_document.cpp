#include "automation/native_document.h"

#include <algorithm>
#include <filesystem>

#include "conversion/converter.h"
#include "docmill/rtl/sysutils.h"
#include "automation/clean_value.h"
#include "automation/native_selection.h"
#include "find/band_fill.h"
#include "xml/wordml.h"

namespace docmill::dochost::native {

using namespace automation;

TNativeDocument::TNativeDocument(std::shared_ptr<TAppState> app, std::unique_ptr<TPackage> package,
                                 std::shared_ptr<TStory> story)
    : fApp(std::move(app)), fPackage(std::move(package)), fStory(std::move(story)) {
  fSelection = std::make_unique<TNativeSelection>(*this);
  fApp->open.push_back(this);
}

TNativeDocument::~TNativeDocument() {
  if (!fClosed) Close();
}

std::vector<const TBookmark*> TNativeDocument::VisibleBookmarks() {
  std::vector<const TBookmark*> out;
  for (const auto& [key, b] : Story().Bookmarks())
    if (!b.name.empty() && b.name[0] != '_') out.push_back(&b);
  return out;
}

int32_t TNativeDocument::BookmarkNumberAt(int32_t position) {
  std::vector<const TBookmark*> visible = VisibleBookmarks();
  int32_t best = 0, bestStart = -1;
  for (size_t i = 0; i < visible.size(); ++i) {
    int32_t s, e;
    fStory->BookmarkRange(*visible[i], &s, &e);
    if (s <= position && position < e && s > bestStart) {
      best = static_cast<int32_t>(i) + 1;
      bestStart = s;
    }
  }
  return best;
}

const std::vector<TNativeDocument::TStoryPart>& TNativeDocument::StoryParts() {
  if (!fStoryParts.empty()) return fStoryParts;
  fStoryParts.push_back({std::string(), fStory});
  if (!fPackage) return fStoryParts;
  // In the order of the word processor's story types: footnotes, endnotes, then headers
  // and footers.
  const std::string kinds[] = {"footnotes", "endnotes", "header", "footer"};
  for (const std::string& kind : kinds) {
    const std::string type = "application/vnd.openxmlformats-officedocument.wordprocessingml." + kind + "+xml";
    for (const std::string& name : fPackage->PartNames()) {
      if (fPackage->ContentType(name) != type) continue;
      try {
        fStoryParts.push_back({name, std::make_shared<TStory>(fPackage->ReadPart(name), name, true)});
      } catch (const Exception& e) {
        fStoryParts.clear();  // a later call meets the same part and says so again
        throw EAutomationError(std::string("StoryRanges: ") + e.what());
      }
    }
  }
  return fStoryParts;
}

TClipboard& TNativeDocument::Clipboard() { return fApp->clipboard; }

IBandFill* TNativeDocument::BandFill() {
  if (!fApp->options.BandFill) return nullptr;
  if (!fBandFill)
    fBandFill = MakeBandFill([this]() -> TStory& { return Story(); },
                             [this](int32_t* start, int32_t* end) {
                               *start = fSelection->Start();
                               *end = fSelection->End();
                             },
                             [this](int32_t start, int32_t end) { fSelection->Set(start, end); }, CleanValue,
                             [this](int32_t start, int32_t end, const TPictureImage& picture) {
                               fSelection->Set(start, end);
                               fSelection->StoryMedia().FillPicture(picture);
                               return fSelection->End();
                             });
  return fBandFill.get();
}

TDocumentMedia& TNativeDocument::Media() {
  Story();
  if (!fPackage) throw EAutomationError("The document has no package to hold pictures and links");
  if (!fMedia) fMedia = std::make_unique<TDocumentMedia>(*fPackage);
  return *fMedia;
}

void TNativeDocument::SaveAs(const std::string& path) {
  TStory& story = Story();
  if (!fPackage) throw EAutomationError("The document has no package to save into");
  try {
    if (fMedia) fMedia->Commit();
    // Only the stories written into are written back; the others stay as they were read.
    for (const TStoryPart& part : fStoryParts)
      if (!part.partName.empty() && part.story->Edited())
        fPackage->SetPart(part.partName, part.story->SerializeToString());
    std::unique_ptr<IPartSource> source = story.Serialize();
    fPackage->Save(path, *source,
                   {.ConversionTimeLimit = fApp->options.ConversionTimeLimit, .Flush = fApp->options.FlushSaves});
  } catch (...) { RethrowAsException<EAutomationError>("Cannot save \"" + path + "\": ", "out of memory"); }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  fFullName = ec ? path : full.lexically_normal().string();
}

void TNativeDocument::Close() {
  if (fClosed) return;
  fClosed = true;
  auto& open = fApp->open;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

}  // namespace docmill::dochost::native
