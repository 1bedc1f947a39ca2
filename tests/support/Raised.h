// What an operation raised, as text for a table's column or an EXPECT_EQ.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/rtl/Exception.h"

namespace quarvel::test {

// The message of the exception `action` raised; nullopt when it returned normally.
inline std::optional<std::string> RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const rtl::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("(not an rtl::Exception) ") + e.what();
  } catch (...) {
    return std::string("(not a std::exception)");
  }
  return std::nullopt;
}

// Compares with the table's column: nullptr means "returns normally".
inline std::string DescribeOutcome(const std::optional<std::string>& raised) {
  return raised ? "raises \"" + *raised + "\"" : std::string("returns");
}
inline std::string DescribeOutcome(const char* expectedError) {
  return expectedError ? "raises \"" + std::string(expectedError) + "\"" : std::string("returns");
}

// what() of the exception `action` raised, or "<no error>".
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace quarvel::test
