// A stand-in for "Word.Application" that is the native document host with a check at every
// save: the file written is opened again by a new host and must give back the main story's
// text and each top-level table's number of rows as the document held them. Tests register
// it so that every report they build is checked, at the cost of reading the report once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "docmill/dochost/automation.h"
#include "docmill/dochost/native.h"

namespace docmill::testing {

// What a saved report must give back when the host opens it again: the main story's text
// and the number of rows of each top-level table, as the document had them in memory.
struct TStoryShape {
  std::string text;
  std::vector<int32_t> rows;
};

inline TStoryShape ShapeOf(automation::IDocument& doc) {
  TStoryShape shape{doc.Range()->Text(), {}};
  auto tables = doc.Tables();
  for (int32_t i = 1; i <= tables->Count(); ++i) shape.rows.push_back(tables->Item(i)->Range()->Rows()->Count());
  return shape;
}

// The native host with a check at every save: the file written is opened again by a new
// host and must hold exactly what the document held. Everything else passes through.
class TCheckedDocument final : public automation::IDocument {
 public:
  explicit TCheckedDocument(std::shared_ptr<automation::IDocument> doc) : fDoc(std::move(doc)) {}
  std::shared_ptr<automation::IRange> Range() override { return fDoc->Range(); }
  std::shared_ptr<automation::IBookmarks> Bookmarks() override { return fDoc->Bookmarks(); }
  std::shared_ptr<automation::ITables> Tables() override { return fDoc->Tables(); }
  std::shared_ptr<automation::IStoryRanges> StoryRanges() override { return fDoc->StoryRanges(); }
  automation::IBandFill* BandFill() override { return fDoc->BandFill(); }
  std::shared_ptr<automation::IRange> RangeOf(int32_t start, int32_t end) override { return fDoc->RangeOf(start, end); }
  void SaveAs(const std::string& path) override {
    const TStoryShape before = ShapeOf(*fDoc);
    fDoc->SaveAs(path);
    if (std::filesystem::path(path).extension() != ".docx") return;
    auto reader = dochost::CreateNativeApplication({.Viewer = "none"});
    auto saved = reader->Documents().Add(path);
    const TStoryShape after = ShapeOf(*saved);
    reader->Quit();
    EXPECT_EQ(after.text, before.text) << "the saved " << path << " lost or changed text";
    EXPECT_EQ(after.rows, before.rows) << "the saved " << path << " lost or gained table rows";
  }
  void Close() override { fDoc->Close(); }
  std::string FullName() override { return fDoc->FullName(); }

 private:
  std::shared_ptr<automation::IDocument> fDoc;
};

class TCheckedApplication final : public automation::IApplication, public automation::IDocuments {
 public:
  // `bandFill` false: the host writes a band's records one call at a time, as one without
  // IDocument::BandFill.
  explicit TCheckedApplication(bool bandFill = true)
      : fApp(dochost::CreateNativeApplication({.Viewer = "none", .BandFill = bandFill})) {}
  std::string Version() override { return fApp->Version(); }
  bool Visible() override { return fApp->Visible(); }
  void SetVisible(bool value) override { fApp->SetVisible(value); }
  automation::IDocuments& Documents() override { return *this; }
  automation::ISelection& Selection() override { return fApp->Selection(); }
  void Quit() override { fApp->Quit(); }
  std::shared_ptr<automation::IDocument> Add(const std::string& templatePath) override {
    return std::make_shared<TCheckedDocument>(fApp->Documents().Add(templatePath));
  }
  int32_t Count() override { return fApp->Documents().Count(); }

 private:
  std::shared_ptr<automation::IApplication> fApp;
};

}  // namespace docmill::testing
