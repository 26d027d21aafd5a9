// Writing the story's part back: streamed, with pasted rows written from their templates.
#include "story.h"

#include <cstring>
#include <functional>
#include <unordered_set>

#include "docmill/dochost/automation.h"
#include "pasted_rows.h"
#include "wordml.h"

namespace docmill::dochost {

using automation::EAutomationError;

namespace {

// Walks the document with a stack of open elements and gives its XML in pieces: Step moves on by
// one node, Read hands out what was written. It holds handles into the story's tree and calls back
// into its pasted rows, so the story must outlive it and stay unedited until Read has given 0.
class TBodySource : public IPartSource {
 public:
  TBodySource(pugi::xml_document& xml, pugi::xml_node holder, pugi::xml_node skip, std::string tbl, std::string body,
              std::unordered_set<const pugi::xml_node_struct*> holdsPasted,
              std::function<bool(pugi::xml_node, std::string&)> expand)
      : fHolder(holder),
        fSkip(skip),
        fTbl(std::move(tbl)),
        fBodyName(std::move(body)),
        fHoldsPasted(std::move(holdsPasted)),
        fExpand(std::move(expand)) {
    // The bottom frame is the document node, which has no end tag to write.
    fStack.push_back({xml, xml.first_child(), false});
  }

  // Refills once the buffer is used up, and may give less than the size asked for. With 70000
  // bytes buffered and reads of 16384, four come back full and the fifth gives 4464. For a
  // non-zero size, 0 means the walk is done.
  size_t Read(char* buffer, size_t size) override {
    while (fPos == fBuf.size() && !fStack.empty()) {
      fBuf.clear();
      fPos = 0;
      while (fBuf.size() < (64u << 10) && !fStack.empty()) Step();
    }
    size_t n = std::min(size, fBuf.size() - fPos);
    std::memcpy(buffer, fBuf.data() + fPos, n);
    fPos += n;
    return n;
  }

 private:
  struct TFrame {
    pugi::xml_node node;
    pugi::xml_node next;
    bool element;
  };

  // Says whether an element is opened and its children stepped through one by one. What is refused
  // here is printed whole by pugixml, which knows nothing of pasted rows.
  bool Descend(pugi::xml_node n) const {
    if (n.type() != pugi::node_element || !n.first_child()) return false;
    const char* name = n.name();
    if (n.parent().type() == pugi::node_document) return true;  // w:document
    // A pasted row's stand-in is written by fExpand, wherever it stands: in a nested table,
    // a cell, a text box or any other element.
    if (fHoldsPasted.count(n.internal_object())) return true;
    return std::strcmp(name, fTbl.c_str()) == 0 || std::strcmp(name, fBodyName.c_str()) == 0 ||
           EndsWith(name, ":sdt") || EndsWith(name, ":sdtContent") || EndsWith(name, ":customXml");
  }

  void Step() {
    TFrame& top = fStack.back();
    if (!top.next) {
      if (top.element) fBuf += std::string("</") + top.node.name() + ">";
      fStack.pop_back();
      return;
    }
    pugi::xml_node child = top.next;
    // Moved on before the push_back below, which may reallocate the stack and leave `top`
    // dangling.
    top.next = child.next_sibling();
    if (child == fHolder || (fSkip && child == fSkip)) return;
    if (fExpand(child, fBuf)) return;
    if (Descend(child)) {
      fBuf += '<';
      fBuf += child.name();
      for (pugi::xml_attribute a : child.attributes()) {
        fBuf += ' ';
        fBuf += a.name();
        fBuf += "=\"";
        // Tabs and line ends go out as character references, since an XML parser turns raw ones in
        // an attribute into spaces.
        for (const char* c = a.value(); *c; ++c) {
          switch (*c) {
            case '&': fBuf += "&amp;"; break;
            case '<': fBuf += "&lt;"; break;
            case '>': fBuf += "&gt;"; break;
            case '"': fBuf += "&quot;"; break;
            case '\t': fBuf += "&#9;"; break;
            case '\n': fBuf += "&#10;"; break;
            case '\r': fBuf += "&#13;"; break;
            default: fBuf += *c;
          }
        }
        fBuf += '"';
      }
      fBuf += '>';
      fStack.push_back({child, child.first_child(), true});
      return;
    }
    TStringWriter writer(fBuf);
    child.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    if (child.type() == pugi::node_declaration) fBuf += "\r\n";  // as Word writes it
  }

  pugi::xml_node fHolder, fSkip;
  std::string fTbl, fBodyName;
  std::unordered_set<const pugi::xml_node_struct*> fHoldsPasted;
  std::function<bool(pugi::xml_node, std::string&)> fExpand;
  std::vector<TFrame> fStack;
  std::string fBuf;
  size_t fPos = 0;
};

}  // namespace

// The set of holders is taken once, here, so a source does not learn of rows pasted after it was
// made.
std::unique_ptr<IPartSource> TStory::Serialize() {
  std::unordered_set<const pugi::xml_node_struct*> holdsPasted = fPasted->Holders();
  // An unedited document is written back as it came, even when its body ends in a table.
  return std::make_unique<TBodySource>(fXml, fHolder, fEdited ? pugi::xml_node() : fAddedParagraph, fNames->tbl,
                                       fNames->body, std::move(holdsPasted),
                                       [this](pugi::xml_node n, std::string& out) { return fPasted->Write(n, out); });
}

std::string TStory::SerializeToString() {
  std::unique_ptr<IPartSource> source = Serialize();
  std::string out;
  char buffer[16384];
  for (size_t n; (n = source->Read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace docmill::dochost
