// Band rows in the shapes real templates give them: nested tables, content controls around
// rows and cells, bookmark ends between rows, joined pairs, and the shapes the engine must
// refuse (a bookmark over part of a row, band bookmarks that overlap). Native host only:
// these are shapes of the XML, which the model host does not have.
#include <functional>
#include <tuple>

#include "engine_fixture.h"

namespace docmill::testing {
namespace {

std::string Cell(const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; }
std::string TextCell(const std::string& text) { return Cell(P(text)); }
std::string Start(int id, const std::string& name) {
  return "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + name + "\"/>";
}
std::string End(int id) { return "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>"; }
// A paragraph with a bookmark marker before (or after) its text.
std::string PStart(int id, const std::string& name, const std::string& text) {
  return "<w:p>" + Start(id, name) + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
std::string PEnd(int id, const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>" + End(id) + "</w:p>";
}
std::string Table(const std::string& rows) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
         "<w:gridCol w:w=\"3000\"/></w:tblGrid>" +
         rows + "</w:tbl>";
}
std::string Sdt(int id, const std::string& content) {
  return "<w:sdt><w:sdtPr><w:id w:val=\"" + std::to_string(id) + "\"/></w:sdtPr><w:sdtContent>" + content +
         "</w:sdtContent></w:sdt>";
}
const std::string kHeader = "<w:tr>" + TextCell("№") + TextCell("Имя") + "</w:tr>";
// The usual band row: the bookmark from the first cell's text to after the last cell.
std::string WordRow(int id, const std::string& name, const std::string& counter, const std::string& value) {
  return "<w:tr>" + Cell(PStart(id, name, counter)) + TextCell(value) + End(id) + "</w:tr>";
}
// An outer table of one cell around `inner`, ending with the paragraph a cell needs.
std::string Outer(const std::string& inner) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"7000\"/>"
         "</w:tblGrid><w:tr>" +
         Cell(inner) + "</w:tr></w:tbl>";
}

// Every table of the saved document, nested ones too, as python-docx reads its XML: a line
// per row (cells joined by a tab), a blank line after each table.
std::string AllTables(const std::filesystem::path& document) {
  auto r = PythonDocx(
      "import sys, docx\n"
      "from docx.oxml.ns import qn\n"
      "d = docx.Document(sys.argv[1])\n"
      "def near(e, tag):\n"
      "    e = e.getparent()\n"
      "    while e is not None and e.tag != tag: e = e.getparent()\n"
      "    return e\n"
      "for t in d.element.body.iter(qn('w:tbl')):\n"
      "    for tr in t.iter(qn('w:tr')):\n"
      "        if near(tr, qn('w:tbl')) is not t: continue\n"
      "        cells = []\n"
      "        for tc in tr.iter(qn('w:tc')):\n"
      "            if near(tc, qn('w:tr')) is not tr: continue\n"
      "            ps = [p for p in tc.iter(qn('w:p')) if near(p, qn('w:tc')) is tc]\n"
      "            cells.append(''.join(x.text or '' for p in ps for x in p.iter(qn('w:t'))))\n"
      "        print('\\t'.join(cells))\n"
      "    print()\n",
      document);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

struct TShape {
  std::string name;
  std::string body;
  bool joined;           // R (key 0) and A (key 1) joined over one data set; else R alone
  std::string expected;  // the tables read back, or
  std::string error;     // the message the build is refused with
  bool empty = false;    // the data set has no records
  bool bindA = true;     // band A, when there is one, is bound
};

// Three names for a plain band; for a joined pair, tenants (key 0) and their plots (key 1).
const std::string kPlain = "№\tИмя\n1.\tАнна\n2.\tБорис\n3.\tВера\n\n";
const std::string kJoined = "№\tИмя\n1.\tАнна\n1.\tучасток 1\n2.\tучасток 2\n2.\tБорис\n\n";

void PrintTo(const TShape& shape, std::ostream* out) { *out << shape.name; }

// A band row of two cells, the counter and a value, under bookmark `name` with marker id `id`.
using TRowShape =
    std::function<std::string(int id, const std::string& name, const std::string& counter, const std::string& value)>;

std::vector<TShape> Shapes() {
  const std::string r = "#(R(N).Name)", a = "#(A(K).Name)";
  // Where the bookmark's markers stand, as word processors write them.
  const std::vector<std::pair<std::string, TRowShape>> rows = {
      {"EndAfterTheLastCell", WordRow},
      {"EndInTheLastCell",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return "<w:tr>" + Cell(PStart(id, name, counter)) + Cell(PEnd(id, value)) + "</w:tr>";
       }},
      {"AroundTheCells",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return "<w:tr>" + Start(id, name) + TextCell(counter) + TextCell(value) + End(id) + "</w:tr>";
       }},
      {"EndBetweenRows",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return "<w:tr>" + Cell(PStart(id, name, counter)) + TextCell(value) + "</w:tr>" + End(id);
       }},
      {"BetweenRows",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return Start(id, name) + "<w:tr>" + TextCell(counter) + TextCell(value) + "</w:tr>" + End(id);
       }},
      {"CellContentControls",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return "<w:tr>" + Sdt(10 * id + 1, Cell(PStart(id, name, counter))) + Sdt(10 * id + 2, Cell(PEnd(id, value))) +
                "</w:tr>";
       }},
      {"RowContentControl", [](int id, const std::string& name, const std::string& counter,
                               const std::string& value) { return Sdt(10 * id, WordRow(id, name, counter, value)); }},
      {"RowCustomXml",
       [](int id, const std::string& name, const std::string& counter, const std::string& value) {
         return "<w:customXml w:element=\"record\">" + WordRow(id, name, counter, value) + "</w:customXml>";
       }},
  };
  // Where the band's table stands; a nested table's outer row reads as an empty line.
  const std::vector<std::tuple<std::string, std::function<std::string(const std::string&)>, std::string>> tables = {
      {"", [](const std::string& rows) { return Table(rows); }, ""},
      {"Nested", [](const std::string& rows) { return Outer(Table(rows) + "<w:p/>"); }, "\n\n"},
      {"NestedInACellContentControl", [](const std::string& rows) { return Outer(Sdt(99, Table(rows) + "<w:p/>")); },
       "\n\n"},
      {"NestedInCustomXml",
       [](const std::string& rows) {
         return Outer("<w:customXml w:element=\"list\">" + Table(rows) + "<w:p/></w:customXml>");
       },
       "\n\n"},
  };
  std::vector<TShape> shapes;
  for (const auto& [tableName, table, outerRows] : tables)
    for (const auto& [rowName, row] : rows) {
      shapes.push_back(
          {tableName + rowName, table(kHeader + row(1, "data1", "#(N)", r)), false, outerRows + kPlain, ""});
      shapes.push_back({tableName + rowName + "Joined",
                        table(kHeader + row(1, "data1", "#(N)", r) + row(2, "data2", "#(K)", a)), true,
                        outerRows + kJoined, ""});
    }
  // Two whole rows under one bookmark make one band of two rows per record.
  shapes.push_back({"TwoRowsOfOneBand",
                    Table(kHeader + "<w:tr>" + Cell(PStart(1, "data1", "#(N)")) + TextCell(r) + "</w:tr><w:tr>" +
                          TextCell("") + TextCell("#(R(N).Plot)") + End(1) + "</w:tr>"),
                    false, "№\tИмя\n1.\tАнна\n\tп1\n2.\tБорис\n\tп2\n3.\tВера\n\tп3\n\n", ""});
  shapes.push_back({"TwoRowsInTwoContentControls",
                    Table(kHeader + Sdt(11, "<w:tr>" + Cell(PStart(1, "data1", "#(N)")) + TextCell(r) + "</w:tr>") +
                          Sdt(12, "<w:tr>" + TextCell("") + TextCell("#(R(N).Plot)") + End(1) + "</w:tr>")),
                    false, "№\tИмя\n1.\tАнна\n\tп1\n2.\tБорис\n\tп2\n3.\tВера\n\tп3\n\n", ""});
  // A band whose only row is in a content control and whose data set is empty: the row goes,
  // and with it the table.
  shapes.push_back(
      {"OnlyRowInAContentControlNoRecords", Table(Sdt(10, WordRow(1, "data1", "#(N)", r))), false, "", "", true});
  const std::string partial = "Закладка \"data1\" охватывает часть строки таблицы";
  const std::string overlap = "Закладки секций \"data1\" и \"data2\" пересекаются";
  shapes.push_back({"FirstCellOnly",
                    Table(kHeader + "<w:tr>" +
                          Cell("<w:p>" + Start(1, "data1") + "<w:r><w:t>" + r + "</w:t></w:r>" + End(1) + "</w:p>") +
                          TextCell("#(N)") + "</w:tr>"),
                    false, "", partial});
  // The cells are content controls and the bookmark ends in the first one.
  shapes.push_back({"ShortOfTheLastCell",
                    Table(kHeader + "<w:tr>" + Sdt(7, Cell(PStart(1, "data1", "#(N)") + PEnd(1, r))) +
                          Sdt(8, TextCell("")) + "</w:tr>"),
                    false, "", partial});
  shapes.push_back({"ShortOfTheLastCellJoined",
                    Table(kHeader + WordRow(1, "data1", "#(N)", r) + "<w:tr>" +
                          Cell(PStart(2, "data2", "#(K)") + PEnd(2, a)) + TextCell("") + "</w:tr>"),
                    true, "", "Закладка \"data2\" охватывает часть строки таблицы"});
  // data2 begins in data1's row and ends in the next row.
  shapes.push_back({"Overlapping",
                    Table(kHeader + "<w:tr>" + Cell(PStart(1, "data1", "#(N)")) + Cell(PStart(2, "data2", r)) + End(1) +
                          "</w:tr><w:tr>" + TextCell("#(K)") + TextCell(a) + End(2) + "</w:tr>"),
                    false, "", overlap});
  // data2 is a row of a table nested in data1's row.
  shapes.push_back({"Nested",
                    Table(kHeader + "<w:tr>" + Cell(PStart(1, "data1", "#(N)")) +
                          Cell(P(r) + Table(WordRow(2, "data2", "#(K)", a)) + "<w:p/>") + End(1) + "</w:tr>"),
                    false, "", overlap});
  // The same with band A unbound: its row stays as it is, in every copy of data1's row.
  shapes.push_back(
      {"NestedUnbound", shapes.back().body, false,
       kPlain + std::string("#(K)\t#(A(K).Name)\n\n") + "#(K)\t#(A(K).Name)\n\n" + "#(K)\t#(A(K).Name)\n\n", "", false,
       false});
  // A tenant's row holds a table of its own: the pair copies that row once per tenant.
  const std::string withTable = "<w:tr>" + Cell(PStart(1, "data1", "#(N)")) +
                                Cell(P(r) + Table("<w:tr>" + TextCell("x") + TextCell("y") + "</w:tr>") + "<w:p/>") +
                                End(1) + "</w:tr>";
  shapes.push_back({"JoinedRowHoldingATable", Table(kHeader + withTable + WordRow(2, "data2", "#(K)", a)), true,
                    kJoined + "x\ty\n\nx\ty\n\n", ""});
  return shapes;
}

class BandShapesTest : public TEngineFixture, public ::testing::WithParamInterface<TShape> {
 protected:
  THost Host() const override { return THost::Native; }
};

TEST_P(BandShapesTest, FillsEveryRecordOrRefuses) {
  const TShape& shape = GetParam();
  const std::string templatePath = (fDir / "template.docx").string();
  WriteDocx(templatePath, shape.body + P("конец"));
  auto names = std::make_unique<TMemDataSet>();
  names->AddColumn("GRID", TFieldType::ftInteger);
  names->AddColumn("P_NAME", TFieldType::ftString);
  names->AddColumn("PLOT", TFieldType::ftString);
  if (shape.joined) {
    for (const auto& [key, name] :
         std::vector<std::pair<int, std::string>>{{0, "Анна"}, {1, "участок 1"}, {1, "участок 2"}, {0, "Борис"}})
      names->AppendRow({key, name, ""});
  } else if (!shape.empty) {
    names->AppendRow({0, "Анна", "п1"});
    names->AppendRow({0, "Борис", "п2"});
    names->AppendRow({0, "Вера", "п3"});
  }
  auto other = std::make_unique<TMemDataSet>();
  other->AddColumn("P_NAME", TFieldType::ftString);
  other->AppendRow({"x"});
  TDataSet* data = names.get();
  TDataSet* otherData = other.get();
  TDocMill mill;
  mill.SetTemplateDocFileName(templatePath);
  // Only a report that is written goes to the closing check that LibreOffice opens it.
  const std::string result = shape.error.empty() ? ResultPath(shape.name + ".docx") : (fDir / "refused.docx").string();
  mill.SetResultDocFileName(result);
  mill.SetShowResult(false);
  auto bind = [&](TDocMill& m) {
    TDataBand* R = m.Bands("R");
    R->AssignDataSet(&data);
    R->SetField("Name", "P_NAME", "");
    for (int32_t k = 1; k <= R->VariableCount(); ++k)
      if (R->VariableName(k) == "Plot") R->SetField("Plot", "PLOT", "");
    if (TDataBand* A = shape.bindA ? m.Bands("A") : nullptr) {
      A->AssignDataSet(shape.joined ? &data : &otherData);
      A->SetField("Name", "P_NAME", "");
      if (shape.joined) m.JoinBands("GRID", "R", 0, "A", 1);
    }
  };
  std::string error;
  try {
    BuildAndQuit(mill, bind);
  } catch (const Exception& e) { error = e.Message(); }
  EXPECT_EQ(error, shape.error);
  if (!shape.error.empty()) return;
  EXPECT_EQ(AllTables(result), shape.expected);
  EXPECT_EQ(ReadZipEntry(result, "word/document.xml").find("&#"), std::string::npos);
  // The records written one call at a time, as by a host without the batched band fill,
  // give the same document, byte for byte.
  fBandFill = false;
  const std::string perCall = (fDir / "per-call.docx").string();
  mill.SetResultDocFileName(perCall);
  BuildAndQuit(mill, bind);
  EXPECT_EQ(ReadZipEntry(perCall, "word/document.xml"), ReadZipEntry(result, "word/document.xml"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, BandShapesTest, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<TShape>& info) { return info.param.name; });

}  // namespace
}  // namespace docmill::testing
