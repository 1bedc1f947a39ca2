// TLS test servers, POSIX: scripts/lib/tls-test-servers starts them once per test program (making the
// certificates takes a moment) and ends them, by their process ids, when the program exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/TestPaths.h"
#include "support/TlsTestServer.h"

// Starts the servers through the script once, for the first TlsTestServer, and serves later ones
// from the same result. SharedServers keeps that result in a function-local static: its
// constructor runs the script's start command and parses the env file found afterwards, its
// destructor runs stop at program exit. Each TlsTestServer only copies ports and paths out of that
// map, so all of them share the servers and the directory PutFile writes to. A failed start or a
// missing variable ends up as text in reason_.
extern char** environ;

namespace quarvel::test {

namespace {

// Runs the script with `args`; its output goes to `log`. Returns its exit status (-1: not started).
int RunScript(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv = {TestServersScript()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The strings must be complete before their addresses are taken: growing argv afterwards could
  // leave the pointers dangling. posix_spawn needs the list closed by a null pointer.
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Stderr joins stdout in the log, so this must come after the action that opens descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A child killed by a signal has no exit status and counts as -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script writes paths as a Windows program under wine sees them (Z:\...).
std::string UnixPath(std::string path) {
  // Z:\tmp\q becomes /tmp/q; a path without the prefix only has its backslashes turned.
  if (path.compare(0, 2, "Z:") == 0) path.erase(0, 2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

struct Servers {
  std::string dir;
  std::string reason;
  std::map<std::string, std::string> env;

  Servers() {
    char pattern[] = "/tmp/quarvel-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      reason = "cannot create a temporary directory";
      return;
    }
    const std::string base = pattern;
    // Set before the start, so the destructor runs stop even after a start that failed.
    dir = base + "/servers";
    const std::string log = base + "/start.log";
    if (RunScript({"start", dir, "tls"}, log) != 0) {
      reason = "the TLS test servers did not start: " + ReadText(log);
      return;
    }
    // Lines "export NAME=value" (value possibly in single quotes).
    std::istringstream lines(ReadText(dir + "/env"));
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      // For "export A='b'" eq is 8: the name is the one character from 7, the value 'b' loses its
      // quotes below. The prefix holds no '=', so eq - 7 cannot go below zero.
      if (line.compare(0, 7, "export ") != 0 || eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
      env[line.substr(7, eq - 7)] = value;
    }
  }

  ~Servers() {
    if (dir.empty()) return;
    const std::string base = dir.substr(0, dir.rfind('/'));
    RunScript({"stop", dir}, base + "/stop.log");
    // The logs must go first, since rmdir removes only an empty directory.
    std::remove((base + "/start.log").c_str());
    std::remove((base + "/stop.log").c_str());
    ::rmdir(base.c_str());
  }

  std::string Get(const std::string& name) const {
    const auto it = env.find(name);
    return it != env.end() ? it->second : std::string();
  }
};

const Servers& SharedServers() {
  static const Servers servers;
  return servers;
}

}  // namespace

TlsTestServer::TlsTestServer() {
  const Servers& s = SharedServers();
  reason_ = s.reason;
  if (!reason_.empty()) return;
  port_ = std::atoi(s.Get("QUARVEL_TLS_TEST_PORT").c_str());
  expiredPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_EXPIRED_PORT").c_str());
  oldPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_OLD_PORT").c_str());
  chainedPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_CHAINED_PORT").c_str());
  cnOnlyPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_CN_ONLY_PORT").c_str());
  weakCipherPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_WEAK_CIPHER_PORT").c_str());
  renegotiatingPort_ = std::atoi(s.Get("QUARVEL_TLS_TEST_RENEGOTIATING_PORT").c_str());
  caFile_ = UnixPath(s.Get("QUARVEL_TEST_CERTS_DIR"));
  // An empty directory must stay empty: "/ca.pem" would pass the check below.
  if (!caFile_.empty()) caFile_ += "/ca.pem";
  pin_ = s.Get("QUARVEL_TEST_CERT_LOCALHOST_PIN");
  root_ = UnixPath(s.Get("QUARVEL_TLS_TEST_ROOT"));
  // atoi turns a missing variable's empty string into 0, so this catches absent ports too.
  if (port_ <= 0 || expiredPort_ <= 0 || oldPort_ <= 0 || chainedPort_ <= 0 || cnOnlyPort_ <= 0 ||
      weakCipherPort_ <= 0 || renegotiatingPort_ <= 0 || caFile_.empty() || pin_.empty() || root_.empty())
    reason_ = "incomplete TLS test server environment";
}

// Ends no server: they belong to the static in SharedServers.
TlsTestServer::~TlsTestServer() = default;

void TlsTestServer::PutFile(const std::string& name, const std::string& bytes) const {
  std::ofstream file(root_ + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarvel::test
