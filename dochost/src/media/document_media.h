// The package's side of pictures and links: one media part per distinct picture, the
// relationships each story part refers to them (and to link targets) by, and the content
// types of the new parts. What a build adds is kept here and written into the package before
// each save. Internal to the document host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "docmill/dochost/automation.h"
#include "package/package.h"

namespace docmill::dochost {

class TDocumentMedia {
 public:
  explicit TDocumentMedia(TPackage& package) : fPackage(package) {}

  // The relationship id by which `part` refers to the media part holding these bytes (made
  // at the first use of the bytes in the document, reused after).
  std::string PictureRelationship(const std::string& part, const automation::TPictureImage& picture);
  // The id of `part`'s external relationship to `url`, one per distinct URL.
  std::string LinkRelationship(const std::string& part, const std::string& url);
  // The style id of the template's character style named Hyperlink, empty when it has none.
  const std::string& HyperlinkStyle();
  // Puts the new media parts, relationships and content types into the package.
  void Commit();

 private:
  struct TMediaPart {
    std::string name;
    std::string bytes;
    std::string extension, contentType;
    // The caller's bytes last found equal to these, so that the same picture handed over
    // again is known without comparing it.
    mutable const char* lastSeen = nullptr;
  };
  size_t MediaIndex(const automation::TPictureImage& picture);
  struct TNewRelationship {
    std::string id, type, target;
    bool external;
  };
  struct TPartRelationships {
    std::set<std::string> ids;                   // every id the part's relationships use
    std::map<std::string, std::string> byMedia;  // media part -> id
    std::map<std::string, std::string> byUrl;
    std::vector<TNewRelationship> added;
    uint32_t next = 1;
  };
  TPartRelationships& RelationshipsOf(const std::string& part);
  std::string NewId(TPartRelationships& rels);
  void CommitRelationships(const std::string& part, const TPartRelationships& rels);
  void CommitContentTypes();

  TPackage& fPackage;
  std::unordered_multimap<uint64_t, size_t> fByDigest;  // digest -> index in fMedia
  std::vector<TMediaPart> fMedia;
  std::set<std::string> fMediaNames;
  std::map<std::string, TPartRelationships> fRelationships;
  bool fStyleRead = false;
  std::string fHyperlinkStyle;
};

}  // namespace docmill::dochost
