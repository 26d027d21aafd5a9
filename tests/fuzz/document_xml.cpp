// document.xml from arbitrary bytes inside an otherwise valid package: opened, searched with
// plain and wildcard series (some replacing what they find), its rows copied, pasted and
// cut through the clipboard, written into, saved and opened again.
#include "docx_builder.h"
#include "fuzz_support.h"

namespace {

using namespace docmill;
using automation::IApplication;
using automation::IDocument;

// Runs one step; the host may refuse it with docmill::Exception, which ends only the step.
template <class Step>
void Try(Step&& step) {
  try {
    step();
  } catch (const Exception&) {}
}

struct TSearch {
  const char* text;
  bool wildcards;
  const char* replacement;  // null: only find
};

constexpr TSearch kSearches[] = {
    {"#(", false, nullptr},         {"a", false, "bb"},
    {"^t", false, nullptr},         {"#(*)", true, "x\r\ny\tz\v"},
    {"<[A-Za-z]@>", true, nullptr}, {"?", true, "&<>\x01\xef\xbf\xbf"},
    {"[!a-z]{2,}", true, nullptr},
};

// A whole series from the top: it must end, and find each place at most once.
void Series(IApplication& word, IDocument& document, const TSearch& search) {
  const int32_t length = document.Range()->End();
  document.Range()->Select();
  automation::ISelection& selection = word.Selection();
  selection.Collapse(automation::wdCollapseStart);
  automation::IFind& find = selection.Find();
  find.ClearFormatting();
  find.SetText(search.text);
  find.SetForward(true);
  find.SetWrap(automation::wdFindContinue);
  find.SetMatchWildcards(search.wildcards);
  int32_t found = 0;
  while (find.Execute()) {
    int32_t start = selection.Start(), end = selection.End();
    if (start < 0 || end <= start || end > document.Range()->End()) fuzz::Fail("a find selects no text of the story");
    if (++found > 2 * length + 4) fuzz::Fail("a find series does not end");
    if (search.replacement) selection.SetText(search.replacement);
  }
}

void Rows(IApplication& word, IDocument& document) {
  std::shared_ptr<automation::IBookmarks> bookmarks = document.Bookmarks();
  for (int32_t i = 1; i <= std::min(bookmarks->Count(), 3); ++i)
    Try([&] {
      std::shared_ptr<automation::IRange> range = bookmarks->Item(i)->Range();
      range->Copy();
      range->Select();
      word.Selection().Paste();
    });
  Try([&] {
    if (document.Tables()->Count() == 0) return;
    std::shared_ptr<automation::ITable> table = document.Tables()->Item(1);
    table->Range()->Copy();
    table->Select();
    word.Selection().Paste();
    // Rows pasted at the insertion point right after the table become its last rows.
    table = document.Tables()->Item(1);
    table->Range()->Select();
    word.Selection().Collapse(automation::wdCollapseEnd);
    word.Selection().Paste();
  });
  Try([&] {
    if (document.Tables()->Count() == 0) return;
    document.Tables()->Item(document.Tables()->Count())->Select();
    word.Selection().Cut();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TScratch& scratch = fuzz::TScratch::Get();
  const std::filesystem::path input = scratch.Path("input.docx"), saved = scratch.Path("saved.docx");
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const bool wellFormed = fuzz::OwedWellFormed(xml);
  testing::WriteZip(input, testing::MinimalParts(xml));
  std::shared_ptr<IApplication> word = dochost::CreateNativeApplication();
  fuzz::Guarded([&] {
    std::shared_ptr<IDocument> document = word->Documents().Add(input.string());
    for (const TSearch& search : kSearches) Try([&] { Series(*word, *document, search); });
    Rows(*word, *document);
    Try([&] {
      document->Range()->Select();
      word->Selection().Collapse(automation::wdCollapseStart);
      word->Selection().SetText("head\r\n\x02tail");
    });
    fuzz::SaveAndCheck(*word, *document, saved, wellFormed);
  });
  fuzz::Guarded([&] { word->Quit(); });
  std::error_code ec;
  std::filesystem::remove(saved, ec);
  return 0;
}
