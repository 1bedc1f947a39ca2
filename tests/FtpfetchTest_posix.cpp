// ftpfetch as a process, what only POSIX systems have: outputs that are FIFOs and links to devices, and
// the netrc file's permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FtpfetchRun.h"

using namespace ftptest;

namespace {

// Outputs that are not regular files are written as they are and stay what they were: a FIFO gets the
// bytes in order, a link to /dev/null stays a link to the device.
TEST(FtpfetchTest, SpecialOutputsAreWrittenDirectly) {
  const std::string bytes = "MZ special output\r\n" + std::string(70000, 'x') + "end";
  TempDir dir;
  {
    SCOPED_TRACE("FIFO");
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(fifo); });
    ScriptedFtpServer server(RetrieveScript("f", bytes));
    const ProcessResult r = RunFtpfetch({"-o", fifo, Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    if (r.exitCode != 0) {
      // Let the reader end: open the FIFO for writing once.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(received == bytes) << received.size();
    EXPECT_EQ(server.Finish(), "");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"pipe"});
    std::remove(fifo.c_str());
  }
  {
    SCOPED_TRACE("link to /dev/null");
    const std::string link = dir.File("null");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    ScriptedFtpServer server(RetrieveScript("f", bytes));
    const ProcessResult r = RunFtpfetch({"-o", link, Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"null"});
  }
}

// A netrc file that users other than its owner may read or change holds passwords in the open: it is
// refused before anything goes on the wire, with a message that names it and says what to do.
TEST(FtpfetchTest, NetrcOpenToOthersIsRefused) {
  ScriptedFtpServer server(Script{}, ServerOptions{.acceptOnStart = false});
  TempDir dir;
  const std::string netrc = dir.File("netrc");
  WriteFile(netrc, "machine 127.0.0.1 login u password p\n");
  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(netrc.c_str(), mode), 0);
    const ProcessResult r = RunFtpfetch({"--netrc", Url(server, "f", "")}, dir.File(""), {"NETRC=" + netrc});
    EXPECT_EQ(r.exitCode, 2);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(r.err, "ftpfetch: " + netrc + " is open to other users (mode " + octal +
                         "); it holds passwords, so it is not used. Make it private: chmod 600 " + netrc +
                         "\n");
  }
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(server.Commands().empty());
}

}  // namespace
