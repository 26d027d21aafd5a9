// The notes and comments of pasted rows: each copy refers to notes and comments of its own,
// copied from the template row's, as the word processor pastes a row.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rows/row_ids.h"
#include "story/story.h"
#include "xml/wordml.h"

namespace docmill::dochost {

void TStory::GiveOwnAnnotations(pugi::xml_node copy, bool ownRows) {
  const std::string idName = fNames->Attribute("id");
  std::map<std::string, std::string> comments;  // a comment's id and its copy's, for its range and reference
  std::vector<pugi::xml_node> stack{copy}, doomed;
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (IsElement(c)) stack.push_back(c);
    const char* local = LocalName(n.name());
    if (!IsNoteOrCommentMark(local)) continue;
    pugi::xml_attribute id = n.attribute(idName.c_str());
    const bool note = std::strstr(local, "noteReference") != nullptr;
    // Rows of another document refer to its parts' ids, which mean nothing here.
    if (!id || !fCopyParts || !ownRows) {
      if (!note) doomed.push_back(n);  // a comment's anchor without its comment
      continue;
    }
    std::string copied;
    if (note) {
      copied = fCopyParts->CopyAnnotation(local[0] == 'f' ? "footnote" : "endnote", id.value());
    } else {
      auto [it, added] = comments.emplace(id.value(), std::string());
      if (added) it->second = fCopyParts->CopyAnnotation("comment", id.value());
      copied = it->second;
    }
    if (!copied.empty()) id = copied.c_str();
    else if (!note) doomed.push_back(n);
  }
  for (pugi::xml_node n : doomed) n.parent().remove_child(n);
}

std::string TStory::CopyNote(const std::string& id) {
  const std::string idName = fNames->Attribute("id");
  pugi::xml_node note;
  long long most = 0;
  for (pugi::xml_node c = fBody.first_child(); c; c = c.next_sibling()) {
    if (!IsElement(c) || !(LocalIs(c, "footnote") || LocalIs(c, "endnote"))) continue;
    pugi::xml_attribute a = c.attribute(idName.c_str());
    most = std::max(most, a.as_llong());
    if (!note && a && id == a.value()) note = c;
  }
  if (!note || most >= INT32_MAX) return {};
  pugi::xml_node copy = fBody.insert_copy_after(note, fBody.last_child());
  const std::string newId = std::to_string(most + 1);
  copy.attribute(idName.c_str()) = newId.c_str();
  bool hasIds = false;
  TRowIds::CleanCopy(copy, &hasIds);
  if (hasIds) fIds.Renumber(copy);
  std::vector<TUnitId> units;
  BuildUnits(copy, units, nullptr);
  fUnits.InsertBefore(fUnits.Count(), units);
  fEdited = true;
  ++fContentVersion;
  fTablesDirty = true;
  return newId;
}

}  // namespace docmill::dochost
