// TReplacementFile on Windows: a target that another program holds open (a virus scanner, an indexer, a
// reader that shares no delete) refuses the rename; the commit waits for it, up to about 10 seconds.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/ReplacementFile.h"
#include "support/FtpTransferFixture.h"
#include "support/Wine.h"

using namespace ftptest;

namespace {

// Opens `path` for reading as a program that does not share delete does.
HANDLE HoldOpen(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ReplacementFileWindowsTest, TargetInUseIsWaitedForThenReported) {
  struct Row {
    const char* what;
    int holdMs;  // -1: held until the commit has given up
  };
  for (const Row& row : {Row{"held throughout", -1}, Row{"held for a moment", 400}}) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    WriteFile(dir.File("out"), "old");
    const HANDLE holder = HoldOpen(dir.File("out"));
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::atomic<bool> released{false};
    std::thread releaser;
    if (row.holdMs >= 0) {
      // The holder is another program's: its moment is its own, not a condition of this test.
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(row.holdMs));
        released = true;
        ::CloseHandle(holder);
      });
    }
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    {
      rtl::TReplacementFile file(dir.File("out"));
      file.WriteBuffer("new", 3);
      try {
        file.Commit();
      } catch (const rtl::EFCreateError& e) {
        error = e.Message();
      }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (releaser.joinable()) releaser.join();
    if (row.holdMs < 0) {
      ::CloseHandle(holder);
      if (error.empty() && quarvel::test::RunningUnderWine()) {
        GTEST_SKIP() << "Wine renames over a file open without delete sharing";
      }
      EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
      EXPECT_GE(took, std::chrono::seconds(9));
      EXPECT_EQ(ReadFile(dir.File("out")), "old");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(released.load());
      EXPECT_EQ(ReadFile(dir.File("out")), "new");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  }
}

// A new file left by a killed run ("<target>.<pid>-<hex>.tmp" of a process that has ended) is removed by
// the next one made beside the same target; this process's own and another target's stay.
TEST(ReplacementFileWindowsTest, DeadRunsFilesAreRemoved) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  char command[] = "cmd.exe /c exit 0";
  ASSERT_TRUE(::CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // Its handle is kept until the end: the ended process's id is not handed out again meanwhile.
  const auto name = [](const std::string& target, unsigned long pid) {
    return target + "." + std::to_string(pid) + "-0a1b2c.tmp";
  };
  TempDir dir;
  WriteFile(dir.File("out"), "old");
  const std::string dead = name("out", process.dwProcessId);
  const std::vector<std::string> kept{name("out", ::GetCurrentProcessId()),
                                      name("other", process.dwProcessId), "out.0a1b2c.tmp"};
  WriteFile(dir.File(dead), "partial");
  for (const std::string& k : kept) WriteFile(dir.File(k), "keep");
  { rtl::TReplacementFile file(dir.File("out")); }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  std::vector<std::string> expected = kept;
  expected.push_back("out");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

}  // namespace
