/*
 * Carries out the selection's reading, writing and clipboard work as story operations on the range
 * between two live positions. A write fetches the story from the document, lets it make the change
 * and then sets both positions from the result, so the selection follows the new content. Cut and
 * Paste exchange content with the application's clipboard as rows, blocks or text.
 */
#include "automation/native_selection.h"

#include <algorithm>

#include "automation/clean_value.h"
#include "docmill/rtl/sysutils.h"
#include "story/story.h"

namespace docmill::dochost::native {

using namespace automation;

TNativeSelection::TNativeSelection(IStoryOwner& doc)
    : fDoc(doc), fStart(doc.Story().Live()), fEnd(doc.Story().Live()), fFind(doc, fStart, fEnd) {}

int32_t TNativeSelection::BookmarkID() { return fDoc.BookmarkNumberAt(fStart.Get()); }

// An empty selection reads the one character after it: at 5..5 the story is asked for 5..6.
std::string TNativeSelection::Text() {
  TStory& story = fDoc.Story();
  const int32_t s = fStart.Get(), e = fEnd.Get();
  return Utf16ToUtf8(story.Text(s, e > s ? e : s + 1));
}

void TNativeSelection::SetText(const std::string& text) {
  TStory& story = fDoc.Story();
  const int32_t start = std::min(fStart.Get(), fEnd.Get()), end = std::max(fStart.Get(), fEnd.Get());
  int32_t newEnd = 0;
  // WriteValue gets the raw text first; CleanValue's form goes in only when it returns false.
  // Either way newEnd tells where the new text ends: a selection 10..14 whose write ends at 13
  // becomes 10..13.
  if (!story.WriteValue(start, end, text, &newEnd)) newEnd = story.ReplaceText(start, end, CleanValue(text));
  Set(start, newEnd);
}

TStoryMedia& TNativeSelection::StoryMedia() {
  if (!fMedia) {
    // The story is looked up at each call instead of being kept, so Story() can still raise once
    // the document is closed.
    auto story = [this]() -> TStory& { return fDoc.Story(); };
    fMedia = std::make_unique<TStoryMedia>(
        story, story, [this]() -> TDocumentMedia& { return fDoc.Media(); }, fDoc.MainPartName(), fStart, fEnd);
  }
  return *fMedia;
}

// Rows win over blocks and blocks over text. An owner with empty text still counts as content: the
// selection is then replaced by nothing instead of raising.
void TNativeSelection::Paste() {
  TStory& story = fDoc.Story();
  TClipboard& clipboard = fDoc.Clipboard();
  if (!clipboard.rows.empty()) {
    int32_t at = story.PasteRows(fStart.Get(), fEnd.Get(), clipboard);
    Set(at, at);
  } else if (!clipboard.blocks.empty()) {
    int32_t at = story.PasteBlocks(std::min(fStart.Get(), fEnd.Get()), clipboard);
    Set(at, at);
  } else if (clipboard.owner || !clipboard.text.empty()) {
    // The story keeps only what a w:t can hold of it (copied cell marks are dropped).
    int32_t at = story.ReplaceText(fStart.Get(), fEnd.Get(), clipboard.text);
    Set(at, at);
  } else {
    throw EAutomationError("Paste: the clipboard is empty");
  }
}

void TNativeSelection::Cut() {
  TStory& story = fDoc.Story();
  TClipboard& clipboard = fDoc.Clipboard();
  pugi::xml_node first, last;
  const int32_t start = fStart.Get(), end = fEnd.Get();
  if (story.WholeRows(start, end, &first, &last)) {
    int32_t at = story.CutRows(first, last, clipboard);
    Set(at, at);
    return;
  }
  // With nothing selected the clipboard keeps what it had.
  if (start == end) return;
  // The text must be read before the story drops it. The clipboard is changed only after
  // ReplaceText returns, so it keeps its old content if that raises.
  std::u16string text = story.Text(start, end);
  story.ReplaceText(start, end, u"");
  clipboard.Clear();
  clipboard.text = text;
  Set(start, start);
}

}  // namespace docmill::dochost::native
