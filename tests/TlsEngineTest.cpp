// The TLS engine against a real TLS server on loopback (openssl s_server): what a handshake reports,
// the peer's close_notify and our own, no verification when switched off, no version below TLS 1.2, no
// name from the CN, no suite without forward secrecy, no renegotiation, and a second connection of the
// same context resuming the first one's session. The engine is driven
// through a plain socket here, the way the I/O handler drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/net/Socket.h"
#include "platform/net/TlsEngine.h"
#include "support/RandomBytes.h"
#include "support/Sha256.h"
#include "support/TlsTestServer.h"
#include "support/Wine.h"

namespace {

using quarvel::test::TlsTestServer;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;

// One client connection: the socket, its engine and the bytes between them.
class TlsClient {
 public:
  TlsClient(net::TlsContext& context, const std::string& host, int port, bool resume) {
    socket_.Connect("127.0.0.1", static_cast<uint16_t>(port), Id_IPv4, net::Deadline::After(kWait));
    engine_ = context.NewEngine(host, resume);
    for (;;) {
      bool done = false;
      try {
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
    EXPECT_EQ(engine_->Encrypt(request.data(), request.size(), out_), request.size());
    Flush();
    std::string response;
    closeNotify = false;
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
    if (response.compare(0, 15, "HTTP/1.0 200 ok") != 0 || body == std::string::npos)
      throw std::runtime_error("unexpected response: " + response.substr(0, 80));
    return response.substr(body + 4);
  }

  void Close() {
    engine_->Shutdown(out_);
    Flush();
  }

  // Reads to the end of the stream: true when it ended with the server's close_notify.
  bool ReadToEnd() {
    std::string plain;
    for (;;) {
      const auto result = engine_->Decrypt(in_, plain, out_);
      Flush();
      if (result == net::TlsEngine::DecryptResult::Closed) return true;
      if (result == net::TlsEngine::DecryptResult::NeedMore && !Receive()) return false;
    }
  }

 private:
  void Flush() {
    while (!out_.empty()) out_.erase(0, socket_.Send(out_.data(), out_.size()));
  }
  // False at the end of the connection.
  bool Receive() {
    if (!socket_.WaitReadable(net::Deadline::After(kWait)))
      throw std::runtime_error("no answer from the server");
    char buffer[65536];
    const size_t count = socket_.Receive(buffer, sizeof buffer);
    in_.append(buffer, count);
    return count > 0;
  }

  net::Socket socket_;
  std::unique_ptr<net::TlsEngine> engine_;
  std::string in_;
  std::string out_;
};

class TlsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << server_.Reason();
  }
  net::TlsClientConfig Trusting() const {
    net::TlsClientConfig config;
    config.caFile = server_.CaFile();
    return config;
  }
  TlsTestServer server_;
};

// The FTP tests (IdFTPTlsTest.cpp) download through the handler and check certificates; here: what the
// engine reports and how it ends.
TEST_F(TlsEngineTest, DownloadEndsWithCloseNotify) {
  const std::string bytes = ftptest::RandomBytes(1 << 20, 5);
  server_.PutFile("download", bytes);
  auto context = net::CreateTlsContext(Trusting());
  TlsClient client(*context, "localhost", server_.Port(), false);
  const net::TlsSessionInfo info = client.Engine().Info();
  EXPECT_TRUE(info.protocol == "TLSv1.2" || info.protocol == "TLSv1.3") << info.protocol;
  EXPECT_FALSE(info.cipher.empty());
  EXPECT_FALSE(info.resumed);
  RecordProperty("negotiated", info.protocol + " " + info.cipher);

  bool closeNotify = false;
  const std::string body = client.Get("download", closeNotify);
  EXPECT_EQ(ftptest::Sha256Hex(body), ftptest::Sha256Hex(bytes));
  EXPECT_TRUE(closeNotify);
}

// Only the root is in the CA file: the chain goes through the intermediate the server sent.
TEST_F(TlsEngineTest, ChainThroughTheIntermediateTheServerSends) {
  server_.PutFile("chained", "trusted");
  auto context = net::CreateTlsContext(Trusting());
  TlsClient client(*context, "localhost", server_.IntermediatePort(), false);
  bool closeNotify = false;
  EXPECT_EQ(client.Get("chained", closeNotify), "trusted");
}

TEST_F(TlsEngineTest, WithoutVerificationAnyCertificateIsAccepted) {
  server_.PutFile("unverified", "accepted");
  net::TlsClientConfig config;
  config.verifyPeer = false;
  auto context = net::CreateTlsContext(config);
  // Neither the issuer (no CA given) nor the name nor the date is checked.
  TlsClient client(*context, "wrong.example", server_.ExpiredPort(), false);
  bool closeNotify = false;
  EXPECT_EQ(client.Get("unverified", closeNotify), "accepted");
}

TEST_F(TlsEngineTest, RefusesAServerWithoutTls12) {
  auto context = net::CreateTlsContext(Trusting());
  try {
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
  // As in FTP, the first connection (the control connection) is still there when the second starts.
  TlsClient control(*context, "127.0.0.1", server_.Port(), false);
  EXPECT_EQ(control.Get("resume", closeNotify), "again");
  control.Close();  // the server serves one connection at a time: it waits for this goodbye
  TlsClient data(*context, "127.0.0.1", server_.Port(), true);
  EXPECT_EQ(data.Get("resume", closeNotify), "again");
  if (quarvel::test::RunningUnderWine())
    GTEST_SKIP() << "Wine's SChannel never resumes a session (the second handshake was a full one)";
  EXPECT_TRUE(data.Engine().Info().resumed);
}

// Our close_notify before any request: the server answers with its own (it read ours as the end of
// the stream, not as a broken connection), and the engine still reads it after its own shutdown.
TEST_F(TlsEngineTest, ShutdownIsAnsweredWithTheServersCloseNotify) {
  auto context = net::CreateTlsContext(Trusting());
  TlsClient client(*context, "127.0.0.1", server_.Port(), false);
  client.Close();
  EXPECT_TRUE(client.ReadToEnd());
}

// What the engine refuses although the chain is trusted: a name in the CN only, a TLS 1.2 suite without
// forward secrecy, a renegotiation (here one that would bring another certificate) in the middle of an
// answer. None gets to hand over a byte of the answer as data.
TEST_F(TlsEngineTest, RefusesOldRulesAndRenegotiation) {
  const std::string bytes = ftptest::RandomBytes(1 << 16, 9);
  server_.PutFile("refused", bytes);
  struct Row {
    const char* what;
    int port;
    const char* host;
    bool verifyError;  // refused as a certificate (else as a handshake or record error)
    const char* reason;
  };
  const Row rows[] = {
      {"name in the CN only", server_.CnOnlyPort(), "localhost", true, "name mismatch"},
      {"AES128-SHA only", server_.WeakCipherPort(), "localhost", false, ""},
      {"renegotiation under another certificate", server_.RenegotiatingPort(), "localhost", false,
       "renegotiation"},
  };
  auto context = net::CreateTlsContext(Trusting());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string message;
    bool verifyError = false;
    try {
      TlsClient client(*context, row.host, row.port, false);
      bool closeNotify = false;
      const std::string body = client.Get("refused", closeNotify);
      ADD_FAILURE() << "accepted: " << client.Engine().Info().protocol << " " << client.Engine().Info().cipher
                    << ", " << body.size() << " bytes";
    } catch (const net::ETlsVerifyError& e) {
      verifyError = true;
      message = e.Message();
    } catch (const net::ETlsError& e) {
      message = e.Message();
    }
    EXPECT_EQ(verifyError, row.verifyError) << message;
    EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    RecordProperty(row.what, message);
  }
}

// An absolute name ("localhost.", with the root's dot) is the same name as "localhost".
TEST_F(TlsEngineTest, TrailingDotIsTheSameName) {
  server_.PutFile("dot", "same name");
  auto context = net::CreateTlsContext(Trusting());
  TlsClient client(*context, "localhost.", server_.Port(), false);
  bool closeNotify = false;
  EXPECT_EQ(client.Get("dot", closeNotify), "same name");
  EXPECT_EQ(net::CertificateHostName("localhost."), "localhost");
  EXPECT_EQ(net::CertificateHostName("."), ".");
  EXPECT_EQ(net::CertificateHostName("a.."), "a..");
}

TEST(TlsContextTest, RefusesAnUnreadableCaFile) {
  net::TlsClientConfig missing;
  missing.caFile = "no-such-ca-file.pem";
  EXPECT_THROW(net::CreateTlsContext(missing), net::ETlsError);
}

}  // namespace
