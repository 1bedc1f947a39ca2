// Root of every exception the system raises: one class that carries the message text.
#pragma once

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace rtl

// Declares an exception class Name derived from Base that keeps Base's constructors.
// Base may be a qualified name (rtl::Exception): the constructors are inherited through an alias.
#define RTL_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {              \
    using BaseClass = Base;               \
                                          \
   public:                                \
    using BaseClass::BaseClass;           \
  }

namespace rtl {
// Conversion failures: "'%s' is not a valid integer value", "Invalid argument to time encode",
// "Cannot assign a %s to a %s".
RTL_DECLARE_EXCEPTION(EConvertError, Exception);
// File and stream failures.
RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError);  // "Cannot create file "%s". %s"
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError);    // "Cannot open file "%s". %s"
RTL_DECLARE_EXCEPTION(EWriteError, EStreamError);    // "Stream write error"
RTL_DECLARE_EXCEPTION(EReadError, EStreamError);     // "Stream read error"
RTL_DECLARE_EXCEPTION(EIntOverflow, Exception);      // "Integer overflow"
// A file that another program keeps open or runs, past the wait for it (Windows):
// "Cannot create file "%s". It is in use by another program (%s)".
RTL_DECLARE_EXCEPTION(EFileInUseError, EFCreateError);
}  // namespace rtl
