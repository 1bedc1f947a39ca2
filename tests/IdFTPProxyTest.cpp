// TIdFTP login through FTP proxies: the command sequence of each proxy type, the target name given to the
// proxy, the allowed replies, the account step, and the two types that cannot log in.
#include <gtest/gtest.h>

#include <memory>

#include "ftp/IdFTP.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"

namespace {

using quarvel::test::ClientLines;
using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;

// Drives a TIdFTP client against a scripted server that plays the FTP proxy, and checks the exact
// commands the client sends and the error it ends with. Each table row holds one dialogue; the
// parameterised test turns it into a server script, configures the client from the same row, runs
// LogIn alone and compares both sides. Two further tests cover the text that names the target
// server and the reply kept after a login through a proxy. Nothing is shared between rows but
// constant data, since each test builds its own server and client.
constexpr const char* kAfterAuth = "C: FEAT\nS: 500 FEAT not understood\nC: TYPE I\nS: 200 ok\n";

// One login dialogue with the settings that should produce it. The login user and password are not
// here, because the test sets them to the same values for every row.
struct ProxyRow {
  const char* what;
  TIdFtpProxyType type;
  const char* proxyUser;
  const char* proxyPassword;
  // Reaches the client only for types other than fpcmTransparent; the transparent rows hold an
  // unused 0.
  int serverPort;                                // the real server's port as the client knows it
  // "C: " lines are the commands expected from the client, "S: " lines the replies it gets. An
  // empty text means that LogIn must fail without sending anything.
  std::string conversation;                      // after the proxy's greeting
  // A refusal by the server carries its reply text without the code and with a CR LF at the end,
  // as in "no\r\n" for "332 no". Errors raised by the client itself have no line end.
  const char* error;                             // nullptr: LogIn returns
  std::function<void(TIdFTP&)> extra = nullptr;  // more settings
};

// The account differs from the proxy password "pp", so a dialogue shows which of them an ACCT
// carried: fpcmUserHostFireWallID answers the first 332 with "ACCT pp" and a second one with "ACCT
// acct".
void WithAccount(TIdFTP& ftp) { ftp.SetAccount("acct"); }

// Login (bob, pw) and proxy (pu, pp) credentials differ, so a swap shows in the commands:
// fpcmNovellBorder must give "USER pu$bob$ftp.example.com" and then "PASS pp$pw". Some rows set a
// value that must stay unused: the first transparent row has an account, yet a 332 to the proxy
// PASS must lead straight to "USER bob" with no ACCT between.
const ProxyRow kRows[] = {
    // ---- fpcmUserSite ----
    {"UserSite without a proxy user names user@host", fpcmUserSite, "", "", 21,
     std::string("C: USER bob@ftp.example.com\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") + kAfterAuth, nullptr},
    {"UserSite names a port other than 21 after the host", fpcmUserSite, "", "", 2121,
     std::string("C: USER bob@ftp.example.com:2121\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") + kAfterAuth,
     nullptr},
    {"UserSite logs in to the proxy first", fpcmUserSite, "pu", "pp", 21,
     std::string("C: USER pu\nS: 331 proxy pw\nC: PASS pp\nS: 230 proxy ok\n"
                 "C: USER bob@ftp.example.com\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") +
         kAfterAuth,
     nullptr},
    {"UserSite: a proxy USER answered 230 skips the proxy PASS", fpcmUserSite, "pu", "pp", 21,
     std::string("C: USER pu\nS: 230 proxy ok\nC: USER bob@ftp.example.com\nS: 230 ok\n") + kAfterAuth,
     nullptr},
    {"UserSite accepts 331 to the second PASS", fpcmUserSite, "", "", 21,
     std::string("C: USER bob@ftp.example.com\nS: 331 pw\nC: PASS pw\nS: 331 more\n") + kAfterAuth, nullptr},
    {"UserSite refuses 332 to the second PASS", fpcmUserSite, "", "", 21,
     "C: USER bob@ftp.example.com\nS: 331 pw\nC: PASS pw\nS: 332 Need account\n", "Need account\r\n"},
    {"UserSite refuses 332 to the proxy PASS", fpcmUserSite, "pu", "pp", 21,
     "C: USER pu\nS: 331 pw\nC: PASS pp\nS: 332 Proxy account\n", "Proxy account\r\n"},
    {"UserSite: an ACCOUNT hint after the proxy PASS sends the account", fpcmUserSite, "pu", "pp", 21,
     std::string("C: USER pu\nS: 331 pw\nC: PASS pp\nS: 230 ACCOUNT please\nC: ACCT acct\nS: 230 ok\n"
                 "C: USER bob@ftp.example.com\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},
    {"UserSite: the one-time password comes from the USER just before the PASS", fpcmUserSite, "pu", "pp", 21,
     std::string("C: USER pu\nS: 331 otp-md5 1 TeSt for the proxy\nC: PASS pp\nS: 230 proxy ok\n"
                 "C: USER bob@ftp.example.com\nS: 331 otp-md5 99 TeSt\nC: PASS BAIL TUFT BITS GANG CHEF THY\n"
                 "S: 230 ok\n") +
         kAfterAuth,
     nullptr, [](TIdFTP& ftp) { ftp.SetPassword("This is a test."); }},

    // ---- fpcmSite ----
    {"Site: proxy login, SITE with any reply, then the user", fpcmSite, "pu", "pp", 21,
     std::string(
         "C: USER pu\nS: 331 pw\nC: PASS pp\nS: 230 proxy ok\nC: SITE ftp.example.com\nS: 500 whatever\n"
         "C: USER bob\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") +
         kAfterAuth,
     nullptr},
    {"Site: SITE follows a proxy USER answered 230", fpcmSite, "pu", "pp", 21,
     std::string(
         "C: USER pu\nS: 230 proxy ok\nC: SITE ftp.example.com\nS: 220 connected\nC: USER bob\nS: 230 ok\n") +
         kAfterAuth,
     nullptr},
    {"Site without a proxy user starts with SITE", fpcmSite, "", "", 2121,
     std::string("C: SITE ftp.example.com:2121\nS: 220 connected\nC: USER bob\nS: 331 pw\nC: PASS pw\n"
                 "S: 332 Need account\nC: ACCT acct\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},
    {"Site refuses 332 to the proxy PASS", fpcmSite, "pu", "pp", 21,
     "C: USER pu\nS: 331 pw\nC: PASS pp\nS: 332 no\n", "no\r\n"},

    // ---- fpcmOpen ----
    {"Open: proxy PASS 332 takes the account step, then OPEN", fpcmOpen, "pu", "pp", 21,
     std::string("C: USER pu\nS: 331 pw\nC: PASS pp\nS: 332 account\nC: ACCT acct\nS: 230 ok\n"
                 "C: OPEN ftp.example.com\nS: 220 open\nC: USER bob\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},
    {"Open without a proxy user starts with OPEN", fpcmOpen, "", "", 21,
     std::string(
         "C: OPEN ftp.example.com\nS: 421 any reply\nC: USER bob\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") +
         kAfterAuth,
     nullptr},

    // ---- fpcmUserPass ----
    {"UserPass names user, proxy user and host; PASS carries both passwords", fpcmUserPass, "pu", "pp", 21,
     std::string("C: USER bob@pu@ftp.example.com\nS: 331 pw\nC: PASS pw@pp\nS: 230 ok\n") + kAfterAuth,
     nullptr},
    {"UserPass without a proxy password sends the login password alone", fpcmUserPass, "pu", "", 2121,
     std::string("C: USER bob@pu@ftp.example.com:2121\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") + kAfterAuth,
     nullptr},
    {"UserPass: USER answered 232 ends it", fpcmUserPass, "pu", "pp", 21,
     std::string("C: USER bob@pu@ftp.example.com\nS: 232 ok\n") + kAfterAuth, nullptr},

    // ---- fpcmTransparent ----
    {"Transparent logs in to the proxy, then the user", fpcmTransparent, "pu", "pp", 0,
     std::string(
         "C: USER pu\nS: 331 pw\nC: PASS pp\nS: 332 proxy account\nC: USER bob\nS: 331 pw\nC: PASS pw\n"
         "S: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},
    {"Transparent without a proxy user is a plain login", fpcmTransparent, "", "", 0,
     std::string("C: USER bob\nS: 331 pw\nC: PASS pw\nS: 230 ok\n") + kAfterAuth, nullptr},

    // ---- fpcmUserHostFireWallID ----
    {"UserHostFireWallID without a proxy user drops the trailing space", fpcmUserHostFireWallID, "", "pp", 21,
     std::string(
         "C: USER bob@ftp.example.com\nS: 331 pw\nC: PASS pw\nS: 332 firewall id\nC: ACCT pp\nS: 230 ok\n") +
         kAfterAuth,
     nullptr},
    {"UserHostFireWallID names the proxy user after the target", fpcmUserHostFireWallID, "pu", "pp", 2121,
     std::string("C: USER bob@ftp.example.com:2121 pu\nS: 331 pw\nC: PASS pw\nS: 202 ok\n") + kAfterAuth,
     nullptr},
    {"UserHostFireWallID: ACCT answered 332 takes the account step", fpcmUserHostFireWallID, "pu", "pp", 21,
     std::string(
         "C: USER bob@ftp.example.com pu\nS: 331 pw\nC: PASS pw\nS: 332 id\nC: ACCT pp\nS: 332 account\n"
         "C: ACCT acct\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},
    {"UserHostFireWallID refuses 232 to USER", fpcmUserHostFireWallID, "pu", "pp", 21,
     "C: USER bob@ftp.example.com pu\nS: 232 no\n", "no\r\n"},

    // ---- fpcmNovellBorder ----
    {"NovellBorder: PASS answered 230 ends it", fpcmNovellBorder, "pu", "pp", 21,
     std::string("C: USER pu$bob$ftp.example.com\nS: 331 pw\nC: PASS pp$pw\nS: 230 ok\n") + kAfterAuth,
     nullptr},
    {"NovellBorder: PASS answered 202 ends it too", fpcmNovellBorder, "pu", "pp", 21,
     std::string("C: USER pu$bob$ftp.example.com\nS: 331 pw\nC: PASS pp$pw\nS: 202 ok\n") + kAfterAuth,
     nullptr},
    {"NovellBorder: PASS answered 332 takes the account step", fpcmNovellBorder, "pu", "pp", 2121,
     std::string(
         "C: USER pu$bob$ftp.example.com:2121\nS: 331 pw\nC: PASS pp$pw\nS: 332 account\nC: ACCT acct\n"
         "S: 230 ok\n") +
         kAfterAuth,
     nullptr, WithAccount},

    // ---- The two that cannot log in ----
    {"HttpProxyWithFtp sends nothing and raises", fpcmHttpProxyWithFtp, "pu", "pp", 21, "",
     "Command not supported."},
    {"CustomProxy without a handler sends nothing and raises", fpcmCustomProxy, "pu", "pp", 21, "",
     "OnCustomFTPProxy required but not assigned"},
    {"CustomProxy: the handler runs the proxy login, then LogIn goes on", fpcmCustomProxy, "pu", "pp", 21,
     std::string("C: USER custom@ftp.example.com\nS: 230 custom ok\n") + kAfterAuth, nullptr,
     [](TIdFTP& ftp) {
       // Capturing the client by reference is sound here because the handler is stored in that
       // same client and runs only during its LogIn.
       ftp.OnCustomFTPProxy = [&ftp](TObject* sender) {
         EXPECT_EQ(sender, &ftp);
         ftp.SendCommand("USER custom@" + ftp.ProxyTargetAddress(), std::vector<int16_t>{230});
       };
     }},
};

// GoogleTest finds this through the namespace of ProxyRow, so it has to stay beside the type;
// without it a failing row would be printed as raw bytes.
void PrintTo(const ProxyRow& row, std::ostream* os) { *os << row.what; }

class ProxyLoginTable : public ::testing::TestWithParam<ProxyRow> {};

// The session is opened first and LogIn is called on its own, so that an error from the login can
// be compared with the row while a failure to connect fails the test directly.
TEST_P(ProxyLoginTable, Conversation) {
  const ProxyRow& row = GetParam();
  // OpenSession reads this greeting, so rows start at the first command. It has no "C: " line and
  // adds nothing to the expected commands.
  const std::string conversation = "S: 220 Proxy ready\n" + row.conversation;
  ftptest::ScriptedFtpServer server(ftptest::Conversation(conversation));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);  // the transparent proxy is on the way to the server itself
  ftp.SetUsername("bob");
  ftp.SetPassword("pw");
  // With automatic login on, OpenSession would already run the sequence, as it does in the
  // LoginReply test below, and its error would escape the capture around LogIn.
  ftp.SetAutoLogin(false);
  ftp.ProxySettings().SetProxyType(row.type);
  ftp.ProxySettings().SetUserName(row.proxyUser);
  ftp.ProxySettings().SetPassword(row.proxyPassword);
  if (row.type == fpcmTransparent) {
    // Lies in a range reserved for documentation. The row passes only if the client ignores this
    // setting and connects to its own Host.
    ftp.ProxySettings().SetHost("192.0.2.1");  // never connected to
    ftp.ProxySettings().SetPort(1);
  } else {
    ftp.ProxySettings().SetHost(server.Host());
    ftp.ProxySettings().SetPort(server.Port());
    // Replaces the target set by AimAt. The name is only text for the proxy commands; the
    // connection itself goes to the proxy address above.
    ftp.SetHost("ftp.example.com");
    ftp.SetPort(row.serverPort);
  }
  // Runs after the common settings so that a row can override them: the one-time password row
  // replaces "pw" with its own pass phrase.
  if (row.extra) row.extra(ftp);
  ftp.OpenSession();

  const auto raised = RaisedMessage([&] { ftp.LogIn(); });

  // Both sides go through the same description, so a null error in the row matches only a LogIn
  // that returned.
  EXPECT_EQ(DescribeOutcome(raised), DescribeOutcome(row.error));
  // With false no QUIT is sent, which is why no dialogue ends with one.
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
  // Compares the whole list, so an extra, missing or reordered command fails the row even when the
  // outcome was right.
  EXPECT_EQ(server.Commands(), ClientLines(conversation));
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, ProxyLoginTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

// Needs no server, as the address is built from Host and Port alone. Port 0 is written out as
// ":0": 21 is the one value left off, and 0 does not count as unset.
TEST(TIdFTPProxy, TargetAddressNamesThePortOnlyWhenNot21) {
  struct Case {
    const char* host;
    int port;
    const char* expected;
  };
  const Case cases[] = {{"ftp.example.com", 21, "ftp.example.com"},
                        {"ftp.example.com", 2121, "ftp.example.com:2121"},
                        {"192.0.2.5", 0, "192.0.2.5:0"}};
  for (const auto& c : cases) {
    TIdFTP ftp;
    ftp.SetHost(c.host);
    ftp.SetPort(c.port);
    EXPECT_EQ(ftp.ProxyTargetAddress(), c.expected);
  }
}

// LoginReply is the reply to the last command of the sequence, also through a proxy.
TEST(TIdFTPProxy, LoginReplyIsTheLastReplyOfTheSequence) {
  // Three more replies (500, 200 and 215) follow the 230, so the test fails if LoginReply merely
  // returns the latest reply of the session.
  ftptest::ScriptedFtpServer server(
      ftptest::Conversation(std::string("S: 220 Proxy\nC: USER bob@pu@ftp.example.com\nS: 331 pw\nC: PASS "
                                        "pw@pp\nS: 230 Through the proxy\n") +
                            kAfterAuth + "C: SYST\nS: 215 UNIX\n"));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  // Comes after AimAt, which would otherwise decide the host named in the USER command.
  ftp.SetHost("ftp.example.com");
  ftp.SetPort(21);
  ftp.SetUsername("bob");
  ftp.SetPassword("pw");
  ftp.ProxySettings().SetProxyType(fpcmUserPass);
  ftp.ProxySettings().SetHost(server.Host());
  ftp.ProxySettings().SetPort(server.Port());
  ftp.ProxySettings().SetUserName("pu");
  ftp.ProxySettings().SetPassword("pp");
  // Automatic login is left at its default here, so this one call connects, logs in and also sends
  // SYST.
  ftp.OpenSession();
  // Text holds the reply's lines without code or line end, unlike the error messages in the table.
  EXPECT_EQ(ftp.LoginReply().Text(), std::vector<std::string>{"Through the proxy"});
  // Connecting by way of the proxy must not overwrite the target host the caller set.
  EXPECT_EQ(ftp.Host(), "ftp.example.com");
  ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
