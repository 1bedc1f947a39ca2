// The scripted server itself: failures it records, the text form, and its data-channel steps, driven by
// plain sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedFtpServer.h"

using namespace ftptest;

namespace {

using namespace std::chrono_literals;

net::Socket ConnectTo(const ScriptedFtpServer& server, int port) {
  net::Socket s;
  s.Connect(server.Host(), static_cast<uint16_t>(port), Id_IPv4, net::Deadline::After(2s));
  return s;
}

void SendText(net::Socket& s, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) done += s.Send(text.data() + done, text.size() - done);
}

// Everything until the peer closes (bounded by the wait per read).
std::string ReadAll(net::Socket& s) {
  std::string all;
  char buffer[4096];
  while (s.WaitReadable(net::Deadline::After(2s))) {
    const size_t n = s.Receive(buffer, sizeof buffer);
    if (n == 0) break;
    all.append(buffer, n);
  }
  return all;
}

TEST(ScriptedFtpServerTest, RecordsMismatchAndClosesAtOnce) {
  ScriptedFtpServer server{{Send("220 Hi\r\n"), Expect("USER a"), Send("331 pw\r\n")}};
  net::Socket client = ConnectTo(server, server.Port());
  SendText(client, "USER b\r\n");
  EXPECT_EQ(ReadAll(client), "220 Hi\r\n");  // nothing after the mismatch; then the close
  EXPECT_EQ(server.Finish(), "step 2 Expect(\"USER a\"): received \"USER b\"");
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER b"});
}

TEST(ScriptedFtpServerTest, RecordsLineWithoutCrLfAndCommandsAfterTheEnd) {
  ScriptedFtpServer server{Conversation(R"(
      S: 220 Hi
      C: NOOP
      S: 200 ok
  )")};
  net::Socket client = ConnectTo(server, server.Port());
  SendText(client, "NOOP\nEXTRA\r\n");
  ASSERT_TRUE(server.WaitForSteps(3, 10000));
  // Until the server has taken EXTRA in: a close with unread bytes on either side would be a reset.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.Commands().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string replies;
  char buffer[64];
  while (replies.size() < 16 && client.WaitReadable(net::Deadline::After(2s)))
    replies.append(buffer, client.Receive(buffer, sizeof buffer));
  EXPECT_EQ(replies, "220 Hi\r\n200 ok\r\n");
  client.Close();
  EXPECT_EQ(server.Finish(),
            "command line not ended by CR LF: \"NOOP\"\n"
            "unexpected command after the script's end: \"EXTRA\"");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"NOOP", "EXTRA"}));
}

TEST(ScriptedFtpServerTest, SilentClientEndsTheStepWithinItsTimeOut) {
  ServerOptions options;
  options.stepTimeoutMs = 200;
  ScriptedFtpServer server({Expect("USER a")}, options);
  net::Socket client = ConnectTo(server, server.Port());
  EXPECT_EQ(server.Finish(), "step 1 Expect(\"USER a\"): no command line in time");
}

TEST(ScriptedFtpServerTest, PassiveDataConnection) {
  ScriptedFtpServer server{{OpenPassiveListener(), Send227(), Send229(), AcceptData(), SendData("file bytes"),
                            CloseData(), Reply("QUIT", "221 bye"), Close()}};
  net::Socket client = ConnectTo(server, server.Port());
  ASSERT_TRUE(server.WaitForSteps(3, 10000));
  const int port = server.DataPort();
  ASSERT_GT(port, 0);
  net::Socket data = ConnectTo(server, port);
  EXPECT_EQ(ReadAll(data), "file bytes");
  SendText(client, "QUIT\r\n");
  EXPECT_EQ(ReadAll(client), PasvReplyText(port) + "\r\n" + EpsvReplyText(port) + "\r\n221 bye\r\n");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(PasvReplyText(0x1234), "227 Entering Passive Mode (127,0,0,1,18,52).");
}

TEST(ScriptedFtpServerTest, ActiveDataConnectionFromPortAndEprt) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "EPRT" : "PORT");
    net::Socket listener;
    listener.Bind("127.0.0.1", 0, Id_IPv4);
    listener.Listen(1);
    const int port = listener.LocalPort();
    const std::string command =
        extended ? "EPRT |1|127.0.0.1|" + std::to_string(port) + "|"
                 : "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    ScriptedFtpServer server{{ExpectPrefix(extended ? "EPRT " : "PORT "), Send("200 ok\r\n"), ConnectBack(),
                              SendData("abc"), CloseData()}};
    net::Socket client = ConnectTo(server, server.Port());
    SendText(client, command + "\r\n");
    ASSERT_TRUE(listener.WaitReadable(net::Deadline::After(2s)));
    net::Socket data = listener.Accept();
    EXPECT_EQ(ReadAll(data), "abc");
    client.Close();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), std::vector<std::string>{command});
  }
}

TEST(ScriptedFtpServerTest, DataReceivedUntilTheClientCloses) {
  ScriptedFtpServer server{
      {OpenPassiveListener(), Send229(), AcceptData(), ExpectDataClosed(), Send("226 ok\r\n")}};
  net::Socket client = ConnectTo(server, server.Port());
  ASSERT_TRUE(server.WaitForSteps(2, 10000));
  net::Socket data = ConnectTo(server, server.DataPort());
  SendText(data, "uploaded");
  data.Close();
  ASSERT_TRUE(server.WaitForSteps(5, 10000));
  EXPECT_EQ(server.DataReceived(), "uploaded");
  EXPECT_EQ(server.Finish(), "");
}

TEST(ScriptedFtpServerTest, ServeTableAnswersUntilQuit) {
  ScriptedFtpServer server{
      {Send("220 Hi\r\n"), ServeTable({{"USER", "331 pw"}, {"PASS", "230 in"}, {"QUIT", "221 bye"}})}};
  net::Socket client = ConnectTo(server, server.Port());
  SendText(client, "USER a\r\npass b\r\nSYST\r\nQUIT\r\n");
  EXPECT_EQ(ReadAll(client), "220 Hi\r\n331 pw\r\n230 in\r\n502 Command not implemented.\r\n221 bye\r\n");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER a", "pass b", "SYST", "QUIT"}));
}

TEST(ScriptedFtpServerTest, ConversationRejectsUnknownLines) {
  EXPECT_THROW(Conversation("S: 220 Hi\nX: what"), std::invalid_argument);
  const Script s = Conversation("S: 220 Hi\n\n  C: USER a\n");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].Describe(), "Send(\"220 Hi\r\n\")");
  EXPECT_EQ(s.steps[1].Describe(), "Expect(\"USER a\")");
}

}  // namespace
