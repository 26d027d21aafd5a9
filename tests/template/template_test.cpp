// The demo's two report templates: what the engine needs of their markup, what Word needs of
// their XML, that the committed packages match a fresh build, that the packer refuses broken
// sources, and that LibreOffice and python-docx open them.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docx_validator.h"
#include "office.h"
#include "test_support.h"

namespace fs = std::filesystem;
using docmill::testing::CommandResult;
using docmill::testing::ReadFile;
using docmill::testing::RunCommand;
using docmill::testing::ShellQuote;
using docmill::testing::SourceDir;
using docmill::testing::TempDir;
using docmill::testing::WriteFile;

namespace {

using Package = std::vector<std::pair<std::string, std::string>>;  // entries in zip order

// Reads every entry of a zip into memory, keeping the order of the archive's index. Trouble is
// recorded as a non-fatal failure, so the caller still gets a result: an empty list when the
// archive does not open, and an entry of zero or partial bytes when one cannot be read in full.
Package ReadPackage(const fs::path& path) {
  Package entries;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip) {
    ADD_FAILURE() << "cannot open " << path;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, i, 0);
    if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) ADD_FAILURE() << st.name;
    if (f) zip_fclose(f);
    entries.emplace_back(st.name, std::move(data));
  }
  zip_close(zip);
  return entries;
}

// The pointer refers into `package` and stays good only while that vector lives unchanged; null
// means no entry has the name.
const std::string* Part(const Package& package, const std::string& name) {
  for (const auto& [n, data] : package)
    if (n == name) return &data;
  return nullptr;
}

// The name is the prefix of the band's placeholders: variable Name of band R stands in the markup
// as "#(R(", the row's counter, then ").Name)".
struct Band {
  std::string name;
  std::vector<std::string> variables;  // in the order the demo binds them
};

// What one template must contain. The report variables are compared as a set, so their order in
// the document is free, while the order of tables, bands and variables is checked.
struct Template {
  std::string name;
  std::set<std::string> reportVariables;
  std::vector<std::vector<Band>> tables;  // the bands of each table, in row order
  std::string title;
};

// GoogleTest finds this by argument-dependent lookup and prints the template's name as the test
// parameter instead of the raw bytes of the struct.
void PrintTo(const Template& t, std::ostream* os) { *os << t.name; }

// The order matters to two users: the suite's name generator calls index 0 "Tenants", and the
// packer test takes the sources of index 1.
const std::vector<Template>& Templates() {
  static const std::vector<Template> templates = {
      {"СписокАрендаторов",
       {"Willage", "curDate", "curYear", "Person.TypeA", "Person.TypeB"},
       {{{"R", {"Name", "Adress", "tadd", "tsub"}}, {"A", {"Adress", "s", "UseType", "kk"}}},
        {{"T", {"UseType", "ACount", "S", "tadd", "tsub"}}}},
       "арендаторов земельных участков"},
      {"СписокДоговоров",
       {"Rdate1", "Rdate2"},
       {{{"C", {"num", "name", "odate", "cdate", "balance"}}}},
       "Список договоров аренды"},
  };
  return templates;
}

fs::path BuiltTemplate(const std::string& name) { return fs::path(DOCMILL_TEMPLATE_OUTPUT_DIR) / (name + ".docx"); }
fs::path CommittedTemplate(const std::string& name) { return SourceDir() / "template" / (name + ".docx"); }

// A placeholder: group 1 is a report variable or counter name, or with groups 2 and 3 set, a
// band name, its counter and the variable.
const std::regex kPlaceholder(
    R"re(#\(([A-Za-z0-9\[\\\]^_`.]+)(?:\(([A-Za-z0-9\[\\\]^_`]+)\)\.([A-Za-z0-9\[\\\]^_`]+))?\))re");

// With a counter called n, "#(R(n).Name)" gives name R, counter n and variable Name. "#(curDate)"
// gives only the name; groups that took no part in the match become empty strings, and that is
// what IsBand tells the two kinds apart by.
struct Placeholder {
  std::string text, name, counter, variable;
  bool IsBand() const { return !counter.empty(); }
};

std::vector<Placeholder> PlaceholdersIn(const std::string& text) {
  std::vector<Placeholder> found;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it)
    found.push_back({(*it)[0], (*it)[1], (*it)[2], (*it)[3]});
  return found;
}

// The search moves on by one character, so overlapping hits count: "\n\n" occurs twice in three
// line breaks.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A null node has an empty name, so a missing element compares as false and callers need no null
// check of their own.
bool Is(pugi::xml_node node, const char* name) { return std::string(node.name()) == name; }

// Visits descendants depth first, each parent before its children, which is document order; TextOf
// and PlaceholdersOf depend on that. The node itself is not tested, and the walk goes on inside a
// match, so nested elements of the same name are found too.
void ForEach(pugi::xml_node node, const char* name, const std::function<void(pugi::xml_node)>& f) {
  for (pugi::xml_node child : node.children()) {
    if (Is(child, name)) f(child);
    ForEach(child, name, f);
  }
}

std::vector<pugi::xml_node> Elements(pugi::xml_node node, const char* name) {
  std::vector<pugi::xml_node> found;
  ForEach(node, name, [&](pugi::xml_node n) { found.push_back(n); });
  return found;
}

// Joins the runs with nothing between them, so a placeholder split over several w:t elements reads
// whole here, though PlaceholdersOf, which looks at one w:t at a time, would miss it.
std::string TextOf(pugi::xml_node node) {
  std::string text;
  ForEach(node, "w:t", [&](pugi::xml_node t) { text += t.text().get(); });
  return text;
}

// The placeholders of a node in document order, each taken from a single w:t.
std::vector<Placeholder> PlaceholdersOf(pugi::xml_node node) {
  std::vector<Placeholder> found;
  ForEach(node, "w:t", [&](pugi::xml_node t) {
    for (auto& p : PlaceholdersIn(t.text().get())) found.push_back(p);
  });
  return found;
}

// Passes over text and other nodes that are not elements, and over every element named `except`;
// used to look behind a paragraph's w:pPr. Gives a null node when nothing is left.
pugi::xml_node FirstElement(pugi::xml_node node, const char* except = nullptr) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && !(except && Is(child, except))) return child;
  return {};
}

pugi::xml_node LastElement(pugi::xml_node node) {
  for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
    if (child.type() == pugi::node_element) return child;
  return {};
}

// Loads the built template afresh for each test. A failed ASSERT in SetUp keeps the test body from
// running, so the tests may use fBody unchecked; it is a handle into fXml and lives no longer than
// that document.
class TemplateMarkup : public ::testing::TestWithParam<Template> {
 protected:
  void SetUp() override {
    fPackage = ReadPackage(BuiltTemplate(GetParam().name));
    const std::string* document = Part(fPackage, "word/document.xml");
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(fXml.load_string(document->c_str()));
    fBody = fXml.child("w:document").child("w:body");
    ASSERT_TRUE(fBody);
  }
  Package fPackage;
  pugi::xml_document fXml;
  pugi::xml_node fBody;
};

// Each placeholder must sit in one run, or the host's find may still see it but a user's later
// edit in Word would fragment it further; and proofing marks must not cut through any of them.
TEST_P(TemplateMarkup, EveryPlaceholderIsOneRunOfTheMainStory) {
  EXPECT_EQ(Elements(fBody, "w:proofErr").size(), 0u);
  for (pugi::xml_node p : Elements(fBody, "w:p")) {
    size_t whole = 0;
    ForEach(p, "w:t", [&](pugi::xml_node t) {
      std::string text = t.text().get();
      // An opening "#(" that the pattern does not complete within the same w:t, such as "#(cur",
      // counts one on the left and none on the right.
      EXPECT_EQ(CountOf(text, "#("), PlaceholdersIn(text).size()) << "split placeholder in: " << text;
      whole += PlaceholdersIn(text).size();
    });
    // Catches the cut the check per w:t cannot see: with "#" in one run and "(curDate)" in the
    // next, both runs count zero openings, but the joined paragraph has one against a `whole` of
    // 0.
    EXPECT_EQ(CountOf(TextOf(p), "#("), whole) << "placeholder split over runs in: " << TextOf(p);
  }
  for (const auto& [name, data] : fPackage) {
    if (name == "word/document.xml") continue;
    EXPECT_EQ(data.find("#("), std::string::npos) << "placeholder outside the main story: " << name;
  }
}

TEST_P(TemplateMarkup, DeclaresTheDemosVariablesAndBands) {
  const Template& expected = GetParam();
  // These sets are filled across all tables, so counters, bookmark names and bookmark ids must be
  // unique in the whole document and not just within a table.
  std::set<std::string> counters, names, ids;
  std::set<std::string> reportVariables;
  size_t bandPlaceholdersInRows = 0;

  std::vector<pugi::xml_node> tables;
  for (pugi::xml_node n : fBody.children("w:tbl")) tables.push_back(n);
  ASSERT_EQ(tables.size(), expected.tables.size());
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    std::vector<pugi::xml_node> rows;
    for (pugi::xml_node tr : tables[ti].children("w:tr")) rows.push_back(tr);
    const std::vector<Band>& bands = expected.tables[ti];
    // Must stop the test when it fails: firstBand below is an unsigned difference and would wrap
    // around with fewer rows than bands.
    ASSERT_GT(rows.size(), bands.size()) << "table " << ti + 1 << " needs a header row above its bands";
    // The engine appends each band's copies after the table's last row, so the band rows close
    // the table and every row above them is a repeating header.
    size_t firstBand = rows.size() - bands.size();
    // Checks both directions. With three rows and two bands firstBand is 1: row 1 must carry
    // w:tblHeader, and rows 2 and 3 must not.
    for (size_t ri = 0; ri < rows.size(); ++ri)
      EXPECT_EQ(static_cast<bool>(rows[ri].child("w:trPr").child("w:tblHeader")), ri < firstBand)
          << "table " << ti + 1 << " row " << ri + 1;
    for (size_t bi = 0; bi < bands.size(); ++bi) {
      pugi::xml_node tr = rows[firstBand + bi];
      const Band& band = bands[bi];
      SCOPED_TRACE("band " + band.name);
      // Word's shape of a whole-row bookmark: the start opens the first cell's paragraph, the
      // end follows the last cell, so the bookmark's range is the row with its end mark.
      pugi::xml_node firstP = tr.child("w:tc").child("w:p");
      // A paragraph's properties come before its content, so the bookmark start is the first
      // element after w:pPr, if there is one.
      pugi::xml_node start = FirstElement(firstP, "w:pPr");
      ASSERT_TRUE(Is(start, "w:bookmarkStart"));
      std::string id = start.attribute("w:id").value(), name = start.attribute("w:name").value();
      EXPECT_TRUE(std::regex_match(name, std::regex("data[1-8]"))) << name;
      EXPECT_TRUE(names.insert(name).second) << "bookmark name used twice: " << name;
      pugi::xml_node end = LastElement(tr);
      ASSERT_TRUE(Is(end, "w:bookmarkEnd"));
      EXPECT_EQ(std::string(end.attribute("w:id").value()), id);
      // Together with the position checks above, one start and one end per row mean that the
      // bookmark found is the row's only one.
      EXPECT_EQ(Elements(tr, "w:bookmarkStart").size(), 1u);
      EXPECT_EQ(Elements(tr, "w:bookmarkEnd").size(), 1u);

      // Counter first, alone in the first cell, then each variable once in binding order: the
      // filling searches forward from the text it wrote last.
      std::vector<Placeholder> found = PlaceholdersOf(tr);
      // One placeholder per variable plus the counter: band R with its 4 variables needs 5. The
      // indexing of `found` below relies on this count.
      ASSERT_EQ(found.size(), band.variables.size() + 1);
      ASSERT_FALSE(found[0].IsBand());
      // The whole text of the first cell is compared, so a stray character beside the counter
      // fails as well.
      EXPECT_EQ(TextOf(tr.child("w:tc")), found[0].text);
      std::string counter = found[0].name;
      EXPECT_TRUE(counters.insert(counter).second) << "counter shared by two bands: " << counter;
      for (size_t vi = 0; vi < band.variables.size(); ++vi) {
        const Placeholder& p = found[vi + 1];
        // Comparing the full text checks band name, counter, variable and position at once; a
        // variable out of order fails here even though the count is right.
        EXPECT_EQ(p.text, "#(" + band.name + "(" + counter + ")." + band.variables[vi] + ")");
      }
      bandPlaceholdersInRows += band.variables.size();
    }
  }
  for (pugi::xml_node start : Elements(fBody, "w:bookmarkStart"))
    EXPECT_TRUE(ids.insert(start.attribute("w:id").value()).second) << "bookmark id used twice";
  // Each band row added one name, so a bookmark anywhere else makes the ids outnumber the names:
  // the first template has 3 bands, and a fourth bookmark would give 4 against 3.
  EXPECT_EQ(ids.size(), names.size()) << "a bookmark outside the band rows";

  size_t bandPlaceholders = 0;
  // A second pass over the whole body, text outside the tables included. Band placeholders must
  // add up to those met in band rows, 4 + 4 + 5 = 13 for the first template; plain names that are
  // not counters must be exactly the report variables.
  for (const Placeholder& p : PlaceholdersOf(fBody)) {
    if (p.IsBand()) ++bandPlaceholders;
    else if (!counters.count(p.name)) reportVariables.insert(p.name);
  }
  EXPECT_EQ(bandPlaceholders, bandPlaceholdersInRows) << "a band placeholder outside its band row";
  EXPECT_EQ(reportVariables, expected.reportVariables);
  // The pass above tells counters apart by exact name, so a variable differing from a counter only
  // in case gets into reportVariables and is caught by this comparison, which ignores case.
  for (const std::string& c : counters)
    for (const std::string& v : reportVariables)
      EXPECT_FALSE(docmill::AnsiSameText(c, v)) << "the band scan would drop report variable " << v;
}

// What Word calls a corrupt file: child order of the schemas' sequences, cells and rows that
// end as they must, a paragraph after every table, rows that fill their table's grid; and
// the validator's whole check.
TEST_P(TemplateMarkup, FollowsWhatWordRequiresOfTheXml) {
  const std::vector<std::pair<const char*, const char*>> firstChild = {
      {"w:p", "w:pPr"}, {"w:r", "w:rPr"}, {"w:tc", "w:tcPr"}, {"w:tr", "w:trPr"}, {"w:tbl", "w:tblPr"}};
  // Every properties child is compared with the first element, so a second one fails too. An
  // element without properties passes, as the inner loop has nothing to visit.
  for (const auto& [element, properties] : firstChild)
    for (pugi::xml_node node : Elements(fXml, element))
      for (pugi::xml_node child : node.children(properties))
        EXPECT_EQ(child, FirstElement(node)) << properties << " is not the first child of " << element;
  for (pugi::xml_node tc : Elements(fBody, "w:tc"))
    EXPECT_TRUE(Is(LastElement(tc), "w:p")) << "cell without a closing paragraph";
  for (pugi::xml_node tbl : Elements(fBody, "w:tbl")) {
    // When the table is the last thing in its parent, `next` ends up null and the check below
    // fails, as it should.
    pugi::xml_node next = tbl.next_sibling();
    while (next && next.type() != pugi::node_element) next = next.next_sibling();
    EXPECT_TRUE(Is(next, "w:p")) << "table not followed by a paragraph";
    size_t grid = 0;
    for (pugi::xml_node col : tbl.child("w:tblGrid").children("w:gridCol")) {
      (void)col;
      ++grid;
    }
    // A cell without w:gridSpan covers one column. In a grid of 5, a cell spanning 2 and three
    // plain ones fill the row: 2 + 1 + 1 + 1.
    for (pugi::xml_node tr : tbl.children("w:tr")) {
      size_t spans = 0;
      for (pugi::xml_node tc : tr.children("w:tc")) {
        pugi::xml_attribute span = tc.child("w:tcPr").child("w:gridSpan").attribute("w:val");
        spans += span ? span.as_uint() : 1;
      }
      EXPECT_EQ(spans, grid) << "a row that does not fill the table grid";
    }
  }
  EXPECT_TRUE(Is(LastElement(fBody), "w:sectPr"));
  ASSERT_FALSE(fPackage.empty());
  EXPECT_EQ(fPackage.front().first, "[Content_Types].xml");
  // The templates are every report's baseline, so they may have no violation at all.
  docmill::testing::ExpectValidDocx(BuiltTemplate(GetParam().name), {});
}

// GoogleTest accepts only ASCII letters, digits and underscores in these names, which rules out
// the templates' own Cyrillic ones. Names must also be unique, so a third template needs a case of
// its own here.
INSTANTIATE_TEST_SUITE_P(Demo, TemplateMarkup, ::testing::ValuesIn(Templates()),
                         [](const auto& info) { return info.index == 0 ? "Tenants" : "Contracts"; });

TEST(TemplatePackages, CommittedCopiesMatchTheBuild) {
  for (const Template& t : Templates()) {
    Package built = ReadPackage(BuiltTemplate(t.name)), committed = ReadPackage(CommittedTemplate(t.name));
    ASSERT_FALSE(built.empty()) << t.name;
    // Compares entry names, their order and the uncompressed bytes; timestamps and compression do
    // not count. EXPECT_TRUE keeps the contents of both packages out of the failure message.
    EXPECT_TRUE(built == committed) << "template/" << t.name
                                    << ".docx is stale: run cmake --build <build> --target docmill_templates_update";
  }
}

// The build must stop on sources Word would refuse, before anything lands where the demo reads.
TEST(TemplatePackages, PackerRefusesBrokenSources) {
  // `file` is a path within the template's sources that `content` replaces or adds; `message` need
  // only occur somewhere in the packer's output.
  struct Case {
    const char* what;
    std::string file, content, message;
  };
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships\"><Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/numbering\" Target=\"numbering.xml\"/></Relationships>";
  const std::vector<Case> cases = {
      {"malformed part", "word/document.xml", "<w:document><w:body></w:document>", "word/document.xml: malformed XML"},
      {"part without content type", "word/media/logo.png", "PNG", "word/media/logo.png has no content type"},
      {"relationship to a missing part", "word/_rels/document.xml.rels", rels,
       "relationship rId9 points at numbering.xml, which is not in the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Each case starts from a fresh copy of the sources, so its one defect is the only difference
    // from a template that packs.
    fs::copy(SourceDir() / "template" / "src" / Templates()[1].name, dir / "src", fs::copy_options::recursive);
    // The folder may be new, as word/media can be; nothing happens when it already exists.
    fs::create_directories((dir / "src" / c.file).parent_path());
    WriteFile(dir / "src" / c.file, c.content);
    // RunCommand merges standard error into the output by default, so the message is found
    // whichever stream the packer writes it to.
    CommandResult r = RunCommand(ShellQuote(DOCMILL_PYTHON) + " " + ShellQuote(DOCMILL_TEMPLATE_PACKER) + " " +
                                 ShellQuote((dir / "src").string()) + " " + ShellQuote((dir / "out.docx").string()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.docx"));
  }
}

TEST(TemplateReaders, PythonDocxReadsTheTables) {
  if (std::string why = docmill::testing::MissingPythonDocx(); !why.empty()) GTEST_SKIP() << why;
  for (const Template& t : Templates()) {
    CommandResult r = docmill::testing::PythonDocxTables(BuiltTemplate(t.name));
    ASSERT_EQ(r.exitCode, 0) << t.name << ": " << r.output;
    // The script prints a blank line after each table, so "\n\n" occurs once per table. An empty
    // paragraph inside a cell would add to the count, since python-docx joins a cell's paragraphs
    // with line breaks.
    EXPECT_EQ(CountOf(r.output, "\n\n"), t.tables.size()) << r.output;
    // rfind with position 0 can match only at the start, so this tests a prefix: the first cell of
    // the first table's header row and the tab after it.
    EXPECT_EQ(r.output.rfind("№ п/п\t", 0), 0u) << r.output;
    for (const auto& table : t.tables)
      for (const Band& band : table) EXPECT_NE(r.output.find("(" + band.name + "("), std::string::npos) << band.name;
  }
}

TEST(TemplateReaders, LibreOfficeConvertsToPdf) {
  if (std::string why = docmill::testing::MissingLibreOffice(); !why.empty()) GTEST_SKIP() << why;
  for (const Template& t : Templates()) {
    TempDir out;
    // Success is judged by the converted file being there, not by LibreOffice's exit code; an
    // empty path means it wrote none.
    fs::path pdf = docmill::testing::LibreOfficeConvert(BuiltTemplate(t.name), "pdf", out.Path());
    ASSERT_FALSE(pdf.empty()) << t.name;
    EXPECT_EQ(ReadFile(pdf).rfind("%PDF-", 0), 0u);
    // `ok` tells a failed conversion from a document whose text is empty, as both return an empty
    // string.
    bool ok = false;
    std::string text = docmill::testing::LibreOfficeText(BuiltTemplate(t.name), &ok);
    ASSERT_TRUE(ok) << t.name;
    EXPECT_NE(text.find(t.title), std::string::npos) << text;
  }
}

}  // namespace
