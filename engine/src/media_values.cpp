// The bindings of pictures and links: a band variable's (SetPictureField, SetLinkField) and
// a report variable's (SetPictureValue, SetLinkValue), and the filling of the latter.
#include <algorithm>

#include <fmt/format.h>

#include "docmill/dochost/find_setup.h"
#include "docmill/engine/doc_mill.h"

#include "band_phase.h"
#include "media_fill.h"

namespace docmill {

namespace detail {

// Steps through the matching pictures, each search starting from the current one, until one lies
// in the bookmark. The search can come round again, so the first position is remembered: with
// pictures at 40 and 90 outside the bookmark, the third hit is at 40 and ends the loop. With no
// document open or no media support the answer is false.
bool PictureDeclares(const std::string& placeholder, const std::string& bookmark) {
  if (!WordApp || !WordDoc) return false;
  automation::ISelection& selection = WordApp->Selection();
  automation::IMedia* media = selection.Media();
  if (!media) return false;
  bool found = false;
  int32_t first = -1;
  while (!found && media->FindPicture(placeholder, -1)) {
    if (selection.Start() == first) break;  // every such picture seen
    if (first < 0) first = selection.Start();
    const int32_t id = selection.BookmarkID();
    // A BookmarkID of 0 means the picture is in no bookmark, and must not be used as an index.
    found = bookmark.empty() || (id > 0 && AnsiSameText(WordDoc->Bookmarks()->Item(id)->Name(), bookmark));
  }
  // The search moved the selection, so it is put back to the document's start whether or not a
  // picture was found.
  WordDoc->Range()->Select();
  selection.Collapse(automation::wdCollapseStart);
  return found;
}

}  // namespace detail

// Sizes are parsed before the band is changed. The placeholder is composed from the band, its
// counter and the variable: band Lines with counter n and variable Photo gives #(Lines(n).Photo).
void TDataBand::SetPictureField(const std::string& VariableName, const std::string& FieldName,
                                const TPictureSize& Size) {
  const std::string what = fmt::format("Секция \"{}\", переменная \"{}\"", fName, VariableName);
  TMediaBinding binding;
  binding.Kind = TMediaKind::Picture;
  binding.WidthEmu = detail::ParsePictureLength(Size.Width, what);
  binding.HeightEmu = detail::ParsePictureLength(Size.Height, what);
  // A variable that only a placeholder picture of the band's row names joins the band here.
  if (IndexOfVariable(VariableName) < 0 &&
      detail::PictureDeclares("#(" + fName + "(" + fCounterName + ")." + VariableName + ")", fRowBookmark))
    AddVariable(VariableName);
  SetField(VariableName, FieldName, "");
  // Keyed by the name as the band holds it, not as the caller spelled it; MediaBinding looks it up
  // the same way.
  fMedia[fVariableNames(0, IndexOfVariable(VariableName))] = binding;
}

// Unlike SetPictureField, this adds no variable to the band, since placeholder pictures do not
// take links. LinkText holds the name of a field here, whereas SetLinkValue stores the text itself
// in it.
void TDataBand::SetLinkField(const std::string& VariableName, const std::string& UrlFieldName,
                             const std::string& TextFieldName) {
  SetField(VariableName, UrlFieldName, "");
  TMediaBinding binding;
  binding.Kind = TMediaKind::Link;
  binding.LinkText = TextFieldName;
  fMedia[fVariableNames(0, IndexOfVariable(VariableName))] = binding;
}

// Null means an unknown variable or one with no picture or link binding. The result points into
// fMedia and is not the caller's to free.
const TMediaBinding* TDataBand::MediaBinding(const std::string& VariableName) const {
  int32_t k = IndexOfVariable(VariableName);
  if (k < 0) return nullptr;
  auto it = fMedia.find(fVariableNames(0, k));
  return it == fMedia.end() ? nullptr : &it->second;
}

bool TDocMill::IsMediaVariable(const std::string& name) const {
  return std::any_of(fMediaVariables.begin(), fMediaVariables.end(),
                     [&](const TMediaVariable& v) { return AnsiSameText(v.Name, name); });
}

void TDocMill::ForgetMediaVariable(const std::string& name) {
  std::erase_if(fMediaVariables, [&](const TMediaVariable& v) { return AnsiSameText(v.Name, name); });
}

// Accepts a name that is a report variable or, for pictures only, the alternative text of a
// picture in the main text or, with fAllStories, in a further story. The exception comes before
// any change, so a failed call keeps the earlier binding.
void TDocMill::BindMediaVariable(TMediaVariable variable) {
  const std::string placeholder = WrapPlaceholder(variable.Name);
  bool known = fReportVars->FindParam(variable.Name) != nullptr;
  if (!known && variable.Binding.Kind == TMediaKind::Picture) {
    known = detail::PictureDeclares(placeholder, "");
    if (!known && fAllStories && WordDoc) {
      std::shared_ptr<automation::IStoryRanges> stories = WordDoc->StoryRanges();
      // Starts at 2 because the first story is the main text, which PictureDeclares has just
      // searched.
      for (int32_t s = 2; s <= stories->Count() && !known; ++s) {
        // The range owns its media object: it is kept while the object is asked.
        std::shared_ptr<automation::IRange> story = stories->Item(s);
        automation::IMedia* media = story->Media();
        known = media && media->FindPicture(placeholder, -1);
      }
    }
  }
  if (!known) throw Exception("Переменная \"" + variable.Name + "\" отсутствует в документе");
  // Dropping the old entry first keeps one binding per name, ignoring case, so the latest call
  // wins.
  ForgetMediaVariable(variable.Name);
  fMediaVariables.push_back(std::move(variable));
}

void TDocMill::SetPictureValue(const std::string& VariableName, const Variant& Value, const TPictureSize& Size) {
  const std::string what = "Переменная \"" + VariableName + "\"";
  TMediaVariable variable;
  variable.Name = VariableName;
  variable.Binding.Kind = TMediaKind::Picture;
  variable.Binding.WidthEmu = detail::ParsePictureLength(Size.Width, what);
  variable.Binding.HeightEmu = detail::ParsePictureLength(Size.Height, what);
  variable.Empty = Value.IsEmpty() || Value.IsNull();
  if (!variable.Empty) variable.Value = Value.AsString();
  // Covers both cases: a null value left the text empty above, and an empty string is treated as
  // no picture as well.
  variable.Empty = variable.Value.empty();
  BindMediaVariable(std::move(variable));
}

// The address is not checked here; WriteAtMatch does that when the link is written, so a refused
// one fails during filling. An empty address clears the placeholder.
void TDocMill::SetLinkValue(const std::string& VariableName, const std::string& Url, const std::string& Text) {
  TMediaVariable variable;
  variable.Name = VariableName;
  variable.Binding.Kind = TMediaKind::Link;
  variable.Binding.LinkText = Text;
  variable.Value = Url;
  variable.Empty = Url.empty();
  BindMediaVariable(std::move(variable));
}

// Each picture or link variable in the main text, then (with AllStories) in each further
// story: its text placeholders first, then the placeholder pictures it names.
void TDocMill::FillMediaVariables() {
  automation::ISelection& selection = WordApp->Selection();
  for (const TMediaVariable& v : fMediaVariables) {
    const std::string placeholder = WrapPlaceholder(v.Name);
    const std::string where = "Переменная \"" + v.Name + "\"";
    // For a report variable LinkText is already the text to show, so it passes straight into the
    // value.
    const detail::TMediaValue value{v.Value, v.Binding.LinkText, v.Empty};
    automation::IFind& find = PrepareFind(placeholder, false);
    // Each match is overwritten before the next Execute; the selection is the match, so it must
    // not be moved between the two.
    while (find.Execute())
      detail::WriteAtMatch(
          fPictures, selection.Media(), [&](const std::string& text) { selection.SetText(text); }, v.Binding, value,
          placeholder, where);
    // For a link the first call returns false, so only picture variables reach the placeholder
    // pictures.
    while (detail::FillNextPicture(fPictures, selection.Media(), v.Binding, value, placeholder, where)) {}
    if (!fAllStories) continue;
    std::shared_ptr<automation::IStoryRanges> stories = WordDoc->StoryRanges();
    for (int32_t s = 2; s <= stories->Count(); ++s) {
      // Held for the whole pass, because the search, the media object and the text writer all work
      // through this range.
      std::shared_ptr<automation::IRange> story = stories->Item(s);
      automation::IFind& storyFind = automation::SetUpFind(story->Find(), placeholder, false);
      while (storyFind.Execute())
        detail::WriteAtMatch(
            fPictures, story->Media(), [&](const std::string& text) { story->SetText(text); }, v.Binding, value,
            placeholder, where);
      while (detail::FillNextPicture(fPictures, story->Media(), v.Binding, value, placeholder, where)) {}
    }
  }
}

}  // namespace docmill
