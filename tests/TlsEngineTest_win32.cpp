// The TLS engine against a real TLS server on loopback: handshakes, downloads compared by digest, the
// peer's close_notify, the certificate checks with their reasons, and a second connection of the same
// context offering the first one's session. The engine is driven through a plain socket here, the way
// the I/O handler drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/net/Socket.h"
#include "platform/net/TlsEngine.h"
#include "support/RandomBytes.h"
#include "support/RowName.h"
#include "support/Sha256.h"
#include "support/TlsTestServer.h"

namespace {

using quarvel::test::TlsTestServer;
using namespace std::chrono_literals;

// Bounds the connect and each single wait for data, not a whole download: Receive starts a new
// deadline every time it is called.
constexpr auto kWait = 60s;

// One client connection: the socket, its engine and the bytes between them.
class TlsClient {
 public:
  TlsClient(net::TlsContext& context, const std::string& host, int port, bool resume) {
    socket_.Connect("127.0.0.1", static_cast<uint16_t>(port), Id_IPv4, net::Deadline::After(kWait));
    engine_ = context.NewEngine(host, resume);
    for (;;) {
      bool done = false;
      try {
        // On the first pass in_ is empty, so the engine has to produce the opening message by
        // itself. Output is flushed before `done` is looked at, because the call that completes
        // the handshake may still leave bytes the server needs.
        done = engine_->Handshake(in_, out_);
      } catch (...) {
        Flush();  // the alert
        throw;
      }
      Flush();
      if (done) return;
      if (!Receive()) throw net::ETlsError("the server closed the connection during the handshake");
    }
  }

  net::TlsEngine& Engine() { return *engine_; }

  // Sends an HTTP request for `name`; returns the body. `closeNotify` tells whether the stream ended
  // with the server's close_notify (rather than a bare end of the connection).
  std::string Get(const std::string& name, bool& closeNotify) {
    const std::string request = "GET /" + name + " HTTP/1.0\r\n\r\n";
    engine_->Encrypt(request.data(), request.size(), out_);
    Flush();
    std::string response;
    closeNotify = false;
    // Reads from the socket only when the engine reports NeedMore. Any other result short of
    // Closed goes straight back to Decrypt, since in_ may still hold complete records and waiting
    // then could block until the deadline. Flush follows each Decrypt because that call may also
    // write to out_.
    for (;;) {
      const auto result = engine_->Decrypt(in_, response, out_);
      Flush();
      if (result == net::TlsEngine::DecryptResult::Closed) {
        closeNotify = true;
        break;
      }
      if (result == net::TlsEngine::DecryptResult::NeedMore && !Receive()) break;
    }
    const size_t body = response.find("\r\n\r\n");
    // The status text compared is exactly 15 characters long. The body starts 4 bytes after the
    // position found, past the blank line; for an empty file that is the end of the response and
    // the result is "".
    if (response.compare(0, 15, "HTTP/1.0 200 ok") != 0 || body == std::string::npos)
      throw std::runtime_error("unexpected response: " + response.substr(0, 80));
    return response.substr(body + 4);
  }

  // Sends only the TLS goodbye; the TCP connection stays open until the object is destroyed.
  void Close() {
    engine_->Shutdown(out_);
    Flush();
  }

 private:
  // Send may take only part of the buffer, so just the count it returns is erased and the rest
  // goes out on the next round.
  void Flush() {
    while (!out_.empty()) out_.erase(0, socket_.Send(out_.data(), out_.size()));
  }
  // False at the end of the connection.
  bool Receive() {
    // Silence until the deadline is an exception, which keeps it apart from the orderly end of the
    // connection that returns false.
    if (!socket_.WaitReadable(net::Deadline::After(kWait)))
      throw std::runtime_error("no answer from the server");
    char buffer[65536];
    const size_t count = socket_.Receive(buffer, sizeof buffer);
    in_.append(buffer, count);
    return count > 0;
  }

  net::Socket socket_;
  std::unique_ptr<net::TlsEngine> engine_;
  // Received bytes the engine has not consumed yet. They carry over from the handshake to Get,
  // which calls Decrypt before it reads the socket again.
  std::string in_;
  std::string out_;
};

class TlsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can use server_ without
    // asking again.
    if (!server_.Available()) GTEST_SKIP() << server_.Reason();
  }
  net::TlsClientConfig Trusting() const {
    net::TlsClientConfig config;
    config.caFile = server_.CaFile();
    return config;
  }
  TlsTestServer server_;
};

struct DownloadCase {
  const char* what;
  size_t size;
  const char* host;
};

// TlsEngineTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TlsEngineDownloadTest : public TlsEngineTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(TlsEngineDownloadTest, DownloadsTheFileAndSeesCloseNotify) {
  const DownloadCase& c = GetParam();
  const std::string bytes = ftptest::RandomBytes(c.size, c.size + 7);
  const std::string file = std::string("download-") + c.what;
  server_.PutFile(file, bytes);

  auto context = net::CreateTlsContext(Trusting());
  TlsClient client(*context, c.host, server_.Port(), false);
  const net::TlsSessionInfo info = client.Engine().Info();
  EXPECT_TRUE(info.protocol == "TLSv1.2" || info.protocol == "TLSv1.3") << info.protocol;
  EXPECT_FALSE(info.cipher.empty());
  std::cout << "negotiated " << info.protocol << " " << info.cipher << "\n";

  bool closeNotify = false;
  const std::string body = client.Get(file, closeNotify);
  EXPECT_EQ(body.size(), bytes.size());
  // Comparing digests keeps a mismatch from printing up to 64 MiB of binary data.
  EXPECT_EQ(ftptest::Sha256Hex(body), ftptest::Sha256Hex(bytes));
  EXPECT_TRUE(closeNotify);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TlsEngineDownloadTest,
                         ::testing::Values(DownloadCase{"Empty", 0, "127.0.0.1"},
                                           DownloadCase{"OneMiB", 1 << 20, "localhost"},
                                           DownloadCase{"SixtyFourMiB", 64 << 20, "127.0.0.1"}),
                         quarvel::test::RowName());

struct VerifyCase {
  const char* what;
  const char* host;
  bool caFile;
  bool verifyPeer;
  enum { NoPin, RightPin, WrongPin } pin;
  bool expired;
  const char* error;  // empty: accepted
};

class TlsEngineVerifyTest : public TlsEngineTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(TlsEngineVerifyTest, AcceptsOrRefusesWithTheReason) {
  const VerifyCase& c = GetParam();
  net::TlsClientConfig config;
  config.verifyPeer = c.verifyPeer;
  if (c.caFile) config.caFile = server_.CaFile();
  if (c.pin == VerifyCase::RightPin) config.pinSha256 = server_.Pin();
  // 64 hex digits are the right length for a SHA-256, so this pin must get through
  // CreateTlsContext and fail only in the handshake. A malformed one is refused earlier, as
  // TlsContextTest shows.
  if (c.pin == VerifyCase::WrongPin) config.pinSha256 = std::string(64, 'a');
  const std::string file = std::string("verify-") + c.what;
  server_.PutFile(file, "verified");
  auto context = net::CreateTlsContext(config);
  const int port = c.expired ? server_.ExpiredPort() : server_.Port();

  if (*c.error == '\0') {
    TlsClient client(*context, c.host, port, false);
    bool closeNotify = false;
    EXPECT_EQ(client.Get(file, closeNotify), "verified");
    return;
  }
  // The context is created outside this block, and only a verification error is caught: a plain
  // handshake failure escapes and fails the row instead of passing for a refused certificate.
  try {
    TlsClient client(*context, c.host, port, false);
    FAIL() << "accepted";
  } catch (const net::ETlsVerifyError& e) {
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
}

// The two pin rows fix the precedence: a wrong pin refuses a server whose chain and name are fine,
// and a right pin accepts one with no CA file and a name that does not match.
INSTANTIATE_TEST_SUITE_P(
    Table, TlsEngineVerifyTest,
    ::testing::Values(
        VerifyCase{"TrustedByCaFile", "127.0.0.1", true, true, VerifyCase::NoPin, false, ""},
        VerifyCase{"TrustedByName", "localhost", true, true, VerifyCase::NoPin, false, ""},
        VerifyCase{"UntrustedIssuer", "127.0.0.1", false, true, VerifyCase::NoPin, false, "untrusted issuer"},
        VerifyCase{"NameMismatch", "quarvel.invalid", true, true, VerifyCase::NoPin, false, "name mismatch"},
        VerifyCase{"Expired", "127.0.0.1", true, true, VerifyCase::NoPin, true, "expired"},
        VerifyCase{"PinMismatchOfTrusted", "127.0.0.1", true, true, VerifyCase::WrongPin, false,
                   "pin mismatch"},
        VerifyCase{"PinMatchOfUntrusted", "quarvel.invalid", false, true, VerifyCase::RightPin, false, ""},
        VerifyCase{"NoVerification", "quarvel.invalid", false, false, VerifyCase::NoPin, false, ""}),
    quarvel::test::RowName());

TEST_F(TlsEngineTest, RefusesAServerWithoutTls12) {
  auto context = net::CreateTlsContext(Trusting());
  try {
    // A server that simply hangs up also ends in the ETlsError handler, because the constructor
    // throws that type when the connection closes during the handshake.
    TlsClient client(*context, "127.0.0.1", server_.OldProtocolPort(), false);
    FAIL() << "connected with " << client.Engine().Info().protocol;
  } catch (const net::ETlsVerifyError& e) {
    FAIL() << "a verification error instead of a refused handshake: " << e.what();
  } catch (const net::ETlsError&) {
    // The handshake failed: no version in common.
  }
}

TEST_F(TlsEngineTest, SecondConnectionOffersTheFirstOnesSession) {
  server_.PutFile("resume", "again");
  auto context = net::CreateTlsContext(Trusting());
  bool closeNotify = false;
  {
    // The inner scope closes this connection before the next one starts, as the server handles one
    // at a time. The context outlives it and is all the two connections share.
    TlsClient control(*context, "127.0.0.1", server_.Port(), false);
    EXPECT_EQ(control.Get("resume", closeNotify), "again");
  }
  TlsClient data(*context, "127.0.0.1", server_.Port(), true);
  EXPECT_EQ(data.Get("resume", closeNotify), "again");
  // Comes after both downloads, so under Wine their checks still count and only the resumption
  // check is left out.
  if (quarvel::test::RunningUnderWine())
    GTEST_SKIP() << "Wine's SChannel never resumes a session (the second handshake was a full one)";
  EXPECT_TRUE(data.Engine().Info().resumed);
}

TEST_F(TlsEngineTest, ShutdownSendsCloseNotifyTheServerAccepts) {
  server_.PutFile("after-shutdown", "next");
  auto context = net::CreateTlsContext(Trusting());
  {
    TlsClient client(*context, "127.0.0.1", server_.Port(), false);
    client.Close();
  }
  // The server (one connection at a time) took the goodbye and serves the next client.
  TlsClient next(*context, "127.0.0.1", server_.Port(), false);
  bool closeNotify = false;
  EXPECT_EQ(next.Get("after-shutdown", closeNotify), "next");
}

// Both settings are refused when the context is created, before any connection. No server is
// needed, so this is a plain TEST that runs even where the fixture would skip.
TEST(TlsContextTest, RefusesAnUnreadableCaFileAndAMalformedPin) {
  net::TlsClientConfig missing;
  missing.caFile = "no-such-ca-file.pem";
  EXPECT_THROW(net::CreateTlsContext(missing), net::ETlsError);
  net::TlsClientConfig malformed;
  malformed.pinSha256 = "12:34";
  try {
    net::CreateTlsContext(malformed);
    FAIL() << "accepted";
  } catch (const net::ETlsError& e) {
    EXPECT_STREQ(e.what(), "Invalid SHA-256 pin");
  }
}

}  // namespace
