// One update run at a time: the lock refuses a second holder while the first lives, and only then.
// (Two processes: tests/e2e, scenario "twice".)
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "updater/SingleInstance.h"

namespace {

// A name of this test run only: the program's own lock, or another test's, is never touched.
std::string TestLockName(const char* what) {
  return std::string("QuarvelUpdateTest-") + what + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  const std::string name = TestLockName("second");
  std::optional<TSingleInstance> first(std::in_place, name);
  ASSERT_TRUE(first->Acquired());
  {
    const TSingleInstance second(name);
    EXPECT_FALSE(second.Acquired());
  }
  // A refused holder keeps nothing: the lock is still the first's, and refuses again.
  EXPECT_FALSE(TSingleInstance(name).Acquired());
  // Another name is another lock.
  EXPECT_TRUE(TSingleInstance(TestLockName("other")).Acquired());
  first.reset();
  const TSingleInstance third(name);
  EXPECT_TRUE(third.Acquired());
}

// Runs that would replace the same launcher share a lock; runs for another launcher (another build's
// drive c: on Linux) do not.
TEST(SingleInstanceTest, LockNameFollowsTheLauncherPath) {
  const std::string name = UpdateLockName("/srv/a/drive_c/quarvel/runquarvel.exe");
  EXPECT_EQ(name, UpdateLockName("/srv/a/drive_c/quarvel/runquarvel.exe"));
  EXPECT_NE(name, UpdateLockName("/srv/b/drive_c/quarvel/runquarvel.exe"));
  // Usable as a mutex or file name: no path separators.
  EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
}

}  // namespace
