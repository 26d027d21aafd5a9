// Random band templates built on both hosts: the model host, which keeps a document as plain
// lines, and the native one, once as it comes (a band's rows pasted as stand-ins, the values
// written into them in place) and once with a content control in each row (every copy kept
// as XML). All three must fill the same records into the same cells and paragraphs, or
// refuse with the same message. The templates mix plain bands, bands of two rows, joined
// pairs, rows between and after the bands, nested tables and report variables; the values
// hold placeholders (their own and other bands'), markup characters and nothing at all.
//
// DOCMILL_RANDOM_BANDS sets how many templates are built (default 12), DOCMILL_RANDOM_BANDS_SEED
// the first seed.
#include <cstdlib>
#include <deque>
#include <random>

#include "engine_fixture.h"

namespace docmill::testing {
namespace {

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// One band of a random template: its letter, counter, bookmark and the fields it declares.
struct TBandPlan {
  std::string name, counter, bookmark;
  std::vector<std::string> fields;
  int dataSet = -1;          // index into the case's data sets; -1: left unbound
  int key = -1;              // the key value of a joined band's records, -1 for a plain band
  std::string format;        // the format given to F3, a number column
  bool formatsText = false;  // F1, a text column, gets a number format: the build must end
};

struct TCase {
  TTemplate shape;
  std::vector<TBandPlan> bands;
  std::vector<std::pair<int, int>> joins;  // indexes into bands
  std::vector<std::vector<std::vector<Variant>>> data;
  std::vector<std::pair<std::string, std::string>> values;  // report variables
};

const std::vector<std::string> kValues = {
    "",  "Анна",        "Борис и К°",  "#(N)",   "#(R(N).F1)", "#(A(K).F2)", "#(title)", "a & b <c>",          "#(",
    ")", "  пробелы  ", "\"кавычки\"", "x#(y)z", "#(Title)",   "№ 5",        "#(F1)",    std::string(300, 'w')};
const std::vector<std::string> kLiterals = {"№", "Итого", "#(title)", "#(Total)", "текст", "", "#(", "конец )"};

class TCaseMaker {
 public:
  explicit TCaseMaker(uint32_t seed) : fRandom(seed) {}

  TCase Make() {
    TCase c;
    const std::vector<std::pair<std::string, std::string>> letters = {{"R", "N"}, {"A", "K"}, {"S", "M"}, {"T", "L"}};
    const int bandCount = 1 + Below(4);
    for (int b = 0; b < bandCount; ++b) {
      TBandPlan band{letters[b].first, letters[b].second, "data" + std::to_string(b + 1), {}, -1, -1, ""};
      for (const char* field : {"F1", "F2", "F3"})
        if (Below(3) != 0) band.fields.push_back(field);
      if (band.fields.empty()) band.fields.push_back("F1");
      if (Below(4) == 0) band.format = Below(2) ? "%10.2f" : "%8.6g";
      band.formatsText = Below(16) == 0;
      c.bands.push_back(band);
    }
    // Neighbouring bands in one table may be joined over one data set.
    for (int b = 0; b + 1 < bandCount; ++b) {
      if (Below(3) != 0) continue;
      c.joins.emplace_back(b, b + 1);
      c.bands[b].key = 0;
      c.bands[b + 1].key = 1;
      ++b;
    }
    if (Below(2)) c.shape.Para(Text());
    size_t next = 0;
    while (next < c.bands.size()) {
      std::vector<TRow> rows;
      if (Below(2)) rows.push_back(TRow({"№", Text()}));
      // A joined pair stands in one table; otherwise one or two bands share it.
      size_t take = 1;
      for (auto [first, second] : c.joins)
        if (static_cast<size_t>(first) == next) take = 2;
      if (take == 1 && next + 1 < c.bands.size() && Below(3) == 0 && !JoinedAt(c, next + 1)) take = 2;
      for (size_t b = next; b < next + take; ++b) {
        for (TRow& row : BandRows(c.bands[b])) rows.push_back(row);
        if (take == 2 && b == next && Below(3) == 0 && !JoinedAt(c, next)) rows.push_back(TRow({Text(), Text()}));
      }
      if (Below(2)) rows.push_back(TRow({Text(), Text()}));
      // Every row as wide as the widest: a reader of the result sees cells through the grid.
      size_t width = 0;
      for (const TRow& row : rows) width = std::max(width, row.cells.size());
      for (TRow& row : rows) row.cells.resize(width);
      c.shape.Table(rows, Below(5) == 0);
      if (Below(2)) c.shape.Para(Text());
      next += take;
    }
    c.shape.Para("конец");
    for (size_t b = 0; b < c.bands.size(); ++b) {
      TBandPlan& band = c.bands[b];
      if (Below(8) == 0 && band.key < 0) continue;  // a band left without data stays as it is
      if (band.key == 1) {
        band.dataSet = c.bands[b - 1].dataSet;
        continue;
      }
      // Two plain bands may read one data set, each from its first record.
      if (b > 0 && band.key < 0 && c.bands[b - 1].key < 0 && c.bands[b - 1].dataSet >= 0 && Below(6) == 0) {
        band.dataSet = c.bands[b - 1].dataSet;
        continue;
      }
      band.dataSet = static_cast<int>(c.data.size());
      c.data.push_back(Records(band.key == 0));
    }
    return c;
  }

  std::string Value() { return kValues[Below(static_cast<int>(kValues.size()))]; }

 private:
  int Below(int n) { return static_cast<int>(fRandom() % static_cast<uint32_t>(n)); }
  static bool JoinedAt(const TCase& c, size_t band) {
    for (auto [first, second] : c.joins)
      if (static_cast<size_t>(first) == band || static_cast<size_t>(second) == band) return true;
    return false;
  }
  std::string Text() {
    std::string text = kLiterals[Below(static_cast<int>(kLiterals.size()))];
    if (Below(3) == 0) text += " " + kLiterals[Below(static_cast<int>(kLiterals.size()))];
    return text;
  }
  // A band's row, or now and then two rows under its bookmark: the counter first (mostly),
  // then its fields, some with text around them.
  std::vector<TRow> BandRows(const TBandPlan& band) {
    std::vector<std::string> cells;
    cells.push_back(Below(5) == 0 ? "" : "#(" + band.counter + ")");
    for (const std::string& field : band.fields) {
      const std::string placeholder = "#(" + band.name + "(" + band.counter + ")." + field + ")";
      switch (Below(4)) {
        case 0: cells.push_back("до " + placeholder + " после"); break;
        case 1: cells.back() += placeholder; break;
        default: cells.push_back(placeholder);
      }
    }
    // The same field twice in a row, so that a second find must start after the first value.
    if (Below(4) == 0) cells.push_back("#(" + band.name + "(" + band.counter + ")." + band.fields[0] + ")");
    // A report variable in the row is written before the row is copied.
    if (Below(5) == 0) cells.push_back(Below(2) ? "#(title)" : "итого #(Total)");
    if (cells.size() < 2 || Below(4) != 0) return {TRow(cells, band.bookmark)};
    const auto half = cells.begin() + 1 + Below(static_cast<int>(cells.size()) - 1);
    return {TRow({cells.begin(), half}, band.bookmark), TRow({half, cells.end()}, band.bookmark)};
  }
  // Records of GRID, F1, F2, F3; a joined set mixes key 0, key 1 and now and then another.
  std::vector<std::vector<Variant>> Records(bool joined) {
    std::vector<std::vector<Variant>> rows;
    const int count = Below(6);
    for (int r = 0; r < count; ++r) {
      int key = 0;
      if (joined) key = r == 0 ? 0 : (Below(8) == 0 ? 7 : Below(3) == 0 ? 0 : 1);
      auto text = [&]() -> Variant { return Below(6) == 0 ? Variant::Null() : Variant(Value()); };
      const double amount = (static_cast<int>(fRandom() % 2000001) - 1000000) / 100.0;
      rows.push_back({key, text(), text(), Below(6) == 0 ? Variant::Null() : Variant(amount)});
    }
    return rows;
  }

  std::mt19937 fRandom;
};

class RandomBandsTest : public TEngineFixture {
 protected:
  THost Host() const override { return fHost; }
  void SetUp() override { Use(THost::Native); }
  void Use(THost host) {
    fScoped.reset();
    fHost = host;
    TEngineFixture::SetUp();
  }

  struct TOutcome {
    std::string error, tables, text;
    std::string checked;  // the first refusal of Check with the same binding
  };

  // realRows: the native host gets the template with a content control around the first run
  // of each row, which makes it keep every copy of a row as real XML rather than a stand-in.
  TOutcome Build(const TCase& c, const std::string& name, bool realRows = false) {
    std::deque<std::unique_ptr<TMemDataSet>> sets;
    std::deque<TMemDataSet*> variables;
    for (const auto& records : c.data) {
      auto set = std::make_unique<TMemDataSet>();
      set->AddColumn("GRID", TFieldType::ftInteger);
      set->AddColumn("F1", TFieldType::ftString);
      set->AddColumn("F2", TFieldType::ftString);
      set->AddColumn("F3", TFieldType::ftFloat);
      for (const auto& record : records) set->AppendRow(record);
      variables.push_back(set.get());
      sets.push_back(std::move(set));
    }
    TDocMill mill;
    if (realRows) {
      const std::string path = (fDir / (name + "-template.docx")).string();
      WriteDocx(path, WithContentControls(TemplateBody(c.shape)));
      mill.SetTemplateDocFileName(path);
    } else {
      mill.SetTemplateDocFileName(MakeTemplate(c.shape, name + "-template.docx"));
    }
    const std::string result = (fDir / (name + ".docx")).string();
    mill.SetResultDocFileName(result);
    mill.SetShowResult(false);
    TOutcome outcome;
    const std::function<void(TDocMill&)> bind = [&](TDocMill& m) {
      for (const auto& [variable, value] : c.values)
        if (m.ReportVars().FindParam(variable)) m.SetValue(variable, value);
      for (const TBandPlan& plan : c.bands) {
        TDataBand* band = m.Bands(plan.name);
        if (!band || plan.dataSet < 0) continue;
        band->AssignDataSet(&variables[static_cast<size_t>(plan.dataSet)]);
        for (int32_t k = 1; k <= band->VariableCount(); ++k) {
          const std::string variable = band->VariableName(k);
          std::string format = variable == "F3" ? plan.format : "";
          if (variable == "F1" && plan.formatsText) format = "%10.2f";
          band->SetField(variable, variable, format);
        }
      }
      for (auto [first, second] : c.joins) m.JoinBands("GRID", c.bands[first].name, 0, c.bands[second].name, 1);
    };
    TDocMill checker;
    checker.SetTemplateDocFileName(mill.TemplateDocFileName());
    checker.SetOnReadMaket(TNotifyEvent(&checker, [&](TObject*) { bind(checker); }));
    for (const TTemplateProblem& problem : checker.Check(false))
      if (problem.Refuses && outcome.checked.empty()) outcome.checked = problem.Message;
    try {
      BuildAndQuit(mill, bind);
    } catch (const Exception& e) {
      outcome.error = e.Message();
      return outcome;
    }
    if (Native()) {
      // Only a report that was written goes to the closing check that LibreOffice opens it.
      NativeResults().push_back(KeepDir().Path() / (std::to_string(NativeResults().size()) + "-" + name + ".docx"));
      std::filesystem::copy_file(result, NativeResults().back());
    }
    outcome.tables = Native() ? NativeTables(result) : Tables(result);
    outcome.text = Text(result);
    return outcome;
  }

  static std::string WithContentControls(const std::string& body) {
    std::string out;
    int id = 100;
    size_t at = 0;
    for (size_t row = body.find("<w:tr>"); row != std::string::npos; row = body.find("<w:tr>", row + 1)) {
      const size_t run = body.find("<w:r>", row);
      // The row around a nested table has no run of its own before the nested rows.
      if (run == std::string::npos || run < at ||
          run > std::min(body.find("<w:tr>", row + 1), body.find("</w:tr>", row)))
        continue;
      const size_t runEnd = body.find("</w:r>", run) + 6;
      out += body.substr(at, run - at) + "<w:sdt><w:sdtPr><w:id w:val=\"" + std::to_string(++id) +
             "\"/></w:sdtPr><w:sdtContent>" + body.substr(run, runEnd - run) + "</w:sdtContent></w:sdt>";
      at = runEnd;
    }
    return out + body.substr(at);
  }

  // The result's tables as the model host lists them, with the text of runs inside content
  // controls: the rows of a nested table stand in place of the one-cell table around it, and
  // that table is not listed once the nested one is gone with its rows (the model has no line
  // for it).
  std::string NativeTables(const std::string& result) {
    auto r = PythonDocx(
        "import sys, zipfile\n"
        "from lxml import etree\n"
        "W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
        "def kids(e, tag):\n"
        "    for k in e:\n"
        "        if k.tag == W + tag: yield k\n"
        "        elif k.tag == W + 'sdt': yield from kids(k.find(W + 'sdtContent'), tag)\n"
        "def para(p):\n"
        "    return ''.join(t.text or '' if t.tag == W + 't' else '\\t' for t in p.iter(W + 't', W + 'tab'))\n"
        "def cell(c): return '\\n'.join(para(p) for p in kids(c, 'p'))\n"
        "def show(t):\n"
        "    rows = [list(kids(r, 'tc')) for r in kids(t, 'tr')]\n"
        "    if all(list(kids(c, 'tbl')) for r in rows for c in r):\n"
        "        for r in rows:\n"
        "            for c in r:\n"
        "                for inner in kids(c, 'tbl'): show(inner)\n"
        "        return\n"
        "    if len(rows) == 1 and len(rows[0]) == 1 and not cell(rows[0][0]): return\n"
        "    for r in rows: print('\\t'.join(cell(c) for c in r))\n"
        "    print()\n"
        "body = etree.fromstring(zipfile.ZipFile(sys.argv[1]).read('word/document.xml')).find(W + 'body')\n"
        "for t in kids(body, 'tbl'): show(t)\n",
        result);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }

  THost fHost = THost::Native;
};

TEST_F(RandomBandsTest, BothHostsFillTheSameRecordsIntoTheSameCells) {
  const int cases = EnvNumber("DOCMILL_RANDOM_BANDS", 12);
  const int firstSeed = EnvNumber("DOCMILL_RANDOM_BANDS_SEED", 1);
  int built = 0;
  for (int seed = firstSeed; seed < firstSeed + cases; ++seed) {
    TCaseMaker maker(static_cast<uint32_t>(seed));
    TCase c = maker.Make();
    for (const char* variable : {"title", "Title", "Total"}) c.values.emplace_back(variable, maker.Value());
    std::string values;
    for (const auto& [variable, value] : c.values) values += " " + variable + "=\"" + value + "\"";
    SCOPED_TRACE("seed " + std::to_string(seed) + ":" + values + "; " + TemplateBody(c.shape));
    const std::string name = "random" + std::to_string(seed);
    Use(THost::Model);
    const TOutcome model = Build(c, name);
    Use(THost::Native);
    for (bool realRows : {false, true}) {
      SCOPED_TRACE(realRows ? "rows kept as XML" : "rows pasted as stand-ins");
      const std::string nativeName = name + (realRows ? "-real" : "");
      const TOutcome native = Build(c, nativeName, realRows);
      ASSERT_EQ(native.error, model.error);
      ASSERT_EQ(native.checked, model.checked);
      ASSERT_EQ(native.tables, model.tables);
      ASSERT_EQ(native.text, model.text);
      // The records written one call at a time give the same document, byte for byte.
      fBandFill = false;
      Use(THost::Native);
      const TOutcome perCall = Build(c, nativeName + "-per-call", realRows);
      fBandFill = true;
      Use(THost::Native);
      ASSERT_EQ(perCall.error, native.error);
      if (native.error.empty()) {
        ASSERT_EQ(ReadZipEntry(fDir / (nativeName + "-per-call.docx"), "word/document.xml"),
                  ReadZipEntry(fDir / (nativeName + ".docx"), "word/document.xml"));
      }
    }
    // Check refuses exactly what the build refuses, in its words, except a value that a format
    // cannot read: only writing the records meets it.
    const bool formatsText =
        std::any_of(c.bands.begin(), c.bands.end(), [](const TBandPlan& b) { return b.formatsText; });
    if (!formatsText || model.error.empty()) { EXPECT_EQ(model.checked, model.error); }
    if (model.error.empty()) ++built;
  }
  // Most templates are reports, not refusals, so that the filling itself was compared.
  EXPECT_GT(built, cases / 2);
}

}  // namespace
}  // namespace docmill::testing
