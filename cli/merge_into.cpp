/*
 * Joins several .docx documents into one by appending the body of each later document to the first
 * one's, each on a new page. The first document supplies the package: the others must hold the
 * same parts, and only main text and notes may differ, so relationship ids inside copied nodes
 * still resolve. Copied nodes get fresh bookmark, drawing and note ids from counters that run
 * through the whole join, and thus documents are handled strictly in order. The archive is built
 * in memory and the target is touched only at the end, so a refusal leaves an existing target as
 * it was.
 */
#include "merge_into.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "docmill/rtl/sysutils.h"
#include "texts.h"

namespace docmill::cli {
namespace {

namespace fs = std::filesystem;

// Whitespace-only text is kept when it is the sole child, so a run such as <w:t> </w:t> does not
// lose its space. The XML declaration is kept as a node, so saving writes it back with its own
// attributes instead of a generated one.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration;

// Discarding closes an archive without writing anything back, which suits inputs that are opened
// read-only.
struct TZipClose {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using TZip = std::unique_ptr<zip_t, TZipClose>;

[[noreturn]] void Refuse(const std::string& what) {
  throw Exception(TrFormat("The documents are not joined: {}", what));
}

// One document of the merge as read: its archive, kept open while the joined one is written,
// and the parts the joining changes.
struct TDocument {
  std::string path;
  TZip zip;
  std::string mainPart, footnotesPart, endnotesPart;

  // Returns the whole unpacked part. A failed read (-1) and a short one both miss the size
  // comparison, and the entry is closed before that check can throw.
  std::string Read(const std::string& name) const {
    zip_stat_t st;
    if (zip_stat(zip.get(), name.c_str(), 0, &st) != 0) Refuse(TrFormat("\"{}\" has no part \"{}\"", path, name));
    std::string out(static_cast<size_t>(st.size), '\0');
    zip_file_t* file = zip_fopen(zip.get(), name.c_str(), 0);
    if (!file) Refuse(TrFormat("the part \"{}\" of \"{}\" cannot be read", name, path));
    const zip_int64_t n = zip_fread(file, out.data(), out.size());
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(out.size())) Refuse(TrFormat("the part \"{}\" of \"{}\" is damaged", name, path));
    return out;
  }
  void Parse(const std::string& name, pugi::xml_document& xml) const {
    const std::string text = Read(name);
    if (!xml.load_buffer(text.data(), text.size(), kParse))
      Refuse(TrFormat("the part \"{}\" of \"{}\" is not XML", name, path));
  }
};

// Keeps the trailing slash, so a name can be appended directly: "word/document.xml" gives "word/",
// and a part at the root gives an empty string.
std::string FolderOf(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The main part through _rels/.rels, and its footnotes and endnotes through its relationships.
void FindParts(TDocument& doc) {
  pugi::xml_document rels;
  doc.Parse("_rels/.rels", rels);
  // Relationship types are compared by their last segment, so the differing URI prefixes of the
  // transitional and strict formats both match. Archive entries have no leading slash, hence
  // "/word/document.xml" becomes "word/document.xml".
  for (auto rel : rels.document_element().children("Relationship"))
    if (EndsWith(rel.attribute("Type").value(), "/officeDocument")) {
      std::string target = rel.attribute("Target").value();
      doc.mainPart = !target.empty() && target[0] == '/' ? target.substr(1) : target;
    }
  if (doc.mainPart.empty()) Refuse(TrFormat("\"{}\" has no main text", doc.path));
  const std::string folder = FolderOf(doc.mainPart);
  // A part's relationships sit in a _rels folder beside it: "word/document.xml" leads to
  // "word/_rels/document.xml.rels".
  const std::string mainRels = folder + "_rels/" + doc.mainPart.substr(folder.size()) + ".rels";
  zip_stat_t st;
  // Without relationships there can be no notes, and the two note names stay empty, which TNotes
  // reads as "none".
  if (zip_stat(doc.zip.get(), mainRels.c_str(), 0, &st) != 0) return;
  pugi::xml_document partRels;
  doc.Parse(mainRels, partRels);
  for (auto rel : partRels.document_element().children("Relationship")) {
    std::string target = rel.attribute("Target").value();
    // A target without a leading slash is relative to the main part's folder: "footnotes.xml"
    // becomes "word/footnotes.xml".
    std::string name = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    if (EndsWith(rel.attribute("Type").value(), "/footnotes")) doc.footnotesPart = name;
    if (EndsWith(rel.attribute("Type").value(), "/endnotes")) doc.endnotesPart = name;
  }
}

TDocument OpenDocument(const std::string& path) {
  int error = 0;
  TDocument doc;
  doc.path = path;
  doc.zip.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!doc.zip) Refuse(TrFormat("\"{}\" does not open as a .docx", path));
  FindParts(doc);
  return doc;
}

// Inserts `child` into `parent` before the first child whose name is not in `before` (the
// names the schema puts ahead of it).
pugi::xml_node InsertInOrder(pugi::xml_node parent, const char* child, std::initializer_list<const char*> before) {
  pugi::xml_node at = parent.first_child();
  // Stops at the first child not listed or at the end. In the latter case the node is null and the
  // new child is appended.
  while (at && std::any_of(before.begin(), before.end(), [&](const char* n) { return std::strcmp(at.name(), n) == 0; }))
    at = at.next_sibling();
  return at ? parent.insert_child_before(child, at) : parent.append_child(child);
}

// The schema wants w:pPr as the paragraph's first child, so a missing one is prepended rather than
// appended.
pugi::xml_node PPr(pugi::xml_node paragraph) {
  pugi::xml_node pPr = paragraph.child("w:pPr");
  return pPr ? pPr : paragraph.prepend_child("w:pPr");
}

// Every element under `root` (itself included), depth first.
template <class Visit>
void Walk(pugi::xml_node root, Visit&& visit) {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() != pugi::node_element) continue;
    visit(node);
    // Children are pushed last to first, so the first one is popped next and nodes are visited in
    // document order. They are pushed after the visit, so a visitor may change the node's
    // attributes freely.
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) stack.push_back(child);
  }
}

// Notes of one kind (footnotes or endnotes) gathered from every document under new ids.
class TNotes {
 public:
  TNotes(const char* element, const char* reference) : fElement(element), fReference(reference) {}
  // Loads the first document's notes as the base that later ones are appended to. Without such a
  // part fPart stays empty, and Take then refuses any document that refers to notes.
  void Start(const TDocument& first, const std::string& part) {
    if (part.empty()) return;
    fPart = part;
    first.Parse(part, fXml);
    // New ids start above the largest in use and never below 1: notes -1, 0, 1 and 2 give 3, while
    // -1 and 0 alone give 1.
    for (auto note : fXml.document_element().children(fElement))
      fNext = std::max(fNext, note.attribute("w:id").as_llong() + 1);
    fNext = std::max<long long>(fNext, 1);
  }
  // Moves the notes `nodes` refer to out of `doc`'s notes into the joined ones, under new ids.
  void Take(const TDocument& doc, const std::string& part, const std::vector<pugi::xml_node>& references) {
    if (references.empty()) return;
    if (fPart.empty() || part.empty()) Refuse(TrFormat("\"{}\" has notes, and the first document none", doc.path));
    pugi::xml_document notes;
    doc.Parse(part, notes);
    std::map<std::string, pugi::xml_node> byId;
    for (auto note : notes.document_element().children(fElement)) byId[note.attribute("w:id").value()] = note;
    // Old id to new id, for this document only, since the next document's ids start over. A note
    // referred to twice is copied once and both references get the same new id.
    std::map<std::string, long long> renamed;
    for (pugi::xml_node reference : references) {
      const std::string id = reference.attribute("w:id").value();
      auto known = renamed.find(id);
      if (known == renamed.end()) {
        auto note = byId.find(id);
        if (note == byId.end()) Refuse(TrFormat("\"{}\" has no note {}", doc.path, id));
        // Appended at the end in order of first reference. With fNext at 3, the first note
        // referred to becomes 3 and the next one 4, both in the note and in the reference.
        pugi::xml_node copy = fXml.document_element().append_copy(note->second);
        copy.attribute("w:id").set_value(fNext);
        Walk(copy, [](pugi::xml_node node) {  // the first document's note keeps them
          node.remove_attribute("w14:paraId");
          node.remove_attribute("w14:textId");
        });
        known = renamed.emplace(id, fNext++).first;
      }
      reference.attribute("w:id").set_value(known->second);
    }
  }
  const char* Reference() const { return fReference; }
  bool Used() const { return !fPart.empty(); }
  const std::string& Part() const { return fPart; }
  std::string Text() const {
    struct TWriter : pugi::xml_writer {
      std::string out;
      void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    // Raw format adds no indentation or line breaks, which could otherwise become extra whitespace
    // in the document's text.
    fXml.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.out;
  }

 private:
  const char* fElement;
  const char* fReference;
  std::string fPart;
  pugi::xml_document fXml;
  long long fNext = 1;
};

std::string Serialize(const pugi::xml_document& xml) {
  struct TWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  } writer;
  xml.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.out;
}

// The parts besides the main text and the notes must be the first document's, byte for byte
// as the size and checksum tell.
void CheckSameParts(const TDocument& first, const TDocument& doc) {
  const zip_int64_t count = zip_get_num_entries(first.zip.get(), 0);
  // An equal entry count, together with finding each of the first document's names below, rules
  // out extra parts in either archive. Entries are looked up by name, so their order may differ.
  if (zip_get_num_entries(doc.zip.get(), 0) != count)
    Refuse(TrFormat("\"{}\" has other parts than the first document", doc.path));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t a, b;
    zip_stat_index(first.zip.get(), static_cast<zip_uint64_t>(i), 0, &a);
    if (zip_stat(doc.zip.get(), a.name, 0, &b) != 0) Refuse(TrFormat("\"{}\" has no part \"{}\"", doc.path, a.name));
    const std::string name = a.name;
    // These parts must exist in both archives but may differ in content, because the join merges
    // them itself.
    if (name == first.mainPart || name == first.footnotesPart || name == first.endnotesPart) continue;
    if (a.size != b.size || a.crc != b.crc)
      Refuse(
          TrFormat("the part \"{}\" of \"{}\" differs from the first document's (headers filled per record, "
                   "for instance): such documents are written each to its own file (--out)",
                   name, doc.path));
  }
}

// Writes `bytes` to `target`: an unnamed file in its folder, named only once it is complete.
void WriteAtomically(const std::string& target, const std::string& bytes) {
  const fs::path path(target);
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto fail = [&](const std::string& cause) { throw Exception(TrFormat("Cannot write \"{}\": {}", target, cause)); };
  // An unnamed file vanishes by itself if the process dies midway. It must be in the target's own
  // folder, since neither a link nor a rename can cross file systems.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  std::string named;
  if (fd < 0) {
    // Where unnamed files are not available, a hidden named one is made instead; a non-empty
    // `named` tells the later steps which case holds.
    named = (folder / ("." + path.filename().string() + ".docmill-join-XXXXXX")).string();
    fd = mkostemp(named.data(), O_CLOEXEC);
  }
  if (fd < 0) fail(std::strerror(errno));
  // Holds references, so it acts on the values at scope exit: it closes the descriptor and removes
  // the temporary name on any failure, including a name given later by linkat.
  struct TClose {
    int& fd;
    std::string& named;
    ~TClose() {
      if (fd >= 0) ::close(fd);
      if (!named.empty()) ::unlink(named.c_str());
    }
  } guard{fd, named};
  // A write may take only part of the bytes, so each round goes on from where the last one
  // stopped; an interrupted call is simply repeated.
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(std::strerror(errno));
    at += static_cast<size_t>(n);
  }
  // The mask can only be read by setting it, so it is put back at once. The mode is then what an
  // ordinarily created file would get, whereas mkostemp makes its file 0600: mask 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (fsync(fd) != 0) fail(std::strerror(errno));
  // linkat cannot replace an existing file, so the unnamed file first gets a temporary name and
  // rename then swaps it in. A name already taken leads to another try with a new number; any
  // other error ends the write.
  if (named.empty()) {
    std::mt19937_64 random(std::random_device{}());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
      // Cutting the file name to 200 bytes leaves room for the prefix and suffix within the usual
      // 255-byte limit on names.
      std::string name = (folder / ("." + path.filename().string().substr(0, 200) + ".docmill-join-" +
                                    std::to_string(random() % 1000000000)))
                             .string();
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) named = name;
      else if (errno != EEXIST) fail(std::strerror(errno));
    }
  }
  if (::rename(named.c_str(), target.c_str()) != 0) fail(std::strerror(errno));
  // The temporary name is gone after the rename, so the guard must not try to unlink it.
  named.clear();
}

}  // namespace

// The documents are joined in the order given, and a single one is still renumbered and repacked.
void JoinDocuments(const std::vector<std::string>& documents, const std::string& target) {
  if (documents.empty()) Refuse(Tr("there is no document"));
  TDocument first = OpenDocument(documents.front());
  pugi::xml_document joined;
  first.Parse(first.mainPart, joined);
  pugi::xml_node body = joined.document_element().child("w:body");
  if (!body) Refuse(TrFormat("\"{}\" has no w:body", first.path));
  // The body-level w:sectPr has to stay the body's last child. It serves as the fixed insertion
  // point for all copies, so one is created if the body does not end with it.
  pugi::xml_node finalSection = body.last_child();
  if (std::strcmp(finalSection.name(), "w:sectPr") != 0) finalSection = body.append_child("w:sectPr");
  // With headers or footers each document gets a section of its own; otherwise a page break on its
  // first paragraph is enough.
  const bool sectionBreaks = finalSection.child("w:headerReference") || finalSection.child("w:footerReference");

  TNotes footnotes("w:footnote", "w:footnoteReference"), endnotes("w:endnote", "w:endnoteReference");
  footnotes.Start(first, first.footnotesPart);
  endnotes.Start(first, first.endnotesPart);

  // Drawing ids count on from the largest any shared part uses.
  long long drawingId = 0;
  {
    const zip_int64_t count = zip_get_num_entries(first.zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const std::string name = zip_get_name(first.zip.get(), static_cast<zip_uint64_t>(i), 0);
      // The main part is left out because renumber gives its drawings new ids anyway.
      if (name == first.mainPart || !EndsWith(name, ".xml")) continue;
      const std::string text = first.Read(name);
      // A plain text scan instead of a parse. The id must come before the tag's closing '>', so an
      // id of a later element is not taken; the 5 skips the characters of ` id="`, and atoll stops
      // at the closing quote.
      for (size_t at = text.find("docPr "); at != std::string::npos; at = text.find("docPr ", at + 1)) {
        size_t id = text.find(" id=\"", at);
        if (id != std::string::npos && id < text.find('>', at))
          drawingId = std::max(drawingId, std::atoll(text.c_str() + id + 5));
      }
    }
  }
  long long bookmarkId = 0;
  std::set<std::string> bookmarkNames;

  // Renumbers what must stay unique in the nodes of document `number` (from 1).
  auto renumber = [&](const std::vector<pugi::xml_node>& nodes, size_t number, const TDocument& doc) {
    std::vector<pugi::xml_node> footnoteRefs, endnoteRefs;
    // Fixed before the walk, because bookmarkId moves during it and a bookmark's start and end
    // must be shifted equally. If the first document uses 0 to 4, the second one's 0 to 4 become 5
    // to 9.
    const long long bookmarkOffset = bookmarkId;
    for (pugi::xml_node top : nodes) {
      Walk(top, [&](pugi::xml_node node) {
        const char* name = node.name();
        if (std::strcmp(name, "w:bookmarkStart") == 0 || std::strcmp(name, "w:bookmarkEnd") == 0) {
          pugi::xml_attribute id = node.attribute("w:id");
          const long long fresh = id.as_llong() + bookmarkOffset;
          id.set_value(fresh);
          bookmarkId = std::max(bookmarkId, fresh + 1);
          if (pugi::xml_attribute bookmark = node.attribute("w:name")) {
            std::string unique = bookmark.value();
            // A name already taken gets the document's number: "Total" in document 2 becomes
            // "Total_2", and "Total_2_2" if that is taken too. The cut to 30 keeps room for the
            // suffix under Word's limit of 40 characters.
            for (int n = 1; !bookmarkNames.insert(unique).second; ++n)
              unique = std::string(bookmark.value()).substr(0, 30) + "_" + std::to_string(number) +
                       (n > 1 ? "_" + std::to_string(n) : "");
            bookmark.set_value(unique.c_str());
          }
        } else if (std::strcmp(name, "wp:docPr") == 0) {
          node.attribute("id").set_value(++drawingId);
        } else if (std::strcmp(name, footnotes.Reference()) == 0) {
          footnoteRefs.push_back(node);
        } else if (std::strcmp(name, endnotes.Reference()) == 0) {
          endnoteRefs.push_back(node);
        }
        // Paragraph ids are for one document's own paragraphs; the copies go without them.
        if (number > 1) {
          node.remove_attribute("w14:paraId");
          node.remove_attribute("w14:textId");
        }
      });
    }
    // The notes are taken after the walk, when the references are gathered in text order. The
    // first document's notes are already in place.
    if (number > 1) {
      footnotes.Take(doc, doc.footnotesPart, footnoteRefs);
      endnotes.Take(doc, doc.endnotesPart, endnoteRefs);
    }
  };

  std::vector<pugi::xml_node> firstNodes;
  for (pugi::xml_node node = body.first_child(); node && node != finalSection; node = node.next_sibling())
    firstNodes.push_back(node);
  renumber(firstNodes, 1, first);

  for (size_t i = 1; i < documents.size(); ++i) {
    TDocument doc = OpenDocument(documents[i]);
    // The same main part name is needed because CheckSameParts skips parts by the first document's
    // names, and the joined text is stored under that name.
    if (doc.mainPart != first.mainPart) Refuse(TrFormat("\"{}\" is not made from the same template", doc.path));
    CheckSameParts(first, doc);
    pugi::xml_document xml;
    doc.Parse(doc.mainPart, xml);
    pugi::xml_node from = xml.document_element().child("w:body");
    std::vector<pugi::xml_node> copies;
    for (pugi::xml_node node = from.first_child(); node; node = node.next_sibling())
      if (std::strcmp(node.name(), "w:sectPr") != 0) copies.push_back(body.insert_copy_before(node, finalSection));
    if (copies.empty()) continue;
    renumber(copies, i + 1, doc);
    if (sectionBreaks) {
      // The previous letter ends its own section, a copy of the template's that starts a page.
      pugi::xml_node last = copies.front().previous_sibling();
      // Only a paragraph can carry a section break, so after a table, or when nothing precedes the
      // copies, an empty paragraph is added to hold it.
      if (!last || std::strcmp(last.name(), "w:p") != 0) last = body.insert_child_before("w:p", copies.front());
      pugi::xml_node pPr = PPr(last);
      pPr.remove_child("w:sectPr");
      pugi::xml_node change = pPr.child("w:pPrChange");
      // The schema puts w:sectPr right before w:pPrChange, which must stay last in the paragraph's
      // properties.
      pugi::xml_node section = change ? pPr.insert_copy_before(finalSection, change) : pPr.append_copy(finalSection);
      section.remove_child("w:type");
      // The type follows the header, footer and note settings in the schema's order; the old one
      // was removed so that there is just one.
      InsertInOrder(section, "w:type", {"w:headerReference", "w:footerReference", "w:footnotePr", "w:endnotePr"})
          .append_attribute("w:val")
          .set_value("nextPage");
    } else {
      pugi::xml_node start = copies.front();
      // A document that starts with a table gets an empty paragraph in front, as the page break is
      // a paragraph property.
      if (std::strcmp(start.name(), "w:p") != 0) start = body.insert_child_before("w:p", start);
      pugi::xml_node pPr = PPr(start);
      if (!pPr.child("w:pageBreakBefore"))
        InsertInOrder(pPr, "w:pageBreakBefore", {"w:pStyle", "w:keepNext", "w:keepLines"});
    }
  }

  // The joined package: the first document's parts as they are packed, the changed ones anew.
  std::map<std::string, std::string> changed = {{first.mainPart, Serialize(joined)}};
  if (footnotes.Used()) changed[footnotes.Part()] = footnotes.Text();
  if (endnotes.Used()) changed[endnotes.Part()] = endnotes.Text();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* out = memory ? zip_open_from_source(memory, ZIP_TRUNCATE, &error) : nullptr;
  if (!out) {
    if (memory) zip_source_free(memory);
    Refuse(TrFormat("cannot start the archive: {}", zip_error_strerror(&error)));
  }
  // zip_close releases the archive's hold on the buffer; this extra reference keeps it readable
  // afterwards and is why each exit below frees it.
  zip_source_keep(memory);
  const zip_int64_t count = zip_get_num_entries(first.zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(first.zip.get(), static_cast<zip_uint64_t>(i), 0, &st);
    auto replaced = changed.find(st.name);
    zip_source_t* source =
        replaced != changed.end()
            ? zip_source_buffer(out, replaced->second.data(), replaced->second.size(), 0)
            : zip_source_zip(out, first.zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED, 0, 0);
    const zip_int64_t added = source ? zip_file_add(out, st.name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (added < 0) {
      // The archive owns a source only once it is added, so after a failed add it has to be freed
      // here.
      if (source) zip_source_free(source);
      zip_discard(out);
      zip_source_free(memory);
      Refuse(TrFormat("cannot add the part \"{}\"", st.name));
    }
    const auto index = static_cast<zip_uint64_t>(added);
    if (replaced != changed.end()) zip_set_file_compression(out, index, ZIP_CM_DEFLATE, 6);
    else zip_set_file_compression(out, index, st.comp_method, 0);
    zip_file_set_mtime(out, index, st.mtime, 0);
  }
  if (zip_close(out) != 0) {
    // A failed close leaves the archive open, so it still has to be discarded. The message belongs
    // to the archive and is copied before that.
    std::string cause = zip_strerror(out);
    zip_discard(out);
    zip_source_free(memory);
    Refuse(TrFormat("cannot write the archive: {}", cause));
  }
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(memory, &st) == 0 && zip_source_open(memory) == 0) {
    bytes.resize(static_cast<size_t>(st.size));
    zip_int64_t n = zip_source_read(memory, bytes.data(), bytes.size());
    zip_source_close(memory);
    // A short read is turned into an empty result, so one check below covers every way the reading
    // can fail.
    if (n != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
  }
  zip_source_free(memory);
  if (bytes.empty()) Refuse(Tr("cannot read the archive written"));
  WriteAtomically(target, bytes);
}

}  // namespace docmill::cli
