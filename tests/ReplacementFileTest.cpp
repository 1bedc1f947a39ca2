// Tests of TReplacementFile, the file that replaces another by its own handle: the target replaced only
// by Commit, the new file gone without it, and a name swapped in before the commit never installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/rtl/ReplacementFile.h"
#include "tests/support/Wine.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarvel-replace-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    target_ = dir_ / "runquarvel.exe";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The new file's name: the one entry beside the target that is neither the target nor `other`;
  // empty while the new file has no name.
  fs::path NewFile(const fs::path& other = {}) const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != target_ && entry.path() != other) return entry.path();
    }
    return {};
  }
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
  fs::path target_;
};

TEST_F(ReplacementFileTest, CommitPutsTheBytesReadBackInTheTargetsPlace) {
  WriteFile(target_, "old");
  {
    rtl::TReplacementFile file(target_.string());
    file.WriteBuffer("new bytes", 9);
    EXPECT_EQ(ReadFile(target_), "old");
    file.SetPosition(0);
    char back[9];
    file.ReadBuffer(back, sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "new bytes");
    file.FlushToDisk();
    file.Commit();
  }
  EXPECT_EQ(ReadFile(target_), "new bytes");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacementFileTest, WithoutCommitTheTargetStaysAndTheNewFileGoes) {
  WriteFile(target_, "old");
  {
    rtl::TReplacementFile file(target_.string());
    file.WriteBuffer("half", 4);
    EXPECT_EQ(ReadFile(target_), "old");
  }
  EXPECT_EQ(ReadFile(target_), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacementFileTest, ANameSwappedInIsNeverInstalled) {
  WriteFile(target_, "old");
  const fs::path planted = dir_ / "planted";
  WriteFile(planted, "planted bytes");
  // Read back once it is closed: Windows shares an open new file with no other reader of its name.
  auto file = std::make_unique<rtl::TReplacementFile>(target_.string());
  file->WriteBuffer("checked bytes", 13);
  const fs::path name = NewFile(planted);
  if (name.empty()) {
    // An unnamed new file (O_TMPFILE) offers no name to swap: what is installed is what was written.
    file->Commit();
    file.reset();
    EXPECT_EQ(ReadFile(target_), "checked bytes");
    EXPECT_EQ(ReadFile(planted), "planted bytes");
    return;
  }
  std::error_code swapRefused;
  fs::rename(planted, name, swapRefused);
  if (swapRefused) {
    // Windows: the open file cannot be replaced under its name at all.
    file->Commit();
    file.reset();
    EXPECT_EQ(ReadFile(target_), "checked bytes");
  } else if (quarvel::test::RunningUnderWine()) {
    // Wine lets a name be replaced over a file open without delete sharing, and renames a handle by
    // the path it was opened with: it cannot keep this promise (Windows and POSIX do).
    GTEST_SKIP() << "Wine renames a handle by its path";
  } else {
    EXPECT_THROW(file->Commit(), rtl::EFCreateError);
    file.reset();
    EXPECT_EQ(ReadFile(target_), "old");
  }
}

TEST_F(ReplacementFileTest, AMissingFolderFailsAtCreation) {
  EXPECT_THROW(rtl::TReplacementFile((dir_ / "missing" / "runquarvel.exe").string()), rtl::EFCreateError);
}

}  // namespace
