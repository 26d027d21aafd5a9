// The in-memory data set, fields and parameter lists as the engine uses them.
#include "docmill/data/db.h"
#include "test_support.h"

using namespace docmill;

TEST(MemDataSet, NavigationAndFieldTexts) {
  SetFormatSettings(TFormatSettings::Russian());
  TMemDataSet ds;
  ds.SetName("Query1");
  ds.AddColumn("GRID", TFieldType::ftInteger);
  ds.AddColumn("P_NAME", TFieldType::ftString);
  ds.AddColumn("TADD", TFieldType::ftFloat);
  ds.AddColumn("D", TFieldType::ftDate);
  ds.AppendRow({1, "Иванов", 1234.5, Variant::Date(EncodeDate(2011, 12, 31))});
  ds.AppendRow({2, Variant::Null(), Variant::Null(), Variant::Null()});
  ds.First();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.FieldByName("p_name")->AsString(), "Иванов");
  EXPECT_EQ(ds.FieldByName("TADD")->AsString(), "1234,5");
  EXPECT_EQ(ds.FieldByName("TADD")->AsFloat(), 1234.5);
  EXPECT_EQ(ds.FieldByName("D")->AsString(), "31.12.2011");
  EXPECT_EQ(ds.FieldByName("GRID")->AsInteger(), 1);
  ds.Next();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_TRUE(ds.FieldByName("P_NAME")->IsNull());
  EXPECT_EQ(ds.FieldByName("P_NAME")->AsString(), "");
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_THROW_MSG(ds.FieldByName("NOPE"), EDatabaseError, "Query1: Field 'NOPE' not found");
  EXPECT_THROW(ds.AppendRow({1}), EDatabaseError);
  TMemDataSet empty;
  empty.First();
  EXPECT_TRUE(empty.Eof());
  EXPECT_EQ(empty.RecordCount(), 0);
  SetFormatSettings(TFormatSettings());
}

TEST(Params, NamesAreUniqueIgnoringCase) {
  TParams params;
  TParam* date = params.CreateParam(TFieldType::ftString, "curDate", TParamType::ptUnknown);
  params.CreateParam(TFieldType::ftString, "Поселок", TParamType::ptUnknown);
  EXPECT_EQ(params.FindParam("CURDATE"), date);
  EXPECT_NE(params.FindParam("пОСЕЛОК"), nullptr);
  EXPECT_EQ(params.FindParam("other"), nullptr);
  EXPECT_THROW(params.CreateParam(TFieldType::ftString, "CurDate", TParamType::ptUnknown), EDatabaseError);
  EXPECT_TRUE(date->Value().IsUnassigned());
  EXPECT_EQ(date->ParamType(), TParamType::ptUnknown);
  params.RemoveParam(date);
  EXPECT_EQ(params.Count(), 1);
  EXPECT_EQ(params.FindParam("curDate"), nullptr);
  EXPECT_THROW_MSG(params.ParamByName("curDate"), EDatabaseError, "Parameter 'curDate' not found");
}

TEST(DataLayer, AnIndexOutOfRangeIsTheDataLayersError) {
  TMemDataSet ds;
  ds.AddColumn("A", TFieldType::ftInteger);
  ds.AddColumn("B", TFieldType::ftString);
  ds.AppendRow({1, "x"});
  TParams params;
  params.CreateParam(TFieldType::ftString, "curDate", TParamType::ptUnknown);
  struct Case {
    const char* what;
    std::function<void()> access;
    const char* message;
  };
  const Case cases[] = {
      {"a field below the first", [&] { ds.Fields(-1); }, "List index out of bounds (-1)"},
      {"a field past the last", [&] { ds.Fields(2); }, "List index out of bounds (2)"},
      {"a value past the last column", [&] { ds.GetFieldValue(5); }, "List index out of bounds (5)"},
      {"a parameter past the last", [&] { params.Items(1); }, "List index out of bounds (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW_MSG(c.access(), EDatabaseError, c.message);
  }
  EXPECT_EQ(ds.Fields(1)->AsString(), "x");
  EXPECT_EQ(params.Items(0)->Name(), "curDate");
}

// Rows are packed: every kind of value reads back as it was given, texts of any length
// (their length takes more than a byte from 128 on) and texts met before included.
TEST(MemDataSet, PackedRowsReadBackEveryKindOfValue) {
  const std::string longText(300, 'x');
  const std::vector<Variant> values = {Variant(),
                                       Variant::Null(),
                                       Variant(true),
                                       Variant(false),
                                       Variant(int64_t{-9223372036854775807 - 1}),
                                       Variant(-0.0),
                                       Variant(1234.5),
                                       Variant(""),
                                       Variant("Иванов"),
                                       Variant(longText),
                                       Variant("Иванов"),
                                       Variant::Date(EncodeDate(2011, 12, 31)),
                                       Variant::DateTime(EncodeDate(2011, 12, 31) + 0.5)};
  TMemDataSet ds;
  ds.AddColumn("V", TFieldType::ftUnknown);
  ds.AddColumn("N", TFieldType::ftInteger);
  for (size_t i = 0; i < values.size(); ++i) ds.AppendRow({values[i], static_cast<int64_t>(i)});
  size_t i = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ds.FieldByName("V")->Value(), values[i]);
    EXPECT_EQ(ds.FieldByName("N")->AsInteger(), static_cast<int32_t>(i));
  }
  EXPECT_EQ(i, values.size());
  // A text met before is held once.
  TMemDataSet repeated;
  repeated.AddColumn("T", TFieldType::ftString);
  repeated.AppendRow({longText});
  const size_t once = repeated.Rows().UsedBytes();
  repeated.AppendRow({longText});
  EXPECT_LT(repeated.Rows().UsedBytes() - once, longText.size());
  // So are texts that differ only in their last bytes, met in turn: a row of them again
  // takes its cells only.
  auto numbered = [&] {
    for (int i = 0; i < 8; ++i) repeated.AppendRow({"ул. Озёрная, " + std::to_string(i)});
  };
  numbered();
  const size_t first = repeated.Rows().UsedBytes();
  numbered();
  EXPECT_EQ(repeated.Rows().UsedBytes() - first, 8 * (sizeof(uint64_t) + 1));
}

// A record of five short values takes well under 100 bytes, unlike a Variant per value.
TEST(MemDataSet, ARecordOfShortValuesIsCompact) {
  TMemDataSet ds;
  for (const char* name : {"P_NAME", "STREET", "AREA", "TADD", "GRID"}) ds.AddColumn(name, TFieldType::ftString);
  const size_t rows = 10000;
  for (size_t i = 0; i < rows; ++i)
    ds.AppendRow({"Имя " + std::to_string(i), "ул. " + std::to_string(i), 0.25 * i, 1000.0 + i, int64_t(i)});
  EXPECT_LT(ds.Rows().UsedBytes() / rows, 80u);
}

// The current record's values are decoded as fields read them: a field follows the cursor,
// and rows replaced under the same position are read anew.
TEST(MemDataSet, FieldsFollowTheCursorAndReplacedRows) {
  TMemDataSet ds;
  ds.AddColumn("T", TFieldType::ftString);
  ds.AppendRow({"first"});
  ds.AppendRow({"second"});
  TField* field = ds.FieldByName("T");
  ds.First();
  EXPECT_EQ(field->AsString(), "first");
  ds.Next();
  EXPECT_EQ(field->AsString(), "second");
  ds.ClearRows();
  ds.AppendRow({"third"});
  ds.First();
  EXPECT_EQ(field->AsString(), "third");
  TRecordStore rows;
  rows.AddColumn();
  rows.AppendRow();
  rows.SetText(0, "fourth");
  ds.AssignRows(std::move(rows));
  EXPECT_EQ(field->AsString(), "fourth");
  TRecordStore tooWide;
  tooWide.AddColumn();
  tooWide.AddColumn();
  EXPECT_THROW_MSG(ds.AssignRows(std::move(tooWide)), EDatabaseError, "Rows of 2 columns do not fit 1 columns");
}

// A reader learns columns as it reads: the rows before a column read null there, and the
// rows of any width keep their values. A row being filled widens to a column added meanwhile,
// alone in its run of rows of one width (row 2) or after rows of its width (row 3).
TEST(RecordStore, ColumnsAddedBetweenRows) {
  TRecordStore rows;
  rows.AddColumn();
  rows.AppendRow();
  rows.SetInteger(0, 1);
  rows.AddColumn();
  rows.AppendRow();
  rows.SetInteger(0, 2);
  rows.SetText(1, "b");
  rows.AddColumn();
  rows.AppendRow();
  rows.SetFloat(2, 0.5);
  rows.AddColumn();
  rows.WidenLastRow();
  rows.SetInteger(3, 4);
  rows.AppendRow();
  rows.SetInteger(0, 3);
  rows.AddColumn();
  rows.WidenLastRow();
  rows.SetText(4, "e");
  rows.IntegersToFloat(0);
  rows.SetFloatAt(0, 0, 7.5);
  const Variant null = Variant::Null(), unassigned;
  const std::vector<Variant> expected[] = {{7.5, null, null, null, null},
                                           {2.0, "b", null, null, null},
                                           {unassigned, unassigned, 0.5, int64_t(4), null},
                                           {3.0, unassigned, unassigned, unassigned, "e"}};
  for (size_t row = 0; row < std::size(expected); ++row) {
    for (size_t column = 0; column < expected[row].size(); ++column) {
      SCOPED_TRACE(std::to_string(row) + ", " + std::to_string(column));
      Variant value;
      rows.Get(row, column, value);
      EXPECT_EQ(value, expected[row][column]);
    }
  }
  EXPECT_THROW_MSG(rows.SetText(5, "x"), EDatabaseError, "List index out of bounds (5)");
}
