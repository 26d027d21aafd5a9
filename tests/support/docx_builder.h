// Builds small .docx packages for tests: a document.xml body of the test's own, wrapped in
// the minimal parts Word and LibreOffice need, zipped with libzip.
#pragma once

#include <zip.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace docmill::testing {

// Every root element built below carries both prefixes: w for the markup itself, r for attributes
// such as r:id that point at relationships.
inline constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The document.xml of a body (the XML between <w:body> and </w:body>, without w:sectPr).
inline std::string DocumentXml(const std::string& body) {
  // The body goes in as it is, so it must already be well-formed XML. Sizes are in twentieths of a
  // point: 11906 by 16838 is A4, and the margins 1134, 850 and 1701 are about 20, 15 and 30 mm.
  // The section properties must be the last child of w:body.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document ") + kWordNs +
         "><w:body>" + body +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"850\" "
         "w:bottom=\"1134\" w:left=\"1701\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
         "</w:body></w:document>";
}

// Parts of a minimal package; tests may add or replace any of them.
inline std::map<std::string, std::string> MinimalParts(
    const std::string& documentXml,
    const std::string& mainContentType =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml") {
  std::map<std::string, std::string> parts;
  // Content types are looked up by part name first and by extension otherwise. Without its
  // Override a part would count as plain application/xml. The main type is a parameter, so a test
  // can declare the document as another kind, such as a template.
  parts["[Content_Types].xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"" +
      mainContentType +
      "\"/>"
      "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "</Types>";
  // A reader starts from this part: its officeDocument relationship says where the main document
  // lies.
  parts["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
      "</Relationships>";
  // Targets here are relative to the word folder, so styles.xml means word/styles.xml. The id rId1
  // may repeat the one in _rels/.rels because ids are unique only within one relationships part.
  parts["word/_rels/document.xml.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
      "</Relationships>";
  // The font size is in half-points, so 24 means 12 pt. The default table style gives cells left
  // and right margins of 108 twentieths of a point, about 1.9 mm.
  parts["word/styles.xml"] =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles ") + kWordNs +
      "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\" "
      "w:cs=\"Liberation Serif\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
      "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/>"
      "<w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style></w:styles>";
  parts["word/document.xml"] = documentXml;
  return parts;
}

inline void WriteZip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
  int error = 0;
  // ZIP_TRUNCATE drops the contents of an existing file, so no entries of an earlier package
  // remain.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  // [Content_Types].xml first, as Word writes it.
  auto add = [&](const std::string& name, const std::string& data) {
    // The final 0 tells libzip not to free the buffer, and libzip does not copy it either: the
    // bytes are read only in zip_close. The strings must therefore live until then, which holds
    // because they belong to the caller's map.
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    // zip_file_add takes over the source only when it succeeds; after a failure it must be freed
    // here. zip_discard then releases the archive without writing it, so the exception leaks
    // nothing.
    if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name);
    }
  };
  // The map's order alone would not ensure this, since a part whose name starts with a digit or a
  // capital letter sorts before '['.
  if (auto it = parts.find("[Content_Types].xml"); it != parts.end()) add(it->first, it->second);
  for (const auto& [name, data] : parts)
    if (name != "[Content_Types].xml") add(name, data);
  // The file is actually written here, so errors such as a full disk show up only now. A failed
  // zip_close leaves the archive open, hence the discard.
  if (zip_close(zip) < 0) {
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Writes a .docx whose body is `body`.
inline void WriteDocx(const std::filesystem::path& path, const std::string& body) {
  WriteZip(path, MinimalParts(DocumentXml(body)));
}

// Reads one entry of a zip (the empty text when missing).
inline std::string ReadZipEntry(const std::filesystem::path& path, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An archive that cannot be opened also gives the empty text, so a caller cannot tell it from a
  // missing or an empty entry.
  if (!zip) return {};
  std::string out;
  zip_stat_t st;
  if (zip_stat(zip, name.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(zip, name.c_str(), 0)) {
      out.resize(st.size);
      zip_int64_t n = zip_fread(f, out.data(), st.size);
      // Keeps only the bytes really read; zip_fread returns -1 on an error, which becomes the
      // empty text.
      out.resize(n < 0 ? 0 : static_cast<size_t>(n));
      zip_fclose(f);
    }
  }
  zip_close(zip);
  return out;
}

// The parts of a document with a default header, a default footer and footnotes, each
// given as the XML inside its root element (w:hdr, w:ftr, the w:footnote of id 1 after the
// two separators); `body` is the main text before the section's properties.
inline std::map<std::string, std::string> PartsWithStories(const std::string& body, const std::string& header,
                                                           const std::string& footer, const std::string& footnote) {
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string types = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // The document is put together here because DocumentXml has no place for header and footer
  // references. The ids rIdH and rIdF must match those added to the relationships below.
  std::string document = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document ") +
                         kWordNs + "><w:body>" + body +
                         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                         "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                         "</w:sectPr></w:body></w:document>";
  auto parts = MinimalParts(document);
  // References into a std::map stay valid when other keys are added, so this one and documentRels
  // can be edited in place.
  std::string& contentTypes = parts["[Content_Types].xml"];
  // Inserting just before the closing tag keeps the entries MinimalParts wrote. The new parts need
  // their own Override, as the xml default would not identify them.
  contentTypes.insert(contentTypes.find("</Types>"), "<Override PartName=\"/word/header1.xml\" ContentType=\"" + types +
                                                         "header+xml\"/>"
                                                         "<Override PartName=\"/word/footer1.xml\" ContentType=\"" +
                                                         types +
                                                         "footer+xml\"/>"
                                                         "<Override PartName=\"/word/footnotes.xml\" ContentType=\"" +
                                                         types + "footnotes+xml\"/>");
  std::string& documentRels = parts["word/_rels/document.xml.rels"];
  // No r:id in the document names rIdN: the footnotes part is found by its relationship type, and
  // single notes by their w:id.
  documentRels.insert(documentRels.find("</Relationships>"), "<Relationship Id=\"rIdH\" Type=\"" + rels +
                                                                 "header\" Target=\"header1.xml\"/>"
                                                                 "<Relationship Id=\"rIdF\" Type=\"" +
                                                                 rels +
                                                                 "footer\" Target=\"footer1.xml\"/>"
                                                                 "<Relationship Id=\"rIdN\" Type=\"" +
                                                                 rels + "footnotes\" Target=\"footnotes.xml\"/>");
  parts["word/header1.xml"] = std::string("<w:hdr ") + kWordNs + ">" + header + "</w:hdr>";
  parts["word/footer1.xml"] = std::string("<w:ftr ") + kWordNs + ">" + footer + "</w:ftr>";
  // Ids -1 and 0 go to the two separators, so the body must cite the test's note with a
  // w:footnoteReference of id 1.
  parts["word/footnotes.xml"] =
      std::string("<w:footnotes ") + kWordNs +
      "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
      "</w:footnote><w:footnote w:id=\"1\">" +
      footnote + "</w:footnote></w:footnotes>";
  return parts;
}

// A paragraph with one run of text.
inline std::string P(const std::string& text) {
  // xml:space="preserve" keeps leading and trailing spaces, which Word would otherwise drop. The
  // text is not escaped, so & and < must be passed as entities.
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

}  // namespace docmill::testing
