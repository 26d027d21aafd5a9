#include "media/story_media.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "docmill/rtl/sysutils.h"
#include "media/document_media.h"
#include "story/story.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;
using automation::TPictureImage;

namespace {

constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr int64_t kEmuPerTwip = 635;
// The cell margins a table has when it names none (left and right, in twips).
constexpr int64_t kDefaultCellMargin = 108;

pugi::xml_node Child(pugi::xml_node node, const char* local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (IsElement(c) && LocalIs(c, local)) return c;
  return {};
}

pugi::xml_node Descendant(pugi::xml_node node, const char* local) {
  return node.find_node([&](pugi::xml_node n) { return IsElement(n) && LocalIs(n, local); });
}

pugi::xml_attribute AttributeNamed(pugi::xml_node node, const char* local) {
  for (pugi::xml_attribute a : node.attributes())
    if (std::strcmp(LocalName(a.name()), local) == 0) return a;
  return {};
}

pugi::xml_node Ancestor(pugi::xml_node node, const char* local) {
  for (pugi::xml_node n = node.parent(); n; n = n.parent())
    if (IsElement(n) && LocalIs(n, local)) return n;
  return {};
}

int64_t TwipsOf(pugi::xml_node node, const char* attribute = "w") {
  if (!node) return 0;
  return std::max<int64_t>(0, AttributeNamed(node, attribute).as_llong());
}

// A margin of a cell (its own, else its table's, else the default), in twips.
int64_t CellMargin(pugi::xml_node tc, pugi::xml_node tbl, const char* side, const char* logical) {
  for (pugi::xml_node holder : {Child(Child(tc, "tcPr"), "tcMar"), Child(Child(tbl, "tblPr"), "tblCellMar")}) {
    pugi::xml_node m = Child(holder, side);
    if (!m) m = Child(holder, logical);
    if (m && std::strcmp(AttributeNamed(m, "type").value(), "pct") != 0) return TwipsOf(m);
  }
  return kDefaultCellMargin;
}

// The width a cell of table `tbl` gives its text, in twips: its own width where it states
// one, else the grid columns it spans; 0 when it cannot be told.
int64_t CellTextWidth(pugi::xml_node tc, pugi::xml_node tbl) {
  int64_t width = 0;
  pugi::xml_node tcW = Child(Child(tc, "tcPr"), "tcW");
  if (tcW && std::strcmp(AttributeNamed(tcW, "type").value(), "dxa") == 0) width = TwipsOf(tcW);
  if (width == 0 && tbl) {
    std::vector<int64_t> grid;
    for (pugi::xml_node col : Child(tbl, "tblGrid").children())
      if (LocalIs(col, "gridCol")) grid.push_back(TwipsOf(col));
    pugi::xml_node tr = tc.parent();
    size_t column = static_cast<size_t>(AttributeNamed(Child(Child(tr, "trPr"), "gridBefore"), "val").as_int());
    for (pugi::xml_node c = tr.first_child(); c && c != tc; c = c.next_sibling())
      if (LocalIs(c, "tc"))
        column += static_cast<size_t>(std::max(1, AttributeNamed(Child(Child(c, "tcPr"), "gridSpan"), "val").as_int()));
    size_t span =
        static_cast<size_t>(std::max(1, AttributeNamed(Child(Child(tc, "tcPr"), "gridSpan"), "val").as_int()));
    for (size_t i = column; i < column + span && i < grid.size(); ++i) width += grid[i];
  }
  if (width == 0) return 0;
  return std::max<int64_t>(width - CellMargin(tc, tbl, "left", "start") - CellMargin(tc, tbl, "right", "end"), 1);
}

// The width of the main text's column, in twips (the last section's page setup); 0 when
// the document does not say.
int64_t ColumnWidth(TStory& main) {
  pugi::xml_node body = Child(main.Root(), "body");
  pugi::xml_node sectPr;
  for (pugi::xml_node c = body.last_child(); c && !sectPr; c = c.previous_sibling())
    if (LocalIs(c, "sectPr")) sectPr = c;
  if (!sectPr) return 0;
  pugi::xml_node margins = Child(sectPr, "pgMar");
  int64_t width = TwipsOf(Child(sectPr, "pgSz")) - TwipsOf(margins, "left") - TwipsOf(margins, "right");
  if (pugi::xml_node cols = Child(sectPr, "cols")) {
    int64_t count = std::max<int64_t>(1, AttributeNamed(cols, "num").as_llong());
    int64_t space = AttributeNamed(cols, "space") ? TwipsOf(cols, "space") : 720;
    if (count > 1) width = (width - space * (count - 1)) / count;
  }
  return std::max<int64_t>(width, 0);
}

// The most a picture at `run` may be wide, in EMU; 0 for no limit known.
int64_t AvailableWidth(pugi::xml_node run, TStory& main) {
  if (pugi::xml_node tc = Ancestor(run, "tc")) return CellTextWidth(tc, Ancestor(tc, "tbl")) * kEmuPerTwip;
  return ColumnWidth(main) * kEmuPerTwip;
}

// The relationships namespace's declaration, for an element of a part whose root lacks it.
void DeclareRelationships(pugi::xml_node element, TStory& story) {
  if (std::strcmp(story.Root().attribute("xmlns:r").value(), kRelNs) != 0) element.append_attribute("xmlns:r") = kRelNs;
}

constexpr const char* kWpNs = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* kANs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kPicNs = "http://schemas.openxmlformats.org/drawingml/2006/picture";

// The drawing namespaces a picture's XML uses, declared once on the part's root where it
// does not declare them already (a band of many pictures would otherwise carry them in
// every one); false where the root gives one of the prefixes another meaning.
bool DeclareDrawingNamespaces(pugi::xml_node root) {
  bool usable = true;
  for (auto [prefix, ns] :
       {std::pair{"xmlns:wp", kWpNs}, {"xmlns:a", kANs}, {"xmlns:pic", kPicNs}, {"xmlns:r", kRelNs}}) {
    pugi::xml_attribute a = root.attribute(prefix);
    if (!a) root.append_attribute(prefix) = ns;
    else if (std::strcmp(a.value(), ns) != 0) usable = false;
  }
  return usable;
}

std::string InlineDrawing(const std::string& w, const std::string& relId, int64_t cx, int64_t cy, uint32_t id,
                          uint32_t pictureId, const std::string& extension, bool declared) {
  return fmt::format(
      R"(<{w}drawing><wp:inline distT="0" distB="0" distL="0" distR="0"{wp}>)"
      R"(<wp:extent cx="{cx}" cy="{cy}"/><wp:docPr id="{id}" name="Picture {id}"/>)"
      R"(<wp:cNvGraphicFramePr><a:graphicFrameLocks{a} noChangeAspect="1"/></wp:cNvGraphicFramePr>)"
      R"(<a:graphic{a}><a:graphicData uri="{picns}"><pic:pic{pic}>)"
      R"(<pic:nvPicPr><pic:cNvPr id="{pid}" name="picture{pid}.{ext}"/><pic:cNvPicPr/></pic:nvPicPr>)"
      R"(<pic:blipFill><a:blip r:embed="{rel}"{r}/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
      R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>)"
      R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:inline></{w}drawing>)",
      fmt::arg("w", w), fmt::arg("cx", cx), fmt::arg("cy", cy), fmt::arg("id", id), fmt::arg("pid", pictureId),
      fmt::arg("ext", extension), fmt::arg("rel", relId), fmt::arg("picns", kPicNs),
      fmt::arg("wp", declared ? "" : fmt::format(" xmlns:wp=\"{}\"", kWpNs)),
      fmt::arg("a", declared ? "" : fmt::format(" xmlns:a=\"{}\"", kANs)),
      fmt::arg("pic", declared ? "" : fmt::format(" xmlns:pic=\"{}\"", kPicNs)),
      fmt::arg("r", declared ? "" : fmt::format(" xmlns:r=\"{}\"", kRelNs)));
}

// The picture's size scaled by one factor so that it is at most `width` wide (no limit for 0).
void FitWidth(int64_t width, int64_t* cx, int64_t* cy) {
  if (width <= 0 || *cx <= width) return;
  *cy = std::max<int64_t>(1, static_cast<int64_t>(std::llround(static_cast<double>(*cy) * width / *cx)));
  *cx = width;
}

pugi::xml_node FrameOf(pugi::xml_node drawing) {
  pugi::xml_node frame = Child(drawing, "inline");
  return frame ? frame : Child(drawing, "anchor");
}

// The numbers of an inline picture's use, in TObjectUse::numbers.
enum : size_t { kCx, kCy, kId, kPictureId };

// Sets what differs from one use of an inline picture to the next, each number as its text.
void SetUseValues(pugi::xml_node drawing, const std::array<std::string, 4>& values, const std::string& extension) {
  pugi::xml_node frame = Child(drawing, "inline");
  pugi::xml_node extent = Child(frame, "extent");
  extent.attribute("cx") = values[kCx].c_str();
  extent.attribute("cy") = values[kCy].c_str();
  pugi::xml_node docPr = Child(frame, "docPr");
  docPr.attribute("id") = values[kId].c_str();
  docPr.attribute("name") = ("Picture " + values[kId]).c_str();
  pugi::xml_node pic = Child(Child(Child(frame, "graphic"), "graphicData"), "pic");
  pugi::xml_node cNvPr = Child(Child(pic, "nvPicPr"), "cNvPr");
  cNvPr.attribute("id") = values[kPictureId].c_str();
  cNvPr.attribute("name") = ("picture" + values[kPictureId] + "." + extension).c_str();
  pugi::xml_node ext = Child(Child(Child(pic, "spPr"), "xfrm"), "ext");
  ext.attribute("cx") = values[kCx].c_str();
  ext.attribute("cy") = values[kCy].c_str();
}

}  // namespace

// One picture of one story as its inline drawings show it: the drawing's XML with the
// picture's relationship, and that XML printed once with marks where a use's numbers go.
class TPictureObject final : public IRowObject {
 public:
  TPictureObject(const pugi::xml_document& drawing, const std::string& w, const std::string& relId,
                 std::string extension)
      : fW(w), fExtension(std::move(extension)) {
    fDrawing.append_copy(drawing.document_element());
    pugi::xml_node pic = Descendant(fDrawing.document_element(), "pic");
    AttributeNamed(Child(Child(pic, "blipFill"), "blip"), "embed") = relId.c_str();
    // Private-use characters mark the numbers; pugixml prints them as they are.
    pugi::xml_document marked;
    marked.append_copy(fDrawing.document_element());
    std::array<std::string, 4> marks;
    for (size_t k = 0; k < marks.size(); ++k)
      marks[k] = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(0xE010 + k)));
    SetUseValues(marked.document_element(), marks, fExtension);
    std::string xml;
    TStringWriter writer(xml);
    marked.document_element().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    size_t from = 0;
    for (;;) {
      size_t at = std::string::npos, slot = 0;
      for (size_t k = 0; k < marks.size(); ++k)
        if (const size_t found = xml.find(marks[k], from); found < at) at = found, slot = k;
      if (at == std::string::npos) break;
      fPieces.push_back(xml.substr(from, at - from));
      fSlots.push_back(slot);
      from = at + marks[slot].size();
    }
    fPieces.push_back(xml.substr(from));
    fSize = xml.size();
  }

  pugi::xml_node Place(const TObjectUse& use, pugi::xml_node run) const override {
    pugi::xml_node newRun = run.parent().insert_child_after((fW + "r").c_str(), run);
    if (pugi::xml_node rPr = Child(run, "rPr")) newRun.append_copy(rPr);
    pugi::xml_node drawing = newRun.append_copy(fDrawing.document_element());
    std::array<std::string, 4> values;
    for (size_t k = 0; k < values.size(); ++k) values[k] = std::to_string(use.numbers[k]);
    SetUseValues(drawing, values, fExtension);
    return drawing;
  }

  void Write(const TObjectUse& use, std::string& out) const override {
    for (size_t k = 0; k < fSlots.size(); ++k) {
      out += fPieces[k];
      const fmt::format_int number(use.numbers[fSlots[k]]);
      out.append(number.data(), number.size());
    }
    out += fPieces.back();
  }

  size_t SizeGuess() const override { return fSize; }

 private:
  std::string fW, fExtension;
  pugi::xml_document fDrawing;
  std::vector<std::string> fPieces;  // the printed drawing around its numbers
  std::vector<size_t> fSlots;        // the number after each piece
  size_t fSize = 0;
};

TStoryMedia::~TStoryMedia() = default;

std::shared_ptr<const TPictureObject> TStoryMedia::ObjectFor(const TPictureImage& picture) {
  // A band hands over the same few pictures record after record: one known by its address
  // and its bytes' place, size and hash has its relationship already. Without the caller's
  // hash the bytes themselves are compared, where the relationship is looked up.
  TKnownPicture* known = picture.Digest ? &fByPicture[&picture] : nullptr;
  if (known && known->object && known->bytes == picture.Bytes.data() && known->size == picture.Bytes.size() &&
      known->digest == picture.Digest)
    return known->object;
  TStory& story = fStory();
  const std::string relId = fMedia().PictureRelationship(fPart, picture);
  // The drawing's XML is parsed once per story and copied for each picture, its numbers
  // then set: a band writes one per record.
  if (!fDrawing.document_element()) {
    const std::string xml =
        InlineDrawing(story.WordPrefix(), "rId", 1, 1, 1, 1, "png", DeclareDrawingNamespaces(story.Root()));
    if (!fDrawing.load_buffer(xml.data(), xml.size())) throw EAutomationError("The picture's drawing is malformed");
  }
  std::shared_ptr<const TPictureObject>& object = fObjects[relId];
  if (!object) object = std::make_shared<TPictureObject>(fDrawing, story.WordPrefix(), relId, picture.Extension);
  if (known) *known = {object, picture.Bytes.data(), picture.Bytes.size(), picture.Digest};
  return object;
}

int64_t TStoryMedia::WidthIn(pugi::xml_node paragraph, pugi::xml_node table) {
  TStory& story = fStory();
  pugi::xml_node tc = paragraph.parent();
  while (tc && !(IsElement(tc) && LocalIs(tc, "tc"))) tc = tc.parent();
  // A band's rows ask for the same cell again and again while nothing changes the table.
  if (tc != fWidthCell || table != fWidthTable || story.ContentVersion() != fWidthVersion) {
    fWidthCell = tc;
    fWidthTable = table;
    fWidthVersion = story.ContentVersion();
    fWidth = tc ? CellTextWidth(tc, table) * kEmuPerTwip : ColumnWidth(fMainStory()) * kEmuPerTwip;
  }
  return fWidth;
}

void TStoryMedia::InsertPicture(const TPictureImage& picture) {
  TStory& story = fStory();
  TStory& main = fMainStory();
  const std::shared_ptr<const TPictureObject> object = ObjectFor(picture);
  const int32_t start = std::min(fStart.Get(), fEnd.Get());
  const int32_t end = story.ReplaceByObject(start, std::max(fStart.Get(), fEnd.Get()), 1, [&](pugi::xml_node run) {
    int64_t cx = std::max<int64_t>(1, picture.WidthEmu), cy = std::max<int64_t>(1, picture.HeightEmu);
    FitWidth(AvailableWidth(run, main), &cx, &cy);
    const uint32_t id = main.TakeDrawingId(), pictureId = main.TakeDrawingId();
    object->Place(TObjectUse{{cx, cy, id, pictureId}}, run);
  });
  fStart.Set(start);
  fEnd.Set(end);
}

void TStoryMedia::FillPicture(const TPictureImage& picture) {
  TStory& story = fStory();
  TStory& main = fMainStory();
  const int32_t start = std::min(fStart.Get(), fEnd.Get()), end = std::max(fStart.Get(), fEnd.Get());
  int32_t newEnd = 0;
  // The use is made as InsertPicture makes it: the size fitted to the cell the row's real XML
  // will stand in, the ids taken in the same order.
  const bool kept = story.WriteObject(
      start, end, ObjectFor(picture),
      [&](pugi::xml_node paragraph, pugi::xml_node table) {
        int64_t cx = std::max<int64_t>(1, picture.WidthEmu), cy = std::max<int64_t>(1, picture.HeightEmu);
        FitWidth(WidthIn(paragraph, table), &cx, &cy);
        const uint32_t id = main.TakeDrawingId(), pictureId = main.TakeDrawingId();
        return TObjectUse{{cx, cy, id, pictureId}};
      },
      &newEnd);
  if (!kept) return InsertPicture(picture);
  fStart.Set(start);
  fEnd.Set(newEnd);
}

void TStoryMedia::InsertHyperlink(const std::string& url, const std::string& text) {
  TStory& story = fStory();
  std::u16string shown = Utf8ToUtf16(text.empty() ? url : text);
  // A link's text is one line: the controls a value may bring become spaces.
  for (char16_t& c : shown)
    if (c < 0x20) c = u' ';
  std::u16string safe;
  const std::u16string clean = XmlSafe(shown, safe);
  const std::string relId = fMedia().LinkRelationship(fPart, url);
  const std::string& style = fMedia().HyperlinkStyle();
  const int32_t start = std::min(fStart.Get(), fEnd.Get());
  const int32_t length = static_cast<int32_t>(clean.size());
  const int32_t end = story.ReplaceByObject(start, std::max(fStart.Get(), fEnd.Get()), length, [&](pugi::xml_node run) {
    const std::string& w = story.WordPrefix();
    pugi::xml_node link = run.parent().insert_child_after((w + "hyperlink").c_str(), run);
    DeclareRelationships(link, story);
    link.append_attribute("r:id") = relId.c_str();
    link.append_attribute((w + "history").c_str()) = "1";
    pugi::xml_node linkRun = link.append_child((w + "r").c_str());
    pugi::xml_node rPr = Child(run, "rPr");
    rPr = rPr ? linkRun.append_copy(rPr) : pugi::xml_node();
    if (!style.empty()) {
      if (!rPr) rPr = linkRun.append_child((w + "rPr").c_str());
      pugi::xml_node rStyle = Child(rPr, "rStyle");
      if (!rStyle) rStyle = rPr.prepend_child((w + "rStyle").c_str());
      rStyle.remove_attributes();
      rStyle.append_attribute((w + "val").c_str()) = style.c_str();
    }
    SetTextValue(linkRun.append_child((w + "t").c_str()), clean);
  });
  fStart.Set(start);
  fEnd.Set(end);
}

bool TStoryMedia::FindPicture(const std::string& description, int32_t from) {
  TStory& story = fStory();
  auto described = [&](pugi::xml_node drawing) {
    pugi::xml_node docPr = Child(FrameOf(drawing), "docPr");
    return docPr && AnsiSameText(docPr.attribute("descr").value(), description);
  };
  if (from < 0) from = std::max(fStart.Get(), fEnd.Get());
  int32_t at = story.FindDrawing(from, described);
  if (at < 0) at = story.FindDrawing(0, described);
  if (at < 0) return false;
  fStart.Set(at);
  fEnd.Set(at + 1);
  return true;
}

void TStoryMedia::ReplacePicture(const TPictureImage& picture) {
  TStory& story = fStory();
  const std::string relId = fMedia().PictureRelationship(fPart, picture);
  pugi::xml_node drawing = story.EditDrawing(std::min(fStart.Get(), fEnd.Get()));
  pugi::xml_node frame = FrameOf(drawing);
  pugi::xml_node extent = Child(frame, "extent");
  const double frameCx = extent.attribute("cx").as_double(), frameCy = extent.attribute("cy").as_double();
  const double w = static_cast<double>(std::max<int64_t>(1, picture.WidthEmu));
  const double h = static_cast<double>(std::max<int64_t>(1, picture.HeightEmu));
  if (frameCx > 0 && frameCy > 0) {
    const double scale = std::min(frameCx / w, frameCy / h);
    const int64_t cx = std::max<int64_t>(1, std::llround(w * scale)),
                  cy = std::max<int64_t>(1, std::llround(h * scale));
    extent.attribute("cx") = cx;
    extent.attribute("cy") = cy;
    if (pugi::xml_node ext = Child(Child(Descendant(frame, "spPr"), "xfrm"), "ext")) {
      ext.attribute("cx") = cx;
      ext.attribute("cy") = cy;
    }
  }
  pugi::xml_node blip = Descendant(frame, "blip");
  if (!blip) throw EAutomationError("The placeholder is not a picture that can show an image");
  // The old image's alternatives (an SVG version, say) would be shown instead of the new one.
  while (pugi::xml_node extLst = Child(blip, "extLst")) blip.remove_child(extLst);
  if (pugi::xml_attribute link = AttributeNamed(blip, "link")) blip.remove_attribute(link);
  pugi::xml_attribute embed = AttributeNamed(blip, "embed");
  if (!embed) {
    blip.append_attribute("xmlns:r") = kRelNs;
    embed = blip.append_attribute("r:embed");
  }
  embed = relId.c_str();
  if (pugi::xml_node docPr = Child(frame, "docPr")) docPr.remove_attribute("descr");
}

void TStoryMedia::RemovePicture() {
  TStory& story = fStory();
  const int32_t start = std::min(fStart.Get(), fEnd.Get());
  story.ReplaceText(start, start + 1, std::u16string());
  fStart.Set(start);
  fEnd.Set(start);
}

}  // namespace docmill::dochost
