// The active data channel: the listener's port choice, PORT/EPRT with the fall-back, ExternalIP, the
// commands sent before the accept, the peer check, and the ends of the wait for the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/net/Socket.h"
#include "platform/rtl/Classes.h"
#include "support/FtpTransferFixture.h"
#include "support/Loopback.h"
#include "support/Raised.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;

namespace {

using namespace std::chrono_literals;
using quarvel::test::ClosedPort;
using quarvel::test::MessageOf;

// The server connects back (from the test) once it has the transfer command, as real servers do; a
// client that waited for the connection before sending "RETR" would never get it.
TEST(ActiveTest, RestAndRetrBeforeAccept) {
  const std::string bytes(70000, 'r');
  ScriptedFtpServer server(
      LoginScript() +
      Script{Reply("REST 1", "350 Restarting at 1"), Reply("REST 0", "350 Restarting at 0"),
             ExpectPrefix("PORT 127,0,0,1,"), Send("200 PORT ok\r\n"), Reply("REST 4", "350 Restarting at 4"),
             Reply("RETR f", "150 Opening data connection"), Delay(300), Send("226 Transfer complete\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  EventLog log;
  RecordEvents(ftp, log);
  std::string connectError;
  std::thread connector([&] { connectError = ConnectBackAfter(server, "RETR f", bytes); });
  rtl::TMemoryStream dest;
  dest.Write("abcd", 4);
  ftp.RetrieveToStream("f", dest, true);
  connector.join();
  EXPECT_EQ(connectError, "");
  EXPECT_EQ(dest.AsString(), "abcd" + bytes);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()),
            Join(LoginCommands(), {"REST 1", "REST 0", "PORT 127,0,0,1,*,*", "REST 4", "RETR f"}));
  // The active channel has no separate disconnect: the release closes the accepted connection.
  EXPECT_EQ(log.WithoutProgress(),
            (std::vector<std::string>{"status:Starting FTP transfer", "create", "workbegin:0", "workend",
                                      "destroy", "status:Transfer complete"}));
}

// A server that connects at once and has sent everything (a small file) before the client accepts:
// the final reply already waits on the control connection and the queued connection is still taken.
TEST(ActiveTest, ServerDoneBeforeAccept) {
  ScriptedFtpServer server(LoginScript() +
                           Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"), Delay(200),
                                  Reply("RETR f", "125 Transfer starting\r\n226 Transfer complete")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  std::string connectError;
  std::thread connector([&] { connectError = ConnectBackAfter(server, "PORT ", "tiny"); });
  rtl::TMemoryStream dest;
  const std::string error = MessageOf([&] { ftp.RetrieveToStream("f", dest); });
  connector.join();
  EXPECT_EQ(error, "<no error>");
  EXPECT_EQ(connectError, "");
  EXPECT_EQ(dest.AsString(), "tiny");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), {"PORT 127,0,0,1,*,*", "RETR f"}));
}

// Only a connection from the control connection's peer is taken; another address is closed at once.
TEST(ActiveTest, OnlyTheControlPeerIsAccepted) {
  ScriptedFtpServer server(LoginScript() + Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"),
                                                  Reply("RETR f", "150 Opening data connection"), Delay(300),
                                                  Send("226 Transfer complete\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  std::string strangerResult;
  std::string connectError;
  std::thread connector([&] {
    std::string ip;
    int port = 0;
    if (!ParsePortCommand(WaitForCommand(server, "PORT "), ip, port)) {
      strangerResult = "no PORT";
      return;
    }
    try {
      net::Socket stranger;
      stranger.Connect(ip, static_cast<uint16_t>(port), Id_IPv4, net::Deadline::After(2s), "127.0.0.2");
      stranger.Send("intruder", 8);
      // The client closes the stranger's connection: its read ends without data.
      char byte = 0;
      strangerResult = stranger.WaitReadable(net::Deadline::After(2s))
                           ? "closed:" + std::to_string(stranger.Receive(&byte, 1))
                           : "open";
    } catch (const std::exception& e) {
      strangerResult = std::string("closed:") + e.what();
    }
    connectError = ConnectBackAfter(server, "RETR f", "genuine");
  });
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  connector.join();
  EXPECT_EQ(strangerResult.rfind("closed:", 0), 0u) << strangerResult;
  EXPECT_EQ(connectError, "");
  EXPECT_EQ(dest.AsString(), "genuine");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), {"PORT 127,0,0,1,*,*", "RETR f"}));
}

// A free block of three ports on loopback, or 0.
int FreePortBlock() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int base = ClosedPort();
    if (base > 65530) continue;
    bool free = true;
    for (int port = base; port < base + 3 && free; ++port) {
      try {
        net::Socket s;
        s.Bind("127.0.0.1", static_cast<uint16_t>(port), Id_IPv4);
      } catch (const std::exception&) {
        free = false;
      }
    }
    if (free) return base;
  }
  return 0;
}

// The port range is tried from the top down: with the top port taken the listener binds the next.
TEST(ActiveTest, PortRangeTopDownSkipsBusyPort) {
  const int base = FreePortBlock();
  ASSERT_NE(base, 0);
  net::Socket busy;
  busy.Bind("127.0.0.1", static_cast<uint16_t>(base + 2), Id_IPv4);
  busy.Listen(1);
  ScriptedFtpServer server(LoginScript() + Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"),
                                                  Reply("RETR f", "550 No such file.")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  ftp.SetDataPortMin(base);
  ftp.SetDataPortMax(base + 2);
  rtl::TMemoryStream dest;
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "No such file.\r\n");
  EXPECT_EQ(server.Finish(), "");
  const int expected = base + 1;
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PORT 127,0,0,1," + std::to_string(expected / 256) +
                                                          "," + std::to_string(expected % 256),
                                                      "RETR f"}));
}

// Bind failures come before anything is sent.
TEST(ActiveTest, InvalidPortRangeFailsBeforeAnyCommand) {
  ScriptedFtpServer server(LoginScript());
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  ftp.SetDataPortMin(6000);
  ftp.SetDataPortMax(5000);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "Invalid Port Range (6000 - 5000)");
  EXPECT_EQ(ftp.DataConnection(), nullptr);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"status:Starting FTP transfer", "create", "destroy",
                                                     "status:Transfer aborted"}));
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), LoginCommands());
}

// ExternalIP is announced in place of the listening address.
TEST(ActiveTest, ExternalIPInPort) {
  ScriptedFtpServer server(LoginScript() + Script{ExpectPrefix("PORT 192,0,2,10,"), Send("200 PORT ok\r\n"),
                                                  Reply("RETR f", "550 No such file.")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  ftp.SetExternalIP("192.0.2.10");
  rtl::TMemoryStream dest;
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "No such file.\r\n");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), {"PORT 192,0,2,10,*,*", "RETR f"}));
}

// "EPRT" refused: "PORT" at once with the same address, and later transfers go straight to "PORT".
TEST(ActiveTest, RefusedEprtFallsBackToPortForTheSession) {
  ScriptedFtpServer server(LoginScript({"EPRT", "EPSV"}) +
                           Script{ExpectPrefix("EPRT |1|127.0.0.1|"), Send("500 Unknown command\r\n"),
                                  ExpectPrefix("PORT 127,0,0,1,"), Send("200 PORT ok\r\n"),
                                  Reply("RETR f", "550 No such file."), ExpectPrefix("PORT 127,0,0,1,"),
                                  Send("200 PORT ok\r\n"), Reply("RETR f", "550 No such file.")});
  TIdFTP ftp;
  ftp.SetUseExtensionDataPort(true);
  OpenClient(ftp, server, false);
  rtl::TMemoryStream dest;
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "No such file.\r\n");
  EXPECT_FALSE(ftp.ExtendedDataPortInUse());
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "No such file.\r\n");
  EXPECT_EQ(server.Finish(), "");
  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(MaskPorts(commands), Join(LoginCommands(), {"EPRT |1|127.0.0.1|*|", "PORT 127,0,0,1,*,*",
                                                        "RETR f", "PORT 127,0,0,1,*,*", "RETR f"}));
  // Both offers of the first transfer name the same port.
  ASSERT_GE(commands.size(), LoginCommands().size() + 2);
  const std::string eprt = commands[LoginCommands().size()];
  std::string ip;
  int port = 0;
  ASSERT_TRUE(ParsePortCommand(commands[LoginCommands().size() + 1], ip, port));
  EXPECT_EQ(eprt, "EPRT |1|127.0.0.1|" + std::to_string(port) + "|");
}

// A reply on the control connection while the client waits for the server's connection ends the wait
// with that reply's error; no further reply is awaited.
TEST(ActiveTest, ReplyDuringAcceptEndsTheWait) {
  ScriptedFtpServer server(LoginScript() + Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"),
                                                  Reply("RETR f", "150 Opening data connection"),
                                                  Send("425 Can't open data connection.\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  const auto start = std::chrono::steady_clock::now();
  try {
    ftp.RetrieveToStream("f", dest);
    ADD_FAILURE() << "no error";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(std::string(e.what()), "Can't open data connection.\r\n");
    EXPECT_EQ(e.ReplyNumber(), 425);
  }
  // Well within the 10 s reply wait: the reply ended the wait, not the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(log.WithoutProgress().back(), "status:Transfer aborted");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), {"PORT 127,0,0,1,*,*", "RETR f"}));
}

// ReadTimeout without a connection ends the wait with "Accept timed out.".
TEST(ActiveTest, AcceptTimesOut) {
  ScriptedFtpServer server(LoginScript() + Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"),
                                                  Reply("RETR f", "150 Opening data connection")});
  TIdFTP ftp;
  OpenClient(ftp, server, false);
  ftp.SetReadTimeout(300);
  rtl::TMemoryStream dest;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "Accept timed out.");
  // Well within the 10 s wait of the session: the handler's ReadTimeout bounded the accept.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), {"PORT 127,0,0,1,*,*", "RETR f"}));
}

}  // namespace
