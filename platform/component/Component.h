// The component model: class names for messages, copyable setting objects, published settings that can
// be set by name, ownership, removal notices and the loading state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"

class TPersistent;
class TComponent;

class TObject {
 public:
  virtual ~TObject() = default;
  // The class's own name ("TIdFTP", "TIdFtpProxySettings", ...); used in messages.
  virtual std::string ClassName() const { return "TObject"; }
};

// One published setting of an object: how to read and write it by its name.
struct TPropertyInfo {
  enum class Kind { Integer, Boolean, String, Enumeration, Object };
  std::string Name;
  Kind PropKind = Kind::Integer;
  std::vector<std::string> EnumNames;  // Enumeration: value names, by ordinal
  // Integer, Boolean (0/1) and Enumeration (ordinal).
  std::function<int64_t()> GetOrdinal;
  std::function<void(int64_t)> SetOrdinal;
  // String.
  std::function<std::string()> GetString;
  std::function<void(const std::string&)> SetString;
  // Object: the nested setting object (owned by the holder).
  std::function<TPersistent*()> GetObject;
};

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Copies source into this object. The default asks the source (AssignTo); when neither side knows
  // the other's class, raises rtl::EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent& source);
  // The published settings, in the order they are stored.
  virtual std::vector<TPropertyInfo> PublishedProperties() { return {}; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum TOperation { opInsert, opRemove };

// A component may have an owner, which destroys it; components that refer to each other register for
// removal notices (FreeNotification) and are told by Notification(opRemove) before the other dies.
// A component with an owner must be allocated with new; the owner deletes it.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string ClassName() const override { return "TComponent"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  TComponent* FindComponent(const std::string& name) const;

  // Ask to be told (Notification opRemove) when `AComponent` is destroyed; symmetric.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Loading state: while the stored settings are being applied.
  bool IsLoading() const { return loading_; }
  void BeginLoading();  // sets the loading state on this component and the components it owns
  void EndLoading();    // clears it and calls Loaded() on each, owned components first
  // Releases an owned component without deleting it (the caller takes it over).
  void RemoveComponent(TComponent* AComponent);

 protected:
  // Called when a component this one registered with (or owns) is inserted or being destroyed.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // End of loading: the stored settings have all been applied.
  virtual void Loaded() {}

 private:
  void InsertComponent(TComponent* AComponent);
  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  bool loading_ = false;
  bool destroying_ = false;
};
