// AbortTransfer from another thread outside a transfer's data phase: during OpenSession and
// CloseSession it waits for them instead of interleaving with their exchanges, a control connection
// that fails under "ABOR" still ends the transfer at once, and every wait of a transfer (a data connect
// that hangs, a reply that does not come) ends at once. (Run under ThreadSanitizer too.)
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdTCPClient.h"
#include "platform/net/Socket.h"
#include "support/FtpTransferFixture.h"
#include "support/Loopback.h"
#include "support/Raised.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;

namespace {

using quarvel::test::AbortiveCloseResets;
using quarvel::test::MessageOf;

constexpr auto kBound = std::chrono::seconds(5);

// Calls AbortTransfer on a thread of its own once Trigger() is called. Trigger returns when that
// thread is about to make the call.
class Aborter {
 public:
  explicit Aborter(TIdFTP& ftp) : ftp_(ftp), thread_([this] { Run(); }) {}
  ~Aborter() {
    if (thread_.joinable()) Join();
  }

  void Trigger() {
    std::unique_lock<std::mutex> lock(mutex_);
    triggered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, kBound, [this] { return calling_; });
  }

  // Waits for the call to end; its error text ("<no error>"; "<not triggered>" without a Trigger).
  std::string Join() {
    thread_.join();
    return result_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kBound, [this] { return triggered_; })) {
      result_ = "<not triggered>";
      return;
    }
    calling_ = true;
    cv_.notify_all();
    lock.unlock();
    result_ = MessageOf([this] { ftp_.AbortTransfer(); });
  }

  TIdFTP& ftp_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool triggered_ = false;
  bool calling_ = false;
  std::string result_;
  std::thread thread_;  // last: starts once the members above exist
};

// Calls `action` when the client writes `command` (from within the exchange that sends it).
void OnCommand(TIdFTP& ftp, const std::string& command, std::function<void()> action) {
  ftp.OnCommandTrace = [command, action](TObject*, bool outgoing, const std::string& line) {
    if (outgoing && line == command) action();
  };
}

// An abort while the session opens waits for the login to finish: "ABOR" does not cut into it and its
// reply is not taken for one of the login's.
TEST(AbortThreadTest, AbortDuringOpenSessionWaitsForTheLogin) {
  ScriptedFtpServer server(LoginScript() + Script{Reply("ABOR", "225 No transfer to abort")});
  TIdFTP ftp;
  Aborter aborter(ftp);
  OnCommand(ftp, "USER u", [&] { aborter.Trigger(); });
  EXPECT_EQ(MessageOf([&] { OpenClient(ftp, server); }), "<no error>");
  EXPECT_EQ(aborter.Join(), "<no error>");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"ABOR"}));
}

// An abort while the session closes waits for the close: nothing more goes out, and the abort then
// finds no connection to read its reply from.
TEST(AbortThreadTest, AbortDuringCloseSessionWaitsForTheClose) {
  ScriptedFtpServer server(LoginScript() + Script{Reply("QUIT", "221 Goodbye")});
  TIdFTP ftp;
  Aborter aborter(ftp);
  OpenClient(ftp, server);
  OnCommand(ftp, "QUIT", [&] { aborter.Trigger(); });
  EXPECT_EQ(MessageOf([&] { ftp.CloseSession(true); }), "<no error>");
  EXPECT_EQ(aborter.Join(), "Connection Closed Gracefully.");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"QUIT"}));
}

// The server resets the control connection while the data connection stays open and silent (until the
// end of the test): the abort cannot send "ABOR" and raises the control connection's error, but the
// data connection is closed all the same and the transfer ends at once with an error, whatever
// TransferTimeout says.
TEST(AbortThreadTest, AbortWithResetControlConnectionEndsTheTransfer) {
  if (!AbortiveCloseResets()) GTEST_SKIP() << "no way to reset a connection on this system";
  const std::string bytes(40000, 'd');  // more than one piece: a progress report shows them coming
  for (int transferTimeout : {0, 60000}) {
    SCOPED_TRACE(transferTimeout);
    const Script script =
        Script{OpenPassiveListener()} + LoginScript() +
        Script{Expect("PASV"), Send227(),   Reply("RETR f", "150 Opening"), AcceptData(), SendData(bytes),
               Reset(),        Delay(60000)};
    ScriptedFtpServer server(script);
    TIdFTP ftp;
    OpenClient(ftp, server);
    ftp.SetTransferTimeout(transferTimeout);
    std::mutex mutex;
    std::condition_variable cv;
    bool working = false;
    bool ended = false;
    std::string error;
    rtl::TMemoryStream dest;
    ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
      std::lock_guard<std::mutex> lock(mutex);
      working = true;
      cv.notify_all();
    };
    std::thread retriever([&] {
      const std::string e = MessageOf([&] { ftp.RetrieveToStream("f", dest); });
      std::lock_guard<std::mutex> lock(mutex);
      error = e;
      ended = true;
      cv.notify_all();
    });
    // The bytes have arrived (the transfer waits for more) and the reset is done.
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return working; }));
    }
    EXPECT_TRUE(server.WaitForSteps(script.steps.size() - 1, 3000));
    const std::string abortError = MessageOf([&] { ftp.AbortTransfer(); });
    bool endedInTime = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      endedInTime = cv.wait_for(lock, kBound, [&] { return ended; });
    }
    server.Finish(0);  // only now the data connection closes: a retrieval still waiting ends
    retriever.join();
    EXPECT_TRUE(endedInTime);
    // Which side meets the reset first and which then finds the connection closed varies.
    EXPECT_NE(abortError, "<no error>");
    EXPECT_NE(error, "<no error>");
    EXPECT_GE(dest.Size(), 32768);  // the first piece at least: the rest may still be unread
    EXPECT_EQ(ftp.DataConnection(), nullptr);
  }
}

// A loopback port whose connects hang: its listener never accepts and its accept queue is full, so the
// system drops every further SYN (the client retries for minutes). Empty when this system refuses such
// connects instead.
class HangingPort {
 public:
  HangingPort() {
    listener_.Bind("127.0.0.1", 0, Id_IPv4);
    listener_.Listen(0);
    for (int i = 0; i < 8; ++i) {
      net::Socket s;
      try {
        s.Connect("127.0.0.1", listener_.LocalPort(), Id_IPv4,
                  net::Deadline::After(std::chrono::milliseconds(200)));
        queued_.push_back(std::move(s));
      } catch (const EIdSocketError& e) {
        if (e.LastError() == IdWsaETimedOut) port_ = listener_.LocalPort();
        return;
      }
    }
  }
  std::optional<uint16_t> Port() const { return port_; }

 private:
  net::Socket listener_;
  std::vector<net::Socket> queued_;
  std::optional<uint16_t> port_;
};

// An abort from another thread ends the transfer within a second whatever it waits for, with time-outs
// of a minute: the data connect (its SYN dropped) is closed and the session goes on; a reply wait can
// only be ended by closing the control connection, which ends the session.
TEST(AbortThreadTest, AbortEndsEveryWaitOfTheTransfer) {
  struct Row {
    const char* what;
    std::function<Script(uint16_t hangingPort)> script;  // after the login
    const char* trigger;  // the command whose sending triggers the abort; nullptr: the data connect
    bool sessionStays;
    std::vector<std::string> commands;  // after the login
  };
  const Row rows[] = {
      {"a passive data connect whose SYN is dropped",
       [](uint16_t port) {
         return Script{Expect("PASV"),
                       Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                            std::to_string(port % 256) + ")\r\n"),
                       Reply("ABOR", "225 No transfer to abort")};
       },
       nullptr,
       true,
       {"PASV", "ABOR"}},
      {"the reply to the transfer command",
       [](uint16_t) {
         return Script{Expect("PASV"), Send227(), Expect("RETR f"), ExpectClosed()};
       },
       "RETR f",
       false,
       {"PASV", "RETR f"}},
      {"the reply to PASV",
       [](uint16_t) {
         return Script{Expect("PASV"), ExpectClosed()};
       },
       "PASV",
       false,
       {"PASV"}},
  };
  HangingPort hanging;
  if (!hanging.Port()) GTEST_SKIP() << "this system refuses connects to a full accept queue";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedFtpServer server(Script{OpenPassiveListener()} + LoginScript() + row.script(*hanging.Port()));
    TIdFTP ftp;
    ftp.SetConnectTimeout(60000);
    OpenClient(ftp, server);
    ftp.SetReadTimeout(60000);
    std::vector<std::string> statuses;
    ftp.OnStatus = [&statuses](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
    Aborter aborter(ftp);
    std::chrono::steady_clock::time_point triggered;
    const auto trigger = [&] {
      aborter.Trigger();
      triggered = std::chrono::steady_clock::now();
    };
    if (row.trigger != nullptr) {
      OnCommand(ftp, row.trigger, trigger);
    } else {
      // The data connection's bind event comes right before its connect.
      ftp.OnDataChannelCreate = [&trigger](TObject*, TIdTCPConnection* connection) {
        if (auto* client = dynamic_cast<TIdTCPClientCustom*>(connection)) {
          client->OnBeforeBind = [&trigger](TObject*) { trigger(); };
        }
      };
    }
    rtl::TMemoryStream dest;
    EXPECT_EQ(MessageOf([&] { ftp.RetrieveToStream("f", dest); }), "<no error>");
    const auto took = std::chrono::steady_clock::now() - triggered;
    EXPECT_EQ(aborter.Join(), "<no error>");
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(ftp.TransferAbortRequested());
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    EXPECT_EQ(ftp.IsConnected(), row.sessionStays);
    EXPECT_EQ(statuses.back(), row.sessionStays ? "Transfer aborted" : "Disconnected.");
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), Join(LoginCommands(), row.commands));
  }
}

}  // namespace
