// Drawing ids are matched by local name, as drawings come in the DrawingML namespaces under
// any prefix; content controls are the story's own elements, in its prefix.
#include "rows/row_ids.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "xml/wordml.h"

namespace docmill::dochost {

TRowIds::TRowIds(const TWordNames& names)
    : fSdtPr(names.Name("sdtPr")),
      fId(names.Name("id")),
      fVal(names.Attribute("val")),
      fIdAttribute(names.Attribute("id")) {}

namespace {

// The tracked changes, whose w:id each copy must have of its own (a move's range start and
// end share theirs).
bool IsRevision(const char* local) {
  static constexpr const char* kRevisions[] = {"ins",
                                               "del",
                                               "moveFrom",
                                               "moveTo",
                                               "moveFromRangeStart",
                                               "moveFromRangeEnd",
                                               "moveToRangeStart",
                                               "moveToRangeEnd",
                                               "rPrChange",
                                               "pPrChange",
                                               "sectPrChange",
                                               "tblPrChange",
                                               "trPrChange",
                                               "tcPrChange",
                                               "tblGridChange",
                                               "tblPrExChange",
                                               "numberingChange",
                                               "cellIns",
                                               "cellDel",
                                               "cellMerge"};
  for (const char* name : kRevisions)
    if (std::strcmp(local, name) == 0) return true;
  return false;
}

// The other annotations that share the tracked changes' ids in the word processor's files.
bool IsAnnotation(const char* local) {
  return IsRevision(local) || std::strcmp(local, "bookmarkStart") == 0 || std::strcmp(local, "bookmarkEnd") == 0 ||
         std::strncmp(local, "comment", 7) == 0;
}

}  // namespace

bool IsNoteOrCommentMark(const char* local) {
  return std::strcmp(local, "footnoteReference") == 0 || std::strcmp(local, "endnoteReference") == 0 ||
         std::strcmp(local, "commentRangeStart") == 0 || std::strcmp(local, "commentRangeEnd") == 0 ||
         std::strcmp(local, "commentReference") == 0;
}

template <class OnDrawing, class OnContentControl, class OnAnnotation>
void TRowIds::Visit(pugi::xml_node root, OnDrawing&& onDrawing, OnContentControl&& onContentControl,
                    OnAnnotation&& onAnnotation) const {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    const char* local = LocalName(n.name());
    if (std::strcmp(local, "docPr") == 0 || std::strcmp(local, "cNvPr") == 0) {
      if (pugi::xml_attribute id = n.attribute("id")) onDrawing(id);
    } else if (SameName(n.name(), fSdtPr)) {
      if (pugi::xml_node id = n.child(fId.c_str())) onContentControl(id);
    } else if (IsAnnotation(local)) {
      if (pugi::xml_attribute id = n.attribute(fIdAttribute.c_str())) onAnnotation(local, id);
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) stack.push_back(c);
  }
}

void TRowIds::Reserve(pugi::xml_node root) {
  Visit(
      root, [&](pugi::xml_attribute id) { fNextDrawingId = std::max(fNextDrawingId, id.as_uint() + 1); },
      [&](pugi::xml_node id) {
        fNextSdtId = std::max<uint32_t>(fNextSdtId, static_cast<uint32_t>(id.attribute(fVal.c_str()).as_int()) + 1);
      },
      [&](const char*, pugi::xml_attribute id) {
        fNextAnnotationId = std::max<uint32_t>(fNextAnnotationId, static_cast<uint32_t>(std::max(id.as_int(), 0)) + 1);
      });
}

void TRowIds::Renumber(pugi::xml_node copy) {
  std::map<std::string, uint32_t> revisions;  // the copy's old ids and their new ones
  Visit(
      copy, [&](pugi::xml_attribute id) { id = fNextDrawingId++; },
      [&](pugi::xml_node id) { id.attribute(fVal.c_str()) = fNextSdtId++; },
      [&](const char* local, pugi::xml_attribute id) {
        if (!IsRevision(local)) return;
        auto [it, added] = revisions.emplace(id.value(), fNextAnnotationId);
        if (added) ++fNextAnnotationId;
        id = it->second;
      });
}

void TRowIds::CleanCopy(pugi::xml_node copy, bool* hasIds) {
  std::vector<pugi::xml_node> stack{copy}, doomed;
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    const char* local = LocalName(n.name());
    if (std::strcmp(local, "bookmarkStart") == 0 || std::strcmp(local, "bookmarkEnd") == 0 ||
        std::strcmp(local, "permStart") == 0 || std::strcmp(local, "permEnd") == 0) {
      doomed.push_back(n);
      continue;
    }
    if (std::strcmp(local, "docPr") == 0 || std::strcmp(local, "cNvPr") == 0 || std::strcmp(local, "sdtPr") == 0 ||
        IsRevision(local) || IsNoteOrCommentMark(local))
      *hasIds = true;
    for (pugi::xml_attribute a = n.first_attribute(); a;) {
      pugi::xml_attribute next = a.next_attribute();
      if (EndsWith(a.name(), ":paraId") || EndsWith(a.name(), ":textId")) n.remove_attribute(a);
      a = next;
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) stack.push_back(c);
  }
  for (pugi::xml_node n : doomed) n.parent().remove_child(n);
}

}  // namespace docmill::dochost
