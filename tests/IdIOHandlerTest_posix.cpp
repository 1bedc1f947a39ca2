// ReadStream into a file on POSIX, where the bytes may go from the socket straight into the file: which
// destinations and handlers take that path, and that it keeps ReadStream's pieces, work events,
// time-out, endings and errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/Classes.h"
#include "support/FileSizeLimit.h"
#include "support/FtpTransferFixture.h"
#include "support/Loopback.h"

namespace {

using namespace std::chrono_literals;
using ftptest::ReadFile;
using ftptest::TempDir;
using ftptest::WriteFile;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

void SendAll(net::Socket& s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) sent += s.Send(bytes.data() + sent, bytes.size() - sent);
}

// Counts the reads of each path and calls `onRead` as one starts.
template <class Base>
class Counting : public Base {
 public:
  int sourceReads = 0;
  int directMoves = 0;  // direct reads that moved bytes
  std::function<void()> onRead;

 protected:
  size_t ReadFromSource(net::Deadline deadline) override {
    ++sourceReads;
    if (onRead) onRead();
    return Base::ReadFromSource(deadline);
  }
};

class CountingStack : public Counting<TIdIOHandlerStack> {
 protected:
  std::optional<size_t> ReadDirectToFile(rtl::TFileStream& file, size_t maxCount,
                                         net::Deadline deadline) override {
    if (onRead) onRead();
    auto moved = TIdIOHandlerStack::ReadDirectToFile(file, maxCount, deadline);
    if (moved && *moved > 0) ++directMoves;
    return moved;
  }
};

// A TLS-class handler whose clear text is the received bytes with every bit flipped, so bytes that
// skipped it show in the file. Pass-through hands the socket's bytes on unchanged.
class FlippingTls : public Counting<TIdSSLIOHandlerSocketBase> {
 public:
  void StartSSL() override { SetPassThrough(false); }
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone(TComponent*) const override {
    return std::make_unique<FlippingTls>();
  }

 protected:
  size_t ReadFromSource(net::Deadline deadline) override {
    const size_t before = ReceiveBufferSize();
    const size_t got = Counting<TIdSSLIOHandlerSocketBase>::ReadFromSource(deadline);
    if (got == 0 || PassThrough()) return got;
    std::string all = ReceiveBufferContents();
    for (size_t i = before; i < all.size(); ++i) all[i] = static_cast<char>(~all[i]);
    DiscardReceiveBuffer();
    AppendReceived(all.data(), all.size());
    return got;
  }
};

std::string Flipped(std::string s) {
  for (char& c : s) c = static_cast<char>(~c);
  return s;
}

// A handler of type H connected to a peer socket the test drives.
template <class H>
struct Connection {
  Connection() {
    listener.Bind("127.0.0.1", 0, Id_IPv4);
    listener.Listen(15);
    handler.SetHost("127.0.0.1");
    handler.SetPort(listener.LocalPort());
    handler.Open();
    EXPECT_TRUE(listener.WaitReadable(net::Deadline::After(5s)));
    peer = listener.Accept();
  }
  net::Socket listener;
  H handler;
  net::Socket peer;
};

struct WorkLog {
  std::vector<std::string> events;
  std::vector<int64_t> counts;
  void Attach(TIdComponent& c) {
    c.OnWorkBegin = [this](TObject*, TWorkMode m, int64_t max) {
      events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
    };
    c.OnWork = [this](TObject*, TWorkMode, int64_t n) { counts.push_back(n); };
    c.OnWorkEnd = [this](TObject*, TWorkMode m) { events.push_back("end " + std::to_string(m)); };
  }
};

enum class Dest { File, Memory };

// Reads `data` (sent, then the peer closes) with handler H into a destination holding longer old
// bytes; checks the result and the work events.
template <class H>
void ReadAll(H& handler, net::Socket& peer, Dest kind, const std::string& data, const std::string& expected,
             const TempDir& dir) {
  WorkLog work;
  work.Attach(handler);
  std::thread sender([&] {
    SendAll(peer, data);
    peer.Close();
  });
  const std::string old(data.size() + 5000, '#');
  std::string got;
  if (kind == Dest::File) {
    WriteFile(dir.File("out"), old);
    {
      rtl::TFileStream file(dir.File("out"), rtl::TFileStream::Mode::Append);
      file.SetPosition(0);
      handler.ReadStream(file);
    }
    got = ReadFile(dir.File("out"));
  } else {
    rtl::TMemoryStream memory;
    memory.WriteBuffer(old.data(), old.size());
    memory.SetPosition(0);
    handler.ReadStream(memory);
    got = memory.AsString();
  }
  sender.join();
  EXPECT_TRUE(got == expected) << "written at the position and cut there (" << got.size() << " bytes)";
  EXPECT_EQ(work.events, (std::vector<std::string>{"begin 0 0", "end 0"}));
  ASSERT_FALSE(work.counts.empty());
  EXPECT_EQ(work.counts.back(), static_cast<int64_t>(data.size()));
  int64_t previous = 0;
  for (int64_t count : work.counts) {
    EXPECT_GT(count - previous, 0);
    EXPECT_LE(count - previous, handler.RecvBufferSize());
    previous = count;
  }
}

TEST(IdIOHandlerPosixTest, ReadStreamTakesTheDirectPathOnlyIntoAFileAndWhenAllowed) {
  struct Case {
    const char* name;
    Dest dest;
    bool allowed;  // DirectFileReceive
    bool direct;   // the bytes skip ReadFromSource
  };
  const Case cases[] = {
      {"file", Dest::File, true, true},
      {"file, not allowed (text transfers)", Dest::File, false, false},
      {"another stream", Dest::Memory, true, false},
  };
  const std::string data = Pattern(3'000'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Connection<CountingStack> conn;
    conn.handler.SetDirectFileReceive(c.allowed);
    ReadAll(conn.handler, conn.peer, c.dest, data, data, dir);
    EXPECT_EQ(conn.handler.directMoves > 0, c.direct);
    EXPECT_EQ(conn.handler.sourceReads == 0, c.direct);
  }
}

TEST(IdIOHandlerPosixTest, ATlsHandlerGoesDirectOnlyInPassThrough) {
  struct Case {
    const char* name;
    bool passThrough;
    bool direct;
  };
  const Case cases[] = {
      {"pass-through: clear text", true, true},
      {"TLS: every byte through the handler", false, false},
  };
  const std::string data = Pattern(1'000'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Connection<FlippingTls> conn;
    if (!c.passThrough) conn.handler.StartSSL();
    ReadAll(conn.handler, conn.peer, Dest::File, data, c.passThrough ? data : Flipped(data), dir);
    EXPECT_EQ(conn.handler.sourceReads == 0, c.direct);
  }
}

TEST(IdIOHandlerPosixTest, DirectReadStreamEndings) {
  struct Case {
    const char* name;
    bool reset = false;     // the peer resets instead of staying silent
    int64_t fileLimit = 0;  // the file takes no more than this (0: no limit)
    std::string message;    // of the error
    size_t kept;            // bytes in the file afterwards
  };
  const std::string sent = Pattern(100'000);
  const Case cases[] = {
      {.name = "read time-out", .message = "Read Timeout", .kept = sent.size()},
      {.name = "reset by the peer",
       .reset = true,
       .message = "Socket Error # 10054\r\nConnection reset by peer.",
       .kept = sent.size()},
      // The file's name and the system's reason; the placeholder stands for the file's full path.
      {.name = "the file takes no more",
       .fileLimit = 40'000,
       .message = "Cannot write file \"<out>\". " + rtl::SysErrorMessage(EFBIG),
       .kept = 40'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reset && !quarvel::test::AbortiveCloseResets()) continue;
    TempDir dir;
    Connection<CountingStack> conn;
    conn.handler.SetReadTimeout(200);
    WorkLog work;
    work.Attach(conn.handler);
    SendAll(conn.peer, sent);
    if (c.reset) {
      // Once every byte is in, the reset comes; what arrived before it still reaches the file.
      conn.handler.onRead = [&] {
        if (work.counts.empty() || work.counts.back() < static_cast<int64_t>(sent.size())) return;
        if (!conn.peer.IsOpen()) return;
        conn.peer.SetAbortiveClose();
        conn.peer.Close();
      };
    }
    std::string error = "<no error>";
    {
      std::unique_ptr<ftptest::FileSizeLimit> limit;
      if (c.fileLimit > 0) {
        limit = std::make_unique<ftptest::FileSizeLimit>(c.fileLimit);
        if (!limit->Active()) continue;
      }
      rtl::TFileStream file(dir.File("out"), rtl::TFileStream::Mode::Create);
      try {
        conn.handler.ReadStream(file);
      } catch (const rtl::Exception& e) {
        error = e.Message();
      }
    }
    std::string expected = c.message;
    if (const size_t at = expected.find("<out>"); at != std::string::npos)
      expected.replace(at, 5, rtl::ExpandFileName(dir.File("out")));
    EXPECT_EQ(error, expected);
    const std::string got = ReadFile(dir.File("out"));
    EXPECT_EQ(got.size(), c.kept);
    EXPECT_TRUE(got == sent.substr(0, got.size()));
    EXPECT_EQ(work.events, (std::vector<std::string>{"begin 0 0", "end 0"}));
    EXPECT_GT(conn.handler.directMoves, 0);
  }
}

TEST(IdIOHandlerPosixTest, CloseFromAnotherThreadEndsADirectReadStreamNormally) {
  TempDir dir;
  Connection<CountingStack> conn;  // the peer stays silent after its bytes; no read time-out
  const std::string sent = Pattern(50'000);
  SendAll(conn.peer, sent);
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  // Every byte is in the file: the next read waits for bytes that never come.
  int64_t received = 0;
  conn.handler.OnWork = [&](TObject*, TWorkMode, int64_t count) { received = count; };
  conn.handler.onRead = [&] {
    if (received < static_cast<int64_t>(sent.size())) return;
    std::lock_guard<std::mutex> lock(mutex);
    waiting = true;
    cv.notify_all();
  };
  std::thread closer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, 10s, [&] { return waiting; });
    lock.unlock();
    conn.handler.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  {
    rtl::TFileStream file(dir.File("out"), rtl::TFileStream::Mode::Create);
    EXPECT_NO_THROW(conn.handler.ReadStream(file));
  }
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(ReadFile(dir.File("out")) == sent);
  EXPECT_FALSE(conn.handler.Opened());
  EXPECT_GT(conn.handler.directMoves, 0);
}

}  // namespace
