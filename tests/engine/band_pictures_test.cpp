// Pictures in band rows as the native host's batched fill writes them (kept as written values
// of the pasted rows until the save) against the same build one call at a time (each row
// made real XML and the drawing put into it): the packages come out the same, byte for byte,
// whatever the runs around the placeholder hold, however many pictures a row shows, and
// when a later edit makes the rows real XML after all.
#include <fmt/core.h>

#include "engine_fixture.h"
#include "picture_files.h"

namespace docmill::testing {
namespace {

std::string Cell(const std::string& paragraphs) { return "<w:tc>" + paragraphs + "</w:tc>"; }
std::string TextRun(const std::string& text, const std::string& rPr = "") {
  return "<w:r>" + rPr + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string Para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }

struct TPictureRow {
  std::string name;
  std::string cells;     // the band row's cells after the counter's
  bool plan = false;     // the row also shows a second picture, #(R(N).Plan)
  bool curDate = false;  // the row holds the report variable #(curDate), written after the band
};

void PrintTo(const TPictureRow& row, std::ostream* out) { *out << row.name; }

const std::string kMap = "#(R(N).Map)", kPlan = "#(R(N).Plan)";

std::vector<TPictureRow> Rows() {
  const std::string bold = "<w:rPr><w:b/><w:sz w:val=\"20\"/></w:rPr>";
  return {
      {"AloneInItsRun", Cell(Para(TextRun(kMap)))},
      {"TextAroundInItsText", Cell(Para(TextRun("Карта: " + kMap + " (схема)")))},
      {"TextBeforeOnly", Cell(Para(TextRun("План & карта: " + kMap)))},
      {"FormattedRunWithAttributes",
       Cell(Para("<w:r w:rsidR=\"00A1B2C3\" w:rsidRPr=\"00D4E5F6\">" + bold + "<w:t>" + kMap + "</w:t></w:r>"))},
      {"TabBeforeItInTheRun", Cell(Para("<w:r><w:tab/><w:t>" + kMap + "</w:t></w:r>"))},
      {"TextAfterItInTheRun", Cell(Para("<w:r><w:t>" + kMap + "</w:t><w:br/><w:t>подпись</w:t></w:r>"))},
      {"BetweenOtherRuns", Cell(Para(TextRun("до ") + TextRun(kMap, bold) + TextRun(" после")))},
      {"TwoPicturesInTwoCells", Cell(Para(TextRun(kMap))) + Cell(Para(TextRun(kPlan, bold))), true},
      {"TwoPicturesInOneParagraph", Cell(Para(TextRun(kMap) + TextRun(kPlan))), true},
      {"TwoPicturesInOneText", Cell(Para(TextRun(kMap + " и " + kPlan))), true},
      {"VariableInTheSameParagraph", Cell(Para(TextRun(kMap) + TextRun(" на #(curDate)"))), false, true},
      {"VariableInAnotherCell", Cell(Para(TextRun(kMap))) + Cell(Para(TextRun("#(curDate)"))), false, true},
      {"TwoParagraphsInTheCell", Cell(Para(TextRun("Схема")) + Para(TextRun(kMap)) + Para(TextRun("конец")))},
  };
}

class BandPicturesTest : public TEngineFixture, public ::testing::WithParamInterface<TPictureRow> {
 protected:
  THost Host() const override { return THost::Native; }
};

TEST_P(BandPicturesTest, TheBatchWritesWhatTheCallsWrite) {
  const TPictureRow& row = GetParam();
  // A narrow picture column: the wide picture is scaled down to its cell.
  const std::string table =
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"800\"/>"
      "<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>" +
      Cell(Para("<w:bookmarkStart w:id=\"1\" w:name=\"data1\"/>" + TextRun("#(N)"))) + row.cells +
      "<w:bookmarkEnd w:id=\"1\"/></w:tr></w:tbl>";
  const std::string templatePath = (fDir / "template.docx").string();
  WriteDocx(templatePath, P("Участки") + table + P("конец"));
  WriteFile(fDir / "a.png", Png(40, 30));
  WriteFile(fDir / "wide.png", Png(900, 300, 0x00FF00));
  WriteFile(fDir / "b.gif", Gif(16, 16));
  // Pictures repeated, an empty and a null value among them.
  auto data = std::make_unique<TMemDataSet>();
  data->AddColumn("MAP", TFieldType::ftString);
  data->AddColumn("PLAN", TFieldType::ftString);
  const std::vector<std::pair<Variant, Variant>> records = {{"a.png", "b.gif"},      {"wide.png", "a.png"},
                                                            {"", "b.gif"},           {"a.png", Variant()},
                                                            {Variant(), "wide.png"}, {"b.gif", "b.gif"}};
  for (const auto& [map, plan] : records) data->AppendRow({map, plan});
  TDataSet* rows = data.get();
  TDocMill mill;
  mill.SetTemplateDocFileName(templatePath);
  mill.SetShowResult(false);
  mill.SetPictureOptions({.Folder = fDir.Path().string()});
  auto bind = [&](TDocMill& m) {
    if (row.curDate) m.SetValue("curDate", "31.12.2011");
    TDataBand* band = m.Bands("R");
    band->AssignDataSet(&rows);
    band->SetPictureField("Map", "MAP", {"", "3cm"});
    if (row.plan) band->SetPictureField("Plan", "PLAN", {"12mm", ""});
  };
  const std::string batched = ResultPath(row.name + ".docx");
  mill.SetResultDocFileName(batched);
  BuildAndQuit(mill, bind);
  fBandFill = false;
  const std::string perCall = (fDir / "per-call.docx").string();
  mill.SetResultDocFileName(perCall);
  BuildAndQuit(mill, bind);
  for (const char* part : {"word/document.xml", "word/_rels/document.xml.rels", "[Content_Types].xml"})
    EXPECT_EQ(ReadZipEntry(batched, part), ReadZipEntry(perCall, part)) << part;
  // Each record shows its pictures: every placeholder went, three distinct pictures were stored.
  const std::string document = ReadZipEntry(batched, "word/document.xml");
  EXPECT_EQ(document.find("#(R(N)."), std::string::npos);
  size_t drawings = 0;
  for (size_t at = document.find("<w:drawing>"); at != std::string::npos; at = document.find("<w:drawing>", at + 1))
    ++drawings;
  EXPECT_EQ(drawings, row.plan ? 9u : 4u);
  const std::string rels = ReadZipEntry(batched, "word/_rels/document.xml.rels");
  size_t media = 0;
  for (size_t at = rels.find("Target=\"media/"); at != std::string::npos; at = rels.find("Target=\"media/", at + 1))
    ++media;
  EXPECT_EQ(media, 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, BandPicturesTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TPictureRow>& info) { return info.param.name; });

}  // namespace
}  // namespace docmill::testing
