// What pasted rows need of the story that holds them, and all they may reach of it: its
// element names, a place for detached rows, its paragraphs' flattened text and their cache,
// and word of what an edit of a pasted row changed. The story implements it; the rows reach
// the story's unit index directly. Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "xml/flat_text.h"
#include "units/unit_tree.h"

namespace docmill::dochost {

struct TWordNames;

class IRowHost {
 public:
  // The names of the story's elements, with its namespace prefix.
  virtual const TWordNames& Names() const = 0;
  // An element of the story's XML that is never written: rows that belong to no table live there.
  virtual pugi::xml_node Holder() = 0;
  // A paragraph unit's text, made where the cache does not hold it.
  virtual const TParagraphText& Paragraph(TUnitId unit) = 0;
  // The paragraph's text where the cache holds it (to be patched in place), else null.
  virtual TParagraphText* CachedParagraph(TUnitId unit) = 0;
  // Drops the unit's cached text.
  virtual void Invalidate(TUnitId unit) = 0;
  // Text of a pasted row was replaced: [start, end) of the story became `length` characters.
  virtual void TextReplaced(int32_t start, int32_t end, int32_t length) = 0;
  // A pasted row became real XML: what a copied row or a bookmark's range is may have changed.
  virtual void ContentChanged() = 0;
  // Replaces [a, b) of `paragraph`, a w:p that need not stand in the story, by what `place`
  // puts right after the run that held the first replaced character, as the story replaces
  // text by an inline object.
  virtual void SpliceObject(pugi::xml_node paragraph, int32_t a, int32_t b,
                            const std::function<void(pugi::xml_node run)>& place) = 0;

 protected:
  ~IRowHost() = default;
};

}  // namespace docmill::dochost
