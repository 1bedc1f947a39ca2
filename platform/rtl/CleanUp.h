// Running a clean-up step when a piece of work fails, or after it in every case, with one rule for
// errors: an exception raised by the clean-up step replaces the one that was ending the work.
#pragma once

#include <type_traits>
#include <utility>

namespace rtl {

// Runs `body` and returns its result. When it raises, runs `cleanup` and raises the same exception
// again (or the clean-up's own, which then replaces it).
template <class Body, class Cleanup>
decltype(auto) CleanUpOnFailure(Body&& body, Cleanup&& cleanup) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    std::forward<Cleanup>(cleanup)();
    throw;
  }
}

// Runs `body`, then `cleanup` whatever happened, and returns the body's result. An exception of the
// clean-up replaces one raised by the body.
template <class Body, class Cleanup>
decltype(auto) CleanUpAfter(Body&& body, Cleanup&& cleanup) {
  if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
    CleanUpOnFailure(std::forward<Body>(body), cleanup);
    cleanup();
  } else {
    auto result = CleanUpOnFailure(std::forward<Body>(body), cleanup);
    cleanup();
    return result;
  }
}

}  // namespace rtl
