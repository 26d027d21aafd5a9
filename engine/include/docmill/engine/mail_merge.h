// TMailMerge: one document per record of a data set, each made by one build of TDocMill.
//
// The program names the template, the data set whose records each make a document ("each"),
// the other data sets its bands read, and optionally a key field; Open reads every data set
// into memory and holds the template (the file is read and checked once; every document is
// made from that state), then Build(record, path) makes record's document. In each build
// the OnReadMaket handler binds bands and joins and sets values as for TDocMill, binding a
// band to DataSet(name); after it, every field of the record whose name is a report variable
// of the template sets that variable (the record's field wins over a value the handler set).
// With a key field, a band bound to another data set sees only that data set's records whose
// key equals the record's key — as numbers when both are numbers, else as text — in the data
// set's order; a band bound to the "each" data set sees all of its records.
//
// Ownership: the program's data sets stay the program's and are read only by Open; the merge
// owns its copies. Failures are docmill::Exception, as TDocMill raises them; a failed build
// writes no file. TDocMill runs one build at a time per program, so a TMailMerge builds one
// document at a time: to make documents in parallel, run it in several processes (docmill
// merge --jobs does so). Each document is built as the first build of a program would be,
// whatever was built before it, so that the same record always gives the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docmill/data/db.h"
#include "docmill/engine/doc_mill.h"
#include "docmill/rtl/variant.h"

namespace docmill {

namespace dochost {
class THeldTemplate;
}

class TMailMerge {
 public:
  using TReadHandler = std::function<void(TDocMill& mill)>;

  TMailMerge();
  ~TMailMerge();
  TMailMerge(const TMailMerge&) = delete;
  TMailMerge& operator=(const TMailMerge&) = delete;

  void SetTemplateDocFileName(const std::string& value) { fTemplateDocFileName = value; }
  const std::string& TemplateDocFileName() const { return fTemplateDocFileName; }
  // As TDocMill::SetAllStories, for every document.
  void SetAllStories(bool value) { fAllStories = value; }
  // As TDocMill::SetTemplateLanguage, for every document.
  void SetTemplateLanguage(bool value) { fTemplateLanguage = value; }
  // The data set whose every record makes one document, and its name.
  void SetEach(const std::string& name, TDataSet* dataSet);
  // Another data set the bands may read, by its name.
  void AddDataSet(const std::string& name, TDataSet* dataSet);
  // The field that ties records of the other data sets to a document's record; empty: none,
  // every band sees its whole data set.
  void SetKeyField(const std::string& value) { fKeyField = value; }
  const std::string& KeyField() const { return fKeyField; }
  void SetOnReadMaket(TReadHandler handler) { fOnReadMaket = std::move(handler); }

  // Reads the data sets and holds the template. Raises when the template cannot be opened, or
  // a data set lacks the key field.
  void Open();
  // After Open: the number of documents, and a record's field (1..RecordCount), null for a
  // field the data set lacks, and its key as text (empty without a key field).
  int32_t RecordCount() const;
  bool HasField(const std::string& field) const;
  Variant FieldValue(int32_t record, const std::string& field) const;
  // The record's field as the document shows it, "" for null or a field the data set lacks.
  std::string FieldText(int32_t record, const std::string& field) const;
  std::string KeyText(int32_t record) const;
  // The address to give TDataBand::AssignDataSet for the data set `name` in the document being
  // built: it holds that document's records. Raises for a name not given.
  TDataSet** DataSet(const std::string& name);

  // Builds the document of `record` (1..RecordCount) into `ResultPath`, which ends in .docx
  // (or .pdf through the converter).
  void Build(int32_t record, const std::string& ResultPath);

 private:
  struct TSource;
  TSource& SourceNamed(const std::string& name);
  void Select(int32_t record);

  std::string fTemplateDocFileName;
  bool fAllStories = false;
  bool fTemplateLanguage = false;
  std::string fKeyField;
  std::string fEachName;
  TReadHandler fOnReadMaket;
  std::vector<std::unique_ptr<TSource>> fSources;  // the "each" data set first
  std::unique_ptr<dochost::THeldTemplate> fHeld;
  bool fOpen = false;
};

}  // namespace docmill
