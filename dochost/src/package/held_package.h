// The state behind a held template (docmill/dochost/held_template.h): the package read into
// memory once, copied for each document, and the unpacked parts a new document looks
// through, kept as first read. Internal to the document host.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "package/package.h"

namespace docmill::dochost {

class THeldPackage {
 public:
  explicit THeldPackage(const std::string& path) : fPackage(TPackage::OpenInMemory(path)) {}

  // A package of its own for one document.
  std::unique_ptr<TPackage> Copy() const { return fPackage->Copy(); }
  // The unpacked bytes of a part other than the main one, read on the first call.
  const std::string& Part(const std::string& name) const;

 private:
  std::unique_ptr<TPackage> fPackage;
  mutable std::mutex fMutex;
  mutable std::map<std::string, std::string> fParts;
};

// The held state of the template at `path`, or null when none is held.
std::shared_ptr<const THeldPackage> FindHeldTemplate(const std::string& path);

}  // namespace docmill::dochost
