// How a retrieval ends when something is wrong with it although the server says otherwise: a binary
// file of another size than announced (CheckTransferSize), and a local cause (the disk full) that the
// server's 426 about the broken transfer does not replace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "support/FtpTransferFixture.h"
#include "support/Raised.h"
#include "support/ScriptedFtpServer.h"
#include "support/ShortWriteStream.h"

using namespace ftptest;

namespace {

using quarvel::test::MessageOf;

Script Transfer(const std::string& transferReply, const std::string& bytes, const std::string& finalReply) {
  return Script{Expect("PASV"),  Send227(),   Reply("RETR f", transferReply), AcceptData(),
                SendData(bytes), CloseData(), Send(finalReply + "\r\n")};
}

TEST(TransferCheckTest, BinaryFileOfAnotherSizeThanAnnounced) {
  struct Row {
    const char* what;
    bool check;
    int64_t known;  // KnownFileSize
    std::string transferReply;
    std::string error;  // empty: the file is replaced
  };
  const Row rows[] = {
      {"one byte short of the reply to RETR", true, -1, "150 Opening (4 bytes)", "f: received 3 of 4 bytes"},
      {"one byte more than the reply to RETR", true, -1, "150 Opening (2 bytes)", "f: received 3 of 2 bytes"},
      {"short of the known size", true, 4, "150 Opening", "f: received 3 of 4 bytes"},
      {"the known size comes first", true, 3, "150 Opening (99 bytes)", ""},
      {"nothing announced", true, -1, "150 Opening", ""},
      {"not checked", false, 4, "150 Opening (4 bytes)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                             Transfer(row.transferReply, "abc", "226 Transfer complete"));
    TempDir dir;
    WriteFile(dir.File("out"), "old");
    TIdFTP ftp;
    OpenClient(ftp, server);
    ftp.SetCheckTransferSize(row.check);
    ftp.SetKnownFileSize(row.known);
    const std::string error = MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), true); });
    EXPECT_EQ(server.Finish(), "");
    if (row.error.empty()) {
      EXPECT_EQ(error, "<no error>");
      EXPECT_EQ(ReadFile(dir.File("out")), "abc");
    } else {
      EXPECT_EQ(error, row.error);
      EXPECT_EQ(ReadFile(dir.File("out")), "old");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  }
}

// The destination cannot take the bytes and the server then answers 426: the error is the write error,
// the cause the user can act on; without a local cause the 426 text stays the error.
TEST(TransferCheckTest, LocalCauseOutlivesTheServersReply) {
  const std::string bytes(200000, 'w');
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() +
                           Script{Expect("PASV"), Send227(), Reply("RETR f", "150 Opening"), AcceptData(),
                                  SendData(bytes, true),
                                  Send("426 Connection closed; transfer aborted\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  quarvel::test::ShortWriteStream dest(50000);
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "Stream write error");
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
