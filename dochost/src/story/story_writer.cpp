// Writing the story's part back: streamed, with pasted rows written from their templates.
#include "story/story.h"

#include <cstring>
#include <unordered_set>

#include "docmill/dochost/automation.h"
#include "rows/pasted_rows.h"
#include "xml/wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

class TBodySource : public IPartSource {
 public:
  TBodySource(pugi::xml_document& xml, pugi::xml_node holder, pugi::xml_node skip, const TWordNames& names,
              std::unordered_set<const pugi::xml_node_struct*> holdsPasted, TPastedRows& pasted)
      : fHolder(holder),
        fSkip(skip),
        fTbl(names.tbl),
        fBodyName(names.body),
        fTr(names.tr),
        fHoldsPasted(std::move(holdsPasted)),
        fPasted(pasted) {
    fStack.push_back({xml, xml.first_child(), false});
  }

  size_t Read(char* buffer, size_t size) override {
    while (fPos == fBuf.size() && !fStack.empty()) {
      fBuf.clear();
      fPos = 0;
      while (fBuf.size() < (64u << 10) && !fStack.empty()) Step(fBuf, nullptr);
    }
    size_t n = std::min(size, fBuf.size() - fPos);
    std::memcpy(buffer, fBuf.data() + fPos, n);
    fPos += n;
    return n;
  }

  // The XML around pasted rows is written here and the rows are left as stretches, so that
  // the threads that compress the blocks write them; a block ends once what is written and
  // what its rows should come to make `size`.
  bool ReadBlock(TPartBlock& block, size_t size) override {
    block.Clear();
    block.bytes.append(fBuf, fPos);
    fBuf.clear();
    fPos = 0;
    size_t later = 0;
    while (block.bytes.size() + later < size && !fStack.empty()) later += Step(block.bytes, &block);
    return !block.bytes.empty() || !block.later.empty();
  }

  void WriteLater(const TPartBlock::TLater& stretch, std::string& out) const override {
    for (uint64_t i = stretch.first; i < stretch.first + stretch.count; ++i)
      fPasted.WriteRow(static_cast<int32_t>(i), out);
  }

 private:
  struct TFrame {
    pugi::xml_node node;
    pugi::xml_node next;
    bool element;
  };

  bool Descend(pugi::xml_node n) const {
    if (n.type() != pugi::node_element || !n.first_child()) return false;
    const char* name = n.name();
    if (n.parent().type() == pugi::node_document) return true;  // w:document
    // A pasted row's stand-in is written from its template, wherever it stands: in a nested
    // table, a cell, a text box or any other element.
    if (fHoldsPasted.count(n.internal_object())) return true;
    return SameName(name, fTbl) || SameName(name, fBodyName) || EndsWith(name, ":sdt") ||
           EndsWith(name, ":sdtContent") || EndsWith(name, ":customXml");
  }

  // Writes the next node into `out`, but a pasted row goes into `block` as a stretch where
  // a block is given. Gives the bytes the stretch should come to, 0 where it made none.
  size_t Step(std::string& out, TPartBlock* block) {
    TFrame& top = fStack.back();
    if (!top.next) {
      if (top.element) {
        out += "</";
        out += top.node.name();
        out += '>';
      }
      fStack.pop_back();
      return 0;
    }
    pugi::xml_node child = top.next;
    top.next = child.next_sibling();
    if (child == fHolder || (fSkip && child == fSkip)) return 0;
    if (const int32_t row = fPasted.IndexOf(child, fTr); row >= 0) {
      if (!block) {
        fPasted.WriteRow(row, out);
        return 0;
      }
      // The stand-ins of a table's rows follow one another in the order they were pasted.
      std::vector<TPartBlock::TLater>& later = block->later;
      if (!later.empty() && later.back().at == out.size() &&
          later.back().first + later.back().count == static_cast<uint64_t>(row))
        ++later.back().count;
      else later.push_back({out.size(), static_cast<uint64_t>(row), 1});
      return fPasted.SizeGuess(row);
    }
    if (Descend(child)) {
      out += '<';
      out += child.name();
      for (pugi::xml_attribute a : child.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        for (const char* c = a.value(); *c; ++c) {
          switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += *c;
          }
        }
        out += '"';
      }
      out += '>';
      fStack.push_back({child, child.first_child(), true});
      return 0;
    }
    TStringWriter writer(out);
    child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    if (child.type() == pugi::node_declaration) out += "\r\n";  // as Word writes it
    return 0;
  }

  pugi::xml_node fHolder, fSkip;
  std::string fTbl, fBodyName, fTr;
  std::unordered_set<const pugi::xml_node_struct*> fHoldsPasted;
  TPastedRows& fPasted;  // looked up on the walking thread; its rows written on any
  std::vector<TFrame> fStack;
  std::string fBuf;
  size_t fPos = 0;
};

}  // namespace

std::unique_ptr<IPartSource> TStory::Serialize() {
  std::unordered_set<const pugi::xml_node_struct*> holdsPasted = fPasted->Holders();
  // An unedited document is written back as it came, even when its body ends in a table.
  return std::make_unique<TBodySource>(fXml, fHolder, fEdited ? pugi::xml_node() : fAddedParagraph, *fNames,
                                       std::move(holdsPasted), *fPasted);
}

std::string TStory::SerializeToString() {
  std::unique_ptr<IPartSource> source = Serialize();
  std::string out;
  char buffer[16384];
  for (size_t n; (n = source->Read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace docmill::dochost
