// Tests of the update window and the update run: the stored settings the program carries, the order of
// the run against a scripted FTP server, what the user sees for each failure, the once-only activation,
// the application title and the exit code. The window system is the UI test double.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/component/StoredSettings.h"
#include "platform/net/IdException.h"
#include "platform/net/Socket.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/TestUi.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestPaths.h"
#include "updater/FormResource.h"
#include "updater/LocalPath.h"
#include "updater/Unit1.h"

namespace {

namespace fs = std::filesystem;
using ftptest::AcceptData;
using ftptest::CloseData;
using ftptest::Conversation;
using ftptest::OpenPassiveListener;
using ftptest::Reply;
using ftptest::Script;
using ftptest::ScriptedFtpServer;
using ftptest::Send;
using ftptest::Send227;
using ftptest::SendData;
using TBox = ui::testing::TTestUi::TBox;

const char kPassword[] = "Pw3x9Kq";
const char kTitle[] = "Quarvelupdate";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The launcher the server hands out: every byte value, more than one network read.
std::string DemoLauncher() {
  std::string bytes = "MZ";
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// Greeting, login and the steps after it, as the client speaks them with the window's settings.
Script LoginConversation() {
  return Conversation(std::string(R"(
    S: 220 Quarvel test server
    C: USER Quarvel
    S: 331 Password required for Quarvel
    C: PASS )") + kPassword +
                      R"(
    S: 230 User Quarvel logged in
    C: FEAT
    S: 211 No features
    C: TYPE I
    S: 200 Type set to I
    C: SYST
    S: 215 UNIX Type: L8
  )");
}

// The passive retrieval of `bytes` as `name`, with the final reply `final` (CR LF added).
Script RetrieveConversation(const std::string& bytes, const std::string& final = "226 Transfer complete",
                            const std::string& name = "runquarvel.exe") {
  return Script{OpenPassiveListener(),
                Reply("PASV", ""),
                Send227(),
                Reply("RETR " + name, "150 Opening BINARY mode data connection for " + name),
                AcceptData(),
                SendData(bytes),
                CloseData(),
                Send(final + "\r\n")};
}

// The signature test vectors (made with the OpenSSL command line): a launcher, the publisher's public key
// and signatures.
std::string SignatureData(const std::string& name) {
  return ReadFile(fs::path(quarvel::test::TestDataDir()) / "signature" / name);
}

Script QuitConversation() { return Conversation("C: QUIT\nS: 221 Goodbye"); }

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    drive_ = fs::temp_directory_path() / ("quarvel-drive-c-" + std::to_string(random()));
    fs::create_directories(drive_ / "quarvel");
    SetDriveCDirectoryForTests(drive_.string());
    ui_.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
  }
  void TearDown() override {
    SetDriveCDirectoryForTests("");
    std::error_code ignored;
    fs::remove_all(drive_, ignored);
  }

  fs::path LocalFile() const { return drive_ / "quarvel" / "runquarvel.exe"; }

  // Creates Form1 from the program's stored settings, aimed at `server`. Without retries unless asked:
  // most tests here are about what one attempt does and shows.
  void CreateForm(const std::string& host, int port, int retries = 0) {
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Form1->UpdateRetries(), kUpdateRetries);
    Form1->SetUpdateRetries(retries);
    Form1->IdFTP1->SetHost(host);
    Form1->IdFTP1->SetPort(port);
    Form1->IdFTP1->SetPassword(kPassword);
  }
  void CreateForm(const ScriptedFtpServer& server, int retries = 0) {
    CreateForm(server.Host(), server.Port(), retries);
  }

  ui::testing::TTestUi ui_;
  fs::path drive_;
};

TEST_F(UpdateRunTest, RunsOnceInOrderAndEndsWithTheCompletionMessage) {
  const std::string launcher = DemoLauncher();
  const Script script = LoginConversation() + RetrieveConversation(launcher) + QuitConversation() +
                        Script{ftptest::ExpectClosed()};
  ScriptedFtpServer server(script);
  WriteFile(LocalFile(), "old launcher");
  CreateForm(server);

  // While the completion message is open, the session has already been closed and the file is complete.
  std::vector<std::string> commandsAtMessage;
  bool connectedAtMessage = true;
  bool serverSawCloseAtMessage = false;
  std::string fileAtMessage;
  ui_.SetOnBox([&](const TBox&) {
    commandsAtMessage = server.Commands();
    connectedAtMessage = Form1->IdFTP1->IsConnected();
    serverSawCloseAtMessage = server.WaitForSteps(script.steps.size(), 1000);
    fileAtMessage = ReadFile(LocalFile());
  });
  const int exitCode = Application->Run();

  EXPECT_EQ(server.Finish(), "");
  const std::vector<std::string> expected{"USER Quarvel",
                                          std::string("PASS ") + kPassword,
                                          "FEAT",
                                          "TYPE I",
                                          "SYST",
                                          "PASV",
                                          "RETR runquarvel.exe",
                                          "QUIT"};
  EXPECT_EQ(server.Commands(), expected);
  EXPECT_EQ(commandsAtMessage, expected);
  EXPECT_FALSE(connectedAtMessage);
  EXPECT_TRUE(serverSawCloseAtMessage);
  EXPECT_TRUE(fileAtMessage == launcher) << "file at the message has " << fileAtMessage.size() << " bytes";
  EXPECT_TRUE(ReadFile(LocalFile()) == launcher);
  EXPECT_EQ(ui_.Log(),
            (std::vector<std::string>{"show Form1 normal", "activate Form1",
                                      std::string("information ") + kTitle + ": " + kCompletionMessage,
                                      "terminate", "destroy Form1"}));
  EXPECT_EQ(exitCode, 0);
}

// One row of the failure table: what the server does (or where the client connects) and the error box.
struct FailureCase {
  const char* name;
  std::function<Script()> script;
  std::function<std::string(const UpdateRunTest&)> expectedText;
  std::vector<std::string> commands;  // what the server must have received
};

std::string Fixed(const std::string& text) { return text; }

TEST_F(UpdateRunTest, EachFailureShowsItsMessageAndKeepsTheWindowOpen) {
  const std::string loginCommands[] = {"USER Quarvel", std::string("PASS ") + kPassword, "FEAT", "TYPE I",
                                       "SYST"};
  std::vector<std::string> afterLogin(std::begin(loginCommands), std::end(loginCommands));
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = afterLogin;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string longLine(20000, 'x');
  const FailureCase cases[] = {
      {"greeting other than 220",
       [] { return Conversation("S: 421 Too many users, try again later\nC: QUIT\nS: 221 Bye"); },
       [](const UpdateRunTest&) { return Fixed("Too many users, try again later\r\n"); },
       {"QUIT"}},
      {"login refused",
       [] {
         return Conversation(std::string("S: 220 Hi\nC: USER Quarvel\nS: 331 Password required\nC: PASS ") +
                             kPassword + "\nS: 530 Login incorrect.\nC: QUIT\nS: 221 Bye");
       },
       [](const UpdateRunTest&) { return Fixed("Login incorrect.\r\n"); },
       {"USER Quarvel", std::string("PASS ") + kPassword, "QUIT"}},
      {"remote file missing",
       [] {
         return LoginConversation() +
                Script{OpenPassiveListener(), Reply("PASV", ""), Send227(),
                       Reply("RETR runquarvel.exe", "550 runquarvel.exe: No such file or directory")};
       },
       [](const UpdateRunTest&) { return Fixed("runquarvel.exe: No such file or directory\r\n"); },
       with({"PASV", "RETR runquarvel.exe"})},
      {"server closes the control connection",
       [] {
         return LoginConversation() + Script{ftptest::Expect("PASV"), ftptest::Close()};
       },
       [](const UpdateRunTest&) { return Fixed("Connection Closed Gracefully."); }, with({"PASV"})},
      {"reply line over the limit",
       [longLine] {
         return Script{Send("220 " + longLine + "\r\n"), ftptest::Expect("QUIT")};
       },
       [](const UpdateRunTest&) { return Fixed("Max line length exceeded."); },
       {"QUIT"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    ScriptedFtpServer server(c.script());
    bool closedAfterBox = false;
    ui.WhileRunning([&] {
      // The window stays open after the box; the user closes it.
      closedAfterBox = Form1 != nullptr && Form1->Visible();
      ui.UserClose(*Application->MainForm());
    });
    CreateForm(server);
    const int exitCode = Application->Run();
    server.Finish();
    EXPECT_EQ(server.Commands(), c.commands);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].Kind, TBox::Error);
    EXPECT_EQ(ui.Boxes()[0].Caption, kTitle);
    EXPECT_EQ(ui.Boxes()[0].Text, c.expectedText(*this));
    EXPECT_TRUE(closedAfterBox);
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(exitCode, 1);
  }
}

TEST_F(UpdateRunTest, RefusedAndUnresolvedConnectionsShowTheSocketError) {
  // A port that nothing listens on: bound once, released.
  int freePort = 0;
  {
    ftptest::ServerOptions options;
    options.acceptOnStart = false;
    ScriptedFtpServer probe(Script{}, options);
    freePort = probe.Port();
    probe.Finish();
  }
  struct Case {
    const char* host;
    int port;
    std::string text;
  } cases[] = {
      {"127.0.0.1", freePort, "Socket Error # 10061\r\nConnection refused."},
      {"quarvel-update.invalid", 21, "Socket Error # 11001\r\nHost not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ui::testing::TTestUi ui;
    ui.WhileRunning([&] { ui.UserClose(*Application->MainForm()); });
    CreateForm(c.host, c.port);
    EXPECT_EQ(Application->Run(), 1);
    ASSERT_EQ(ui.ErrorBoxes().size(), 1u);
    EXPECT_EQ(ui.ErrorBoxes()[0].Text, c.text);
  }
}

// A server refusing a session: its 421, then the goodbye, then it takes the next connection.
Script BusySession(const std::string& text) {
  return Script{Send("421 " + text + "\r\n"), Reply("QUIT", "221 Bye"), ftptest::AcceptControl()};
}

// The caption while the run waits, and how long each slice of the wait was.
struct WaitSlice {
  std::string caption;
  int ms;
};

// Two sessions refused with 421, the third served: the run waits before each retry, counting the
// seconds down in the caption's status part, within the back-off's first two windows; then installs.
TEST_F(UpdateRunTest, BusyServerIsRetriedWithACountdownThenInstalls) {
  const std::string launcher = DemoLauncher();
  ScriptedFtpServer server(BusySession("Too many users") + BusySession("Too many users") +
                           LoginConversation() + RetrieveConversation(launcher) + QuitConversation() +
                           Script{ftptest::ExpectClosed()});
  WriteFile(LocalFile(), "old launcher");
  CreateForm(server, kUpdateRetries);
  const std::string caption = Form1->Caption();
  std::vector<WaitSlice> slices;
  ui_.SetOnWait([&](int ms) { slices.push_back({Form1->Caption(), ms}); });
  std::string captionAtMessage;
  ui_.SetOnBox([&](const TBox&) { captionAtMessage = Form1->Caption(); });
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(ReadFile(LocalFile()) == launcher);
  EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kCompletionMessage});
  EXPECT_TRUE(ui_.ErrorBoxes().empty());
  EXPECT_EQ(captionAtMessage, caption);

  // The title stays; the status part counts down whole seconds, slice by slice, for each wait.
  const std::string title = caption.substr(0, caption.rfind("  ") + 2);
  const std::regex status(R"(Retrying in (\d+) s \(attempt (\d+) of (\d+)\))");
  std::map<int, int> waitedBefore;  // attempt -> ms
  std::map<int, int> firstShown;    // attempt -> the seconds shown first
  int lastSeconds = 0;
  int lastAttempt = 0;
  for (const WaitSlice& slice : slices) {
    SCOPED_TRACE(slice.caption);
    ASSERT_EQ(slice.caption.substr(0, title.size()), title);
    std::smatch m;
    const std::string rest = slice.caption.substr(title.size());
    ASSERT_TRUE(std::regex_match(rest, m, status));
    const int seconds = std::stoi(m[1]), attempt = std::stoi(m[2]);
    EXPECT_EQ(std::stoi(m[3]), kUpdateRetries + 1);
    if (attempt == lastAttempt) {
      EXPECT_EQ(seconds, lastSeconds - 1);
    } else {
      EXPECT_EQ(lastAttempt == 0 ? 1 : lastSeconds, 1) << "a wait ends with its last second";
      firstShown[attempt] = seconds;
    }
    EXPECT_GT(slice.ms, 0);
    EXPECT_LE(slice.ms, 1000);
    waitedBefore[attempt] += slice.ms;
    lastSeconds = seconds;
    lastAttempt = attempt;
  }
  EXPECT_EQ(lastSeconds, 1);
  for (const auto& [attempt, ms] : waitedBefore) EXPECT_EQ(firstShown[attempt], (ms + 999) / 1000);
  ASSERT_EQ(waitedBefore.size(), 2u);
  EXPECT_GE(waitedBefore[2], 1000);
  EXPECT_LE(waitedBefore[2], 2000);
  EXPECT_GE(waitedBefore[3], 1000);
  EXPECT_LE(waitedBefore[3], 4000);
}

// A final failure ends the run at once, and a transient one once the retries are spent: the error box
// then shows the last server message.
TEST_F(UpdateRunTest, ErrorBoxComesAtAFinalFailureOrWhenTheRetriesAreSpent) {
  struct Row {
    const char* name;
    int retries;
    Script script;
    std::string text;
    size_t waits;  // how many waits (each of one or more slices) came before the box
  };
  const Row rows[] = {
      {"password refused", kUpdateRetries,
       Conversation(std::string("S: 220 Hi\nC: USER Quarvel\nS: 331 Password required\nC: PASS ") +
                    kPassword + "\nS: 530 Login incorrect.\nC: QUIT\nS: 221 Bye"),
       "Login incorrect.\r\n", 0},
      {"busy beyond the retries", 2,
       BusySession("Busy (1)") + BusySession("Busy (2)") +
           Conversation("S: 421 Busy (3)\nC: QUIT\nS: 221 Bye"),
       "Busy (3)\r\n", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    ScriptedFtpServer server(row.script);
    std::set<std::string> waitCaptions;
    ui.SetOnWait([&](int) {
      const std::string c = Form1->Caption();
      waitCaptions.insert(c.substr(c.find("(attempt")));
    });
    ui.WhileRunning([&] { ui.UserClose(*Application->MainForm()); });
    CreateForm(server, row.retries);
    EXPECT_EQ(Application->Run(), 1);
    EXPECT_EQ(server.Finish(), "");
    ASSERT_EQ(ui.ErrorBoxes().size(), 1u);
    EXPECT_EQ(ui.ErrorBoxes()[0].Text, row.text);
    EXPECT_EQ(waitCaptions.size(), row.waits);
    EXPECT_FALSE(fs::exists(LocalFile()));
  }
}

TEST_F(UpdateRunTest, MissingLocalFolderFailsBeforeTheTransferAndKeepsTheSession) {
  fs::remove_all(drive_ / "quarvel");
  ScriptedFtpServer server(LoginConversation() + Script{ftptest::ExpectClosed()});
  bool connectedAfterBox = false;
  ui_.WhileRunning([&] {
    connectedAfterBox = Form1->IdFTP1->IsConnected();
    ui_.UserClose(*Form1);
  });
  CreateForm(server);
  EXPECT_EQ(Application->Run(), 1);
  // The window is destroyed with the program: the session ends without "QUIT".
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER Quarvel", std::string("PASS ") + kPassword,
                                                         "FEAT", "TYPE I", "SYST"}));
  EXPECT_TRUE(connectedAfterBox);
  ASSERT_EQ(ui_.ErrorBoxes().size(), 1u);
  // "Cannot create file "<full path>". <system text>" and the box's final ".".
  const std::string text = ui_.ErrorBoxes()[0].Text;
  const std::string head = "Cannot create file \"" + rtl::ExpandFileName(LocalFile().string()) + "\". ";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_GT(text.size(), head.size() + 1) << text;
  EXPECT_EQ(text.back(), '.');
  EXPECT_NE(text[text.size() - 2], '.') << text;
  EXPECT_FALSE(fs::exists(drive_ / "quarvel"));
}

TEST_F(UpdateRunTest, BrokenDownloadKeepsTheOldLauncher) {
  const std::string old = "the launcher that works";
  WriteFile(LocalFile(), old);
  ScriptedFtpServer server(LoginConversation() +
                           Script{OpenPassiveListener(), Reply("PASV", ""), Send227(),
                                  Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                                  AcceptData(), SendData("MZ half a file"), CloseData(),
                                  Send("426 Connection closed; transfer aborted.\r\n")});
  ui_.WhileRunning([&] { ui_.UserClose(*Form1); });
  CreateForm(server);
  EXPECT_EQ(Application->Run(), 1);
  server.Finish();
  ASSERT_EQ(ui_.ErrorBoxes().size(), 1u);
  EXPECT_EQ(ui_.ErrorBoxes()[0].Text, "Connection closed; transfer aborted.\r\n");
  EXPECT_EQ(ReadFile(LocalFile()), old);
  // No partial or temporary file is left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(drive_ / "quarvel")) ++files;
  EXPECT_EQ(files, 1u);
}

// The release-statement test vectors (tests/data/statement/make-vectors.sh): statements of
// signature/launcher.bin made with scripts/sign-launcher and test-only keys.
std::string StatementData(const std::string& name) {
  return ReadFile(fs::path(quarvel::test::TestDataDir()) / "statement" / name);
}

size_t FilesIn(const fs::path& folder) {
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  return files;
}

TEST_F(UpdateRunTest, WithAPublisherKeyTheStatementComesFirstAndASignedReleaseIsInstalled) {
  const std::string launcher = SignatureData("launcher.bin");
  const std::string statement = StatementData("v2.sig");
  const Script script = LoginConversation() +
                        RetrieveConversation(statement, "226 Transfer complete", "runquarvel.exe.sig") +
                        RetrieveConversation(launcher) + QuitConversation() + Script{ftptest::ExpectClosed()};
  ScriptedFtpServer server(script);
  WriteFile(LocalFile(), "old launcher");
  CreateForm(server);
  Form1->SetUpdatePublicKey(StatementData("public-a.pem"));
  std::string fileAtMessage;
  ui_.SetOnBox([&](const TBox&) { fileAtMessage = ReadFile(LocalFile()); });

  EXPECT_EQ(Application->Run(), 0);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(
      server.Commands(),
      (std::vector<std::string>{"USER Quarvel", std::string("PASS ") + kPassword, "FEAT", "TYPE I", "SYST",
                                "PASV", "RETR runquarvel.exe.sig", "PASV", "RETR runquarvel.exe", "QUIT"}));
  EXPECT_TRUE(fileAtMessage == launcher);
  EXPECT_EQ(ui_.Messages(), (std::vector<std::string>{kCompletionMessage}));
  // The accepted statement is kept beside the launcher for the next run's rollback check.
  EXPECT_EQ(ReadFile(LocalPath(kKeptStatementFile)), statement);
  EXPECT_EQ(FilesIn(drive_ / "quarvel"), 2u);
}

// One run of the signed update: what is installed before, what the server offers, and the outcome.
struct SignedCase {
  const char* name;
  std::string keys;       // UpdatePublicKey
  std::string kept;       // the kept statement before the run; empty: none
  std::string statement;  // served as runquarvel.exe.sig; empty: the server has none
  Script launcherScript;  // after the statement; empty: the launcher is never asked for
  std::string text;       // the error box; empty: installed
  int dataTimeoutMs = kDataTimeoutMs;
};

TEST_F(UpdateRunTest, WithAPublisherKeyEachRefusalKeepsTheOldLauncher) {
  const std::string launcher = SignatureData("launcher.bin");
  const std::string keyA = StatementData("public-a.pem");
  const std::string v2 = StatementData("v2.sig");
  std::string tampered = launcher;
  tampered[100] ^= 0x20;
  const std::string aborted = "426 Connection closed; transfer aborted.";
  // A launcher far longer than stated: the server sends until the client closes the data connection.
  const Script overLong{OpenPassiveListener(),
                        Reply("PASV", ""),
                        Send227(),
                        Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                        AcceptData(),
                        SendData(launcher + std::string(8 << 20, 'x'), true),
                        CloseData(),
                        Send(aborted + "\r\n")};
  // A server that stops sending after the first bytes and says nothing more. Its row runs with a 3 s
  // time-out (every reply of the login waits under it too: room for a loaded machine).
  const Script stalled{OpenPassiveListener(),
                       Reply("PASV", ""),
                       Send227(),
                       Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                       AcceptData(),
                       SendData(launcher.substr(0, 1000)),
                       ftptest::ExpectDataClosed()};
  const Script statementOverLong =
      Script{OpenPassiveListener(),
             Reply("PASV", ""),
             Send227(),
             Reply("RETR runquarvel.exe.sig", "150 Opening BINARY mode data connection"),
             AcceptData(),
             SendData(v2 + std::string(8 << 20, 'x'), true),
             CloseData(),
             Send(aborted + "\r\n")};
  const std::string ok;
  const SignedCase cases[] = {
      {"tampered launcher", keyA, "", v2, RetrieveConversation(tampered), kUpdateNotSignedText},
      {"older than the kept release", keyA, v2, StatementData("v1.sig"), Script{},
       rtl::Format(kOlderText, "1.0", "2.0")},
      {"1.10 older than the kept 2.0", keyA, v2, StatementData("v1_10.sig"), Script{},
       rtl::Format(kOlderText, "1.10", "2.0")},
      {"same version again (a repair)", keyA, v2, v2, RetrieveConversation(launcher), ok},
      {"newer than the kept release", keyA, StatementData("v1_10.sig"), v2, RetrieveConversation(launcher),
       ok},
      {"statement for another file", keyA, "", StatementData("other-name.sig"), Script{}, kOtherFileText},
      {"launcher longer than stated", keyA, "", v2, overLong, kLongerText},
      {"launcher shorter than stated", keyA, "", v2,
       RetrieveConversation(launcher.substr(0, launcher.size() - 1)), kShorterText},
      {"expired statement", keyA, "", StatementData("expired.sig"), Script{},
       rtl::Format(kExpiredText, "2020-01-01")},
      {"statement expiring later", keyA, "", StatementData("v2-expires-2099.sig"),
       RetrieveConversation(launcher), ok},
      {"stalled launcher", keyA, "", v2, stalled, rtl::Format(kTimeoutText, 3), 3000},
      {"another key's statement", keyA, "", StatementData("other-key.sig"), Script{},
       kStatementNotSignedText},
      {"the next key of a rotation", StatementData("keys-ab.pem"), "", StatementData("v2-key-b.sig"),
       RetrieveConversation(launcher), ok},
      {"statement with a byte after it", keyA, "", v2 + "x", Script{}, kSignatureInvalidText},
      {"the old detached signature", keyA, "", SignatureData("launcher.sig"), Script{},
       kSignatureInvalidText},
      {"statement over 4 KiB", keyA, "", "", statementOverLong, kSignatureInvalidText},
      {"no statement", keyA, "", "",
       Script{OpenPassiveListener(), Reply("PASV", ""), Send227(),
              Reply("RETR runquarvel.exe.sig", "550 runquarvel.exe.sig: No such file or directory")},
       "runquarvel.exe.sig: No such file or directory\r\n"},
  };
  const std::string old = "the launcher that works";
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_ / "quarvel");
    fs::create_directories(drive_ / "quarvel");
    WriteFile(LocalFile(), old);
    if (!c.kept.empty()) WriteFile(LocalPath(kKeptStatementFile), c.kept);
    Script script = LoginConversation();
    if (!c.statement.empty()) {
      script = script + RetrieveConversation(c.statement, "226 Transfer complete", "runquarvel.exe.sig");
    }
    script = script + c.launcherScript;
    const bool installs = c.text.empty();
    if (installs) script = script + QuitConversation();
    // The stalled row's server waits out the client's time-out in one step.
    ftptest::ServerOptions options;
    options.stepTimeoutMs = 20000;
    ScriptedFtpServer server(script, options);
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    ui.WhileRunning([&] { ui.UserClose(*Application->MainForm()); });
    CreateForm(server);
    Form1->SetUpdatePublicKey(c.keys);
    Form1->SetDataTimeout(c.dataTimeoutMs);
    EXPECT_EQ(Application->Run(), installs ? 0 : 1);
    EXPECT_EQ(server.Finish(), "");
    const bool launcherAsked = !c.launcherScript.steps.empty();
    EXPECT_EQ(server.Commands().back(), installs                                ? "QUIT"
                                        : launcherAsked && !c.statement.empty() ? "RETR runquarvel.exe"
                                                                                : "RETR runquarvel.exe.sig");
    if (installs) {
      EXPECT_TRUE(ui.ErrorBoxes().empty());
      EXPECT_TRUE(ReadFile(LocalFile()) == launcher);
      EXPECT_EQ(ReadFile(LocalPath(kKeptStatementFile)), c.statement);
      EXPECT_EQ(FilesIn(drive_ / "quarvel"), 2u);
    } else {
      ASSERT_EQ(ui.ErrorBoxes().size(), 1u);
      EXPECT_EQ(ui.ErrorBoxes()[0].Text, rtl::ErrorBoxText(c.text));
      EXPECT_TRUE(ui.Messages().empty());
      EXPECT_EQ(ReadFile(LocalFile()), old);
      if (!c.kept.empty()) {
        EXPECT_EQ(ReadFile(LocalPath(kKeptStatementFile)), c.kept);
      }
      EXPECT_EQ(FilesIn(drive_ / "quarvel"), c.kept.empty() ? 1u : 2u);
    }
  }
}

TEST_F(UpdateRunTest, DataTimeoutIsSixtySecondsByDefault) {
  ui::testing::TTestUi ui;
  CreateForm("127.0.0.1", 21);
  EXPECT_EQ(Form1->DataTimeout(), 60000);
  EXPECT_THROW(Form1->SetDataTimeout(0), EStoredSettingsError);
  delete Form1;
  Form1 = nullptr;
}

TEST_F(UpdateRunTest, ActivationAfterTheErrorBoxRunsNothing) {
  ScriptedFtpServer server(Conversation("S: 530 Not now\nC: QUIT\nS: 221 Bye"));
  ui_.WhileRunning([&] {
    ui_.SwitchAway();
    ui_.Activate(*Form1);
    ui_.UserClose(*Form1);
  });
  CreateForm(server);
  EXPECT_EQ(Application->Run(), 1);
  server.Finish();
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"QUIT"}));
  EXPECT_EQ(ui_.Log(), (std::vector<std::string>{"show Form1 normal", "activate Form1",
                                                 std::string("error ") + kTitle + ": Not now\r\n",
                                                 "terminate", "loop end", "destroy Form1"}));
}

// Closed while still minimized: the run never started, so the update did not succeed.
TEST_F(UpdateRunTest, WindowClosedBeforeItsFirstActivationExitsWithOne) {
  ui_.SetStartState(wsMinimized);
  ui_.WhileRunning([&] { ui_.UserClose(*Form1); });
  CreateForm("127.0.0.1", 21);  // never contacted: the run starts only with the activation
  EXPECT_EQ(Application->Run(), 1);
  const std::vector<std::string>& log = ui_.Log();
  EXPECT_EQ(std::find(log.begin(), log.end(), "activate Form1"), log.end());
  EXPECT_TRUE(ui_.Messages().empty());
  EXPECT_TRUE(ui_.ErrorBoxes().empty());
  EXPECT_FALSE(fs::exists(LocalFile()));
}

TEST_F(UpdateRunTest, MinimizedStartRunsWhenRestored) {
  ScriptedFtpServer server(LoginConversation() + RetrieveConversation("MZ") + QuitConversation());
  std::vector<std::string> commandsBeforeRestore;
  ui_.SetStartState(wsMinimized);
  ui_.WhileRunning([&] {
    commandsBeforeRestore = server.Commands();
    ui_.Restore(*Form1);
  });
  CreateForm(server);
  EXPECT_EQ(Application->Run(), 0);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(commandsBeforeRestore.empty());
  EXPECT_EQ(ui_.Messages(), (std::vector<std::string>{kCompletionMessage}));
  EXPECT_EQ(ReadFile(LocalFile()), "MZ");
}

// The error box's full stop, with the messages of the failure table that the scripted server cannot
// produce (a connect that times out needs an unreachable host).
TEST_F(UpdateRunTest, ErrorBoxAddsTheFullStopOnlyAfterALetter) {
  struct Case {
    std::string message;
    std::string shown;
  } cases[] = {
      {EIdSocketError(10060).Message(), "Socket Error # 10060\r\nConnection timed out."},
      {"Stream write error", "Stream write error."},
      {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
      {"Not found\r\n", "Not found\r\n"},
      {"trailing blank ", "trailing blank "},
      {"", ""},
  };
  for (const Case& c : cases) {
    ui::testing::TTestUi ui;
    ui.SetExeName("/opt/quarvel/QuarvelUpdate");
    Application->ShowException(rtl::Exception(c.message));
    ASSERT_EQ(ui.ErrorBoxes().size(), 1u);
    EXPECT_EQ(ui.ErrorBoxes()[0].Text, c.shown);
    EXPECT_EQ(ui.ErrorBoxes()[0].Caption, kTitle);
  }
}

// ---- The window during the run: progress, and closing it mid-download ----

// The last entry of the control log about `control`.
std::string LastShown(const std::vector<std::string>& log, const std::string& control) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->rfind(control + " ", 0) == 0) return *it;
  }
  return "";
}

// When the completion box opens, the status line and the bar show the whole launcher: in percent when
// its size is known (the release statement's length, else the size the server announced), as activity
// when not. Before the launcher's transfer they showed the connecting state.
TEST_F(UpdateRunTest, ProgressShowsTheLauncherInPercentWhenItsSizeIsKnown) {
  const std::string plain = DemoLauncher();
  const std::string launcher = SignatureData("launcher.bin");
  struct Row {
    const char* name;
    bool signedRun;
    std::string announce;  // appended to the 150 reply of the launcher
    std::string bar;       // the bar at the completion box
    std::string status;
  };
  const Row rows[] = {
      {"size announced", false, " (" + std::to_string(plain.size()) + " bytes)", "ProgressBar1 100/100",
       "StatusLabel text Downloaden\u2026 0,1 van 0,1 MB"},
      {"size unknown", false, "", "ProgressBar1 marquee", "StatusLabel text Downloaden\u2026 0,1 MB"},
      {"size stated", true, "", "ProgressBar1 100/100",
       "StatusLabel text " +
           DownloadStatusText(static_cast<int64_t>(launcher.size()), static_cast<int64_t>(launcher.size()))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    const std::string& bytes = row.signedRun ? launcher : plain;
    Script script = LoginConversation();
    if (row.signedRun) {
      script = script +
               RetrieveConversation(StatementData("v2.sig"), "226 Transfer complete", "runquarvel.exe.sig");
    }
    script = script +
             Script{OpenPassiveListener(),
                    Reply("PASV", ""),
                    Send227(),
                    Reply("RETR runquarvel.exe",
                          "150 Opening BINARY mode data connection for runquarvel.exe" + row.announce),
                    AcceptData(),
                    SendData(bytes),
                    CloseData(),
                    Send("226 Transfer complete\r\n")} +
             QuitConversation() + Script{ftptest::ExpectClosed()};
    ScriptedFtpServer server(script);
    fs::remove_all(drive_ / "quarvel");
    fs::create_directories(drive_ / "quarvel");
    WriteFile(LocalFile(), "old launcher");
    CreateForm(server);
    if (row.signedRun) Form1->SetUpdatePublicKey(StatementData("public-a.pem"));
    std::vector<std::string> shownAtBox;
    ui.SetOnBox([&](const TBox&) { shownAtBox = ui.ControlLog(); });
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_EQ(server.Finish(), "");
    EXPECT_TRUE(ReadFile(LocalFile()) == bytes);
    EXPECT_EQ(LastShown(shownAtBox, "ProgressBar1"), row.bar);
    EXPECT_EQ(LastShown(shownAtBox, "StatusLabel"), row.status);
    const auto connecting =
        std::find(shownAtBox.begin(), shownAtBox.end(), "StatusLabel text Verbinden\u2026");
    const auto activity = std::find(shownAtBox.begin(), shownAtBox.end(), "ProgressBar1 marquee");
    EXPECT_NE(connecting, shownAtBox.end());
    EXPECT_NE(activity, shownAtBox.end());
  }
}

// Closing the window while the launcher arrives aborts the transfer: the old launcher stays, no
// temporary file is left, no box opens and the exit code is 1. The server keeps the data connection
// open after half the file, so only the abort can end the transfer.
TEST_F(UpdateRunTest, ClosingTheWindowDuringTheDownloadAbortsItQuietly) {
  const std::string launcher = SignatureData("launcher.bin");
  for (const bool signedRun : {false, true}) {
    SCOPED_TRACE(signedRun ? "signed" : "unsigned");
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    Script script = LoginConversation();
    if (signedRun) {
      script = script +
               RetrieveConversation(StatementData("v2.sig"), "226 Transfer complete", "runquarvel.exe.sig");
    }
    script = script + Script{OpenPassiveListener(),
                             Reply("PASV", ""),
                             Send227(),
                             Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                             AcceptData(),
                             SendData(launcher.substr(0, launcher.size() / 2))};
    const size_t halfSent = script.steps.size();
    script = script + Script{ftptest::ExpectDataClosed(),
                             Reply("ABOR", "426 Transfer aborted\r\n226 Abort successful")};
    ScriptedFtpServer server(script);
    fs::remove_all(drive_ / "quarvel");
    fs::create_directories(drive_ / "quarvel");
    WriteFile(LocalFile(), "old launcher");
    CreateForm(server);
    if (signedRun) Form1->SetUpdatePublicKey(StatementData("public-a.pem"));
    // The user's close, as the window system delivers it: a message handled while the run waits.
    std::thread user([&] {
      if (server.WaitForSteps(halfSent, 30000)) ui.Post([&ui] { ui.UserClose(*Form1); });
    });
    const int exitCode = Application->Run();
    user.join();
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(server.Finish(), "");
    const std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "ABOR");
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_EQ(ReadFile(LocalFile()), "old launcher");
    EXPECT_EQ(FilesIn(drive_ / "quarvel"), 1u);
  }
}

// The status line's sizes: megabytes of 1024 x 1024 bytes, one decimal after a comma, rounded.
TEST(DownloadStatusTextTest, MegabytesWithADecimalComma) {
  constexpr int64_t MB = 1024 * 1024;
  const struct {
    int64_t received;
    int64_t total;
    std::string text;
  } rows[] = {
      {0, -1, "Downloaden\u2026 0,0 MB"},
      {0, 0, "Downloaden\u2026 0,0 MB"},  // a size of 0 is no size
      {MB * 32 / 10 + 1, MB * 75 / 10, "Downloaden\u2026 3,2 van 7,5 MB"},
      {MB / 20, MB, "Downloaden\u2026 0,0 van 1,0 MB"},      // 52428 bytes: just under half a tenth
      {MB / 20 + 1, MB, "Downloaden\u2026 0,1 van 1,0 MB"},  // just over it
      {MB * 10 - 1, MB * 10, "Downloaden\u2026 10,0 van 10,0 MB"},
      {MB * 5000, MB * 12345, "Downloaden\u2026 5000,0 van 12345,0 MB"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DownloadStatusText(row.received, row.total), row.text) << row.received << " of " << row.total;
  }
}

TEST(ApplicationTitleTest, ExecutableNameWithoutExtensionFirstLetterKept) {
  struct Case {
    const char* exe;
    const char* title;
  } cases[] = {
      {"C:\\Program Files\\Quarvel\\QuarvelUpdate.exe", "Quarvelupdate"},
      {"/usr/local/bin/QuarvelUpdate", "Quarvelupdate"},
      {"C:\\x\\QUARVEL.Update.exe", "Quarvel"},
      {"c:\\quarvel\\update.EXE", "update"},
  };
  for (const Case& c : cases) {
    ui::testing::TTestUi ui;
    ui.SetExeName(c.exe);
    EXPECT_EQ(Application->Title(), c.title) << c.exe;
  }
}

TEST(StoredWindowSettingsTest, ProgramResourceHoldsTheWindowAndClientSettings) {
  ui::testing::TTestUi ui;
  Application->CreateForm(Form1);
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(Form1->Caption(), "Quarvel Update                          Even geduld A.U.B.");
  EXPECT_EQ(Form1->Caption().size(), 58u);
  EXPECT_EQ(Form1->Left(), 100);
  EXPECT_EQ(Form1->Top(), 100);
  EXPECT_EQ(Form1->Position(), poDesigned);
  EXPECT_EQ(Form1->ClientWidth(), 372);
  EXPECT_EQ(Form1->ClientHeight(), 48);
  EXPECT_EQ(Form1->BorderIcons(), TBorderIcons{biSystemMenu});
  EXPECT_EQ(Form1->Color(), clBtnFace);
  EXPECT_EQ(Form1->Font()->Name(), "Tahoma");
  EXPECT_EQ(Form1->Font()->Height(), -11);
  EXPECT_EQ(Form1->PixelsPerInch(), 96);
  TIdFTP& ftp = *Form1->IdFTP1;
  EXPECT_TRUE(ftp.AutoLogin());
  EXPECT_FALSE(ftp.Host().empty());
  EXPECT_TRUE(ftp.Passive());
  EXPECT_EQ(ftp.Password().size(), 7u);
  EXPECT_EQ(ftp.Username(), "Quarvel");
  EXPECT_EQ(ftp.ProxySettings().ProxyType(), fpcmNone);
  EXPECT_EQ(ftp.ProxySettings().Port(), 0);
  EXPECT_EQ(ftp.TransferType(), ftBinary);
  EXPECT_EQ(ftp.UseTLS(), utNoTLSSupport);
  // Without TLS the client has no handler until it connects, as before TLS existed.
  EXPECT_EQ(ftp.IOHandler(), nullptr);
  EXPECT_EQ(Form1->IdSSLIOHandlerSocketTLS1, nullptr);
  EXPECT_FALSE(ftp.IsLoading());
  EXPECT_FALSE(Form1->IsLoading());
  // Loaded in the order the settings stand: the client's settings follow the window's.
  const std::string text = FormResource(kForm1Resource);
  EXPECT_LT(text.find("[Form1: TForm1]"), text.find("[IdFTP1: TIdFTP]"));
  EXPECT_LT(text.find("AutoLogin"), text.find("Host"));
  EXPECT_LT(text.find("Username"), text.find("ProxySettings.ProxyType"));
}

// The resource text with one line replaced: the window fails to load and names the setting.
std::string ResourceWith(const std::string& from, const std::string& to) {
  std::string text = FormResource(kForm1Resource);
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  return text.replace(at, from.size(), to);
}

TEST(StoredWindowSettingsTest, BadStoredSettingStopsTheStartWithItsName) {
  struct Case {
    std::string from;
    std::string to;
    std::string message;
  } cases[] = {
      {"Passive = True", "Pasive = True", "TIdFTP has no setting Pasive"},
      {"ProxySettings.ProxyType = fpcmNone", "ProxySettings.ProxyType = fpcmNoProxy",
       "unknown value name (one of "
       "fpcmNone, fpcmUserSite, fpcmSite, fpcmOpen, fpcmUserPass, fpcmTransparent, fpcmUserHostFireWallID, "
       "fpcmNovellBorder, fpcmHttpProxyWithFtp, fpcmCustomProxy)"},
      {"Position = poDesigned", "Position = poCentre", ""},
      {"ClientWidth = 372", "ClientWidth = 37two", "'37two' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string text = ResourceWith(c.from, c.to);
    ASSERT_FALSE(text.empty());
    ui::testing::TTestUi ui;
    try {
      TForm1 form(nullptr, text);
      ADD_FAILURE() << "loaded";
    } catch (const EStoredSettingsError& e) {
      const std::string name = c.to.substr(0, c.to.find(" ="));
      EXPECT_NE(e.Message().find(name + " = " + c.to.substr(c.to.find("= ") + 2)), std::string::npos)
          << e.Message();
      if (!c.message.empty()) {
        EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
      }
    }
  }
}

TEST(StoredWindowSettingsTest, PublisherKeyIsAStoredSettingAndABadOneStopsTheStart) {
  ui::testing::TTestUi ui;
  const std::string pem = SignatureData("publisher-public.pem");
  const std::string line = "UpdatePublicKey = " + QuoteStoredString(pem) + "\n";
  std::string text = ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\n" + line);
  ASSERT_FALSE(text.empty());
  {
    TForm1 form(nullptr, text);
    EXPECT_EQ(form.UpdatePublicKey(), pem);
  }
  const std::string rsa = SignatureData("rsa-public.pem");
  text = ResourceWith("PixelsPerInch = 96\n",
                      "PixelsPerInch = 96\nUpdatePublicKey = " + QuoteStoredString(rsa) + "\n");
  try {
    TForm1 form(nullptr, text);
    ADD_FAILURE() << "loaded";
  } catch (const EStoredSettingsError& e) {
    EXPECT_NE(e.Message().find("UpdatePublicKey"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("The publisher key is not a P-256 public key."), std::string::npos)
        << e.Message();
  }
}

// The data time-out is a stored setting of test builds only (fast time-out tests); other builds refuse
// it, so no resource edit can stretch the 60 s.
TEST(StoredWindowSettingsTest, DataTimeoutIsAStoredSettingOfTestBuildsOnly) {
  ui::testing::TTestUi ui;
  bool published = false;
  {
    TForm1 probe(nullptr, FormResource(kForm1Resource));
    for (const TPropertyInfo& p : probe.PublishedProperties())
      published = published || p.Name == "UpdateDataTimeout";
  }
  const std::string text =
      ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\nUpdateDataTimeout = 1500\n");
  ASSERT_FALSE(text.empty());
  if (!published) {
    EXPECT_THROW(TForm1(nullptr, text), EStoredSettingsError);
    return;
  }
  {
    TForm1 form(nullptr, text);
    EXPECT_EQ(form.DataTimeout(), 1500);
  }
  for (const char* bad : {"0", "-5", "60001"}) {
    const std::string line = std::string("UpdateDataTimeout = ") + bad + "\n";
    EXPECT_THROW(TForm1(nullptr, ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\n" + line)),
                 EStoredSettingsError)
        << bad;
  }
}

// TLS is asked for by the client's stored UseTLS; the window carries the certificate checks. The TLS
// handler is attached only then, with the pin and the CA file (drive c: mapped like the launcher's).
TEST(StoredWindowSettingsTest, StoredTLSSettingsAttachAConfiguredTLSHandler) {
  ui::testing::TTestUi ui;
  const std::string pin = "AB:" + std::string(62, 'c');
  struct Case {
    std::string clientLines;
    std::string windowLines;
    TIdUseTLS useTLS;
    std::string pin;  // as the handler holds it: normalised
    std::string caFile;
  } cases[] = {
      {"UseTLS = utUseRequireTLS\nDataPortProtection = ftpdpsPrivate\n", "TLSPinSha256 = \"" + pin + "\"\n",
       utUseRequireTLS, "ab" + std::string(62, 'c'), ""},
      {"UseTLS = utUseImplicitTLS\nDataPortProtection = ftpdpsPrivate\n",
       "TLSCAFile = \"c:\\\\quarvel\\\\ca.pem\"\n", utUseImplicitTLS, "", LocalPath("c:\\quarvel\\ca.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientLines);
    std::string text = ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\n" + c.windowLines);
    const size_t host = text.find("Host = ");
    ASSERT_NE(host, std::string::npos);
    text.insert(host, c.clientLines + "Port = 2121\n");
    TForm1 form(nullptr, text);
    TIdFTP& ftp = *form.IdFTP1;
    EXPECT_EQ(ftp.UseTLS(), c.useTLS);
    EXPECT_EQ(ftp.DataPortProtection(), ftpdpsPrivate);
    EXPECT_EQ(ftp.Port(), 2121);  // stored as it stands: no move to 990 while loading
    ASSERT_NE(form.IdSSLIOHandlerSocketTLS1, nullptr);
    EXPECT_EQ(ftp.IOHandler(), form.IdSSLIOHandlerSocketTLS1);
    EXPECT_TRUE(form.IdSSLIOHandlerSocketTLS1->VerifyPeer());
    EXPECT_EQ(form.IdSSLIOHandlerSocketTLS1->PinSha256(), c.pin);
    EXPECT_EQ(form.IdSSLIOHandlerSocketTLS1->CAFile(), c.caFile);
  }
}

// A pin that can never match, or checks without TLS, stop the start and name the setting.
TEST(StoredWindowSettingsTest, UnusableTLSChecksStopTheStart) {
  ui::testing::TTestUi ui;
  struct Case {
    std::string clientLines;
    std::string windowLines;
    std::string named;
  } cases[] = {
      {"UseTLS = utUseRequireTLS\n", "TLSPinSha256 = \"abcd\"\n", "TLSPinSha256"},
      {"UseTLS = utUseRequireTLS\n", "TLSPinSha256 = \"" + std::string(63, 'a') + "g\"\n", "TLSPinSha256"},
      {"", "TLSPinSha256 = \"" + std::string(64, 'a') + "\"\n", "UseTLS"},
      {"", "TLSCAFile = \"c:\\\\quarvel\\\\ca.pem\"\n", "UseTLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowLines);
    std::string text = ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\n" + c.windowLines);
    text.insert(text.find("Host = "), c.clientLines);
    try {
      TForm1 form(nullptr, text);
      ADD_FAILURE() << "loaded";
    } catch (const EStoredSettingsError& e) {
      EXPECT_NE(e.Message().find(c.named), std::string::npos) << e.Message();
    }
  }
}

// A stored utUseExplicitTLS ("TLS when offered") never goes on in clear: a server that refuses "AUTH" with
// every word gets no "USER", and the run ends as with utUseRequireTLS.
TEST(StoredWindowSettingsTest, ExplicitTLSNeverFallsBackToClearText) {
  ui::testing::TTestUi ui;
  std::string text = ResourceWith("PixelsPerInch = 96\n", "PixelsPerInch = 96\n");
  text.insert(text.find("Host = "), "UseTLS = utUseExplicitTLS\n");
  ScriptedFtpServer server(Conversation(R"(
    S: 220 Quarvel test server
    C: AUTH TLS
    S: 502 Command not implemented
    C: AUTH SSL
    S: 502 Command not implemented
    C: AUTH TLS-C
    S: 502 Command not implemented
    C: AUTH TLS-P
    S: 502 Command not implemented
    C: QUIT
    S: 221 Goodbye
  )"));
  TForm1 form(nullptr, text);
  TIdFTP& ftp = *form.IdFTP1;
  ASSERT_EQ(ftp.UseTLS(), utUseExplicitTLS);
  ftp.SetHost(server.Host());
  ftp.SetPort(server.Port());
  try {
    ftp.OpenSession();
    ADD_FAILURE() << "logged in";
  } catch (const EIdTLSClientTLSNotAvailable& e) {
    EXPECT_EQ(e.Message(), "Start SSL negotiation command failed.");
  }
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"AUTH TLS", "AUTH SSL", "AUTH TLS-C", "AUTH TLS-P", "QUIT"}));
}

}  // namespace
