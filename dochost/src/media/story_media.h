// Pictures and links at a selection or a story range (automation::IMedia): drawings and
// hyperlinks written into the story's XML, the media parts and relationships they refer to
// kept by the document. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <string>

#include "docmill/dochost/automation.h"
#include "units/live_position.h"

namespace docmill::dochost {

class TStory;
class TDocumentMedia;

class TStoryMedia : public automation::IMedia {
 public:
  // `story` gives the story (raising once its document is closed), `mainStory` the main
  // one, whose ids and page setup every story shares; `part` is the story's part name.
  TStoryMedia(std::function<TStory&()> story, std::function<TStory&()> mainStory,
              std::function<TDocumentMedia&()> media, std::string part, TLivePosition& start, TLivePosition& end)
      : fStory(std::move(story)),
        fMainStory(std::move(mainStory)),
        fMedia(std::move(media)),
        fPart(std::move(part)),
        fStart(start),
        fEnd(end) {}

  void InsertPicture(const automation::TPictureImage& picture) override;
  void InsertHyperlink(const std::string& url, const std::string& text) override;
  bool FindPicture(const std::string& description, int32_t from) override;
  void ReplacePicture(const automation::TPictureImage& picture) override;
  void RemovePicture() override;

 private:
  std::function<TStory&()> fStory;
  std::function<TStory&()> fMainStory;
  std::function<TDocumentMedia&()> fMedia;
  std::string fPart;
  TLivePosition& fStart;
  TLivePosition& fEnd;
  pugi::xml_document fDrawing;  // an inline picture's XML in the story's prefixes
};

}  // namespace docmill::dochost
