// TDataBand: one band of a template, a bookmarked table row repeated once per record.
//
// A band is created by the template scan of TDocMill and owned by that component (its band
// table). It knows its bookmark, its variables with the data-set fields and formats bound to
// them, its counter, and for a joined pair its key field, key value and partner. It neither
// owns nor keeps its data set: it holds a reference to the caller's data-set variable
// (PDataSet) and reads the data set through it at every use. One thread only.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "docmill/data/db.h"
#include "docmill/engine/media_binding.h"
#include "docmill/rtl/classes.h"

namespace docmill {

class TDataBand;
class TDocMill;

inline constexpr int kMaxBandVariables = 16;

// Three rows of texts per variable, variables in columns 1..16: row 0 the variable's name,
// row 1 the bound field's name, row 2 the value's format.
class TBandVariables {
 public:
  std::string& operator()(int row, int column) { return fCells.at(Slot(row, column)); }
  const std::string& operator()(int row, int column) const { return fCells.at(Slot(row, column)); }

 private:
  static size_t Slot(int row, int column) {
    return static_cast<size_t>(row) * kMaxBandVariables + static_cast<size_t>(column - 1);
  }
  std::array<std::string, 3 * kMaxBandVariables> fCells;
};

// A reference to the caller's variable that holds a data set (TDataSet* or a pointer to any
// descendant, such as TMemDataSet* or TIBQuery*). Two references are equal when they name the
// same variable; dereferencing reads what the variable holds now.
class PDataSet {
 public:
  PDataSet() = default;
  PDataSet(std::nullptr_t) {}
  template <class T>
  requires std::derived_from<T, TDataSet> PDataSet(T* const* aVariable)
      : fVariable(aVariable), fRead([](const void* v) -> TDataSet* { return *static_cast<T* const*>(v); }) {}

  explicit operator bool() const { return fVariable != nullptr; }
  // The data set the variable holds at this moment (null when the reference is null or the
  // variable holds none).
  TDataSet* operator*() const { return fVariable ? fRead(fVariable) : nullptr; }
  TDataSet* operator->() const { return **this; }
  bool operator==(const PDataSet& other) const { return fVariable == other.fVariable; }

 private:
  const void* fVariable = nullptr;
  TDataSet* (*fRead)(const void*) = nullptr;
};

// A reference to the slot of the component's band table that holds a band.
using PDataBand = const std::unique_ptr<TDataBand>*;

class TDataBand : public TObject {
 public:
  TDataBand(const std::string& aBookmark, const std::string& aName, const std::string& aCounterName);

  const std::string& Name() const { return fName; }
  void SetName(const std::string& value) { fName = value; }

  // The field name bound to a variable, and its format; writing goes through
  // SetDimensionByVarName.
  std::string Field(const std::string& VarName) const { return GetDimensionByVarName(VarName, 1); }
  void SetField(const std::string& VarName, const std::string& value) { SetDimensionByVarName(VarName, 1, value); }
  std::string Format(const std::string& VarName) const { return GetDimensionByVarName(VarName, 2); }
  void SetFormat(const std::string& VarName, const std::string& value) { SetDimensionByVarName(VarName, 2, value); }

  // Binds the band to the data set that the caller's variable holds. Raises "Неправильный
  // указатель на TDataset" for a null reference or an empty variable (the band unchanged),
  // and "Закладка не является частью таблицы" when the band's bookmark holds no table (the
  // band is then bound, its table number unchanged). Needs the current build's document.
  void AssignDataSet(PDataSet aDataSet);
  // Binds a variable to a field and a format (empty: the field's own text).
  void SetField(const std::string& VariableName, const std::string& FieldName, const std::string& Format);
  // Binds a variable to a field whose value is a picture (a BLOB's bytes, base64 text
  // "data:image/png;base64,...", or a path under the picture folder) shown at `Size`. The
  // variable may also be the alternative text of a picture in the band's row, which then
  // shows the value in its frame. SetField binds the variable to text again.
  void SetPictureField(const std::string& VariableName, const std::string& FieldName, const TPictureSize& Size = {});
  // Binds a variable to a field holding an http, https or mailto URL, shown as a link whose
  // text is TextFieldName's value (empty: the URL).
  void SetLinkField(const std::string& VariableName, const std::string& UrlFieldName,
                    const std::string& TextFieldName = "");
  // The picture or link binding of a variable, null for text.
  const TMediaBinding* MediaBinding(const std::string& VariableName) const;

  // Read access for the band phase, the progress total and callers that inspect a band.
  const std::string& RowBookmark() const { return fRowBookmark; }
  const std::string& CounterName() const { return fCounterName; }
  int32_t VariableCount() const { return fVariableCount; }
  const std::string& VariableName(int column) const { return fVariableNames(0, column); }
  int32_t CounterVal() const { return fCounterVal; }
  PDataSet DataSetRef() const { return fDataSet; }
  // The band's data set now, or null.
  TDataSet* DataSet() const { return *fDataSet; }
  int32_t TableNumber() const { return fTableNumber; }
  const std::string& KeyName() const { return fKeyName; }
  int32_t KeyValue() const { return fKeyValue; }
  // The partner of a joined pair, or null.
  TDataBand* NextBand() const { return fNextBand ? fNextBand->get() : nullptr; }

 protected:
  // Index 0 is the name, 1 the field, 2 the format. Reading an index below 1 gives the empty
  // text; writing index 0 renames the variable. A name the band lacks raises the SetField
  // message; an index above 2 reads empty and writes nothing.
  std::string GetDimensionByVarName(const std::string& VarName, int32_t Index) const;
  void SetDimensionByVarName(const std::string& VarName, int32_t Index, const std::string& Value);

 private:
  friend class TDocMill;

  int32_t IndexOfVariable(const std::string& name) const;
  int32_t FindTableNumber();
  // Looks the known table up again before the band's rows are copied: cutting an earlier
  // band's only row takes its table away and moves the later tables up one place.
  void UpdateTableNumber();
  // Adds a variable column; raises a message naming the band and the variable past 16.
  void AddVariable(const std::string& name);
  [[noreturn]] void RaiseMissingVariable(const std::string& VariableName) const;

  std::string fName;
  std::string fRowBookmark;
  TBandVariables fVariableNames;
  int32_t fVariableCount = 0;
  std::string fCounterName;
  int32_t fCounterVal = 1;
  PDataSet fDataSet;
  int32_t fTableNumber = 0;
  std::string fKeyName;
  int32_t fKeyValue = 0;
  PDataBand fNextBand = nullptr;
  std::map<std::string, TMediaBinding> fMedia;  // by the variable's name as the band has it
};

}  // namespace docmill
