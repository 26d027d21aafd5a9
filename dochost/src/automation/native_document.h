// The native host's document and the state its application shares with its documents. The
// application owns its clipboard and its list of open documents; a document owns its package,
// its story and its selection; the objects it hands out (ranges, bookmarks, tables) hold it
// alive. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "automation/story_owner.h"
#include "media/document_media.h"
#include "package/package.h"
#include "story/story.h"

namespace docmill::dochost::native {

using namespace automation;

class TNativeDocument;

struct TAppState {
  TNativeHostOptions options;
  TClipboard clipboard;
  std::vector<TNativeDocument*> open;
};

class TNativeSelection;

class TNativeDocument : public IDocument,
                        public IStoryOwner,
                        private IRowCopyParts,
                        public std::enable_shared_from_this<TNativeDocument> {
 public:
  TNativeDocument(std::shared_ptr<TAppState> app, std::unique_ptr<TPackage> package, std::shared_ptr<TStory> story);
  ~TNativeDocument() override;

  std::shared_ptr<IRange> Range() override;
  std::shared_ptr<IRange> RangeOf(int32_t start, int32_t end) override;
  std::shared_ptr<IBookmarks> Bookmarks() override;
  std::shared_ptr<ITables> Tables() override;
  void SaveAs(const std::string& path) override;
  void Close() override;
  std::string FullName() override { return fFullName; }

  TStory& Story() override {
    if (fClosed) throw EAutomationError("The document has been closed");
    return *fStory;
  }
  TNativeSelection& Selection() { return *fSelection; }
  TAppState& App() { return *fApp; }
  TClipboard& Clipboard() override;
  bool Closed() const { return fClosed; }
  std::shared_ptr<IRange> MakeRange(std::function<void(int32_t*, int32_t*)> resolve);
  std::shared_ptr<ITables> MakeTables(std::function<std::vector<pugi::xml_node>()> list);
  std::shared_ptr<ITable> MakeTable(pugi::xml_node table);
  std::shared_ptr<IStoryRanges> StoryRanges() override;
  IBandFill* BandFill() override;
  std::vector<TTextBox> TextBoxes() override;
  // The main story, then the other stories, read from their parts at the first call.
  struct TStoryPart {
    std::string partName;  // empty for the main story
    std::shared_ptr<TStory> story;
  };
  const std::vector<TStoryPart>& StoryParts();
  int32_t BookmarkNumberAt(int32_t position) override;
  std::vector<const TBookmark*> VisibleBookmarks();
  // The pictures and links this document's stories were given (made at the first).
  TDocumentMedia& Media() override;
  std::string MainPartName() const override { return fPackage ? fPackage->MainPartName() : "word/document.xml"; }

 private:
  std::shared_ptr<TAppState> fApp;
  std::unique_ptr<TPackage> fPackage;
  std::shared_ptr<TStory> fStory;
  std::unique_ptr<TNativeSelection> fSelection;
  std::unique_ptr<IBandFill> fBandFill;
  std::unique_ptr<TDocumentMedia> fMedia;
  std::vector<TStoryPart> fStoryParts;
  std::string fFullName;
  bool fClosed = false;
  // The comments part as pasted rows' copies of comments left it (read at the first), and
  // whether they changed it.
  std::unique_ptr<pugi::xml_document> fComments;
  std::string fCommentsPart;
  bool fCommentsCopied = false;

  std::string CopyAnnotation(const char* kind, const std::string& id) override;
  std::string CopyComment(const std::string& id);
};

}  // namespace docmill::dochost::native
