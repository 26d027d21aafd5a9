/*
 * Registers packages by exact path string in a mutex-guarded map while a THeldTemplate lives;
 * lookups share ownership, so a package already found survives its removal.
 */
#include "package/held_package.h"

#include "docmill/dochost/held_template.h"

namespace docmill::dochost {

namespace {

std::mutex gHeldMutex;
std::map<std::string, std::shared_ptr<const THeldPackage>>& Held() {
  static std::map<std::string, std::shared_ptr<const THeldPackage>> held;
  return held;
}

}  // namespace

const std::string& THeldPackage::Part(const std::string& name) const {
  std::lock_guard lock(fMutex);
  auto it = fParts.find(name);
  // Parts are never erased and map nodes stay put, so the returned reference holds after
  // unlocking, while this object lives.
  if (it == fParts.end()) it = fParts.emplace(name, fPackage->ReadPart(name)).first;
  return it->second;
}

std::shared_ptr<const THeldPackage> FindHeldTemplate(const std::string& path) {
  std::lock_guard lock(gHeldMutex);
  auto it = Held().find(path);
  return it == Held().end() ? nullptr : it->second;
}

THeldTemplate::THeldTemplate(const std::string& path)
    : fPath(path), fPackage(std::make_shared<const THeldPackage>(path)) {
  std::lock_guard lock(gHeldMutex);
  Held()[fPath] = fPackage;
}

THeldTemplate::~THeldTemplate() {
  std::lock_guard lock(gHeldMutex);
  // A later THeldTemplate for the same path replaces the entry, which the earlier one's destructor
  // must then leave alone.
  if (auto it = Held().find(fPath); it != Held().end() && it->second == fPackage) Held().erase(it);
}

}  // namespace docmill::dochost
