// docmill check TEMPLATE [--data FILE.json] [--json]: every problem of a template at once,
// each with its place, for authors who would otherwise meet them one build at a time.
//
// The checker reads the package itself instead of running the engine: the engine stops at
// the first problem, and a template that cannot be built must still be described whole.
// Each story (the main text, headers, footers, footnotes, endnotes) is laid out as the
// host counts positions: the text of runs, one position per paragraph mark and per end of
// cell and of row. Bookmarks and placeholders are then compared by position.
#include <fmt/core.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "command.h"
#include "media_check.h"

namespace docmill::cli {
namespace {

using nlohmann::json;

constexpr int kMaxBandCount = 8;
constexpr int kMaxBandVariables = 16;

struct TCheckOptions {
  std::string templatePath, dataPath;
  std::string picturesDir;  // where pictures named by a path come from (default: the data file's folder)
  bool asJson = false;
  bool allStories = false;
  bool strict = false;  // the template language's markers are plain text
};

// Where a problem is: a story and, when known, a paragraph, a table cell and a bookmark.
struct TPlace {
  TPlace(std::string aStory = {}, int aParagraph = 0) : story(std::move(aStory)), paragraph(aParagraph) {}
  std::string story;
  int paragraph = 0;  // 1-based within the story; 0: the story as a whole
  int table = 0, row = 0, cell = 0;
  std::string bookmark;
};

struct TProblem {
  TPlace place;
  std::string cause;
};

// --- Reading the package ---------------------------------------------------------------

class TPackage {
 public:
  explicit TPackage(const std::string& path) : fPath(path) {
    int error = 0;
    fZip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!fZip) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      std::string why = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw Exception("Не удалось открыть шаблон: \"" + path + "\" (" + why + ")");
    }
  }
  ~TPackage() { zip_discard(fZip); }
  TPackage(const TPackage&) = delete;
  TPackage& operator=(const TPackage&) = delete;

  std::optional<std::string> Part(const std::string& name) const {
    zip_stat_t st;
    if (zip_stat(fZip, name.c_str(), 0, &st) != 0) return std::nullopt;
    zip_file_t* f = zip_fopen(fZip, name.c_str(), 0);
    if (!f) return std::nullopt;
    std::string out(static_cast<size_t>(st.size), '\0');
    zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (n < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // The targets of a part's relationships of the types that end in one of `kinds`.
  std::vector<std::pair<std::string, std::string>> Related(const std::string& part,
                                                           const std::vector<std::string>& kinds) const {
    std::string folder = part.substr(0, part.rfind('/') + 1);
    std::string relsName = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    if (part.empty()) relsName = "_rels/.rels";
    std::vector<std::pair<std::string, std::string>> out;
    auto text = Part(relsName);
    if (!text) return out;
    pugi::xml_document rels;
    if (!rels.load_buffer(text->data(), text->size())) return out;
    for (auto rel : rels.document_element().children("Relationship")) {
      std::string type = rel.attribute("Type").value();
      std::string kind = type.substr(type.rfind('/') + 1);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
      if (std::string(rel.attribute("TargetMode").value()) == "External") continue;
      std::string target = rel.attribute("Target").value();
      std::string name = target.rfind('/', 0) == 0 ? target.substr(1) : folder + target;
      out.emplace_back(kind, name);
    }
    return out;
  }

  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
  zip_t* fZip = nullptr;
};

// --- One story laid out ----------------------------------------------------------------

struct TCellPlace {
  int table = 0, row = 0, cell = 0;
  int32_t start = 0, end = 0;  // the cell's first position and its end-of-cell mark
};

struct TParagraph {
  std::string text;  // UTF-8
  int32_t start = 0;
  int number = 0;
  int cellIndex = -1;            // into TStory::cells; -1 outside tables
  std::vector<int32_t> offsets;  // position of each byte of text
};

struct TBookmark {
  std::string name;
  int32_t start = -1, end = -1;
  int startParagraph = 0;
};

struct TStory {
  std::string name;
  std::vector<TParagraph> paragraphs;
  std::vector<TCellPlace> cells;
  std::vector<TBookmark> bookmarks;
};

class TLayout {
 public:
  explicit TLayout(TStory& story) : fStory(story) {}

  void Walk(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) Visit(child);
  }

 private:
  static std::string Local(pugi::xml_node n) {
    std::string name = n.name();
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }

  void Add(const std::string& text) {
    if (fOpen.empty()) return;
    TParagraph& p = fStory.paragraphs[fOpen.back()];
    for (size_t i = 0; i < text.size(); ++i) {
      p.offsets.push_back(fPosition);
      // A position counts a character, not a byte: continuation bytes share it.
      if (i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) ++fPosition;
    }
    p.text += text;
  }

  void Visit(pugi::xml_node n) {
    if (n.type() != pugi::node_element) return;
    const std::string name = Local(n);
    if (name == "p") {
      TParagraph p;
      p.start = fPosition;
      p.number = static_cast<int>(fStory.paragraphs.size()) + 1;
      p.cellIndex = fCells.empty() ? -1 : fCells.back();
      fStory.paragraphs.push_back(p);
      fOpen.push_back(fStory.paragraphs.size() - 1);
      Walk(n);
      fOpen.pop_back();
      ++fPosition;  // the paragraph mark
    } else if (name == "tbl") {
      fTables.push_back({++fTableCount, 0});
      Walk(n);
      fTables.pop_back();
    } else if (name == "tr") {
      if (!fTables.empty()) ++fTables.back().second;
      fCellInRow.push_back(0);
      Walk(n);
      fCellInRow.pop_back();
      ++fPosition;  // the end-of-row mark
    } else if (name == "tc") {
      TCellPlace cell;
      cell.table = fTables.empty() ? 0 : fTables.back().first;
      cell.row = fTables.empty() ? 0 : fTables.back().second;
      cell.cell = fCellInRow.empty() ? 0 : ++fCellInRow.back();
      cell.start = fPosition;
      fStory.cells.push_back(cell);
      fCells.push_back(static_cast<int>(fStory.cells.size()) - 1);
      Walk(n);
      fStory.cells[static_cast<size_t>(fCells.back())].end = fPosition > cell.start ? fPosition - 1 : fPosition;
      fCells.pop_back();
    } else if (name == "t") {
      Add(n.text().get());
    } else if (name == "tab") {
      if (Local(n.parent()) == "r") Add("\t");
    } else if (name == "br" || name == "cr") {
      Add("\v");
    } else if (name == "bookmarkStart") {
      TBookmark b;
      b.name = n.attribute("w:name").value();
      b.start = fPosition;
      b.startParagraph =
          fOpen.empty() ? static_cast<int>(fStory.paragraphs.size()) + 1 : fStory.paragraphs[fOpen.back()].number;
      fIds[n.attribute("w:id").value()] = fStory.bookmarks.size();
      fStory.bookmarks.push_back(b);
    } else if (name == "bookmarkEnd") {
      if (auto it = fIds.find(n.attribute("w:id").value()); it != fIds.end())
        fStory.bookmarks[it->second].end = fPosition;
    } else if (name == "delText" || name == "instrText" || name == "rPr" || name == "pPr" || name == "tblPr" ||
               name == "trPr" || name == "tcPr" || name == "sectPr") {
      // Deleted text, field codes and properties are not what a reader sees.
    } else {
      Walk(n);
    }
  }

  TStory& fStory;
  int32_t fPosition = 0;
  int fTableCount = 0;
  std::vector<size_t> fOpen;                 // open paragraphs, innermost last
  std::vector<std::pair<int, int>> fTables;  // open tables: number, rows so far
  std::vector<int> fCellInRow;
  std::vector<int> fCells;  // open cells
  std::map<std::string, size_t> fIds;
};

// --- Placeholders ------------------------------------------------------------------------

// The engine's patterns: [A-z] is the ASCII range from 'A' to 'z'.
const std::regex kReportVariable(R"(#\(([A-z.0-9]+)\))");
const std::regex kBandVariable(R"(#\(([A-z0-9]+)\(([A-z0-9]+)\).([A-z0-9]+)\))");

bool IsBandBookmark(const std::string& name) {
  if (name.size() < 5 || name[4] < '1' || name[4] > '8') return false;
  std::string head = name.substr(0, 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "data";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct TBandUse {
  std::string bookmark, counter;
  std::vector<std::string> variables;
  TPlace place;
};

class TChecker {
 public:
  // `variables`: whether the story's report variables are filled, and so count as the
  // template's (the main text's always, the others' with --all-stories).
  void CheckStory(const TStory& story, bool main, bool variables) {
    for (const TParagraph& p : story.paragraphs) CheckParagraph(story, p, main, variables);
    if (main) CheckBandBookmarks(story);
  }

  void CheckData(const json& data) {
    const TPlace file{"файл данных"};
    if (auto it = data.find("variables"); it != data.end() && it->is_object())
      for (const auto& [name, value] : it->items())
        if (!fVariables.count(Lower(name))) Report(file, "переменная \"" + name + "\" задана, но в шаблоне её нет");
    std::set<std::string> given;
    if (auto it = data.find("variables"); it != data.end() && it->is_object())
      for (const auto& [name, value] : it->items()) given.insert(Lower(name));
    for (const auto& [lower, first] : fVariables)
      if (!given.count(lower)) Report(first.second, "переменная \"" + first.first + "\" не задана в файле данных");

    json bands = data.value("bands", json::object());
    if (!bands.is_object()) bands = json::object();
    for (const auto& [bandName, binding] : bands.items()) {
      auto band = fBands.find(bandName);
      if (band == fBands.end()) {
        Report(file, "секция \"" + bandName + "\" описана, но в шаблоне её нет");
        continue;
      }
      json fields = binding.is_object() ? binding.value("fields", json::object()) : json::object();
      for (const auto& [varName, field] : fields.items()) {
        const auto& vars = band->second.variables;
        if (std::find(vars.begin(), vars.end(), varName) == vars.end())
          Report(file, "поле \"" + varName + "\" секции \"" + bandName + "\" задано, но в шаблоне его нет");
      }
      for (const std::string& var : band->second.variables)
        if (!fields.contains(var))
          Report(band->second.place,
                 "переменной \"" + var + "\" секции \"" + bandName + "\" не задано поле в файле данных");
    }
    for (const auto& [name, band] : fBands)
      if (!bands.contains(name)) Report(band.place, "секция \"" + name + "\" не описана в файле данных");
  }

  // The template language's markers, which docmill build reads unless --strict: each one
  // written as a marker of a condition, the markers paired, a band's field tested only where the
  // band exists, and the names that only conditions test counted as report variables.
  void CheckMarkers(const TStory& story) {
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    struct TOpen {
      std::string source;
      TPlace place;
      bool otherwise = false;
    };
    std::vector<TOpen> open;
    for (const TParagraph& p : story.paragraphs) {
      const TPlace place = PlaceOf(story, p);
      for (size_t at = p.text.find("#["); at != std::string::npos; at = p.text.find("#[", at + 2)) {
        const size_t close = p.text.find(']', at), next = p.text.find("#[", at + 2);
        if (close == std::string::npos || (next != std::string::npos && next < close)) {
          Report(place, "метка \"" + p.text.substr(at, next == std::string::npos ? next : next - at) +
                            "\" без закрывающей скобки \"]\" в том же абзаце");
          continue;
        }
        const std::string source = p.text.substr(at, close + 1 - at);
        const std::string words = trim(p.text.substr(at + 2, close - at - 2));
        const size_t space = words.find_first_of(" \t");
        const std::string keyword = words.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : trim(words.substr(space));
        if (keyword == "else" || keyword == "end") {
          if (!rest.empty()) Report(place, "метка \"" + source + "\" записана неверно");
          else if (open.empty()) Report(place, "метка \"" + source + "\" без парной метки \"#[if …]\"");
          else if (keyword == "end") open.pop_back();
          else if (open.back().otherwise)
            Report(place, "вторая метка \"#[else]\" условия \"" + open.back().source + "\"");
          else open.back().otherwise = true;
          continue;
        }
        if (keyword != "if") {
          Report(place, "неизвестное слово \"" + keyword + "\" в метке \"" + source + "\"");
          continue;
        }
        open.push_back({source, place});
        if (rest.rfind("not ", 0) == 0) rest = trim(rest.substr(4));
        size_t op = rest.find('=');
        if (op != std::string::npos && op > 0 && rest[op - 1] == '!') --op;
        const std::string name = trim(rest.substr(0, op));
        const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '(' || c == ')' ||
                 static_cast<unsigned char>(c) >= 0x80;
        });
        if (!valid) {
          Report(place, "метка \"" + source + "\" записана неверно");
        } else if (size_t paren = name.find('('); paren != std::string::npos) {
          if (!fBands.count(name.substr(0, paren)))
            Report(place, "условие \"" + source + "\" проверяет секцию \"" + name.substr(0, paren) +
                              "\", которой в шаблоне нет");
        } else if (!fBands.count(name)) {
          fVariables.emplace(Lower(name), std::make_pair(name, place));
        }
      }
    }
    for (const TOpen& o : open) Report(o.place, "условие \"" + o.source + "\" не закрыто меткой \"#[end]\"");
  }

  const std::vector<TProblem>& Problems() const { return fProblems; }
  void ReportInDataFile(std::string cause) { Report(TPlace{"файл данных"}, std::move(cause)); }

 private:
  void Report(TPlace place, std::string cause) { fProblems.push_back({std::move(place), std::move(cause)}); }

  static TPlace PlaceOf(const TStory& story, const TParagraph& p) {
    TPlace place{story.name, p.number};
    if (p.cellIndex >= 0) {
      const TCellPlace& c = story.cells[static_cast<size_t>(p.cellIndex)];
      place.table = c.table, place.row = c.row, place.cell = c.cell;
    }
    return place;
  }

  // The band bookmarks that hold position `at`.
  static std::vector<const TBookmark*> BookmarksAt(const TStory& story, int32_t at) {
    std::vector<const TBookmark*> out;
    for (const TBookmark& b : story.bookmarks)
      if (b.end >= 0 && b.start <= at && at < std::max(b.end, b.start + 1)) out.push_back(&b);
    return out;
  }

  void CheckParagraph(const TStory& story, const TParagraph& p, bool main, bool variables) {
    const TPlace place = PlaceOf(story, p);
    // Every "#(" needs its ")" in the same paragraph: the host never matches across a mark.
    for (size_t at = p.text.find("#("); at != std::string::npos; at = p.text.find("#(", at + 2)) {
      if (p.text.find(')', at) != std::string::npos) continue;
      const size_t index = static_cast<size_t>(&p - story.paragraphs.data());
      const TParagraph* next = index + 1 < story.paragraphs.size() ? &story.paragraphs[index + 1] : nullptr;
      const size_t close = next ? next->text.find(')') : std::string::npos;
      if (next && close != std::string::npos && next->text.rfind("#(", close) == std::string::npos)
        Report(place, "заполнитель \"" + p.text.substr(at) + "¶" + next->text.substr(0, close + 1) +
                          "\" разорван на два абзаца");
      else Report(place, "\"#(\" без закрывающей скобки: \"" + p.text.substr(at) + "\"");
    }

    std::set<size_t> bandStarts;
    for (auto it = std::sregex_iterator(p.text.begin(), p.text.end(), kBandVariable); it != std::sregex_iterator();
         ++it) {
      const auto& m = *it;
      const size_t byte = static_cast<size_t>(m.position(0));
      bandStarts.insert(byte);
      const std::string text = m.str(0);
      if (!main) {
        Report(place, "переменная секции \"" + text + "\" вне основного текста: секции заполняются только в нём");
        continue;
      }
      // As the engine does, the innermost bookmark holding the placeholder decides its band.
      const TBookmark* band = nullptr;
      for (const TBookmark* b : BookmarksAt(story, p.offsets[byte]))
        if (!b->name.empty() && b->name[0] != '_' && (!band || b->start > band->start)) band = b;
      TPlace here = place;
      if (!band) {
        Report(here, "переменная \"" + text + "\" объявлена вне закладки секции");
        continue;
      }
      if (!IsBandBookmark(band->name)) {
        here.bookmark = band->name;
        Report(here, "переменная \"" + text + "\" объявлена в закладке " + band->name +
                         ", имя которой не задаёт секцию (data1 … data8)");
        continue;
      }
      here.bookmark = band->name;
      AddBandVariable(here, band->name, m.str(1), m.str(2), m.str(3), text);
    }
    if (!variables) return;
    for (auto it = std::sregex_iterator(p.text.begin(), p.text.end(), kReportVariable); it != std::sregex_iterator();
         ++it) {
      const std::string name = (*it)[1].str();
      fVariables.emplace(Lower(name), std::make_pair(name, place));
    }
  }

  void AddBandVariable(const TPlace& place, const std::string& bookmark, const std::string& bandName,
                       const std::string& counter, const std::string& variable, const std::string& text) {
    auto band = fBands.find(bandName);
    if (band == fBands.end()) {
      if (static_cast<int>(fBands.size()) >= kMaxBandCount) {
        if (fRefusedBands.insert(bandName).second)
          Report(place,
                 fmt::format("секция \"{}\" лишняя: в шаблоне может быть не более {} секций", bandName, kMaxBandCount));
        return;
      }
      band = fBands.emplace(bandName, TBandUse{bookmark, counter, {}, place}).first;
      fCounters.insert(Lower(counter));
    } else if (band->second.bookmark != bookmark) {
      Report(place, "переменная \"" + text + "\" в закладке " + bookmark + ", а секция \"" + bandName +
                        "\" объявлена в закладке " + band->second.bookmark);
    }
    auto& vars = band->second.variables;
    if (std::find(vars.begin(), vars.end(), variable) != vars.end()) return;
    if (static_cast<int>(vars.size()) >= kMaxBandVariables) {
      Report(place, fmt::format("переменная \"{}\" лишняя: в секции \"{}\" может быть не более {} переменных", variable,
                                bandName, kMaxBandVariables));
      return;
    }
    vars.push_back(variable);
  }

  void CheckBandBookmarks(const TStory& story) {
    std::vector<const TBookmark*> bands;
    for (const TBookmark& b : story.bookmarks)
      if (IsBandBookmark(b.name) && b.end >= 0) bands.push_back(&b);
    // The cells each band bookmark touches.
    std::map<const TBookmark*, std::set<std::pair<int, int>>> rowsOf;
    for (const TBookmark* b : bands) {
      TPlace place{story.name, b->startParagraph};
      place.bookmark = b->name;
      std::map<std::pair<int, int>, int> touched;  // (table, row) -> cells touched
      std::map<std::pair<int, int>, int> cellsInRow;
      for (const TCellPlace& c : story.cells) {
        ++cellsInRow[{c.table, c.row}];
        const bool hit =
            b->start == b->end ? (c.start <= b->start && b->start <= c.end) : (b->start <= c.end && b->end > c.start);
        if (hit) ++touched[{c.table, c.row}];
      }
      if (touched.empty()) {
        Report(place, "закладка " + b->name + " не является частью таблицы");
        continue;
      }
      std::set<int> tables;
      for (const auto& [row, count] : touched) {
        tables.insert(row.first);
        rowsOf[b].insert(row);
        if (count < cellsInRow[row]) {
          TPlace at = place;
          at.table = row.first, at.row = row.second;
          Report(at,
                 fmt::format("закладка {} покрывает часть строки (ячеек: {} из {})", b->name, count, cellsInRow[row]));
        }
      }
      if (tables.size() > 1) Report(place, fmt::format("закладка {} захватывает {} таблицы", b->name, tables.size()));
    }
    for (size_t i = 0; i < bands.size(); ++i)
      for (size_t j = i + 1; j < bands.size(); ++j) {
        const auto& a = rowsOf[bands[i]];
        const auto& b = rowsOf[bands[j]];
        auto shared = std::find_if(a.begin(), a.end(), [&](const auto& row) { return b.count(row) > 0; });
        if (shared == a.end()) continue;
        TPlace place{story.name, bands[j]->startParagraph};
        place.table = shared->first, place.row = shared->second;
        place.bookmark = bands[j]->name;
        Report(place, "закладки " + bands[i]->name + " и " + bands[j]->name + " перекрываются");
      }
  }

 public:
  // Counters are placeholders of report-variable shape that the bands take over.
  void DropCounters() {
    for (const std::string& c : fCounters) fVariables.erase(c);
  }

 private:
  std::vector<TProblem> fProblems;
  std::map<std::string, std::pair<std::string, TPlace>> fVariables;  // lower-case name -> spelling, first place
  std::map<std::string, TBandUse> fBands;
  std::set<std::string> fCounters, fRefusedBands;
};

// --- The command --------------------------------------------------------------------------

std::vector<TStory> ReadStories(const TPackage& package) {
  std::vector<TStory> stories;
  auto mains = package.Related("", {"officeDocument"});
  const std::string mainPart = mains.empty() ? "word/document.xml" : mains.front().second;
  std::vector<std::pair<std::string, std::string>> parts = {{"основной текст", mainPart}};
  const std::map<std::string, std::string> kinds = {{"header", "верхний колонтитул"},
                                                    {"footer", "нижний колонтитул"},
                                                    {"footnotes", "сноски"},
                                                    {"endnotes", "концевые сноски"}};
  for (const auto& [kind, name] : package.Related(mainPart, {"header", "footer", "footnotes", "endnotes"}))
    parts.emplace_back(kinds.at(kind) + " " + name.substr(name.rfind('/') + 1), name);
  for (const auto& [title, name] : parts) {
    auto text = package.Part(name);
    if (!text) {
      if (&name == &parts.front().second)
        throw Exception("Не удалось открыть шаблон: \"" + package.Path() + "\" (нет части " + name + ")");
      continue;
    }
    pugi::xml_document xml;
    if (auto r = xml.load_buffer(text->data(), text->size()); !r)
      throw Exception("Не удалось открыть шаблон: \"" + package.Path() + "\" (часть " + name +
                      " повреждена: " + r.description() + ")");
    TStory story;
    story.name = title;
    TLayout(story).Walk(xml.document_element());
    stories.push_back(std::move(story));
  }
  return stories;
}

std::string PlaceText(const TPlace& p) {
  std::string out = p.story;
  if (p.paragraph > 0) out += fmt::format(", абзац {}", p.paragraph);
  if (p.table > 0) out += fmt::format(", таблица {}", p.table);
  if (p.row > 0) out += fmt::format(", строка {}", p.row);
  if (p.cell > 0) out += fmt::format(", ячейка {}", p.cell);
  if (!p.bookmark.empty()) out += ", закладка " + p.bookmark;
  return out;
}

json ReadData(const std::string& path) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Exception("Не удалось открыть файл данных: \"" + path + "\"");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  json data = json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object())
    throw Exception("Файл данных \"" + path + "\" не является объектом JSON");
  return data;
}

int RunCheck(const TCheckOptions& options) {
  TPackage package(options.templatePath);
  TChecker checker;
  bool main = true;
  for (const TStory& story : ReadStories(package)) {
    checker.CheckStory(story, main, main || options.allStories);
    if (main && !options.strict) checker.CheckMarkers(story);
    main = false;
  }
  checker.DropCounters();
  if (!options.dataPath.empty()) {
    const json data = ReadData(options.dataPath);
    checker.CheckData(data);
    for (std::string& cause : CheckPictureBindings(data, options.dataPath, options.picturesDir))
      checker.ReportInDataFile(std::move(cause));
  }

  const auto& problems = checker.Problems();
  if (options.asJson) {
    json list = json::array();
    for (const TProblem& p : problems) {
      json item = {{"story", p.place.story}, {"message", p.cause}};
      if (p.place.paragraph > 0) item["paragraph"] = p.place.paragraph;
      if (p.place.table > 0) item["table"] = p.place.table;
      if (p.place.row > 0) item["row"] = p.place.row;
      if (p.place.cell > 0) item["cell"] = p.place.cell;
      if (!p.place.bookmark.empty()) item["bookmark"] = p.place.bookmark;
      list.push_back(item);
    }
    fmt::print("{}\n", list.dump(2));
  } else {
    for (const TProblem& p : problems) fmt::print("{}: {}\n", PlaceText(p.place), p.cause);
  }
  return problems.empty() ? 0 : 1;
}

TCommandRegistration registration([](CLI::App& app) {
  auto* cmd = app.add_subcommand("check", "List every problem of a template, each with its place");
  auto options = std::make_shared<TCheckOptions>();
  cmd->add_option("TEMPLATE", options->templatePath, "the template (.docx)")->required();
  cmd->add_option("--data", options->dataPath,
                  "a JSON file of docmill build, checked against the template (-: standard input)");
  cmd->add_option("--pictures", options->picturesDir,
                  "the folder that pictures named by a path come from (default: the data file's)");
  cmd->add_flag("--json", options->asJson, "print the problems as a JSON list");
  cmd->add_flag("--all-stories", options->allStories,
                "count the report variables of headers, footers and notes, as docmill build --all-stories fills them");
  cmd->add_flag(
      "--strict", options->strict,
      "the template language's markers #[if …] #[else] #[end] are plain text, as docmill build --strict has them");
  cmd->callback([options] {
    const int code = RunCheck(*options);
    if (code != 0) throw CLI::RuntimeError(code);
  });
});

}  // namespace
}  // namespace docmill::cli
