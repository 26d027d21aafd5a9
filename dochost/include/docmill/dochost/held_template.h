// A template held in memory. While a THeldTemplate lives, every document the native host
// makes from that path (Documents.Add with the same text) is made from the package as it was
// read and checked when it was held: the file is not read again, and a change to it after
// that is not seen. For programs that make many documents from one template.
//
// Holding raises EAutomationError for a file the host cannot take, with the message that
// Documents.Add gives. Holds and documents made from them may be used on several threads at
// once; a second hold of the same path replaces the first until one of them ends.
#pragma once

#include <memory>
#include <string>

namespace docmill::dochost {

class THeldPackage;

class THeldTemplate {
 public:
  explicit THeldTemplate(const std::string& path);
  ~THeldTemplate();
  THeldTemplate(const THeldTemplate&) = delete;
  THeldTemplate& operator=(const THeldTemplate&) = delete;

  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
  std::shared_ptr<const THeldPackage> fPackage;
};

}  // namespace docmill::dochost
