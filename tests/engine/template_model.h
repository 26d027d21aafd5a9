// A template described once and made two ways: as a .docx for the native host (through
// docx_builder.h) and as the model document of model_host.h. Paragraphs and tables with
// bookmarked rows are all the engine's tests need, and bookmarks over whole paragraphs and
// tables (a paragraph band's).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "docx_builder.h"

namespace docmill::testing {

struct TRow {
  TRow(std::vector<std::string> aCells, std::string aBookmark = {})
      : cells(std::move(aCells)), bookmark(std::move(aBookmark)) {}
  std::vector<std::string> cells;
  std::string bookmark;  // a bookmark covering the whole row, or none
};

struct TBlock {
  enum class Kind { Paragraph, Table } kind = Kind::Paragraph;
  std::string text;      // a paragraph's text
  std::string bookmark;  // a bookmark covering the paragraph's text
  std::vector<TRow> rows;
  bool nested = false;  // the table stands in the one cell of an outer table
  // A bookmark over whole blocks that starts before this paragraph's text, and one that ends
  // after it; both ends of such a bookmark are paragraphs.
  std::string spanStart, spanEnd;
};

struct TTemplate {
  std::vector<TBlock> blocks;

  TTemplate& Para(std::string text, std::string bookmark = {}) {
    TBlock b;
    b.text = std::move(text);
    b.bookmark = std::move(bookmark);
    b.spanStart = std::exchange(fOpening, {});
    blocks.push_back(std::move(b));
    return *this;
  }
  // The blocks from the next paragraph to the last one before Close lie under `bookmark`.
  TTemplate& Open(std::string bookmark) {
    fOpening = std::move(bookmark);
    return *this;
  }
  TTemplate& Close(std::string bookmark) {
    blocks.back().spanEnd = std::move(bookmark);
    return *this;
  }
  TTemplate& Table(std::vector<TRow> rows, bool nested = false) {
    TBlock b;
    b.kind = TBlock::Kind::Table;
    b.rows = std::move(rows);
    b.nested = nested;
    blocks.push_back(std::move(b));
    return *this;
  }

 private:
  std::string fOpening;
};

inline std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string TemplateBody(const TTemplate& t) {
  std::string body;
  int id = 0;
  auto run = [](const std::string& text) {
    return text.empty() ? std::string() : "<w:r><w:t xml:space=\"preserve\">" + XmlEscape(text) + "</w:t></w:r>";
  };
  std::map<std::string, int> spans;  // the marker ids of the bookmarks over blocks
  for (const TBlock& b : t.blocks) {
    if (b.kind == TBlock::Kind::Paragraph) {
      std::string p = "<w:p>";
      if (!b.spanStart.empty()) {
        spans[b.spanStart] = id;
        p += "<w:bookmarkStart w:id=\"" + std::to_string(id++) + "\" w:name=\"" + b.spanStart + "\"/>";
      }
      if (b.bookmark.empty()) {
        p += run(b.text);
      } else {
        std::string n = std::to_string(id++);
        p += "<w:bookmarkStart w:id=\"" + n + "\" w:name=\"" + b.bookmark + "\"/>" + run(b.text) +
             "<w:bookmarkEnd w:id=\"" + n + "\"/>";
      }
      if (!b.spanEnd.empty()) p += "<w:bookmarkEnd w:id=\"" + std::to_string(spans.at(b.spanEnd)) + "\"/>";
      body += p + "</w:p>";
      continue;
    }
    size_t columns = 1;
    for (const TRow& r : b.rows) columns = std::max(columns, r.cells.size());
    std::string table = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>";
    for (size_t c = 0; c < columns; ++c) table += "<w:gridCol w:w=\"" + std::to_string(8000 / columns) + "\"/>";
    table += "</w:tblGrid>";
    // Consecutive rows of one bookmark are under one bookmark, from the first row's first
    // cell to the end of the last row.
    for (size_t i = 0; i < b.rows.size(); ++i) {
      const TRow& r = b.rows[i];
      const bool starts = !r.bookmark.empty() && (i == 0 || b.rows[i - 1].bookmark != r.bookmark);
      const bool ends = !r.bookmark.empty() && (i + 1 == b.rows.size() || b.rows[i + 1].bookmark != r.bookmark);
      if (starts) ++id;
      std::string n = std::to_string(id - 1);
      table += "<w:tr>";
      for (size_t c = 0; c < r.cells.size(); ++c) {
        table += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(8000 / columns) + "\" w:type=\"dxa\"/></w:tcPr><w:p>";
        if (c == 0 && starts) table += "<w:bookmarkStart w:id=\"" + n + "\" w:name=\"" + r.bookmark + "\"/>";
        table += run(r.cells[c]) + "</w:p></w:tc>";
      }
      if (ends) table += "<w:bookmarkEnd w:id=\"" + n + "\"/>";
      table += "</w:tr>";
    }
    table += "</w:tbl>";
    if (b.nested)
      table =
          "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"9000\"/></w:tblGrid>"
          "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"9000\" w:type=\"dxa\"/></w:tcPr>" +
          table + "<w:p/></w:tc></w:tr></w:tbl>";
    body += table + "<w:p/>";
  }
  return body;
}

inline void WriteTemplateDocx(const std::filesystem::path& path, const TTemplate& t) {
  WriteDocx(path, TemplateBody(t));
}

}  // namespace docmill::testing
