// The size a server announces in its reply to the transfer command: read from the reply's text with no
// command of its own, carried by TransferSize() and by the work-begin event as its maximum; unknown
// (-1, maximum 0) when the reply names none or a number that does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/rtl/Classes.h"
#include "support/FtpTransferFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;

namespace {

TEST(TransferSizeTest, ReadFromTheTransferReply) {
  struct Row {
    std::string reply;  // to "RETR f"
    int64_t size;
  };
  const Row rows[] = {
      {"150 Opening BINARY mode data connection for f (3 bytes).", 3},
      {"150 Opening BINARY mode data connection for f (1073741824 bytes).", 1073741824},
      {"125 Data connection already open; transfer starting (9223372036854775807 bytes)",
       9223372036854775807},
      {"150 Opening ASCII mode data connection for f (0 bytes)", 0},
      {"150 Opening data connection for (x) (2 bytes) (77 bytes).", 77},  // the last group counts
      {"150 (007 bytes)", 7},
      {"150-Opening data connection for f\r\n150 (12 bytes)", 12},  // any line of the reply
      // No size: the words servers commonly use without one, and groups that are not a plain count.
      {"150 File status okay. About to open data connection.", -1},
      {"125 Data connection already open. Transfer starting.", -1},
      {"150 Opening data connection for f (12 Bytes)", -1},
      {"150 Opening data connection for f ( 12 bytes)", -1},
      {"150 Opening data connection for f (-12 bytes)", -1},
      {"150 Opening data connection for f (+12 bytes)", -1},
      {"150 Opening data connection for f (0x12 bytes)", -1},
      {"150 Opening data connection for f (1 2 bytes)", -1},
      {"150 Opening data connection for f 12 bytes)", -1},
      {"150 Opening data connection for f ( bytes)", -1},
      {"150 Opening data connection for f (12 bytes", -1},
      {"150 Opening data connection for f (9223372036854775808 bytes)", -1},
      {"150 Opening data connection for f (99999999999999999999999999999999 bytes)", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                             Script{Expect("PASV"), Send227(), Reply("RETR f", row.reply), AcceptData(),
                                    SendData("abc"), CloseData(), Send("226 Transfer complete\r\n")});
    TIdFTP ftp;
    OpenClient(ftp, server);
    EventLog log;
    RecordEvents(ftp, log);
    rtl::TMemoryStream dest;
    ftp.RetrieveToStream("f", dest);
    EXPECT_EQ(dest.AsString(), "abc");
    EXPECT_EQ(ftp.TransferSize(), row.size);
    const std::vector<std::string> events = log.WithoutProgress();
    EXPECT_NE(
        std::find(events.begin(), events.end(), "workbegin:" + std::to_string(row.size < 0 ? 0 : row.size)),
        events.end());
    EXPECT_EQ(server.Finish(), "");
    // Nothing beyond the transfer's own commands went on the wire.
    EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV", "RETR f"}));
  }
}

// Each transfer starts unknown: a size from an earlier reply never carries over, also not to a
// transfer the server refuses; active mode reads it the same way.
TEST(TransferSizeTest, EachTransferStartsUnknown) {
  ScriptedFtpServer server(
      Script{OpenPassiveListener()} + LoginScript() +
      Script{Expect("PASV"), Send227(), Reply("RETR f", "150 Opening (3 bytes)"), AcceptData(),
             SendData("abc"), CloseData(), Send("226 Done\r\n"), OpenPassiveListener(), Expect("PASV"),
             Send227(), Reply("RETR f", "550 No such file"), ExpectPrefix("PORT "), Send("200 PORT ok\r\n"),
             ConnectBack(), Reply("RETR f", "150 Opening (5 bytes)"), SendData("abcde"), CloseData(),
             Send("226 Done\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  EXPECT_EQ(ftp.TransferSize(), -1);
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(ftp.TransferSize(), 3);
  EXPECT_THROW(ftp.RetrieveToStream("f", dest), std::exception);
  EXPECT_EQ(ftp.TransferSize(), -1);
  ftp.SetPassive(false);
  EventLog log;
  RecordEvents(ftp, log);
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(dest.AsString(), "abcde");
  EXPECT_EQ(ftp.TransferSize(), 5);
  const std::vector<std::string> events = log.WithoutProgress();
  EXPECT_NE(std::find(events.begin(), events.end(), "workbegin:5"), events.end());
  EXPECT_EQ(server.Finish(), "");
}

// A resumed transfer: servers announce the whole file after "REST"; the work-begin maximum is what the
// transfer brings.
TEST(TransferSizeTest, ResumedTransferBringsTheRest) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Reply("REST 1", "350 Restarting at 1"),
                                  Reply("REST 0", "350 Restarting at 0"), Expect("PASV"), Send227(),
                                  Reply("REST 4", "350 Restarting at 4"),
                                  Reply("RETR f", "150 Opening BINARY mode data connection for f (7 bytes)."),
                                  AcceptData(), SendData("efg"), CloseData(), Send("226 Done\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  dest.WriteBuffer("abcd", 4);
  ftp.RetrieveToStream("f", dest, true);
  EXPECT_EQ(dest.AsString(), "abcdefg");
  EXPECT_EQ(ftp.TransferSize(), 7);
  const std::vector<std::string> events = log.WithoutProgress();
  EXPECT_NE(std::find(events.begin(), events.end(), "workbegin:3"), events.end());
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
