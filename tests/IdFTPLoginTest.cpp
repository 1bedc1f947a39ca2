// TIdFTP::LogIn: the direct "USER" / "PASS" / "ACCT" dialogue (one-time passwords, accounts), explicit TLS
// with every row of its failure table, LoginReply and the banner, and the trace's masking of secrets.
#include <gtest/gtest.h>

#include <memory>

#include "ftp/IdFTP.h"
#include "support/FtpClientWire.h"
#include "support/RowName.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestTLSIOHandler.h"

namespace {

using quarvel::test::ClientLines;
using quarvel::test::DescribeOutcome;
using quarvel::test::RaisedMessage;
using quarvel::test::TestTLSIOHandler;

// Drives LogIn row by row against a scripted server: a row holds the client's set-up, the dialogue
// after the greeting and the expected error. The dialogue text serves twice, as the script the
// server plays and, through its "C:" lines, as the expected command record. Handlers append to
// Client::events in the order they are called, so a row's check can tell which ones were asked.
// Set-up must come before the connect, and auto-login is switched off so that LogIn can be called
// and observed on its own.
constexpr const char* kAfterAuth = "C: FEAT\nS: 500 FEAT not understood\nC: TYPE I\nS: 200 Type set to I\n";
// LogIn sends this itself when the TLS negotiation fails. Failures at "USER", "PASS", "ACCT" or
// "TYPE" send no "QUIT", so only TLS rows append it.
constexpr const char* kQuit = "C: QUIT\nS: 221 Goodbye\n";

// Everything one row works on, made afresh for each row. Handlers made by Answer keep `this`, so a
// Client must not be copied or moved once one is installed.
struct Client {
  TIdFTP ftp;
  // Stays null in rows that set up no TLS, so only rows that install a handler may use it in their
  // checks.
  TestTLSIOHandler* tls = nullptr;  // owned by ftp
  std::vector<std::string> events;  // handler calls

  // Creates the handler with the client as its owner, so it is never deleted here. Rows that make
  // the handshake fail must call this first, because they reach the record through `tls`.
  void UseTls(TIdUseTLS mode, TAuthCmd auth = tAuto) {
    tls = new TestTLSIOHandler(&ftp);
    ftp.SetIOHandler(tls);
    ftp.SetUseTLS(mode);
    ftp.SetAUTHCmd(auth);
  }
  // Installs a TLS-negotiation handler that records its call and answers `answer`.
  TIdOnTLSNegotiationFailure Answer(const std::string& name, bool answer) {
    // The value found in vContinue is recorded before it is overwritten: it is the answer that
    // holds when no handler is installed. The rows expect true for TLS not being available, and
    // false for a refused command and for a failed handshake.
    return [this, name, answer](TObject*, bool& vContinue) {
      events.push_back(name + (vContinue ? "(preset true)" : "(preset false)"));
      vContinue = answer;
    };
  }
};

struct LoginRow {
  const char* what;
  // Runs before the connection is made, which TLS modes and handlers depend on. It must be set in
  // every row.
  std::function<void(Client&)> configure;
  // Must stop exactly where the client stops. A line for a command that is never sent would fail
  // both the script and the comparison of commands.
  std::string conversation;  // after the greeting
  const char* error;         // nullptr: LogIn returns
  // May be null. It runs while the session is still open, so it sees the client as LogIn left it.
  std::function<void(Client&)> check;
};

// The password is also the pass phrase behind the six-word answers in the one-time password rows,
// so changing it here would make those answers wrong.
void User(Client& c) {
  c.ftp.SetUsername("alice");
  c.ftp.SetPassword("This is a test.");
}

// Errors taken from a server reply carry its text without the code and end with a line break,
// while errors the client raises itself have none. Rows that complete the login end with
// kAfterAuth or spell out their own "FEAT" and "TYPE" lines. A row that fails earlier ends at the
// reply that caused the failure, or at the "QUIT" in the TLS rows.
const LoginRow kRows[] = {
    // ---- USER / PASS ----
    {"USER answered 230: no PASS; LoginReply is the 230", User,
     std::string("C: USER alice\nS: 230 Already in\n") + kAfterAuth, nullptr,
     [](Client& c) {
       EXPECT_EQ(c.ftp.LoginReply().Code(), "230");
       // The event fires although no "PASS" was sent, with the reply that ended the
       // authentication.
       EXPECT_EQ(c.events, (std::vector<std::string>{"banner-after:230 Already in\r\n"}));
     }},
    {"USER 331 then PASS 230: the normal case", User,
     std::string(
         "C: USER alice\nS: 331 Password please\nC: PASS This is a test.\nS: 230-Welcome\nS: 230 In\n") +
         kAfterAuth,
     nullptr,
     [](Client& c) {
       // Text() has one entry per reply line with the code and its separator removed, whereas the
       // banner event below carries the reply in wire form, codes and line breaks included.
       EXPECT_EQ(c.ftp.LoginReply().Text(), (std::vector<std::string>{"Welcome", "In"}));
       EXPECT_EQ(c.events, (std::vector<std::string>{"banner-after:230-Welcome\r\n230 In\r\n"}));
     }},
    {"USER answered 232 ends the authentication too", User,
     std::string("C: USER alice\nS: 232 Secure login\n") + kAfterAuth, nullptr,
     [](Client& c) { EXPECT_EQ(c.ftp.LoginReply().Code(), "232"); }},
    {"USER answered 530 raises its text; no PASS", User, "C: USER alice\nS: 530 Not logged in.\n",
     "Not logged in.\r\n", nullptr},
    {"USER answered 421 raises", User, "C: USER alice\nS: 421 Shutting down\n", "Shutting down\r\n", nullptr},
    {"PASS answered 530 raises its text", User,
     "C: USER alice\nS: 331 Password please\nC: PASS This is a test.\nS: 530 Login incorrect.\n",
     "Login incorrect.\r\n", nullptr},
    {"an otp-md5 challenge is answered with the six words", User,
     std::string("C: USER alice\nS: 331 Response to otp-md5 99 TeSt required for skey.\n"
                 "C: PASS BAIL TUFT BITS GANG CHEF THY\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, nullptr},
    {"an otp-sha1 challenge in a later line is answered", User,
     std::string("C: USER alice\nS: 331-Challenge follows\nS: 331 otp-sha1 0 TeSt\n"
                 "C: PASS MILT VARY MAST OK SEES WENT\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, nullptr},
    {"a method word in upper case is no challenge: the password is sent", User,
     std::string(
         "C: USER alice\nS: 331 Response to otp-MD5 99 TeSt required\nC: PASS This is a test.\nS: 230 ok\n") +
         kAfterAuth,
     nullptr, nullptr},
    {"a challenge whose sequence number is not a number raises", User,
     "C: USER alice\nS: 331 otp-md5 q9 TeSt\n", "'q9' is not a valid integer value", nullptr},
    {"a challenge with a sequence number above the limit fails at once: no PASS", User,
     "C: USER alice\nS: 331 otp-md5 5000000 TeSt\n",
     "OTP sequence number 5000000 exceeds the limit of 100000", nullptr},

    // ---- Accounts ----
    {"PASS answered 332 with Account set: ACCT follows and a 500 is accepted",
     [](Client& c) {
       User(c);
       // Set in advance, so the 332 can be answered without a handler. The 500 to "ACCT" lets the
       // login go on and becomes the LoginReply; a 530 at the same place fails it, as a later row
       // shows.
       c.ftp.SetAccount("acct7");
     },
     std::string("C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 332 Need account\nC: ACCT acct7\n"
                 "S: 500 ACCT not understood\n") +
         kAfterAuth,
     nullptr, [](Client& c) { EXPECT_EQ(c.ftp.LoginReply().Code(), "500"); }},
    {"PASS answered 332 without an account raises that reply", User,
     "C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 332 Need account for login.\n",
     "Need account for login.\r\n", nullptr},
    {"PASS answered 332: OnNeedAccount supplies the account, which is kept",
     [](Client& c) {
       User(c);
       c.ftp.OnNeedAccount = [&c](TObject*, std::string& vAcct) {
         // Records the account the handler is given. It is empty here because none was set.
         c.events.push_back("need-account(" + vAcct + ")");
         // What the handler leaves in vAcct is what "ACCT" sends.
         vAcct = "from-handler";
       };
     },
     std::string(
         "C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 332 Need account\nC: ACCT from-handler\n"
         "S: 230 ok\n") +
         kAfterAuth,
     nullptr,
     [](Client& c) {
       EXPECT_EQ(c.ftp.Account(), "from-handler");
       // Looks at the first entry only, because other events, such as the banner, may be recorded
       // after it.
       EXPECT_EQ(c.events.front(), "need-account()");
     }},
    {"an OnNeedAccount that leaves the account empty gets the 332 raised",
     [](Client& c) {
       User(c);
       c.ftp.OnNeedAccount = [](TObject*, std::string&) {};
     },
     "C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 332 Need account\n", "Need account\r\n", nullptr},
    {"PASS answered 230 naming an ACCOUNT while Account is set: ACCT is sent anyway",
     [](Client& c) {
       User(c);
       // The word ACCOUNT in the 230 is enough for "ACCT" to follow, but only with an account set:
       // the same reply in a later row without one gets no "ACCT". The LoginReply is then the
       // answer to "ACCT", the 202.
       c.ftp.SetAccount("acct7");
     },
     std::string("C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 230 Logged in, ACCOUNT optional\n"
                 "C: ACCT acct7\nS: 202 Superfluous\n") +
         kAfterAuth,
     nullptr, [](Client& c) { EXPECT_EQ(c.ftp.LoginReply().Code(), "202"); }},
    // The reply's bytes are searched as they came: in UTF-8 (RFC 2640) no byte of a multi-byte character
    // is an ASCII letter, so the byte search is the character search.
    {"PASS answered in UTF-8 naming an ACCOUNT among multi-byte characters: ACCT is sent",
     [](Client& c) {
       User(c);
       // In the dialogue below, the literal is split after \x81 because A and C are hex digits and
       // would otherwise be read as part of the escape. The two bytes touch the word without a
       // blank, which must not keep it from being found.
       c.ftp.SetAccount("acct7");
     },
     std::string("C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 230 Bejelentkezve, \xC3\x81"
                 "ACCOUNT "
                 "\xE2\x80\x94 \xE8\xB3\xAC\xE6\x88\xB7\n"
                 "C: ACCT acct7\nS: 202 Superfluous\n") +
         kAfterAuth,
     nullptr, [](Client& c) { EXPECT_EQ(c.ftp.LoginReply().Code(), "202"); }},
    {"PASS answered 230 naming an ACCOUNT without Account: no ACCT", User,
     std::string("C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 230 Logged in, ACCOUNT optional\n") +
         kAfterAuth,
     nullptr, nullptr},
    {"ACCT answered 530 raises",
     [](Client& c) {
       User(c);
       c.ftp.SetAccount("acct7");
     },
     "C: USER alice\nS: 331 pw\nC: PASS This is a test.\nS: 332 Need account\nC: ACCT acct7\nS: 530 Bad "
     "account\n",
     "Bad account\r\n", nullptr},

    // ---- After the authentication ----
    {"TYPE I answered 504 fails the login after FEAT", User,
     "C: USER alice\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE I\nS: 504 Type not implemented\n",
     "Type not implemented\r\n", nullptr},
    {"a stored ASCII type is announced at the end of the login",
     [](Client& c) {
       User(c);
       // With this type stored, "TYPE A" takes the place of "TYPE I" after "FEAT", so the row
       // writes out its own ending instead of using kAfterAuth.
       c.ftp.SetTransferType(ftASCII);
     },
     "C: USER alice\nS: 230 ok\nC: FEAT\nS: 500 no\nC: TYPE A\nS: 200 ok\n", nullptr, nullptr},

    // ---- TLS: not available ----
    {"no TLS and an OnTLSNotAvailable that says stop: fails before USER",
     [](Client& c) {
       User(c);
       // The handler is asked even though the row sets up no TLS at all. The preset is true, which
       // is why the plain rows above log in without any handler; answering false stops the login
       // before "USER".
       c.ftp.OnTLSNotAvailable = c.Answer("not-available", false);
     },
     kQuit, "Start SSL negotiation command failed.",
     [](Client& c) { EXPECT_EQ(c.events, (std::vector<std::string>{"not-available(preset true)"})); }},
    {"no TLS and an OnTLSNotAvailable that lets it go on",
     [](Client& c) {
       User(c);
       c.ftp.OnTLSNotAvailable = c.Answer("not-available", true);
     },
     std::string("C: USER alice\nS: 230 ok\n") + kAfterAuth, nullptr,
     [](Client& c) { EXPECT_EQ(c.events.front(), "not-available(preset true)"); }},

    // ---- TLS: explicit and required ----
    {"explicit, tAuto: AUTH TLS refused with 500, AUTH SSL accepted, TLS starts after the second",
     [](Client& c) {
       User(c);
       // With tAuto the words are tried in turn, TLS, SSL, TLS-C and TLS-P. A 5xx moves on to the
       // next word and the first acceptance ends the search.
       c.UseTls(utUseExplicitTLS);
     },
     std::string("C: AUTH TLS\nS: 500 Unknown\nC: AUTH SSL\nS: 234 Go\nC: USER alice\nS: 230 ok\n") +
         kAfterAuth,
     nullptr,
     [](Client& c) {
       EXPECT_TRUE(c.ftp.ControlChannelSecured());
       // The connect put the handler in clear text; the accepted AUTH started TLS.
       EXPECT_EQ(c.tls->Record().Events(), (std::vector<std::string>{"PassThrough=1", "StartSSL"}));
     }},
    {"explicit, tAuthTLSP: one AUTH TLS-P, 334 accepted",
     [](Client& c) {
       User(c);
       // A fixed word gets a single try, and 334 counts as acceptance just as 234 does.
       c.UseTls(utUseExplicitTLS, tAuthTLSP);
     },
     std::string("C: AUTH TLS-P\nS: 334 Go\nC: USER alice\nS: 230 ok\n") + kAfterAuth, nullptr,
     [](Client& c) { EXPECT_EQ(c.tls->StartSSLCalls(), 1); }},
    {"explicit, tAuto: every word refused goes on without TLS",
     [](Client& c) {
       User(c);
       // The four refusals use different codes (500, 502, 504, 534) and are treated alike. With
       // the words used up the not-available rule applies, and its preset of true lets the login
       // go on in clear text.
       c.UseTls(utUseExplicitTLS);
     },
     std::string("C: AUTH TLS\nS: 500 no\nC: AUTH SSL\nS: 502 no\nC: AUTH TLS-C\nS: 504 no\nC: AUTH "
                 "TLS-P\nS: 534 no\n"
                 "C: USER alice\nS: 230 ok\n") +
         kAfterAuth,
     nullptr,
     [](Client& c) {
       EXPECT_FALSE(c.ftp.ControlChannelSecured());
       EXPECT_EQ(c.tls->StartSSLCalls(), 0);
     }},
    {"explicit, tAuto: every word refused and OnTLSNotAvailable says stop",
     [](Client& c) {
       User(c);
       c.UseTls(utUseExplicitTLS);
       // Overrides the preset of true, so the same four refusals now end in "QUIT" instead of
       // "USER".
       c.ftp.OnTLSNotAvailable = c.Answer("not-available", false);
     },
     std::string("C: AUTH TLS\nS: 500 no\nC: AUTH SSL\nS: 500 no\nC: AUTH TLS-C\nS: 500 no\nC: AUTH "
                 "TLS-P\nS: 500 no\n") +
         kQuit,
     "Start SSL negotiation command failed.", nullptr},
    {"required, tAuto: every word refused is the not-available failure",
     [](Client& c) {
       User(c);
       c.UseTls(utUseRequireTLS);
       // Answers true but must never be called: when TLS is required there is no choice to offer.
       // The check's empty event list confirms it.
       c.ftp.OnTLSNotAvailable = c.Answer("not-available", true);
     },
     std::string("C: AUTH TLS\nS: 500 no\nC: AUTH SSL\nS: 500 no\nC: AUTH TLS-C\nS: 500 no\nC: AUTH "
                 "TLS-P\nS: 500 no\n") +
         kQuit,
     "Start SSL negotiation command failed.", [](Client& c) { EXPECT_TRUE(c.events.empty()); }},
    {"explicit, tAuto: a reply outside 5xx is a refused command (no handler: fail)",
     [](Client& c) {
       User(c);
       // A 421 is outside 5xx, so "AUTH SSL" is not tried. The refused-command rule applies
       // instead, and with its preset of false and no handler the login fails.
       c.UseTls(utUseExplicitTLS);
     },
     std::string("C: AUTH TLS\nS: 421 Not now\n") + kQuit, "Start SSL negotiation command failed.", nullptr},
    {"explicit, one word refused with 5xx: the refused-command rule, handler lets it go on",
     [](Client& c) {
       User(c);
       // With one fixed word a 5xx is a refused command rather than TLS being unavailable, so a
       // different handler is asked and the preset is false.
       c.UseTls(utUseExplicitTLS, tAuthTLS);
       c.ftp.OnTLSCommandRefused = c.Answer("refused", true);
     },
     std::string("C: AUTH TLS\nS: 504 no\nC: USER alice\nS: 230 ok\n") + kAfterAuth, nullptr,
     [](Client& c) {
       EXPECT_EQ(c.events.front(), "refused(preset false)");
       EXPECT_FALSE(c.ftp.ControlChannelSecured());
     }},
    {"explicit, one word refused, handler says stop",
     [](Client& c) {
       User(c);
       c.UseTls(utUseExplicitTLS, tAuthSSL);
       c.ftp.OnTLSCommandRefused = c.Answer("refused", false);
     },
     std::string("C: AUTH SSL\nS: 500 no\n") + kQuit, "Start SSL negotiation command failed.", nullptr},
    {"required, refused command: SSL is not available, no handler asked",
     [](Client& c) {
       User(c);
       // With a fixed word, required TLS reports a refusal as "SSL is not available on this
       // server."; with tAuto and all words used up, the row above gets the other message.
       c.UseTls(utUseRequireTLS, tAuthTLS);
       c.ftp.OnTLSCommandRefused = c.Answer("refused", true);
     },
     std::string("C: AUTH TLS\nS: 500 no\n") + kQuit, "SSL is not available on this server.",
     [](Client& c) { EXPECT_TRUE(c.events.empty()); }},
    {"required, failed handshake: SSL is not available",
     [](Client& c) {
       User(c);
       c.UseTls(utUseRequireTLS);
       // The server accepts "AUTH" with a 234, so the failure comes from StartSSL and not from the
       // dialogue.
       c.tls->Record().SetFailStartSSL(true);
       c.ftp.OnTLSHandshakeError = c.Answer("handshake", true);
     },
     std::string("C: AUTH TLS\nS: 234 Go\n") + kQuit, "SSL is not available on this server.",
     [](Client& c) {
       EXPECT_TRUE(c.events.empty());
       EXPECT_EQ(c.tls->Record().Events(), (std::vector<std::string>{"PassThrough=1", "StartSSL failed"}));
     }},
    {"explicit, failed handshake without handler: SSL is not available",
     [](Client& c) {
       User(c);
       c.UseTls(utUseExplicitTLS);
       // With no handler the preset of false applies, so optional TLS fails here with the same
       // message as required TLS.
       c.tls->Record().SetFailStartSSL(true);
     },
     std::string("C: AUTH TLS\nS: 234 Go\n") + kQuit, "SSL is not available on this server.", nullptr},
    {"explicit, failed handshake, handler says stop",
     [](Client& c) {
       User(c);
       c.UseTls(utUseExplicitTLS);
       c.tls->Record().SetFailStartSSL(true);
       c.ftp.OnTLSHandshakeError = c.Answer("handshake", false);
     },
     std::string("C: AUTH TLS\nS: 234 Go\n") + kQuit, "SSL is not available on this server.",
     [](Client& c) { EXPECT_EQ(c.events, (std::vector<std::string>{"handshake(preset false)"})); }},
    {"explicit, failed handshake, handler lets it go on: counted as secured",
     [](Client& c) {
       User(c);
       c.UseTls(utUseExplicitTLS);
       c.tls->Record().SetFailStartSSL(true);
       c.ftp.OnTLSHandshakeError = c.Answer("handshake", true);
     },
     std::string("C: AUTH TLS\nS: 234 Go\nC: USER alice\nS: 230 ok\n") + kAfterAuth, nullptr,
     [](Client& c) { EXPECT_TRUE(c.ftp.ControlChannelSecured()); }},
    {"required, a handshake failing with an exception of no standard type: SSL is not available",
     [](Client& c) {
       User(c);
       // A TLS layer may raise anything; the handshake rule covers every failure.
       class OddlyFailingTls : public TestTLSIOHandler {
        public:
         using TestTLSIOHandler::TestTLSIOHandler;
         // An int is not derived from std::exception, so a handler for that type alone would let
         // it escape from LogIn. The row passes only if LogIn catches everything and raises its
         // own error instead.
         void StartSSL() override { throw 42; }
       };
       // Installed directly, because UseTls would create the ordinary handler. The client is the
       // owner here too.
       c.tls = new OddlyFailingTls(&c.ftp);
       c.ftp.SetIOHandler(c.tls);
       c.ftp.SetUseTLS(utUseRequireTLS);
     },
     std::string("C: AUTH TLS\nS: 234 Go\n") + kQuit, "SSL is not available on this server.", nullptr},
    {"implicit TLS sends no AUTH; the not-available rule asks its handler",
     [](Client& c) {
       User(c);
       // The AUTH setting that UseTls also makes plays no part in this mode: the dialogue goes
       // from the greeting straight to "USER".
       c.UseTls(utUseImplicitTLS);
       c.ftp.OnTLSNotAvailable = c.Answer("not-available", true);
     },
     std::string("C: USER alice\nS: 230 ok\n") + kAfterAuth, nullptr,
     [](Client& c) {
       EXPECT_EQ(c.events.front(), "not-available(preset true)");
       EXPECT_FALSE(c.ftp.ControlChannelSecured());  // OpenSession sets it again after LogIn
     }},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LoginRow.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const LoginRow& row, std::ostream* os) { *os << row.what; }

class LogInTable : public ::testing::TestWithParam<LoginRow> {};

TEST_P(LogInTable, Conversation) {
  const LoginRow& row = GetParam();
  // The greeting is the same for every row and is added once here, which is why the row texts
  // start at the first client command.
  const std::string conversation = "S: 220 Ready\n" + row.conversation;
  ftptest::ScriptedFtpServer server(ftptest::Conversation(conversation));
  Client c;
  // Installed before the row's own set-up, so a row can still replace it.
  c.ftp.OnBannerAfterLogin = [&c](TObject*, const std::string& msg) {
    c.events.push_back("banner-after:" + msg);
  };
  row.configure(c);
  quarvel::test::AimAt(c.ftp, server);
  // Otherwise OpenSession would log in by itself, and an expected error would be thrown outside
  // the guarded call below.
  c.ftp.SetAutoLogin(false);
  c.ftp.OpenSession();

  // Only LogIn is guarded, so a failure to connect is not mistaken for the error the row expects.
  const auto raised = RaisedMessage([&] { c.ftp.LogIn(); });

  // Both sides go through the same description, so a normal return, which the row writes as
  // nullptr, can be compared with a raised text.
  EXPECT_EQ(DescribeOutcome(raised), DescribeOutcome(row.error));
  // Stands before the close, so that the reply, the secured state and the events are still those
  // LogIn left.
  if (row.check) row.check(c);
  // Closes without a "QUIT" of its own. The dialogues of successful logins contain none, and where
  // one appears LogIn sent it.
  c.ftp.CloseSession(false);
  EXPECT_EQ(server.Finish(), "");
  // Compares the full list of commands, so an extra one fails the row even when the outcome is
  // right.
  EXPECT_EQ(server.Commands(), ClientLines(conversation));
}

INSTANTIATE_TEST_SUITE_P(TIdFTP, LogInTable, ::testing::ValuesIn(kRows), quarvel::test::RowName());

// What the trace shows of a login that carries secrets: the commands with their arguments masked.
TEST(TIdFTPLogIn, TraceNeverCarriesPasswordOrAccount) {
  // The 332 after "PASS" makes the client send the account as well, so both commands with a secret
  // argument occur in one login. kAfterAuth is wrapped in std::string because + cannot join two
  // character pointers.
  const std::string conversation =
      "S: 220 Ready\nC: USER alice\nS: 331 otp-md5 99 TeSt\nC: PASS BAIL TUFT BITS GANG CHEF THY\n"
      "S: 332 Need account\nC: ACCT secret-acct\nS: 230 ok\n" +
      std::string(kAfterAuth);
  ftptest::ScriptedFtpServer server(ftptest::Conversation(conversation));
  TIdFTP ftp;
  quarvel::test::AimAt(ftp, server);
  ftp.SetAutoLogin(false);
  ftp.SetUsername("alice");
  ftp.SetPassword("This is a test.");
  ftp.SetAccount("secret-acct");
  std::vector<std::string> sent;
  ftp.OnCommandTrace = [&sent](TObject* sender, bool out, const std::string& line) {
    EXPECT_NE(sender, nullptr);
    // Server replies are traced too, with `out` false. They are left out so that the list holds
    // the client's commands alone.
    if (out) sent.push_back(line);
  };
  ftp.OpenSession();
  ftp.LogIn();
  // The mask is the same four asterisks for the six one-time words and for the shorter account, so
  // the trace does not show their length either. The command words and the user name stay
  // readable.
  EXPECT_EQ(sent, (std::vector<std::string>{"USER alice", "PASS ****", "ACCT ****", "FEAT", "TYPE I"}));
  ftp.CloseSession(false);
  // The script expects the real password words and account on the wire, so an empty result shows
  // that the masking affects the trace and not what is sent.
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace
