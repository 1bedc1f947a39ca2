// FTP over TLS with the real TLS handler: downloads from vsftpd (explicit and implicit TLS, the data
// connection resuming the control connection's session as vsftpd requires) and pyftpdlib, passive and
// active, compared by SHA-256; the certificate checks (chain, name, expiry, pin) against vsftpd; the
// handshake cut off by a scripted server; a data connection that ends without close_notify; "CCC".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/net/IdSSLIOHandlerSocketTLS.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsEngine.h"
#include "support/FtpTransferFixture.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"
#include "support/Sha256.h"
#include "support/TestCertificates.h"
#include "support/TestPaths.h"
#include "support/Wine.h"

using quarvel::test::RealFtpServer;
using quarvel::test::RealFtpServerKind;
using quarvel::test::RealFtpServerOptions;
using quarvel::test::RealFtpTls;
using quarvel::test::SharedTestCertificates;
using quarvel::test::TestCertificate;

namespace {

// The handshakes of one session, control connection first.
struct Negotiations {
  std::mutex mutex;
  std::vector<net::TlsSessionInfo> infos;
  void Add(const net::TlsSessionInfo& info) {
    std::lock_guard<std::mutex> lock(mutex);
    infos.push_back(info);
  }
};

struct ClientTls {
  RealFtpTls tls = RealFtpTls::Explicit;
  bool passive = true;
  std::string host = "127.0.0.1";
  std::string caFile;  // empty: the system's store only
  std::string pin;
  bool useCCC = false;
};

// A client for the server with a TLS handler it owns, UseTLS required (or implicit), data protected.
std::unique_ptr<TIdFTP> TlsClient(const RealFtpServer& server, const ClientTls& c,
                                  Negotiations* negotiations) {
  auto ftp = std::make_unique<TIdFTP>();
  auto* handler = new TIdSSLIOHandlerSocketTLS(ftp.get());
  handler->SetCAFile(c.caFile);
  handler->SetPinSha256(c.pin);
  if (negotiations) {
    handler->OnTLSNegotiated = [negotiations](TObject*, const net::TlsSessionInfo& info) {
      negotiations->Add(info);
    };
  }
  ftp->SetIOHandler(handler);
  ftp->SetUseTLS(c.tls == RealFtpTls::Implicit ? utUseImplicitTLS : utUseRequireTLS);
  ftp->SetDataPortProtection(ftpdpsPrivate);
  ftp->SetUseCCC(c.useCCC);
  ftp->SetHost(c.host);
  ftp->SetPort(server.Port());
  ftp->SetUsername("anonymous");
  ftp->SetPassword("test@");
  ftp->SetPassive(c.passive);
  ftp->SetReadTimeout(10000);
  ftp->SetTransferTimeout(10000);
  return ftp;
}

std::string Describe(const net::TlsSessionInfo& info) {
  return info.protocol + " " + info.cipher + (info.resumed ? " (resumed)" : "");
}

TEST(NormalizePinSha256, AcceptsHexWithColonsInAnyCase) {
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(net::NormalizePinSha256(lower), lower);
  std::string colons;
  for (size_t i = 0; i < lower.size(); i += 2) colons += (i ? ":" : "") + lower.substr(i, 2);
  for (char& ch : colons) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(net::NormalizePinSha256(colons), lower);
  for (const std::string& bad :
       {std::string(), lower.substr(1), lower + "0", "g" + lower.substr(1), lower.substr(2) + " 0"}) {
    EXPECT_THROW(net::NormalizePinSha256(bad), net::ETlsError) << bad;
  }
}

// --- Downloads ------------------------------------------------------------------------------------

struct RemoteFile {
  std::string name;
  size_t size;
};

// The big file spans thousands of TLS records. Under the sanitizers a 64 MiB download took 25-35 s (TSan)
// and found nothing that 8 MiB does not reach: the same records, buffers and threads, fewer times over.
const RemoteFile kFiles[] = {{"empty.bin", 0},
                             {"mib.bin", 1u << 20},
                             {"big.bin", quarvel::test::SanitizedBuild() ? 8u << 20 : 64u << 20}};

const std::string& ContentOf(const RemoteFile& file) {
  static std::map<std::string, std::string> contents;
  std::string& bytes = contents[file.name];
  if (bytes.size() != file.size) bytes = ftptest::RandomBytes(file.size, file.size + 11);
  return bytes;
}

struct ServerSetup {
  RealFtpServerKind kind;
  RealFtpTls tls;
  bool tls12Only = false;
};

// One server per setup for the process, with the server certificate, serving every file of kFiles.
RealFtpServer& TlsServerOf(const ServerSetup& setup) {
  static std::map<std::tuple<RealFtpServerKind, RealFtpTls, bool>, std::unique_ptr<RealFtpServer>> servers;
  auto& server = servers[{setup.kind, setup.tls, setup.tls12Only}];
  if (!server) {
    const auto& certs = SharedTestCertificates();
    RealFtpServerOptions options;
    options.tls = setup.tls;
    options.tls12Only = setup.tls12Only;
    options.certFile = certs.server.certFile;
    options.keyFile = certs.server.keyFile;
    server = std::make_unique<RealFtpServer>(setup.kind, options);
    if (server->Available()) {
      for (const RemoteFile& file : kFiles) server->PutFile(file.name, ContentOf(file));
    }
  }
  return *server;
}

struct DownloadCase {
  ServerSetup setup;
  bool passive;
  RemoteFile file;
};

std::string DownloadCaseName(const ::testing::TestParamInfo<DownloadCase>& info) {
  const DownloadCase& c = info.param;
  const std::string kind = c.setup.kind == RealFtpServerKind::Vsftpd ? "Vsftpd" : "Pyftpdlib";
  const std::string tls = std::string(c.setup.tls == RealFtpTls::Implicit ? "Implicit" : "Explicit") +
                          (c.setup.tls12Only ? "Tls12" : "");
  return kind + tls + (c.passive ? "Passive_" : "Active_") + std::to_string(c.file.size) + "B";
}

std::vector<DownloadCase> DownloadCases() {
  std::vector<DownloadCase> cases;
  for (ServerSetup setup : {ServerSetup{RealFtpServerKind::Vsftpd, RealFtpTls::Explicit},
                            ServerSetup{RealFtpServerKind::Vsftpd, RealFtpTls::Implicit},
                            // Sessions resumed by session ID or ticket instead of a TLS 1.3 ticket.
                            ServerSetup{RealFtpServerKind::Vsftpd, RealFtpTls::Explicit, true},
                            ServerSetup{RealFtpServerKind::Pyftpdlib, RealFtpTls::Explicit}}) {
    for (bool passive : {true, false}) {
      for (const RemoteFile& file : kFiles) cases.push_back({setup, passive, file});
    }
  }
  return cases;
}

class TlsDownloadTest : public ::testing::TestWithParam<DownloadCase> {};

// Two downloads in one session: the second data connection resumes a session too (vsftpd refuses one
// that does not: "522 SSL connection failed: session reuse required").
TEST_P(TlsDownloadTest, FileMatchesBySha256) {
  const DownloadCase& c = GetParam();
  const auto& certs = SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  RealFtpServer& server = TlsServerOf(c.setup);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  Negotiations negotiations;
  ClientTls tls;
  tls.tls = c.setup.tls;
  tls.passive = c.passive;
  tls.caFile = certs.caFile;
  auto ftp = TlsClient(server, tls, &negotiations);
  ftp->OpenSession();
  ftptest::TempDir dir;
  const std::string expected = ftptest::Sha256Hex(ContentOf(c.file));
  for (int round = 0; round < 2; ++round) {
    const std::string local = dir.File(std::to_string(round) + c.file.name);
    ftp->RetrieveToFile(c.file.name, local, true);
    EXPECT_EQ(ftptest::Sha256OfFile(local), expected) << "download " << round + 1;
  }
  ftp->CloseSession();
  ASSERT_EQ(negotiations.infos.size(), 3u);
  for (const auto& info : negotiations.infos) {
    if (c.setup.tls12Only) {
      EXPECT_EQ(info.protocol, "TLSv1.2");
    } else {
      EXPECT_TRUE(info.protocol == "TLSv1.2" || info.protocol == "TLSv1.3") << info.protocol;
    }
    EXPECT_FALSE(info.cipher.empty());
  }
  // Wine's SChannel never resumes a session (its vsftpd is started without require_ssl_reuse).
  if (c.setup.kind == RealFtpServerKind::Vsftpd && !quarvel::test::RunningUnderWine()) {
    EXPECT_TRUE(negotiations.infos[1].resumed && negotiations.infos[2].resumed);
  }
  RecordProperty("control", Describe(negotiations.infos[0]));
  RecordProperty("data", Describe(negotiations.infos[1]));
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsDownloadTest, ::testing::ValuesIn(DownloadCases()), DownloadCaseName);

// AbortTransfer from another thread in the middle of a TLS download: the data connection is closed
// under the reader (no close_notify from that thread), the transfer ends as aborted, and the session,
// whose control connection carried "ABOR" in TLS, still downloads.
TEST(TlsAbort, AbortFromAnotherThreadDuringTheDownload) {
  const auto& certs = SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  RealFtpServer& server = TlsServerOf({RealFtpServerKind::Vsftpd, RealFtpTls::Explicit});
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  ClientTls tls;
  tls.caFile = certs.caFile;
  auto ftp = TlsClient(server, tls, nullptr);
  ftp->OpenSession();
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  ftp->OnWork = [&](TObject*, TWorkMode, int64_t count) {
    if (count < (1 << 20)) return;
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
    cv.notify_all();
  };
  std::thread aborter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; })) {
      lock.unlock();
      ftp->AbortTransfer();
    }
  });
  ftptest::TempDir dir;
  EXPECT_THROW(ftp->RetrieveToFile("big.bin", dir.File("big.bin"), true), EIdFTPTransferAborted);
  aborter.join();
  EXPECT_TRUE(started);
  ftp->OnWork = nullptr;
  ftp->RetrieveToFile("mib.bin", dir.File("mib.bin"), true);
  EXPECT_EQ(ftptest::Sha256OfFile(dir.File("mib.bin")), ftptest::Sha256Hex(ContentOf(kFiles[1])));
  ftp->CloseSession();
}

// --- Certificate checks -----------------------------------------------------------------------------

enum class Cert { Server, WrongName, Expired, SelfSigned };

const TestCertificate& CertOf(Cert which) {
  const auto& certs = SharedTestCertificates();
  switch (which) {
    case Cert::Server:
      return certs.server;
    case Cert::WrongName:
      return certs.wrongName;
    case Cert::Expired:
      return certs.expired;
    case Cert::SelfSigned:
      break;
  }
  return certs.selfSigned;
}

struct VerifyRow {
  const char* what;
  RealFtpTls tls;
  Cert served;
  const char* host;
  bool giveCA;
  // The pin given to the client: none, the served certificate's, or another one's.
  enum Pin { NoPin, ServedPin, OtherPin } pin;
  // Empty: the login succeeds. Otherwise a text the error message contains.
  const char* failure;
};

const VerifyRow kVerifyRows[] = {
    {"explicit, CA given, address checked against the IP entry", RealFtpTls::Explicit, Cert::Server,
     "127.0.0.1", true, VerifyRow::NoPin, ""},
    {"explicit, CA given, name checked against the DNS entry", RealFtpTls::Explicit, Cert::Server,
     "localhost", true, VerifyRow::NoPin, ""},
    {"explicit, no CA: untrusted issuer", RealFtpTls::Explicit, Cert::Server, "127.0.0.1", false,
     VerifyRow::NoPin, "untrusted issuer"},
    {"explicit, self-signed: untrusted issuer", RealFtpTls::Explicit, Cert::SelfSigned, "127.0.0.1", true,
     VerifyRow::NoPin, "untrusted issuer"},
    {"explicit, other name: name mismatch", RealFtpTls::Explicit, Cert::WrongName, "127.0.0.1", true,
     VerifyRow::NoPin, "name mismatch"},
    {"explicit, expired", RealFtpTls::Explicit, Cert::Expired, "127.0.0.1", true, VerifyRow::NoPin,
     "expired"},
    {"explicit, pin of another certificate: pin mismatch", RealFtpTls::Explicit, Cert::Server, "127.0.0.1",
     true, VerifyRow::OtherPin, "pin mismatch"},
    {"explicit, matching pin accepts a self-signed certificate", RealFtpTls::Explicit, Cert::SelfSigned,
     "127.0.0.1", false, VerifyRow::ServedPin, ""},
    {"explicit, matching pin accepts another name", RealFtpTls::Explicit, Cert::WrongName, "127.0.0.1", false,
     VerifyRow::ServedPin, ""},
    {"implicit, no CA: untrusted issuer", RealFtpTls::Implicit, Cert::Server, "127.0.0.1", false,
     VerifyRow::NoPin, "untrusted issuer"},
    {"implicit, pin of another certificate: pin mismatch", RealFtpTls::Implicit, Cert::SelfSigned,
     "127.0.0.1", false, VerifyRow::OtherPin, "pin mismatch"},
};

class TlsVerifyTable : public ::testing::TestWithParam<VerifyRow> {};

TEST_P(TlsVerifyTable, LoginAgainstVsftpd) {
  const VerifyRow& row = GetParam();
  const auto& certs = SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  RealFtpServerOptions options;
  options.tls = row.tls;
  options.certFile = CertOf(row.served).certFile;
  options.keyFile = CertOf(row.served).keyFile;
  RealFtpServer server(RealFtpServerKind::Vsftpd, options);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  ClientTls tls;
  tls.tls = row.tls;
  tls.host = row.host;
  tls.caFile = row.giveCA ? certs.caFile : std::string();
  if (row.pin == VerifyRow::ServedPin) tls.pin = CertOf(row.served).pin;
  if (row.pin == VerifyRow::OtherPin) tls.pin = certs.wrongName.pin;
  auto ftp = TlsClient(server, tls, nullptr);
  const std::string failure = row.failure;
  if (failure.empty()) {
    ftp->OpenSession();
    EXPECT_TRUE(ftp->IsConnected());
    ftp->CloseSession();
    return;
  }
  try {
    ftp->OpenSession();
    FAIL() << "the login succeeded";
  } catch (const EIdTLSClientTLSHandShakeFailed& e) {
    // Explicit TLS: the failure rule's exception, with the TLS stack's reason.
    EXPECT_EQ(row.tls, RealFtpTls::Explicit);
    EXPECT_NE(e.Message().find("SSL is not available on this server."), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(failure), std::string::npos) << e.Message();
  } catch (const net::ETlsVerifyError& e) {
    // Implicit TLS: the handshake is part of the connect, its error reaches the caller unchanged.
    EXPECT_EQ(row.tls, RealFtpTls::Implicit);
    EXPECT_NE(e.Message().find(failure), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(ftp->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsVerifyTable, ::testing::ValuesIn(kVerifyRows),
                         quarvel::test::RowName());

// A server without TLS while TLS is required: every AUTH word refused, nothing more is sent.
TEST(TlsRequired, PlainVsftpdGetsNoLogin) {
  RealFtpServer server(RealFtpServerKind::Vsftpd);
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  auto ftp = TlsClient(server, ClientTls{}, nullptr);
  try {
    ftp->OpenSession();
    FAIL() << "the login succeeded";
  } catch (const EIdTLSClientTLSNotAvailable& e) {
    EXPECT_EQ(e.Message(), "Start SSL negotiation command failed.");
  }
  EXPECT_FALSE(ftp->IsConnected());
}

// --- Handshakes that the server breaks off (scripted server) ---------------------------------------

struct CutRow {
  const char* what;
  ftptest::Script afterAuth;
  // The script's last step reads the client's handshake bytes as (unexpected) command lines.
  bool readsHandshake;
  const char* reason;  // in the error message
};

const CutRow kCutRows[] = {
    {"closed after the 234", ftptest::Script{ftptest::Close()}, false, "TLS handshake failed"},
    {"clear text instead of a handshake",
     ftptest::Script{ftptest::Send("200 not a handshake\r\n"), ftptest::ExpectClosed()}, true,
     "TLS handshake failed"},
    // Nothing after the 234: the handshake waits no longer than ReadTimeout.
    {"silent after the 234", ftptest::Script{}, true, "timed out"},
};

class TlsHandshakeCutTable : public ::testing::TestWithParam<CutRow> {};

// The handshake fails, the connection is closed and nothing goes out in clear after "AUTH".
TEST_P(TlsHandshakeCutTable, FailsWithoutClearText) {
  ftptest::ScriptedFtpServer server(
      ftptest::Script{ftptest::Send("220 hi\r\n"), ftptest::Reply("AUTH TLS", "234 go")} +
      GetParam().afterAuth);
  TIdFTP ftp;
  auto* handler = new TIdSSLIOHandlerSocketTLS(&ftp);
  ftp.SetIOHandler(handler);
  ftp.SetUseTLS(utUseRequireTLS);
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.Port());
  ftp.SetUsername("alice");
  // The silent server's row waits this long; the others must not meet it on a loaded machine.
  ftp.SetReadTimeout(3000);
  try {
    ftp.OpenSession();
    FAIL() << "the login succeeded";
  } catch (const EIdTLSClientTLSHandShakeFailed& e) {
    EXPECT_NE(e.Message().find(GetParam().reason), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(ftp.IsConnected());
  const std::string failures = server.Finish();
  if (!GetParam().readsHandshake) {
    EXPECT_EQ(failures, "");
  }
  const std::vector<std::string> commands = server.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], "AUTH TLS");
  // After "AUTH" only the handshake went out: no command in clear, not even "QUIT".
  for (size_t i = 1; i < commands.size(); ++i) {
    for (const char* verb : {"USER", "PASS", "QUIT"})
      EXPECT_NE(commands[i].rfind(verb, 0), 0u) << commands[i];
  }
  if (GetParam().readsHandshake) {
    ASSERT_GT(commands.size(), 1u);
    EXPECT_EQ(commands[1].substr(0, 1), "\x16");  // a TLS handshake record
  }
}

INSTANTIATE_TEST_SUITE_P(Scripted, TlsHandshakeCutTable, ::testing::ValuesIn(kCutRows),
                         quarvel::test::RowName());

// Close() from another thread ends a handshake that waits for the server (here one that never answers
// the ClientHello), long before ReadTimeout.
TEST(TlsHandler, CloseFromAnotherThreadEndsTheHandshake) {
  net::Socket listener;
  listener.Bind("127.0.0.1", 0, Id_IPv4);
  listener.Listen(1);
  TIdSSLIOHandlerSocketTLS handler;
  handler.SetHost("127.0.0.1");
  handler.SetPort(listener.LocalPort());
  handler.SetReadTimeout(60000);
  handler.Open();
  ASSERT_TRUE(listener.WaitReadable(net::Deadline::After(std::chrono::seconds(5))));
  net::Socket server = listener.Accept();
  std::string failure;
  std::thread client([&] {
    try {
      handler.StartSSL();
    } catch (const net::ETlsError& e) {
      failure = e.Message();
    }
  });
  // The ClientHello has arrived: the handshake now waits for the answer.
  const bool helloArrived = server.WaitReadable(net::Deadline::After(std::chrono::seconds(5)));
  const auto closedAt = std::chrono::steady_clock::now();
  handler.Close();
  client.join();
  EXPECT_TRUE(helloArrived);
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(5));
  EXPECT_NE(failure.find("TLS handshake failed"), std::string::npos) << failure;
  EXPECT_FALSE(handler.Opened());
}

// --- The small Python server: a data connection cut without close_notify, and "CCC" ----------------

RealFtpServer& MiniFtps() {
  static std::unique_ptr<RealFtpServer> server;
  if (!server) {
    const auto& certs = SharedTestCertificates();
    RealFtpServerOptions options;
    options.tls = RealFtpTls::Explicit;
    options.certFile = certs.server.certFile;
    options.keyFile = certs.server.keyFile;
    server = std::make_unique<RealFtpServer>(RealFtpServerKind::MiniFtps, options);
    if (server->Available()) {
      server->PutFile("whole.bin", ContentOf(kFiles[1]));
      server->PutFile("cut.bin", ContentOf(kFiles[1]));
    }
  }
  return *server;
}

// All the bytes came, then the TCP end without close_notify: not taken for a complete file.
TEST(TlsDataConnection, EndWithoutCloseNotifyIsAnError) {
  const auto& certs = SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  RealFtpServer& server = MiniFtps();
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  ClientTls tls;
  tls.caFile = certs.caFile;
  auto ftp = TlsClient(server, tls, nullptr);
  ftp->OpenSession();
  ftptest::TempDir dir;
  try {
    ftp->RetrieveToFile("cut.bin", dir.File("cut.bin"), true);
    FAIL() << "the cut transfer was taken as complete";
  } catch (const net::ETlsError& e) {
    EXPECT_NE(e.Message().find("without close_notify"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(dir.Names().empty());
  // The session goes on: the same file with a proper end arrives whole.
  ftp->RetrieveToFile("whole.bin", dir.File("whole.bin"), true);
  EXPECT_EQ(ftptest::Sha256OfFile(dir.File("whole.bin")), ftptest::Sha256Hex(ContentOf(kFiles[1])));
  ftp->CloseSession();
}

// "CCC": the control connection's TLS ends with close_notify both ways and the conversation goes on in
// clear; the data connection is still protected.
TEST(TlsControlChannel, CCCLeavesTlsAndTheDownloadStillWorks) {
  const auto& certs = SharedTestCertificates();
  if (!certs.available) GTEST_SKIP() << certs.reason;
  RealFtpServer& server = MiniFtps();
  if (!server.Available()) GTEST_SKIP() << server.Name() << ": " << server.Reason();
  ClientTls tls;
  tls.caFile = certs.caFile;
  tls.useCCC = true;
  auto ftp = TlsClient(server, tls, nullptr);
  ftp->OpenSession();
  ftptest::TempDir dir;
  ftp->RetrieveToFile("whole.bin", dir.File("whole.bin"), true);
  EXPECT_TRUE(ftp->ControlChannelCleared());
  EXPECT_TRUE(static_cast<TIdSSLIOHandlerSocketBase*>(ftp->IOHandler())->PassThrough());
  EXPECT_EQ(ftptest::Sha256OfFile(dir.File("whole.bin")), ftptest::Sha256Hex(ContentOf(kFiles[1])));
  EXPECT_EQ(ftp->SendCommand("NOOP", {}), 502);  // the server's answer, read in clear
  ftp->CloseSession();
}

}  // namespace
