// Real FTP servers, POSIX: vsftpd and pyftpdlib started with posix_spawn in their own process group,
// on a free loopback port, serving a temporary directory; ended by their process id.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/RealFtpServers.h"
#include "support/TestPaths.h"

namespace quarvel::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kDebianPython = "/usr/bin/python3";

// A port the system hands out now; another process may take it before the server binds it, so a start
// that fails is retried with a new port.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The inode of the socket listening on 127.0.0.1:port (/proc/net/tcp, state 0A), or "" when none is.
std::string ListeningSocketInode(int port) {
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (localAddress == local && state == "0A") return inode;
  }
  return "";
}

// Whether the socket listening on the port is the process's own. Tests run side by side, and a port
// handed out free may be bound by another test's server first: a connection test alone would take
// that server for ours.
bool ProcessListensOn(pid_t pid, int port) {
  const std::string inode = ListeningSocketInode(port);
  if (inode.empty()) return false;
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError).string() == wanted) return true;
  }
  return false;
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFileText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The template's text with each @NAME@ replaced by its value; empty when the template cannot be read.
std::string FromTemplate(const fs::path& file,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = ReadFileText(file);
  for (const auto& [name, value] : values) {
    const std::string key = "@" + name + "@";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// The server programs and configurations kept as files beside the tests (scripts/lib/tls-test-servers
// runs the same ones for the Windows tests).

// pyftpdlib, anonymous and read-only. argv: port root none|explicit [cert key]
const std::string kPyftpdlibServer = std::string(TestServersDir()) + "/pyftpdlib_server.py";
// The server of RealFtpServerKind::MiniFtps. argv: port root cert key
const std::string kMiniFtps = std::string(TestServersDir()) + "/mini_ftps.py";
// Caps the protocol at TLS 1.2 (as OPENSSL_CONF of the server).
const std::string kOpenSslTls12Only = std::string(TestServersDir()) + "/openssl-tls12-only.cnf";
// vsftpd's configuration, and the lines added for TLS; the words between @ signs are filled in.
const std::string kVsftpdConfig = std::string(TestServersDir()) + "/vsftpd.conf.in";
const std::string kVsftpdTlsConfig = std::string(TestServersDir()) + "/vsftpd-tls.conf.in";

std::string VsftpdConfig(const fs::path& dir, const std::string& root, int port,
                         const RealFtpServerOptions& options) {
  std::string config = FromTemplate(kVsftpdConfig, {{"PORT", std::to_string(port)},
                                                    {"ROOT", root},
                                                    {"EMPTY_DIR", (dir / "empty").string()},
                                                    {"LOG_FILE", (dir / "vsftpd.log").string()}});
  if (options.tls == RealFtpTls::None || config.empty()) return config;
  const std::string tls =
      FromTemplate(kVsftpdTlsConfig, {{"CERT_FILE", options.certFile},
                                      {"KEY_FILE", options.keyFile},
                                      {"REQUIRE_SSL_REUSE", options.requireSessionReuse ? "YES" : "NO"},
                                      {"IMPLICIT_SSL", options.tls == RealFtpTls::Implicit ? "YES" : "NO"}});
  return tls.empty() ? std::string() : config + tls;
}

}  // namespace

struct RealFtpServer::Impl {
  RealFtpServerKind kind = RealFtpServerKind::Vsftpd;
  RealFtpServerOptions options;
  bool available = false;
  std::string reason;
  fs::path dir;  // the temporary directory holding everything below
  std::string root;
  int port = 0;
  pid_t pid = -1;
  fs::path openSslConf;  // set for the server's OpenSSL when not empty

  // Starts the process with its output in `log`; returns false (with reason) when it cannot.
  bool Spawn(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group: the session processes a server forks are ended with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A small fixed environment: the Python on PATH is not Debian's, and its variables must not leak in.
    const std::string home = "HOME=" + dir.string();
    std::vector<std::string> envStrings = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", home};
    if (!openSslConf.empty()) envStrings.push_back("OPENSSL_CONF=" + openSslConf.string());
    std::vector<char*> env;
    for (auto& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid = -1;
      reason = "cannot start " + argv[0] + ": " + std::strerror(rc);
      return false;
    }
    return true;
  }

  // Waits until the port accepts, the process ends, or the deadline passes.
  bool WaitUntilListening(const fs::path& log) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        reason = "server ended at start: " + ReadFileText(log);
        return false;
      }
      if (ProcessListensOn(pid, port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reason = "server did not accept connections within 10 s: " + ReadFileText(log);
    Stop();
    return false;
  }

  void Stop() {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    // Wait for the leader without reaping it (WNOWAIT): while it is an unreaped zombie its process group
    // id cannot be reused, so the group kill below reaches only processes this server started.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    siginfo_t info{};
    while (true) {
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid) {
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);  // the leader if still running, and session processes that outlived it
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  bool StartOnce() {
    port = FreeLoopbackPort();
    if (port == 0) {
      reason = "no free loopback port";
      return false;
    }
    const fs::path log = dir / "server.log";
    std::vector<std::string> argv;
    if (kind == RealFtpServerKind::Vsftpd) {
      const fs::path config = dir / "vsftpd.conf";
      const std::string text = VsftpdConfig(dir, root, port, options);
      if (text.empty()) {
        reason = std::string("cannot read vsftpd's configuration templates in ") + TestServersDir();
        return false;
      }
      if (!WriteFileText(config, text)) {
        reason = "cannot write " + config.string();
        return false;
      }
      argv = {kVsftpd, config.string()};
      if (options.tls12Only) openSslConf = kOpenSslTls12Only;
    } else if (kind == RealFtpServerKind::MiniFtps) {
      argv = {kDebianPython, kMiniFtps, std::to_string(port), root, options.certFile, options.keyFile};
    } else if (options.tls != RealFtpTls::None) {
      argv = {kDebianPython, kPyftpdlibServer, std::to_string(port), root,
              "explicit",    options.certFile, options.keyFile};
    } else {
      argv = {kDebianPython, kPyftpdlibServer, std::to_string(port), root, "none"};
    }
    return Spawn(argv, log) && WaitUntilListening(log);
  }
};

RealFtpServer::RealFtpServer(RealFtpServerKind kind, RealFtpServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.kind = kind;
  s.options = std::move(options);
  const bool tlsSupported = s.options.tls == RealFtpTls::None       ? kind != RealFtpServerKind::MiniFtps
                            : s.options.tls == RealFtpTls::Implicit ? kind == RealFtpServerKind::Vsftpd
                                                                    : true;
  if (!tlsSupported) {
    s.reason = Name() + " does not serve in this TLS mode";
    return;
  }
  const char* program = kind == RealFtpServerKind::Vsftpd ? kVsftpd : kDebianPython;
  if (::access(program, X_OK) != 0) {
    s.reason = std::string(program) + " is not installed";
    return;
  }
  char pattern[] = "/tmp/quarvel-ftp-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    s.reason = std::string("cannot create a temporary directory: ") + std::strerror(errno);
    return;
  }
  s.dir = pattern;
  std::error_code ec;
  fs::create_directories(s.dir / "root", ec);
  fs::create_directories(s.dir / "empty", ec);  // vsftpd's secure_chroot_dir must exist
  ::chmod(s.dir.c_str(), 0755);
  ::chmod((s.dir / "root").c_str(), 0755);
  s.root = (s.dir / "root").string();
  for (int attempt = 0; attempt < 3 && !s.available; ++attempt) {
    s.available = s.StartOnce();
  }
}

RealFtpServer::~RealFtpServer() {
  impl_->Stop();
  if (!impl_->dir.empty()) {
    std::error_code ec;
    fs::remove_all(impl_->dir, ec);
  }
}

bool RealFtpServer::Available() const { return impl_->available; }
const std::string& RealFtpServer::Reason() const { return impl_->reason; }
RealFtpServerKind RealFtpServer::Kind() const { return impl_->kind; }
int RealFtpServer::Port() const { return impl_->port; }
const std::string& RealFtpServer::Root() const { return impl_->root; }

void RealFtpServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
  const fs::path path = fs::path(impl_->root) / relativePath;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  WriteFileText(path, bytes);
}

}  // namespace quarvel::test
