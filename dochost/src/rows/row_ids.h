// The ids that copies of a row must not repeat: drawing ids (wp:docPr, pic:cNvPr), unique
// across every part of the document, content controls' w:id, and tracked changes' w:id. A story keeps the next free
// one of each, past every id its own and the other parts use, and renumbers the copies it
// pastes. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace docmill::dochost {

struct TWordNames;

// Whether an element of this local name refers to a note or marks a comment (its range or
// its reference), by the note's or comment's w:id.
bool IsNoteOrCommentMark(const char* local);

class TRowIds {
 public:
  TRowIds() = default;
  explicit TRowIds(const TWordNames& names);

  // Keeps the ids used below `root` from being given to copies.
  void Reserve(pugi::xml_node root);
  // Gives the ids below a copy the next free numbers.
  void Renumber(pugi::xml_node copy);
  // A drawing id no part uses, for a drawing the document did not have.
  uint32_t TakeDrawingId() { return fNextDrawingId++; }
  // Takes out of a copy what must not be repeated and cannot be renumbered: bookmarks,
  // editing permissions, paragraph and text ids. Sets `hasIds` where the copy holds ids that
  // each pasted copy must renumber, or notes and comments it must have its own of.
  static void CleanCopy(pugi::xml_node copy, bool* hasIds);

 private:
  template <class OnDrawing, class OnContentControl, class OnAnnotation>
  void Visit(pugi::xml_node root, OnDrawing&& onDrawing, OnContentControl&& onContentControl,
             OnAnnotation&& onAnnotation) const;

  std::string fSdtPr, fId, fVal, fIdAttribute;  // names in the story's prefixes
  uint32_t fNextDrawingId = 1;
  uint32_t fNextSdtId = 1;
  uint32_t fNextAnnotationId = 1;  // past the ids of tracked changes, bookmarks and comments
};

}  // namespace docmill::dochost
