// Wire tests of the command/reply exchange, CloseSession and the TCP client connect, over the scripted
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/IdReplyFTP.h"
#include "ftp/IdTCPClient.h"
#include "ftp/IdTCPConnection.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "support/FtpClientWire.h"
#include "support/Loopback.h"
#include "support/ScriptedFtpServer.h"

using namespace ftptest;
using quarvel::test::ReplyOfLength;

namespace {

using quarvel::test::AbortiveCloseResets;
using quarvel::test::ClosedPort;

// The outcome of one client call as text: the code, or the exception's class and message.
template <typename F>
std::string Outcome(F&& call) {
  // C++ tries the handlers from the top, so the general EIdException has to stay last; a class
  // derived from it without a handler of its own shows under that name. Other exceptions leave the
  // function and fail the test.
  try {
    // std::to_string needs a number, so calls whose result is not a number are wrapped in lambdas
    // that return 0.
    return std::to_string(call());
  } catch (const EIdReplyRFCError& e) {
    return "EIdReplyRFCError(" + std::to_string(e.ReplyNumber()) + "): " + e.Message();
  } catch (const EIdSocketError& e) {
    return "EIdSocketError(" + std::to_string(e.LastError()) + "): " + e.Message();
  } catch (const EIdConnClosedGracefully& e) {
    return "EIdConnClosedGracefully: " + e.Message();
  } catch (const EIdReadLnMaxLineLengthExceeded& e) {
    return "EIdReadLnMaxLineLengthExceeded: " + e.Message();
  } catch (const EIdMaxReplyLengthExceeded& e) {
    return "EIdMaxReplyLengthExceeded: " + e.Message();
  } catch (const EIdReadTimeout& e) {
    return "EIdReadTimeout: " + e.Message();
  } catch (const EIdNotConnected& e) {
    return "EIdNotConnected: " + e.Message();
  } catch (const EIdAlreadyConnected& e) {
    return "EIdAlreadyConnected: " + e.Message();
  } catch (const EIdHostRequired& e) {
    return "EIdHostRequired: " + e.Message();
  } catch (const EIdPortRequired& e) {
    return "EIdPortRequired: " + e.Message();
  } catch (const EIdException& e) {
    return "EIdException: " + e.Message();
  }
}

// A connection with the FTP reply class, as the FTP client has: it rebuilds its records in its own
// constructor.
class FtpReplyConnection : public TIdTCPClientCustom {
 public:
  // While a base constructor runs, a virtual call does not reach this class's CreateReply, so
  // records made there are of the base's choice. CreateReplies is called here, where the override
  // is in force.
  FtpReplyConnection() { CreateReplies(); }

 protected:
  std::unique_ptr<TIdReply> CreateReply() const override { return std::make_unique<TIdReplyFTP>(); }
};

// Opens the connection but does not read the greeting; the tests do that themselves with
// ReadReply. Host, port and time-out are set first because Connect works from them. The ten-second
// default suits tests that expect no time-out; those that test one pass a shorter value.
void ConnectTo(TIdTCPClientCustom& client, const ScriptedFtpServer& server, int readTimeoutMs = 10000) {
  client.SetHost(server.Host());
  client.SetPort(server.Port());
  client.SetReadTimeout(readTimeoutMs);
  client.Connect();
}

// One client call: a command (SendCommand) or, with no command, ReadReply.
struct Call {
  std::optional<std::string> command;
  // Codes taken without an exception; an empty list takes any code. Not used when single is set.
  std::vector<int16_t> allowed;
  std::optional<int16_t> single;  // the single-code form instead of the list
  std::string outcome;            // Outcome() text
  // Checked after failed calls too, since they differ in what they leave: an unexpected code stays
  // stored, a malformed reply empties the record, and a time-out keeps the earlier reply.
  std::string lastCode;           // LastReply afterwards
  std::vector<std::string> lastText;
};

// Expectation for a plain read: with no command set, the Conversation test takes its ReadReply
// branch.
Call Read(std::vector<int16_t> allowed, std::string outcome, std::string code,
          std::vector<std::string> text) {
  return Call{std::nullopt,       std::move(allowed), std::nullopt,
              std::move(outcome), std::move(code),    std::move(text)};
}
Call Command(std::string command, std::vector<int16_t> allowed, std::string outcome, std::string code,
             std::vector<std::string> text) {
  return Call{std::move(command), std::move(allowed), std::nullopt,
              std::move(outcome), std::move(code),    std::move(text)};
}
// Selects the single-code overload; the list stays empty and unused. A code of -1 accepts any
// reply.
Call CommandSingle(std::string command, int16_t allowed, std::string outcome, std::string code,
                   std::vector<std::string> text) {
  return Call{std::move(command), {}, allowed, std::move(outcome), std::move(code), std::move(text)};
}

struct ExchangeCase {
  const char* name;
  // The steps the server plays in order while the client makes its calls.
  Script server;
  std::vector<Call> calls;
  // What the server must have received by the end; a command the client held back must be missing
  // here, as STAT is after a time-out.
  std::vector<std::string> commands;
  // Rows that wait for a time-out shorten this to 300 ms; the slow-server row sets 1500.
  int readTimeoutMs = 2000;
};

// 4 + 16379 characters make 16383, and the CR is the 16384th byte, since it counts towards the
// line limit.
const std::string kLine16384 = "220 " + std::string(16379, 'x') + "\r\n";  // 16384 bytes before the LF
// One more character makes 16385 bytes before the LF, the shortest line that is refused.
const std::string kLine16385 = "220 " + std::string(16380, 'x') + "\r\n";

std::vector<ExchangeCase> ExchangeCases() {
  std::vector<ExchangeCase> cases;
  cases.push_back({"ListFormAccepts",
                   {Send("220 Hi\r\n"), Reply("NOOP", "200 ok")},
                   {Read({220}, "220", "220", {"Hi"}), Command("NOOP", {250, 200}, "200", "200", {"ok"})},
                   {"NOOP"}});
  // 550 comes back through the empty list and 421 through -1, both as return values. Nothing is
  // raised, so such a caller has to look at the code itself.
  cases.push_back({"EmptyListAndMinusOneAcceptAnyCode",
                   {Send("220 Hi\r\n"), Reply("DELE a", "550 no"), Reply("DELE b", "421 bye")},
                   {Read({}, "220", "220", {"Hi"}), Command("DELE a", {}, "550", "550", {"no"}),
                    CommandSingle("DELE b", -1, "421", "421", {"bye"})},
                   {"DELE a", "DELE b"}});
  // 250 reports success as well, but the match is exact and raises.
  cases.push_back({"SingleCodeAcceptsOnlyThatCode",
                   {Send("220 Hi\r\n"), Reply("TYPE I", "200 ok"), Reply("TYPE A", "250 odd")},
                   {Read({}, "220", "220", {"Hi"}), CommandSingle("TYPE I", 200, "200", "200", {"ok"}),
                    CommandSingle("TYPE A", 200, "EIdReplyRFCError(250): odd\r\n", "250", {"odd"})},
                   {"TYPE I", "TYPE A"}});
  // The reply is stored before its code is refused, so the caller can still read 550 and both
  // lines after the exception. The message joins the lines with CR LF and leaves the codes out.
  cases.push_back({"UnexpectedCodeRaisesWithTextOnlyAndKeepsLastReply",
                   {Send("220 Hi\r\n"), Reply("RETR f", "550-No such file\r\n550 Try again")},
                   {Read({220}, "220", "220", {"Hi"}),
                    Command("RETR f", {125, 150}, "EIdReplyRFCError(550): No such file\r\nTry again\r\n",
                            "550", {"No such file", "Try again"})},
                   {"RETR f"}});
  cases.push_back({"GreetingOtherThanAllowed",
                   {Send("421 Too many users\r\n")},
                   {Read({220}, "EIdReplyRFCError(421): Too many users\r\n", "421", {"Too many users"})},
                   {}});
  // Four lines are empty or blank, the last of them a bare LF, and are passed over. The two blanks
  // before 220 must go too, or the code would not stand in the first three characters. The blank
  // before the CR is dropped as well.
  cases.push_back({"BlankLinesBeforeReplySkippedAndLeadingBlanksRemoved",
                   {Send("\r\n   \r\n\t \r\n\n  220 Ready \r\n")},
                   {Read({220}, "220", "220", {"Ready"})},
                   {}});
  cases.push_back({"LfOnlyLineEnds",
                   {Send("220-first\n220 second\n")},
                   {Read({220}, "220", "220", {"first", "second"})},
                   {}});
  // One CR directly before the LF belongs to the line end. In "220 c\r\r\n" that is the second CR,
  // so the first stays in the text, as does a CR in mid-line.
  cases.push_back({"CrNotBeforeLfStays",
                   {Send("220-a\rb\r\n220 c\r\r\n")},
                   {Read({220}, "220", "220", {"a\rb", "c\r"})},
                   {}});
  cases.push_back({"LineOf16384BytesIsRead",
                   {Send(kLine16384)},
                   {Read({220}, "220", "220", {std::string(16379, 'x')})},
                   {}});
  // No reply was completed, so the record is as empty as it was after the connect.
  cases.push_back({"LineOf16385BytesIsTooLong",
                   {Send(kLine16385)},
                   {Read({220}, "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.", "", {})},
                   {}});
  // Replies are matched to commands by order alone. The unasked 200 is taken as the answer to
  // NOOP; "250 asked" then falls to NOOP2, for which the server sends nothing.
  cases.push_back({"UnrequestedReplyIsReadAsNextCommandsReply",
                   {Send("220 Hi\r\n200 unasked\r\n"), Reply("NOOP", "250 asked"), Expect("NOOP2")},
                   {Read({220}, "220", "220", {"Hi"}), Command("NOOP", {200}, "200", "200", {"unasked"}),
                    Command("NOOP2", {}, "250", "250", {"asked"})},
                   {"NOOP", "NOOP2"}});
  // "221 Other" ends the reply although the first line said 220, because the end test looks at the
  // line's form and not at its code. "220 Ready" is left over and answers the second read.
  cases.push_back({"EndLineRuleLeavesTheRestForTheNextRead",
                   {Send("220-Hello\r\n221 Other\r\n220 Ready\r\n")},
                   {Read({}, "220", "220", {"Hello", "221 Other"}), Read({}, "220", "220", {"Ready"})},
                   {}});
  // "22" ends a reply by the FTP rule and then fails in the parse, which empties the record: the
  // greeting's "Hi" is gone, unlike after a time-out.
  cases.push_back({"InvalidCodeLeavesLastReplyEmpty",
                   {Send("220 Hi\r\n"), Reply("NOOP", "22")},
                   {Read({}, "220", "220", {"Hi"}),
                    Command("NOOP", {}, "EIdException: Reply Code is not valid: 22", "", {})},
                   {"NOOP"}});
  // With its line end, "220 partial" would be a whole reply. Without one it is thrown away when
  // the peer closes.
  cases.push_back({"PartialLineThenCloseIsGracefulClose",
                   {Send("220 partial"), Close()},
                   {Read({}, "EIdConnClosedGracefully: Connection Closed Gracefully.", "", {})},
                   {}});
  // Two complete lines arrived, but both carry a dash, so the reply was still open and no part of
  // it reaches LastReply.
  cases.push_back({"CloseInsideMultiLineReply",
                   {Send("220-first\r\n220-second\r\n"), Close()},
                   {Read({}, "EIdConnClosedGracefully: Connection Closed Gracefully.", "", {})},
                   {}});
  // The reply-wait bound: a whole ReadTimeout without a byte, before the first line and inside a reply.
  cases.push_back({"NoByteForAWholeReadTimeoutBeforeTheFirstLine",
                   {ExpectClosed()},
                   {Read({}, "EIdReadTimeout: Read Timeout", "", {})},
                   {},
                   300});
  // One line of an open reply is not enough: the wait for the next line runs out, and the line
  // already read is not stored.
  cases.push_back({"NoByteForAWholeReadTimeoutInsideAReply",
                   {Send("220-first\r\n"), ExpectClosed()},
                   {Read({}, "EIdReadTimeout: Read Timeout", "", {})},
                   {},
                   300});
  // The greeting stays in LastReply, since no later reply was there to replace it.
  cases.push_back(
      {"NoByteForAWholeReadTimeoutAfterACommand",
       {Send("220 Hi\r\n"), Expect("NOOP"), ExpectClosed()},
       {Read({}, "220", "220", {"Hi"}), Command("NOOP", {}, "EIdReadTimeout: Read Timeout", "220", {"Hi"})},
       {"NOOP"},
       300});
  // The time-out ends the connection: a reply that comes after it never answers a later command.
  cases.push_back(
      {"AfterAReplyWaitTimedOutTheNextCommandIsNotSent",
       {Send("220 Hi\r\n"), Expect("NOOP"), Delay(1500), Send("200 late\r\n"), ExpectClosed()},
       {Read({}, "220", "220", {"Hi"}), Command("NOOP", {}, "EIdReadTimeout: Read Timeout", "220", {"Hi"}),
        Command("STAT", {}, "EIdConnClosedGracefully: Connection Closed Gracefully.", "220", {"Hi"})},
       {"NOOP"},
       300});
  {
    // One byte every 400 ms with a 1500 ms ReadTimeout: each byte restarts the wait, so nothing times out
    // although the reply takes longer than one wait.
    Script slow{Delay(250), Send("220-a\r\n")};
    // Six bytes spaced 400 ms apart take 2400 ms, well over the 1500 ms time-out, while a single
    // gap stays 1100 ms below it.
    for (char c : std::string("220 b\n")) {
      slow.steps.push_back(Delay(400));
      slow.steps.push_back(Send(std::string(1, c)));
    }
    cases.push_back({"SlowServerNeverTimesOut", slow, {Read({220}, "220", "220", {"a", "b"})}, {}, 1500});
  }
  return cases;
}

// Used by the table alone. The plain TEST(ExchangeTest, ...) cases below share the name but derive
// from testing::Test, and the table runs under the prefix Wire/.
class ExchangeTest : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, Conversation) {
  const ExchangeCase& c = GetParam();
  ScriptedFtpServer server(c.server);
  {
    // The block ends the client's life before Finish is called, so the connection is closed by
    // then and an ExpectClosed step can complete.
    FtpReplyConnection client;
    ConnectTo(client, server, c.readTimeoutMs);
    // The calls share one connection and one LastReply, so a row can check what an earlier call
    // left unread or stored.
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const Call& call = c.calls[i];
      SCOPED_TRACE("call " + std::to_string(i + 1));
      std::string outcome;
      if (call.command) {
        outcome = call.single ? Outcome([&] { return client.SendCommand(*call.command, *call.single); })
                              : Outcome([&] { return client.SendCommand(*call.command, call.allowed); });
      } else {
        outcome = Outcome([&] { return client.ReadReply(call.allowed); });
      }
      EXPECT_EQ(outcome, call.outcome);
      EXPECT_EQ(client.LastReply().Code(), call.lastCode);
      EXPECT_EQ(client.LastReply().Text(), call.lastText);
    }
  }
  // An empty string means the server has nothing to complain of. The commands are compared
  // afterwards, when the conversation is over.
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Wire, ExchangeTest, testing::ValuesIn(ExchangeCases()),
                         [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST(ExchangeTest, ResetMidLineIsSocketError) {
  // The 50 ms pause gives the partial line time to arrive before the reset.
  ScriptedFtpServer server{{Send("220 part"), Delay(50), Reset()}};
  {
    FtpReplyConnection client;
    ConnectTo(client, server);
    // Where the system turns an abortive close into a graceful one, the partial line still never
    // becomes a reply.
    EXPECT_EQ(Outcome([&] { return client.ReadReply(); }),
              AbortiveCloseResets()
                  ? "EIdSocketError(10054): Socket Error # 10054\r\nConnection reset by peer."
                  : "EIdConnClosedGracefully: Connection Closed Gracefully.");
    EXPECT_EQ(client.LastReply().Code(), "");
  }
  EXPECT_EQ(server.Finish(), "");
}

TEST(ExchangeTest, ReplyWaitIsBoundedByOneReadTimeout) {
  ScriptedFtpServer server{{ExpectClosed()}};
  {
    TIdTCPClient client;
    ConnectTo(client, server, 3000);
    // Started after the connect, so connection set-up is not part of the measured time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ReadReply(), EIdReadTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    // One wait, not two: the lower bound is exact, the upper leaves a loaded machine most of a wait.
    EXPECT_GE(waited, std::chrono::milliseconds(2950));
    // Two waits in a row would take 6000 ms and break this bound.
    EXPECT_LT(waited, std::chrono::milliseconds(5900));
  }
  EXPECT_EQ(server.Finish(), "");
}

TEST(ExchangeTest, CommandsAreWrittenExactlyWithCrLf) {
  // The server records a failure for a line not ended by CR LF; bytes above 127 pass unchanged.
  const std::string command = "STOR na\xE9me  with  blanks ";
  // Script and call use the same string, so a lost trailing blank, a merged pair of blanks or a
  // re-encoded 0xE9 byte would show as a mismatch.
  ScriptedFtpServer server{{Send("220 Hi\r\n"), Reply(command, "150 go")}};
  {
    TIdTCPClient client;
    ConnectTo(client, server);
    client.ReadReply(220);
    // The vector is spelled out to pick the list overload; a bare 150 would take the single-code
    // one.
    EXPECT_EQ(client.SendCommand(command, std::vector<int16_t>{150}), 150);
  }
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Commands(), std::vector<std::string>{command});
}

TEST(ExchangeTest, BracedEmptyListAcceptsAnyCode) {
  ScriptedFtpServer server{{Send("220 Hi\r\n"), Reply("DELE a", "550 no"), Reply("DELE b", "250 ok")}};
  {
    TIdTCPClient client;
    ConnectTo(client, server);
    // In C++ an empty pair of braces can also initialise an int16_t to 0. The 220 and 550 returned
    // here show that it reads as "any code" and not as the single code 0.
    EXPECT_EQ(client.ReadReply({}), 220);
    EXPECT_EQ(client.SendCommand("DELE a", {}), 550);
    // Braces with a code in them do restrict: 250 is not 200, so this raises.
    EXPECT_THROW(client.SendCommand("DELE b", {200}), EIdReplyRFCError);
  }
  EXPECT_EQ(server.Finish(), "");
}

// Without an I/O handler, and with one that was never opened: the reads say "not connected", never
// that a connection ended.
TEST(ExchangeTest, NotConnectedBeforeAnyIO) {
  // The two states fail differently. With no handler, sending and reading both give
  // EIdNotConnected. With a handler that was never opened, sending reports a graceful close, while
  // reading gives a plain EIdException with the text "Not Connected".
  struct Row {
    const char* what;
    bool attached;
    std::string send;
    std::string read;
  };
  const Row rows[] = {
      {"no handler", false, "EIdNotConnected: Not connected.", "EIdNotConnected: Not connected."},
      {"a handler never opened", true, "EIdConnClosedGracefully: Connection Closed Gracefully.",
       "EIdException: Not Connected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TIdTCPClient client;
    TIdIOHandlerStack handler;
    if (row.attached) client.SetIOHandler(&handler);
    EXPECT_EQ(Outcome([&] { return client.SendCommand("NOOP"); }), row.send);
    EXPECT_EQ(Outcome([&] { return client.ReadReply(); }), row.read);
    // ReceiveReply has to fail exactly as ReadReply does in both states.
    EXPECT_EQ(Outcome([&] {
                client.ReceiveReply();
                return 0;
              }),
              row.read);
    // Passing true raises the closed state, passing false below keeps quiet about it. The outcomes
    // are not those of reading: with a handler it is a graceful close, without one the plain
    // EIdException.
    EXPECT_EQ(Outcome([&] {
                client.CheckPeerClosed(true);
                return 0;
              }),
              row.attached ? "EIdConnClosedGracefully: Connection Closed Gracefully."
                           : "EIdException: Not Connected");
    EXPECT_NO_THROW(client.CheckPeerClosed(false));
    EXPECT_FALSE(client.IsConnected());
    // The handler was declared after the client and is destroyed first, so it is taken off while
    // both still exist.
    client.SetIOHandler(nullptr);
  }
}

TEST(ExchangeTest, CheckReplyCodeTextForm) {
  TIdTCPClient client;
  // No connection is needed: the check works on the stored reply, which is filled by hand.
  client.LastReply().SetReply(250, "done");
  // In the text form an empty expected code plays the part of the empty list: what came is
  // accepted and returned.
  EXPECT_EQ(client.CheckReplyCode("250", ""), "250");
  EXPECT_EQ(client.CheckReplyCode("250", "250"), "250");
  try {
    client.CheckReplyCode("250", "200");
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ReplyNumber(), 250);
    EXPECT_EQ(e.Message(), "done\r\n");
  }
}

TEST(ExchangeTest, ReplyClassOfTheConnection) {
  TIdTCPClient plain;
  EXPECT_EQ(plain.LastReply().ClassName(), "TIdReplyRFC");
  EXPECT_EQ(plain.GreetingReply().ClassName(), "TIdReplyRFC");
  // Both records, the last reply and the greeting, must come from the override; the CreateReplies
  // call in the constructor brings this about.
  FtpReplyConnection ftp;
  EXPECT_EQ(ftp.LastReply().ClassName(), "TIdReplyFTP");
  EXPECT_EQ(ftp.GreetingReply().ClassName(), "TIdReplyFTP");
}

// ---- The reply bound ----

std::string Repeated(const std::string& piece, size_t count) {
  std::string bytes;
  // The result can exceed twice IdMaxReplyLength in bytes, so the room is taken once instead of
  // growing step by step.
  bytes.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) bytes += piece;
  return bytes;
}

struct ReplyBoundCase {
  const char* name;
  // The server's answer to "NOOP", and the reply's text lines when it is within the bound. Made when the
  // test runs: answers of the bound's size, made for every row when the table is registered, would cost
  // every test process of the program their making.
  std::function<std::string(std::vector<std::string>* text)> answer;
  // Chooses both the server's last step and the set of checks made on the client.
  bool withinBound;
};

// EmptyLinesInsideAReply is built to miss the bound by one: "220-start" costs its 9 characters
// plus one, an empty line costs one, so the sum is 10 + (IdMaxReplyLength - 9) = IdMaxReplyLength
// + 1.
std::vector<ReplyBoundCase> ReplyBoundCases() {
  using Text = std::vector<std::string>;
  return {
      {"ExactlyTheBoundIsRead", [](Text* text) { return ReplyOfLength("220", IdMaxReplyLength, text); },
       true},
      {"OneByteOverTheBound", [](Text* text) { return ReplyOfLength("220", IdMaxReplyLength + 1, text); },
       false},
      // What follows the cut-off reply is not read as the next one.
      {"OverTheBoundWithAnotherReplyBehind",
       [](Text*) { return ReplyOfLength("220", IdMaxReplyLength + 1) + "200 next\r\n"; }, false},
      // Empty lines cost one byte each: a stream of them inside a reply or before it is bounded as well.
      {"EmptyLinesInsideAReply",
       [](Text*) { return "220-start\r\n" + Repeated("\r\n", IdMaxReplyLength - 9); }, false},
      {"BlankLinesBeforeAReply", [](Text*) { return Repeated("\r\n", IdMaxReplyLength + 1); }, false},
  };
}

// googletest finds this by argument-dependent lookup and prints the name for a row; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const ReplyBoundCase& c, std::ostream* os) { *os << c.name; }

class ReplyBoundTest : public testing::TestWithParam<ReplyBoundCase> {};

TEST_P(ReplyBoundTest, Conversation) {
  const ReplyBoundCase& c = GetParam();
  std::vector<std::string> text;
  // Rows that ignore the pointer leave text empty; it is compared just for those within the bound.
  const std::string answer = c.answer(&text);
  // A client reading a million empty lines takes seconds under the sanitizers: a generous step bound.
  ServerOptions options;
  options.stepTimeoutMs = 60000;
  // After the long answer the script splits. Within the bound a second NOOP is answered, which
  // shows that reading stopped at the right byte; over it the server waits for the client to hang
  // up.
  ScriptedFtpServer server{{Send("220 Hi\r\n"), Expect("NOOP"), Send(answer),
                            c.withinBound ? Reply("NOOP", "200 ok") : ExpectClosed()},
                           options};
  // Not wrapped in a block as in the other tests: the close must come from the client's own
  // handling of the reply or from CloseSession, not from its destructor.
  FtpReplyConnection client;
  int disconnected = 0;
  client.OnDisconnected = [&](TObject*) { ++disconnected; };
  ConnectTo(client, server);
  ASSERT_EQ(client.ReadReply(220), 220);
  const std::string outcome = Outcome([&] { return client.SendCommand("NOOP"); });
  if (c.withinBound) {
    EXPECT_EQ(outcome, "220");
    EXPECT_EQ(client.LastReply().Text(), text);
    // Still in step: the next command gets its own reply.
    EXPECT_EQ(client.SendCommand("NOOP"), 200);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(disconnected, 0);
    // The client outlives Finish in this test, so the connection is ended by hand; false leaves
    // out telling the peer.
    client.CloseSession(false);
  } else {
    EXPECT_EQ(outcome, "EIdMaxReplyLengthExceeded: Max reply length exceeded.");
    // The overlong reply is not stored, not even in part: the greeting's text is still there.
    EXPECT_EQ(client.LastReply().Text(), std::vector<std::string>{"Hi"});
    EXPECT_FALSE(client.IOHandler()->Opened());
    EXPECT_FALSE(client.IsConnected());  // nothing buffered is left to read
    // Dropping the connection must report the event once, as CloseSession does on an open
    // connection.
    EXPECT_EQ(disconnected, 1);
    // Reading on has to report the close. Taking leftover bytes for a reply would give later
    // commands the wrong answers.
    EXPECT_EQ(Outcome([&] { return client.ReadReply(); }),
              "EIdConnClosedGracefully: Connection Closed Gracefully.");
  }
  // The server sees the close while the client still exists.
  EXPECT_EQ(server.Finish(60000), "");
  // Two commands within the bound and one over it, where the test sends no second NOOP.
  const std::vector<std::string> commands(c.withinBound ? 2 : 1, "NOOP");
  EXPECT_EQ(server.Commands(), commands);
}

INSTANTIATE_TEST_SUITE_P(Wire, ReplyBoundTest, testing::ValuesIn(ReplyBoundCases()),
                         [](const testing::TestParamInfo<ReplyBoundCase>& info) { return info.param.name; });

// ---- CloseSession ----

struct StatusLog {
  std::vector<std::string> entries;
  // The client and its I/O handler both report through this event. The sender is compared with the
  // client's address, so an entry shows which of them spoke.
  TIdStatusEvent Handler(const TObject* client) {
    return [this, client](TObject* sender, TIdStatus, const std::string& text) {
      entries.push_back(std::string(sender == client ? "client: " : "handler: ") + text);
    };
  }
};

// A connection that tells the peer, for the ordering rules of CloseSession.
class TellingConnection : public TIdTCPClient {
 public:
  std::function<void(TellingConnection&)> tell;

 protected:
  // CloseSession runs this while the connection is still open, so tell may write to the peer or
  // throw. An empty tell does nothing.
  void NotifyPeerBeforeClose() override {
    if (tell) tell(*this);
  }
};

TEST(CloseSessionTest, OpenConnectionIsClosedWithStatusesAroundOnDisconnected) {
  // Both values must give the same statuses and event; the difference is whether the peer hears
  // "BYE" before the close.
  for (bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "telling the peer" : "not telling the peer");
    ScriptedFtpServer server(notify ? Script{Send("220 Hi\r\n"), Expect("BYE"), ExpectClosed()}
                                    : Script{Send("220 Hi\r\n"), ExpectClosed()});
    TellingConnection client;
    StatusLog log;
    client.OnStatus = log.Handler(&client);
    int told = 0;
    client.tell = [&](TellingConnection& c) {
      ++told;
      c.IOHandler()->WriteLine("BYE");
    };
    client.OnDisconnected = [&](TObject* sender) {
      EXPECT_EQ(sender, &client);
      log.entries.push_back("OnDisconnected");
    };
    ConnectTo(client, server);
    client.ReadReply(220);
    // Drops the connect statuses, so the log holds what CloseSession alone reports.
    log.entries.clear();
    client.CloseSession(notify);
    EXPECT_EQ(told, notify ? 1 : 0);
    // The event comes between the two statuses, so its receiver runs before "Disconnected." is
    // reported.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"client: Disconnecting.", "OnDisconnected",
                                                     "client: Disconnected."}));
    EXPECT_FALSE(client.IOHandler()->Opened());
    EXPECT_NE(client.IOHandler(), nullptr);  // stays attached for the next connect
    // A second call finds the handler closed: nothing.
    log.entries.clear();
    client.CloseSession(notify);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(server.Finish(), "");
  }
}

TEST(CloseSessionTest, ErrorWhileTellingPropagatesAfterTheClose) {
  ScriptedFtpServer server{{Send("220 Hi\r\n"), ExpectClosed()}};
  TellingConnection client;
  StatusLog log;
  client.OnStatus = log.Handler(&client);
  // CloseSession has to hold this error back until the connection is closed and then let it
  // through; passed on at once, it would leave the connection open.
  client.tell = [](TellingConnection&) { throw EIdException("telling failed"); };
  ConnectTo(client, server);
  client.ReadReply(220);
  log.entries.clear();
  EXPECT_EQ(Outcome([&] {
              client.CloseSession();
              return 0;
            }),
            "EIdException: telling failed");
  // Both statuses appear despite the error, so the close ran to its end. The event is absent
  // because this test sets no receiver for it.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"client: Disconnecting.", "client: Disconnected."}));
  EXPECT_FALSE(client.IOHandler()->Opened());
  EXPECT_EQ(server.Finish(), "");
}

TEST(CloseSessionTest, PeerClosedSilentlyBeforehand) {
  ScriptedFtpServer server{{Close()}};
  TellingConnection client;
  StatusLog log;
  client.OnStatus = log.Handler(&client);
  bool told = false;
  bool disconnectedEvent = false;
  client.tell = [&](TellingConnection&) { told = true; };
  client.OnDisconnected = [&](TObject*) { disconnectedEvent = true; };
  ConnectTo(client, server);
  // Two waits are needed, since a close made by the server may not have reached the client yet. A
  // socket whose peer has closed becomes readable, and the second wait looks for that. Without
  // them CloseSession might find the connection still open and tell the peer.
  ASSERT_TRUE(server.WaitForSteps(1, 10000));
  ASSERT_TRUE(client.IOHandler()->WaitReadable(10000));  // the close has arrived
  log.entries.clear();
  EXPECT_NO_THROW(client.CloseSession());
  // The connected test notices the close; the handler closes itself and reports as itself.
  EXPECT_FALSE(told);
  EXPECT_FALSE(disconnectedEvent);
  // No "Disconnecting." is logged: by the time CloseSession would begin its own close, the
  // connection is already gone.
  EXPECT_EQ(log.entries, std::vector<std::string>{"handler: Disconnected."});
  EXPECT_EQ(server.Finish(), "");
}

TEST(CloseSessionTest, WithoutIOHandlerDoesNothing) {
  TIdTCPClient client;
  StatusLog log;
  client.OnStatus = log.Handler(&client);
  EXPECT_NO_THROW(client.CloseSession());
  EXPECT_NO_THROW(client.CloseSession(false));
  EXPECT_TRUE(log.entries.empty());
}

// ---- Connect ----

TEST(ConnectTest, StatusesAndOnConnected) {
  struct Case {
    const char* host;
    // The expected order of events. An address needs no name lookup, so its row has no "Resolving"
    // entry.
    std::vector<std::string> statuses;
  };
  for (const Case& c :
       {Case{"localhost",
             {"Resolving hostname localhost.", "Connecting to 127.0.0.1.", "Connected.", "OnConnected"}},
        Case{"127.0.0.1", {"Connecting to 127.0.0.1.", "Connected.", "OnConnected"}}}) {
    SCOPED_TRACE(c.host);
    ScriptedFtpServer server{{Send("220 Hi\r\n")}};
    TIdTCPClient client;
    // Statuses and the event go into one list, which fixes their order: OnConnected follows
    // "Connected.".
    std::vector<std::string> log;
    client.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { log.push_back(text); };
    client.OnConnected = [&](TObject* sender) {
      EXPECT_EQ(sender, &client);
      log.push_back("OnConnected");
    };
    client.SetHost(c.host);
    client.SetPort(server.Port());
    client.Connect();
    EXPECT_EQ(log, c.statuses);
    // Ends the test here when there is no handler, as the next line goes through the pointer.
    ASSERT_NE(client.IOHandler(), nullptr);
    EXPECT_EQ(client.IOHandler()->ClassName(), "TIdIOHandlerStack");
    // True because Connect made the handler itself; for an attached one it is false, as the tests
    // below check.
    EXPECT_TRUE(client.ManagedIOHandler());
    EXPECT_EQ(client.ReadReply(220), 220);
    client.CloseSession(false);
    EXPECT_EQ(server.Finish(), "");
  }
}

TEST(ConnectTest, FailuresDropTheHandlerTheClientCreated) {
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string outcome;
  };
  // With no listener on this port the first row fails in the connect itself, while the other two
  // fail on a missing setting.
  const int unused = ClosedPort();
  const Case cases[] = {
      {"refused", "127.0.0.1", unused, "EIdSocketError(10061): Socket Error # 10061\r\nConnection refused."},
      {"no host", "", 21, "EIdHostRequired: "},
      {"no port", "127.0.0.1", 0, "EIdPortRequired: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdTCPClient client;
    bool connectedEvent = false;
    client.OnConnected = [&](TObject*) { connectedEvent = true; };
    client.SetHost(c.host);
    client.SetPort(c.port);
    EXPECT_EQ(Outcome([&] {
                client.Connect();
                return 0;
              }),
              c.outcome);
    // The handler made for the failed attempt is gone in all three rows, so a later Connect starts
    // from the state of a new client.
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.ManagedIOHandler());
    EXPECT_FALSE(connectedEvent);
  }
}

TEST(ConnectTest, AttachedHandlerIsKeptAfterAFailureAndGetsTheSettings) {
  TIdIOHandlerStack handler;
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(ClosedPort());
  client.SetReadTimeout(1234);
  // Attaching hands over the host, port and read time-out set before; the connect time-out set
  // afterwards must reach the attached handler too.
  client.SetIOHandler(&handler);
  EXPECT_EQ(handler.Host(), "127.0.0.1");
  EXPECT_EQ(handler.Port(), client.Port());
  EXPECT_EQ(handler.ReadTimeout(), 1234);
  client.SetConnectTimeout(900);
  EXPECT_EQ(handler.ConnectTimeout(), 900);
  EXPECT_THROW(client.Connect(), EIdSocketError);
  // The client did not create this handler, so a failed connect must leave it attached and not
  // count it as its own.
  EXPECT_EQ(client.IOHandler(), &handler);
  EXPECT_FALSE(client.ManagedIOHandler());
  EXPECT_FALSE(handler.Opened());
}

TEST(ConnectTest, AlreadyConnectedAndReconnectAfterClose) {
  // AcceptControl takes the second connection. It stands after ExpectClosed, so the client has to
  // close the first one before the server goes on.
  ScriptedFtpServer server{{Send("220 one\r\n"), ExpectClosed(), AcceptControl(), Send("220 two\r\n")}};
  TIdTCPClient client;
  ConnectTo(client, server);
  EXPECT_EQ(client.ReadReply(220), 220);
  // The connection is still open, so Connect refuses instead of opening another over it.
  EXPECT_EQ(Outcome([&] {
              client.Connect();
              return 0;
            }),
            "EIdAlreadyConnected: Already connected.");
  // Remembered to prove that the second connect reuses the same object and does not create a new
  // one.
  TIdIOHandler* handler = client.IOHandler();
  client.CloseSession();
  client.Connect();  // the closed handler is opened again
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_EQ(client.ReadReply(220), 220);
  // "two" was sent on the second connection; a reply left over from the first would show "one".
  EXPECT_EQ(client.LastReply().Text(), std::vector<std::string>{"two"});
  client.CloseSession();
  EXPECT_EQ(server.Finish(), "");
}

TEST(ConnectTest, DestroyedHandlerIsDetached) {
  TIdTCPClient client;
  {
    // Destroyed at the end of this block while still attached. The client must let go of it, or it
    // would keep a pointer to a dead object.
    TIdIOHandlerStack handler;
    client.SetIOHandler(&handler);
    EXPECT_EQ(client.IOHandler(), &handler);
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
}

}  // namespace
