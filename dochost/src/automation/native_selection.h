// The native host's selection in a document's main story: two live positions and the Find
// that moves them. Owned by its document. Internal to the document host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "docmill/dochost/automation.h"
#include "units/live_position.h"
#include "automation/native_find.h"
#include "automation/story_owner.h"
#include "media/story_media.h"

namespace docmill::dochost::native {

using namespace automation;

class TNativeSelection : public ISelection {
 public:
  explicit TNativeSelection(IStoryOwner& doc);

  int32_t Start() override { return fStart.Get(); }
  int32_t End() override { return fEnd.Get(); }
  void Set(int32_t start, int32_t end) {
    fStart.Set(start);
    fEnd.Set(end);
  }
  std::string Text() override;
  void SetText(const std::string& text) override;
  void Collapse(int32_t direction) override {
    if (direction == wdCollapseStart) fEnd.Set(fStart.Get());
    else fStart.Set(fEnd.Get());
  }
  int32_t BookmarkID() override;
  void Paste() override;
  void Cut() override;
  IFind& Find() override { return fFind; }
  IMedia* Media() override { return &StoryMedia(); }
  TStoryMedia& StoryMedia();

 private:
  IStoryOwner& fDoc;
  TLivePosition fStart;
  TLivePosition fEnd;
  TNativeFind fFind;  // after the positions it moves
  std::unique_ptr<TStoryMedia> fMedia;
};

}  // namespace docmill::dochost::native
