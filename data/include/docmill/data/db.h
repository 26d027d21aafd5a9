// The data layer: fields, data sets, parameter lists and the data layer's exception.
//
// A TDataSet owns its TField objects; a field reads the value of the data set's current
// record, so a field pointer stays valid while the data set is open and its value follows
// First/Next. Data sets are used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "docmill/data/record_store.h"
#include "docmill/rtl/classes.h"
#include "docmill/rtl/sysutils.h"
#include "docmill/rtl/variant.h"

namespace docmill {

// Errors of the data layer and of database servers.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftBoolean,
  ftFloat,
  ftBCD,  // exact decimal: an Integer variant holding value * 10^Scale
  ftDate,
  ftTime,
  ftDateTime,
  ftMemo
};

class TDataSet;

class TField : public TObject {
 public:
  TField(TDataSet* aDataSet, int aIndex, std::string aFieldName, TFieldType aDataType, int aScale = 0);

  const std::string& FieldName() const { return fFieldName; }
  TFieldType DataType() const { return fDataType; }
  int Scale() const { return fScale; }
  int Index() const { return fIndex; }

  // Value of the data set's current record (null past the last record).
  Variant Value() const;
  bool IsNull() const;
  // The field's own text: numbers with the locale's decimal separator, dates in the short
  // date format, an exact decimal with its scale, "" for null.
  std::string AsString() const;
  double AsFloat() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  TDateTime AsDateTime() const;

 private:
  // The current value: the data set's own where it keeps one, else a copy in `scratch`.
  const Variant& Current(Variant& scratch) const;

  TDataSet* fDataSet;
  int fIndex;
  std::string fFieldName;
  TFieldType fDataType;
  int fScale;
};

// A record source. Positions run over records 1..RecordCount; Eof is true on an empty set
// and after Next on the last record.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // The number of records from First to Eof.
  virtual int32_t RecordCount() = 0;
  // The current record's number counted from 1 (0 when there is none).
  virtual int32_t RecNo() const = 0;

  // The field of that name, case-insensitively; nullptr when there is none.
  TField* FindField(const std::string& fieldName) const;
  // As FindField, raising EDatabaseError "<name>: Field '<field>' not found" when missing.
  TField* FieldByName(const std::string& fieldName) const;
  int FieldCount() const { return static_cast<int>(fFields.size()); }
  // The field at `index` (from 0); raises EDatabaseError "List index out of bounds (<index>)".
  TField* Fields(int index) const;

  // Read by TField: the value of column `index` in the current record.
  virtual Variant GetFieldValue(int index) const = 0;
  // The same value where the data set holds it as a Variant, so that reading a field copies
  // nothing; null where it does not (TField then reads GetFieldValue).
  virtual const Variant* FieldValueRef(int index) const {
    (void)index;
    return nullptr;
  }

 protected:
  TField* AddField(const std::string& fieldName, TFieldType dataType, int scale = 0);
  void ClearFields() { fFields.clear(); }

 private:
  std::vector<std::unique_ptr<TField>> fFields;
};

// A data set over rows held in memory, for tests and for callers with their own rows. The
// rows are packed (TRecordStore); the current record's values are decoded as fields read them.
class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}

  // Columns are defined before rows are added; values are stored as given.
  void AddColumn(const std::string& fieldName, TFieldType dataType, int scale = 0);
  void AppendRow(const std::vector<Variant>& values);
  void Reserve(size_t rows) { fRows.Reserve(rows); }
  void ClearRows();
  // Takes rows packed elsewhere, whose columns are this data set's fields in order.
  void AssignRows(TRecordStore rows);
  const TRecordStore& Rows() const { return fRows; }

  void Open() override {
    fActive = true;
    fCursor = 0;
  }
  void Close() override { fActive = false; }
  bool Active() const override { return fActive; }
  void First() override { fCursor = 0; }
  void Next() override {
    if (fCursor < fRows.RowCount()) ++fCursor;
  }
  bool Eof() const override { return fCursor >= fRows.RowCount(); }
  int32_t RecordCount() override { return static_cast<int32_t>(fRows.RowCount()); }
  int32_t RecNo() const override { return fCursor < fRows.RowCount() ? static_cast<int32_t>(fCursor + 1) : 0; }
  Variant GetFieldValue(int index) const override;
  // The current record's value, decoded once per record and column.
  const Variant* FieldValueRef(int index) const override;

 private:
  struct TDecoded {
    size_t row = static_cast<size_t>(-1);
    Variant value;
  };
  void ForgetDecoded() const;

  TRecordStore fRows;
  mutable std::vector<TDecoded> fDecoded;  // per column: its value in the record `row`
  size_t fCursor = 0;
  bool fActive = true;
};

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// One named parameter: name, data type, parameter type and a variant value.
class TParam : public TObject {
 public:
  TParam(std::string aName, TFieldType aDataType, TParamType aParamType)
      : fName(std::move(aName)), fDataType(aDataType), fParamType(aParamType) {}

  const std::string& Name() const { return fName; }
  TFieldType DataType() const { return fDataType; }
  void SetDataType(TFieldType value) { fDataType = value; }
  TParamType ParamType() const { return fParamType; }
  const Variant& Value() const { return fValue; }
  void SetValue(const Variant& value) { fValue = value; }
  bool IsNull() const { return fValue.IsEmpty(); }
  std::string AsString() const { return fValue.AsString(); }

 private:
  std::string fName;
  TFieldType fDataType;
  TParamType fParamType;
  Variant fValue;
};

// A list of parameters whose names are unique under a case-insensitive comparison.
class TParams : public TObject {
 public:
  TParams() = default;

  // Adds a parameter; raises EDatabaseError when the name is taken.
  TParam* CreateParam(TFieldType aDataType, const std::string& aName, TParamType aParamType);
  // nullptr when there is no parameter of that name (letter case ignored).
  TParam* FindParam(const std::string& aName) const;
  // As FindParam, raising EDatabaseError "Parameter '<name>' not found".
  TParam* ParamByName(const std::string& aName) const;
  void RemoveParam(TParam* aParam);
  void Clear() {
    fItems.clear();
    fByName.clear();
  }
  int Count() const { return static_cast<int>(fItems.size()); }
  // The parameter at `index` (from 0); raises EDatabaseError "List index out of bounds (<index>)".
  TParam* Items(int index) const;

 private:
  std::vector<std::unique_ptr<TParam>> fItems;
  // The parameters by their names in lower case, so that a lookup does not compare every
  // name (a report can hold thousands).
  std::unordered_map<std::string, TParam*> fByName;
};

}  // namespace docmill
