/*
 * Gathers the pictures and links that document parts are to show, and writes them into the package
 * in one step. Asking for a picture or a link gives back a relationship id at once, while the
 * media bytes and the new relationships wait in memory. Equal picture bytes under one digest share
 * one media part across the document, whereas relationship ids are kept per part. Commit then sets
 * the media parts, extends each part's relationships and maps the new file extensions in the
 * content types, so relationships asked for after it need another Commit.
 */
#include "media/document_media.h"

#include <pugixml.hpp>

#include "package/part_names.h"
#include "xml/wordml.h"

namespace docmill::dochost {

namespace {

constexpr const char* kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* kHyperlinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

std::string Serialized(const pugi::xml_document& xml) {
  struct TWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } writer;
  // The parser's default options drop the XML declaration; save puts one back because the flags do
  // not suppress it. The raw format adds no indentation or line breaks.
  xml.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.out;
}

// An attribute by its local name, whatever prefix the part gives it.
pugi::xml_attribute AttributeNamed(pugi::xml_node node, const char* local) {
  for (pugi::xml_attribute a : node.attributes())
    if (std::strcmp(LocalName(a.name()), local) == 0) return a;
  // The empty attribute's value() is "", so callers can compare it without checking that it was
  // found.
  return {};
}

}  // namespace

TDocumentMedia::TPartRelationships& TDocumentMedia::RelationshipsOf(const std::string& part) {
  // The relationships part is read only when its part is first asked for. Its ids are taken over
  // so that NewId cannot hand out one of them; when it is absent or does not parse, the set starts
  // empty.
  auto [it, inserted] = fRelationships.try_emplace(part);
  if (inserted) {
    const std::string relsPart = RelationshipsPartOf(part);
    if (fPackage.HasPart(relsPart)) {
      const std::string text = fPackage.ReadPart(relsPart);
      pugi::xml_document rels;
      if (rels.load_buffer(text.data(), text.size()))
        for (pugi::xml_node r : rels.document_element().children()) it->second.ids.insert(r.attribute("Id").value());
    }
  }
  return it->second;
}

// The counter moves on with each try, so an id passed over is not tried again. If the part already
// holds rIdDm1 and next is 1, the result is rIdDm2 and next becomes 3.
std::string TDocumentMedia::NewId(TPartRelationships& rels) {
  std::string id;
  do id = "rIdDm" + std::to_string(rels.next++);
  while (rels.ids.count(id));
  rels.ids.insert(id);
  return id;
}

size_t TDocumentMedia::MediaIndex(const automation::TPictureImage& picture) {
  // A digest of 0 counts as not given, and the bytes are hashed instead.
  const uint64_t digest = picture.Digest ? picture.Digest : std::hash<std::string>{}(picture.Bytes);
  auto [first, last] = fByDigest.equal_range(digest);
  for (auto it = first; it != last; ++it) {
    const TMediaPart& media = fMedia[it->second];
    if (media.lastSeen == picture.Bytes.data() && media.bytes.size() == picture.Bytes.size()) return it->second;
    if (media.bytes == picture.Bytes) {
      media.lastSeen = picture.Bytes.data();
      return it->second;
    }
  }
  std::string name;
  // With two pictures held, the first name tried is docmill3. Both checks are needed: the package
  // does not know names handed out since the last Commit, and fMediaNames does not know the
  // template's own.
  for (size_t n = fMedia.size() + 1;; ++n) {
    name = "word/media/docmill" + std::to_string(n) + "." + picture.Extension;
    if (!fPackage.HasPart(name) && !fMediaNames.count(name)) break;
  }
  fMediaNames.insert(name);
  fMedia.push_back({name, picture.Bytes, picture.Extension, picture.ContentType, picture.Bytes.data()});
  fByDigest.emplace(digest, fMedia.size() - 1);
  return fMedia.size() - 1;
}

// For word/media/docmill1.png the target is media/docmill1.png from a part in word/, and
// /word/media/docmill1.png from elsewhere. A picture used again in the same part gets the id it
// already has.
std::string TDocumentMedia::PictureRelationship(const std::string& part, const automation::TPictureImage& picture) {
  const TMediaPart& media = fMedia[MediaIndex(picture)];
  TPartRelationships& rels = RelationshipsOf(part);
  if (auto found = rels.byMedia.find(media.name); found != rels.byMedia.end()) return found->second;
  // Targets are relative to the part's folder; a part outside word/ names the media part
  // from the package's root.
  const std::string target = FolderOf(part) == "word/" ? media.name.substr(5) : "/" + media.name;
  std::string id = NewId(rels);
  rels.added.push_back({id, kImageType, target, false});
  rels.byMedia.emplace(media.name, id);
  return id;
}

// The URL goes in as the target unchanged, marked external. The same URL in another part gets a
// relationship of its own, since an id holds only within its part.
std::string TDocumentMedia::LinkRelationship(const std::string& part, const std::string& url) {
  TPartRelationships& rels = RelationshipsOf(part);
  if (auto found = rels.byUrl.find(url); found != rels.byUrl.end()) return found->second;
  std::string id = NewId(rels);
  rels.added.push_back({id, kHyperlinkType, url, true});
  rels.byUrl.emplace(url, id);
  return id;
}

const std::string& TDocumentMedia::HyperlinkStyle() {
  if (fStyleRead) return fHyperlinkStyle;
  // Set before the reading, so a missing or malformed styles part is not tried again on the next
  // call.
  fStyleRead = true;
  const std::string stylesPart = "word/styles.xml";
  if (!fPackage.HasPart(stylesPart)) return fHyperlinkStyle;
  const std::string text = fPackage.ReadPart(stylesPart);
  pugi::xml_document styles;
  if (!styles.load_buffer(text.data(), text.size())) return fHyperlinkStyle;
  for (pugi::xml_node style : styles.document_element().children()) {
    if (!LocalIs(style, "style") || std::strcmp(AttributeNamed(style, "type").value(), "character") != 0) continue;
    for (pugi::xml_node c : style.children())
      if (LocalIs(c, "name") && SameText(AttributeNamed(c, "val").value(), "hyperlink")) {
        fHyperlinkStyle = AttributeNamed(style, "styleId").value();
        return fHyperlinkStyle;
      }
  }
  return fHyperlinkStyle;
}

void TDocumentMedia::CommitRelationships(const std::string& part, const TPartRelationships& rels) {
  if (rels.added.empty()) return;
  const std::string relsPart = RelationshipsPartOf(part);
  pugi::xml_document xml;
  std::string text;
  if (fPackage.HasPart(relsPart)) text = fPackage.ReadPart(relsPart);
  if (text.empty() || !xml.load_buffer(text.data(), text.size()) || !xml.document_element()) {
    // Clears whatever a failed parse left behind, so that the new root is the only one.
    xml.reset();
    xml.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
    xml.append_child("Relationships").append_attribute("xmlns") = kRelationshipsNs;
  }
  pugi::xml_node root = xml.document_element();
  // A save after another one finds what the earlier one added already there.
  std::set<std::string> present;
  for (pugi::xml_node r : root.children()) present.insert(r.attribute("Id").value());
  for (const TNewRelationship& r : rels.added) {
    if (present.count(r.id)) continue;
    pugi::xml_node node = root.append_child("Relationship");
    node.append_attribute("Id") = r.id.c_str();
    node.append_attribute("Type") = r.type.c_str();
    node.append_attribute("Target") = r.target.c_str();
    // Without this mode the target would be taken for a part inside the package.
    if (r.external) node.append_attribute("TargetMode") = "External";
  }
  fPackage.SetPart(relsPart, Serialized(xml));
}

void TDocumentMedia::CommitContentTypes() {
  if (fMedia.empty()) return;
  const std::string part = "[Content_Types].xml";
  const std::string text = fPackage.ReadPart(part);
  pugi::xml_document types;
  // A relationships part can be started anew, but this one also types the template's other parts,
  // so a fresh one would lose them.
  if (!types.load_buffer(text.data(), text.size()))
    throw automation::EAutomationError("[Content_Types].xml is malformed");
  pugi::xml_node root = types.document_element();
  // An extension the template maps already keeps its mapping (a second Default for it would
  // make the package invalid); a part the template overrides cannot be one of ours.
  std::set<std::string> extensions;
  for (const TMediaPart& m : fMedia) extensions.insert(m.extension);
  for (pugi::xml_node d : root.children())
    if (LocalIs(d, "Default")) extensions.erase(Lower(d.attribute("Extension").value()));
  if (extensions.empty()) return;
  for (const TMediaPart& m : fMedia) {
    if (!extensions.count(m.extension)) continue;
    // One Default serves all parts with the extension: of two png pictures, only the first adds
    // it.
    extensions.erase(m.extension);
    pugi::xml_node node = root.prepend_child("Default");
    node.append_attribute("Extension") = m.extension.c_str();
    node.append_attribute("ContentType") = m.contentType.c_str();
  }
  fPackage.SetPart(part, Serialized(types));
}

void TDocumentMedia::Commit() {
  // Parts set by an earlier Commit are already there and are not written again.
  for (const TMediaPart& m : fMedia)
    if (!fPackage.HasPart(m.name)) fPackage.SetPart(m.name, m.bytes);
  for (const auto& [part, rels] : fRelationships) CommitRelationships(part, rels);
  CommitContentTypes();
}

}  // namespace docmill::dochost
