// The socket I/O handler over loopback: connect and its status reports, line reading with its limits
// and time-outs, the connected test, writing, reading into a stream, closing from another thread, and
// the single-connection listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/SysUtils.h"
#include "support/Loopback.h"
#include "support/ShortWriteStream.h"

namespace {

using quarvel::test::AbortiveCloseResets;
using quarvel::test::ClosedPort;
using quarvel::test::ShortWriteStream;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One Send may take only part of the bytes, so the loop goes on from the offset reached until the
// whole string is handed over. An empty string sends nothing.
void SendAll(net::Socket& s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) sent += s.Send(bytes.data() + sent, bytes.size() - sent);
}

// Reads from `s` until `count` bytes arrived or the peer closed.
std::string ReceiveBytes(net::Socket& s, size_t count) {
  std::string got;
  char buf[65536];
  while (got.size() < count && s.WaitReadable(net::Deadline::After(2s))) {
    // Never asks for more than is still missing, so bytes beyond count stay in the socket for a
    // later call. With count 6 and 4 bytes already read, at most 2 are requested.
    const size_t n = s.Receive(buf, std::min(sizeof buf, count - got.size()));
    // A receive of 0 bytes means the peer closed. Like two seconds of silence, it ends the loop
    // without an error, so the caller sees a short result.
    if (n == 0) break;
    got.append(buf, n);
  }
  return got;
}

// Records status reports as "number text" in the order they come. The installed handler captures
// this object by address, so the log must not be moved or destroyed while reports can still
// arrive.
struct StatusLog {
  std::vector<std::string> entries;
  void Attach(TIdComponent& c) {
    c.OnStatus = [this](TObject*, TIdStatus s, const std::string& text) {
      entries.push_back(std::to_string(static_cast<int>(s)) + " " + text);
    };
  }
  // Builds the same text that Attach records, so expected lists can be compared with entries
  // directly.
  static std::string Entry(TIdStatus s, const std::string& text) {
    return std::to_string(static_cast<int>(s)) + " " + text;
  }
};

// Closes the connection's handler from another thread once the reader is inside a socket read (waiting,
// or about to wait: both must end the read).
class CloserThread {
 public:
  // The thread starts inside the constructor and then waits for Entered, so creating the object
  // does not yet close anything.
  explicit CloserThread(TIdIOHandler& h) : h_(h), thread_([this] { Run(); }) {}
  // Destroying a std::thread that is still joinable ends the program, so the destructor joins even
  // when a test left early. A test's own Join before that is harmless, since the thread is no
  // longer joinable afterwards.
  ~CloserThread() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Called by the reader when it enters a read.
  void Entered() {
    // The flag is set under the mutex that the waiting thread holds while testing it, so the
    // notification cannot fall between its test and its wait. Calling this more than once changes
    // nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // After 10 seconds the handler is closed even if no reader reported, so a broken test ends
    // instead of hanging. The tests require less than 5 seconds, so this way out still counts as a
    // failure there.
    cv_.wait_for(lock, 10s, [this] { return entered_; });
    // The mutex is released before Close, so a reader that calls Entered meanwhile is not held up
    // by the closing.
    lock.unlock();
    h_.Close();
  }
  TIdIOHandler& h_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  // Declared last because members are initialized in declaration order: the thread uses the mutex,
  // the condition variable and the flag as soon as it starts.
  std::thread thread_;
};

// A handler that tells the closer when a read from the socket starts.
class ReportingHandler : public TIdIOHandlerStack {
 public:
  // Called on the reading thread just before each read from the source; a test may leave it empty.
  std::function<void()> onRead;

 protected:
  size_t ReadFromSource(net::Deadline deadline) override {
    if (onRead) onRead();
    return TIdIOHandlerStack::ReadFromSource(deadline);
  }
};

// A handler connected to a peer socket that the test drives.
class Connection {
 public:
  // Listener, handler and peer all live in one thread here. Port 0 lets the system choose a free
  // port, and host replaces the address only when a test wants a name to be resolved.
  explicit Connection(TIdIPVersion v = Id_IPv4, const std::string& host = "") {
    const std::string ip = v == Id_IPv6 ? "::1" : "127.0.0.1";
    listener_.Bind(ip, 0, v);
    // The listening socket must exist before Open: the system completes the handshake from the
    // backlog, so Open can return although Accept is called only afterwards.
    listener_.Listen(15);
    handler.SetHost(host.empty() ? ip : host);
    handler.SetPort(listener_.LocalPort());
    handler.SetIPVersion(v);
    // Attached before Open, so the resolving and connecting reports are already in the log when
    // the constructor returns.
    status.Attach(handler);
    handler.Open();
    // EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(listener_.WaitReadable(net::Deadline::After(2s)));
    peer = listener_.Accept();
  }
  void Send(const std::string& bytes) { SendAll(peer, bytes); }
  // Sends and waits until the handler's socket has the bytes. Loopback queues one small send whole, so
  // one read then takes them all.
  void SendAndSettle(const std::string& bytes) {
    Send(bytes);
    // A failed ASSERT leaves only this function, so the calling test goes on after the failure has
    // been recorded.
    ASSERT_TRUE(handler.WaitReadable(5000)) << "the bytes never arrived";
  }

  ReportingHandler handler;
  net::Socket peer;
  StatusLog status;

 private:
  net::Socket listener_;
};

// ---------------------------------------------------------------------------------------------------
// Open

TEST(IdIOHandlerTest, OpenReportsResolvingOnlyForNames) {
  struct Case {
    const char* host;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // "Connected." is the client's report, not the handler's.
      {"127.0.0.1", {StatusLog::Entry(hsConnecting, "Connecting to 127.0.0.1.")}},
      {"localhost",
       {StatusLog::Entry(hsResolving, "Resolving hostname localhost."),
        StatusLog::Entry(hsConnecting, "Connecting to 127.0.0.1.")}},
  };
  for (const Case& c : cases) {
    // Where localhost resolves first to another address, the expected texts and PeerIP would not
    // hold, so the case is left out.
    if (std::string(c.host) == "localhost" &&
        net::Socket::Resolve("localhost", Id_IPv4).front() != "127.0.0.1") {
      continue;
    }
    Connection conn(Id_IPv4, c.host);
    EXPECT_EQ(conn.status.entries, c.expected) << c.host;
    EXPECT_TRUE(conn.handler.Opened());
    EXPECT_EQ(conn.handler.PeerIP(), "127.0.0.1");
    // Each side's peer port is the other side's local port, which proves that the handler is
    // joined to this very peer and reports the two ports the right way round.
    EXPECT_EQ(conn.handler.PeerPort(), conn.peer.LocalPort());
    EXPECT_EQ(conn.handler.LocalPort(), conn.peer.PeerPort());
    EXPECT_THROW(conn.handler.Open(), EIdAlreadyConnected);
  }
}

// A peer that vanished without a word is found by keep-alive probes, on connects and accepts alike.
TEST(IdIOHandlerTest, ConnectionsProbeAnIdlePeer) {
  Connection conn;
  EXPECT_EQ(conn.handler.KeepAliveIdleSeconds(), IdKeepAliveIdleSeconds);
  TIdIOHandlerStack h;
  h.SetBoundIP("127.0.0.1");
  h.Listen();
  net::Socket client;
  // The connection is made before AcceptOne runs. It waits in the backlog, so no second thread is
  // needed.
  client.Connect("127.0.0.1", static_cast<uint16_t>(h.ListenPort()), Id_IPv4, net::Deadline::After(2s));
  ASSERT_TRUE(h.AcceptOne(5000, nullptr, nullptr));
  EXPECT_EQ(h.KeepAliveIdleSeconds(), IdKeepAliveIdleSeconds);
}

TEST(IdIOHandlerTest, OpenOverIPv6Loopback) {
  // Binding a throwaway socket to ::1 raises where IPv6 is not available. The test is then
  // skipped, since the connection itself could not be set up.
  try {
    net::Socket probe;
    probe.Bind("::1", 0, Id_IPv6);
  } catch (const EIdSocketError&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  Connection conn(Id_IPv6);
  EXPECT_EQ(conn.handler.PeerIP(), "::1");
  conn.handler.WriteLine("EPSV");
  EXPECT_EQ(ReceiveBytes(conn.peer, 6), "EPSV\r\n");
}

TEST(IdIOHandlerTest, OpenFailures) {
  struct Case {
    const char* name;
    std::string host;
    int port;
    int socketError;  // 0: one of the required-setting errors
    std::vector<std::string> status;
  };
  const uint16_t closed = ClosedPort();
  const Case cases[] = {
      {"empty host", "", 21, 0, {}},
      {"port 0", "127.0.0.1", 0, 0, {}},
      {"refused", "127.0.0.1", closed, 10061, {StatusLog::Entry(hsConnecting, "Connecting to 127.0.0.1.")}},
      {"unresolvable",
       "host.quarvel.invalid",
       21,
       11001,
       {StatusLog::Entry(hsResolving, "Resolving hostname host.quarvel.invalid.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdIOHandlerStack h;
    StatusLog log;
    log.Attach(h);
    h.SetHost(c.host);
    h.SetPort(c.port);
    try {
      h.Open();
      ADD_FAILURE() << "opened";
    } catch (const EIdHostRequired& e) {
      // Each handler checks that its error belongs to the current row. A missing port reported for
      // the empty-host row, for example, would fail on the port comparison, because that row has
      // port 21.
      EXPECT_TRUE(c.host.empty());
      EXPECT_EQ(e.Message(), "");
    } catch (const EIdPortRequired& e) {
      EXPECT_EQ(c.port, 0);
      EXPECT_EQ(e.Message(), "");
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), c.socketError) << e.Message();
    }
    // The first two rows expect no status at all: the required settings are checked before
    // anything is reported. The unresolvable name stops after the resolving report, so no
    // connecting report follows.
    EXPECT_EQ(log.entries, c.status);
    EXPECT_FALSE(h.Opened());
  }
}

// ---------------------------------------------------------------------------------------------------
// ReadLine

TEST(IdIOHandlerTest, ReadLineTerminatorsAndWhatStaysBuffered) {
  // One sent string is read as several lines, and left is what must remain buffered.
  // "one\ntwo\r\nrest" gives "one" and "two" and leaves "rest", which has no LF yet. The row with
  // a zero byte passes its length, since a plain literal would end there.
  struct Case {
    std::string sent;
    std::vector<std::string> lines;
    std::string left;
  };
  const Case cases[] = {
      {"220 Ready\r\n", {"220 Ready"}, ""},
      {"220 Ready\n", {"220 Ready"}, ""},
      {"a\rb\r\n", {"a\rb"}, ""},  // a CR elsewhere stays
      {"a\r\r\n", {"a\r"}, ""},    // only one CR is stripped
      {"\r\n\n", {"", ""}, ""},
      {"one\ntwo\r\nrest", {"one", "two"}, "rest"},
      {std::string("\x00\xff\n", 3), {std::string("\x00\xff", 2)}, ""},
  };
  for (const Case& c : cases) {
    Connection conn;
    conn.SendAndSettle(c.sent);
    for (const std::string& line : c.lines) {
      EXPECT_EQ(conn.handler.ReadLine(), line);
      EXPECT_FALSE(conn.handler.ReadLnTimedOut());
    }
    EXPECT_EQ(conn.handler.ReceiveBufferContents(), c.left);
    EXPECT_EQ(conn.handler.ReceiveBufferSize(), c.left.size());
  }
}

TEST(IdIOHandlerTest, LineLimit) {
  // The limit counts the bytes before the LF, a CR included. 16383 letters and a CR make 16384 and
  // pass, while 16384 letters and a CR make 16385 and raise, although the line without its CR
  // would fit.
  const int kMax = IdMaxLineLengthDefault;
  const std::string a(kMax, 'a');
  struct Case {
    const char* name;
    std::string sent;
    TIdMaxLineAction action;
    bool raises = false;
    std::string line;  // when not raising
  };
  const Case cases[] = {
      {"16384 bytes before LF", a + "\n", maException, false, a},
      {"16384 bytes before LF, a CR included", a.substr(1) + "\r\n", maException, false, a.substr(1)},
      {"16385 bytes before LF (CR)", a + "\r\n", maException, true, ""},
      {"16385 bytes before LF", a + "b\n", maException, true, ""},
      {"16385 bytes without LF", a + "b", maException, true, ""},
      {"split", a + "bc\n", maSplit, false, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    EXPECT_EQ(conn.handler.MaxLineLength(), kMax);
    conn.handler.SetMaxLineAction(c.action);
    // Bounds each wait, so a line that is wrongly awaited ends in a time-out and a failed
    // comparison instead of blocking the test.
    conn.handler.SetReadTimeout(2000);
    // Plain Send is enough here, because ReadLine itself waits for further pieces of a line this
    // long.
    conn.Send(c.sent);
    if (c.raises) {
      try {
        conn.handler.ReadLine();
        ADD_FAILURE() << "no error";
      } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_EQ(e.Message(), "Max line length exceeded.");
      }
      // The bytes stay buffered: a second read meets the same line again.
      const size_t buffered = conn.handler.ReceiveBufferSize();
      // The error needs at least one byte beyond the limit to have been taken in. The second size
      // is compared with "at least", since another read may add bytes that arrived late.
      EXPECT_GT(buffered, static_cast<size_t>(kMax));
      EXPECT_THROW(conn.handler.ReadLine(), EIdReadLnMaxLineLengthExceeded);
      EXPECT_GE(conn.handler.ReceiveBufferSize(), buffered);
      EXPECT_EQ(conn.handler.ReceiveBufferContents().substr(0, kMax), a);
    } else {
      EXPECT_EQ(conn.handler.ReadLine(), c.line);
    }
  }
  // maSplit: the rest of the over-long line follows as its own line.
  Connection conn;
  conn.handler.SetMaxLineAction(maSplit);
  conn.handler.SetReadTimeout(2000);
  conn.Send(a + "bc\r\nnext\n");
  EXPECT_EQ(conn.handler.ReadLine(), a);
  // The first read took 16384 letters and left "bc\r\n" in the buffer. The remainder is then
  // handled like any other line, with its CR stripped.
  EXPECT_EQ(conn.handler.ReadLine(), "bc");
  EXPECT_EQ(conn.handler.ReadLine(), "next");
  // A smaller limit given to the call.
  conn.handler.SetMaxLineAction(maException);
  conn.Send("abcdef\n");
  // "abcdef" has 6 bytes before the LF, so a limit of 5 raises and leaves them buffered. The same
  // line can then be read with a limit of 6, which is exactly enough.
  EXPECT_THROW(conn.handler.ReadLine('\n', IdTimeoutDefault, 5), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(conn.handler.ReadLine('\n', IdTimeoutDefault, 6), "abcdef");
}

TEST(IdIOHandlerTest, ReadLineTimeOutReturnsEmptyAndKeepsThePartialLine) {
  Connection conn;
  const auto start = Clock::now();
  EXPECT_EQ(conn.handler.ReadLine('\n', 50), "");
  EXPECT_TRUE(conn.handler.ReadLnTimedOut());
  // The lower bound lies 10 ms below the requested 50 ms, to leave room for timer rounding.
  EXPECT_GE(Clock::now() - start, 40ms);
  conn.SendAndSettle("22");
  EXPECT_EQ(conn.handler.ReadLine('\n', 50), "");
  EXPECT_TRUE(conn.handler.ReadLnTimedOut());
  EXPECT_EQ(conn.handler.ReceiveBufferContents(), "22");
  conn.Send("0 ok\r\n");
  // The "22" kept from the timed-out read and the new "0 ok\r\n" form one line. Had the time-out
  // dropped the partial bytes, the result would be "0 ok".
  EXPECT_EQ(conn.handler.ReadLine('\n', 2000), "220 ok");
  EXPECT_FALSE(conn.handler.ReadLnTimedOut());
  // The default time-out is the handler's ReadTimeout.
  conn.handler.SetReadTimeout(30);
  EXPECT_EQ(conn.handler.ReadLine(), "");
  EXPECT_TRUE(conn.handler.ReadLnTimedOut());
}

TEST(IdIOHandlerTest, ReadTimeOutAppliesToEachWaitNotToTheWholeLine) {
  Connection conn;
  // Each byte comes well within one wait; all of them together take longer than one wait.
  conn.handler.SetReadTimeout(2000);
  std::thread slowPeer([&] {
    for (char c : std::string("slow\n")) {
      // Five bytes at 500 ms each take about 2500 ms. Every single wait stays well under the 2000
      // ms time-out, while the total goes beyond it, so a deadline for the whole line would cut
      // the read short.
      std::this_thread::sleep_for(500ms);
      SendAll(conn.peer, std::string(1, c));
    }
  });
  const auto start = Clock::now();
  const std::string line = conn.handler.ReadLine();
  // Joined before the checks, so the peer socket is no longer in use by the thread when the
  // connection is destroyed.
  slowPeer.join();
  EXPECT_EQ(line, "slow");
  EXPECT_FALSE(conn.handler.ReadLnTimedOut());
  EXPECT_GT(Clock::now() - start, 2000ms) << "the whole line took longer than one wait";
}

TEST(IdIOHandlerTest, PeerClosedBeforeACompleteLine) {
  struct Case {
    std::string sent;
    std::string left;
  };
  const Case cases[] = {{"partial", "partial"}, {"", ""}};
  for (const Case& c : cases) {
    Connection conn;
    conn.Send(c.sent);
    conn.peer.Close();
    try {
      conn.handler.ReadLine('\n', 2000);
      ADD_FAILURE() << "a line was read";
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_FALSE(conn.handler.Opened()) << "the socket is closed by then";
    EXPECT_EQ(conn.handler.ReceiveBufferContents(), c.left) << "the partial line stays unread";
    // The log has an entry to look at in any case, because Open already reported that it was
    // connecting.
    EXPECT_EQ(conn.status.entries.back(), StatusLog::Entry(hsDisconnected, "Disconnected."));
    // Reading again on the closed connection raises again, also in the row where "partial" is
    // still in the buffer.
    EXPECT_THROW(conn.handler.ReadLine('\n', 100), EIdConnClosedGracefully);
  }
}

// Lines are trimmed before the test for emptiness. In the first row attempts one and two find an
// empty and a blank line, and the third returns "220 x". In the second row both attempts are used
// up before "220" is reached, so the result is empty.
TEST(IdIOHandlerTest, ReadNonEmptyLine) {
  struct Case {
    std::string sent;
    int attempts;
    std::string expected;
  };
  const Case cases[] = {
      {"\r\n   \r\n\t 220 x \r\n", 10, "220 x"},
      {"\n\n\n220\n", 2, ""},
      {"220\n", 1, "220"},
  };
  for (const Case& c : cases) {
    Connection conn;
    conn.handler.SetReadTimeout(1000);
    conn.SendAndSettle(c.sent);
    EXPECT_EQ(conn.handler.ReadNonEmptyLine(c.attempts), c.expected) << c.sent;
  }
  Connection conn;
  conn.handler.SetReadTimeout(20);
  // Nothing is sent, so each of the three attempts runs into its 20 ms time-out, and the call ends
  // after the third.
  EXPECT_EQ(conn.handler.ReadNonEmptyLine(3), "") << "timed-out attempts count as empty lines";
}

// ---------------------------------------------------------------------------------------------------
// Connected test, peer-closed check, WaitReadable, writing

TEST(IdIOHandlerTest, ConnectedTest) {
  // Each test takes in one chunk: a peer's close behind unread bytes shows only at the second test.
  struct Case {
    const char* name;
    std::string sent;
    bool peerCloses = false;
    bool first = false;  // results of two tests in a row
    bool second = false;
    bool openedAfter = false;
  };
  const Case cases[] = {
      {.name = "idle", .sent = "", .first = true, .second = true, .openedAfter = true},
      {.name = "data waiting", .sent = "226 done\r\n", .first = true, .second = true, .openedAfter = true},
      {.name = "peer closed, nothing unread", .sent = "", .peerCloses = true},
      {.name = "peer closed, bytes unread",
       .sent = "226 done\r\n",
       .peerCloses = true,
       .first = true,
       .second = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    // Drops the reports made by Open, so that the log compared at the end holds nothing but what
    // the tests of the connection caused.
    conn.status.entries.clear();
    conn.Send(c.sent);
    if (c.peerCloses) conn.peer.Close();
    // Bytes and close are queued by the time the peer's calls return (loopback); only "idle" has none.
    if (!c.sent.empty() || c.peerCloses) {
      ASSERT_TRUE(conn.handler.WaitReadable(5000));
    }
    EXPECT_EQ(conn.handler.Connected(), c.first);
    // With the peer closed behind 10 unread bytes, the first call takes in the bytes and the
    // second meets the end of the stream. Both return true because the bytes are still unread, yet
    // the socket is closed afterwards.
    EXPECT_EQ(conn.handler.Connected(), c.second);
    EXPECT_EQ(conn.handler.Opened(), c.openedAfter);
    EXPECT_EQ(conn.handler.ReceiveBufferContents(), c.sent) << "taken in, not consumed";
    // The handler itself reports the close it noticed, once.
    const std::vector<std::string> disconnected{StatusLog::Entry(hsDisconnected, "Disconnected.")};
    EXPECT_EQ(conn.status.entries, c.peerCloses ? disconnected : std::vector<std::string>{});
  }
}

TEST(IdIOHandlerTest, ConnectedTestRaisesOnAReset) {
  if (!AbortiveCloseResets()) GTEST_SKIP() << "SO_LINGER 0 does not reset connections on this system";
  Connection conn;
  // Must be set before Close, since it decides whether closing sends a reset or the normal end of
  // the stream.
  conn.peer.SetAbortiveClose();
  conn.peer.Close();
  // A reset also makes the socket readable, so this waits until it has arrived and Connected is
  // sure to meet it.
  ASSERT_TRUE(conn.handler.WaitReadable(5000));
  try {
    conn.handler.Connected();
    ADD_FAILURE() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
}

TEST(IdIOHandlerTest, CheckForDisconnect) {
  struct Case {
    const char* name;
    bool peerCloses = false;
    std::string unread;
    bool raise = false;
    bool ignoreBuffer = false;
    bool raises = false;
  };
  const Case cases[] = {
      {.name = "open", .unread = "", .raise = true},
      {.name = "peer closed, no raise asked", .peerCloses = true, .unread = ""},
      {.name = "peer closed", .peerCloses = true, .unread = "", .raise = true, .raises = true},
      {.name = "peer closed, bytes unread", .peerCloses = true, .unread = "x", .raise = true},
      {.name = "peer closed, bytes unread but ignored",
       .peerCloses = true,
       .unread = "x",
       .raise = true,
       .ignoreBuffer = true,
       .raises = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    conn.status.entries.clear();
    conn.Send(c.unread);
    if (c.peerCloses) {
      conn.peer.Close();
      // Let the handler notice the close by reading (the unread bytes stay buffered).
      try {
        // For the row with "x" this read finds no LF, then the end of the stream, and raises with
        // "x" still buffered. The exception is expected here and only brings the handler into the
        // closed state.
        conn.handler.ReadLine('\n', 2000);
      } catch (const EIdConnClosedGracefully&) {
      }
      conn.status.entries.clear();
    }
    // An error needs a closed connection and a request to raise. Unread bytes hold it back so that
    // they can still be read, unless ignoreBuffer is set.
    if (c.raises) {
      EXPECT_THROW(conn.handler.CheckForDisconnect(c.raise, c.ignoreBuffer), EIdConnClosedGracefully);
    } else {
      EXPECT_NO_THROW(conn.handler.CheckForDisconnect(c.raise, c.ignoreBuffer));
    }
    EXPECT_EQ(conn.handler.Opened(), !c.peerCloses);
  }
}

TEST(IdIOHandlerTest, WaitReadableLooksAtTheSocketOnly) {
  Connection conn;
  EXPECT_FALSE(conn.handler.WaitReadable(20));
  conn.SendAndSettle("150 x\r\n226 y\r\n");
  EXPECT_TRUE(conn.handler.WaitReadable(20));
  // This read takes both lines off the socket and returns the first. "226 y" is then in the buffer
  // while the socket is empty, so the next wait must say no.
  EXPECT_EQ(conn.handler.ReadLine(), "150 x");
  EXPECT_EQ(conn.handler.ReceiveBufferContents(), "226 y\r\n");
  EXPECT_FALSE(conn.handler.WaitReadable(20)) << "buffered bytes do not count";
  conn.peer.Close();
  EXPECT_TRUE(conn.handler.WaitReadable(10000)) << "end of stream counts";
  conn.handler.Close();
  EXPECT_THROW(conn.handler.WaitReadable(20), EIdConnClosedGracefully);
}

TEST(IdIOHandlerTest, WriteLineSendsTheBytesUnchangedWithCRLF) {
  Connection conn;
  // The length is given explicitly and covers 12 bytes, among them one above 127 and two control
  // characters. With a CRLF here and one for the empty line, the peer must receive 16 bytes.
  const std::string eightBit("RETR caf\xe9 \x01\x7f", 12);
  conn.handler.WriteLine(eightBit);
  conn.handler.WriteLine("");
  EXPECT_EQ(ReceiveBytes(conn.peer, 16), eightBit + "\r\n\r\n");
  // A line larger than the socket buffers goes out whole before WriteLine returns.
  const std::string big(3 * 1024 * 1024, 'z');
  std::string received;
  // The peer has to read on another thread: 3 MB do not fit into the socket buffers, so WriteLine
  // would wait forever for room. The string it fills is looked at only after the join.
  std::thread reader([&] { received = ReceiveBytes(conn.peer, big.size() + 2); });
  conn.handler.WriteLine(big);
  reader.join();
  EXPECT_EQ(received.size(), big.size() + 2);
  EXPECT_EQ(received.substr(big.size()), "\r\n");
}

TEST(IdIOHandlerTest, WriteLineAfterCloseRaisesClosedGracefully) {
  struct Case {
    const char* name;
    bool byPeer = false;
  };
  for (const Case c : {Case{"peer closed", true}, Case{"closed here", false}}) {
    SCOPED_TRACE(c.name);
    Connection conn;
    if (c.byPeer) {
      conn.peer.Close();
      // The handler does not notice the peer's close by itself; this call reads the end of the
      // stream and closes the socket, so that the write below fails in the same way as after a
      // local Close.
      EXPECT_FALSE(conn.handler.Connected());  // the handler learns of the close
    } else {
      conn.handler.Close();
      EXPECT_FALSE(conn.handler.Opened());
    }
    try {
      conn.handler.WriteLine("QUIT");
      ADD_FAILURE() << "written";
    } catch (const EIdConnClosedGracefully& e) {
      EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
    EXPECT_NO_THROW(conn.handler.Close()) << "closing again is harmless";
  }
}

// ---------------------------------------------------------------------------------------------------
// ReadStream

struct WorkLog {
  std::vector<std::string> events;
  std::vector<int64_t> counts;
  void Attach(TIdComponent& c) {
    c.OnWorkBegin = [this](TObject*, TWorkMode m, int64_t max) {
      events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
    };
    c.OnWork = [this](TObject*, TWorkMode m, int64_t n) {
      // A progress report with another mode is put among the events, where the exact comparison of
      // the list then fails.
      if (m != wmRead) events.push_back("work with wrong mode");
      counts.push_back(n);
    };
    c.OnWorkEnd = [this](TObject*, TWorkMode m) { events.push_back("end " + std::to_string(m)); };
  }
};

// Makes bytes that depend on their position. The i / 251 term shifts the pattern, so it does not
// simply repeat after 256 bytes: index 0 gives 0, index 256 gives 1. A lost or swapped piece
// therefore shows in a comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(IdIOHandlerTest, ReadStreamUntilThePeerCloses) {
  Connection conn;
  WorkLog work;
  work.Attach(conn.handler);
  const std::string data = Pattern(300000);
  conn.Send("150 Opening\r\n");
  EXPECT_EQ(conn.handler.ReadLine('\n', 2000), "150 Opening");
  // Sending runs on its own thread because 300000 bytes may not fit into the socket buffers before
  // ReadStream starts to drain them. The close afterwards is what ends ReadStream.
  std::thread sender([&] {
    SendAll(conn.peer, data);
    conn.peer.Close();
  });
  rtl::TMemoryStream dest;
  // The 400000 old bytes leave 100000 beyond the new data, and these must be gone after the read.
  dest.WriteBuffer(std::string(400000, '#').data(), 400000);  // longer than what arrives
  dest.SetPosition(0);
  conn.handler.ReadStream(dest);
  sender.join();
  EXPECT_EQ(dest.AsString(), data) << "written at the position and cut there";
  EXPECT_EQ(work.events, (std::vector<std::string>{"begin 0 0", "end 0"}));
  ASSERT_FALSE(work.counts.empty());
  EXPECT_EQ(work.counts.back(), static_cast<int64_t>(data.size()));
  int64_t previous = 0;
  for (size_t i = 0; i < work.counts.size(); ++i) {
    // The counts are running totals, so the difference between two neighbours is the size of one
    // written piece. All but the last must be exactly one receive buffer long, which means short
    // socket reads are gathered before they are written.
    const int64_t piece = work.counts[i] - previous;
    EXPECT_GT(piece, 0);
    if (i + 1 < work.counts.size()) {
      EXPECT_EQ(piece, conn.handler.RecvBufferSize()) << "piece " << i;
    }
    EXPECT_LE(piece, conn.handler.RecvBufferSize());
    previous = work.counts[i];
  }
}

TEST(IdIOHandlerTest, ReadStreamMovesBufferedBytesFirst) {
  Connection conn;
  conn.SendAndSettle("226 after\r\nDATA");
  // The read takes "DATA" into the buffer along with the line. ReadStream must write those four
  // bytes before it reads "MORE" from the socket, or the order of the file would change.
  EXPECT_EQ(conn.handler.ReadLine(), "226 after");
  conn.Send("MORE");
  conn.peer.Close();
  rtl::TMemoryStream dest;
  conn.handler.ReadStream(dest);
  EXPECT_EQ(dest.AsString(), "DATAMORE");
  EXPECT_EQ(conn.handler.ReceiveBufferSize(), 0u);
}

TEST(IdIOHandlerTest, ReadStreamFailuresWriteWhatArrivedAndCutTheStream) {
  struct Case {
    const char* name;
    std::string sent;
    bool reset = false;       // the peer resets instead of staying silent
    size_t capacity;          // of the destination
    bool closeAfter = false;  // the peer closes normally after sending
    std::string message;      // of the error
    std::string kept;         // destination contents afterwards
  };
  const std::string data = Pattern(5000);
  const Case cases[] = {
      {.name = "read time-out", .sent = "abc", .capacity = 1 << 20, .message = "Read Timeout", .kept = "abc"},
      {.name = "reset by the peer",
       .sent = "abc",
       .reset = true,
       .capacity = 1 << 20,
       .message = "Socket Error # 10054\r\nConnection reset by peer.",
       .kept = "abc"},
      {.name = "short write",
       .sent = data,
       .capacity = 1000,
       .closeAfter = true,
       .message = "Stream write error",
       .kept = data.substr(0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reset && !AbortiveCloseResets()) continue;  // no way to make a reset on this system
    Connection conn;
    conn.handler.SetReadTimeout(150);
    WorkLog work;
    work.Attach(conn.handler);
    conn.SendAndSettle(c.sent);
    // Moves the sent bytes from the socket into the handler's buffer. A reset may throw away data
    // that still waits in the socket, and then "abc" could not be expected in the destination.
    conn.handler.Connected();  // takes the bytes in before a reset could discard them
    if (c.closeAfter) conn.peer.Close();
    if (c.reset) {
      conn.peer.SetAbortiveClose();
      conn.peer.Close();
    }
    ShortWriteStream dest(c.capacity);
    // In the two "abc" rows, 797 of these old bytes lie behind the new data and must be cut off
    // although the read fails. In the short-write row the 1000 accepted bytes cover all 800.
    dest.WriteBuffer(std::string(800, '#').data(), 800);  // old bytes beyond the cut
    dest.SetPosition(0);
    try {
      conn.handler.ReadStream(dest);
      ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(dest.AsString(), c.kept);
    // The end event comes even when the read raises, so a caller that opened a progress display at
    // the begin event can still close it.
    EXPECT_EQ(work.events, (std::vector<std::string>{"begin 0 0", "end 0"}));
  }
}

TEST(IdIOHandlerTest, CloseFromAnotherThreadEndsABlockedReadStreamNormally) {
  Connection conn;  // the peer stays silent; no read time-out
  conn.SendAndSettle("some");
  rtl::TMemoryStream dest;
  // Created after the connection and therefore destroyed before it, so the thread is joined while
  // the handler still exists.
  CloserThread closer(conn.handler);
  int reads = 0;
  // The first read takes "some"; the second waits for bytes that never come.
  conn.handler.onRead = [&] {
    // Signalling at the first read could close the connection before "some" is taken in and
    // written.
    if (++reads == 2) closer.Entered();
  };
  const auto start = Clock::now();
  EXPECT_NO_THROW(conn.handler.ReadStream(dest));
  closer.Join();
  // The time limit is half the closer's own 10-second fallback, so passing means that the reader's
  // signal led to the close.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(dest.AsString(), "some");
  EXPECT_FALSE(conn.handler.Opened());
}

TEST(IdIOHandlerTest, CloseFromAnotherThreadWakesABlockedReadLine) {
  Connection conn;
  CloserThread closer(conn.handler);
  conn.handler.onRead = [&] { closer.Entered(); };
  const auto start = Clock::now();
  // The same close that ends ReadStream normally is an error for ReadLine, because a line was
  // asked for and none is complete. With no time limit on the wait, only the close can end it.
  EXPECT_THROW(conn.handler.ReadLine('\n', IdTimeoutInfinite), EIdConnClosedGracefully);
  closer.Join();
  EXPECT_LT(Clock::now() - start, 5s);
  // The peer sees the connection end.
  EXPECT_EQ(ReceiveBytes(conn.peer, 1), "");
}

TEST(IdIOHandlerTest, CloseFromAWorkHandlerEndsTheReadNormally) {
  Connection conn;
  const std::string data = Pattern(100000);
  conn.Send(data);  // and then stays silent
  int calls = 0;
  conn.handler.OnWork = [&](TObject*, TWorkMode, int64_t) {
    ++calls;
    // Runs inside ReadStream on the reading thread, and again if buffered bytes are still written
    // after the first close. The repeated Close has no effect.
    conn.handler.Close();
  };
  rtl::TMemoryStream dest;
  EXPECT_NO_THROW(conn.handler.ReadStream(dest));
  EXPECT_GE(calls, 1);  // the bytes already taken in are still written after the close
  EXPECT_GT(dest.Size(), 0);
  // How much had been taken in when the handler closed is not fixed, so the result is compared
  // with a prefix of the same length.
  EXPECT_EQ(dest.AsString(), data.substr(0, static_cast<size_t>(dest.Size())));
}

// ---------------------------------------------------------------------------------------------------
// Listener

TEST(IdIOHandlerTest, ListenOnASystemPortAndAcceptOne) {
  TIdIOHandlerStack h;
  h.SetBoundIP("127.0.0.1");
  h.Listen();
  // Without a port setting the system chooses one, and ListenPort gives the real number, which the
  // client needs to connect.
  ASSERT_NE(h.ListenPort(), 0);
  EXPECT_EQ(h.ListenIP(), "127.0.0.1");
  net::Socket client;
  // Connect returns once the handshake is done: the connection is pending before the accept starts.
  client.Connect("127.0.0.1", static_cast<uint16_t>(h.ListenPort()), Id_IPv4, net::Deadline::After(2s));
  std::vector<std::string> asked;
  // A pending connection is taken even when keepWaiting already says no (the server may have sent its
  // final reply on the control connection by then).
  ASSERT_TRUE(h.AcceptOne(
      2000,
      [&](const std::string& ip) {
        asked.push_back(ip);
        return true;
      },
      [] { return false; }));
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(h.Opened());
  EXPECT_EQ(h.PeerPort(), client.LocalPort());
  // The listening socket is closed after the accept.
  net::Socket late;
  try {
    // ListenPort still gives the old number after the accept, so this connects to the same place
    // and must be refused.
    late.Connect("127.0.0.1", static_cast<uint16_t>(h.ListenPort()), Id_IPv4, net::Deadline::After(2s));
    ADD_FAILURE() << "still listening";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
  SendAll(client, "file bytes");
  client.Close();
  rtl::TMemoryStream dest;
  // The handler that listened now owns the accepted connection, so the data is read through the
  // same object.
  h.ReadStream(dest);
  EXPECT_EQ(dest.AsString(), "file bytes");
}

TEST(IdIOHandlerTest, AcceptOneTakesOnlyAPeerThePredicateAccepts) {
  TIdIOHandlerStack h;
  h.SetBoundIP("127.0.0.1");
  h.Listen();
  const auto port = static_cast<uint16_t>(h.ListenPort());
  net::Socket stranger, server;
  stranger.Connect("127.0.0.1", port, Id_IPv4, net::Deadline::After(2s));
  int calls = 0;
  std::promise<void> firstRefused;
  // The second peer connects only after the first was refused: the accept is waiting again by then.
  std::thread second([&, refused = firstRefused.get_future()] {
    refused.wait_for(10s);
    server.Connect("127.0.0.1", port, Id_IPv4, net::Deadline::After(2s));
  });
  const bool accepted = h.AcceptOne(
      10000,
      [&](const std::string&) {
        // The promise may be fulfilled only once; a second set_value would throw, hence the test
        // for the first call.
        if (++calls == 1) firstRefused.set_value();
        return calls == 2;
      },
      nullptr);
  // Joined before the ASSERT below, which could otherwise return from the test with a running
  // thread and end the program.
  second.join();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h.PeerPort(), server.LocalPort());
  ASSERT_TRUE(stranger.WaitReadable(net::Deadline::After(2s)));
  char c;
  // Starts at 1 so that only a receive of 0 bytes, or the reset handled below, can satisfy the
  // check.
  size_t n = 1;
  try {
    n = stranger.Receive(&c, 1);
  } catch (const EIdSocketError&) {
    n = 0;  // closed with a reset on some systems
  }
  EXPECT_EQ(n, 0u) << "the refused peer's connection was closed";
}

TEST(IdIOHandlerTest, AcceptOneEndsWithoutAConnection) {
  struct Case {
    const char* name;
    int timeoutMs;
    bool keepWaiting = false;
    bool closeFromAnotherThread = false;
  };
  const Case cases[] = {
      {.name = "time-out", .timeoutMs = 150, .keepWaiting = true},
      {.name = "keepWaiting says no", .timeoutMs = 0},
      {.name = "Close() from another thread",
       .timeoutMs = 0,
       .keepWaiting = true,
       .closeFromAnotherThread = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdIOHandlerStack h;
    h.SetBoundIP("127.0.0.1");
    h.Listen();
    std::unique_ptr<CloserThread> closer;
    // The closer is declared after the listening handler, so it is destroyed first and its thread
    // never outlives the handler it closes.
    if (c.closeFromAnotherThread) closer = std::make_unique<CloserThread>(h);
    const auto start = Clock::now();
    // keepWaiting is asked before each round of waiting: the accept is about to wait.
    EXPECT_FALSE(h.AcceptOne(c.timeoutMs, nullptr, [&] {
      // Signals the closer from inside the accept, so the close hits a handler that is already
      // accepting and not one that has yet to start.
      if (closer) closer->Entered();
      return c.keepWaiting;
    }));
    if (closer) closer->Join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(h.Opened());
  }
}

TEST(IdIOHandlerTest, ListenPortChoiceAndErrors) {
  // A port that is taken, and (when free) the port just below it.
  net::Socket taken;
  taken.Bind("127.0.0.1", 0, Id_IPv4);
  taken.Listen(1);
  const int busy = taken.LocalPort();
  bool belowIsFree = true;
  try {
    net::Socket probe;
    // The probe socket closes at the end of the try block, which frees the port again for the
    // range test.
    probe.Bind("127.0.0.1", static_cast<uint16_t>(busy - 1), Id_IPv4);
  } catch (const EIdSocketError&) {
    belowIsFree = false;
  }
  struct Case {
    const char* name;
    int port, min, max;
    std::string error;  // empty: listens
    int expectedPort;   // 0: any
  };
  const Case cases[] = {
      {"fixed port in use", busy, 0, 0, "Could not bind socket. Address and port are already in use.", 0},
      {"range from the top, first that binds", 0, busy - 1, busy, "", busy - 1},
      {"invalid range", 0, 6000, 5000, "Invalid Port Range (6000 - 5000)", 0},
      {"no port of the range binds", 0, busy, busy,
       rtl::Format("Can not bind in port range (%d - %d)", busy, busy), 0},
      {"only a maximum: system port", 0, 0, busy, "", 0},
  };
  // The range row is searched downwards: busy is taken, so busy - 1 is tried next and binds. The
  // row with busy as both ends has nothing left to try and raises the range error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expectedPort == busy - 1 && !belowIsFree) continue;
    TIdIOHandlerStack h;
    h.SetBoundIP("127.0.0.1");
    h.SetBoundPort(c.port);
    h.SetBoundPortMin(c.min);
    h.SetBoundPortMax(c.max);
    try {
      h.Listen();
      // Reaching this line in a row that names an error fails the comparison, so a missing
      // exception is noticed. In the catch blocks below, an error in a row that should listen
      // fails in the same way.
      EXPECT_EQ(c.error, "");
      if (c.expectedPort != 0) {
        EXPECT_EQ(h.ListenPort(), c.expectedPort);
      }
      EXPECT_NE(h.ListenPort(), busy);
    } catch (const EIdCouldNotBindSocket& e) {
      EXPECT_EQ(e.Message(), c.error);
    } catch (const EIdInvalidPortRange& e) {
      EXPECT_EQ(e.Message(), c.error);
    } catch (const EIdCanNotBindPortInRange& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

}  // namespace
