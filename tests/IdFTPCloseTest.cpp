// Ending the session: CloseSession with the FTP client's goodbye step ("QUIT", the goodbye reply read only
// when it comes within 10 ms), the close and its reports, a server that has gone already, a goodbye
// left unread, and destroying a connected client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ftp/IdFTP.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"

namespace {

using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;
using namespace ftptest;

struct Call {
  bool notifyPeer;
  const char* error;  // nullptr: returns
};

struct CloseRow {
  const char* what;
  std::vector<Step> afterGreeting;  // the server's part after its greeting
  size_t stepsBeforeClose;          // server steps (greeting included) done before CloseSession is called
  std::vector<Call> calls;
  std::vector<std::string> events;  // statuses with their sender ("client"/"handler"), "disconnected"
  std::vector<std::string> commands;
  const char* lastReplyCode;  // LastReply afterwards
};

const CloseRow kRows[] = {
    {"goodbye and close at once: reply read, reports in order, a second call does nothing",
     {Reply("QUIT", "221 Goodbye."), Close()},
     1,
     {{true, nullptr}, {true, nullptr}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     "221"},
    {"a goodbye with an error code is accepted silently",
     {Reply("QUIT", "500 QUIT not understood"), Close()},
     1,
     {{true, nullptr}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     "500"},
    {"a goodbye with an invalid code raises after the close",
     {Reply("QUIT", "22"), Close()},
     1,
     {{true, "Reply Code is not valid: 22"}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     ""},
    {"a goodbye later than 10 ms is not waited for",
     {Expect("QUIT"), Delay(300), ExpectClosed()},
     1,
     {{true, nullptr}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     "220"},
    {"not telling the peer sends nothing and only closes",
     {ExpectClosed()},
     1,
     {{false, nullptr}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {},
     "220"},
    {"a server gone silently: no QUIT, only the handler's report, nothing raised",
     {Close()},
     2,
     {{true, nullptr}, {true, nullptr}},
     {"handler:Disconnected."},
     {},
     "220"},
    {"an unrequested line and then the close: writing QUIT raises",
     {Send("421 Idle timeout\r\n"), Close()},
     3,
     {{true, "Connection Closed Gracefully."}},
     {"handler:Disconnected."},
     {},
     "220"},
    {"a goodbye left unread: a second call telling the peer raises",
     {Send("200 Unasked\r\n"), Expect("QUIT"), Delay(300), ExpectClosed()},
     2,
     {{true, nullptr}, {true, "Connection Closed Gracefully."}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     "220"},
    {"a goodbye left unread: a second call not telling the peer does nothing",
     {Send("200 Unasked\r\n"), Expect("QUIT"), Delay(300), ExpectClosed()},
     2,
     {{true, nullptr}, {false, nullptr}},
     {"client:Disconnecting.", "disconnected", "client:Disconnected."},
     {"QUIT"},
     "220"},
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.what; }

class CloseSessionTable : public ::testing::TestWithParam<CloseRow> {};

// What one run of a row gave.
struct Outcome {
  std::vector<std::string> results;  // per call: DescribeOutcome
  bool slow = false;                 // a call took 2 s or more
  bool leftOpen = false;             // the handler was still open after a call
  std::vector<std::string> events;
  std::string lastReplyCode;
  std::string failures;
  std::vector<std::string> commands;
};

// The goodbye wait of a handler on a machine where the server always answers within it: the 10 ms
// wait becomes a bounded wait for the bytes, so a loaded machine cannot make a prompt server late.
class PromptServerHandler : public TIdIOHandlerStack {
 public:
  bool WaitReadable(int timeoutMs) override {
    return TIdIOHandlerStack::WaitReadable(timeoutMs == 10 ? 5000 : timeoutMs);
  }
};

Outcome RunRow(const CloseRow& row) {
  Script script{Send("220 Ready\r\n")};
  script.steps.insert(script.steps.end(), row.afterGreeting.begin(), row.afterGreeting.end());
  ScriptedFtpServer server(script);
  // Rows whose server answers the goodbye at once run with the prompt server's handler; the others
  // (no goodbye, or none within 10 ms) with the client's own.
  PromptServerHandler prompt;
  TIdFTP ftp;
  if (std::string(row.lastReplyCode) != "220") ftp.SetIOHandler(&prompt);
  quarvel::test::AimAt(ftp, server);
  ftp.SetAutoLogin(false);
  Outcome out;
  ftp.OnStatus = [&](TObject* sender, TIdStatus, const std::string& text) {
    out.events.push_back((sender == &ftp ? "client:" : "handler:") + text);
  };
  ftp.OnDisconnected = [&](TObject* sender) {
    EXPECT_EQ(sender, &ftp);
    out.events.push_back("disconnected");
  };
  ftp.OpenSession();
  out.events.clear();
  EXPECT_TRUE(server.WaitForSteps(row.stepsBeforeClose, 5000));
  // Steps after the greeting sent bytes or closed: wait until the client has them (they may have come
  // with the greeting, into the handler's buffer).
  if (row.stepsBeforeClose > 1 && ftp.IOHandler()->ReceiveBufferSize() == 0) {
    EXPECT_TRUE(ftp.IOHandler()->WaitReadable(5000));
  }

  for (const Call& call : row.calls) {
    const auto start = std::chrono::steady_clock::now();
    out.results.push_back(DescribeOutcome(RaisedMessage([&] { ftp.CloseSession(call.notifyPeer); })));
    // Never held up by a server that does not answer: the goodbye wait is 10 ms, the reply wait 10 s.
    out.slow = out.slow || std::chrono::steady_clock::now() - start >= std::chrono::seconds(2);
    out.leftOpen = out.leftOpen || ftp.IOHandler()->Opened();
  }
  out.lastReplyCode = ftp.LastReply().Code();
  out.failures = server.Finish();
  out.commands = server.Commands();
  ftp.SetIOHandler(nullptr);
  return out;
}

TEST_P(CloseSessionTable, Conversation) {
  const CloseRow& row = GetParam();
  const Outcome out = RunRow(row);

  std::vector<std::string> expectedResults;
  for (const Call& call : row.calls) expectedResults.push_back(DescribeOutcome(call.error));
  EXPECT_EQ(out.results, expectedResults);
  EXPECT_FALSE(out.slow);
  EXPECT_FALSE(out.leftOpen);
  EXPECT_EQ(out.events, row.events);
  EXPECT_EQ(out.lastReplyCode, row.lastReplyCode);
  EXPECT_EQ(out.failures, "");
  EXPECT_EQ(out.commands, row.commands);
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, CloseSessionTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

TEST(TIdFTPClose, WithoutAHandlerNothingHappens) {
  TIdFTP ftp;
  int reports = 0;
  ftp.OnStatus = [&](TObject*, TIdStatus, const std::string&) { ++reports; };
  EXPECT_NO_THROW(ftp.CloseSession());
  EXPECT_EQ(reports, 0);
}

TEST(TIdFTPClose, DestroyingAConnectedClientClosesWithoutQuit) {
  ScriptedFtpServer server(Script{Send("220 Ready\r\n"), ExpectClosed()});
  auto ftp = std::make_unique<TIdFTP>();
  quarvel::test::AimAt(*ftp, server);
  ftp->SetAutoLogin(false);
  ftp->OpenSession();
  ftp.reset();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(server.Commands().empty());
}

// A handler on which every line written is answered before the client looks again: the goodbye has
// arrived by the time the close takes its connected test.
class AnsweredAtOnceHandler : public TIdIOHandlerStack {
 protected:
  void WriteDirect(const void* data, size_t count) override {
    TIdIOHandlerStack::WriteDirect(data, count);
    WaitReadable(5000);
  }
};

// A goodbye that the connected test already took in is the goodbye that came at once: it is read.
TEST(TIdFTPClose, AGoodbyeTakenInByTheConnectedTestIsRead) {
  ScriptedFtpServer server(Script{Send("220 Ready\r\n"), Reply("QUIT", "221 Goodbye."), ExpectClosed()});
  AnsweredAtOnceHandler handler;
  TIdFTP ftp;
  ftp.SetIOHandler(&handler);
  quarvel::test::AimAt(ftp, server);
  ftp.SetAutoLogin(false);
  ftp.OpenSession();
  ftp.CloseSession();
  EXPECT_EQ(ftp.LastReply().Code(), "221");
  EXPECT_FALSE(ftp.IsConnected()) << "nothing left unread";
  EXPECT_EQ(server.Finish(), "");
  ftp.SetIOHandler(nullptr);
}

// The session stays usable after a close: the next OpenSession opens the same handler again.
TEST(TIdFTPClose, TheNextOpenSessionReopensTheHandler) {
  ScriptedFtpServer server(
      Script{Send("220 First\r\n"), Reply("QUIT", "221 Bye"), AcceptControl(), Send("220 Second\r\n")});
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  ftp.SetAutoLogin(false);
  ftp.OpenSession();
  TIdIOHandler* handler = ftp.IOHandler();
  ftp.CloseSession();
  ftp.OpenSession();
  EXPECT_EQ(ftp.IOHandler(), handler);
  EXPECT_EQ(ftp.GreetingReply().Text(), std::vector<std::string>{"Second"});
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
