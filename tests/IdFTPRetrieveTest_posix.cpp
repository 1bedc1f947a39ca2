// RetrieveToFile on POSIX: the replacement keeps the old file's permission bits, and a failure of the
// replace step itself leaves the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/rtl/Classes.h"
#include "support/FtpTransferFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;

namespace {

Script TransferOf(const std::string& bytes) {
  return Script{Expect("PASV"),  Send227(),   Reply("RETR f", "150 Opening"),   AcceptData(),
                SendData(bytes), CloseData(), Send("226 Transfer complete\r\n")};
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The updater's program file stays executable after the update.
TEST(RetrievePosixTest, ReplacementKeepsPermissionBits) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + TransferOf("new program"));
  TempDir dir;
  WriteFile(dir.File("out"), "old program");
  ASSERT_EQ(::chmod(dir.File("out").c_str(), 0750), 0);
  TIdFTP ftp;
  OpenClient(ftp, server);
  ftp.RetrieveToFile("f", dir.File("out"), true);
  EXPECT_EQ(ReadFile(dir.File("out")), "new program");
  EXPECT_EQ(ModeOf(dir.File("out")), 0750u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(server.Finish(), "");
}

// A cleaner at work beside the local file during the transfer removes every other name there. An
// unnamed new file offers none: the download completes. A named one (a file system without unnamed
// files) disappears: the replace fails naming the local path, and the old file stays.
TEST(RetrievePosixTest, FailedReplaceKeepsOldFile) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + TransferOf("new content"));
  TempDir dir;
  WriteFile(dir.File("out"), "old content");
  TIdFTP ftp;
  OpenClient(ftp, server);
  ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
    for (const std::string& name : dir.Names()) {
      if (name != "out") std::filesystem::remove(dir.File(name));
    }
  };
  std::string error = "<no error>";
  try {
    ftp.RetrieveToFile("f", dir.File("out"), true);
  } catch (const rtl::EFCreateError& e) {
    error = e.Message();
  }
  const std::string prefix = "Cannot create file \"" + rtl::ExpandFileName(dir.File("out")) + "\". ";
  if (error == "<no error>") {
    EXPECT_EQ(ReadFile(dir.File("out")), "new content");
  } else {
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_EQ(ReadFile(dir.File("out")), "old content");
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
