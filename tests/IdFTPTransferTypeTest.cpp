// Transfer type, restart probe and mode: "TYPE" from the setter (and not during a transfer), the one-per-
// client "REST 1" / "REST 0" probe, and "MODE S" when the compressor component goes away.
#include <gtest/gtest.h>

#include <memory>

#include "ftp/IdFTP.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"

namespace {

using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;
using namespace ftptest;

// Each row is one scripted conversation: afterGreeting holds the server's steps once "220 Ready"
// is out, action runs against the open session, and check looks at the client before the session
// is closed.
struct TransferRow {
  const char* what;
  std::vector<Step> afterGreeting;
  std::function<void(TIdFTP&)> action;
  const char* error;  // nullptr: the action returns
  std::function<void(TIdFTP&)> check;
};

// Rows do not depend on each other, because the test builds a new server and client for each one.
// The first row sends nothing since a new client already has type ftBinary.
const TransferRow kRows[] = {
    {"setting the current type sends nothing",
     {},
     [](TIdFTP& ftp) { ftp.SetTransferType(ftBinary); },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.TransferType(), ftBinary); }},
    {"a new type is sent at once while connected",
     {Reply("TYPE A", "200 Type set to A")},
     [](TIdFTP& ftp) { ftp.SetTransferType(ftASCII); },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.TransferType(), ftASCII); }},
    {"a refused TYPE raises and the new value stays stored",
     {Reply("TYPE A", "504 Not implemented")},
     [](TIdFTP& ftp) { ftp.SetTransferType(ftASCII); },
     "Not implemented\r\n",
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.TransferType(), ftASCII); }},
    {"a 350 to REST 1 means restart-capable; REST 0 follows; the next probe sends nothing",
     {Reply("REST 1", "350 Restarting at 1"), Reply("REST 0", "350 Restarting at 0")},
     [](TIdFTP& ftp) {
       EXPECT_TRUE(ftp.ProbeRestartSupport());
       // The script has one REST 1 / REST 0 pair, so a second probe that sent anything would find
       // no matching step and would also lengthen the command list compared at the end.
       EXPECT_TRUE(ftp.ProbeRestartSupport());
     },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_TRUE(ftp.RestartProbed()); }},
    {"any other reply to REST 1 means not capable; REST 0 follows anyway",
     {Reply("REST 1", "502 Command not implemented"), Reply("REST 0", "502 Command not implemented")},
     [](TIdFTP& ftp) {
       EXPECT_FALSE(ftp.ProbeRestartSupport());
       EXPECT_FALSE(ftp.ProbeRestartSupport());
     },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_FALSE(ftp.RestartSupported()); }},
    {"a probe cut short by the server still counts as done",
     {Expect("REST 1"), Close()},
     [](TIdFTP& ftp) { ftp.ProbeRestartSupport(); },
     "Connection Closed Gracefully.",
     [](TIdFTP& ftp) {
       // The server closes after reading REST 1, so the probe raises without an answer. The flag
       // is set all the same, which keeps the call below from trying again.
       EXPECT_TRUE(ftp.RestartProbed());
       EXPECT_FALSE(ftp.ProbeRestartSupport());  // no command: the connection is gone and nothing is sent
     }},
    {"removing the compressor while connected sends MODE S; a 500 is ignored",
     {Reply("MODE S", "500 MODE not understood")},
     [](TIdFTP& ftp) {
       auto zlib = std::make_unique<TIdZLibCompressorBase>();
       // The client gets a raw pointer while zlib owns the object, so leaving this lambda destroys
       // the compressor during the open session. That destruction makes the client send MODE S and
       // drop its pointer.
       ftp.SetCompressor(zlib.get());
     },
     nullptr,
     [](TIdFTP& ftp) {
       EXPECT_EQ(ftp.Compressor(), nullptr);
       EXPECT_EQ(ftp.TransferMode(), dmStream);
     }},
    {"removing the compressor: an exception of no standard type from an event handler is held back too",
     {Reply("MODE S", "500 MODE not understood"), Reply("NOOP", "200 ok")},
     [](TIdFTP& ftp) {
       ftp.OnCommandTrace = [](TObject*, bool outgoing, const std::string&) {
         // Only incoming lines throw, so MODE S still goes out and the int is thrown on its 500
         // reply. This happens while zlib is destroyed at the end of the inner block, where an
         // exception leaving a destructor would normally end the program.
         if (!outgoing) throw 42;
       };
       {
         auto zlib = std::make_unique<TIdZLibCompressorBase>();
         ftp.SetCompressor(zlib.get());
       }
       ftp.OnCommandTrace = nullptr;
       // If the 500 to MODE S had stayed unread, it would be taken as the answer to NOOP and would
       // not match the {200} list.
       ftp.SendCommand("NOOP", {200});  // the conversation goes on in step
     },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.Compressor(), nullptr); }},
    {"a 200 to MODE S sets stream mode",
     {Reply("MODE S", "200 Mode set to S")},
     [](TIdFTP& ftp) { ftp.SelectTransferMode(dmStream); },
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.TransferMode(), dmStream); }},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's text; its
// fallback would be a dump of the struct's bytes.
void PrintTo(const TransferRow& row, std::ostream* os) { *os << row.what; }

class TransferTypeTable : public ::testing::TestWithParam<TransferRow> {};

TEST_P(TransferTypeTable, Conversation) {
  const TransferRow& row = GetParam();
  Script script{Send("220 Ready\r\n")};
  script.steps.insert(script.steps.end(), row.afterGreeting.begin(), row.afterGreeting.end());
  ScriptedFtpServer server(script);
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  // With login left on, opening the session would go on to send USER, for which no row has a step.
  ftp.SetAutoLogin(false);
  ftp.OpenSession();

  EXPECT_EQ(DescribeOutcome(RaisedMessage([&] { row.action(ftp); })), DescribeOutcome(row.error));
  if (row.check) row.check(ftp);
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
  std::vector<std::string> expected;
  // The expected commands come from the script itself: Reply and Expect each wait for one command,
  // while Close waits for none. {Expect("REST 1"), Close()} gives {"REST 1"}, so a QUIT or a
  // repeated command would show as a difference.
  for (const auto& step : row.afterGreeting) {
    if (step.kind == Step::Kind::Reply || step.kind == Step::Kind::Expect) expected.push_back(step.text);
  }
  EXPECT_EQ(server.Commands(), expected);
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, TransferTypeTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

TEST(TIdFTPTransferType, SetWithoutSessionIsAnnouncedByTheNextLogin) {
  TIdFTP ftp;
  ftp.SetTransferType(ftASCII);  // nothing to send to
  ftp.SetUsername("u");
  ScriptedFtpServer server(
      Conversation("S: 220 Ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE A\nS: 200 ok\nC: "
                   "SYST\nS: 215 UNIX\n"));
  quarvel::test::AimAt(ftp, server);
  ftp.OpenSession();
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
}

// A running transfer keeps its type: a work handler's change is ignored; the status handler that hears
// "Starting FTP transfer" comes before the data connection, so its change is announced before PASV.
TEST(TIdFTPTransferType, ChangesDuringARetrieval) {
  struct Case {
    const char* what;
    bool fromStatus;  // else from the work handler
    std::vector<std::string> commands;
    TIdFTPTransferType after;
  };
  const Case cases[] = {
      {"from the work handler: ignored", false, {"PASV", "RETR f"}, ftBinary},
      {"from the Starting FTP transfer status: announced first", true, {"TYPE A", "PASV", "RETR f"}, ftASCII},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps{Send("220 Ready\r\n")};
    // The TYPE A step stands before the passive listener and PASV, so a change announced any later
    // would not match the script.
    if (c.fromStatus) steps.push_back(Reply("TYPE A", "200 ok"));
    for (Step s : {OpenPassiveListener(), Expect("PASV"), Send227(), AcceptData(),
                   Reply("RETR f", "150 Opening"), SendData("hello"), CloseData(), Send("226 Done\r\n")}) {
      steps.push_back(s);
    }
    ScriptedFtpServer server{Script(steps)};
    TIdFTP ftp;
    quarvel::test::AimAt(ftp, server);
    ftp.SetAutoLogin(false);
    ftp.SetPassive(true);
    ftp.OpenSession();
    int workCalls = 0;
    if (c.fromStatus) {
      ftp.OnStatus = [&](TObject*, TIdStatus status, const std::string&) {
        if (status == ftpTransfer) ftp.SetTransferType(ftASCII);
      };
    } else {
      ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
        ++workCalls;
        // A live data connection shows that the change is tried in the middle of the transfer, not
        // before or after it.
        EXPECT_NE(ftp.DataConnection(), nullptr);
        ftp.SetTransferType(ftASCII);
      };
    }
    rtl::TMemoryStream data;
    ftp.RetrieveToStream("f", data);
    EXPECT_EQ(data.AsString(), "hello");
    if (!c.fromStatus) {
      // Without this check the case would also pass if the work handler never ran and so never
      // tried the change.
      EXPECT_GT(workCalls, 0);
    }
    EXPECT_EQ(ftp.TransferType(), c.after);
    ftp.CloseSession(false);
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), c.commands);
  }
}

}  // namespace
