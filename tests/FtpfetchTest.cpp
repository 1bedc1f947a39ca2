// The ftpfetch tool, run as a process against the scripted server and a real one: usage errors (exit
// 2, the message after the program's name), failures with the server's text after the program's name (exit 1)
// and the session closed politely, the error-box full-stop rule, the verbose trace with the password masked,
// server text with its control characters escaped, downloads that match byte for byte, standard output as the
// output, the progress line with and without an announced size, and logins from a netrc file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FtpfetchRun.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"
#include "support/TestCertificates.h"
#include "support/TestPaths.h"
#include "support/Wine.h"

using namespace ftptest;

namespace {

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
      {"--insecure", "--cacert", quarvel::test::FtpfetchPath(), "--tls", "ftp://127.0.0.1/f"},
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
    const ProcessResult r = RunFtpfetch(args, dir.File(""));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("ftpfetch: ", 0), 0u) << "the message names the program: " << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

TEST(FtpfetchTest, HelpAndVersionExitWithZero) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    const ProcessResult r = RunFtpfetch({option}, dir.File(""));
    EXPECT_EQ(r.exitCode, 0) << option;
    EXPECT_FALSE(r.out.empty()) << option;
  }
}

// The help ends with examples, and the manual page documents every option the help lists.
TEST(FtpfetchTest, HelpShowsExamplesAndManualNamesEveryOption) {
  TempDir dir;
  const ProcessResult r = RunFtpfetch({"--help"}, dir.File(""));
  ASSERT_EQ(r.exitCode, 0);
  const size_t examples = r.out.find("\nExamples:");  // line ends as the platform writes text
  ASSERT_NE(examples, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  ftpfetch ", examples), std::string::npos) << r.out;
  const std::string manual = ReadFile(quarvel::test::FtpfetchManPage());
  ASSERT_FALSE(manual.empty());
  std::vector<std::string> options;
  const std::regex option(R"((^|[ ,!])(-[a-z]|--[a-z][a-z-]*))");
  std::istringstream lines(r.out.substr(0, r.out.find("\nURL: ")));
  for (std::string line; std::getline(lines, line);) {
    for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m)
      options.push_back((*m)[2]);
  }
  EXPECT_GT(options.size(), 20u);
  for (const std::string& name : options) {
    std::string roff;  // as the page writes it: "\-\-name"
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << name << " is not in ftpfetch.1";
  }
}

// A missing remote file: exit 1, the server's text as the error box shows it, and the session is
// closed with "QUIT".
TEST(FtpfetchTest, MissingFileExitsWithOneAndServerText) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Reply("SIZE nothing.bin", "550 No such file"), Expect("PASV"), Send227(),
                                  Reply("RETR nothing.bin", "550 No such file"), Reply("QUIT", "221 Goodbye"),
                                  ExpectClosed()});
  TempDir dir;
  const ProcessResult r = RunFtpfetch({Url(server, "nothing.bin")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ftpfetch: No such file\r\n");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(),
            Join(LoginCommands(), {"SIZE nothing.bin", "PASV", "RETR nothing.bin", "QUIT"}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// A message ending in a letter gets the error box's full stop.
TEST(FtpfetchTest, ErrorMessageGetsFullStop) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Reply("SIZE f", "550 Could not get file size."), Expect("PASV"), Send227(),
                                  Reply("RETR f", "150 Opening"), AcceptData(), ExpectDataClosed(),
                                  Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const ProcessResult r =
      RunFtpfetch({"--transfer-timeout", "200", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ftpfetch: Read Timeout.\n");
  EXPECT_EQ(server.Finish(), "");
}

// Success: the bytes land in the file named after the path's last segment; the verbose trace shows
// statuses, commands and replies, with the password masked.
TEST(FtpfetchTest, DownloadsWithVerboseTrace) {
  const std::string bytes = "The quick brown fox\r\njumps.\n";
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Reply("SIZE dir/f.bin", "213 " + std::to_string(bytes.size())),
                                  Expect("PASV"), Send227(), Reply("RETR dir/f.bin", "150 Opening"),
                                  AcceptData(), SendData(bytes), CloseData(),
                                  Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const ProcessResult r =
      RunFtpfetch({"-v", "--no-progress", Url(server, "dir/f%2Ebin")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("f.bin")), bytes);
  EXPECT_EQ(server.Finish(), "");
  // In this order: the transfer is complete once the server's final reply says so.
  size_t at = 0;
  for (const char* line :
       {"> USER u\n", "> PASS ****\n", "< 230 Logged in\n", "> SIZE dir/f.bin\n", "* Starting FTP transfer\n",
        "> RETR dir/f.bin\n", "< 226 Transfer complete\n", "* Transfer complete\n", "> QUIT\n"}) {
    const size_t found = r.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " not in order in:\n" << r.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(r.err.find("PASS p"), std::string::npos);
}

// TLS asked for from a server without it: --tls stops before the login ("USER" never goes out in clear)
// and says why; --tls-if-available logs in and fetches in clear, also when "AUTH" is refused outside
// the 500 range, and says so in one warning line (no -v).
TEST(FtpfetchTest, TlsModesAgainstAServerWithoutTls) {
  const std::string bytes = "sent in clear\r\n";
  const Script authUnknown{
      Reply("AUTH TLS", "502 Command not implemented"), Reply("AUTH SSL", "500 Unknown command"),
      Reply("AUTH TLS-C", "500 Unknown command"), Reply("AUTH TLS-P", "500 Unknown command")};
  const std::vector<std::string> authUnknownCommands{"AUTH TLS", "AUTH SSL", "AUTH TLS-C", "AUTH TLS-P"};
  const Script authRefused{Reply("AUTH TLS", "431 No TLS resources")};
  struct Case {
    std::string option;
    Script auth;
    std::vector<std::string> authCommands;
    std::string error;  // empty: the file is fetched
  } cases[] = {
      {"--tls", authUnknown, authUnknownCommands, "ftpfetch: Start SSL negotiation command failed.\n"},
      {"--tls", authRefused, {"AUTH TLS"}, "ftpfetch: SSL is not available on this server.\n"},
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
                               Reply("SIZE f", "213 " + std::to_string(bytes.size())),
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
    const ProcessResult r =
        RunFtpfetch({c.option, "--no-progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(server.Finish(), "");
    if (fetches) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.File("f")), bytes);
      EXPECT_EQ(server.Commands(),
                Join(Join(c.authCommands, LoginCommands()), {"SIZE f", "PASV", "RETR f", "QUIT"}));
      EXPECT_EQ(
          r.err,
          "ftpfetch: warning: --tls-if-available: the server offers no TLS; the password and the file go in "
          "clear text\n");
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
    const ProcessResult r = RunFtpfetch(args, dir.File(""));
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
    const ProcessResult r = RunFtpfetch(args, dir.File(""), {}, 20000);
    if (c.fetches) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir.File("out.bin")) == bytes);
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_TRUE(dir.Names().empty());
    }
    for (const std::string& text : c.shown) {
      // Wine's TLS layer never resumes a session (the servers started for it do not require it).
      if (text == resumed && quarvel::test::RunningUnderWine()) continue;
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
    }
    for (const std::string& text : c.notShown)
      EXPECT_EQ(r.err.find(text), std::string::npos) << text << " in:\n" << r.err;
    std::remove(dir.File("out.bin").c_str());
  }
}

// Control characters in the server's text reach the terminal escaped as \xHH, in the error and in the
// trace: a reply holding "ESC ] 0 ; title BEL" (retitle) and "ESC [ 2 J" (clear) only prints. Line breaks
// and tabs stay.
TEST(FtpfetchTest, ServerTextControlCharactersAreEscaped) {
  const std::string hostile =
      "Gone\t\x1b]0;pwned\x07\x1b[2J\x9b"
      "31m\xc2\x9b"
      "1m \xc3\xa9t\xc3\xa9\rX";
  const std::string shown = "Gone\t\\x1b]0;pwned\\x07\\x1b[2J\\x9b31m\\xc2\\x9b1m \xc3\xa9t\xc3\xa9\\x0dX";
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Reply("SIZE f", "550 " + hostile), Expect("PASV"), Send227(),
                                  Reply("RETR f", "550 " + hostile), Reply("QUIT", "221 Goodbye")});
  TempDir dir;
  const ProcessResult r =
      RunFtpfetch({"-v", "--no-progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_NE(r.err.find("< 550 " + shown + "\n"), std::string::npos) << r.err;
  // The error itself, as the last thing written.
  EXPECT_TRUE(r.err.ends_with("\nftpfetch: " + shown + "\r\n")) << r.err;
  for (const char c : r.err) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || c == '\n' || c == '\r' || c == '\t') << "raw control byte " << int(b);
  }
}

// "-o -" writes the bytes to standard output unchanged (no line-end translation) and no file.
TEST(FtpfetchTest, StandardOutputTakesTheBytesUnchanged) {
  const std::string bytes = "MZ special output\r\n\n\x1a" + std::string(70000, 'x') + "end\r";
  TempDir dir;
  ScriptedFtpServer server(RetrieveScript("f", bytes));
  const ProcessResult r = RunFtpfetch({"-o", "-", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == bytes) << r.out.size();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// The progress line names the percentage when the reply to RETR announces the size, or else "SIZE"
// answered (many servers announce nothing in the reply to RETR), and ends with the total and the average
// rate; without any size the marker form ends the same way.
TEST(FtpfetchTest, ProgressWithAndWithoutAnnouncedSize) {
  const std::string bytes(70003, 'p');
  struct Row {
    std::string transferReply;
    std::string sizeReply;
    std::string finalLine;  // the start of the last line
  };
  const std::string sized = "213 " + std::to_string(bytes.size());
  const Row rows[] = {
      {"150 Opening BINARY mode data connection for f (70003 bytes).", sized,
       "100% [====================] 68.4 KiB in "},
      {"150 Opening BINARY mode data connection for f.", sized, "100% [====================] 68.4 KiB in "},
      {"150 Opening BINARY mode data connection for f.", "550 SIZE not allowed in ASCII mode",
       "[====================] 68.4 KiB in "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transferReply + " / " + row.sizeReply);
    Script script = RetrieveScript("f", bytes, row.transferReply);
    for (Step& step : script.steps) {
      if (step.kind == Step::Kind::Reply && step.text == "SIZE f") step.reply = row.sizeReply + "\r\n";
    }
    ScriptedFtpServer server(script);
    TempDir dir;
    const ProcessResult r = RunFtpfetch({"--progress", Url(server, "f")}, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File("f")) == bytes);
    EXPECT_EQ(server.Finish(), "");
    // Drawn in place: each drawing starts with a carriage return, the last one ends the line.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.front(), '\r') << r.err;
    EXPECT_EQ(r.err.back(), '\n') << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string last = r.err.substr(r.err.rfind('\r') + 1);
    EXPECT_EQ(last.substr(0, row.finalLine.size()), row.finalLine) << last;
    EXPECT_NE(last.find("/s average"), std::string::npos) << last;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no terminal escape codes";
  }
}

// --netrc: the login and password for the URL's host from $NETRC or ~/.netrc. The user of the URL picks
// among a host's entries; the password variable, when set, comes before the file's password.
TEST(FtpfetchTest, NetrcSuppliesLoginAndPassword) {
  struct Row {
    const char* name;
    std::string netrc;
    std::string user;  // in the URL
    std::vector<std::string> env;
    bool inHome = false;  // found as .netrc in HOME instead of through NETRC
  };
  const Row rows[] = {
      {"machine entry", "machine 127.0.0.1 login u password p\n", "", {}},
      {"home directory", "machine 127.0.0.1 login u password p\n", "", {}, true},
      {"default entry", "machine example.org login x password y\ndefault\n login u\n password p\n", "", {}},
      {"user of the URL",
       "machine 127.0.0.1 login x password y\nmachine 127.0.0.1 login u password p\n",
       "u",
       {}},
      {"variable first", "machine 127.0.0.1 login u password wrong\n", "", {"FTP_PASSWORD=p"}},
      {"user of the URL and no login", "machine 127.0.0.1 password p\n", "u", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(RetrieveScript("f", "abc"));
    TempDir dir;
    TempDir home;
    const std::string netrc = row.inHome ? home.File(".netrc") : dir.File("netrc");
    WriteFile(netrc, row.netrc);
    std::filesystem::permissions(netrc,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<std::string> env = row.env;
    env.push_back(row.inHome ? "HOME=" + home.File("") : "NETRC=" + netrc);
    const ProcessResult r =
        RunFtpfetch({"--netrc", "--no-progress", Url(server, "f", row.user)}, dir.File(""), env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(ReadFile(dir.File("f")), "abc");
  }
}

// A netrc file that cannot be used stops the run before anything goes on the wire, naming the file.
TEST(FtpfetchTest, NetrcErrorsExitWithTwo) {
  ScriptedFtpServer server(Script{}, ServerOptions{.acceptOnStart = false});
  TempDir dir;
  const std::string broken = dir.File("broken");
  WriteFile(broken, "machine 127.0.0.1 login u password \"never closed\n");
  std::filesystem::permissions(broken,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string missing = dir.File("missing");
  struct Row {
    std::string netrc;
    std::string message;  // the start of stderr
  };
  const Row rows[] = {
      {broken, "ftpfetch: " + broken + ": a quoted token is not closed\n"},
      {missing, "ftpfetch: " + missing + ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.netrc);
    const ProcessResult r =
        RunFtpfetch({"--netrc", Url(server, "f", "")}, dir.File(""), {"NETRC=" + row.netrc});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.substr(0, row.message.size()), row.message);
  }
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(server.Commands().empty());
}

// vsftpd names the size in its reply to RETR, also after REST (the whole file); pyftpdlib names none
// there and the size comes from "SIZE": either way the progress ends at 100 % of what the transfer
// brings.
TEST(FtpfetchTest, RealServerProgressReachesTheAnnouncedSize) {
  for (const auto kind :
       {quarvel::test::RealFtpServerKind::Vsftpd, quarvel::test::RealFtpServerKind::Pyftpdlib}) {
    quarvel::test::RealFtpServer server(kind);
    SCOPED_TRACE(server.Name());
    if (!server.Available()) GTEST_SKIP() << server.Reason();
    const std::string bytes(300007, 'a');
    server.PutFile("pub/data.bin", bytes);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/data.bin";
    struct Row {
      std::vector<std::string> args;
      size_t localBefore;
      std::string finalLine;  // the start of the last line
    };
    const Row rows[] = {
        {{"--progress", "-o", "out.bin", url}, 0, "100% [====================] 293.0 KiB in "},
        {{"--progress", "--resume", "-o", "out.bin", url},
         100000,
         "100% [====================] 195.3 KiB in "},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.localBefore);
      TempDir dir;
      if (row.localBefore > 0) WriteFile(dir.File("out.bin"), bytes.substr(0, row.localBefore));
      const ProcessResult r = RunFtpfetch(row.args, dir.File(""));
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir.File("out.bin")) == bytes);
      const std::string last = r.err.substr(r.err.rfind('\r') + 1);
      EXPECT_EQ(last.substr(0, row.finalLine.size()), row.finalLine) << r.err;
    }
  }
}

// A binary download that ends with fewer or more bytes than announced ("SIZE", or the reply to "RETR")
// fails after the server's 226, names both counts and keeps the old file; ASCII, where sizes change on
// the way, is not checked ("SIZE" is not even asked).
TEST(FtpfetchTest, BinaryDownloadOfAnotherSizeThanAnnouncedFails) {
  const std::string half = RandomBytes(524288, 77);
  const auto login = [](const char* type) {
    return Script{OpenPassiveListener(),
                  Send("220 ready\r\n"),
                  Reply("USER u", "331 Password required"),
                  Reply("PASS p", "230 Logged in"),
                  Reply("FEAT", "211 No features"),
                  Reply(std::string("TYPE ") + type, "200 Type set"),
                  Reply("SYST", "215 UNIX Type: L8")};
  };
  const auto transfer = [](const std::string& reply, const std::string& bytes) {
    return Script{Expect("PASV"),
                  Send227(),
                  Reply("RETR f", reply),
                  AcceptData(),
                  SendData(bytes),
                  CloseData(),
                  Send("226 Transfer complete\r\n"),
                  Reply("QUIT", "221 Goodbye")};
  };
  struct Row {
    const char* what;
    std::vector<std::string> options;
    Script script;
    std::string error;  // empty: fetched
  };
  const Row rows[] = {
      {"half of what SIZE announced",
       {},
       login("I") + Script{Reply("SIZE f", "213 1048576")} + transfer("150 Opening", half),
       "ftpfetch: f: received 524288 of 1048576 bytes.\n"},
      {"one byte short of the reply to RETR",
       {},
       login("I") + Script{Reply("SIZE f", "550 SIZE not allowed")} +
           transfer("150 Opening BINARY mode data connection for f (524289 bytes).", half),
       "ftpfetch: f: received 524288 of 524289 bytes.\n"},
      {"one byte more than SIZE announced",
       {},
       login("I") + Script{Reply("SIZE f", "213 524287")} + transfer("150 Opening", half),
       "ftpfetch: f: received 524288 of 524287 bytes.\n"},
      {"SIZE comes before the reply to RETR",
       {},
       login("I") + Script{Reply("SIZE f", "213 524288")} +
           transfer("150 Opening BINARY mode data connection for f (1048576 bytes).", half),
       ""},
      {"ASCII", {"--ascii"}, login("A") + transfer("150 Opening (1048576 bytes)", half), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedFtpServer server(row.script);
    TempDir dir;
    WriteFile(dir.File("f"), "the old file");
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"--no-progress", Url(server, "f")});
    const ProcessResult r = RunFtpfetch(args, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(server.Finish(), "");
    if (row.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(ReadFile(dir.File("f")) == half);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, row.error);
      EXPECT_EQ(ReadFile(dir.File("f")), "the old file");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
  }
}

// Over TLS (the small FTPS server, each data connection ended with close_notify unless said otherwise):
// half of what "SIZE" announced is refused like in clear; a data connection whose certificate is
// refused, and one cut without close_notify, fail with that reason although the server answers 426 or
// 226 after it.
TEST(FtpfetchTest, TlsTransfersThatEndWrong) {
  using quarvel::test::RealFtpServer;
  const auto& certs = quarvel::test::SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  quarvel::test::RealFtpServerOptions options;
  options.tls = quarvel::test::RealFtpTls::Explicit;
  options.certFile = certs.server.certFile;
  options.keyFile = certs.server.keyFile;
  RealFtpServer server(quarvel::test::RealFtpServerKind::MiniFtps, options);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  const std::string bytes = RandomBytes(524288, 78);
  struct Row {
    const char* name;
    std::string error;  // the start of stderr
    const char* notShown;
  };
  const Row rows[] = {
      {"half.bin", "ftpfetch: half.bin: received 524288 of 1048576 bytes.\n", ""},
      {"wrongcert.bin", "ftpfetch: Certificate not accepted: name mismatch", "aborted"},
      {"cut.bin", "ftpfetch: TLS connection cut off: the server closed it without close_notify", "received"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.PutFile(row.name, bytes);
    TempDir dir;
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/" + row.name;
    const ProcessResult r =
        RunFtpfetch({"--tls", "--cacert", certs.caFile, "--no-progress", url}, dir.File(""), {}, 20000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, row.error.size()), row.error) << r.err;
    if (*row.notShown != 0) {
      EXPECT_EQ(r.err.find(row.notShown), std::string::npos) << r.err;
    }
    EXPECT_TRUE(dir.Names().empty());
  }
}

}  // namespace
