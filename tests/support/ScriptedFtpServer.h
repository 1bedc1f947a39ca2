// A scripted FTP server for wire tests: one control connection on loopback (port 0), played from a
// list of steps on a thread of its own, every wait bounded.
//
//   ScriptedFtpServer server{{Send("220 Hi\r\n"), Reply("USER a", "331 pw"), Reply("PASS b", "230 ok")}};
//   client.SetPort(server.Port());  ...
//   EXPECT_EQ(server.Finish(), "");   // "" when the script ran exactly as written
//   EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER a", "PASS b"}));
//
// The server listens at construction and, unless told otherwise, accepts one control connection
// before the first step. Each step that waits for the client gives up after the step time-out. A step
// that fails (a command other than the expected one, the client closing or staying silent, a socket
// error) is recorded as a failure, closes the connections and ends the script. After the last step the
// server keeps the control connection open until Finish(), recording every further command line as
// a failure ("unexpected command"), and closes it when the client does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/Socket.h"

namespace ftptest {

struct Step {
  enum class Kind {
    Send,                 // raw bytes, exactly as given
    SendWithDataPort,     // bytes built from the passive data port
    Expect,               // one command line, compared exactly
    ExpectPrefix,         // one command line that starts with the text
    Reply,                // Expect(text), then Send(reply + CR LF)
    Delay,                // sleep
    Close,                // graceful close of the control connection
    Reset,                // abortive close (SO_LINGER 0) of the control connection
    ExpectClosed,         // waits until the client closes the control connection
    AcceptControl,        // closes the control connection and accepts the next one
    OpenPassiveListener,  // listens for a data connection on a system-chosen port (DataPort())
    AcceptData,           // accepts the data connection on that listener
    ConnectBack,          // connects to the address of the last PORT / EPRT command line
    SendData,             // bytes on the data connection
    CloseData,            // graceful close of the data connection
    ResetData,            // abortive close of the data connection
    ExpectDataClosed,     // reads the data connection (DataReceived()) until the client closes it
    Serve,                // answers every command line with the responder until QUIT, close or silence
  };
  Kind kind = Kind::Send;
  std::string text;
  std::string reply;
  int ms = 0;
  bool tolerateClose = false;
  std::function<std::string(int dataPort)> build;
  std::function<std::string(const std::string& line)> responder;

  std::string Describe() const;
};

// Control connection.
Step Send(std::string bytes);
Step SendWithDataPort(std::function<std::string(int dataPort)> build);
Step Expect(std::string line);
Step ExpectPrefix(std::string prefix);
// Expects `command`, then sends `replyText` followed by CR LF (nothing added when it already ends in LF).
Step Reply(std::string command, std::string replyText);
Step Delay(int ms);
Step Close();
Step Reset();
Step ExpectClosed();
Step AcceptControl();
// Answers each command line with responder(line) (+ CR LF as for Reply; nothing for ""). Ends when
// the client sends QUIT (after the answer the connection is closed), closes, or is silent for the step
// time-out.
Step Serve(std::function<std::string(const std::string& line)> responder);
// Serve with a table: the first entry whose key starts the line (letter case ignored) answers; others
// get `fallback`.
Step ServeTable(std::vector<std::pair<std::string, std::string>> table,
                std::string fallback = "502 Command not implemented.");

// Data connection.
Step OpenPassiveListener();
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." for 127.0.0.1 and the data port, CR LF.
Step Send227();
// "229 Entering Extended Passive Mode (|||port|)", CR LF.
Step Send229();
Step AcceptData();
Step ConnectBack();
// With tolerateClose, a client that closes or resets the data connection ends the sending quietly.
Step SendData(std::string bytes, bool tolerateClose = false);
Step CloseData();
Step ResetData();
Step ExpectDataClosed();

std::string PasvReplyText(int dataPort);  // the 227 line without CR LF
std::string EpsvReplyText(int dataPort);  // the 229 line without CR LF

struct Script {
  std::vector<Step> steps;
  Script() = default;
  Script(std::initializer_list<Step> s) : steps(s) {}
  explicit Script(std::vector<Step> s) : steps(std::move(s)) {}
  Script& Then(const Script& more);
};
Script operator+(Script a, const Script& b);

// A conversation in text: one line per step, leading blanks ignored, empty lines skipped.
//   "S: <text>"  Send(text + CR LF)
//   "C: <line>"  Expect(line)
// Any other line throws std::invalid_argument.
Script Conversation(const std::string& text);

struct ServerOptions {
  bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
  // Longest wait of one step for the client. A correct client never meets it, so it is long enough
  // for a machine loaded with tests running side by side; a broken script costs that much once.
  int stepTimeoutMs = 10000;
  bool acceptOnStart = true;  // accept the control connection before the first step
};

class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(Script script, ServerOptions options = {});
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  int Port() const { return port_; }
  const std::string& Host() const { return host_; }  // "127.0.0.1" or "::1"
  int DataPort() const { return dataPort_.load(); }  // 0 until OpenPassiveListener

  // Every command line received, exactly, without its line end.
  std::vector<std::string> Commands() const;
  // The bytes ExpectDataClosed read from data connections.
  std::string DataReceived() const;
  std::vector<std::string> Failures() const;
  // Waits until `count` steps have completed (true) or the time passes / the script ended early (false).
  bool WaitForSteps(size_t count, int timeoutMs);

  // Waits up to timeoutMs for the script to run to its end, stops the server, joins its thread and
  // returns the failures, one per line ("" when the script ran as written). Later calls return the
  // same.
  std::string Finish(int timeoutMs = 15000);

 private:
  struct Conn;
  enum class ReadResult { Line, Closed, TimedOut, Stopped, Error };

  void Run();
  bool RunStep(const Step& step, size_t index);
  void Idle();
  bool AcceptInto(net::Socket& listener, net::Socket& target, const char* what);
  ReadResult ReadLine(Conn& conn, std::string& line, std::string& error);
  ReadResult ReadUntilClosed(Conn& conn, std::string* sink, std::string& error);
  bool SendAll(net::Socket& socket, const std::string& bytes, std::string& error);
  void RecordCommand(const std::string& line);
  void Fail(const std::string& message);
  void CloseGracefully(Conn& conn);
  void CloseAbortively(Conn& conn);
  void ShutdownAll();  // Finish's last resort: wakes a thread blocked in a send

  struct Conn {
    net::Socket socket;
    std::string in;  // received, not yet consumed
  };

  Script script_;
  ServerOptions options_;
  std::string host_;
  int port_ = 0;
  std::atomic<int> dataPort_{0};
  std::atomic<bool> stop_{false};

  std::mutex socketsMutex_;  // guards opening/closing the sockets against ShutdownAll
  net::Socket listener_;
  net::Socket dataListener_;
  Conn control_;
  Conn data_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
  std::vector<std::string> failures_;
  std::string dataReceived_;
  size_t stepsDone_ = 0;
  bool scriptDone_ = false;
  bool threadExited_ = false;
  bool finished_ = false;
  std::string finishResult_;
  std::thread thread_;
};

}  // namespace ftptest
