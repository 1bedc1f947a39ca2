// The passive data channel: PASV/EPSV replies and their parse, the fall-back to PASV, the proxy forms of
// EPSV, PRET, the peer-address rule, the data-protection commands and the data channel events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/rtl/Classes.h"
#include "support/FtpTransferFixture.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestTLSIOHandler.h"

using namespace ftptest;

namespace {

// Runs a real TIdFTP against a scripted server that plays one fixed dialogue, and checks the
// result from both ends: bytes, error or events at the client, script outcome and recorded
// commands at the server. The data port is known only while the server runs, so the parameter
// tables hold replies as functions of the port, and scripts open the passive listener ahead of the
// address reply that names it. Client settings that shape the login go in before the session
// opens, then the transfer runs. server.Finish() is compared with the empty string before
// server.Commands() is read.
std::string PortFields(int port) { return std::to_string(port / 256) + "," + std::to_string(port % 256); }

// The server's side of a passive transfer of "abc" after the address reply.
Script TransferOfAbc() {
  // The order matters: the 150 answers the request, the bytes go over the accepted data
  // connection, and closing that connection marks the end of the file for the client, so the close
  // stands ahead of the 226. The file name is fixed, so a test that uses this must retrieve "f".
  return Script{Reply("RETR f", "150 Opening data connection"), AcceptData(), SendData("abc"), CloseData(),
                Send("226 Transfer complete\r\n")};
}

// One address reply and its outcome. `succeeds` decides which other members count: on success
// `error` is not called, and on failure it is called with the data port to build the exact
// message.
struct PassiveCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // The server's reply to the address request, built from the data port.
  std::function<std::string(int port)> reply;
  // Selects "EPSV" instead of "PASV", and with it the feature list the server announces and the
  // client's extended-port setting.
  bool extended = false;
  bool succeeds = false;
  std::function<std::string(int port)> error;       // the message when it does not
  // Only the first entry gets a scripted reply, and only on a failing row; a second one would be
  // expected in the command list with no step to answer it. The failing extended rows name "ABOR"
  // here, the failing PASV rows name nothing.
  std::vector<std::string> commandsAfterRequest{};  // what the client sends after its request
};

class PassiveReplyTest : public ::testing::TestWithParam<PassiveCase> {};

// The row decides how the script goes on after the address reply: with a full transfer, with an
// answer to the one clean-up command, or not at all when the client is expected to fail without
// sending more.
TEST_P(PassiveReplyTest, DataChannel) {
  const PassiveCase& c = GetParam();
  const std::vector<std::string> features =
      c.extended ? std::vector<std::string>{"EPRT", "EPSV"} : std::vector<std::string>{};
  Script script = Script{OpenPassiveListener()} + LoginScript(features);
  script.steps.push_back(Expect(c.extended ? "EPSV" : "PASV"));
  // The reply is put together when the step runs, because no port exists yet while the script is
  // being built. The lambda may hold a reference to the row, since gtest keeps the parameter alive
  // for the whole test.
  script.steps.push_back(SendWithDataPort([&c](int port) { return c.reply(port) + "\r\n"; }));
  if (c.succeeds) {
    script.Then(TransferOfAbc());
  } else if (!c.commandsAfterRequest.empty()) {
    // The client's clean-up command needs a reply of its own, or the dialogue would stop with that
    // command unanswered.
    script.steps.push_back(Reply(c.commandsAfterRequest.front(), "225 No transfer to abort"));
  }
  ScriptedFtpServer server(script);

  TIdFTP ftp;
  ftp.SetUseExtensionDataPort(c.extended);
  OpenClient(ftp, server);
  rtl::TMemoryStream dest;
  if (c.succeeds) {
    ftp.RetrieveToStream("f", dest);
    EXPECT_EQ(dest.AsString(), "abc");
  } else {
    try {
      ftp.RetrieveToStream("f", dest);
      // Reached only if nothing was thrown. Without it a transfer that wrongly succeeded would
      // skip the message check in the handler.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The error function gets the real port because some messages quote fields computed from it.
      EXPECT_EQ(std::string(e.what()), c.error(server.DataPort()));
    }
    // A failed transfer must leave no data connection behind. This also covers PortZero, where the
    // failure comes later than in the parse, at the connect.
    EXPECT_EQ(ftp.DataConnection(), nullptr);
  }
  EXPECT_EQ(server.Finish(), "");
  // "RETR f" joins the list only on success, so a client that asked for the file after a bad
  // address reply would show up here as an extra command.
  std::vector<std::string> expected = Join(LoginCommands(), {c.extended ? "EPSV" : "PASV"});
  if (c.succeeds) expected.push_back("RETR f");
  expected = Join(expected, c.commandsAfterRequest);
  EXPECT_EQ(server.Commands(), expected);
}

// Gives success rows a callable `error`; an empty std::function would throw std::bad_function_call
// if it were ever called.
std::function<std::string(int)> None() {
  return [](int) { return std::string(); };
}
// For texts that do not depend on the port. The text is captured by value, so the returned
// function does not rely on the argument staying alive.
std::function<std::string(int)> Fixed(std::string text) {
  return [text](int) { return text; };
}

// PortFields splits a port into the two fields of a 227 reply: 50000 gives "195,80", since 195 *
// 256 + 80 = 50000. In the row with a full stop and no parentheses that stop stays on the last
// field, so port 50000 fails on '80.', while inside parentheses the text after the closing one
// does no harm. The invalid-port messages quote the fields without the blanks around them: " 256 "
// is reported as 256 and " 12x " as 12x.
const PassiveCase kPassiveCases[] = {
    {.name = "ParenthesesAndFullStop",
     .reply = [](int p) { return "227 Entering Passive Mode (127,0,0,1," + PortFields(p) + ")."; },
     .succeeds = true,
     .error = None()},
    {.name = "NoParentheses",
     .reply = [](int p) { return "227 Entering Passive Mode 127,0,0,1," + PortFields(p); },
     .succeeds = true,
     .error = None()},
    {.name = "NoParenthesesWithFullStop",
     .reply = [](int p) { return "227 Entering Passive Mode 127,0,0,1," + PortFields(p) + "."; },
     .error = [](int p) { return "'" + std::to_string(p % 256) + ".' is not a valid integer value"; }},
    {.name = "OtherAddressGetsThePeer",
     .reply = [](int p) { return "227 Entering Passive Mode (127,0,0,2," + PortFields(p) + ")"; },
     .succeeds = true,
     .error = None()},
    {.name = "BlanksInFieldsGetThePeer",
     .reply =
         [](int p) {
           // For port 50000 this sends "(127, 0, 0, 1, 195, 80)". The blank in front of each later
           // field must not keep the port from being read.
           return "227 Entering Passive Mode (127, 0, 0, 1, " + std::to_string(p / 256) + ", " +
                  std::to_string(p % 256) + ")";
         },
     .succeeds = true,
     .error = None()},
    // Each port field is one byte: out of range, the pair must not be added up into some other port
    // (these three would give the listener's port, the listener's port again, and 65536).
    {.name = "PortFieldAbove255",
     .reply =
         [](int p) {
           // Port 50000 becomes the pair 194,336, and 194 * 256 + 336 is 50000 again. Code that
           // only added the fields up would reach the real listener and the transfer would
           // succeed, so the range check has to look at each field on its own.
           return "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256 - 1) + "," +
                  std::to_string(p % 256 + 256) + ")";
         },
     .error =
         [](int p) {
           // The message carries the two fields as they were sent, not their sum: (194,336) for
           // port 50000.
           return "Server sent invalid port number (" + std::to_string(p / 256 - 1) + "," +
                  std::to_string(p % 256 + 256) + ")";
         }},
    {.name = "NegativePortField",
     .reply =
         [](int p) {
           // Port 50000 becomes 196,-176, and 196 * 256 - 176 is 50000 again. The second field is
           // negative for every port, because the remainder is at most 255.
           return "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256 + 1) + "," +
                  std::to_string(p % 256 - 256) + ")";
         },
     .error =
         [](int p) {
           // The minus sign must survive into the message, so the field is read as a signed number
           // before it is refused: (196,-176) for port 50000.
           return "Server sent invalid port number (" + std::to_string(p / 256 + 1) + "," +
                  std::to_string(p % 256 - 256) + ")";
         }},
    {.name = "HighPortFieldOf256",
     .reply = [](int) { return std::string("227 Entering Passive Mode (127,0,0,1, 256 ,0)"); },
     .error = Fixed("Server sent invalid port number (256,0)")},
    // Port 0 reaches the connect, which refuses it (the platform's port-required error has no text).
    {.name = "PortZero",
     .reply = [](int) { return std::string("227 Entering Passive Mode (127,0,0,1,0,0)"); },
     .error = Fixed("")},
    {.name = "Extended",
     .reply = [](int p) { return "229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)"; },
     .extended = true,
     .succeeds = true,
     .error = None()},
    {.name = "ExtendedAnyDelimiter",
     .reply = [](int p) { return "229 Entering Extended Passive Mode (!!!" + std::to_string(p) + "!)"; },
     .extended = true,
     .succeeds = true,
     .error = None()},
    {.name = "ExtendedOtherHostGetsThePeer",
     .reply =
         [](int p) { return "229 Entering Extended Passive Mode (|1|127.0.0.2|" + std::to_string(p) + "|)"; },
     .extended = true,
     .succeeds = true,
     .error = None()},
    {.name = "ExtendedPortZero",
     .reply = [](int) { return std::string("229 Entering Extended Passive Mode (|||0|)"); },
     .extended = true,
     .error = Fixed("Server sent invalid port number (0)"),
     .commandsAfterRequest = {"ABOR"}},
    {.name = "ExtendedPortNotANumber",
     .reply = [](int) { return std::string("229 Entering Extended Passive Mode (||| 12x |)"); },
     .extended = true,
     .error = Fixed("Server sent invalid port number (12x)"),
     .commandsAfterRequest = {"ABOR"}},
    {.name = "ExtendedNoParentheses",
     .reply = [](int) { return std::string("229 Entering Extended Passive Mode"); },
     .extended = true,
     .error = Fixed("Server sent invalid port number ()"),
     .commandsAfterRequest = {"ABOR"}},
};

std::vector<PassiveCase> PassiveCases() { return {std::begin(kPassiveCases), std::end(kPassiveCases)}; }

// The generator turns each row's name into the test's suffix, so a single row can be run with a
// filter such as Replies/PassiveReplyTest.DataChannel/PortZero.
INSTANTIATE_TEST_SUITE_P(Replies, PassiveReplyTest, ::testing::ValuesIn(PassiveCases()),
                         [](const ::testing::TestParamInfo<PassiveCase>& info) {
                           return std::string(info.param.name);
                         });

// The data connection's address is the control connection's peer, whatever the reply names and
// whatever `Host` is: a name (looked up again it could give another of its addresses), or the server
// behind a proxy (the data must go through the proxy too).
struct DataAddressCase {
  const char* name;
  // Sets the address family on both sides, in the server's options and in the client's IP version,
  // which have to agree for the control connection to be made.
  bool ipv6 = false;
  bool viaProxy = false;  // fpcmSite proxy at the scripted server; `host` is the server behind it
  // Given to the client as its Host, and expected to be unchanged there after the transfer.
  const char* host;
  // The exact command line expected from the client. Anything other than "PASV" also switches the
  // client's extended data port on.
  const char* request;
  std::function<std::string(int port)> reply;
};

class DataAddressTest : public ::testing::TestWithParam<DataAddressCase> {};

// Host, port and credentials are set directly here, so the row's host reaches the client as
// written. The transfer itself is the ordinary one; what counts is the host the data connection
// was given.
TEST_P(DataAddressTest, DataConnectionGoesToTheControlPeer) {
  const DataAddressCase& c = GetParam();
  ServerOptions options;
  options.ipv6 = c.ipv6;
  // Compared as a whole string, so that both "EPSV" and "EPSV 1" count as extended.
  const bool extended = std::string(c.request) != "PASV";
  Script script{OpenPassiveListener()};
  if (c.viaProxy) {
    // The proxy's greeting is followed by "SITE" with the name of the server behind it, ahead of
    // "USER". From there the login runs over the same control connection.
    script.Then(Script{Send("220 proxy ready\r\n"), Reply(std::string("SITE ") + c.host, "220 connected"),
                       Reply("USER u", "331 Password required"), Reply("PASS p", "230 Logged in"),
                       Reply("FEAT", FeatReply({"EPRT", "EPSV"})), Reply("TYPE I", "200 Type set to I"),
                       Reply("SYST", "215 UNIX Type: L8")});
  } else {
    script.Then(LoginScript({"EPRT", "EPSV"}));
  }
  script.steps.push_back(Expect(c.request));
  script.steps.push_back(SendWithDataPort([&c](int port) { return c.reply(port) + "\r\n"; }));
  script.Then(TransferOfAbc());
  ScriptedFtpServer server(script, options);

  TIdFTP ftp;
  if (c.ipv6) ftp.SetIPVersion(Id_IPv6);
  ftp.SetUseExtensionDataPort(extended);
  ftp.SetHost(c.host);
  if (c.viaProxy) {
    // This port belongs to the server behind the proxy. Nothing connects to it, because the
    // control connection goes to the proxy host and port set below, and the scripted "SITE" line
    // names the host alone.
    ftp.SetPort(21);
    ftp.ProxySettings().SetProxyType(fpcmSite);
    ftp.ProxySettings().SetHost(server.Host());
    ftp.ProxySettings().SetPort(server.Port());
  } else {
    ftp.SetPort(server.Port());
  }
  ftp.SetUsername("u");
  ftp.SetPassword("p");
  ftp.SetPassive(true);
  // Bounds the wait for a reply, so that a client and script that disagree end in a failure rather
  // than a hang.
  ftp.SetReadTimeout(2000);
  // Filled by the create event, because the data connection no longer exists once the transfer has
  // returned.
  std::string dataHost;
  ftp.OnDataChannelCreate = [&dataHost](TObject*, TIdTCPConnection* channel) {
    // The event passes the base connection type, and the host belongs to the client class. If the
    // cast failed, dataHost would stay empty and the comparison below would fail.
    if (auto* client = dynamic_cast<TIdTCPClientCustom*>(channel)) dataHost = client->Host();
  };
  ftp.OpenSession();
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(dest.AsString(), "abc");
  // The address has to be the control peer's own, so neither the host written in a reply nor the
  // row's name, such as "localhost", may show up here.
  EXPECT_EQ(dataHost, server.Host());
  EXPECT_EQ(ftp.Host(), c.host);
  EXPECT_EQ(server.Finish(), "");
}

// Leaves the protocol and host fields empty, so the reply supplies a port and nothing else: port
// 50000 gives "(|||50000|)". The address must then come from the control connection.
std::string Epsv(int port) { return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)"; }

// In the first row two address fields do not fit in a byte (383 is 256 + 127, and 257 is 256 + 1),
// yet the transfer must succeed, because only the port fields of the reply are used.
INSTANTIATE_TEST_SUITE_P(
    Replies, DataAddressTest,
    ::testing::Values(
        DataAddressCase{
            .name = "PasvHostFieldsOutOfRange",
            .host = "127.0.0.1",
            .request = "PASV",
            .reply = [](int p) { return "227 Entering Passive Mode (383,0,0,257," + PortFields(p) + ")"; }},
        DataAddressCase{
            .name = "EpsvWithoutHostAndHostAName", .host = "localhost", .request = "EPSV", .reply = Epsv},
        DataAddressCase{
            .name = "EpsvWithoutHostOverIPv6", .ipv6 = true, .host = "::1", .request = "EPSV", .reply = Epsv},
        DataAddressCase{.name = "EpsvWithoutHostThroughAProxy",
                        .viaProxy = true,
                        .host = "ftp.example.invalid",
                        .request = "EPSV 1",
                        .reply = Epsv}),
    [](const ::testing::TestParamInfo<DataAddressCase>& info) { return std::string(info.param.name); });

// "EPSV" refused: "PASV" at once, and later transfers of the session go straight to "PASV".
TEST(DataChannelTest, RefusedEpsvFallsBackToPasvForTheSession) {
  Script script = Script{OpenPassiveListener()} + LoginScript({"EPRT", "EPSV"});
  script.Then(Script{Reply("EPSV", "500 Unknown command"), Expect("PASV"), Send227()}).Then(TransferOfAbc());
  // The second transfer opens its own listener and has no "EPSV" step, so a client that tried the
  // extended form again would break the script here.
  script.Then(Script{OpenPassiveListener(), Expect("PASV"), Send227()}).Then(TransferOfAbc());
  ScriptedFtpServer server(script);
  TIdFTP ftp;
  ftp.SetUseExtensionDataPort(true);
  OpenClient(ftp, server);
  // Still true after the login, which shows that it is the refusal during the first transfer that
  // turns it off.
  EXPECT_TRUE(ftp.ExtendedDataPortInUse());
  rtl::TMemoryStream first, second;
  ftp.RetrieveToStream("f", first);
  EXPECT_FALSE(ftp.ExtendedDataPortInUse());
  ftp.RetrieveToStream("f", second);
  EXPECT_EQ(first.AsString(), "abc");
  EXPECT_EQ(second.AsString(), "abc");
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), Join(LoginCommands(), {"EPSV", "PASV", "RETR f", "PASV", "RETR f"}));
}

// Through a proxy the request names the IP version; a refusal of that form gets the plain "EPSV".
struct ProxyEpsvCase {
  const char* name;
  // Sets the server's address family, which the digit in the expected request follows: 1 for IPv4,
  // 2 for IPv6.
  bool ipv6;
  std::string firstReply;  // to "EPSV 1" / "EPSV 2"; "" when it is accepted
  // The requests in the order they are sent. When firstReply is set there must be two, the refused
  // form and then the one that gets the 229.
  std::vector<std::string> requests;
};

class ProxyEpsvTest : public ::testing::TestWithParam<ProxyEpsvCase> {};

TEST_P(ProxyEpsvTest, DataChannel) {
  const ProxyEpsvCase& c = GetParam();
  ServerOptions options;
  options.ipv6 = c.ipv6;
  Script script = Script{OpenPassiveListener()} + LoginScript({"EPRT", "EPSV"});
  if (c.firstReply.empty()) {
    script.steps.push_back(Expect(c.requests[0]));
    script.steps.push_back(Send229());
  } else {
    script.steps.push_back(Reply(c.requests[0], c.firstReply));
    script.steps.push_back(Expect(c.requests[1]));
    script.steps.push_back(Send229());
  }
  script.Then(TransferOfAbc());
  ScriptedFtpServer server(script, options);
  TIdFTP ftp;
  ftp.SetUseExtensionDataPort(true);
  OpenClient(ftp, server);
  // Set after the login so that the login itself stays direct; the request form reads it per transfer.
  ftp.ProxySettings().SetProxyType(fpcmSite);
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(dest.AsString(), "abc");
  EXPECT_EQ(server.Finish(), "");
  // The login part is the direct one, with no "SITE", although the proxy type is set by the time
  // of the transfer.
  EXPECT_EQ(server.Commands(), Join(Join(LoginCommands(), c.requests), {"RETR f"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProxyEpsvTest,
    ::testing::Values(ProxyEpsvCase{"IPv4", false, "", {"EPSV 1"}},
                      ProxyEpsvCase{"IPv4Refused", false, "501 Bad protocol", {"EPSV 1", "EPSV"}},
                      ProxyEpsvCase{"IPv6", true, "", {"EPSV 2"}}),
    [](const ::testing::TestParamInfo<ProxyEpsvCase>& info) { return std::string(info.param.name); });

// "PRET" announces the transfer only to servers that list it, and any reply to it is accepted.
TEST(DataChannelTest, PretOnlyWhenListed) {
  // Each pass is a complete session with its own server and client. "SIZE" is listed in both, so
  // the feature list is never empty and "PRET" is the only difference.
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    Script script =
        Script{OpenPassiveListener()} +
        LoginScript(listed ? std::vector<std::string>{"PRET", "SIZE"} : std::vector<std::string>{"SIZE"});
    // The script goes straight on to "PASV" after this 500, so a client that gave up on the
    // refusal would leave it unfinished.
    if (listed) script.steps.push_back(Reply("PRET RETR f", "500 Not understood"));
    script.Then(Script{Expect("PASV"), Send227()}).Then(TransferOfAbc());
    ScriptedFtpServer server(script);
    TIdFTP ftp;
    OpenClient(ftp, server);
    rtl::TMemoryStream dest;
    ftp.RetrieveToStream("f", dest);
    EXPECT_EQ(server.Finish(), "");
    std::vector<std::string> expected = LoginCommands();
    // "PRET" carries the very command that follows later and must come ahead of the address
    // request.
    if (listed) expected.push_back("PRET RETR f");
    EXPECT_EQ(server.Commands(), Join(expected, {"PASV", "RETR f"}));
  }
}

// With TLS on the control connection: "PBSZ 0" and "PROT" before each address request, "CCC" when
// asked for (after which the session sends none of them), and TLS on the data connection under "PROT P".
struct ProtectionCase {
  const char* name;
  TIdFTPDataPortSecurity protection;
  bool useCCC;
  // Serves twice: the script answers these commands in order, and the server's record is compared
  // with the same list.
  std::vector<std::string> firstTransfer;   // commands of the first transfer
  std::vector<std::string> secondTransfer;  // commands of the second
  std::vector<std::string> tlsEvents;       // the TLS handlers' record after both transfers
};

class DataProtectionTest : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(DataProtectionTest, DataChannel) {
  const ProtectionCase& c = GetParam();
  // Turns a command list into the server's side of one transfer: "PASV" gets the 227 with the data
  // port, "RETR f" runs the data connection, and anything else gets a plain 200. Each call begins
  // with a listener of its own, so it is used once per transfer.
  auto answer = [](const std::vector<std::string>& commands) {
    Script s{OpenPassiveListener()};
    for (const std::string& command : commands) {
      if (command == "PASV") {
        s.steps.push_back(Expect("PASV"));
        s.steps.push_back(Send227());
      } else if (command == "RETR f") {
        s.Then(TransferOfAbc());
      } else {
        s.steps.push_back(Reply(command, "200 OK"));
      }
    }
    return s;
  };
  // With explicit TLS the "AUTH" exchange comes before "USER", so the credentials are sent only
  // after the 234.
  Script script = Script{Send("220 ready\r\n"), Reply("AUTH TLS", "234 Go ahead")};
  script.Then(Script{Reply("USER u", "331 Password required"), Reply("PASS p", "230 Logged in"),
                     Reply("FEAT", "211 No features"), Reply("TYPE I", "200 Type set to I"),
                     Reply("SYST", "215 UNIX Type: L8")});
  script.Then(answer(c.firstTransfer)).Then(answer(c.secondTransfer));
  ScriptedFtpServer server(script);

  TIdFTP ftp;
  quarvel::test::TestTLSIOHandler tls;
  ftp.SetIOHandler(&tls);
  ftp.SetUseTLS(utUseExplicitTLS);
  ftp.SetAUTHCmd(tAuthTLS);
  ftp.SetDataPortProtection(c.protection);
  ftp.SetUseCCC(c.useCCC);
  OpenClient(ftp, server);
  // An assertion that ends the test, because the expected protection commands make no sense on a
  // control channel that was not secured.
  ASSERT_TRUE(ftp.ControlChannelSecured());
  // Drops what the connect and the login recorded, so that tlsEvents describes the two transfers
  // alone.
  tls.Record().Clear();
  rtl::TMemoryStream first, second;
  ftp.RetrieveToStream("f", first);
  ftp.RetrieveToStream("f", second);
  EXPECT_EQ(first.AsString(), "abc");
  EXPECT_EQ(second.AsString(), "abc");
  // Read after both transfers: "CCC" is sent in the first one, and its effect must still hold
  // after the second.
  EXPECT_EQ(ftp.ControlChannelCleared(), c.useCCC);
  EXPECT_EQ(server.Finish(), "");
  const std::vector<std::string> login{"AUTH TLS", "USER u", "PASS p", "FEAT", "TYPE I", "SYST"};
  EXPECT_EQ(server.Commands(), Join(Join(login, c.firstTransfer), c.secondTransfer));
  EXPECT_EQ(tls.Record().Events(), c.tlsEvents);
  // `tls` is declared after `ftp` and is therefore destroyed first. Taking it off here keeps the
  // client from holding a pointer to a dead handler.
  ftp.SetIOHandler(nullptr);
}

// Under "PROT P" the handler is cloned for each data connection and TLS starts on the clone, which
// gives one pair of events per transfer. With "PROT C" the record stays empty. In the last row
// "CCC" adds the PassThrough=1 ahead of the first pair, and the second transfer is still protected
// although it sends no "PROT" again.
INSTANTIATE_TEST_SUITE_P(
    Modes, DataProtectionTest,
    ::testing::Values(ProtectionCase{"Clear",
                                     ftpdpsClear,
                                     false,
                                     {"PBSZ 0", "PROT C", "PASV", "RETR f"},
                                     {"PBSZ 0", "PROT C", "PASV", "RETR f"},
                                     {}},
                      ProtectionCase{"Private",
                                     ftpdpsPrivate,
                                     false,
                                     {"PBSZ 0", "PROT P", "PASV", "RETR f"},
                                     {"PBSZ 0", "PROT P", "PASV", "RETR f"},
                                     {"Clone", "data:StartSSL", "Clone", "data:StartSSL"}},
                      ProtectionCase{"ClearCommandChannel",
                                     ftpdpsPrivate,
                                     true,
                                     {"PBSZ 0", "PROT P", "CCC", "PASV", "RETR f"},
                                     {"PASV", "RETR f"},
                                     {"PassThrough=1", "Clone", "data:StartSSL", "Clone", "data:StartSSL"}}),
    [](const ::testing::TestParamInfo<ProtectionCase>& info) { return std::string(info.param.name); });

// OnDataChannelCreate sees the data connection with its host and port, not yet connected;
// OnDataChannelDestroy sees it before it is freed.
TEST(DataChannelTest, DataChannelEventsSeeTheConnection) {
  Script script = Script{OpenPassiveListener()} + LoginScript() + Script{Expect("PASV"), Send227()};
  script.Then(TransferOfAbc());
  ScriptedFtpServer server(script);
  TIdFTP ftp;
  OpenClient(ftp, server);
  std::vector<std::string> seen;
  ftp.OnDataChannelCreate = [&](TObject* sender, TIdTCPConnection* channel) {
    auto* client = dynamic_cast<TIdTCPClientCustom*>(channel);
    // A failed assertion returns from this handler only, not from the test; the missing create
    // entry then fails the comparison at the end.
    ASSERT_NE(client, nullptr);
    // The handler pointer is tested before Opened(), so a channel that has no I/O handler yet is
    // recorded as not open.
    seen.push_back("create " + client->Host() + ":" + std::to_string(client->Port()) +
                   (channel->IOHandler() && channel->IOHandler()->Opened() ? " open" : " not open") +
                   (sender == &ftp ? " from client" : ""));
    // The client must already expose the channel as its data connection when the event fires, so
    // that a handler can reach it either way.
    EXPECT_EQ(ftp.DataConnection(), channel);
  };
  ftp.OnDataChannelDestroy = [&](TObject* sender, TIdTCPConnection* channel) {
    // Records whether the channel is still the current data connection. It must be, so
    // DataConnection() may become null only after this event, as the check after the transfer
    // expects.
    seen.push_back(std::string("destroy") + (channel == ftp.DataConnection() ? " current" : "") +
                   (sender == &ftp ? " from client" : ""));
  };
  rtl::TMemoryStream dest;
  ftp.RetrieveToStream("f", dest);
  EXPECT_EQ(ftp.DataConnection(), nullptr);
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "create 127.0.0.1:" + std::to_string(server.DataPort()) + " not open from client",
                      "destroy current from client"}));
}

}  // namespace
