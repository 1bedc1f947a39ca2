// ftpfetch with names outside ASCII: a remote name in the URL, raw or percent-encoded, goes to the server
// as its UTF-8 bytes and lands in a local file of exactly that name, on every system (Windows: the
// command line, the files and the environment through the wide API); -o with such a name; a netrc
// file found through such a path; a password variable holding such characters. The -v trace shows the
// name as the same UTF-8 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FtpfetchRun.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"

using namespace ftptest;

namespace {

namespace fs = std::filesystem;

// "Ünïcødé ✓.bin", written as its UTF-8 bytes so that no source or compiler encoding can change it.
const std::string kName =
    "\xC3\x9Cn\xC3\xAF"
    "c\xC3\xB8"
    "d\xC3\xA9 \xE2\x9C\x93.bin";
const std::string kNameEncoded = "%C3%9Cn%C3%AFc%C3%B8d%C3%A9%20%E2%9C%93.bin";

// Paths held as UTF-8 text; the test's own file access states the encoding instead of leaving it to the
// system's narrow code page.
fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::string> Utf8Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Utf8Path(dir)))
    names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadUtf8File(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteUtf8File(const std::string& path, const std::string& bytes) {
  fs::create_directories(Utf8Path(path).parent_path());
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  fs::permissions(Utf8Path(path), fs::perms::owner_read | fs::perms::owner_write);
}

struct Row {
  const char* name;
  std::string path;                // of the URL
  std::vector<std::string> extra;  // options
  std::string local;               // the file expected in the work directory
};

std::vector<Row> Rows() {
  const std::string out = "\xE2\x9C\x93 uit.bin";  // "✓ uit.bin"
  return {
      {"raw", kName, {}, kName},
      {"percent-encoded", kNameEncoded, {}, kName},
      {"-o", kName, {"-o", out}, out},
  };
}

TEST(FtpfetchUnicodeTest, ScriptedServerGetsUtf8AndTheLocalFileHasTheName) {
  const std::string bytes = RandomBytes(70001, 18);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(RetrieveScript(kName, bytes));
    TempDir dir;
    std::vector<std::string> args = row.extra;
    args.insert(args.end(), {"-v", "--no-progress", Url(server, row.path)});
    const ProcessResult r = RunFtpfetch(args, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");  // "SIZE " and "RETR " with the name's exact bytes
    EXPECT_NE(r.err.find("> RETR " + kName + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Utf8Names(dir.File("")), std::vector<std::string>{row.local});
    EXPECT_TRUE(ReadUtf8File(dir.File("") + row.local) == bytes);
  }
}

TEST(FtpfetchUnicodeTest, RealServerServesTheNamedFile) {
  quarvel::test::RealFtpServer server(quarvel::test::RealFtpServerKind::Pyftpdlib);
  if (!server.Available()) GTEST_SKIP() << server.Reason();
  const std::string bytes = RandomBytes(100003, 19);
  WriteUtf8File(Utf8(Utf8Path(server.Root()) / Utf8Path("unicode") / Utf8Path(kName)), bytes);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<std::string> args = row.extra;
    args.insert(args.end(), {"--no-progress",
                             "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/unicode/" + row.path});
    const ProcessResult r = RunFtpfetch(args, dir.File(""));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Utf8Names(dir.File("")), std::vector<std::string>{row.local});
    EXPECT_TRUE(ReadUtf8File(dir.File("") + row.local) == bytes);
  }
}

// The netrc file through a variable whose value lies outside ASCII: NETRC itself, or the home folder
// (Windows: USERPROFILE stands in when HOME is not set).
TEST(FtpfetchUnicodeTest, NetrcFoundThroughANonAsciiPath) {
  const std::string folder = "Zo\xC3\xAB \xE2\x9C\x93";  // "Zoë ✓"
  struct NetrcRow {
    const char* name;
    bool inHome;
  };
  for (const NetrcRow& row : {NetrcRow{"NETRC", false}, NetrcRow{"HOME", true}}) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(RetrieveScript("f", "abc"));
    TempDir dir;
    const std::string home = dir.File("") + folder;
    const std::string netrc = row.inHome ? home + "/.netrc" : home + "/netrc \xE2\x9C\x93";
    WriteUtf8File(netrc, "machine 127.0.0.1 login u password p\n");
    const std::string variable = row.inHome ? "HOME=" + home : "NETRC=" + netrc;
    const ProcessResult r =
        RunFtpfetch({"--netrc", "--no-progress", Url(server, "f", "")}, dir.File(""), {variable});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(ReadUtf8File(dir.File("") + "f"), "abc");
  }
}

// The password variable's value outside ASCII goes to the server as its UTF-8 bytes (Windows: read
// through the wide API, not through the code page).
TEST(FtpfetchUnicodeTest, PasswordVariableOutsideAsciiIsSentAsUtf8) {
  const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xE2\x9C\x93";  // "pässwörd ✓"
  ScriptedFtpServer server(Script{
      OpenPassiveListener(), Send("220 ready\r\n"), Reply("USER u", "331 Password required"),
      Reply("PASS " + password, "230 Logged in"), Reply("FEAT", FeatReply({})),
      Reply("TYPE I", "200 Type set to I"), Reply("SYST", "215 UNIX Type: L8"), Reply("SIZE f", "213 3"),
      Expect("PASV"), Send227(), Reply("RETR f", "150 Opening"), AcceptData(), SendData("abc"), CloseData(),
      Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const ProcessResult r =
      RunFtpfetch({"--no-progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=" + password});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ReadUtf8File(dir.File("") + "f"), "abc");
}

}  // namespace
