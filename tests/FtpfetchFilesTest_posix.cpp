// ftpfetch's local file as a process sees it from outside: killed or interrupted at any moment, on a
// failing or full disk, the local file is the old one or the new one, never a part, and nothing else
// is left beside it. Faults come from a preloaded library (tests/faultshim) that fails the system calls
// on the test's folder; the order of the calls is checked with strace where it is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FtpfetchRun.h"
#include "platform/rtl/Classes.h"
#include "support/RandomBytes.h"
#include "support/RealFtpServers.h"

extern char** environ;

using namespace ftptest;

namespace {

namespace fs = std::filesystem;

std::string Folder(const TempDir& dir) {
  std::string folder = dir.File("");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A child ftpfetch that the test may signal: stderr goes to a file outside the folder under test.
class FtpfetchChild {
 public:
  FtpfetchChild(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : errPath_(errDir_.File("stderr")) {
    std::vector<std::string> argv{quarvel::test::FtpfetchPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp{"FTP_PASSWORD=p", "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("FTP_", 0) != 0 && entry.rfind("NETRC=", 0) != 0 &&
          entry.rfind("ASAN_OPTIONS=", 0) != 0)
        envp.push_back(entry);
    }
    envp.insert(envp.end(), env.begin(), env.end());
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<char*> e;
    for (std::string& s : envp) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~FtpfetchChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  FtpfetchChild(const FtpfetchChild&) = delete;
  FtpfetchChild& operator=(const FtpfetchChild&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The wait status once it has ended (bounded: a hang is killed and reported as such).
  int Wait(int timeoutMs = 60000) {
    if (status_) return *status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "ftpfetch did not end";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status_ = status;
    return status;
  }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  TempDir errDir_;
  std::string errPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The largest size of a file in `folder` that `pid` holds open (an unnamed one included).
int64_t BytesHeldBy(pid_t pid, const std::string& folder) {
  int64_t most = -1;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError || target.rfind(folder + "/", 0) != 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      most = std::max<int64_t>(most, st.st_size);
  }
  return most;
}

// Waits (bounded) until the child holds a file of at least `bytes` in `folder`.
bool WaitUntilHolding(const FtpfetchChild& child, const std::string& folder, int64_t bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (BytesHeldBy(child.Pid(), folder) >= bytes) return true;
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(child.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
      return false;  // it ended (and is left for Wait to collect)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A retrieval that sends `sent` bytes of a file announced as `size` bytes, then waits for the client
// to close the data connection: the download stays under way until the test ends it.
Script StalledScript(const std::string& sent, size_t size) {
  return Script{OpenPassiveListener()} + LoginScript() +
         Script{Reply("SIZE f", "213 " + std::to_string(size)),
                Expect("PASV"),
                Send227(),
                Reply("RETR f", "150 Opening"),
                AcceptData(),
                SendData(sent, true),
                ExpectDataClosed()};
}

// A retrieval of `bytes` whose transfer the server then answers with `finalReply` (a 426 when the
// client cut it), with the goodbye the client may or may not send.
Script AnsweredScript(const std::string& bytes, const std::string& finalReply) {
  return Script{OpenPassiveListener()} + LoginScript() +
         Script{Reply("SIZE f", "213 " + std::to_string(bytes.size())),
                Expect("PASV"),
                Send227(),
                Reply("RETR f", "150 Opening"),
                AcceptData(),
                SendData(bytes, true),
                CloseData(),
                Send(finalReply + "\r\n"),
                Reply("QUIT", "221 Goodbye")};
}

std::string Quoted(const std::string& path) { return "\"" + rtl::ExpandFileName(path) + "\""; }

// Ctrl-C and a termination request end the download at once: exit 128 + the signal, the old file as it
// was, the new one gone; with unnamed new files and with named ones (a file system without them).
TEST(FtpfetchFilesTest, InterruptsEndCleanly) {
  struct Row {
    int signal;
    int exitCode;
    std::vector<std::string> env;
  };
  const std::string fault = std::string("LD_PRELOAD=") + QUARVEL_FILE_FAULTS;
  const std::vector<Row> rows{
      {SIGINT, 130, {}},
      {SIGTERM, 143, {}},
      {SIGINT, 130, {fault, "QUARVEL_FAULT=tmpfile:EOPNOTSUPP"}},
  };
  const std::string part(1 << 20, 'p');
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "signal " << row.signal << (row.env.empty() ? "" : ", named"));
    TempDir dir;
    WriteFile(dir.File("out"), "old");
    ScriptedFtpServer server(StalledScript(part, 4 * part.size()));
    std::vector<std::string> env = row.env;
    env.push_back("QUARVEL_FAULT_DIR=" + Folder(dir));
    FtpfetchChild child({"-o", dir.File("out"), Url(server, "f")}, env);
    ASSERT_TRUE(WaitUntilHolding(child, Folder(dir), static_cast<int64_t>(part.size()))) << child.Err();
    child.Signal(row.signal);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), row.exitCode) << child.Err();
    EXPECT_NE(child.Err().find("ftpfetch: interrupted"), std::string::npos) << child.Err();
    EXPECT_EQ(ReadFile(dir.File("out")), "old");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    server.Finish();
  }
}

// SIGKILL at several moments of a download (nothing can run then), each followed by a good run: the
// local file is the old or the new one after the kill and the new one after the good run, and nothing
// else is left, also where the new file had a name (a later run removes a dead run's file).
TEST(FtpfetchFilesTest, KilledAtAnyMomentThenAGoodRun) {
  enum class Moment { AtStart, AfterLogin, MidTransfer, AtTheEnd };
  struct Row {
    const char* what;
    Moment moment;
    bool named;
  };
  const std::vector<Row> rows{
      {"at start", Moment::AtStart, false},
      {"after login", Moment::AfterLogin, false},
      {"mid transfer", Moment::MidTransfer, false},
      {"at the end", Moment::AtTheEnd, false},
      {"mid transfer, named", Moment::MidTransfer, true},
      {"at the end, named", Moment::AtTheEnd, true},
  };
  const std::string fresh = RandomBytes(6 << 20, 19);
  const std::string old = "old";
  const std::string fault = std::string("LD_PRELOAD=") + QUARVEL_FILE_FAULTS;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    WriteFile(dir.File("out"), old);
    std::vector<std::string> env{"QUARVEL_FAULT_DIR=" + Folder(dir)};
    if (row.named) {
      env.push_back(fault);
      env.push_back("QUARVEL_FAULT=tmpfile:EOPNOTSUPP");
    }
    {
      const bool stall = row.moment == Moment::MidTransfer;
      ScriptedFtpServer server(stall ? StalledScript(fresh.substr(0, 2 << 20), fresh.size())
                                     : AnsweredScript(fresh, "226 Transfer complete"));
      FtpfetchChild child({"-o", dir.File("out"), Url(server, "f")}, env);
      const size_t loginSteps = (Script{OpenPassiveListener()} + LoginScript()).steps.size();
      switch (row.moment) {
        case Moment::AtStart:
          break;
        case Moment::AfterLogin:
          ASSERT_TRUE(server.WaitForSteps(loginSteps, 30000));
          break;
        case Moment::MidTransfer:
          ASSERT_TRUE(WaitUntilHolding(child, Folder(dir), 2 << 20)) << child.Err();
          break;
        case Moment::AtTheEnd:
          // The last bytes are sent: the client is between its final reply, its flush and the rename.
          ASSERT_TRUE(server.WaitForSteps(loginSteps + 6, 30000));
          break;
      }
      child.Signal(SIGKILL);
      child.Wait();
      const std::string now = ReadFile(dir.File("out"));
      EXPECT_TRUE(now == old || now == fresh) << now.size();
      server.Finish(3000);  // the script was cut where the kill came
    }
    ScriptedFtpServer server(RetrieveScript("f", fresh));
    const ProcessResult good =
        RunFtpfetch({"-o", dir.File("out"), Url(server, "f")}, Folder(dir), {"FTP_PASSWORD=p"}, 60000);
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_TRUE(ReadFile(dir.File("out")) == fresh);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    EXPECT_EQ(server.Finish(), "");
  }
}

// A disk that fails or fills at each step of the write and the replace: exit 1, the local file named
// with the system's reason (not the server's 426 that follows), the old file kept, no new file left.
// A failed flush of the folder comes after the rename: the new file is in place, its name's durability
// unknown, and that is reported.
TEST(FtpfetchFilesTest, DiskFaultsKeepTheOldFile) {
  struct Row {
    const char* fault;
    int error;
    const char* finalReply;
    const char* prefix;
    bool keepsOld;
  };
  const std::vector<Row> rows{
      {"write:EIO", EIO, "426 Transfer aborted", "Cannot write file ", true},
      {"write:ENOSPC", ENOSPC, "426 Transfer aborted", "Cannot write file ", true},
      {"write:EDQUOT", EDQUOT, "426 Transfer aborted", "Cannot write file ", true},
      {"write:EFBIG", EFBIG, "426 Transfer aborted", "Cannot write file ", true},
      {"sync_file_range:EIO", EIO, "226 Transfer complete", "Cannot write file ", true},
      {"fsync:EIO", EIO, "226 Transfer complete", "Cannot write file ", true},
      {"close:EIO", EIO, "226 Transfer complete", "Cannot write file ", true},
      {"rename:EXDEV", EXDEV, "226 Transfer complete", "Cannot create file ", true},
      {"dirfsync:EIO", EIO, "226 Transfer complete", "Cannot create file ", false},
  };
  // More than one write-behind stretch: the write-back of the first is started while writing.
  const std::string fresh = RandomBytes(9 << 20, 7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    TempDir dir;
    WriteFile(dir.File("out"), "old");
    ScriptedFtpServer server(AnsweredScript(fresh, row.finalReply));
    FtpfetchChild child({"-o", dir.File("out"), Url(server, "f")},
                        {std::string("LD_PRELOAD=") + QUARVEL_FILE_FAULTS, "QUARVEL_FAULT_DIR=" + Folder(dir),
                         std::string("QUARVEL_FAULT=") + row.fault});
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string expected =
        row.prefix + Quoted(dir.File("out")) + ". " + rtl::SysErrorMessage(row.error);
    EXPECT_NE(child.Err().find(expected), std::string::npos) << child.Err() << "\nwanted: " << expected;
    EXPECT_TRUE(ReadFile(dir.File("out")) == (row.keepsOld ? std::string("old") : fresh));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    server.Finish(5000);  // whether the client said goodbye is not what is tested
  }
}

// --resume writes in place: it reports success only once the bytes are on the disk, and a write lost at
// the flush or at the close is an error naming the file.
TEST(FtpfetchFilesTest, ResumeReportsLostWrites) {
  quarvel::test::RealFtpServer server(quarvel::test::RealFtpServerKind::Vsftpd);
  if (!server.Available()) GTEST_SKIP() << server.Reason();
  const std::string bytes = RandomBytes(300007, 3);
  server.PutFile("pub/data.bin", bytes);
  const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/data.bin";
  struct Row {
    const char* fault;  // null: none
    int error;
  };
  for (const Row& row : {Row{nullptr, 0}, Row{"fsync:EIO", EIO}, Row{"close:EIO", EIO}}) {
    SCOPED_TRACE(row.fault ? row.fault : "no fault");
    TempDir dir;
    WriteFile(dir.File("out"), bytes.substr(0, 100000));
    std::vector<std::string> env{"QUARVEL_FAULT_DIR=" + Folder(dir)};
    if (row.fault) {
      env.push_back(std::string("LD_PRELOAD=") + QUARVEL_FILE_FAULTS);
      env.push_back(std::string("QUARVEL_FAULT=") + row.fault);
    }
    FtpfetchChild child({"--resume", "-o", dir.File("out"), url}, env);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (!row.fault) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << child.Err();
      EXPECT_TRUE(ReadFile(dir.File("out")) == bytes);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string expected =
        "Cannot write file " + Quoted(dir.File("out")) + ". " + rtl::SysErrorMessage(row.error);
    EXPECT_NE(child.Err().find(expected), std::string::npos) << child.Err();
  }
}

// A real full disk: a 12 MiB file system (mounted in a mount namespace of its own, where the test may)
// gets a 30 MB download.
TEST(FtpfetchFilesTest, FullDiskIsReportedAsLocal) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare(1)";
  const std::string fresh = RandomBytes(30 << 20, 11);
  TempDir dir;
  ScriptedFtpServer server(AnsweredScript(fresh, "426 Transfer aborted; 15859712 bytes transmitted."));
  // The mount lives only in the namespace: all that is looked at is looked at from inside.
  const std::string script =
      "mount -t tmpfs -o size=12m quarvel-full \"$1\" || exit 99; printf old > \"$1/out\"; "
      "\"$2\" -o \"$1/out\" \"$3\"; echo \"exit=$?\"; ls -A \"$1\"; cat \"$1/out\"";
  const ProcessResult r = RunProcess(
      "/usr/bin/unshare",
      {"-m", "sh", "-c", script, "sh", Folder(dir), quarvel::test::FtpfetchPath(), Url(server, "f")},
      {.workDir = Folder(dir), .setEnv = {"FTP_PASSWORD=p"}, .unsetEnv = {"NETRC"}, .timeoutMs = 60000});
  if (r.exitCode != 0) {
    server.Finish();
    GTEST_SKIP() << "cannot mount a file system here (exit " << r.exitCode << "): " << r.err;
  }
  EXPECT_EQ(r.out, "exit=1\nout\nold");
  const std::string expected =
      "Cannot write file " + Quoted(dir.File("out")) + ". " + rtl::SysErrorMessage(ENOSPC);
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  server.Finish();
}

// The system calls of a download, as strace shows them: the new file created once (unnamed, or with
// O_EXCL | O_NOFOLLOW and mode 0600), the local file never opened for writing, the new file flushed
// before it is linked or renamed into place, the folder flushed after.
TEST(FtpfetchFilesTest, SystemCallsComeInTheSafeOrder) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const std::string fresh = RandomBytes(1 << 20, 5);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    TempDir dir;
    TempDir logDir;
    WriteFile(dir.File("out"), "old");
    ScriptedFtpServer server(RetrieveScript("f", fresh));
    // A sanitizer build's leak check cannot run under ptrace: it is left out here.
    std::vector<std::string> env{"FTP_PASSWORD=p", "QUARVEL_FAULT_DIR=" + Folder(dir),
                                 "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    if (named) {
      // strace passes its environment on: the fault library reaches ftpfetch through it.
      env.push_back(std::string("LD_PRELOAD=") + QUARVEL_FILE_FAULTS);
      env.push_back("QUARVEL_FAULT=tmpfile:EOPNOTSUPP");
    }
    const std::string log = logDir.File("trace");
    const ProcessResult r = RunProcess(
        "/usr/bin/strace",
        {"-f", "-qq", "-o", log, "-e", "trace=open,openat,linkat,rename,renameat,renameat2,fsync,fdatasync",
         quarvel::test::FtpfetchPath(), "-o", dir.File("out"), Url(server, "f")},
        {.workDir = Folder(dir), .setEnv = env, .unsetEnv = {"NETRC"}, .timeoutMs = 60000});
    if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File("out")) == fresh);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string folder = Folder(dir);
    const auto resultOf = [](const std::string& line) {
      const size_t eq = line.rfind(" = ");
      return eq == std::string::npos ? -1 : std::atoi(line.c_str() + eq + 3);
    };
    int creates = 0;
    int fileFd = -1;
    int folderFd = -1;
    size_t fileSynced = 0, installed = 0, folderSynced = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const bool open = line.find("openat(") != std::string::npos || line.find("open(") != std::string::npos;
      if (open && line.find(folder) != std::string::npos && line.find("O_DIRECTORY") != std::string::npos &&
          line.find("O_TMPFILE") == std::string::npos)
        folderFd = resultOf(line);
      if (open && line.find("O_TMPFILE") != std::string::npos && resultOf(line) >= 0) {
        ++creates;
        fileFd = resultOf(line);
        EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
      } else if (open && line.find("O_CREAT") != std::string::npos &&
                 line.find(".tmp\"") != std::string::npos) {
        ++creates;
        fileFd = resultOf(line);
        EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
        EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
        EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
      }
      // The local file itself is never opened, for writing or otherwise.
      EXPECT_EQ(line.find("\"" + folder + "/out\""), std::string::npos) << line;
      if (line.find("fsync(" + std::to_string(fileFd) + ")") != std::string::npos && fileFd >= 0)
        fileSynced = i + 1;
      if ((line.find("rename") != std::string::npos || line.find("linkat(") != std::string::npos) &&
          line.find("\"out\"") != std::string::npos)
        installed = i + 1;
      if (line.find("fsync(" + std::to_string(folderFd) + ")") != std::string::npos && folderFd >= 0 &&
          installed != 0)
        folderSynced = i + 1;
    }
    EXPECT_EQ(creates, 1);
    EXPECT_NE(fileSynced, 0u);
    EXPECT_LT(fileSynced, installed);
    EXPECT_LT(installed, folderSynced);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    server.Finish();
  }
}

}  // namespace
