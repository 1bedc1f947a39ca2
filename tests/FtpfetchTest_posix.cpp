// The ftpfetch tool, run as a process against the scripted server and a real one: usage errors (exit
// 2), failures with the server's text (exit 1) and the session closed politely, the error-box full-stop
// rule, the verbose trace with the password masked, server text with its control characters escaped,
// downloads that match byte for byte, and outputs that are not regular files written as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/FtpTransferFixture.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestCertificates.h"

extern char** environ;

using namespace ftptest;

namespace {

#ifndef QUARVEL_FTPFETCH_PATH
#define QUARVEL_FTPFETCH_PATH "ftpfetch"
#endif

struct RunResult {
  int exitCode = -1;  // -1: did not end in time (killed)
  std::string out;
  std::string err;
};

// Runs ftpfetch with `args` in `workDir`, with `env` added to the environment; bounded by `timeoutMs`.
RunResult RunFtpfetch(const std::vector<std::string>& args, const std::string& workDir,
                      const std::vector<std::string>& env = {}, int timeoutMs = 5000) {
  RunResult result;
  const std::string outPath = workDir + "/.stdout", errPath = workDir + "/.stderr";
  std::vector<std::string> argStrings{QUARVEL_FTPFETCH_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The password variables come only from the test.
    if (entry.rfind("FTP_PASSWORD=", 0) != 0 && entry.rfind("FTP_PROXY_PASSWORD=", 0) != 0)
      envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "spawn failed";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

std::string Url(const ScriptedFtpServer& server, const std::string& path, const std::string& user = "u") {
  return "ftp://" + user + "@127.0.0.1:" + std::to_string(server.Port()) + "/" + path;
}

TEST(FtpfetchTest, UsageErrorsExitWithTwo) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"http://127.0.0.1/f"},
      {"ftp://u:secret@127.0.0.1/f"},
      {"ftp://127.0.0.1/"},
      {"ftp://127.0.0.1:70000/f"},
      {"ftp://127.0.0.1/a%0d%0aDELE%20b"},
      // Through a proxy the host goes into a command line ("USER u@host", "SITE host").
      {"--proxy-type", "fpcmUserSite", "ftp://127.0.0.1\r\nDELE b/f"},
      {"--data-ports", "9-x", "ftp://127.0.0.1/f"},
      {"--proxy-type", "fpcmBogus", "ftp://127.0.0.1/f"},
      {"--no-such-option", "ftp://127.0.0.1/f"},
      // A line break or NUL in the host or user (raw or encoded), of the URL or of the proxy, would
      // end a command line early (the proxy's "USER user@host", "SITE host", "OPEN host").
      {"ftp://127.0.0.1\r\nSITE x/f"},
      {"ftp://127.0.0.1\nx/f"},
      {"ftp://u\r\nDELE%20x@127.0.0.1/f"},
      {"ftp://u%0d%0aDELE%20x@127.0.0.1/f"},
      {"ftp://u%00x@127.0.0.1/f"},
      {"--proxy-type", "fpcmSite", "--proxy", "ftp://127.0.0.1:2121", "ftp://h\r\nDELE x/f"},
      {"--proxy-type", "fpcmSite", "--proxy", "ftp://p\nx:2121", "ftp://127.0.0.1/f"},
      {"--proxy-type", "fpcmUserSite", "--proxy", "ftp://a%0aDELE%20x@127.0.0.1:2121", "ftp://127.0.0.1/f"},
      {"--proxy-type", "fpcmUserSite", "--proxy", "ftp://a\rx@127.0.0.1:2121", "ftp://127.0.0.1/f"},
      {"--resume", "-o", "-", "ftp://127.0.0.1/f"},
      // TLS options that contradict each other, cannot be used, or come without TLS.
      {"--tls", "--tls-if-available", "ftp://127.0.0.1/f"},
      {"--insecure", "--pin-sha256", std::string(64, 'a'), "ftps://127.0.0.1/f"},
      {"--insecure", "--cacert", QUARVEL_FTPFETCH_PATH, "--tls", "ftp://127.0.0.1/f"},
      {"--cacert", "no-such-ca.pem", "--tls", "ftp://127.0.0.1/f"},
      {"--pin-sha256", "abcd", "--tls", "ftp://127.0.0.1/f"},
      {"--pin-sha256", std::string(63, 'a') + "g", "ftps://127.0.0.1/f"},
      {"--pin-sha256", std::string(64, 'a'), "ftp://127.0.0.1/f"},
      {"--insecure", "ftp://127.0.0.1/f"},
      {"--proxy-type", "fpcmSite", "--proxy", "ftps://127.0.0.1:2121", "ftp://127.0.0.1/f"},
      {"ftps://u:secret@127.0.0.1/f"},
      {"ftps://127.0.0.1/"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = RunFtpfetch(args, dir.File(""));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST(FtpfetchTest, HelpAndVersionExitWithZero) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    const RunResult r = RunFtpfetch({option}, dir.File(""));
    EXPECT_EQ(r.exitCode, 0) << option;
    EXPECT_FALSE(r.out.empty()) << option;
  }
}

// A missing remote file: exit 1, the server's text as the error box shows it, and the session is
// closed with "QUIT".
TEST(FtpfetchTest, MissingFileExitsWithOneAndServerText) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Expect("PASV"), Send227(), Reply("RETR nothing.bin", "550 No such file"),
                                  Reply("QUIT", "221 Goodbye"), ExpectClosed()});
  TempDir dir;
  const RunResult r = RunFtpfetch({Url(server, "nothing.bin")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "No such file\r\n");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV", "RETR nothing.bin", "QUIT"}));
  EXPECT_TRUE(dir.Names().empty());
}

// A message ending in a letter gets the error box's full stop.
TEST(FtpfetchTest, ErrorMessageGetsFullStop) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Expect("PASV"), Send227(), Reply("RETR f", "150 Opening"), AcceptData(),
                                  ExpectDataClosed(), Send("226 Transfer complete\r\n"),
                                  Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const RunResult r =
      RunFtpfetch({"--transfer-timeout", "200", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Read Timeout.\n");
  EXPECT_EQ(server.Finish(), "");
}

// Success: the bytes land in the file named after the path's last segment; the verbose trace shows
// statuses, commands and replies, with the password masked.
TEST(FtpfetchTest, DownloadsWithVerboseTrace) {
  const std::string bytes = "The quick brown fox\r\njumps.\n";
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Expect("PASV"), Send227(), Reply("RETR dir/f.bin", "150 Opening"),
                                  AcceptData(), SendData(bytes), CloseData(),
                                  Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const RunResult r =
      RunFtpfetch({"-v", "--no-progress", Url(server, "dir/f%2Ebin")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("f.bin")), bytes);
  EXPECT_EQ(server.Finish(), "");
  for (const char* line :
       {"> USER u\n", "> PASS ****\n", "< 230 Logged in\n", "* Starting FTP transfer\n", "> RETR dir/f.bin\n",
        "* Transfer complete\n", "< 226 Transfer complete\n", "> QUIT\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << " not in:\n" << r.err;
  }
  EXPECT_EQ(r.err.find("PASS p"), std::string::npos);
}

// TLS asked for from a server without it: --tls stops before the login ("USER" never goes out in clear)
// and says why; --tls-if-available logs in and fetches in clear, also when "AUTH" is refused outside
// the 500 range.
TEST(FtpfetchTest, TlsModesAgainstAServerWithoutTls) {
  const std::string bytes = "sent in clear\r\n";
  const Script authUnknown{Reply("AUTH TLS", "500 Unknown command"), Reply("AUTH SSL", "500 Unknown command"),
                           Reply("AUTH TLS-C", "500 Unknown command"),
                           Reply("AUTH TLS-P", "500 Unknown command")};
  const std::vector<std::string> authUnknownCommands{"AUTH TLS", "AUTH SSL", "AUTH TLS-C", "AUTH TLS-P"};
  const Script authRefused{Reply("AUTH TLS", "431 No TLS resources")};
  struct Case {
    std::string option;
    Script auth;
    std::vector<std::string> authCommands;
    std::string error;  // empty: the file is fetched
  } cases[] = {
      {"--tls", authUnknown, authUnknownCommands, "Start SSL negotiation command failed.\n"},
      {"--tls", authRefused, {"AUTH TLS"}, "SSL is not available on this server.\n"},
      {"--tls-if-available", authUnknown, authUnknownCommands, ""},
      {"--tls-if-available", authRefused, {"AUTH TLS"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " after " + c.authCommands.back());
    const bool fetches = c.error.empty();
    Script script = Script{OpenPassiveListener(), Send("220 ready\r\n")} + c.auth;
    if (fetches) {
      script = script + Script{Reply("USER u", "331 Password required"),
                               Reply("PASS p", "230 Logged in"),
                               Reply("FEAT", "211 No features"),
                               Reply("TYPE I", "200 Type set to I"),
                               Reply("SYST", "215 UNIX Type: L8"),
                               Expect("PASV"),
                               Send227(),
                               Reply("RETR f", "150 Opening"),
                               AcceptData(),
                               SendData(bytes),
                               CloseData(),
                               Send("226 Transfer complete\r\n"),
                               Reply("QUIT", "221 Goodbye")};
    } else {
      script = script + Script{Reply("QUIT", "221 Goodbye")};
    }
    ScriptedFtpServer server(script);
    TempDir dir;
    const RunResult r =
        RunFtpfetch({c.option, "--no-progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(server.Finish(), "");
    if (fetches) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.File("f")), bytes);
      EXPECT_EQ(server.Commands(), Join(Join(c.authCommands, LoginCommands()), {"PASV", "RETR f", "QUIT"}));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(server.Commands(), Join(c.authCommands, {"QUIT"}));
      EXPECT_TRUE(dir.Names().empty());
    }
  }
}

// Against a real server, in all three modes.
TEST(FtpfetchTest, RealServerAllModes) {
  quarvel::test::RealFtpServer server(quarvel::test::RealFtpServerKind::Vsftpd);
  if (!server.Available()) GTEST_SKIP() << server.Reason();
  std::string bytes(300007, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  server.PutFile("pub/data.bin", bytes);
  TempDir dir;
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/data.bin";
  const std::vector<std::vector<std::string>> modes = {{}, {"--extended"}, {"--active"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "passive" : mode[0]);
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-o", "out.bin", url});
    const RunResult r = RunFtpfetch(args, dir.File(""));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File("out.bin")) == bytes);
  }
}

// The TLS options against real FTPS servers (certificates of a test CA): each option's mode on the wire
// (-v: "AUTH TLS" or none, "PROT P", the negotiated version and cipher, the data connection resuming the
// control connection's session), the certificate checks and their failures (no "USER" after a refused
// certificate), and the warning of --insecure.
TEST(FtpfetchTest, TlsOptionsAgainstRealServers) {
  using quarvel::test::RealFtpServer;
  using quarvel::test::RealFtpServerKind;
  using quarvel::test::RealFtpServerOptions;
  using quarvel::test::RealFtpTls;
  const auto& certs = quarvel::test::SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  const std::string bytes = RandomBytes(1u << 20, 1155);
  auto start = [&](RealFtpServerKind kind, RealFtpTls tls) {
    RealFtpServerOptions options;
    options.tls = tls;
    options.certFile = certs.server.certFile;
    options.keyFile = certs.server.keyFile;
    auto server = std::make_unique<RealFtpServer>(kind, options);
    if (server->Available()) server->PutFile("pub/data.bin", bytes);
    return server;
  };
  const auto vsftpd = start(RealFtpServerKind::Vsftpd, RealFtpTls::Explicit);
  const auto implicit = start(RealFtpServerKind::Vsftpd, RealFtpTls::Implicit);
  const auto pyftpdlib = start(RealFtpServerKind::Pyftpdlib, RealFtpTls::Explicit);
  for (const RealFtpServer* server : {vsftpd.get(), implicit.get(), pyftpdlib.get()}) {
    if (!server->Available()) GTEST_SKIP() << server->Name() << ": " << server->Reason();
  }
  const std::string tlsTrace = "* TLS: TLSv1.";
  const std::string resumed = " (session resumed)\n";
  struct Case {
    const RealFtpServer* server;
    std::vector<std::string> options;
    bool fetches;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  } cases[] = {
      {vsftpd.get(),
       {"--tls", "--cacert", certs.caFile},
       true,
       {"> AUTH TLS\n", "> PBSZ 0\n", "> PROT P\n", tlsTrace, resumed},
       {"warning"}},
      {vsftpd.get(),
       {"--tls", "--cacert", certs.caFile, "--active"},
       true,
       {"> PROT P\n", "> PORT ", resumed},
       {}},
      {vsftpd.get(),
       {"--tls-if-available", "--cacert", certs.caFile},
       true,
       {"> AUTH TLS\n", "> PROT P\n"},
       {}},
      {implicit.get(),
       {"--cacert", certs.caFile},
       true,
       {"> PROT P\n", tlsTrace, resumed},
       {"> AUTH", "not available"}},
      {pyftpdlib.get(),
       {"--tls", "--cacert", certs.caFile},
       true,
       {"> AUTH TLS\n", "> PROT P\n", tlsTrace},
       {}},
      {vsftpd.get(), {"--tls", "--pin-sha256", certs.server.pin}, true, {"> PROT P\n"}, {}},
      {vsftpd.get(),
       {"--tls", "--insecure"},
       true,
       {"ftpfetch: warning: --insecure: the server's certificate is not checked"},
       {}},
      {vsftpd.get(),
       {"--tls"},
       false,
       {"SSL is not available on this server. (", "untrusted issuer"},
       {"USER"}},
      {vsftpd.get(),
       {"--tls", "--pin-sha256", certs.selfSigned.pin},
       false,
       {"SSL is not available on this server. (", "pin mismatch"},
       {"USER"}},
      {implicit.get(), {}, false, {"Certificate not accepted: untrusted issuer"}, {"USER"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const bool implicitTls = c.server == implicit.get();
    std::string trace = c.server->Name() + (implicitTls ? " implicit" : "");
    for (const std::string& option : c.options) trace += " " + option;
    SCOPED_TRACE(trace);
    std::vector<std::string> args = c.options;
    const std::string url = std::string(implicitTls ? "ftps" : "ftp") +
                            "://127.0.0.1:" + std::to_string(c.server->Port()) + "/pub/data.bin";
    args.insert(args.end(), {"-v", "--no-progress", "-o", "out.bin", url});
    const RunResult r = RunFtpfetch(args, dir.File(""), {}, 20000);
    if (c.fetches) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir.File("out.bin")) == bytes);
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_TRUE(dir.Names().empty());
    }
    for (const std::string& text : c.shown)
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
    for (const std::string& text : c.notShown)
      EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
    std::remove(dir.File("out.bin").c_str());
  }
}

}  // namespace

namespace {

// The passive retrieval of `name` sending `bytes`, then QUIT.
Script RetrieveScript(const std::string& name, const std::string& bytes) {
  return Script{OpenPassiveListener()} + LoginScript() + Script{Expect("PASV"),
                                                                Send227(),
                                                                Reply("RETR " + name, "150 Opening"),
                                                                AcceptData(),
                                                                SendData(bytes),
                                                                CloseData(),
                                                                Send("226 Transfer complete\r\n"),
                                                                Reply("QUIT", "221 Goodbye")};
}

}  // namespace

// Control characters in the server's text reach the terminal escaped as \xHH, in the error and in the
// trace: a reply holding "ESC ] 0 ; title BEL" (retitle) and "ESC [ 2 J" (clear) only prints. Line breaks
// and tabs stay.
TEST(FtpfetchTest, ServerTextControlCharactersAreEscaped) {
  const std::string hostile =
      "Gone\t\x1b]0;pwned\x07\x1b[2J\x9b"
      "31m\xc2\x9b"
      "1m \xc3\xa9t\xc3\xa9\rX";
  const std::string shown = "Gone\t\\x1b]0;pwned\\x07\\x1b[2J\\x9b31m\\xc2\\x9b1m \xc3\xa9t\xc3\xa9\\x0dX";
  ScriptedFtpServer server(
      Script{OpenPassiveListener()} + LoginScript() +
      Script{Expect("PASV"), Send227(), Reply("RETR f", "550 " + hostile), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const RunResult r =
      RunFtpfetch({"-v", "--no-progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_NE(r.err.find("< 550 " + shown + "\n"), std::string::npos) << r.err;
  // The error itself, as the last thing written.
  EXPECT_TRUE(r.err.ends_with("\n" + shown + "\r\n")) << r.err;
  for (const char c : r.err) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || c == '\n' || c == '\r' || c == '\t') << "raw control byte " << int(b);
  }
}

// Outputs that are not regular files are written as they are and stay what they were: "-" is standard
// output, a FIFO gets the bytes in order, a link to /dev/null stays a link to the device.
TEST(FtpfetchTest, SpecialOutputsAreWrittenDirectly) {
  const std::string bytes = "MZ special output\r\n" + std::string(70000, 'x') + "end";
  TempDir dir;
  {
    SCOPED_TRACE("-o -");
    ScriptedFtpServer server(RetrieveScript("f", bytes));
    const RunResult r = RunFtpfetch({"-o", "-", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == bytes) << r.out.size();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_TRUE(dir.Names().empty());
  }
  {
    SCOPED_TRACE("FIFO");
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(fifo); });
    ScriptedFtpServer server(RetrieveScript("f", bytes));
    const RunResult r = RunFtpfetch({"-o", fifo, Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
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
    const RunResult r = RunFtpfetch({"-o", link, Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"null"});
  }
}
