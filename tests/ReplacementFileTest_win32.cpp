// The Windows file layer: paths of any length and names outside the ANSI code page; a target that
// another program holds open (a virus scanner, an indexer, a reader that shares no delete) refuses the
// rename, and the commit waits for it.
#include <gtest/gtest.h>
#include <windows.h>

// <windows.h> maps these names onto its own A/W functions; rtl's are plain functions.
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/FileKind.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/WideText_win32.h"
#include "support/FtpTransferFixture.h"
#include "support/Wine.h"

using namespace ftptest;

namespace {

std::wstring Verbatim(const std::string& path) { return L"\\\\?\\" + rtl::Widen(path); }

// The names in `folder`, sorted (read through the "\\?\" form: the folder may be long).
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(Verbatim(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = rtl::Narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadThroughStream(const std::string& path) {
  rtl::TFileStream file(path, rtl::TFileStream::Mode::Read);
  std::string bytes(64, '\0');
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

// A file at a path of 300 characters, in a folder whose name is not in any ANSI code page: made,
// written, probed, replaced by handle and by name, looked at and deleted through the file layer, with
// nothing left beside it; a failure names the path as given.
TEST(WindowsFilesTest, PathOf300CharactersWithAnyName) {
  TempDir dir;
  // Joined as UTF-8 here: the test's own path type would take the name through the ANSI code page.
  std::vector<std::string> folders{dir.File("f")};
  folders.push_back(folders.back() +
                    "\\\xC3\x9Cn\xC3\xAF"
                    "c\xC3\xB8"
                    "d\xC3\xA9 \xE2\x9C\x93");
  while (rtl::Widen(folders.back()).size() < 200)
    folders.push_back(folders.back() + "\\" + std::string(40, 'd'));
  for (const std::string& folder : folders)
    ASSERT_TRUE(::CreateDirectoryW(Verbatim(folder).c_str(), nullptr));
  const std::string& folder = folders.back();
  const size_t nameLength = 300 - rtl::Widen(folder).size() - 1;
  const std::string name = std::string(nameLength - 4, 'n') + ".exe";
  const std::string target = folder + "\\" + name;
  ASSERT_EQ(rtl::Widen(target).size(), 300u);

  rtl::ProbeReplaceable(target);  // a missing file in a folder that takes one
  EXPECT_FALSE(rtl::FileExists(target));
  {
    rtl::TFileStream file(target, rtl::TFileStream::Mode::Create);
    file.WriteBuffer("old", 3);
    file.Close();
  }
  EXPECT_TRUE(rtl::FileExists(target));
  EXPECT_EQ(rtl::ExpandFileName(target), target);
  EXPECT_FALSE(rtl::IsSpecialFile(target));
  rtl::ProbeReplaceable(target);
  {
    rtl::TReplacementFile file(target);
    file.WriteBuffer("new", 3);
    file.Commit();
  }
  EXPECT_EQ(ReadThroughStream(target), "new");
  const std::string sibling = rtl::CreateSiblingTempFile(target);
  {
    rtl::TFileStream file(sibling, rtl::TFileStream::Mode::Create);
    file.WriteBuffer("newer", 5);
  }
  rtl::ReplaceFile(sibling, target);
  EXPECT_EQ(ReadThroughStream(target), "newer");
  EXPECT_EQ(Listing(folder), std::vector<std::string>{name});

  const std::string missing = folder + "\\missing\\" + name;
  try {
    rtl::TFileStream file(missing, rtl::TFileStream::Mode::Create);
    ADD_FAILURE() << "created in a missing folder";
  } catch (const rtl::EFCreateError& e) {
    const std::string expected = "Cannot create file \"" + missing + "\". ";
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    EXPECT_GT(e.Message().size(), expected.size()) << "no system text";
  }

  EXPECT_TRUE(rtl::DeleteFile(target));
  EXPECT_FALSE(rtl::FileExists(target));
  EXPECT_EQ(Listing(folder), std::vector<std::string>{});
  for (auto f = folders.rbegin(); f != folders.rend(); ++f)
    EXPECT_TRUE(::RemoveDirectoryW(Verbatim(*f).c_str()));
}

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
