// Retrying after transient failures: which failures count as transient, the jittered waits, and the
// loop against the scripted server (refused sessions, then a served one; final failures tried once).
// The clock and the wait are the test's: nothing here really sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdFTPRetry.h"
#include "platform/net/TlsEngine.h"
#include "support/FtpTransferFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;
using std::chrono::milliseconds;

namespace {

// The failure is held as a std::exception_ptr so one table can mix unrelated exception types and
// also hold a null pointer, which ClassifyFailure must accept.
struct ClassifyRow {
  const char* name;
  std::exception_ptr failure;
  TIdFailureKind expected;
};

TEST(IdFTPRetryTest, ClassifiesTransientAndFinalFailures) {
  using K = TIdFailureKind;
  // The rows fix the edges of the rule. Of the 4xx replies, 421, 425 and 426 are transient while
  // 452 is final, so the first digit alone does not decide. Socket errors split too: a refused or
  // reset connection is worth another try, an unknown host is not. Foreign exceptions and a null
  // pointer come out as final, so whatever is not recognised ends the loop.
  const std::vector<ClassifyRow> rows = {
      {"421 too many users", std::make_exception_ptr(EIdReplyRFCError(421, "Too many users\r\n")),
       K::Transient},
      {"425 no data connection", std::make_exception_ptr(EIdReplyRFCError(425, "Can't open\r\n")),
       K::Transient},
      {"426 data connection cut", std::make_exception_ptr(EIdReplyRFCError(426, "Aborted\r\n")),
       K::Transient},
      {"530 after PASS", std::make_exception_ptr(EIdReplyRFCError(530, "Login incorrect.\r\n")), K::Final},
      {"550 no such file", std::make_exception_ptr(EIdReplyRFCError(550, "No such file\r\n")), K::Final},
      {"452 other 4xx", std::make_exception_ptr(EIdReplyRFCError(452, "No space\r\n")), K::Final},
      {"connection refused", std::make_exception_ptr(EIdSocketError(10061)), K::Transient},
      {"connection reset", std::make_exception_ptr(EIdSocketError(IdWsaEConnReset)), K::Transient},
      {"connection aborted", std::make_exception_ptr(EIdSocketError(IdWsaEConnAborted)), K::Transient},
      {"connect timed out", std::make_exception_ptr(EIdSocketError(IdWsaETimedOut)), K::Transient},
      {"host not found", std::make_exception_ptr(EIdSocketError(IdWsaHostNotFound)), K::Final},
      {"closed by the server", std::make_exception_ptr(EIdConnClosedGracefully()), K::Transient},
      {"socket closed", std::make_exception_ptr(EIdClosedSocket()), K::Transient},
      {"read time-out", std::make_exception_ptr(EIdReadTimeout()), K::Transient},
      {"accept time-out", std::make_exception_ptr(EIdAcceptTimeout()), K::Transient},
      {"short transfer", std::make_exception_ptr(EIdFTPTransferSizeMismatch("f: received 1 of 2 bytes")),
       K::Transient},
      {"aborted by the user", std::make_exception_ptr(EIdFTPTransferAborted()), K::Final},
      {"local write error", std::make_exception_ptr(rtl::EWriteError("Stream write error")), K::Final},
      {"local create error", std::make_exception_ptr(rtl::EFCreateError("Cannot create file")), K::Final},
      {"certificate refused", std::make_exception_ptr(net::ETlsVerifyError("bad certificate")), K::Final},
      {"foreign exception", std::make_exception_ptr(std::runtime_error("x")), K::Final},
      {"no exception", std::exception_ptr(), K::Final},
  };
  for (const ClassifyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(ClassifyFailure(row.failure), row.expected);
  }
}

// Each wait lies in [first, min(cap, first * 2^k)], and the dice reach both ends of it.
TEST(IdFTPRetryTest, WaitsGrowWithinJitterWindowUpToCap) {
  const TIdRetryPolicy policy{
      .MaxRetries = 10, .FirstWait = milliseconds(1000), .MaxWait = milliseconds(30000)};
  // With a first wait of 1000 ms, retry 4 gives 1000 * 2^4 = 16000. Retry 5 would give 32000 and
  // retry 9 would give 512000, so both stop at the 30000 cap.
  const std::vector<std::pair<int, int64_t>> windows = {{1, 2000},  {2, 4000},  {3, 8000},
                                                        {4, 16000}, {5, 30000}, {9, 30000}};
  for (const auto& [retry, upper] : windows) {
    SCOPED_TRACE(retry);
    EXPECT_EQ(RetryWait(policy, retry, 0.0), milliseconds(1000));
    // The result is cut down to whole milliseconds, not rounded. For retry 1, 1000 + 0.999999 *
    // 1000 = 1999.999 becomes 1999; for the capped window, 1000 + 0.999999 * 29000 = 29999.971
    // becomes 29999.
    EXPECT_EQ(RetryWait(policy, retry, 0.999999), milliseconds(upper - 1));
  }
}

// A clock that only moves when the loop waits, and the record of those waits.
struct FakeTime {
  // Starts at the clock's zero point, so subtracting a default time_point later gives the total
  // time waited.
  std::chrono::steady_clock::time_point now{};
  std::vector<milliseconds> waits;
  // The functions capture this, so the FakeTime must stay alive and in place for as long as the
  // environment is used.
  TIdRetryEnvironment Environment(std::function<double()> dice = {}) {
    return {.Now = [this] { return now; },
            .Wait =
                [this](milliseconds ms) {
                  waits.push_back(ms);
                  // Without this step no time would seem to pass, and a MaxTime budget would never
                  // run out.
                  now += ms;
                },
            .Random01 = std::move(dice)};
  }
};

// The 421 takes the place of the greeting. The closing AcceptControl takes the client's next
// connection, so these scripts can be chained and whatever follows starts on a new session.
Script RefusedSession() {
  return Script{Send("421 Too many users, try later.\r\n"), Reply("QUIT", "221 Goodbye."), AcceptControl()};
}

// The server refuses two sessions with 421, then serves: three attempts, waits drawn by the real dice
// within the first two windows, the 421's text handed to the notice, the file received whole.
TEST(IdFTPRetryTest, RefusedTwiceThenServed) {
  const std::string bytes = "launcher bytes\r\n";
  ScriptedFtpServer server(
      RefusedSession() + RefusedSession() + Script{OpenPassiveListener()} + LoginScript() +
      Script{Expect("PASV"), Send227(), Reply("RETR f", "150 Opening"), AcceptData(), SendData(bytes),
             CloseData(), Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")});
  // The client and the stream are shared by all attempts, so a refused session must leave the
  // client able to connect again. Nothing reaches the stream before the served attempt, which is
  // why it holds the bytes exactly once.
  TIdFTP ftp;
  rtl::TMemoryStream received;
  FakeTime time;
  std::vector<std::string> notices;
  int attempts = 0;
  RunWithRetries(
      TIdRetryPolicy{.MaxRetries = 4, .MaxTime = milliseconds(300000)},
      [&](int attempt) {
        // Stores the number the loop passes in instead of counting calls, so the final check also
        // covers the numbering, which starts at 1.
        attempts = attempt;
        OpenClient(ftp, server);
        ftp.RetrieveToStream("f", received);
        // Sends the QUIT that ends the served script. The refused attempts throw before they get
        // here.
        ftp.CloseSession(true);
      },
      [&](const TIdRetryNotice& notice) {
        std::string text;
        try {
          // An exception_ptr cannot be read directly; rethrowing it is the way to its text.
          std::rethrow_exception(notice.Failure);
        } catch (const std::exception& e) {
          text = e.what();
        }
        // After the first failure the next attempt is 2, and 4 retries plus the first try make 5
        // in all.
        notices.push_back(std::to_string(notice.NextAttempt) + " of " + std::to_string(notice.MaxAttempts) +
                          ": " + text);
      },
      time.Environment());
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(received.AsString(), bytes);
  EXPECT_EQ(notices, (std::vector<std::string>{"2 of 5: Too many users, try later.\r\n",
                                               "3 of 5: Too many users, try later.\r\n"}));
  // ASSERT, because the lines below index both elements.
  ASSERT_EQ(time.waits.size(), 2u);
  EXPECT_GE(time.waits[0], milliseconds(1000));
  EXPECT_LE(time.waits[0], milliseconds(2000));
  EXPECT_GE(time.waits[1], milliseconds(1000));
  // The second window is 1000 * 2^2 = 4000 at the top, but its lower end stays at the first wait,
  // so the second wait may be shorter than the first.
  EXPECT_LE(time.waits[1], milliseconds(4000));
}

// A stream whose writes fail, as a full disk would.
class FailingStream : public rtl::TMemoryStream {
 public:
  size_t Write(const void*, size_t) override { throw rtl::EWriteError("Stream write error"); }
};

struct FinalRow {
  const char* name;
  Script script;
  bool failingDestination;
  std::string message;
};

// Final failures end the loop at the first attempt: no wait, the failure's own message.
TEST(IdFTPRetryTest, FinalFailuresAreNotRetried) {
  // Stops just after the PASV reply, so each row that uses it supplies its own answer to RETR.
  const Script servedUntilRetr =
      Script{OpenPassiveListener()} + LoginScript() + Script{Expect("PASV"), Send227()};
  // In the write error row the server side succeeds, up to the 226. The message must still be the
  // local error, so the good reply must not cover it up.
  const std::vector<FinalRow> rows = {
      {"password refused",
       Script{Send("220 ready\r\n"), Reply("USER u", "331 Password required"),
              Reply("PASS p", "530 Login incorrect."), Reply("QUIT", "221 Goodbye")},
       false, "Login incorrect.\r\n"},
      {"no such file",
       servedUntilRetr + Script{Reply("RETR f", "550 No such file"), Reply("QUIT", "221 Goodbye")}, false,
       "No such file\r\n"},
      {"local write error",
       servedUntilRetr + Script{Reply("RETR f", "150 Opening"), AcceptData(), SendData("data", true),
                                CloseData(), Send("226 Transfer complete\r\n"), Reply("QUIT", "221 Goodbye")},
       true, "Stream write error"},
  };
  for (const FinalRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtpServer server(row.script);
    TIdFTP ftp;
    FailingStream failing;
    rtl::TMemoryStream memory;
    FakeTime time;
    int attempts = 0;
    std::string message;
    try {
      RunWithRetries(
          TIdRetryPolicy{.MaxRetries = 5},
          [&](int attempt) {
            attempts = attempt;
            try {
              OpenClient(ftp, server);
              ftp.RetrieveToStream("f",
                                   row.failingDestination ? static_cast<rtl::TStream&>(failing) : memory);
            } catch (...) {
              // Closes a session that is still open so that the server gets its QUIT; the check
              // skips one the failure has already ended.
              if (ftp.IsConnected()) ftp.CloseSession(true);
              // Passes the original exception on to the loop. Swallowed here, it would make the
              // attempt look like a success.
              throw;
            }
          },
          {}, time.Environment());
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(time.waits.empty());
    EXPECT_EQ(server.Finish(), "");
  }
}

// The time budget: no retry whose wait would end past it; the last failure is the one raised.
TEST(IdFTPRetryTest, TimeBudgetEndsRetriesWithLastFailure) {
  FakeTime time;
  int attempts = 0;
  try {
    RunWithRetries(
        TIdRetryPolicy{.MaxRetries = 100, .MaxTime = milliseconds(10000)},
        [&](int attempt) {
          attempts = attempt;
          // The attempt number in the text lets the check below tell the last failure from an
          // earlier one.
          throw EIdReplyRFCError(421, "busy " + std::to_string(attempt) + "\r\n");
        },
        {}, time.Environment([] { return 0.999; }));
    ADD_FAILURE() << "no failure";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(std::string(e.what()), "busy " + std::to_string(attempts) + "\r\n");
  }
  // Waits of ~2 s, ~4 s, then ~8 s would pass 10 s: two retries.
  EXPECT_EQ(attempts, 3);
  ASSERT_EQ(time.waits.size(), 2u);
  // The clock moves only by waits, so this difference is their sum: about 1999 + 3997 = 5996 ms. A
  // third wait of about 7993 ms would bring it to about 13989.
  EXPECT_LE(time.now - std::chrono::steady_clock::time_point{}, milliseconds(10000));
}

}  // namespace
