// TIdFTP::OpenSession: the order of its steps on the wire and in the events, the proxy end point and its
// restoration, the session state it resets, and the failure rule (close telling the peer, re-raise).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "ftp/IdFTP.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/Socket.h"
#include "support/FtpClientWire.h"
#include "support/Loopback.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestTLSIOHandler.h"

namespace {

using quarvel::test::ClosedPort;

using quarvel::test::ClientLines;
using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;

// The updater's login with its stored settings (Username "Quarvel", binary type), up to "TYPE I".
constexpr const char* kUpdaterLogin =
    "C: USER Quarvel\nS: 331 Password required for Quarvel.\n"
    "C: PASS s3cret\nS: 230 User Quarvel logged in.\n"
    "C: FEAT\nS: 211-Features:\nS:  MDTM\nS:  SIZE\nS: 211 End\n"
    "C: TYPE I\nS: 200 Type set to I.\n";

// Closed, that is: the handler is not open. (IsConnected may still be true while a goodbye reply that
// came too late to be read sits in the receive buffer.)
bool ControlConnectionClosed(TIdFTP& ftp) { return ftp.IOHandler() == nullptr || !ftp.IOHandler()->Opened(); }

// The goodbye expected when OpenSession fails after the connect. The failing rows append it to
// their conversation; the succeeding rows leave it out, because the test body ends those sessions
// with CloseSession(false), after which a "QUIT" would show up as an extra command.
constexpr const char* kQuitAnswered = "C: QUIT\nS: 221 Goodbye.\n";

// One scripted session. In the conversation, "S:" lines are what the server sends and "C:" lines
// are what the client must send. The same text both drives the server and gives the list of
// commands it has to have received, so a command that is missing, added or out of order fails the
// row.
struct SessionRow {
  const char* what;
  // Runs after the client has been aimed at the server and the event recorder attached, so it may
  // replace Host and Port, as the site proxy row does, or a single event handler.
  std::function<void(TIdFTP&, const ftptest::ScriptedFtpServer&)> configure;
  std::string conversation;  // after the TCP connect
  const char* error;         // nullptr: OpenSession returns
  // Runs while the session is still as OpenSession left it, before the test closes it. May be null
  // when the events and commands say enough.
  std::function<void(TIdFTP&)> check;
  // An empty list means that the events are not compared, not that none are expected.
  std::vector<std::string> events;  // when not empty: the client's events, in order
};

// Has the signature of a row's configure function, hence the unused server parameter. User name
// and password must stay in step with the "USER" and "PASS" lines of kUpdaterLogin, or the scripts
// built on it no longer match.
void Updater(TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
  ftp.SetUsername("Quarvel");
  ftp.SetPassword("s3cret");
  ftp.SetPassive(true);
}

// Where a conversation is joined from constants, its first piece is wrapped in std::string, since
// two C string pointers cannot be added.
const SessionRow kRows[] = {
    {"the updater's session: USER, PASS, FEAT, TYPE I, SYST, then ready",
     Updater,
     std::string("S: 220 FTP server ready.\n") + kUpdaterLogin + "C: SYST\nS: 215 UNIX Type: L8\n",
     nullptr,
     [](TIdFTP& ftp) {
       // The description is the reply's text without its code: "215 UNIX Type: L8" gives "UNIX
       // Type: L8".
       EXPECT_EQ(ftp.SystemDescription(), "UNIX Type: L8");
       EXPECT_EQ(ftp.GreetingReply().Code(), "220");
       EXPECT_EQ(ftp.LoginReply().Code(), "230");
       // This greeting leads to no "SITE ZONE" in the conversation, so no offset was learned in
       // this session.
       EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable());
       EXPECT_TRUE(ftp.IsConnected());
     },
     {"status:Connecting to 127.0.0.1.", "status:Connected.", "connected",
      "banner-before:220 FTP server ready.\r\n", "banner-after:230 User Quarvel logged in.\r\n",
      "after-login", "status:Connection established"}},
    {"a zone-reporting server is asked SITE ZONE after SYST",
     Updater,
     std::string("S: 220 Serv-U FTP Server v6.4 ready...\n") + kUpdaterLogin +
         "C: SYST\nS: 215 UNIX Type: L8\nC: SITE ZONE\nS: 210 UTC-300\n",
     nullptr,
     [](TIdFTP& ftp) {
       EXPECT_TRUE(ftp.ServerTimeZone().GMTOffsetAvailable());
       // The server's number is in minutes and its sign is turned round; the result is a fraction
       // of a day. "UTC-300" is 300 minutes, or 5 hours, and reads as +5/24.
       EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), 5.0 / 24);
     },
     {}},
    {"a 421 greeting raises its text after QUIT and close",
     [](TIdFTP&, const ftptest::ScriptedFtpServer&) {},
     std::string("S: 421 Too many users, try later.\n") + kQuitAnswered,
     "Too many users, try later.\r\n",
     [](TIdFTP& ftp) { EXPECT_TRUE(ControlConnectionClosed(ftp)); },
     {"status:Connecting to 127.0.0.1.", "status:Connected.", "connected", "status:Disconnecting.",
      "disconnected", "status:Disconnected."}},
    {"a multi-line greeting is kept whole and handed over formatted",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) { ftp.SetAutoLogin(false); },
     "S: 220-Welcome\nS:  to the server\nS: 220 Ready\n",
     nullptr,
     [](TIdFTP& ftp) {
       // Text holds the bare lines: the codes, the dash and the leading blank of the middle line
       // are gone. The banner event below gets the same reply put back into wire form, with a line
       // end after each line.
       EXPECT_EQ(ftp.GreetingReply().Text(), (std::vector<std::string>{"Welcome", "to the server", "Ready"}));
     },
     {"status:Connecting to 127.0.0.1.", "status:Connected.", "connected",
      "banner-before:220-Welcome\r\n to the server\r\n220 Ready\r\n"}},
    {"without AutoLogin only the greeting is read and no ready status comes",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) { ftp.SetAutoLogin(false); },
     "S: 220 Ready\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.LoginReply().Code(), ""); },
     {"status:Connecting to 127.0.0.1.", "status:Connected.", "connected", "banner-before:220 Ready\r\n"}},
    {"SYST answered 500 gives Unknown",
     Updater,
     std::string("S: 220 Ready\n") + kUpdaterLogin + "C: SYST\nS: 500 SYST not understood\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.SystemDescription(), "Unknown"); },
     {}},
    {"SYST answered 502 gives its first text line",
     Updater,
     std::string("S: 220 Ready\n") + kUpdaterLogin + "C: SYST\nS: 502-Not here\nS: 502 Really\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.SystemDescription(), "Not here"); },
     {}},
    {"a 530 to PASS raises its text, leaves Host and Port, and closes",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       ftp.SetUsername("Quarvel");
       // The server answers this password with 530. The expected error is that reply's text with
       // its line end but without the code, and the goodbye follows the refusal on the wire.
       ftp.SetPassword("wrong");
     },
     std::string("S: 220 Ready\nC: USER Quarvel\nS: 331 Password required\nC: PASS wrong\nS: 530 Login "
                 "incorrect.\n") +
         kQuitAnswered,
     "Login incorrect.\r\n",
     [](TIdFTP& ftp) {
       EXPECT_EQ(ftp.Host(), "127.0.0.1");
       EXPECT_TRUE(ControlConnectionClosed(ftp));
     },
     {}},
    {"a raising event handler ends the session like any failure",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       // No password is needed in this script: the server answers "USER" with 230 at once, so the
       // client goes on to "FEAT" without sending "PASS".
       ftp.SetUsername("u");
       // Raises after "TYPE I" and before "SYST". That is why the conversation goes from the 200
       // reply straight to "QUIT", and the handler's own message has to reach the caller
       // unchanged.
       ftp.OnAfterClientLogin = [](TObject*) { throw EIdException("handler failed"); };
     },
     std::string("S: 220 Ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: 200 ok\n") +
         kQuitAnswered,
     "handler failed",
     [](TIdFTP& ftp) { EXPECT_TRUE(ControlConnectionClosed(ftp)); },
     {}},
    {"NAT fast track runs after the login hook and before SYST",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       ftp.SetUsername("u");
       // The feature list in this script names EPRT and EPSV, and "EPSV ALL" is expected between
       // "TYPE I" and "SYST". Setting this also turns on Passive and UseExtensionDataPort.
       ftp.SetTryNATFastTrack(true);
     },
     "S: 220 Ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 211-Features\nS:  EPRT\nS:  EPSV\nS: 211 End\n"
     "C: TYPE I\nS: 200 ok\nC: EPSV ALL\nS: 200 EPSV ALL ok\nC: SYST\nS: 215 UNIX\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_TRUE(ftp.ExtendedDataPortInUse()); },
     {}},
    {"a transparent proxy is not addressed: the connect goes to Host and Port",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       ftp.SetUsername("u");
       // The proxy host is an address reserved for documentation, so a client that tried to
       // connect there would not reach the scripted server and the row would fail.
       ftp.ProxySettings().SetProxyType(fpcmTransparent);
       ftp.ProxySettings().SetHost("192.0.2.1");
       ftp.ProxySettings().SetPort(1);
     },
     "S: 220 Ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: 200 ok\nC: SYST\nS: 215 UNIX\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_EQ(ftp.Host(), "127.0.0.1"); },
     {}},
    {"a site proxy is connected to; the real server is named to it and Host/Port read as before",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer& server) {
       // Replaces the end point set by the test body. The name is not meant to be connected to: it
       // has to appear only in the "SITE" command, as "ftp.example.com:2121".
       ftp.SetHost("ftp.example.com");
       ftp.SetPort(2121);
       ftp.SetUsername("u");
       ftp.ProxySettings().SetProxyType(fpcmSite);
       // The scripted server plays the proxy, so the TCP connect has to go to these two values
       // instead of Host and Port.
       ftp.ProxySettings().SetHost(server.Host());
       ftp.ProxySettings().SetPort(server.Port());
     },
     "S: 220 Proxy ready\nC: SITE ftp.example.com:2121\nS: 220 Connected\nC: USER u\nS: 230 ok\nC: FEAT\nS: "
     "500 no\n"
     "C: TYPE I\nS: 200 ok\nC: SYST\nS: 215 UNIX\n",
     nullptr,
     [](TIdFTP& ftp) {
       EXPECT_EQ(ftp.Host(), "ftp.example.com");
       EXPECT_EQ(ftp.Port(), 2121);
       // The restoration reaches the I/O handler as well, although the handler was connected to
       // the proxy's address.
       EXPECT_EQ(ftp.IOHandler()->Host(), "ftp.example.com");
     },
     {}},
    {"implicit TLS: no AUTH, and the channel counts as secured afterwards",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer& server) {
       // Owned by the client. It has to be attached before UseTLS is set, because implicit TLS is
       // refused without a TLS-capable handler.
       auto* tls = new quarvel::test::TestTLSIOHandler(&ftp);
       ftp.SetIOHandler(tls);
       ftp.SetUseTLS(utUseImplicitTLS);
       // Set after UseTLS, which can move the port (21 becomes 990), so that the client surely
       // ends up at the scripted server's port.
       ftp.SetPort(server.Port());
       ftp.SetUsername("u");
     },
     "S: 220 Ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: 200 ok\nC: SYST\nS: 215 UNIX\n",
     nullptr,
     [](TIdFTP& ftp) {
       // True although the conversation holds no "AUTH": with implicit TLS the channel is secured
       // from the connect on.
       EXPECT_TRUE(ftp.ControlChannelSecured());
       auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(ftp.IOHandler());
       // Inside a lambda this ASSERT leaves only the lambda; it is here to keep the next two lines
       // from using a null pointer.
       ASSERT_NE(tls, nullptr);
       EXPECT_TRUE(tls->IsPeer());
       EXPECT_FALSE(tls->PassThrough());
     },
     {}},
    {"a TLS handler is set to start in clear text unless TLS is implicit",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       auto* tls = new quarvel::test::TestTLSIOHandler(&ftp);
       ftp.SetIOHandler(tls);
       // Both flags are first set to the opposite of what the check wants. UseTLS is still at its
       // default of no TLS, so the row passes only if something after this point, up to the check,
       // sets them back.
       tls->SetPassThrough(false);
       tls->SetIsPeer(true);
       ftp.SetAutoLogin(false);
     },
     "S: 220 Ready\n",
     nullptr,
     [](TIdFTP& ftp) {
       auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(ftp.IOHandler());
       ASSERT_NE(tls, nullptr);
       EXPECT_FALSE(tls->IsPeer());
       EXPECT_TRUE(tls->PassThrough());
     },
     {}},
    {"with the owner's own I/O handler the client still reports Connected.",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       // The expected events begin at "status:Connected.": with a handler supplied by the owner
       // there is no "Connecting to" status, unlike the rows in which the client makes its own.
       ftp.SetIOHandler(new TIdIOHandlerStack(&ftp));
       ftp.SetAutoLogin(false);
     },
     "S: 220 Ready\n",
     nullptr,
     nullptr,
     {"status:Connected.", "connected", "banner-before:220 Ready\r\n"}},
    {"attaching the attached handler again changes nothing; the connect hands it the client's bind events",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       auto* handler = new TIdIOHandlerStack(&ftp);
       ftp.SetIOHandler(handler);
       // Set on the handler after it was attached. Attaching normally hands over the client's
       // stored time-out, so 4321 survives the second SetIOHandler below only if that call does
       // nothing.
       handler->SetReadTimeout(4321);
       // The client has no bind events of its own here. The connect must therefore replace this
       // one with an empty one; left in place, it would raise as soon as it was called.
       handler->OnBeforeBind = [](TObject*) { throw EIdException("a bind event the client does not name"); };
       ftp.SetIOHandler(handler);
       ftp.SetAutoLogin(false);
     },
     "S: 220 Ready\n",
     nullptr,
     [](TIdFTP& ftp) {
       EXPECT_EQ(ftp.ReadTimeout(), 4321);
       auto* socket = dynamic_cast<TIdIOHandlerSocket*>(ftp.IOHandler());
       ASSERT_NE(socket, nullptr);
       EXPECT_FALSE(socket->OnBeforeBind);
       EXPECT_FALSE(socket->OnAfterBind);
     },
     {}},
    {"UseExtensionDataPort marks the session's extended data port in use",
     [](TIdFTP& ftp, const ftptest::ScriptedFtpServer&) {
       ftp.SetUseExtensionDataPort(true);
       ftp.SetAutoLogin(false);
     },
     "S: 220 Ready\n",
     nullptr,
     [](TIdFTP& ftp) { EXPECT_TRUE(ftp.ExtendedDataPortInUse()); },
     {}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's title in place of its
// raw bytes, so it has to stay in the namespace of SessionRow.
void PrintTo(const SessionRow& row, std::ostream* os) { *os << row.what; }

class OpenSessionTable : public ::testing::TestWithParam<SessionRow> {};

// Runs one row against its own server and client. Outcome, state and events are compared first,
// then the session is closed, and only then is the server asked what it saw.
TEST_P(OpenSessionTable, Conversation) {
  const SessionRow& row = GetParam();
  ftptest::ScriptedFtpServer server(ftptest::Conversation(row.conversation));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  std::vector<std::string> events;
  quarvel::test::RecordEvents(ftp, events);
  // Comes after AimAt and RecordEvents so that the row has the last word on the end point and the
  // handlers.
  row.configure(ftp, server);

  // The message is caught rather than let through, so that the checks below also run for the rows
  // that are meant to fail.
  const auto raised = RaisedMessage([&] { ftp.OpenSession(); });

  EXPECT_EQ(DescribeOutcome(raised), DescribeOutcome(row.error));
  if (row.check) row.check(ftp);
  // Compared before CloseSession, whose own disconnect events would otherwise end up in the list.
  if (!row.events.empty()) {
    EXPECT_EQ(events, row.events);
  }
  // False means without "QUIT". For the rows whose open has failed the connection is already
  // closed by now.
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), ClientLines(row.conversation));
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, OpenSessionTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

// Failures of the connect itself: nothing reaches a server; Host and Port read as before.
TEST(TIdFTPOpenSession, ConnectFailuresKeepHostAndPort) {
  struct Case {
    const char* what;
    int proxyPort;
    const char* error;
  };
  // A port that was just free: nothing listens there.
  const int closedPort = ClosedPort();
  // The missing port is expected to raise an error with an empty message. That it is the right
  // class of exception is checked in the test after this one.
  const Case cases[] = {
      {"proxy port left at 0", 0, ""},
      {"nothing listens at the proxy", closedPort, "Socket Error # 10061\r\nConnection refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIdFTP ftp;
    ftp.SetHost("ftp.example.com");
    ftp.SetPort(2121);
    ftp.ProxySettings().SetProxyType(fpcmSite);
    ftp.ProxySettings().SetHost("127.0.0.1");
    ftp.ProxySettings().SetPort(c.proxyPort);
    // The proxy, not Host, is the connect target here, so these failures come up while the client
    // is using the proxy's end point. The two checks below show that this end point does not stay
    // behind in Host and Port.
    EXPECT_EQ(DescribeOutcome(RaisedMessage([&] { ftp.OpenSession(); })), DescribeOutcome(c.error));
    EXPECT_EQ(ftp.Host(), "ftp.example.com");
    EXPECT_EQ(ftp.Port(), 2121);
  }
}

TEST(TIdFTPOpenSession, PortZeroAtTheProxyIsThePortRequiredError) {
  TIdFTP ftp;
  ftp.SetHost("ftp.example.com");
  // The proxy's port is left at its default of 0. Host and the client's own port are usable, so
  // the error can only be about the proxy.
  ftp.ProxySettings().SetProxyType(fpcmUserSite);
  ftp.ProxySettings().SetHost("127.0.0.1");
  EXPECT_THROW(ftp.OpenSession(), EIdPortRequired);
}

TEST(TIdFTPOpenSession, OpeningAnOpenSessionEndsItAndRaises) {
  ftptest::ScriptedFtpServer server(ftptest::Conversation(std::string("S: 220 Ready\n") + kQuitAnswered));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  ftp.SetAutoLogin(false);
  ftp.OpenSession();
  // The second open fails on the existing connection, and the failure rule applies to that one
  // too: the caller loses the session that was working before the call.
  EXPECT_EQ(DescribeOutcome(RaisedMessage([&] { ftp.OpenSession(); })),
            DescribeOutcome("Already connected."));
  EXPECT_TRUE(ControlConnectionClosed(ftp));
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
}

// Session state is reset by the next OpenSession; the restart probe's answer is not.
TEST(TIdFTPOpenSession, SecondSessionResetsSessionStateButNotTheRestartProbe) {
  // One client serves both sessions, since the test is about what it carries over from the first
  // to the second.
  TIdFTP ftp;
  ftp.SetUsername("u");
  {
    // The Serv-U greeting is what brings on "SITE ZONE" here. "REST 1" and "REST 0" are the two
    // commands of the restart probe called below.
    ftptest::ScriptedFtpServer first(ftptest::Conversation(
        "S: 220 Serv-U FTP Server ready\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: 200 ok\n"
        "C: SYST\nS: 215 UNIX\nC: SITE ZONE\nS: 210 UTC60\nC: REST 1\nS: 350 ok\nC: REST 0\nS: 350 ok\n" +
        std::string(kQuitAnswered)));
    quarvel::test::AimAt(ftp, first);
    ftp.OpenSession();
    EXPECT_TRUE(ftp.ProbeRestartSupport());
    EXPECT_TRUE(ftp.ServerTimeZone().GMTOffsetAvailable());
    // "UTC60" is 60 minutes; with the sign turned round and as a fraction of a day this is
    // -60/1440, or -1/24.
    EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), -1.0 / 24);
    ftp.CloseSession();
    EXPECT_EQ(first.Finish(), "");
  }
  // This script has no "SITE ZONE" and no "REST" line, so asking either question again would break
  // the conversation.
  ftptest::ScriptedFtpServer second(
      ftptest::Conversation("S: 220 Other server\nC: USER u\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: "
                            "200 ok\nC: SYST\nS: 215 UNIX\n"));
  quarvel::test::AimAt(ftp, second);
  ftp.OpenSession();
  EXPECT_FALSE(ftp.ServerTimeZone().GMTOffsetAvailable());
  EXPECT_DOUBLE_EQ(ftp.ServerTimeZone().GMTOffset(), -1.0 / 24);  // kept, only no longer available
  EXPECT_TRUE(ftp.ProbeRestartSupport());                         // answered by the first server
  ftp.CloseSession(false);
  EXPECT_EQ(second.Finish(), "");
}

// The trace shows the conversation but never a secret.
TEST(TIdFTPOpenSession, CommandTraceMasksThePassword) {
  ftptest::ScriptedFtpServer server(ftptest::Conversation(std::string("S: 220 Ready\n") + kUpdaterLogin +
                                                          "C: SYST\nS: 215 UNIX\n" + kQuitAnswered));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  Updater(ftp, server);
  std::vector<std::string> trace;
  // The flag is true for lines the client sends; the arrows keep both directions apart in a single
  // list.
  ftp.OnCommandTrace = [&trace](TObject*, bool out, const std::string& line) {
    trace.push_back((out ? "> " : "< ") + line);
  };
  ftp.OpenSession();
  ftp.CloseSession();
  EXPECT_EQ(server.Finish(), "");
  const std::vector<std::string> expected = {"< 220 Ready",
                                             "> USER Quarvel",
                                             "< 331 Password required for Quarvel.",
                                             "> PASS ****",
                                             "< 230 User Quarvel logged in.",
                                             "> FEAT",
                                             "< 211-Features:",
                                             "<  MDTM",
                                             "<  SIZE",
                                             "< 211 End",
                                             "> TYPE I",
                                             "< 200 Type set to I.",
                                             "> SYST",
                                             "< 215 UNIX",
                                             "> QUIT"};
  // Has to hold before the range below is built, because stepping past the end of a shorter trace
  // is undefined.
  ASSERT_GE(trace.size(), expected.size());
  // Only the beginning is compared. The reply to "QUIT" may come too late to be read, so whether
  // the trace goes on after that command depends on timing.
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(expected.size())),
            expected);
  // Looks through the whole trace, including what may follow "QUIT", so the password must not turn
  // up inside another line either.
  for (const auto& line : trace) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// A reply over the bound, wherever it comes: the session's control connection is closed at once (no
// "QUIT" follows, nothing buffered is read as a reply) and the caller gets the bound's error.
struct ReplyBoundRow {
  // The script is built from steps instead of conversation text, because it must send replies of
  // an exact length and wait for the client to close.
  const char* what;
  ftptest::Script script;
  bool autoLogin = false;
  bool failsInOpen = false;  // otherwise in the CloseSession that follows a successful open
  // What the server must have received in all. Empty for the greeting row, which shows that no
  // "QUIT" follows the overlong reply.
  std::vector<std::string> commands{};
};

TEST(TIdFTPOpenSession, ReplyOverTheBoundClosesTheSession) {
  using namespace ftptest;
  // Each overlong reply is one more than IdMaxReplyLength long, the smallest excess, so a bound
  // that is off by one in the lenient direction fails here.
  const ReplyBoundRow rows[] = {
      {.what = "greeting",
       .script = Script{Send(quarvel::test::ReplyOfLength("220", IdMaxReplyLength + 1)), ExpectClosed()},
       .failsInOpen = true},
      {.what = "reply to USER",
       .script = Script{Send("220 Ready\r\n"), Expect("USER u"),
                        Send(quarvel::test::ReplyOfLength("331", IdMaxReplyLength + 1)), ExpectClosed()},
       .autoLogin = true,
       .failsInOpen = true,
       .commands = {"USER u"}},
      // The goodbye is on its way before "QUIT" goes out, so that it is there within the goodbye's 10 ms.
      {.what = "goodbye",
       .script =
           Script{Send("220 Ready\r\n"), Send(quarvel::test::ReplyOfLength("221", IdMaxReplyLength + 1)),
                  Expect("QUIT"), ExpectClosed()},
       .commands = {"QUIT"}},
  };
  for (const ReplyBoundRow& row : rows) {
    SCOPED_TRACE(row.what);
    ftptest::ScriptedFtpServer server(row.script);
    TIdFTP ftp;
    quarvel::test::AimAt(ftp, server);
    ftp.SetUsername("u");
    ftp.SetAutoLogin(row.autoLogin);
    std::vector<std::string> events;
    quarvel::test::RecordEvents(ftp, events);
    std::optional<std::string> raised = RaisedMessage([&] { ftp.OpenSession(); });
    // In the goodbye row the open has to succeed first. The result of CloseSession then takes the
    // place of the open's, so that all rows share the checks below.
    if (!row.failsInOpen) {
      ASSERT_EQ(raised, std::nullopt);
      ASSERT_TRUE(ftp.IOHandler()->WaitReadable(10000));  // the goodbye has begun to arrive
      raised = RaisedMessage([&] { ftp.CloseSession(); });
    }
    EXPECT_EQ(DescribeOutcome(raised), DescribeOutcome("Max reply length exceeded."));
    EXPECT_TRUE(ControlConnectionClosed(ftp));
    // Stronger than the check before it: a closed handler with unread bytes could still count as
    // connected, so this also shows that the rest of the long reply was dropped.
    EXPECT_FALSE(ftp.IsConnected());
    // Exactly one event: closing because of the bound and the failure handling around it must not
    // both report the disconnect.
    EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected"), 1);
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(server.Commands(), row.commands);
  }
}

}  // namespace
