/*
 * Keeps the ownership tree of components: an owner lists the components it holds and deletes them
 * in its destructor, and each link is kept on both sides.
 */
#include "docmill/rtl/classes.h"

#include <algorithm>

namespace docmill {

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Newest first, as each owned component removes itself from the list while it goes.
  while (!fComponents.empty()) delete fComponents.back();
  if (fOwner) fOwner->RemoveComponent(this);
}

void TComponent::SetOwner(TComponent* aOwner) {
  if (aOwner == fOwner) return;
  // The old link goes first: RemoveComponent clears fOwner, so running it after InsertComponent
  // would wipe the new owner.
  if (fOwner) fOwner->RemoveComponent(this);
  if (aOwner) aOwner->InsertComponent(this);
}

void TComponent::InsertComponent(TComponent* aComponent) {
  aComponent->fOwner = this;
  fComponents.push_back(aComponent);
}

void TComponent::RemoveComponent(TComponent* aComponent) {
  auto it = std::find(fComponents.begin(), fComponents.end(), aComponent);
  if (it != fComponents.end()) fComponents.erase(it);
  aComponent->fOwner = nullptr;
}

}  // namespace docmill
