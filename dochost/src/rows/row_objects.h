// Inline objects (pictures) written into pasted rows in place of a text, kept as written
// values: the row stays a stand-in, and its XML for the object is made when the row is
// written at save, or when the row becomes real XML. An object is shared by all its uses
// (one picture in one story); a use carries the numbers that differ from one use to the next
// (its size and drawing ids). Internal to the document host.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace docmill::dochost {

// The numbers of one use of an object, as the object reads them.
struct TObjectUse {
  std::array<int64_t, 4> numbers{};
};

class IRowObject {
 public:
  // Puts the object's XML for `use` right after `run`, the run that held the replaced text
  // (its properties there to copy), as the story's own edit puts it; gives the element that
  // Write stands for. What it puts around that element depends on `run` alone, the same for
  // every object and use: a row's template keeps one splice for all of them.
  virtual pugi::xml_node Place(const TObjectUse& use, pugi::xml_node run) const = 0;
  // Appends the XML of the element Place gives, as pugixml prints it. Called on any thread
  // while the document is saved.
  virtual void Write(const TObjectUse& use, std::string& out) const = 0;
  // About how many bytes Write appends.
  virtual size_t SizeGuess() const = 0;

 protected:
  ~IRowObject() = default;
};

// Where an object stands in a pasted row's XML, for one text of the row's template and one
// stretch of it that the object replaces: the row's XML is its template's with the bytes
// around that text changed. The text's own piece loses its last `cutBefore` bytes for
// `before`, the object follows, then `after` in place of the next piece's first `cutAfter`
// bytes.
struct TObjectSplice {
  int32_t number = 0;  // the text's w:t number
  int32_t from = 0;    // the stretch, in UTF-16 units of the template's text
  int32_t count = 0;
  bool usable = false;  // false where the change reaches further than the text's run
  size_t cutBefore = 0, cutAfter = 0;
  std::string before, after;
};

}  // namespace docmill::dochost
