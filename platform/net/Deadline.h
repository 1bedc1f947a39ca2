// The end of a wait on the steady clock: every wait below the published time-out settings takes one.
// The settings (int milliseconds, where 0 or a negative value has a meaning of its own) become a
// Deadline where they enter this layer, so no wait below has to know what an int meant.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace net {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Look once, do not wait: already expired.
  static Deadline Poll() { return Deadline(Clock::time_point::min()); }
  // No limit: never expires.
  static Deadline Never() { return Deadline(Clock::time_point::max()); }
  // `wait` from now; a zero or negative wait is Poll().
  static Deadline After(std::chrono::milliseconds wait) {
    return wait.count() <= 0 ? Poll() : Deadline(Clock::now() + wait);
  }

  bool IsNever() const { return at_ == Clock::time_point::max(); }
  bool Expired() const { return !IsNever() && at_ <= Clock::now(); }
  // The time left, rounded up so a wait for it never ends early; zero once expired. Never(): the largest
  // duration (ask IsNever() first where "no limit" must be said to the system).
  std::chrono::milliseconds Remaining() const {
    if (IsNever()) return std::chrono::milliseconds::max();
    const auto now = Clock::now();
    if (at_ <= now) return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(at_ - now);
  }
  // Remaining() for a system call that takes int milliseconds: at most INT_MAX; Never(): -1.
  int RemainingMsForSystem() const {
    if (IsNever()) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(Remaining().count(), INT_MAX));
  }
  // The earlier of the two.
  Deadline Sooner(Deadline other) const { return other.at_ < at_ ? other : *this; }

 private:
  explicit Deadline(Clock::time_point at) : at_(at) {}
  Clock::time_point at_;
};

}  // namespace net
