// The update run on Windows against a launcher in use: a copy of it running, the file held open by a
// reader that shares delete, by one that does not, and by one that lets go after a moment; each with
// and without a publisher key. The window system is the UI test double.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/InUseWait_win32.h"
#include "platform/rtl/WideText_win32.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/TestUi.h"
#include "tests/support/RunningCopy_win32.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestPaths.h"
#include "updater/LocalPath.h"
#include "updater/Unit1.h"

namespace {

namespace fs = std::filesystem;
using ftptest::Script;
using ftptest::ScriptedFtpServer;

const char kPassword[] = "Pw3x9Kq";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string TestData(const std::string& folder, const std::string& name) {
  return ReadFile(fs::path(quarvel::test::TestDataDir()) / folder / name);
}

Script LoginConversation() {
  return ftptest::Conversation(std::string("S: 220 Quarvel test server\nC: USER Quarvel\n"
                                           "S: 331 Password required for Quarvel\nC: PASS ") +
                               kPassword +
                               "\nS: 230 User Quarvel logged in\nC: FEAT\nS: 211 No features\n"
                               "C: TYPE I\nS: 200 Type set to I\nC: SYST\nS: 215 UNIX Type: L8");
}

Script RetrieveConversation(const std::string& bytes, const std::string& name) {
  return Script{ftptest::OpenPassiveListener(),
                ftptest::Reply("PASV", ""),
                ftptest::Send227(),
                ftptest::Reply("RETR " + name, "150 Opening BINARY mode data connection for " + name),
                ftptest::AcceptData(),
                ftptest::SendData(bytes),
                ftptest::CloseData(),
                ftptest::Send("226 Transfer complete\r\n")};
}

enum class Use {
  Running,          // a copy of the launcher runs from it
  SharesDelete,     // held open by a reader that shares delete
  NoDeleteSharing,  // held open by a reader that does not share delete, throughout the run
  Briefly,          // as NoDeleteSharing, let go after a moment (a virus scanner, an indexer)
};

struct Outcome {
  int exitCode = -1;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::string serverFailures;
};

class LauncherInUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = fs::temp_directory_path() / ("quarvel-drive-c-" + std::to_string(std::random_device{}()));
    fs::create_directories(drive_ / "quarvel");
    SetDriveCDirectoryForTests(drive_.string());
  }
  void TearDown() override {
    SetDriveCDirectoryForTests("");
    std::error_code ignored;
    fs::remove_all(drive_, ignored);
  }

  fs::path Folder() const { return drive_ / "quarvel"; }
  std::string Target() const { return (Folder() / "runquarvel.exe").string(); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // One update run against the scripted server: the launcher `launcher` (with its statement when
  // `keyed`) offered when `installs`, else the run must end after the login.
  Outcome Run(bool keyed, bool installs, const std::string& launcher) {
    Script script = LoginConversation();
    if (installs) {
      if (keyed)
        script = script + RetrieveConversation(TestData("statement", "v2.sig"), "runquarvel.exe.sig");
      script = script + RetrieveConversation(launcher, "runquarvel.exe") +
               ftptest::Conversation("C: QUIT\nS: 221 Goodbye");
    }
    ScriptedFtpServer server(script + Script{ftptest::ExpectClosed()});
    ui::testing::TTestUi ui;
    ui.SetExeName("C:\\Program Files\\Quarvel\\QuarvelUpdate.exe");
    // After an error box the window stays open until the user closes it.
    ui.WhileRunning([&] {
      if (!ui.Terminated()) ui.UserClose(*Form1);
    });
    Application->CreateForm(Form1);
    Form1->SetUpdateRetries(0);
    Form1->IdFTP1->SetHost(server.Host());
    Form1->IdFTP1->SetPort(server.Port());
    Form1->IdFTP1->SetPassword(kPassword);
    if (keyed) Form1->SetUpdatePublicKey(TestData("statement", "public-a.pem"));
    Outcome outcome;
    outcome.exitCode = Application->Run();
    outcome.serverFailures = server.Finish();
    outcome.messages = ui.Messages();
    for (const auto& box : ui.ErrorBoxes()) outcome.errors.push_back(box.Text);
    return outcome;
  }

  fs::path drive_;
};

TEST_F(LauncherInUseTest, RunningOrHeldLauncherIsReplacedOrTheUserIsToldToCloseQuarvel) {
  struct Row {
    const char* what;
    Use use;
    bool installs;
    bool stepsAside;  // the old launcher is renamed aside ("runquarvel.exe.old") and goes on from there
  };
  const Row rows[] = {{"running", Use::Running, true, true},
                      {"held, delete shared", Use::SharesDelete, true, true},
                      {"held without delete sharing", Use::NoDeleteSharing, false, false},
                      {"held for a moment", Use::Briefly, true, false}};
  const std::string launcher = TestData("signature", "launcher.bin");
  for (const bool keyed : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (keyed ? ", signed" : ", unsigned"));
      fs::remove_all(Folder());
      fs::create_directories(Folder());
      std::unique_ptr<ftptest::RunningCopy> running;
      HANDLE holder = INVALID_HANDLE_VALUE;
      if (row.use == Use::Running) {
        running = std::make_unique<ftptest::RunningCopy>(Target());
        ASSERT_EQ(running->StartError(), "");
      } else {
        std::ofstream(Target(), std::ios::binary) << "old launcher";
        const DWORD share = FILE_SHARE_READ | (row.use == Use::SharesDelete ? FILE_SHARE_DELETE : 0);
        holder = ::CreateFileW(rtl::Widen(Target()).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      }
      const std::string old = ReadFile(Target());
      // Held for a moment: the holder lets go once the update has found the launcher in use and waits.
      int waits = 0;
      if (row.use == Use::Briefly) {
        rtl::SetInUseWaitObserver([&waits, holder] {
          if (waits++ == 0) ::CloseHandle(holder);
        });
      }

      const Outcome first = Run(keyed, row.installs, launcher);
      rtl::SetInUseWaitObserver({});
      if (row.use == Use::Briefly) {
        EXPECT_EQ(waits, 1) << "the update did not wait for the holder";
        if (waits == 0) ::CloseHandle(holder);
      }
      EXPECT_EQ(first.serverFailures, "");
      if (row.installs) {
        EXPECT_EQ(first.exitCode, 0);
        EXPECT_EQ(first.messages, std::vector<std::string>{kCompletionMessage});
        EXPECT_EQ(first.errors, std::vector<std::string>{});
        EXPECT_TRUE(ReadFile(Target()) == launcher);
      } else {
        EXPECT_EQ(first.exitCode, 1);
        EXPECT_EQ(first.errors, std::vector<std::string>{kLauncherInUseText});
        EXPECT_TRUE(ReadFile(Target()) == old) << "the old launcher changed";
      }
      if (running) {
        EXPECT_TRUE(running->Running()) << "the running copy ended";
      }
      // Beside the launcher: its kept statement after a signed install, the old launcher stepped aside
      // whole while in use; never a new file left behind.
      std::vector<std::string> names{"runquarvel.exe"};
      if (row.stepsAside) names.push_back("runquarvel.exe.old");
      if (keyed && row.installs) names.push_back("runquarvel.exe.sig");
      std::sort(names.begin(), names.end());
      EXPECT_EQ(Names(), names);
      if (row.stepsAside) {
        EXPECT_TRUE(ReadFile(Folder() / "runquarvel.exe.old") == old);
      }

      // Once the old launcher is no longer in use, the next run leaves no aside behind.
      running.reset();
      if (row.use == Use::SharesDelete || row.use == Use::NoDeleteSharing) ::CloseHandle(holder);
      const Outcome next = Run(keyed, true, launcher);
      EXPECT_EQ(next.serverFailures, "");
      EXPECT_EQ(next.exitCode, 0);
      std::vector<std::string> expected{"runquarvel.exe"};
      if (keyed) expected.push_back("runquarvel.exe.sig");
      EXPECT_EQ(Names(), expected);
    }
  }
}

}  // namespace
