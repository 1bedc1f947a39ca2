// ftpfetch --retry against the scripted server: a data connection cut half-way is continued with
// "REST" in a new session (the file byte-identical, only the rest sent again); a refused session is
// retried with the server's text shown; a final failure ends the run at once; without --retry nothing
// is retried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpfetchRun.h"
#include "support/RandomBytes.h"

using namespace ftptest;

namespace {

// The server's side of one session that logs in and answers "SIZE".
Script SizedLogin(const std::string& name, size_t size) {
  return Script{OpenPassiveListener()} + LoginScript() +
         Script{Reply("SIZE " + name, "213 " + std::to_string(size))};
}

struct CutRow {
  const char* name;
  size_t size;
  std::string endOfCut;   // the server's reply after it ended the data connection early
  bool toStandardOutput;  // -o -: a retry continues after the bytes already written out
};

// The first session sends half the file and ends its data connection; the retry resumes after the bytes
// already received. Both ends of a cut: a 426, and a 226 that claims the transfer complete.
TEST(FtpfetchRetryTest, CutTransferResumesWithRest) {
  const std::vector<CutRow> rows = {
      {"426 after the cut", 64u << 20, "426 Connection closed; transfer aborted.", false},
      {"226 after the cut", 300007, "226 Transfer complete.", false},
      {"to standard output", 300007, "426 Connection closed; transfer aborted.", true},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = RandomBytes(row.size, row.size);
    const size_t half = row.size / 2;
    ScriptedFtpServer server(
        SizedLogin("f.bin", row.size) +
        Script{Expect("PASV"), Send227(), Reply("RETR f.bin", "150 Opening"), AcceptData(),
               SendData(bytes.substr(0, half)), CloseData(), Send(row.endOfCut + "\r\n"),
               Reply("QUIT", "221 Goodbye"), AcceptControl()} +
        SizedLogin("f.bin", row.size) +
        Script{Reply("REST 1", "350 Restarting at 1"), Reply("REST 0", "350 Restarting at 0"), Expect("PASV"),
               Send227(), Reply("REST " + std::to_string(half), "350 Restarting at " + std::to_string(half)),
               Reply("RETR f.bin", "150 Opening"), AcceptData(), SendData(bytes.substr(half)), CloseData(),
               Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
    TempDir dir;
    const ProcessResult r = RunFtpfetch(
        {"--retry", "3", "--no-progress", "-o", row.toStandardOutput ? "-" : "out.bin", Url(server, "f.bin")},
        dir.File(""), {"FTP_PASSWORD=p"}, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Finish(), "");
    if (row.toStandardOutput) {
      EXPECT_TRUE(r.out == bytes);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(ReadFile(dir.File("out.bin")) == bytes);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bin"}) << "no partial file is left";
    }
    EXPECT_NE(r.err.find("(attempt 2 of 4)"), std::string::npos) << r.err;
  }
}

struct RunRow {
  const char* name;
  std::vector<std::string> options;
  Script script;
  int exitCode;
  std::vector<std::string> errLines;  // the lines of stderr, each starting with this text
};

Script RefusedSession() {
  return Script{Send("421 Too many users, try later.\r\n"), Reply("QUIT", "221 Goodbye."), AcceptControl()};
}

TEST(FtpfetchRetryTest, RetriesOnlyTransientFailuresWhenAsked) {
  const std::string bytes = RandomBytes(10000, 5);
  const Script served = RetrieveScript("f", bytes);
  const std::vector<RunRow> rows = {
      {"refused once, then served",
       {"--retry", "2"},
       RefusedSession() + served,
       0,
       {"ftpfetch: Too many users, try later. Retrying in "}},
      {"refused without --retry",
       {},
       Script{Send("421 Too many users, try later.\r\n"), Reply("QUIT", "221 Goodbye.")},
       1,
       {"ftpfetch: Too many users, try later."}},
      {"refused more often than retried",
       {"--retry", "1"},
       RefusedSession() + Script{Send("421 Too many users, try later.\r\n"), Reply("QUIT", "221 Goodbye.")},
       1,
       {"ftpfetch: Too many users, try later. Retrying in ", "ftpfetch: Too many users, try later."}},
      {"password refused",
       {"--retry", "5"},
       Script{Send("220 ready\r\n"), Reply("USER u", "331 Password required"),
              Reply("PASS p", "530 Login incorrect."), Reply("QUIT", "221 Goodbye")},
       1,
       {"ftpfetch: Login incorrect."}},
      {"no such file",
       {"--retry", "5"},
       Script{OpenPassiveListener()} + LoginScript() +
           Script{Reply("SIZE f", "550 No such file"), Expect("PASV"), Send227(),
                  Reply("RETR f", "550 No such file"), Reply("QUIT", "221 Goodbye")},
       1,
       {"ftpfetch: No such file"}},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(row.script);
    TempDir dir;
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"--no-progress", Url(server, "f")});
    const ProcessResult r = RunFtpfetch(args, dir.File(""), {"FTP_PASSWORD=p"});
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(server.Finish(), "");
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.err.size();) {
      const size_t end = r.err.find('\n', at);
      lines.push_back(r.err.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? r.err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), row.errLines.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(row.errLines[i], 0), 0u) << lines[i];
    if (row.exitCode == 0) {
      EXPECT_TRUE(ReadFile(dir.File("f")) == bytes);
    } else {
      EXPECT_EQ(dir.Names(), std::vector<std::string>{});
    }
  }
}

}  // namespace
