// The Windows file layer: paths of any length and names outside the ANSI code page; a target that is
// running or held open by another program (a virus scanner, an indexer, a reader) is stepped around or
// waited for.
#include <gtest/gtest.h>
#include <windows.h>

// <windows.h> maps these names onto its own A/W functions; rtl's are plain functions.
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FtpfetchRun.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FileKind.h"
#include "platform/rtl/InUseWait_win32.h"
#include "platform/rtl/ReplacementFile.h"
#include "platform/rtl/WideText_win32.h"
#include "support/FtpTransferFixture.h"
#include "support/RunningCopy_win32.h"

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
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = file.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// `base`, a folder `first` in it and folders nested in that down to one whose path has at least 200
// characters; removed again (when empty) at the end.
class DeepFolder {
 public:
  DeepFolder(const std::string& base, const std::string& first) {
    folders_.push_back(base);
    folders_.push_back(base + "\\" + first);
    while (rtl::Widen(folders_.back()).size() < 200)
      folders_.push_back(folders_.back() + "\\" + std::string(40, 'd'));
    for (const std::string& folder : folders_)
      created_ += ::CreateDirectoryW(Verbatim(folder).c_str(), nullptr) ? 1 : 0;
  }
  ~DeepFolder() {
    for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) ::RemoveDirectoryW(Verbatim(*f).c_str());
  }
  bool Created() const { return created_ == folders_.size(); }
  const std::string& Path() const { return folders_.back(); }
  // A file name that makes the path of the file in Path() `length` characters long.
  std::string NameFor(size_t length) const {
    return std::string(length - rtl::Widen(Path()).size() - 1 - 4, 'n') + ".exe";
  }

 private:
  std::vector<std::string> folders_;
  size_t created_ = 0;
};

// A file at a path of 300 characters, in a folder whose name is not in any ANSI code page: made,
// written, probed, replaced by handle and by name, looked at and deleted through the file layer, with
// nothing left beside it; a failure names the path as given.
TEST(WindowsFilesTest, PathOf300CharactersWithAnyName) {
  TempDir dir;
  // Joined as UTF-8 here: the test's own path type would take the name through the ANSI code page.
  const DeepFolder deep(dir.File("f"),
                        "\xC3\x9Cn\xC3\xAF"
                        "c\xC3\xB8"
                        "d\xC3\xA9 \xE2\x9C\x93");
  ASSERT_TRUE(deep.Created());
  const std::string& folder = deep.Path();
  const std::string name = deep.NameFor(300);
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
}

// ftpfetch saves into a path of 300 characters and leaves nothing else there.
TEST(WindowsFilesTest, FtpfetchSavesToAPathOf300Characters) {
  TempDir dir;
  const DeepFolder deep(dir.File("f"), "g");
  ASSERT_TRUE(deep.Created());
  const std::string name = deep.NameFor(300);
  const std::string target = deep.Path() + "\\" + name;
  const std::string bytes = "MZ" + std::string(70000, 'x');
  ScriptedFtpServer server(RetrieveScript("f.bin", bytes));
  const ProcessResult r = RunFtpfetch({"-o", target, Url(server, "f.bin")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(ReadThroughStream(target) == bytes);
  EXPECT_EQ(Listing(deep.Path()), std::vector<std::string>{name});
  EXPECT_TRUE(rtl::DeleteFile(target));
}

// How the target is in use in a row of the table below.
enum class Use {
  Running,          // a program runs from it
  SharesDelete,     // held open by a reader that shares delete
  NoDeleteSharing,  // held open by a reader that does not share delete, throughout
  Briefly,          // as NoDeleteSharing, let go after a moment (a virus scanner, an indexer)
};

// A target in use is probed and replaced: a running program's file and one held with delete sharing
// step aside (to the first free name) and go on as they were, one held without delete sharing is
// waited for, then reported. The next replacement file made beside the target removes the asides
// nobody uses any more.
TEST(ReplacementFileWindowsTest, TargetInUseIsSteppedAroundOrWaitedFor) {
  struct Row {
    const char* what;
    Use use;
    bool earlierAsideInUse;  // "runquarvel.exe.old" there already, held without delete sharing
    bool installs;
    std::vector<std::string> names;  // beside the target after the commit
  };
  const std::string old0 = "runquarvel.exe.old";
  const Row rows[] = {
      {"running", Use::Running, false, true, {old0}},
      {"running, an earlier aside in use", Use::Running, true, true, {old0, "runquarvel.exe.old.1"}},
      {"held, delete shared", Use::SharesDelete, false, true, {old0}},
      {"held without delete sharing", Use::NoDeleteSharing, false, false, {}},
      {"held for a moment", Use::Briefly, false, true, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::string target = dir.File("runquarvel.exe");
    const auto hold = [](const std::string& path, DWORD share) {
      return ::CreateFileW(rtl::Widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE earlier = INVALID_HANDLE_VALUE;
    if (row.earlierAsideInUse) {
      WriteFile(dir.File(old0), "older launcher");
      earlier = hold(dir.File(old0), FILE_SHARE_READ);
      ASSERT_NE(earlier, INVALID_HANDLE_VALUE);
    }
    std::unique_ptr<RunningCopy> running;
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (row.use == Use::Running) {
      running = std::make_unique<RunningCopy>(target);
      ASSERT_EQ(running->StartError(), "");
    } else {
      WriteFile(target, "old launcher");
      holder = hold(target, FILE_SHARE_READ | (row.use == Use::SharesDelete ? FILE_SHARE_DELETE : 0));
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    const std::string old = ReadFile(target);
    // Held for a moment: the holder lets go once the probe has found the file in use and waits.
    int waits = 0;
    if (row.use == Use::Briefly) {
      rtl::SetInUseWaitObserver([&waits, holder] {
        if (waits++ == 0) ::CloseHandle(holder);
      });
    }

    std::string probeError;
    auto start = std::chrono::steady_clock::now();
    try {
      rtl::ProbeReplaceable(target);
    } catch (const rtl::EFileInUseError& e) {
      probeError = e.Message();
    }
    const auto probeTook = std::chrono::steady_clock::now() - start;
    rtl::SetInUseWaitObserver({});
    if (row.use == Use::Briefly) {
      EXPECT_EQ(waits, 1) << "the probe did not wait for the holder";
      if (waits == 0) ::CloseHandle(holder);
    }

    std::string commitError;
    start = std::chrono::steady_clock::now();
    {
      rtl::TReplacementFile file(target);
      file.WriteBuffer("new launcher", 12);
      try {
        file.Commit();
      } catch (const rtl::EFileInUseError& e) {
        commitError = e.Message();
      }
    }
    const auto commitTook = std::chrono::steady_clock::now() - start;
    const std::string inUse = "Cannot create file \"" + target + "\". It is in use by another program (";
    if (row.installs) {
      EXPECT_EQ(probeError, "");
      EXPECT_EQ(commitError, "");
      EXPECT_EQ(ReadFile(target), "new launcher");
    } else {
      // Each waits about 5 seconds: bounded from below, and from above only against a hang.
      EXPECT_EQ(probeError.substr(0, inUse.size()), inUse);
      EXPECT_GE(probeTook, std::chrono::seconds(4));
      EXPECT_LT(probeTook, std::chrono::seconds(60));
      EXPECT_EQ(commitError.substr(0, inUse.size()), inUse);
      EXPECT_GE(commitTook, std::chrono::seconds(4));
      EXPECT_LT(commitTook, std::chrono::seconds(60));
      EXPECT_EQ(ReadFile(target), old);
    }
    if (running) {
      EXPECT_TRUE(running->Running());
    }
    // The old file stepped aside whole (an earlier aside in use kept), no new file left.
    std::vector<std::string> expected = row.names;
    expected.push_back("runquarvel.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);
    if (!row.names.empty()) {
      EXPECT_TRUE(ReadFile(dir.File(row.names.back())) == old);
    }

    running.reset();
    if (row.use == Use::SharesDelete || row.use == Use::NoDeleteSharing) ::CloseHandle(holder);
    if (earlier != INVALID_HANDLE_VALUE) ::CloseHandle(earlier);
    { rtl::TReplacementFile next(target); }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"runquarvel.exe"});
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
