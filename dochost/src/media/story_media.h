// Pictures and links at a selection or a story range (automation::IMedia): drawings and
// hyperlinks written into the story's XML, the media parts and relationships they refer to
// kept by the document. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "docmill/dochost/automation.h"
#include "units/live_position.h"

namespace docmill::dochost {

class TStory;
class TDocumentMedia;
class TPictureObject;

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
  ~TStoryMedia() override;

  void InsertPicture(const automation::TPictureImage& picture) override;
  void InsertHyperlink(const std::string& url, const std::string& text) override;
  bool FindPicture(const std::string& description, int32_t from) override;
  void ReplacePicture(const automation::TPictureImage& picture) override;
  void RemovePicture() override;
  // InsertPicture for a band's filling: the picture is kept as a written value of the pasted
  // row it goes into where the row can keep it so, which writes the same document.
  void FillPicture(const automation::TPictureImage& picture);

 private:
  // The picture's drawing object in this story, its relationship made.
  std::shared_ptr<const TPictureObject> ObjectFor(const automation::TPictureImage& picture);
  // The most a picture in `paragraph`, in `table` (empty for none), may be wide, in EMU (0
  // for no limit known).
  int64_t WidthIn(pugi::xml_node paragraph, pugi::xml_node table);

  std::function<TStory&()> fStory;
  std::function<TStory&()> fMainStory;
  std::function<TDocumentMedia&()> fMedia;
  std::string fPart;
  TLivePosition& fStart;
  TLivePosition& fEnd;
  pugi::xml_document fDrawing;  // an inline picture's XML in the story's prefixes
  std::unordered_map<std::string, std::shared_ptr<const TPictureObject>> fObjects;  // by relationship id
  struct TKnownPicture {
    std::shared_ptr<const TPictureObject> object;
    const char* bytes = nullptr;
    size_t size = 0;
    uint64_t digest = 0;
  };
  std::unordered_map<const automation::TPictureImage*, TKnownPicture> fByPicture;
  // The last cell WidthIn measured, with its table and the story's content version then.
  pugi::xml_node fWidthCell, fWidthTable;
  uint64_t fWidthVersion = 0;
  int64_t fWidth = 0;
};

}  // namespace docmill::dochost
