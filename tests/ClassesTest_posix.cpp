// File replacement on POSIX: the new file takes over the permission bits of the file it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "platform/rtl/Classes.h"

namespace {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("quarvel-classes-posix-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void MakeFile(const std::string& path, mode_t mode) {
  { rtl::TFileStream f(path, rtl::TFileStream::Mode::Create); }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ClassesPosixTest, ReplaceFileKeepsThePermissionBits) {
  struct Row {
    mode_t target;  // 0: no target
    mode_t expected;
  };
  const Row rows[] = {
      {0755, 0755},   // an executable stays executable
      {0600, 0600},   // a private file stays private
      {04755, 0755},  // set-id bits are not carried over
      {0, 0640},      // nothing to take over: the new file's own
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    TempDir dir;
    const std::string target = dir.File("target");
    const std::string source = rtl::CreateSiblingTempFile(target);
    MakeFile(source, 0640);
    if (row.target != 0) MakeFile(target, row.target);
    rtl::ReplaceFile(source, target);
    EXPECT_EQ(ModeOf(target), row.expected);
    EXPECT_FALSE(rtl::FileExists(source));
  }
}

}  // namespace
