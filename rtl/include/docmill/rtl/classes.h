// TObject, TComponent and TNotifyEvent: the ownership model of the engine and the demo.
//
// A component may have an owner; the owner destroys the components it owns when it is
// destroyed itself, newest first. A component destroyed before its owner takes itself out
// of the owner's list. This is the only place where objects are freed by an owner rather
// than by a std::unique_ptr.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace docmill {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return fOwner; }
  const std::string& Name() const { return fName; }
  void SetName(const std::string& aName) { fName = aName; }
  const std::vector<TComponent*>& Components() const { return fComponents; }
  int ComponentCount() const { return static_cast<int>(fComponents.size()); }

  // Hands the component to another owner (or to none).
  void SetOwner(TComponent* aOwner);

 private:
  void InsertComponent(TComponent* aComponent);
  void RemoveComponent(TComponent* aComponent);

  TComponent* fOwner = nullptr;
  std::string fName;
  std::vector<TComponent*> fComponents;
};

// A handler together with its object, as the platform's event type: empty when no handler
// is attached. The handler is called with the sender.
struct TNotifyEvent {
  TObject* Object = nullptr;
  std::function<void(TObject* Sender)> Handler;

  TNotifyEvent() = default;
  TNotifyEvent(TObject* aObject, std::function<void(TObject*)> aHandler)
      : Object(aObject), Handler(std::move(aHandler)) {}
  // A method of an object: TNotifyEvent(this, &TForm1::DocMill1ReadMaket1).
  template <class T>
  TNotifyEvent(T* aObject, void (T::*method)(TObject*))
      : Object(aObject), Handler([aObject, method](TObject* sender) { (aObject->*method)(sender); }) {}

  explicit operator bool() const { return static_cast<bool>(Handler); }
  void operator()(TObject* Sender) const { Handler(Sender); }
};

}  // namespace docmill
