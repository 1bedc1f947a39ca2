// net::Deadline: the three kinds of wait end, what is left of them, and the earlier of two.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/net/Deadline.h"

namespace {

using namespace std::chrono_literals;
using net::Deadline;

TEST(DeadlineTest, PollNeverAndAfter) {
  struct Case {
    const char* name;
    Deadline deadline;
    bool never;
    bool expired;
    // Zero and -1 are compared exactly; a positive value only as a range, since time passes
    // between building the table and checking it.
    int systemMs;  // -1: no limit; otherwise an upper bound
  };
  const Case cases[] = {
      {"Poll", Deadline::Poll(), false, true, 0},
      {"After(0)", Deadline::After(0ms), false, true, 0},
      {"After(-5)", Deadline::After(-5ms), false, true, 0},
      {"Never", Deadline::Never(), true, false, -1},
      {"After(1 hour)", Deadline::After(1h), false, false, 3600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.deadline.IsNever(), c.never);
    EXPECT_EQ(c.deadline.Expired(), c.expired);
    if (c.systemMs <= 0) {
      EXPECT_EQ(c.deadline.RemainingMsForSystem(), c.systemMs);
    } else {
      // For one hour the result must lie above 3540000 and at most at 3600000, which leaves a slow
      // machine a minute.
      EXPECT_GT(c.deadline.RemainingMsForSystem(), c.systemMs - 60000);
      EXPECT_LE(c.deadline.RemainingMsForSystem(), c.systemMs);
    }
    if (c.expired) {
      EXPECT_EQ(c.deadline.Remaining(), 0ms);
    }
  }
  // A wait without end has no real remainder, so the largest duration stands for it.
  EXPECT_EQ(Deadline::Never().Remaining(), std::chrono::milliseconds::max());
}

TEST(DeadlineTest, ExpiresAfterItsTimeAndNotBefore) {
  // Read before the deadline is made, so the time measured from here cannot be shorter than the
  // deadline's own 30 ms.
  const auto start = Deadline::Clock::now();
  const Deadline d = Deadline::After(30ms);
  EXPECT_LE(d.Remaining(), 30ms);
  // Keeps the loop from spinning forever if the deadline never expires; the assertion after it
  // then fails.
  const auto bound = start + 5s;
  while (!d.Expired() && Deadline::Clock::now() < bound) {
  }
  ASSERT_TRUE(d.Expired());
  EXPECT_GE(Deadline::Clock::now() - start, 30ms);
  EXPECT_EQ(d.Remaining(), 0ms);
}

TEST(DeadlineTest, SoonerIsTheEarlier) {
  const Deadline hour = Deadline::After(1h);
  // Never would report the maximum duration, so a remainder within the hour shows that the finite
  // deadline won, in either order.
  EXPECT_TRUE(Deadline::Never().Sooner(hour).Remaining() <= 1h);
  EXPECT_TRUE(hour.Sooner(Deadline::Never()).Remaining() <= 1h);
  EXPECT_TRUE(hour.Sooner(Deadline::Poll()).Expired());
  EXPECT_TRUE(Deadline::Never().Sooner(Deadline::Never()).IsNever());
}

}  // namespace
