// Random series of row copies, pastes and cuts (of a table and of a table nested in one of
// its rows), finds, writes and batch replacements, run twice: on a template whose rows the
// host may paste as stand-ins, and on the same template with a content control around one
// run of each row, which makes every copy real XML. The two documents must read the same
// after every step and save the same XML once the content controls are taken out.
//
// DOCMILL_COMPARED_SERIES and DOCMILL_COMPARED_SEED run more series, or others, than the
// usual 40 from seed 1.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"
#include "docx_builder.h"
#include "docx_validator.h"
#include "find_setup.h"
#include "test_support.h"

namespace docmill::testing {
namespace {

std::string Run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string Cell(const std::string& paragraphs) { return "<w:tc>" + paragraphs + "</w:tc>"; }

const std::string kTab = "<w:r><w:tab/><w:t>b</w:t><w:br/><w:t>cd</w:t></w:r>";
// A page field: its code is no text a find sees, its result is.
const std::string kField =
    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE cd </w:instrText>"
    "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1cd</w:t></w:r>"
    "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";

// A header row, a band row (with a tab, a break and a field among its texts), and a row that holds a table of its own
// (its row bookmarked "inner"). With `control`, one run of each row is in a content control.
std::string Body(bool control) {
  int id = 0;
  auto run = [&](const std::string& text) {
    return control ? "<w:sdt><w:sdtPr><w:id w:val=\"" + std::to_string(++id) + "\"/></w:sdtPr><w:sdtContent>" +
                         Run(text) + "</w:sdtContent></w:sdt>"
                   : Run(text);
  };
  const std::string header = "<w:tr>" + Cell("<w:p>" + run("head") + "</w:p>") + Cell(P("er")) + "</w:tr>";
  const std::string band =
      "<w:tr>" + Cell("<w:p>" + run("#(N)") + Run("ab") + Run("cd") + "</w:p>") +
      Cell("<w:p>" +
           Run("\xC3\xA9"
               "f") +
           Run("gh") + "</w:p><w:p>" + Run("end") + kTab + Run("cd") + "</w:p><w:p>" + kField + Run("fg") + "</w:p>") +
      "</w:tr>";
  // Two columns, as the outer table has, so that rows of either fit into the other.
  const std::string nested =
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"900\"/><w:gridCol w:w=\"900\"/></w:tblGrid><w:tr>" +
      Cell("<w:p><w:bookmarkStart w:id=\"1\" w:name=\"inner\"/>" + run("in") + Run("cd") + "</w:p>") + Cell(P("z")) +
      "<w:bookmarkEnd w:id=\"1\"/></w:tr></w:tbl>";
  const std::string holder = "<w:tr>" + Cell("<w:p>" + Run("x") + "</w:p>" + nested + "<w:p/>") +
                             Cell("<w:p>" + run("y") + "</w:p>") + "</w:tr>";
  return P("title") + "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" +
         header + band + holder + "</w:tbl>" + P("after");
}

// The saved body with content controls unwrapped, spacing attributes left out and each run's
// texts joined.
std::string Normalized(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<pugi::xml_node> controls;
  for (pugi::xpath_node n : doc.select_nodes("//w:sdt")) controls.push_back(n.node());
  for (pugi::xml_node sdt : controls) {
    pugi::xml_node parent = sdt.parent();
    for (pugi::xml_node c = sdt.child("w:sdtContent").first_child(); c; c = c.next_sibling())
      parent.insert_copy_before(c, sdt);
    parent.remove_child(sdt);
  }
  for (pugi::xpath_node n : doc.select_nodes("//w:t[@xml:space]")) n.node().remove_attribute("xml:space");
  // A run's text may be kept in one w:t or in several after it.
  for (pugi::xpath_node n : doc.select_nodes("//w:t[following-sibling::*[1][self::w:t]]")) {
    pugi::xml_node next = n.node().next_sibling();
    while (next && next.type() != pugi::node_element) next = next.next_sibling();
    next.text().set((std::string(n.node().child_value()) + next.child_value()).c_str());
    n.node().parent().remove_child(n.node());
  }
  // An empty text may have an empty text node or none.
  for (pugi::xpath_node n : doc.select_nodes("//w:t"))
    if (!*n.node().child_value())
      while (pugi::xml_node c = n.node().first_child()) n.node().remove_child(c);
  std::ostringstream out;
  doc.child("w:document").child("w:body").print(out, "", pugi::format_raw);
  return out.str();
}

class TTwin {
 public:
  TTwin(const std::filesystem::path& dir, bool control) : fDir(dir), fName(control ? "control" : "plain") {
    WriteDocx(fDir / (fName + ".docx"), Body(control));
    fApp = dochost::CreateNativeApplication();
    fDoc = fApp->Documents().Add((fDir / (fName + ".docx")).string());
  }
  ~TTwin() { fApp->Quit(); }

  int32_t Rows() { return fDoc->Tables()->Item(1)->Range()->Rows()->Count(); }
  automation::ISelection& Sel() { return fApp->Selection(); }
  // What the step left: the document's text and the selection, or the error it raised.
  std::string Step(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) { return std::string("error: ") + e.what(); }
    return fDoc->Range()->Text() + " @" + std::to_string(Sel().Start()) + "-" + std::to_string(Sel().End());
  }
  std::string Saved(bool validate) {
    const std::filesystem::path out = fDir / (fName + "-out.docx");
    fDoc->SaveAs(out.string());
    if (validate) ExpectValidDocx(out, fDir / (fName + ".docx"));
    return Normalized(ReadZipEntry(out, "word/document.xml"));
  }

  automation::IDocument& Doc() { return *fDoc; }

 private:
  std::filesystem::path fDir;
  std::string fName;
  std::shared_ptr<automation::IApplication> fApp;
  std::shared_ptr<automation::IDocument> fDoc;
};

// One random step, the same on both documents; its name says what it did.
struct TStepMaker {
  std::mt19937 random;
  int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  std::string Make(TTwin& a, TTwin& b, std::string* resultA, std::string* resultB) {
    static const char* kSearches[] = {"cd", "b", "\xC3\xA9", "fg", "#(N)", "end", "x", "in", "hc"};
    static const char* kValues[] = {
        "", "V", "a value longer than the text it replaces", "\xD0\x96", "a\tb", "<&>", "two\nlines", "cd", "#(N)"};
    // One time in three the row steps go to the table nested in the holder row (the one
    // with the bookmark, while it is there), which may have up to 3 rows.
    const bool nested = Pick(3) == 0;
    auto table = [nested](TTwin& t) {
      return nested ? t.Doc().Bookmarks()->Item("inner")->Range()->Tables()->Item(1) : t.Doc().Tables()->Item(1);
    };
    const int32_t rows = a.Rows(), k = 1 + Pick(nested ? 3 : rows);
    auto row = [table, k](TTwin& t) { return table(t)->Range()->Rows()->Item(k)->Range(); };
    const std::string where = (nested ? "nested row " : "row ") + std::to_string(k);
    std::function<void(TTwin&)> step;
    std::string name;
    switch (Pick(9)) {
      case 0:
        name = "copy " + where;
        step = [row](TTwin& t) { row(t)->Copy(); };
        break;
      case 1:
        name = "paste onto " + where;
        step = [row](TTwin& t) {
          row(t)->Select();
          t.Sel().Paste();
        };
        break;
      case 2:
        name = std::string("paste after the ") + (nested ? "nested table" : "table");
        step = [table](TTwin& t) {
          table(t)->Select();
          t.Sel().Collapse(automation::wdCollapseEnd);
          t.Sel().Paste();
        };
        break;
      case 3:
        if (!nested && rows < 3) return Make(a, b, resultA, resultB);
        name = "cut " + where;
        step = [row](TTwin& t) {
          row(t)->Select();
          t.Sel().Cut();
        };
        break;
      case 4: {
        const std::string cut = kSearches[Pick(std::size(kSearches))], over = kSearches[Pick(std::size(kSearches))];
        name = "from " + where + " cut '" + cut + "' and paste it over '" + over + "'";
        step = [row, cut, over](TTwin& t) {
          row(t)->Select();
          t.Sel().Collapse(automation::wdCollapseStart);
          if (!SetUpFind(t.Sel().Find(), cut).Execute()) return;
          t.Sel().Cut();
          if (SetUpFind(t.Sel().Find(), over).Execute()) t.Sel().Paste();
        };
        break;
      }
      case 5: {
        const std::string value = kValues[Pick(std::size(kValues))];
        name = "replace every '#(N)' by '" + value + "' at once";
        step = [value](TTwin& t) {
          std::shared_ptr<automation::IRange> whole = t.Doc().Range();  // owns the batch
          automation::IBatchReplace* batch = whole->BatchReplace();
          if (!batch) throw std::runtime_error("no batch replacement");
          t.Sel().Collapse(automation::wdCollapseStart);  // where the walk leaves it is not compared
          if (!batch->ReplaceAll({{"#(N)", value}, {"#(cd)", "X"}}, {})) throw std::runtime_error("refused");
        };
        break;
      }
      default: {
        const std::string search = kSearches[Pick(std::size(kSearches))];
        const std::string value = kValues[Pick(std::size(kValues))];
        const int times = 1 + Pick(3);
        name = "from " + where + " find '" + search + "' and write '" + value + "' x" + std::to_string(times);
        step = [row, search, value, times](TTwin& t) {
          row(t)->Select();
          t.Sel().Collapse(automation::wdCollapseStart);
          automation::IFind& find = SetUpFind(t.Sel().Find(), search);
          for (int i = 0; i < times && find.Execute(); ++i) t.Sel().SetText(value);
        };
      }
    }
    *resultA = a.Step([&] { step(a); });
    *resultB = b.Step([&] { step(b); });
    return name;
  }
};

TEST(PastedRowsCompared, RandomRowEditsComeOutAsOnRealRows) {
  const int series = std::getenv("DOCMILL_COMPARED_SERIES") ? std::atoi(std::getenv("DOCMILL_COMPARED_SERIES")) : 40;
  const unsigned firstSeed =
      std::getenv("DOCMILL_COMPARED_SEED") ? static_cast<unsigned>(std::atoi(std::getenv("DOCMILL_COMPARED_SEED"))) : 1;
  for (unsigned seed = firstSeed; seed < firstSeed + static_cast<unsigned>(series); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    TTwin plain(dir.Path(), false), control(dir.Path(), true);
    TStepMaker maker{std::mt19937(seed)};
    std::vector<std::string> done;
    auto steps = [&] {
      std::string text;
      for (const std::string& step : done) text += "\n  " + step;
      return text;
    };
    for (int i = 0; i < 30; ++i) {
      std::string a, b;
      done.push_back(maker.Make(plain, control, &a, &b));
      ASSERT_EQ(a, b) << "after" << steps() << "\n(stand-ins first, real rows second)";
    }
    // A few of the documents also go to the validator, which takes its time.
    const bool validate = seed < firstSeed + 4;
    const std::string a = plain.Saved(validate), b = control.Saved(validate);
    if (a != b) {
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      const size_t from = at > 300 ? at - 300 : 0;
      FAIL() << "saved differently after" << steps() << "\nstand-ins: ..." << a.substr(from, 600) << "\nreal rows: ..."
             << b.substr(from, 600);
    }
  }
}

}  // namespace
}  // namespace docmill::testing
