// TReplacementFile and ProbeReplaceable on the kinds of local path POSIX systems have (links, hard
// links, set-id bits, folders that take no new file), and the removal of files a killed run left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/ReplacementFile.h"
#include "support/FtpTransferFixture.h"

using namespace ftptest;

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

void Replace(const std::string& target, const std::string& bytes) {
  rtl::ProbeReplaceable(target);
  rtl::TReplacementFile file(target);
  file.WriteBuffer(bytes.data(), bytes.size());
  file.Commit();
}

mode_t Umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// What a replace does to each kind of local path: the path always ends as a regular file with the new
// bytes; what stood there before, and what it led to, as below.
TEST(ReplacementFilePosixTest, KindsOfTarget) {
  struct Row {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::function<void(const TempDir&)> check;
    mode_t mode;  // the new file's permission bits
  };
  const mode_t fresh = 0666 & ~Umask();
  const std::vector<Row> rows{
      {"missing", [](const TempDir&) {}, [](const TempDir& d) { EXPECT_EQ(d.Names().size(), 1u); }, fresh},
      {"private file keeps its mode",
       [](const TempDir& d) {
         WriteFile(d.File("out"), "old");
         ::chmod(d.File("out").c_str(), 0600);
       },
       [](const TempDir&) {}, 0600},
      {"set-id and sticky bits are dropped",
       [](const TempDir& d) {
         WriteFile(d.File("out"), "old");
         ::chmod(d.File("out").c_str(), 07755);
       },
       [](const TempDir&) {}, 0755},
      {"a symbolic link is replaced, its referent left alone",
       [](const TempDir& d) {
         WriteFile(d.File("referent"), "old");
         ::chmod(d.File("referent").c_str(), 0640);
         ASSERT_EQ(::symlink(d.File("referent").c_str(), d.File("out").c_str()), 0);
       },
       [](const TempDir& d) { EXPECT_EQ(ReadFile(d.File("referent")), "old"); }, 0640},
      {"a dangling link gets no file at its referent",
       [](const TempDir& d) { ASSERT_EQ(::symlink(d.File("nowhere").c_str(), d.File("out").c_str()), 0); },
       [](const TempDir& d) { EXPECT_FALSE(fs::exists(d.File("nowhere"))); }, fresh},
      {"a hard link keeps the old bytes under its other name",
       [](const TempDir& d) {
         WriteFile(d.File("out"), "old");
         ::chmod(d.File("out").c_str(), 0640);
         ASSERT_EQ(::link(d.File("out").c_str(), d.File("other").c_str()), 0);
       },
       [](const TempDir& d) { EXPECT_EQ(ReadFile(d.File("other")), "old"); }, 0640},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    row.prepare(dir);
    Replace(dir.File("out"), "new");
    const mode_t mode = ModeOf(dir.File("out"));
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, row.mode);
    EXPECT_EQ(ReadFile(dir.File("out")), "new");
    row.check(dir);
  }
}

// Paths that cannot be replaced fail at the probe, before anything is downloaded, and the probe leaves
// them as they were.
TEST(ReplacementFilePosixTest, ProbeRefusesWithoutTouching) {
  struct Row {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    int error;
    bool asRootToo;  // root may write where the permission bits say no
  };
  const std::vector<Row> rows{
      {"a directory", [](const TempDir& d) { fs::create_directory(d.File("out")); }, EISDIR, true},
      {"a read-only file",
       [](const TempDir& d) {
         WriteFile(d.File("out"), "old");
         ::chmod(d.File("out").c_str(), 0444);
       },
       EACCES, false},
      {"a read-only folder",
       [](const TempDir& d) {
         WriteFile(d.File("out"), "old");
         ::chmod(d.File("").c_str(), 0555);
       },
       EACCES, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.asRootToo && ::geteuid() == 0) continue;  // root writes where the bits say no
    TempDir dir;
    row.prepare(dir);
    const std::vector<std::string> before = dir.Names();
    try {
      rtl::ProbeReplaceable(dir.File("out"));
      ADD_FAILURE() << "no error";
    } catch (const rtl::EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + rtl::ExpandFileName(dir.File("out")) + "\". " +
                                 rtl::SysErrorMessage(row.error));
    }
    EXPECT_EQ(dir.Names(), before);
    ::chmod(dir.File("").c_str(), 0755);
  }
}

// A new file left with a name by a killed run is removed by the next one made beside the same target,
// also when its process id has been taken by another process since: nobody holds its lock. One whose
// lock is held (being written), one of this process, one of another target and one of another kind stay.
TEST(ReplacementFilePosixTest, AbandonedFilesAreRemoved) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto name = [](const std::string& target, long pid, const char* tag) {
    return target + "." + std::to_string(pid) + "-" + tag + ".tmp";
  };
  TempDir dir;
  WriteFile(dir.File("out"), "old");
  const std::vector<std::string> removed{name("out", dead, "0a1b2c"), name("out", ::getppid(), "0a1b2c")};
  const std::string written = name("out", ::getppid(), "3d4e5f");
  const std::vector<std::string> kept{written, name("out", ::getpid(), "0a1b2c"),
                                      name("other", dead, "0a1b2c"), "out.0a1b2c.tmp"};
  for (const std::string& r : removed) WriteFile(dir.File(r), "partial");
  for (const std::string& k : kept) WriteFile(dir.File(k), "keep");
  // The writer of `written`, as a live run holds it.
  const int writer = ::open(dir.File(written).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(writer, F_OFD_SETLK, &lock) != 0) {
    ::close(writer);
    GTEST_SKIP() << "no open-file-description locks here";
  }
  {
    rtl::TReplacementFile file(dir.File("out"));
    for (const std::string& r : removed) EXPECT_FALSE(fs::exists(dir.File(r))) << r;
    for (const std::string& k : kept) EXPECT_TRUE(fs::exists(dir.File(k))) << k;
  }
  ::close(writer);
  EXPECT_EQ(ReadFile(dir.File("out")), "old");
}

}  // namespace
