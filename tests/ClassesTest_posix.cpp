// File streams on POSIX: the new file takes over the permission bits of the file it replaces; write-behind
// keeps every byte, whether written through the stream or through its handle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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

// Many write-back stretches, begun at an offset, half through the stream and half through the handle.
TEST(ClassesPosixTest, WriteBehindKeepsEveryByte) {
  TempDir dir;
  const std::string path = dir.File("big");
  const std::string head = "kept head";
  std::string data(21 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  {
    rtl::TFileStream f(path, rtl::TFileStream::Mode::Create);
    f.WriteBuffer(head.data(), head.size());
    f.SetWriteBehind(true);
    const size_t piece = 300000;  // not a divisor of the stretches
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t count = std::min(piece, data.size() - at);
      if ((at / piece) % 2 == 0) {
        f.WriteBuffer(data.data() + at, count);
      } else {
        ASSERT_EQ(::write(static_cast<int>(f.NativeHandle()), data.data() + at, count),
                  static_cast<ssize_t>(count));
        f.WroteThroughHandle(count);
      }
    }
    f.FlushToDisk();
    f.Close();
  }
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == head + data) << got.size() << " bytes";
}

}  // namespace
