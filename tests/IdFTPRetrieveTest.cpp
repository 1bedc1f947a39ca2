// Retrieval: statuses and event order, the Overwrite/Resume table with the restart probe, refused and
// failed transfers, the final reply, the abort (from a work handler and from another thread), the
// time-out and write errors, which transfers may skip the copy into the client, and the rule that the old
// local file stays intact until the new one is complete (also after an abort).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/rtl/Classes.h"
#include "support/FileSizeLimit.h"
#include "support/FtpTransferFixture.h"
#include "support/Loopback.h"
#include "support/Raised.h"
#include "support/ScriptedFtpServer.h"
#include "support/ShortWriteStream.h"

using namespace ftptest;

namespace {

using quarvel::test::AbortiveCloseResets;
using quarvel::test::MessageOf;
using quarvel::test::ShortWriteStream;

// The server's side of a passive request answered with the scripted listener's address.
Script Pasv() { return Script{Expect("PASV"), Send227()}; }

// "RETR f" answered with 150, `bytes` on the data connection, then the final reply.
Script Transfer(const std::string& bytes, const std::string& finalReply = "226 Transfer complete") {
  Script s{Reply("RETR f", "150 Opening data connection"), AcceptData()};
  if (!bytes.empty()) s.steps.push_back(SendData(bytes));
  s.steps.push_back(CloseData());
  s.steps.push_back(Send(finalReply + "\r\n"));
  return s;
}

TEST(RetrieveTest, StatusesAndEventOrder) {
  const std::string bytes(100000, 'q');
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() + Transfer(bytes));
  TIdFTP ftp;
  OpenClient(ftp, server);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(dest.AsString(), bytes);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV", "RETR f"}));
  EXPECT_EQ(log.WithoutProgress(),
            (std::vector<std::string>{"status:Starting FTP transfer", "create", "workbegin:0", "workend",
                                      "destroy", "status:Transfer complete"}));
  const std::vector<std::string> all = log.Entries();
  EXPECT_NE(std::find(all.begin(), all.end(), "work"), all.end());
}

TEST(RetrieveTest, ZeroLengthFile) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() + Transfer(""));
  TempDir dir;
  WriteFile(dir.File("out"), "older content");
  TIdFTP ftp;
  OpenClient(ftp, server);
  ftp.RetrieveToFile("f", dir.File("out"), true);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ReadFile(dir.File("out")), "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// Overwrite and Resume, with and without a restart-capable server.
struct FileCase {
  const char* name;
  bool overwrite = false;
  bool resume = false;
  bool restartCapable = false;
  bool localExists = false;
  std::vector<std::string> commands;  // after the login
  std::string result;                 // the local file afterwards ("<none>": no file)
  std::string error;                  // "" when the retrieval succeeds
};

class RetrieveFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(RetrieveFileTest, OverwriteAndResume) {
  const FileCase& c = GetParam();
  const std::string old(1000, 'o');
  Script script = Script{OpenPassiveListener()} + LoginScript();
  if (c.resume) {
    script.steps.push_back(Reply("REST 1", c.restartCapable ? "350 Restarting at 1" : "502 Not implemented"));
    script.steps.push_back(Reply("REST 0", c.restartCapable ? "350 Restarting at 0" : "502 Not implemented"));
  }
  if (c.error.empty()) {
    script.Then(Pasv());
    if (c.resume && c.restartCapable) script.steps.push_back(Reply("REST 1000", "350 Restarting at 1000"));
    script.Then(Transfer("new"));
  }
  ScriptedFtpServer server(script);
  TempDir dir;
  if (c.localExists) WriteFile(dir.File("out"), old);
  TIdFTP ftp;
  OpenClient(ftp, server);
  const std::string error =
      MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), c.overwrite, c.resume); });
  EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), c.commands));
  std::string expected = c.result;
  if (expected == "<old>") expected = old;
  if (expected == "<old>new") expected = old + "new";
  if (expected == "<none>") {
    EXPECT_TRUE(dir.Names().empty());
  } else {
    EXPECT_EQ(ReadFile(dir.File("out")), expected);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  }
}

const char* const kExists = "Destination file already exists.";

INSTANTIATE_TEST_SUITE_P(
    Table, RetrieveFileTest,
    ::testing::Values(
        // A longer old file leaves nothing behind.
        FileCase{.name = "OverwriteReplacesLongerFile",
                 .overwrite = true,
                 .localExists = true,
                 .commands = {"PASV", "RETR f"},
                 .result = "new",
                 .error = ""},
        FileCase{.name = "OverwriteCreatesFile",
                 .overwrite = true,
                 .commands = {"PASV", "RETR f"},
                 .result = "new",
                 .error = ""},
        FileCase{.name = "OverwriteAndResumeWithoutRestartOverwrites",
                 .overwrite = true,
                 .resume = true,
                 .localExists = true,
                 .commands = {"REST 1", "REST 0", "PASV", "RETR f"},
                 .result = "new",
                 .error = ""},
        FileCase{.name = "OverwriteAndResumeWithRestartRaises",
                 .overwrite = true,
                 .resume = true,
                 .restartCapable = true,
                 .localExists = true,
                 .commands = {"REST 1", "REST 0"},
                 .result = "<old>",
                 .error = kExists},
        FileCase{.name = "NeitherRaisesWithoutFile", .commands = {}, .result = "<none>", .error = kExists},
        FileCase{.name = "NeitherRaisesWithFile",
                 .localExists = true,
                 .commands = {},
                 .result = "<old>",
                 .error = kExists},
        FileCase{.name = "ResumeAppends",
                 .resume = true,
                 .restartCapable = true,
                 .localExists = true,
                 .commands = {"REST 1", "REST 0", "PASV", "REST 1000", "RETR f"},
                 .result = "<old>new",
                 .error = ""},
        FileCase{.name = "ResumeWithoutRestartRaises",
                 .resume = true,
                 .localExists = true,
                 .commands = {"REST 1", "REST 0"},
                 .result = "<old>",
                 .error = kExists}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The final reply: accepted codes end the retrieval normally; others raise with the server's text.
TEST(RetrieveTest, FinalReplyTable) {
  struct Row {
    std::string reply;
    std::string error;
  };
  const Row rows[] = {{"226 Transfer complete", "<no error>"},
                      {"225 Data connection open", "<no error>"},
                      {"250 Done", "<no error>"},
                      {"426 Connection closed; transfer aborted", "Connection closed; transfer aborted\r\n"},
                      {"451 Local error", "Local error\r\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                             Transfer("abc", row.reply));
    TIdFTP ftp;
    OpenClient(ftp, server);
    EventLog log;
    RecordEvents(ftp, log);
    rtl::TMemoryStream dest;
    EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), row.error);
    EXPECT_EQ(dest.AsString(), "abc");
    EXPECT_EQ(log.WithoutProgress().back(), "status:Transfer complete");
    EXPECT_EQ(server.Finish(), "");
  }
}

// A refused transfer command: the data connection is released, "Transfer aborted" is reported, no
// further reply is awaited (a wait would end in a time-out instead of the server's text).
TEST(RetrieveTest, RefusedRetrReportsAbortedAndReadsNoMore) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                           Script{Reply("RETR f", "550 No such file.")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  try {
    ftp.RetrieveToStream("f", dest);
    ADD_FAILURE() << "no error";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(std::string(e.what()), "No such file.\r\n");
    EXPECT_EQ(e.ReplyNumber(), 550);
  }
  EXPECT_EQ(ftp.DataConnection(), nullptr);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"status:Starting FTP transfer", "create", "destroy",
                                                     "status:Transfer aborted"}));
  EXPECT_EQ(server.Finish(), "");
}

// A data connection that cannot be opened ends the transfer at once: no final reply is awaited.
TEST(RetrieveTest, FailedDataConnectRaisesWithoutWaiting) {
  ScriptedFtpServer server(LoginScript() +
                           Script{Reply("PASV", "227 Entering Passive Mode (127,0,0,1,0,1)")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  EventLog log;
  RecordEvents(ftp, log);
  rtl::TMemoryStream dest;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = MessageOf([&] { ftp.RetrieveToStream("f", dest); });
  EXPECT_NE(error.find("Connection refused."), std::string::npos) << error;
  // Well within the 10 s reply wait: no final reply was awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(log.WithoutProgress().back(), "status:Transfer aborted");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV"}));
}

// The old file stays byte for byte when the retrieval fails at any stage, and no temporary file is left.
TEST(RetrieveTest, OldFileIntactAfterFailures) {
  struct Row {
    const char* stage;
    Script script;  // after the login
    std::string error;
    bool needsReset = false;  // the server resets the data connection
  };
  const Row rows[] = {
      {"refused RETR", Pasv() + Script{Reply("RETR f", "550 No such file.")}, "No such file.\r\n"},
      {"broken data connection",
       Pasv() + Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData("partial"), ResetData(),
                       Send("226 Transfer complete\r\n")},
       "Socket Error # 10054\r\nConnection reset by peer.", true},
      {"426 final reply", Pasv() + Transfer("partial", "426 Transfer aborted"), "Transfer aborted\r\n"},
      {"PASV refused", Script{Reply("PASV", "425 Cannot open passive connection")},
       "Cannot open passive connection\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    // Some systems (wine) turn an abortive close into a graceful one: no reset can be made there.
    if (row.needsReset && !AbortiveCloseResets()) continue;
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + row.script);
    TempDir dir;
    WriteFile(dir.File("out"), "old content");
    TIdFTP ftp;
    OpenClient(ftp, server);
    EXPECT_EQ(MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), true); }), row.error);
    EXPECT_EQ(ReadFile(dir.File("out")), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    EXPECT_EQ(server.Finish(), "");
  }
}

// After a failed retrieval the conversation is never out of step: a reply that the failure left behind
// (a late answer after a time-out, the final reply after a failing release) never answers the next
// command. A time-out ends the session ("Connection Closed Gracefully." for the next command); otherwise
// the next command gets its own reply.
TEST(RetrieveTest, NextCommandAfterAFailureGetsItsOwnReply) {
  struct Row {
    const char* what;
    bool passive;
    int readTimeout;
    std::function<void(TIdFTP&)> configure;
    Script script;  // after the login
    std::string error;
    std::string nextError;                 // of "NOOP" (200 expected)
    std::function<void(TIdFTP&)> andThen;  // more of the conversation after "NOOP"
    std::vector<std::string> commands;     // after the login, PORT masked
  };
  const Row rows[] = {
      {"active: the server's 425 comes after Accept timed out",
       false,
       300,
       nullptr,
       Script{ExpectPrefix("PORT "), Send("200 PORT ok\r\n"), Reply("RETR f", "150 Opening data connection"),
              Delay(1500), Send("425 Can't open data connection.\r\n"), ExpectClosed()},
       "Accept timed out.",
       "Connection Closed Gracefully.",
       nullptr,
       {"PORT 127,0,0,1,*,*", "RETR f"}},
      {"passive: the 150 comes after Read Timeout",
       true,
       300,
       nullptr,
       Pasv() +
           Script{Expect("RETR f"), Delay(1500), Send("150 Opening data connection\r\n"), ExpectClosed()},
       "Read Timeout",
       "Connection Closed Gracefully.",
       nullptr,
       {"PASV", "RETR f"}},
      {"OnDataChannelDestroy raising: the 226 is read, the connection released",
       true,
       2000,
       [](TIdFTP& ftp) {
         ftp.OnDataChannelDestroy = [](TObject*, TIdTCPConnection*) { throw EIdException("handler failed"); };
       },
       Pasv() + Transfer("abc") + Script{Reply("NOOP", "200 NOOP ok"), Reply("TYPE A", "200 Type set to A")},
       "handler failed",
       "<no error>",
       [](TIdFTP& ftp) {
         EXPECT_EQ(ftp.DataConnection(), nullptr);
         ftp.SetTransferType(ftASCII);  // no transfer is running: sent at once
       },
       {"PASV", "RETR f", "NOOP", "TYPE A"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + row.script);
    TIdFTP ftp;
    if (row.configure) row.configure(ftp);
    OpenClient(ftp, server, row.passive);
    ftp.SetReadTimeout(row.readTimeout);
    rtl::TMemoryStream dest;
    EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), row.error);
    EXPECT_EQ(MessageOf([&] { ftp.SendCommand("NOOP", {200}); }), row.nextError);
    if (row.andThen) row.andThen(ftp);
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(MaskPorts(server.Commands()), Join(LoginCommands(), row.commands));
  }
}

// A disk that cannot take the bytes: the local file named with the system's reason, the old file intact,
// no temporary file left.
TEST(RetrieveTest, FullDiskKeepsOldFile) {
  const std::string bytes(300000, 'z');
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                           Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData(bytes, true),
                                  Send("226 Transfer complete\r\n")});
  TempDir dir;
  WriteFile(dir.File("out"), "old content");
  TIdFTP ftp;
  OpenClient(ftp, server);
  std::string error;
  {
    FileSizeLimit limit(100000);
    if (!limit.Active()) GTEST_SKIP() << "no file-size limit on this system";
    error = MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), true); });
  }
  EXPECT_EQ(error, "Cannot write file \"" + rtl::ExpandFileName(dir.File("out")) + "\". " +
                       rtl::SysErrorMessage(EFBIG));
  EXPECT_EQ(ReadFile(dir.File("out")), "old content");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
  EXPECT_EQ(server.Finish(), "");
}

TEST(RetrieveTest, ShortWritingStreamRaisesStreamWriteError) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                           Script{Reply("RETR f", "150 Opening"), AcceptData(),
                                  SendData(std::string(200000, 'w'), true),
                                  Send("226 Transfer complete\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  ShortWriteStream dest(50000);
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "Stream write error");
  EXPECT_EQ(server.Finish(), "");
}

// TransferTimeout bounds each wait for data: a server that stalls gives "Read Timeout" with the bytes
// received so far in the destination. The data connection is released while that failure is handled:
// OnDataChannelDestroy can tell (the updater shortens its wait for the final reply then).
TEST(RetrieveTest, TransferTimeoutRaisesReadTimeout) {
  ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                           Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData("ab"),
                                  ExpectDataClosed(), Send("226 Transfer complete\r\n")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  ftp.SetTransferTimeout(200);
  bool releasedInFailure = false;
  ftp.OnDataChannelDestroy = [&](TObject*, TIdTCPConnection*) {
    releasedInFailure = std::current_exception() != nullptr;
  };
  rtl::TMemoryStream dest;
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "Read Timeout");
  EXPECT_EQ(dest.AsString(), "ab");
  EXPECT_TRUE(releasedInFailure);
  EXPECT_EQ(server.Finish(), "");
}

TEST(RetrieveTest, NotConnectedReportsStartThenRaises) {
  TempDir dir;
  WriteFile(dir.File("out"), "old content");
  TIdFTP ftp;
  EventLog log;
  RecordEvents(ftp, log);
  ftp.SetPassive(true);
  EXPECT_EQ(MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), true); }), "Not connected.");
  EXPECT_EQ(log.Entries(), std::vector<std::string>{"status:Starting FTP transfer"});
  EXPECT_EQ(ReadFile(dir.File("out")), "old content");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
}

// A local path that cannot take the file (a missing folder, a directory) fails before any command,
// naming that path and giving the system's reason.
TEST(RetrieveTest, UnusableLocalPathFailsBeforeAnyCommand) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  for (const std::string& path : {dir.File("missing") + "/out", dir.File("sub")}) {
    SCOPED_TRACE(path);
    ScriptedFtpServer server(LoginScript());
    TIdFTP ftp;
    OpenClient(ftp, server);
    const std::string error = MessageOf([&] { ftp.RetrieveToFile("f", path, true); });
    const std::string prefix = "Cannot create file \"" + rtl::ExpandFileName(path) + "\". ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_GT(error.size(), prefix.size());  // the system's text
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), LoginCommands());
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
}

// AbortTransfer from a work handler: "ABOR" goes out, the data connection closes, the abort replies
// are read and the retrieval returns without an error, ending with "Transfer aborted".
TEST(RetrieveTest, AbortFromWorkHandler) {
  const std::vector<std::string> replies[] = {
      {"426 Transfer aborted", "226 Abort successful"},
      {"226 Transfer complete", "225 Nothing to abort"},
      {"225 Nothing to abort"},
  };
  for (const auto& abortReplies : replies) {
    SCOPED_TRACE(abortReplies.front());
    std::string answer;
    for (const std::string& r : abortReplies) answer += r + "\r\n";
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                             Script{Reply("RETR f", "150 Opening"), AcceptData(),
                                    SendData(std::string(200000, 'a'), true), Expect("ABOR"), Send(answer)});
    TIdFTP ftp;
    OpenClient(ftp, server);
    EventLog log;
    RecordEvents(ftp, log);
    bool aborted = false;
    ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
      if (!aborted) {
        aborted = true;
        ftp.AbortTransfer();
      }
    };
    rtl::TMemoryStream dest;
    EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "<no error>");
    EXPECT_TRUE(ftp.TransferAbortRequested());
    EXPECT_GT(dest.Size(), 0);
    EXPECT_EQ(log.WithoutProgress(),
              (std::vector<std::string>{"status:Starting FTP transfer", "create", "workbegin:0", "workend",
                                        "destroy", "status:Transfer complete", "status:Transfer aborted"}));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV", "RETR f", "ABOR"}));
  }
}

// AbortTransfer from another thread wakes the retrieval blocked on a silent data connection (no
// TransferTimeout), and the retrieval ends as aborted, without an error. The server sends more than one
// piece (32 KiB) so that a progress report shows the transfer under way.
TEST(RetrieveTest, AbortFromAnotherThread) {
  const std::string bytes(40000, 't');
  const Script script = Script{OpenPassiveListener()} + LoginScript() + Pasv() +
                        Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData(bytes), Expect("ABOR"),
                               Send("426 Transfer aborted\r\n226 Abort successful\r\n")};
  ScriptedFtpServer server(script);
  TIdFTP ftp;
  OpenClient(ftp, server);
  EventLog log;
  RecordEvents(ftp, log);
  std::mutex mutex;
  std::condition_variable cv;
  int64_t received = 0;
  std::string abortError = "<not called>";
  ftp.OnWork = [&](TObject*, TWorkMode, int64_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    received = count;
    cv.notify_all();
  };
  int64_t receivedBeforeAbort = 0;
  std::thread aborter([&] {
    // The abort comes while the transfer is under way: the reader has taken bytes in and the server has
    // sent them all and now waits for the ABOR, the data connection still open.
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return received > 0; })) return;
    lock.unlock();
    if (!server.WaitForSteps(script.steps.size() - 2, 10000)) return;
    lock.lock();
    receivedBeforeAbort = received;
    lock.unlock();
    abortError = MessageOf([&] { ftp.AbortTransfer(); });
  });
  rtl::TMemoryStream dest;
  const std::string error = MessageOf([&] { ftp.RetrieveToStream("f", dest); });
  aborter.join();
  EXPECT_EQ(abortError, "<no error>");
  EXPECT_EQ(error, "<no error>");
  // What arrived before the abort is kept (how much of the rest was read first depends on the timing).
  const std::string got = dest.AsString();
  EXPECT_GE(static_cast<int64_t>(got.size()), receivedBeforeAbort);
  EXPECT_GT(receivedBeforeAbort, 0);
  EXPECT_EQ(got, bytes.substr(0, got.size()));
  EXPECT_EQ(log.WithoutProgress().back(), "status:Transfer aborted");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"PASV", "RETR f", "ABOR"}));
}

// RetrieveToFile with Overwrite, aborted before "RETR" (from OnDataChannelCreate), from a work handler
// and from another thread: the retrieval raises "Transfer aborted", the old file stays byte for byte
// and the temporary file is gone.
TEST(RetrieveTest, AbortKeepsOldFile) {
  enum class Where { DataChannelCreate, WorkHandler, OtherThread };
  const Script abortReplies{Reply("ABOR", "426 Transfer aborted\r\n226 Abort successful")};
  struct Row {
    const char* name;
    Where where;
    Script script;  // after the login
    std::vector<std::string> commands;
  };
  const Row rows[] = {
      {"OnDataChannelCreate",
       Where::DataChannelCreate,
       Pasv() + Script{Reply("ABOR", "225 No transfer to abort")},
       {"PASV", "ABOR"}},
      {"OnWork",
       Where::WorkHandler,
       Pasv() +
           Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData(std::string(200000, 'n'), true)} +
           abortReplies,
       {"PASV", "RETR f", "ABOR"}},
      // The server keeps the data connection open: only the abort can end the transfer.
      {"another thread",
       Where::OtherThread,
       Pasv() + Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData(std::string(40000, 'n'))} +
           abortReplies,
       {"PASV", "RETR f", "ABOR"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + row.script);
    TempDir dir;
    WriteFile(dir.File("out"), "old content");
    TIdFTP ftp;
    OpenClient(ftp, server);
    std::mutex mutex;
    std::condition_variable cv;
    bool working = false;
    std::thread aborter;
    if (row.where == Where::DataChannelCreate) {
      ftp.OnDataChannelCreate = [&](TObject*, TIdTCPConnection*) { ftp.AbortTransfer(); };
    } else if (row.where == Where::WorkHandler) {
      ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
        if (!working) {
          working = true;
          ftp.AbortTransfer();
        }
      };
    } else {
      ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
        std::lock_guard<std::mutex> lock(mutex);
        working = true;
        cv.notify_all();
      };
      aborter = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (cv.wait_for(lock, std::chrono::seconds(3), [&] { return working; })) {
          lock.unlock();
          ftp.AbortTransfer();
        }
      });
    }
    const std::string error = MessageOf([&] { ftp.RetrieveToFile("f", dir.File("out"), true); });
    if (aborter.joinable()) aborter.join();
    EXPECT_EQ(error, "Transfer aborted");
    EXPECT_EQ(ReadFile(dir.File("out")), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), Join(LoginCommands(), row.commands));
  }
}

// Without a running transfer AbortTransfer sends "ABOR" and reads one reply, whatever its code.
TEST(RetrieveTest, AbortWithoutTransferReadsOneReply) {
  ScriptedFtpServer server(LoginScript() +
                           Script{Reply("ABOR", "502 Not implemented"), Reply("NOOP", "200 OK")});
  TIdFTP ftp;
  OpenClient(ftp, server);
  ftp.AbortTransfer();
  EXPECT_FALSE(ftp.TransferAbortRequested());
  EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200);  // the conversation is still in step
  EXPECT_EQ(server.Finish(), "");
}

// A binary transfer may go from the data socket straight into the file; a text transfer passes through
// the client. Both deliver the bytes as sent, a large file included.
TEST(RetrieveTest, OnlyBinaryTransfersMayGoStraightIntoTheFile) {
  struct Row {
    const char* name;
    TIdFTPTransferType type;
    Script typeChange;
    bool direct;
  };
  const Row rows[] = {
      {"binary", ftBinary, Script{}, true},
      {"text", ftASCII, Script{Reply("TYPE A", "200 Type set to A")}, false},
  };
  std::string bytes(3'000'000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 509) & 0xff);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + row.typeChange + Pasv() +
                             Transfer(bytes));
    TempDir dir;
    WriteFile(dir.File("out"), "old content");
    TIdFTP ftp;
    OpenClient(ftp, server);
    ftp.SetTransferType(row.type);
    bool direct = !row.direct;
    ftp.OnDataChannelCreate = [&](TObject*, TIdTCPConnection* connection) {
      direct = connection->IOHandler()->DirectFileReceive();
    };
    ftp.RetrieveToFile("f", dir.File("out"), true);
    EXPECT_EQ(direct, row.direct);
    EXPECT_TRUE(ReadFile(dir.File("out")) == bytes);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    EXPECT_EQ(server.Finish(), "");
  }
}

}  // namespace
