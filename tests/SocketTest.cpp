// The socket backend over loopback: resolving, connecting, the Winsock error numbers and texts, waits,
// shutdown from another thread, resets and closed peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IdException.h"
#include "platform/net/Socket.h"
#include "support/Loopback.h"

namespace {

using namespace std::chrono_literals;
using quarvel::test::AbortiveCloseResets;
using quarvel::test::ClosedPort;

using Clock = std::chrono::steady_clock;

// Probes by really binding ::1 on port 0, which lets the system pick a free port. An
// EIdSocketError is taken as "no IPv6 loopback here", so callers leave out their IPv6 case instead
// of failing on such a machine.
bool HasIPv6Loopback() {
  try {
    net::Socket s;
    s.Bind("::1", 0, Id_IPv6);
    return true;
  } catch (const EIdSocketError&) {
    return false;
  }
}

// A connected pair over loopback: `client` connected to `server`, accepted from `listener`.
struct Pair {
  // The listener stays open as long as the pair, so tests can compare its LocalPort() with the
  // port the client sees as its peer.
  net::Socket listener, client, server;
  // One thread can do both ends because a listening socket completes the handshake into its queue
  // by itself: Connect returns before Accept is called. The check is an EXPECT since GoogleTest's
  // ASSERT macros return from the function, which a constructor does not allow.
  explicit Pair(TIdIPVersion v = Id_IPv4) {
    const std::string ip = v == Id_IPv6 ? "::1" : "127.0.0.1";
    // Port 0 asks for a free port, so tests running side by side do not collide; LocalPort() gives
    // the number the system chose.
    listener.Bind(ip, 0, v);
    listener.Listen(15);
    client.Connect(ip, listener.LocalPort(), v, net::Deadline::After(2s));
    EXPECT_TRUE(listener.WaitReadable(net::Deadline::After(2s)));
    server = listener.Accept();
  }
};

void SendAll(net::Socket& s, const std::string& bytes) {
  // Send may take fewer bytes than it is offered, so the loop moves on by its return value. With
  // 10 bytes and a first send of 4, the next call starts at offset 4 and offers 6. An empty string
  // sends nothing.
  size_t sent = 0;
  while (sent < bytes.size()) sent += s.Send(bytes.data() + sent, bytes.size() - sent);
}

TEST(SocketTest, ErrorTextsAndMessage) {
  struct Case {
    int number;
    const char* text;
  };
  // Each row pairs a Winsock error number with its exact text; the loop checks the text by itself
  // and then inside the exception's message.
  const Case cases[] = {
      {10004, "Interrupted system call."},
      {10013, "Access denied."},
      {10022, "Invalid argument."},
      {10024, "Too many open files."},
      {10035, "Operation would block."},
      {10038, "Socket operation on non-socket."},
      {10047, "Address family not supported by protocol family."},
      {10048, "Address already in use."},
      {10049, "Cannot assign requested address."},
      {10050, "Network is down."},
      {10051, "Network is unreachable."},
      {10052, "Net dropped connection or reset."},
      {10053, "Software caused connection abort."},
      {10054, "Connection reset by peer."},
      {10055, "No buffer space available."},
      {10056, "Socket is already connected."},
      {10057, "Socket is not connected."},
      {10058, "Cannot send or receive after socket is closed."},
      {10060, "Connection timed out."},
      {10061, "Connection refused."},
      {10064, "Host is down."},
      {10065, "No route to host."},
      {11001, "Host not found."},
      {11002, "Non-authoritative response (try again or check DNS setup)."},
      {11003, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
      {11004, "Valid name, no data record (check DNS setup)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketErrorText(c.number), c.text) << c.number;
    EIdSocketError e(c.number);
    EXPECT_EQ(e.LastError(), c.number);
    // The message is a fixed prefix, the number, CR LF and the text, so 10061 gives "Socket Error
    // # 10061", a line break and "Connection refused."
    EXPECT_EQ(e.Message(), "Socket Error # " + std::to_string(c.number) + "\r\n" + c.text);
  }
  // A number outside the table must still yield some text; its wording is left open.
  EXPECT_FALSE(SocketErrorText(12345).empty());
}

TEST(SocketTest, ResolveAndAddressLiterals) {
  const auto v4 = net::Socket::Resolve("localhost", Id_IPv4);
  ASSERT_FALSE(v4.empty());
  // What localhost resolves to depends on the machine, so the check asks for an IPv4 literal and
  // not for a particular address. A literal, by contrast, must come back as itself and alone.
  EXPECT_TRUE(net::Socket::IsIPAddress(v4.front(), Id_IPv4));
  EXPECT_EQ(net::Socket::Resolve("127.0.0.1", Id_IPv4), std::vector<std::string>{"127.0.0.1"});

  struct Literal {
    const char* text;
    TIdIPVersion version;
    bool ip;
  };
  const Literal literals[] = {
      {"127.0.0.1", Id_IPv4, true},  {"10.0.0.5", Id_IPv4, true}, {"256.0.0.1", Id_IPv4, false},
      {"localhost", Id_IPv4, false}, {"::1", Id_IPv4, false},     {"::1", Id_IPv6, true},
      {"fe80::1", Id_IPv6, true},    {"", Id_IPv4, false},        {"10.0.0", Id_IPv4, false},
  };
  for (const Literal& l : literals) EXPECT_EQ(net::Socket::IsIPAddress(l.text, l.version), l.ip) << l.text;

  // The .invalid top-level domain is reserved for names that must not resolve, which makes 11001
  // the expected result.
  for (const char* name : {"nothing.invalid", "quarvel-update.invalid"}) {
    try {
      net::Socket::Resolve(name, Id_IPv4);
      ADD_FAILURE() << name << " resolved";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 11001) << e.Message();
      EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
    }
  }
}

TEST(SocketTest, RefusedConnectIs10061) {
  struct Case {
    TIdIPVersion version;
    const char* ip;
    net::Deadline deadline;
  };
  // The IPv4 refusal is tried with and without a deadline, because a refusal must give the same
  // error number either way and must not be reported as a timeout.
  const Case cases[] = {{Id_IPv4, "127.0.0.1", net::Deadline::Never()},
                        {Id_IPv4, "127.0.0.1", net::Deadline::After(2s)},
                        {Id_IPv6, "::1", net::Deadline::Never()}};
  for (const Case& c : cases) {
    if (c.version == Id_IPv6 && !HasIPv6Loopback()) continue;
    net::Socket s;
    try {
      s.Connect(c.ip, ClosedPort(c.version), c.version, c.deadline);
      ADD_FAILURE() << c.ip << " connected";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 10061);
      EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
    // Here Connect had to open the socket itself, so it must also close it on failure.
    // ShutdownEndsAHangingConnect checks the other case, a socket made beforehand with Create.
    EXPECT_FALSE(s.IsOpen()) << "a failed connect leaves no socket";
  }
}

TEST(SocketTest, ConnectTimeOutIs10060) {
  // A listener whose accept queue is full drops further connection requests, so the connect hangs.
  net::Socket listener;
  listener.Bind("127.0.0.1", 0, Id_IPv4);
  // A backlog of 0 asks for the shortest queue, and nothing in this test calls Accept, so the
  // connections pile up.
  listener.Listen(0);
  // Keeps the connected clients open, so that the connections filling the queue are not closed
  // between attempts.
  std::vector<net::Socket> queued;
  // Systems differ in how many connections a backlog of 0 admits, so up to eight attempts are made
  // and the first that times out is the one measured.
  for (int i = 0; i < 8; ++i) {
    net::Socket s;
    const auto start = Clock::now();
    try {
      s.Connect("127.0.0.1", listener.LocalPort(), Id_IPv4, net::Deadline::After(200ms));
      queued.push_back(std::move(s));
    } catch (const EIdSocketError& e) {
      if (e.LastError() != 10060) GTEST_SKIP() << "this system refuses instead of dropping: " << e.Message();
      EXPECT_EQ(e.Message(), "Socket Error # 10060\r\nConnection timed out.");
      // The deadline is 200 ms. The lower bound of 150 ms allows for coarse timers, yet catches a
      // connect that gives up at once; the upper bound of 1500 ms leaves room for a busy machine.
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
      return;
    }
  }
  GTEST_SKIP() << "the accept queue never filled";
}

// Shutdown() from another thread ends a connect that would hang for minutes (no deadline, the SYN
// dropped by a full accept queue) at once, with 10004, and leaves the socket to its owner to close.
TEST(SocketTest, ShutdownEndsAHangingConnect) {
  net::Socket listener;
  listener.Bind("127.0.0.1", 0, Id_IPv4);
  listener.Listen(0);
  std::vector<net::Socket> queued;
  bool hangs = false;
  // Fills the queue with short-deadline connects. The first 10060 shows that requests are now
  // dropped, so the connect without a deadline further down can be expected to hang.
  while (!hangs && queued.size() < 8) {
    net::Socket s;
    try {
      s.Connect("127.0.0.1", listener.LocalPort(), Id_IPv4, net::Deadline::After(200ms));
      queued.push_back(std::move(s));
    } catch (const EIdSocketError& e) {
      if (e.LastError() != 10060) GTEST_SKIP() << "this system refuses instead of dropping: " << e.Message();
      hangs = true;
    }
  }
  if (!hangs) GTEST_SKIP() << "the accept queue never filled";
  net::Socket s;
  // Creating the socket before the thread starts gives Shutdown() something to act on, and makes
  // this thread the one that closes it.
  s.Create(Id_IPv4);
  // launch::async forces a real thread; a deferred task would not start until get(), and wait_for
  // would report deferred instead of timeout. The result is 0 for a connect that succeeded,
  // otherwise the error number.
  auto connect = std::async(std::launch::async, [&] {
    try {
      s.Connect("127.0.0.1", listener.LocalPort(), Id_IPv4, net::Deadline::Never());
      return 0;
    } catch (const EIdSocketError& e) {
      return e.LastError();
    }
  });
  // Still pending after 200 ms means the connect is really waiting, so the shutdown below is what
  // ends it.
  EXPECT_EQ(connect.wait_for(200ms), std::future_status::timeout) << "the connect does not hang";
  const auto shutdown = Clock::now();
  s.Shutdown();
  ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - shutdown, 1s);
  EXPECT_EQ(connect.get(), 10004);
  EXPECT_TRUE(s.IsOpen()) << "the owner closes a socket that Create made";
  s.Close();
}

TEST(SocketTest, BindOfAPortInUseIs10048) {
  net::Socket a;
  a.Bind("127.0.0.1", 0, Id_IPv4);
  // Listening as well as binding makes the port one in active use when the second socket asks for
  // it.
  a.Listen(15);
  net::Socket b;
  try {
    b.Bind("127.0.0.1", a.LocalPort(), Id_IPv4);
    ADD_FAILURE() << "bound twice";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10048);
    EXPECT_EQ(e.Message(), "Socket Error # 10048\r\nAddress already in use.");
  }
}

TEST(SocketTest, DataBothWaysAddressesAndEndOfStream) {
  for (TIdIPVersion v : {Id_IPv4, Id_IPv6}) {
    if (v == Id_IPv6 && !HasIPv6Loopback()) continue;
    Pair p(v);
    const std::string ip = v == Id_IPv6 ? "::1" : "127.0.0.1";
    EXPECT_EQ(p.client.PeerIP(), ip);
    // An accepted socket keeps the listener's port, so the client sees that port as its peer,
    // while the server sees the client's own port.
    EXPECT_EQ(p.client.PeerPort(), p.listener.LocalPort());
    EXPECT_EQ(p.server.PeerPort(), p.client.LocalPort());
    EXPECT_EQ(p.server.LocalIP(), ip);
    EXPECT_EQ(p.server.Version(), v);

    EXPECT_FALSE(p.server.WaitReadable(net::Deadline::After(30ms))) << "nothing sent yet";
    // The length is given because the first byte is NUL: built from the bare literal, the string
    // would be empty. The bytes also cover 0xFF and a line break, which must pass unchanged.
    const std::string bytes("\x00\xff\r\nabc", 7);
    SendAll(p.client, bytes);
    ASSERT_TRUE(p.server.WaitReadable(net::Deadline::After(2s)));
    std::string got;
    // TCP keeps no message boundaries, so the seven bytes may arrive in pieces; each round waits
    // first and appends what Receive reports.
    while (got.size() < bytes.size()) {
      char buf[16];
      ASSERT_TRUE(p.server.WaitReadable(net::Deadline::After(2s)));
      got.append(buf, p.server.Receive(buf, sizeof buf));
    }
    EXPECT_EQ(got, bytes);

    p.client.Close();
    ASSERT_TRUE(p.server.WaitReadable(net::Deadline::After(2s))) << "end of stream is readable";
    char c;
    // A graceful close is reported as a read of 0 bytes and not as an exception, unlike the reset
    // in AbortiveCloseIsAResetForThePeer.
    EXPECT_EQ(p.server.Receive(&c, 1), 0u);
  }
}

// Shutdown ends a wait on another thread whenever it comes: before the wait, or while it waits (the
// reader says it is about to wait; the shutdown then lands just before or inside the wait). Either way
// the wait ends and the read reports the end; nothing depends on what the system's shutdown wakes.
TEST(SocketTest, ShutdownWakesAWaiterOnAnotherThread) {
  for (const bool beforeTheWait : {true, false}) {
    SCOPED_TRACE(beforeTheWait ? "shutdown before the wait" : "shutdown while waiting");
    Pair p;
    std::promise<void> waiting;
    std::promise<void> shutDown;
    std::atomic<bool> woke{false};
    // A read into a one-byte buffer cannot give 99, so a final 0 proves that Receive ran and
    // reported the end.
    size_t received = 99;
    // The future is taken while the closure is built on this thread, so it exists before the
    // reader starts. In the first round the reader holds at done until Shutdown() has returned.
    std::thread reader([&, done = shutDown.get_future()] {
      if (beforeTheWait) done.wait();
      waiting.set_value();
      if (p.server.WaitReadable(net::Deadline::Never())) {
        char c;
        received = p.server.Receive(&c, 1);
      }
      woke = true;
    });
    // Waits until the reader has announced itself, so the shutdown comes close to the start of its
    // wait or during it.
    if (!beforeTheWait) waiting.get_future().wait();
    const auto start = Clock::now();
    p.server.Shutdown();
    shutDown.set_value();
    // The join must come before the checks: received is a plain variable, and the join is what
    // makes the reader's write to it visible here.
    reader.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(received, 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(p.server.IsOpen()) << "Shutdown keeps the socket until Close";
    EXPECT_TRUE(p.client.WaitReadable(net::Deadline::After(5s))) << "the peer sees the end";
    p.server.Close();
    EXPECT_FALSE(p.server.IsOpen());
  }
}

TEST(SocketTest, KeepAlive) {
  Pair p;
  EXPECT_EQ(p.client.KeepAliveIdleSeconds(), 0) << "off until asked for";
  p.client.SetKeepAlive(60);
  EXPECT_EQ(p.client.KeepAliveIdleSeconds(), 60);
  p.client.Close();
  EXPECT_EQ(p.client.KeepAliveIdleSeconds(), 0);
}

TEST(SocketTest, AbortiveCloseIsAResetForThePeer) {
  // The test rests on the system turning a zero linger time into a reset, so that is probed first.
  if (!AbortiveCloseResets()) GTEST_SKIP() << "SO_LINGER 0 does not reset connections on this system";
  Pair p;
  // Must be set before Close, since it changes how the close is done: the connection is reset
  // instead of ended in order.
  p.server.SetAbortiveClose();
  p.server.Close();
  ASSERT_TRUE(p.client.WaitReadable(net::Deadline::After(2s)));
  char c;
  try {
    p.client.Receive(&c, 1);
    ADD_FAILURE() << "no reset";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(SocketTest, SendingToAClosedPeerRaisesAndDoesNotEndTheProcess) {
  Pair p;
  p.server.Close();  // gracefully: the first bytes sent to it draw a reset, later sends fail
  ASSERT_TRUE(p.client.WaitReadable(net::Deadline::After(2s)));
  const std::string block(4096, 'x');
  try {
    // The first send may well succeed, because the reset is the peer's answer to it; the repeats
    // give that answer time to arrive. On POSIX systems a write to such a connection can raise
    // SIGPIPE, which ends the process by default, so reaching the catch is part of the test.
    for (int i = 0; i < 100; ++i) SendAll(p.client, block);
    ADD_FAILURE() << "all sends succeeded";
  } catch (const EIdSocketError& e) {
    EXPECT_TRUE(e.LastError() == 10053 || e.LastError() == 10054) << e.Message();
  }
}

// Fills the socket's send path until a send with a short deadline takes nothing: the peer reads nothing.
void FillUntilFull(net::Socket& s) {
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 4096; ++i) {
    // A send that reaches its deadline without placing a byte returns 0 and does not throw. A
    // partial send returns more than 0, so filling goes on until the buffers on both sides are
    // full.
    if (s.Send(block.data(), block.size(), net::Deadline::After(200ms)) == 0) return;
  }
  FAIL() << "256 MiB went to a peer that reads nothing";
}

// A send with a deadline while the peer reads nothing: it gives up at the deadline, and a reset or a
// shutdown ends its wait (a blocking send under Wine waits on through a reset).
TEST(SocketTest, SendWithADeadlineEndsAtTheDeadlineAResetOrAShutdown) {
  {
    SCOPED_TRACE("the peer closes with bytes unread: a reset");
    Pair p;
    FillUntilFull(p.client);
    // Closing a socket that still holds unread data resets the connection, which is why the pair
    // was filled first.
    p.server.Close();
    const std::string block(64 * 1024, 'x');
    try {
      for (int i = 0; i < 100; ++i) {
        // The 30 s deadline is far longer than a reset should take, so a return of 0 would mean
        // that the deadline, and not the reset, ended the wait.
        ASSERT_GT(p.client.Send(block.data(), block.size(), net::Deadline::After(30s)), 0u) << "no reset";
      }
      ADD_FAILURE() << "all sends succeeded";
    } catch (const EIdSocketError& e) {
      EXPECT_TRUE(e.LastError() == 10053 || e.LastError() == 10054) << e.Message();
    }
  }
  {
    SCOPED_TRACE("a shutdown from another thread");
    Pair p;
    FillUntilFull(p.client);
    std::promise<void> sending;
    // The stopper holds until the main thread signals that it is about to send, so that the
    // shutdown falls near or inside the sends.
    std::thread stopper([&, started = sending.get_future()] {
      started.wait();
      p.client.Shutdown();
    });
    const std::string block(64 * 1024, 'x');
    sending.set_value();
    // Room may come back before the shutdown lands (Wine grows its buffers): send until the wait ends.
    try {
      for (int i = 0; i < 4096; ++i) p.client.Send(block.data(), block.size(), net::Deadline::After(30s));
      ADD_FAILURE() << "the sends went on after the shutdown";
    } catch (const EIdSocketError& e) {
      // 10058 is accepted as well, since here the sending side itself was shut down.
      EXPECT_TRUE(e.LastError() == 10053 || e.LastError() == 10054 || e.LastError() == 10058) << e.Message();
    }
    // Runs after the exception has been caught, because destroying a std::thread that was not
    // joined terminates the process.
    stopper.join();
  }
}

TEST(SocketTest, AcceptGivesAnOpenSocketAndMovesKeepOwnership) {
  Pair p;
  // Moves the accepted socket twice, by construction and then by assignment. The byte sent through
  // the last holder shows that the connection itself survived, which IsOpen() alone would not
  // prove.
  net::Socket moved(std::move(p.server));
  EXPECT_TRUE(moved.IsOpen());
  net::Socket target;
  target = std::move(moved);
  EXPECT_TRUE(target.IsOpen());
  SendAll(target, "x");
  char c = 0;
  ASSERT_TRUE(p.client.WaitReadable(net::Deadline::After(2s)));
  EXPECT_EQ(p.client.Receive(&c, 1), 1u);
  EXPECT_EQ(c, 'x');
}

}  // namespace
