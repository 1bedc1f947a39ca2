// The scripted FTP server: step constructors, the text form and the server thread.
#include "support/ScriptedFtpServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "platform/net/IdException.h"

namespace ftptest {

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that Finish() is noticed quickly.
constexpr int kSliceMs = 20;
// A command line longer than this is a failure, not a reason to buffer without end.
constexpr size_t kMaxCommandLine = 1 << 20;

// "220 Ready" becomes "220 Ready\r\n" and an empty text becomes "\r\n"; a text that already ends
// in LF is left as it is, so multi-line replies can bring their own line ends.
std::string WithLineEnd(std::string text) {
  if (text.empty() || text.back() != '\n') text += "\r\n";
  return text;
}

// An empty prefix matches every line.
bool StartsWithNoCase(const std::string& line, const std::string& prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Rounds down to whole milliseconds and never goes below 0, so callers can take 0 as "expired".
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

Step Make(Step::Kind kind, std::string text = std::string()) {
  Step s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

// "PORT h1,h2,h3,h4,p1,p2" or "EPRT |af|address|port|" -> address, port, version.
bool ParseActiveAddress(const std::string& line, std::string& ip, int& port, TIdIPVersion& version) {
  if (StartsWithNoCase(line, "PORT ")) {
    std::vector<int> n;
    std::stringstream in(line.substr(5));
    std::string part;
    while (std::getline(in, part, ',')) {
      try {
        n.push_back(std::stoi(part));
      } catch (const std::exception&) {
        return false;
      }
    }
    if (n.size() != 6) return false;
    ip = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
         std::to_string(n[3]);
    // The port comes as high and low byte: "PORT 127,0,0,1,195,80" gives 195 * 256 + 80 = 50000.
    port = n[4] * 256 + n[5];
    version = Id_IPv4;
    return true;
  }
  if (StartsWithNoCase(line, "EPRT ") && line.size() > 6) {
    const char delim = line[5];
    std::vector<std::string> fields;
    std::string rest = line.substr(6);
    size_t pos;
    while ((pos = rest.find(delim)) != std::string::npos) {
      fields.push_back(rest.substr(0, pos));
      rest = rest.substr(pos + 1);
    }
    if (fields.size() != 3) return false;
    version = fields[0] == "2" ? Id_IPv6 : Id_IPv4;
    ip = fields[1];
    try {
      port = std::stoi(fields[2]);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// ---- Steps ----

std::string Step::Describe() const {
  // These texts go into failure messages, which is why SendData gives the size of its payload and
  // not the bytes.
  switch (kind) {
    case Kind::Send:
      return "Send(\"" + text + "\")";
    case Kind::SendWithDataPort:
      return "SendWithDataPort";
    case Kind::Expect:
      return "Expect(\"" + text + "\")";
    case Kind::ExpectPrefix:
      return "ExpectPrefix(\"" + text + "\")";
    case Kind::Reply:
      return "Reply(\"" + text + "\", \"" + reply + "\")";
    case Kind::Delay:
      return "Delay(" + std::to_string(ms) + ")";
    case Kind::Close:
      return "Close";
    case Kind::Reset:
      return "Reset";
    case Kind::ExpectClosed:
      return "ExpectClosed";
    case Kind::AcceptControl:
      return "AcceptControl";
    case Kind::OpenPassiveListener:
      return "OpenPassiveListener";
    case Kind::AcceptData:
      return "AcceptData";
    case Kind::ConnectBack:
      return "ConnectBack";
    case Kind::SendData:
      return "SendData(" + std::to_string(text.size()) + " bytes)";
    case Kind::CloseData:
      return "CloseData";
    case Kind::ResetData:
      return "ResetData";
    case Kind::ExpectDataClosed:
      return "ExpectDataClosed";
    case Kind::Serve:
      return "Serve";
  }
  return "?";
}

Step Send(std::string bytes) { return Make(Step::Kind::Send, std::move(bytes)); }
// `build` is called when the step runs, not when the script is written, because the data port is
// known only after a listener has been bound.
Step SendWithDataPort(std::function<std::string(int)> build) {
  Step s = Make(Step::Kind::SendWithDataPort);
  s.build = std::move(build);
  return s;
}
Step Expect(std::string line) { return Make(Step::Kind::Expect, std::move(line)); }
Step ExpectPrefix(std::string prefix) { return Make(Step::Kind::ExpectPrefix, std::move(prefix)); }
// The reply gets its CR LF here if it has no line end, whereas Send() passes its bytes on exactly
// as given.
Step Reply(std::string command, std::string replyText) {
  Step s = Make(Step::Kind::Reply, std::move(command));
  s.reply = WithLineEnd(std::move(replyText));
  return s;
}
Step Delay(int ms) {
  Step s = Make(Step::Kind::Delay);
  s.ms = ms;
  return s;
}
Step Close() { return Make(Step::Kind::Close); }
Step Reset() { return Make(Step::Kind::Reset); }
Step ExpectClosed() { return Make(Step::Kind::ExpectClosed); }
Step AcceptControl() { return Make(Step::Kind::AcceptControl); }
Step Serve(std::function<std::string(const std::string&)> responder) {
  Step s = Make(Step::Kind::Serve);
  s.responder = std::move(responder);
  return s;
}
// The first entry whose key begins the line wins, whatever the case, so a longer key must stand
// before a shorter one that it starts with: "LIST" ahead of "LIST -a" would hide the latter. The
// lambda owns the table and the fallback, so the step may outlive the caller's variables.
Step ServeTable(std::vector<std::pair<std::string, std::string>> table, std::string fallback) {
  return Serve([table = std::move(table), fallback = std::move(fallback)](const std::string& line) {
    for (const auto& [key, answer] : table) {
      if (StartsWithNoCase(line, key)) return answer;
    }
    return fallback;
  });
}
Step OpenPassiveListener() { return Make(Step::Kind::OpenPassiveListener); }
Step Send227() {
  return SendWithDataPort([](int port) { return PasvReplyText(port) + "\r\n"; });
}
Step Send229() {
  return SendWithDataPort([](int port) { return EpsvReplyText(port) + "\r\n"; });
}
Step AcceptData() { return Make(Step::Kind::AcceptData); }
Step ConnectBack() { return Make(Step::Kind::ConnectBack); }
Step SendData(std::string bytes, bool tolerateClose) {
  Step s = Make(Step::Kind::SendData, std::move(bytes));
  s.tolerateClose = tolerateClose;
  return s;
}
Step CloseData() { return Make(Step::Kind::CloseData); }
Step ResetData() { return Make(Step::Kind::ResetData); }
Step ExpectDataClosed() { return Make(Step::Kind::ExpectDataClosed); }

// The reverse of the PORT arithmetic: port 50000 gives 50000 / 256 = 195 and 50000 % 256 = 80, so
// the reply ends in "(127,0,0,1,195,80).". The address is fixed to IPv4 loopback.
std::string PasvReplyText(int dataPort) {
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort / 256) + "," +
         std::to_string(dataPort % 256) + ").";
}

// This form carries no address, only the port, so it also suits a server on ::1.
std::string EpsvReplyText(int dataPort) {
  return "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)";
}

Script& Script::Then(const Script& more) {
  steps.insert(steps.end(), more.steps.begin(), more.steps.end());
  return *this;
}

// The left script is taken by value, so only the copy is extended and both operands stay as they
// were.
Script operator+(Script a, const Script& b) { return std::move(a.Then(b)); }

// Each line that is not blank becomes one step: "S: 220 Ready" turns into Send("220 Ready\r\n")
// and "C: USER u" into Expect("USER u"), without a line end because ReadLine strips it. Leading
// spaces and tabs are dropped so that the text can be indented in a test. Any other line throws
// std::invalid_argument while the script is being built.
Script Conversation(const std::string& text) {
  Script script;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("S:", 0) == 0 || line.rfind("C:", 0) == 0) {
      std::string body = line.substr(2);
      // Just one space belongs to the marker; further ones are part of the text.
      if (!body.empty() && body[0] == ' ') body.erase(0, 1);
      script.steps.push_back(line[0] == 'S' ? Send(body + "\r\n") : Expect(body));
    } else {
      throw std::invalid_argument("conversation line is neither \"S: \" nor \"C: \": " + line);
    }
  }
  return script;
}

// ---- Server ----

ScriptedFtpServer::ScriptedFtpServer(Script script, ServerOptions options)
    : script_(std::move(script)), options_(options), host_(options.ipv6 ? "::1" : "127.0.0.1") {
  // Binding and listening come before the thread starts, so port_ is set once the constructor
  // returns and a client may connect at once, even if the thread has not reached its accept yet.
  listener_.Bind(host_, 0, options_.ipv6 ? Id_IPv6 : Id_IPv4);
  listener_.Listen(4);
  port_ = listener_.LocalPort();
  thread_ = std::thread([this] { Run(); });
}

// Stops the thread without waiting for the script; after an earlier Finish() this only fetches the
// stored result. The join inside is essential, since destroying a joinable std::thread ends the
// program. Exceptions must not leave a destructor.
ScriptedFtpServer::~ScriptedFtpServer() {
  try {
    Finish(0);
  } catch (...) {
  }
}

// Returns a copy made under the lock, because the server thread may append while the test reads.
std::vector<std::string> ScriptedFtpServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::string ScriptedFtpServer::DataReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataReceived_;
}

std::vector<std::string> ScriptedFtpServer::Failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

// The wait also ends when the script is over, so a script that failed early does not cost the
// whole timeout. The count is therefore checked again: false means either too little time or an
// early end. Accepting the first connection is not counted as a step.
bool ScriptedFtpServer::WaitForSteps(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
               [&] { return stepsDone_ >= count || scriptDone_; });
  return stepsDone_ >= count;
}

// Waits for the script's end, stops and joins the thread, and returns the recorded failures joined
// by line feeds; an empty string means there were none. The result is kept, so a repeated call
// returns the same text at once.
std::string ScriptedFtpServer::Finish(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_) return finishResult_;
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return scriptDone_; })) {
    // The number of finished steps is also the index of the current one: with 2 done, steps[2] is
    // running and is reported as step 3.
    const size_t at = stepsDone_;
    failures_.push_back("script did not run to its end within " + std::to_string(timeoutMs) +
                        " ms (waiting in step " + std::to_string(at + 1) + ": " +
                        (at < script_.steps.size() ? script_.steps[at].Describe() : std::string("accept")) +
                        ")");
  }
  stop_ = true;
  // Every wait of the thread is sliced, so it ends promptly; only a send into a client that reads
  // nothing can block, and shutting the sockets down wakes it.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return threadExited_; })) {
    // mutex_ is released before ShutdownAll() takes socketsMutex_, so the two are not held
    // together. The thread also needs mutex_ to record failures and to set threadExited_.
    lock.unlock();
    ShutdownAll();
    lock.lock();
  }
  // The thread locks mutex_ on its way out, so joining while holding it would deadlock.
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  lock.lock();
  finished_ = true;
  std::string result;
  // Collected only after the join, so failures recorded while the thread was idling or stopping
  // are included.
  for (const std::string& f : failures_) result += (result.empty() ? "" : "\n") + f;
  finishResult_ = result;
  return finishResult_;
}

// Runs on the thread that called Finish(), so it shuts the sockets down but leaves closing them to
// the server thread. socketsMutex_ keeps that thread from replacing or closing a socket in
// between.
void ScriptedFtpServer::ShutdownAll() {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  if (control_.socket.IsOpen()) control_.socket.Shutdown();
  if (data_.socket.IsOpen()) data_.socket.Shutdown();
}

void ScriptedFtpServer::RecordCommand(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(line);
}

void ScriptedFtpServer::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(message);
}

// Body of the server thread: it takes the first connection if asked to, then runs the steps in
// order until one returns false. It announces scriptDone_ when the steps are over and
// threadExited_ as its last act, and Finish() waits for the two in that order.
void ScriptedFtpServer::Run() {
  bool ok = true;
  if (options_.acceptOnStart) ok = AcceptInto(listener_, control_.socket, "control");
  for (size_t i = 0; ok && i < script_.steps.size(); ++i) {
    ok = RunStep(script_.steps[i], i);
    if (ok) {
      std::lock_guard<std::mutex> lock(mutex_);
      stepsDone_ = i + 1;
      cv_.notify_all();
    }
  }
  // After a failure the client is cut off at once, so it sees a closed connection instead of
  // waiting for a reply that the script will not send.
  if (!ok) {
    CloseGracefully(data_);
    CloseGracefully(control_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scriptDone_ = true;
    cv_.notify_all();
  }
  if (ok) Idle();
  {
    // The sockets are closed under socketsMutex_ because ShutdownAll() may be looking at them at
    // this moment.
    std::lock_guard<std::mutex> lock(socketsMutex_);
    data_.socket.Close();
    control_.socket.Close();
    dataListener_.Close();
    listener_.Close();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  threadExited_ = true;
  cv_.notify_all();
}

void ScriptedFtpServer::Idle() {
  // The script is over: the connection stays open until Finish(); anything the client still sends
  // was not in the script.
  while (!stop_ && control_.socket.IsOpen()) {
    std::string line, error;
    ReadResult r = ReadLine(control_, line, error);
    // A timeout is no failure here: it falls through both branches and the loop starts another
    // read.
    if (r == ReadResult::Line) {
      Fail("unexpected command after the script's end: \"" + line + "\"");
    } else if (r == ReadResult::Closed || r == ReadResult::Error) {
      // Closing the socket is what ends the loop, through IsOpen().
      CloseGracefully(control_);
    }
  }
}

// Waits up to the step timeout for a connection. A timeout or an exception is recorded as a
// failure; a stop returns false silently.
bool ScriptedFtpServer::AcceptInto(net::Socket& listener, net::Socket& target, const char* what) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.stepTimeoutMs);
  try {
    for (;;) {
      if (stop_) return false;
      const int left = RemainingMs(deadline);
      if (left == 0) {
        Fail(std::string("no ") + what + " connection within " + std::to_string(options_.stepTimeoutMs) +
             " ms");
        return false;
      }
      if (listener.WaitReadable(net::Deadline::After(std::chrono::milliseconds(std::min(left, kSliceMs))))) {
        net::Socket accepted = listener.Accept();
        // The lock covers only the move into `target`, not the waiting, so ShutdownAll() is not
        // held up by an accept.
        std::lock_guard<std::mutex> lock(socketsMutex_);
        target = std::move(accepted);
        return true;
      }
    }
  } catch (const std::exception& e) {
    Fail(std::string("accepting the ") + what + " connection failed: " + e.what());
    return false;
  }
}

// Returns the next line without its line end. Bytes behind the LF stay in conn.in for the next
// call, so commands sent together are still read one by one. The buffer is searched before the
// stop flag, socket and deadline are looked at, so a complete line already received is delivered
// even then. Every line returned is also recorded for Commands(), expected or not.
ScriptedFtpServer::ReadResult ScriptedFtpServer::ReadLine(Conn& conn, std::string& line, std::string& error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.stepTimeoutMs);
  char buffer[65536];
  size_t searched = 0;
  for (;;) {
    const size_t lf = conn.in.find('\n', searched);
    if (lf != std::string::npos) {
      std::string raw = conn.in.substr(0, lf);
      conn.in.erase(0, lf + 1);
      const bool crlf = !raw.empty() && raw.back() == '\r';
      if (crlf) raw.pop_back();
      line = raw;
      RecordCommand(line);
      // A bare LF is recorded as a failure, but the line is still handed on, so the script
      // continues and the fault shows up in the result of Finish().
      if (!crlf) Fail("command line not ended by CR LF: \"" + line + "\"");
      return ReadResult::Line;
    }
    // The next search starts behind the bytes already looked at, so a long line arriving in pieces
    // is not scanned again from its start.
    searched = conn.in.size();
    if (conn.in.size() > kMaxCommandLine) {
      error = "command line longer than " + std::to_string(kMaxCommandLine) + " bytes";
      return ReadResult::Error;
    }
    if (stop_) return ReadResult::Stopped;
    if (!conn.socket.IsOpen()) return ReadResult::Closed;
    const int left = RemainingMs(deadline);
    if (left == 0) return ReadResult::TimedOut;
    try {
      if (!conn.socket.WaitReadable(
              net::Deadline::After(std::chrono::milliseconds(std::min(left, kSliceMs)))))
        continue;
      const size_t n = conn.socket.Receive(buffer, sizeof buffer);
      if (n == 0) return ReadResult::Closed;
      conn.in.append(buffer, n);
    } catch (const std::exception& e) {
      error = e.what();
      return ReadResult::Error;
    }
  }
}

// Collects raw bytes until the peer closes. The deadline is set once, so it limits the whole
// transfer and not the gap between two receives. Without a sink the bytes go to conn.in.
ScriptedFtpServer::ReadResult ScriptedFtpServer::ReadUntilClosed(Conn& conn, std::string* sink,
                                                                 std::string& error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.stepTimeoutMs);
  char buffer[65536];
  for (;;) {
    if (stop_) return ReadResult::Stopped;
    if (!conn.socket.IsOpen()) return ReadResult::Closed;
    const int left = RemainingMs(deadline);
    if (left == 0) return ReadResult::TimedOut;
    try {
      if (!conn.socket.WaitReadable(
              net::Deadline::After(std::chrono::milliseconds(std::min(left, kSliceMs)))))
        continue;
      const size_t n = conn.socket.Receive(buffer, sizeof buffer);
      if (n == 0) return ReadResult::Closed;
      if (sink) {
        // The sink is read by DataReceived() on the test's thread, hence the lock for each append.
        std::lock_guard<std::mutex> lock(mutex_);
        sink->append(buffer, n);
      } else {
        conn.in.append(buffer, n);
      }
    } catch (const EIdSocketError&) {
      return ReadResult::Closed;  // a reset is a close too
    } catch (const std::exception& e) {
      error = e.what();
      return ReadResult::Error;
    }
  }
}

// Unlike the reads, this has no step deadline: it ends when all bytes are sent, when stop_ is set
// or when Send throws. A partial send continues at the first byte not yet taken.
bool ScriptedFtpServer::SendAll(net::Socket& socket, const std::string& bytes, std::string& error) {
  try {
    size_t done = 0;
    while (done < bytes.size()) {
      if (stop_) {
        error = "stopped";
        return false;
      }
      // Waits in slices, so a stop is seen and a reset peer fails the send on every system.
      done += socket.Send(bytes.data() + done, bytes.size() - done,
                          net::Deadline::After(std::chrono::milliseconds(kSliceMs)));
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

void ScriptedFtpServer::CloseGracefully(Conn& conn) {
  // Unread bytes at close would make the system send a reset instead of a close: take them in first.
  try {
    char buffer[4096];
    while (conn.socket.IsOpen() && conn.socket.WaitReadable(net::Deadline::Poll())) {
      if (conn.socket.Receive(buffer, sizeof buffer) == 0) break;
    }
  } catch (const std::exception&) {
  }
  // Locked only after the draining above. The input buffer is cleared as well, so that leftovers
  // of this connection are not read as commands of the next one accepted into the same Conn.
  std::lock_guard<std::mutex> lock(socketsMutex_);
  conn.socket.Close();
  conn.in.clear();
}

// The option must be set before Close(), as it decides how that close ends the connection. If
// setting it throws, the socket is still closed, in the ordinary way.
void ScriptedFtpServer::CloseAbortively(Conn& conn) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  if (conn.socket.IsOpen()) {
    try {
      conn.socket.SetAbortiveClose();
    } catch (const std::exception&) {
    }
  }
  conn.socket.Close();
  conn.in.clear();
}

// Returns true to go on with the next step and false to end the script. The index is used only for
// messages, counted from 1.
bool ScriptedFtpServer::RunStep(const Step& step, size_t index) {
  const std::string where = "step " + std::to_string(index + 1) + " " + step.Describe() + ": ";
  std::string error;
  auto expectLine = [&](const std::string& wanted, bool prefix) {
    std::string line;
    switch (ReadLine(control_, line, error)) {
      case ReadResult::Line:
        // Both comparisons respect case: "user u" does not satisfy Expect("USER u"). Searching
        // backwards from position 0 can match only at the start of the line, which makes it a
        // prefix test.
        if (prefix ? line.rfind(wanted, 0) == 0 : line == wanted) return true;
        Fail(where + "received \"" + line + "\"");
        return false;
      case ReadResult::Closed:
        Fail(where + "the client closed the connection");
        return false;
      case ReadResult::TimedOut:
        Fail(where + "no command line in time");
        return false;
      case ReadResult::Stopped:
        Fail(where + "stopped");
        return false;
      case ReadResult::Error:
        Fail(where + error);
        return false;
    }
    return false;
  };
  auto send = [&](net::Socket& socket, const std::string& bytes) {
    if (SendAll(socket, bytes, error)) return true;
    Fail(where + "send failed: " + error);
    return false;
  };

  switch (step.kind) {
    case Step::Kind::Send:
      return send(control_.socket, step.text);
    case Step::Kind::SendWithDataPort:
      // Uses the port of the latest OpenPassiveListener step, so that step has to come earlier in
      // the script.
      return send(control_.socket, step.build(dataPort_.load()));
    case Step::Kind::Expect:
      return expectLine(step.text, false);
    case Step::Kind::ExpectPrefix:
      return expectLine(step.text, true);
    case Step::Kind::Reply:
      return expectLine(step.text, false) && send(control_.socket, step.reply);
    case Step::Kind::Delay: {
      const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
      while (!stop_ && Clock::now() < deadline) {
        // Sleeps at most 20 ms at a time, so a long delay does not hold up Finish().
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(RemainingMs(deadline), kSliceMs)));
      }
      return !stop_;
    }
    case Step::Kind::Close:
      CloseGracefully(control_);
      return true;
    case Step::Kind::Reset:
      CloseAbortively(control_);
      return true;
    case Step::Kind::ExpectClosed: {
      for (;;) {
        std::string line;
        const ReadResult r = ReadLine(control_, line, error);
        if (r == ReadResult::Line) {
          // The step keeps waiting after an unexpected command, with a fresh timeout for each
          // line. It can still succeed and let later steps run, while the recorded failure
          // remains.
          Fail(where + "unexpected command \"" + line + "\"");
          continue;
        }
        // A reset from the client is a close as well.
        if (r == ReadResult::Closed || r == ReadResult::Error) {
          CloseGracefully(control_);
          return true;
        }
        if (r == ReadResult::TimedOut) Fail(where + "the client did not close the connection");
        return false;
      }
    }
    case Step::Kind::AcceptControl:
      // Ends the previous control connection and drops its buffered input first. listener_ stays
      // open during the script, so a client can reconnect to the same port.
      CloseGracefully(control_);
      return AcceptInto(listener_, control_.socket, "control");
    case Step::Kind::OpenPassiveListener: {
      try {
        // Set up in a local socket, so an exception leaves the earlier dataListener_ and dataPort_
        // untouched. It is listening before a later step sends the port, so the client may connect
        // before AcceptData runs.
        net::Socket listener;
        listener.Bind(host_, 0, options_.ipv6 ? Id_IPv6 : Id_IPv4);
        listener.Listen(1);
        dataPort_ = listener.LocalPort();
        std::lock_guard<std::mutex> lock(socketsMutex_);
        dataListener_ = std::move(listener);
        return true;
      } catch (const std::exception& e) {
        Fail(where + e.what());
        return false;
      }
    }
    case Step::Kind::AcceptData: {
      CloseGracefully(data_);
      const bool ok = AcceptInto(dataListener_, data_.socket, "data");
      std::lock_guard<std::mutex> lock(socketsMutex_);
      // A passive listener serves one connection and is closed even if the accept failed; the next
      // passive transfer needs its own OpenPassiveListener step.
      dataListener_.Close();
      return ok;
    }
    case Step::Kind::ConnectBack: {
      // The address comes from the last command recorded, so no other command may be read between
      // PORT or EPRT and this step. Sending a reply in between does no harm.
      const std::vector<std::string> commands = Commands();
      std::string ip;
      int port = 0;
      TIdIPVersion version = Id_IPv4;
      if (commands.empty() || !ParseActiveAddress(commands.back(), ip, port, version)) {
        Fail(where + "the last command line is no PORT / EPRT: \"" +
             (commands.empty() ? "" : commands.back()) + "\"");
        return false;
      }
      try {
        net::Socket socket;
        socket.Connect(ip, static_cast<uint16_t>(port), version,
                       net::Deadline::After(std::chrono::milliseconds(options_.stepTimeoutMs)));
        // Must run before the lock below: CloseGracefully() takes socketsMutex_ itself, and a
        // std::mutex cannot be locked twice by one thread.
        CloseGracefully(data_);
        std::lock_guard<std::mutex> lock(socketsMutex_);
        data_.socket = std::move(socket);
        return true;
      } catch (const std::exception& e) {
        Fail(where + "connect to " + ip + " port " + std::to_string(port) + " failed: " + e.what());
        return false;
      }
    }
    case Step::Kind::SendData:
      if (SendAll(data_.socket, step.text, error)) return true;
      // For clients that break off a download on purpose: a send error then counts as success, but
      // not when the send ended because of Finish().
      if (step.tolerateClose && !stop_) return true;
      Fail(where + "send failed: " + error);
      return false;
    case Step::Kind::CloseData:
      CloseGracefully(data_);
      return true;
    case Step::Kind::ResetData:
      CloseAbortively(data_);
      return true;
    case Step::Kind::ExpectDataClosed: {
      // The bytes are appended to dataReceived_, so uploads over several data connections follow
      // one another in DataReceived().
      const ReadResult r = ReadUntilClosed(data_, &dataReceived_, error);
      if (r == ReadResult::Closed) {
        CloseGracefully(data_);
        return true;
      }
      Fail(where +
           (r == ReadResult::TimedOut ? std::string("the client did not close the data connection") : error));
      return false;
    }
    // Answers commands through the responder until QUIT, the client's close or a step timeout
    // without a command line. All three count as success, so the script goes on with its next
    // step; a read error or a failed send ends it.
    case Step::Kind::Serve: {
      for (;;) {
        std::string line;
        const ReadResult r = ReadLine(control_, line, error);
        if (r != ReadResult::Line) {
          if (r == ReadResult::Closed) CloseGracefully(control_);
          if (r == ReadResult::Error) {
            Fail(where + error);
            return false;
          }
          return r != ReadResult::Stopped;
        }
        const std::string answer = step.responder(line);
        // An empty answer sends nothing, which lets a responder leave a command without a reply.
        if (!answer.empty() && !send(control_.socket, WithLineEnd(answer))) return false;
        // Prefix and length together mean the whole line is QUIT in any case; "QUIT now" is
        // answered like other commands. The answer has gone out before the connection is closed.
        if (StartsWithNoCase(line, "QUIT") && line.size() == 4) {
          CloseGracefully(control_);
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace ftptest
