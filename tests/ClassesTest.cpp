// Streams (memory and file), the file opening modes with their error messages, and file-system helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "support/ShortWriteStream.h"

namespace {

using quarvel::test::ShortWriteStream;

using rtl::SeekOrigin;
using rtl::TFileStream;

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  // The random suffix keeps overlapping runs apart. dir_ holds the expanded form, so tests can
  // compare it with the full paths that the rtl functions return.
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("quarvel-classes-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    dir_ = rtl::ExpandFileName(path_.string());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for a file that cannot be removed, which
    // matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Full path of a file in the directory.
  std::string File(const std::string& name) const { return dir_ + rtl::PathDelimiter() + name; }
  const std::string& Dir() const { return dir_; }

 private:
  std::filesystem::path path_;
  std::string dir_;
};

std::string ReadAll(const std::string& path) {
  TFileStream f(path, TFileStream::Mode::Read);
  // Sized from the stream and filled in one call; ReadBuffer raises when fewer bytes arrive, so a
  // short read cannot pass for the file's contents.
  std::string s(static_cast<size_t>(f.Size()), '\0');
  f.ReadBuffer(s.data(), s.size());
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is closed when the function returns, so the caller can open the path again at once.
  TFileStream f(path, TFileStream::Mode::Create);
  f.WriteBuffer(bytes.data(), bytes.size());
}

// The system text part of a file error: after the quoted path, no trailing blank or period.
void ExpectFileError(const std::string& message, const std::string& verb, const std::string& path) {
  const std::string prefix = "Cannot " + verb + " file \"" + rtl::ExpandFileName(path) + "\". ";
  // A failed ASSERT leaves this helper but not the test that called it. Passing it also proves the
  // message is at least as long as the prefix, which the substr below needs.
  ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
  const std::string systemText = message.substr(prefix.size());
  ASSERT_FALSE(systemText.empty()) << message;
  EXPECT_NE(systemText.back(), '.') << message;
  // Above 32 rules out blanks and control characters; the cast keeps bytes over 127 from counting
  // as negative.
  EXPECT_GT(static_cast<unsigned char>(systemText.back()), 32) << message;
}

TEST(ClassesTest, MemoryStreamReadWriteSeekAndSize) {
  rtl::TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Position(), 11);
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(m.Position(), 11) << "Size() keeps the position";
  m.SetPosition(6);
  char buf[16] = {};
  // Five bytes remain after position 6. The zero-filled buffer ends the text for the string
  // comparison that follows.
  EXPECT_EQ(m.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  // At the end Read returns 0 instead of raising; ReadBuffer is the call that raises, as the next
  // test shows.
  EXPECT_EQ(m.Read(buf, sizeof buf), 0u);
  // Counted from the size of 11, 5 back is 6; 2 further is 8, where "XY" then replaces "rl".
  EXPECT_EQ(m.Seek(-5, SeekOrigin::End), 6);
  EXPECT_EQ(m.Seek(2, SeekOrigin::Current), 8);
  m.WriteBuffer("XY", 2);
  EXPECT_EQ(m.AsString(), "hello woXYd");
  m.SetSize(5);
  EXPECT_EQ(m.AsString(), "hello");
  EXPECT_EQ(m.Position(), 5) << "a cut before the position moves it to the end";
  m.SetPosition(7);  // past the end: the gap reads as zeros once written
  m.WriteBuffer("!", 1);
  // The length is passed because the text holds zero bytes: five letters, the gap at 5 and 6, and
  // "!" at 7.
  EXPECT_EQ(m.AsString(), std::string("hello\0\0!", 8));
  EXPECT_THROW(m.Seek(-1, SeekOrigin::Beginning), rtl::EStreamError);
}

TEST(ClassesTest, ShortWriteAndReadRaiseStreamErrors) {
  // The stream takes 4 bytes, so writing 6 falls short and has to raise.
  ShortWriteStream s(4);
  try {
    s.WriteBuffer("abcdef", 6);
    FAIL() << "no write error";
  } catch (const rtl::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  s.SetPosition(0);
  char buf[8];
  try {
    s.ReadBuffer(buf, 8);
    FAIL() << "no read error";
  } catch (const rtl::EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  s.SetPosition(0);
  // The 4 bytes stored before the failure can still be read, and writing nothing succeeds although
  // the stream is full.
  EXPECT_NO_THROW(s.ReadBuffer(buf, 4));
  EXPECT_NO_THROW(s.WriteBuffer(buf, 0));
}

TEST(ClassesTest, FileModes) {
  // Each stream below lives in its own block, so the file is closed before the next step opens it
  // again.
  TempDir dir;
  const std::string path = dir.File("data.bin");
  WriteFile(path, "old contents");
  {
    TFileStream f(path, TFileStream::Mode::Create);  // empties the existing file
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("new", 3);
    EXPECT_EQ(f.FileName(), path);
  }
  EXPECT_EQ(ReadAll(path), "new");
  {
    TFileStream f(path, TFileStream::Mode::Append);  // keeps the bytes, starts at the end
    EXPECT_EQ(f.Position(), 3);
    f.WriteBuffer("+more", 5);
    f.SetPosition(0);
    char c = 0;
    f.ReadBuffer(&c, 1);  // opened for reading too
    EXPECT_EQ(c, 'n');
  }
  EXPECT_EQ(ReadAll(path), "new+more");
  {
    TFileStream f(dir.File("fresh.bin"), TFileStream::Mode::Append);  // a missing file is created
    EXPECT_EQ(f.Size(), 0);
  }
  EXPECT_TRUE(rtl::FileExists(dir.File("fresh.bin")));
  {
    TFileStream f(path, TFileStream::Mode::Read);
    // Write reports the count it stored, here 0, while WriteBuffer turns a short count into an
    // exception.
    EXPECT_EQ(f.Write("x", 1), 0u) << "read-only stream stores nothing";
  }
  {
    TFileStream f(path, TFileStream::Mode::Create);
    f.WriteBuffer("0123456789", 10);
    f.SetPosition(4);
    // Cutting at position 4 leaves "0123" and the position at the end; the further cut to 2 has to
    // pull the position back.
    f.SetSize(f.Position());  // the cut ReadStream makes
    EXPECT_EQ(f.Size(), 4);
    f.SetSize(2);
    EXPECT_EQ(f.Position(), 2);
  }
  EXPECT_EQ(ReadAll(path), "01");
}

TEST(ClassesTest, FileOpenFailuresNameTheFullPathAndTheSystemText) {
  TempDir dir;
  const std::string missingDir = dir.File("no-such-dir");
  const std::string inMissingDir = missingDir + rtl::PathDelimiter() + "f.bin";
  struct Case {
    TFileStream::Mode mode;
    std::string path;
    std::string verb;
  };
  // The verb depends on the mode and on what is at the path: Append reports "create" when the name
  // is missing and "open" when something is there, here a directory.
  const Case cases[] = {
      {TFileStream::Mode::Create, inMissingDir, "create"},
      {TFileStream::Mode::Append, inMissingDir, "create"},  // missing: created as with Create
      {TFileStream::Mode::Read, dir.File("missing.bin"), "open"},
      {TFileStream::Mode::Create, dir.Dir(), "create"},  // a directory is no file
      {TFileStream::Mode::Append, dir.Dir(), "open"},
      {TFileStream::Mode::Read, dir.Dir(), "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.verb);
    try {
      TFileStream f(c.path, c.mode);
      // Records the failure and lets the loop go on to the remaining cases, where FAIL would end
      // the test.
      ADD_FAILURE() << "opened";
    } catch (const rtl::EFCreateError& e) {
      // Ties the exception type to the verb: a create error for an "open" case fails here even if
      // its text is right.
      EXPECT_EQ(c.verb, "create");
      ExpectFileError(e.Message(), c.verb, c.path);
    } catch (const rtl::EFOpenError& e) {
      EXPECT_EQ(c.verb, "open");
      ExpectFileError(e.Message(), c.verb, c.path);
    }
  }
}

TEST(ClassesTest, RelativePathIsExpandedInTheMessage) {
  // The directory must not exist under the working directory; otherwise the file would be created
  // and no error raised.
  const std::string relative = std::string("no-such-dir-quarvel") + rtl::PathDelimiter() + "x.bin";
  try {
    TFileStream f(relative, TFileStream::Mode::Create);
    FAIL() << "opened";
  } catch (const rtl::EFCreateError& e) {
    const std::string full = rtl::ExpandFileName(relative);
    // Shows that expansion changed the path, so finding the full one in the message proves more
    // than an echo of the argument.
    EXPECT_NE(full, relative);
    EXPECT_NE(e.Message().find("\"" + full + "\""), std::string::npos) << e.Message();
  }
}

TEST(ClassesTest, PathHelpers) {
  TempDir dir;
  const std::string d = rtl::PathDelimiter();
  // Neither "a" nor "b.txt" exists in the fresh directory, so ".." has to be resolved without
  // them.
  EXPECT_EQ(rtl::ExpandFileName(dir.Dir() + d + "a" + d + ".." + d + "b.txt"), dir.Dir() + d + "b.txt");
  EXPECT_EQ(rtl::ExpandFileName(dir.Dir() + d + "." + d + "b.txt"), dir.Dir() + d + "b.txt");
  // The trailing delimiter is part of the result, so a file name can be appended directly; a bare
  // name gives an empty path.
  EXPECT_EQ(rtl::ExtractFilePath(dir.File("b.txt")), dir.Dir() + d);
  EXPECT_EQ(rtl::ExtractFilePath("b.txt"), "");
  EXPECT_FALSE(rtl::FileExists(dir.Dir())) << "a directory is not a file";
  EXPECT_FALSE(rtl::FileExists(dir.File("none")));
  // Deleting a missing file is reported by the return value, not by an exception.
  EXPECT_FALSE(rtl::DeleteFile(dir.File("none")));
  WriteFile(dir.File("f"), "x");
  EXPECT_TRUE(rtl::FileExists(dir.File("f")));
  EXPECT_TRUE(rtl::DeleteFile(dir.File("f")));
  EXPECT_FALSE(rtl::FileExists(dir.File("f")));
}

TEST(ClassesTest, ReplaceFileAndSiblingTempFile) {
  TempDir dir;
  const std::string target = dir.File("runquarvel.exe");
  WriteFile(target, "old");
  // Each call creates its own empty file in the target's directory, so two calls for one target
  // must give different names.
  const std::string t1 = rtl::CreateSiblingTempFile(target);
  const std::string t2 = rtl::CreateSiblingTempFile(target);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(rtl::ExtractFilePath(t1), dir.Dir() + rtl::PathDelimiter());
  EXPECT_TRUE(rtl::FileExists(t1));
  EXPECT_EQ(ReadAll(t1), "");
  WriteFile(t1, "new");
  rtl::ReplaceFile(t1, target);  // replaces an existing target
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_FALSE(rtl::FileExists(t1));
  // The second temporary file was not used, so the replacement above must have left it alone.
  EXPECT_TRUE(rtl::DeleteFile(t2));

  try {
    rtl::ReplaceFile(dir.File("missing-source"), target);
    FAIL() << "replaced";
  } catch (const rtl::EFCreateError& e) {
    // The source is what is missing, yet the message names the target, the file the caller wanted
    // to create.
    ExpectFileError(e.Message(), "create", target);
  }
  EXPECT_EQ(ReadAll(target), "new") << "a failed replace leaves the target";

  const std::string absent = dir.File("absent.exe");
  // The target itself need not exist for this call; its directory must, as the last case shows.
  const std::string t3 = rtl::CreateSiblingTempFile(absent);
  WriteFile(t3, "first");
  rtl::ReplaceFile(t3, absent);  // a missing target is created
  EXPECT_EQ(ReadAll(absent), "first");
  EXPECT_FALSE(rtl::FileExists(t3));

  const std::string inMissingDir = dir.File("nodir") + rtl::PathDelimiter() + "x.exe";
  try {
    rtl::CreateSiblingTempFile(inMissingDir);
    FAIL() << "created";
  } catch (const rtl::EFCreateError& e) {
    // The message names the requested target, not the temporary file that could not be made beside
    // it.
    ExpectFileError(e.Message(), "create", inMissingDir);
  }
}

// The bytes written, flushed and closed are the file's; a second Close does nothing and the closed
// stream takes no more bytes.
TEST(ClassesTest, FlushToDiskAndClose) {
  TempDir dir;
  const std::string path = dir.File("f");
  TFileStream f(path, TFileStream::Mode::Create);
  f.WriteBuffer("durable", 7);
  f.FlushToDisk();
  f.Close();
  f.Close();
  // The file is read through a second stream while f is still in scope, so the bytes must be there
  // without the help of its destructor.
  EXPECT_EQ(ReadAll(path), "durable");
  EXPECT_THROW(f.WriteBuffer("x", 1), rtl::EWriteError);
  EXPECT_EQ(ReadAll(path), "durable");
}

TEST(ClassesTest, SysErrorMessageHasNoTrailingPeriod) {
  for (int n : {1, 2, 5, 13}) {
    const std::string text = rtl::SysErrorMessage(n);
    ASSERT_FALSE(text.empty()) << n;
    // The same rule for the ending that ExpectFileError applies to the system text inside a file
    // error.
    EXPECT_NE(text.back(), '.') << n;
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << n;
  }
}

}  // namespace
