// Building an object's published settings (TPropertyInfo) from its getters and setters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/component/Component.h"

// Raises rtl::EConvertError "Invalid property value: <ordinal>".
[[noreturn]] void InvalidPropertyValue(int64_t ordinal);

// The published settings of one object of class T, in the order they are added. A getter or setter is a
// member function pointer (&T::Port, &T::SetPort) or any callable taking T& first. Values a setting
// cannot hold are refused with rtl::EConvertError "Invalid property value: <value>" before they reach
// the setter, so no out-of-range value is ever stored:
//
//   return TPropertyTable<TFont>(*this)
//       .Integer("Height", &TFont::Height, &TFont::SetHeight, -32768, 32767)
//       .String("Name", &TFont::Name, &TFont::SetName)
//       .Build();
template <class T>
class TPropertyTable {
 public:
  explicit TPropertyTable(T& object) : object_(&object) {}

  // An integer setting; values outside [min, max] are refused.
  template <class Get, class Set>
  TPropertyTable& Integer(const std::string& name, Get get, Set set, int64_t min = INT32_MIN,
                          int64_t max = INT32_MAX) {
    TPropertyInfo& p = Add(name, TPropertyInfo::Kind::Integer);
    p.GetOrdinal = [o = object_, get] { return static_cast<int64_t>(std::invoke(get, *o)); };
    p.SetOrdinal = [o = object_, set, min, max](int64_t v) {
      if (v < min || v > max) InvalidPropertyValue(v);
      std::invoke(set, *o, static_cast<int>(v));
    };
    return *this;
  }

  template <class Get, class Set>
  TPropertyTable& Boolean(const std::string& name, Get get, Set set) {
    TPropertyInfo& p = Add(name, TPropertyInfo::Kind::Boolean);
    p.GetOrdinal = [o = object_, get] { return static_cast<int64_t>(std::invoke(get, *o) ? 1 : 0); };
    p.SetOrdinal = [o = object_, set](int64_t v) { std::invoke(set, *o, v != 0); };
    return *this;
  }

  template <class Get, class Set>
  TPropertyTable& String(const std::string& name, Get get, Set set) {
    TPropertyInfo& p = Add(name, TPropertyInfo::Kind::String);
    p.GetString = [o = object_, get] { return std::string(std::invoke(get, *o)); };
    p.SetString = [o = object_, set](const std::string& v) { std::invoke(set, *o, v); };
    return *this;
  }

  // An enumeration setting of type E, whose ordinal is the index into `names`.
  template <class E, class Get, class Set>
  TPropertyTable& Enumeration(const std::string& name, const std::vector<std::string>& names, Get get,
                              Set set) {
    return Enumeration(
        name, names, get, set, [](E value) { return static_cast<int64_t>(value); },
        [](int64_t ordinal) { return static_cast<E>(ordinal); });
  }

  // An enumeration setting with its own conversions: `toOrdinal(value)` gives the index into `names`
  // (-1 for a value without a name), `fromOrdinal(index)` the value.
  template <class Get, class Set, class ToOrdinal, class FromOrdinal>
  TPropertyTable& Enumeration(const std::string& name, const std::vector<std::string>& names, Get get,
                              Set set, ToOrdinal toOrdinal, FromOrdinal fromOrdinal) {
    TPropertyInfo& p = Add(name, TPropertyInfo::Kind::Enumeration);
    p.EnumNames = names;
    p.GetOrdinal = [o = object_, get, toOrdinal] {
      return static_cast<int64_t>(toOrdinal(std::invoke(get, *o)));
    };
    const auto count = static_cast<int64_t>(names.size());
    p.SetOrdinal = [o = object_, set, fromOrdinal, count](int64_t v) {
      if (v < 0 || v >= count) InvalidPropertyValue(v);
      std::invoke(set, *o, fromOrdinal(v));
    };
    return *this;
  }

  // A nested setting object (owned by the object); `get` returns a pointer or a reference to it.
  template <class Get>
  TPropertyTable& Object(const std::string& name, Get get) {
    TPropertyInfo& p = Add(name, TPropertyInfo::Kind::Object);
    p.GetObject = [o = object_, get]() -> TPersistent* {
      if constexpr (std::is_pointer_v<std::invoke_result_t<Get, T&>>) {
        return std::invoke(get, *o);
      } else {
        return &std::invoke(get, *o);
      }
    };
    return *this;
  }

  std::vector<TPropertyInfo> Build() { return std::move(properties_); }

 private:
  TPropertyInfo& Add(const std::string& name, TPropertyInfo::Kind kind) {
    TPropertyInfo& p = properties_.emplace_back();
    p.Name = name;
    p.PropKind = kind;
    return p;
  }

  T* object_;
  std::vector<TPropertyInfo> properties_;
};
