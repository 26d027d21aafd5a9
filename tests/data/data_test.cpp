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
