// The component model: assignment, the refusal of a published setting's value, ownership, removal notices and
// the loading state.
#include "platform/component/Component.h"

#include <algorithm>

#include "platform/component/PropertyTable.h"
#include "platform/rtl/SysUtils.h"

namespace {

void EraseOne(std::vector<TComponent*>& list, TComponent* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

bool Contains(const std::vector<TComponent*>& list, const TComponent* c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

void InvalidPropertyValue(int64_t ordinal) {
  throw rtl::EConvertError("Invalid property value: " + rtl::IntToStr(ordinal));
}

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const {
  throw rtl::EConvertError(
      rtl::Format("Cannot assign a %s to a %s", ClassName().c_str(), dest.ClassName().c_str()));
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Everyone that holds a reference learns of the end first, while the owned components still exist.
  std::vector<TComponent*> notifies;
  notifies.swap(freeNotifies_);
  for (TComponent* other : notifies) {
    EraseOne(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
  // Owned components go in reverse order of insertion; each one's destructor must not find itself in
  // our list any more, so it is detached first.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    components_.pop_back();
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ != this) return;
  if (!destroying_) Notification(AComponent, opRemove);
  EraseOne(components_, AComponent);
  AComponent->owner_ = nullptr;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (rtl::SameText(c->Name(), name)) return c;
  }
  return nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (!Contains(freeNotifies_, AComponent)) freeNotifies_.push_back(AComponent);
  if (!Contains(AComponent->freeNotifies_, this)) AComponent->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  EraseOne(freeNotifies_, AComponent);
  EraseOne(AComponent->freeNotifies_, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The component is going away: there is no one left to tell about our own end.
  if (Operation == opRemove && AComponent != nullptr) EraseOne(freeNotifies_, AComponent);
}

void TComponent::BeginLoading() {
  loading_ = true;
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  // A copy: a Loaded() handler may create or release components.
  const std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned) {
    if (Contains(components_, c)) c->EndLoading();
  }
  loading_ = false;
  Loaded();
}
