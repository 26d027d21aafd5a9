/*
 * Ties a package, its main story and its selection together as one open document, from
 * registration in the application's list to saving and closing. Other stories, comments, media and
 * the band filler are made at first use and then kept, and saving writes back just what was used
 * or changed. Most calls pass through Story(), which raises once the document is closed, while the
 * story itself lives on for objects that still refer to it. During a paste the story calls back
 * here for copies of notes and comments.
 */
#include "automation/native_document.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "conversion/converter.h"
#include "docmill/rtl/sysutils.h"
#include "automation/clean_value.h"
#include "automation/native_selection.h"
#include "find/band_fill.h"
#include "rows/row_ids.h"
#include "xml/wordml.h"

namespace docmill::dochost::native {

using namespace automation;

TNativeDocument::TNativeDocument(std::shared_ptr<TAppState> app, std::unique_ptr<TPackage> package,
                                 std::shared_ptr<TStory> story)
    : fApp(std::move(app)), fPackage(std::move(package)), fStory(std::move(story)) {
  fSelection = std::make_unique<TNativeSelection>(*this);
  // Without a package there are no other parts to copy notes or comments from, so the story gets
  // no helper.
  if (fPackage) fStory->SetCopyParts(this);
  fApp->open.push_back(this);
}

TNativeDocument::~TNativeDocument() {
  // The application's list holds a bare pointer to this document; closing removes it before the
  // object is gone.
  if (!fClosed) Close();
  // The clipboard may keep the story alive past its document.
  fStory->SetCopyParts(nullptr);
}

// Asked in the middle of a paste, which must not stop half done: a part the host cannot read
// has no note or comment to copy (a copy then refers to the template row's note, and goes
// without the comment's anchors).
std::string TNativeDocument::CopyAnnotation(const char* kind, const std::string& id) {
  if (std::strcmp(kind, "comment") == 0) return CopyComment(id);
  // A kind of "footnote" gives a type ending in "footnotes+xml", the same one StoryParts builds
  // from "footnotes".
  const std::string type =
      std::string("application/vnd.openxmlformats-officedocument.wordprocessingml.") + kind + "s+xml";
  const std::vector<TStoryPart>* parts = nullptr;
  try {
    parts = &StoryParts();
  } catch (const EAutomationError&) { return {}; }
  for (const TStoryPart& part : *parts)
    if (!part.partName.empty() && fPackage->ContentType(part.partName) == type) return part.story->CopyNote(id);
  return {};
}

std::string TNativeDocument::CopyComment(const std::string& id) {
  // The part is looked for once. If it is absent, unreadable or malformed, an empty document stays
  // in fComments, so later calls find no root, return an empty id and do not read again.
  if (!fComments) {
    fComments = std::make_unique<pugi::xml_document>();
    for (const std::string& name : fPackage->PartNames())
      if (fPackage->ContentType(name) ==
          "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml") {
        fCommentsPart = name;
        try {
          const std::string xml = fPackage->ReadPart(name);
          if (!fComments->load_buffer(xml.data(), xml.size(),
                                      pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata))
            fComments->reset();
        } catch (const EAutomationError&) { fComments->reset(); }
        break;
      }
  }
  pugi::xml_node root = fComments->document_element();
  pugi::xml_node comment;
  long long most = 0;
  auto idOf = [](pugi::xml_node n) {
    for (pugi::xml_attribute a : n.attributes())
      if (std::strcmp(LocalName(a.name()), "id") == 0) return a;
    return pugi::xml_attribute();
  };
  // The loop runs on past the match, since the new id must lie above every id in the part. With
  // ids 0, 3 and 7, copying "3" gives a comment with id "8". Of two comments with the same id the
  // first is copied.
  for (pugi::xml_node c : root.children()) {
    if (!IsElement(c) || !LocalIs(c, "comment")) continue;
    pugi::xml_attribute a = idOf(c);
    most = std::max(most, a.as_llong());
    if (!comment && a && id == a.value()) comment = c;
  }
  // At INT32_MAX the next id would no longer fit 32 bits, so no copy is made.
  if (!comment || most >= INT32_MAX) return {};
  pugi::xml_node copy = root.append_copy(comment);
  const std::string newId = std::to_string(most + 1);
  idOf(copy) = newId.c_str();
  bool hasIds = false;
  TRowIds::CleanCopy(copy, &hasIds);  // paragraph ids are unique in a document
  fCommentsCopied = true;
  return newId;
}

// Names that begin with an underscore are left out. The pointers lead into the story's own
// bookmarks, so use them before the next edit.
std::vector<const TBookmark*> TNativeDocument::VisibleBookmarks() {
  std::vector<const TBookmark*> out;
  for (const auto& [key, b] : Story().Bookmarks())
    if (!b.name.empty() && b.name[0] != '_') out.push_back(&b);
  return out;
}

// Returns the 1-based number, among the visible bookmarks, of the one that starts last among those
// holding the position, or 0 if none does. With 0..50 as number 1 and 10..20 as number 2, position
// 12 gives 2 and position 20 gives 1, as the end is exclusive. An empty bookmark never matches.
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
  // The main story is always first and has an empty part name; CopyAnnotation and SaveAs skip it
  // by that, and the story ranges count on it being number 1.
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
  // The callbacks ask for the story and the selection at each use, so a filler kept from earlier
  // still raises once the document is closed.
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
  // Called only for its check that the document is still open.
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
    if (fCommentsCopied) {
      std::string xml;
      TStringWriter writer(xml);
      fComments->save(writer, "", pugi::format_raw);
      fPackage->SetPart(fCommentsPart, std::move(xml));
    }
    // Only the stories written into are written back; the others stay as they were read.
    for (const TStoryPart& part : fStoryParts)
      if (!part.partName.empty() && part.story->Edited())
        fPackage->SetPart(part.partName, part.story->SerializeToString());
    // The main story is not set on the package like the other parts but handed to Save as a source
    // of its own.
    std::unique_ptr<IPartSource> source = story.Serialize();
    fPackage->Save(path, *source,
                   {.ConversionTimeLimit = fApp->options.ConversionTimeLimit, .Flush = fApp->options.FlushSaves});
  } catch (...) { RethrowAsException<EAutomationError>("Cannot save \"" + path + "\": ", "out of memory"); }
  // The name changes only after a successful save, and it is made absolute so that a later change
  // of working directory does not matter. In /tmp, "out/../a.docx" becomes "/tmp/a.docx"; if no
  // absolute path can be had, the path stays as given.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  fFullName = ec ? path : full.lexically_normal().string();
}

void TNativeDocument::Close() {
  if (fClosed) return;
  // Only the flag is set and the list entry removed; the story is not freed, so ranges still held
  // get an exception from Story() and not a dangling reference.
  fClosed = true;
  auto& open = fApp->open;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

}  // namespace docmill::dochost::native
