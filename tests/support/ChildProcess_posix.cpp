// Child processes on POSIX systems: posix_spawn with the output redirected into files of the work
// directory, polled with waitpid until the end or the time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

// Runs a program to its end or its time-out and returns its exit code and captured output. The
// argument and environment lists are built first, as strings with pointer arrays over them, then
// the child is spawned with its output going to two files in the work directory. Those files are
// read back and removed once the child has been reaped.
extern char** environ;

namespace ftptest {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Unset(const std::string& entry, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // The '=' right after the name makes the match exact: "PATH" matches "PATH=/bin" but not
    // "PATHEXT=x".
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return true;
  }
  return false;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  const std::string outPath = options.workDir + "/.stdout", errPath = options.workDir + "/.stderr";
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argStrings, which must not grow or change until the spawn is done.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Names set by the caller replace the inherited values.
  std::vector<std::string> replaced = options.unsetEnv;
  for (const std::string& e : options.setEnv) replaced.push_back(e.substr(0, e.find('=')));
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    if (!Unset(*e, replaced)) envStrings.emplace_back(*e);
  }
  // Appended after the filtering, so a name set by the caller does not also appear with its
  // inherited value.
  envStrings.insert(envStrings.end(), options.setEnv.begin(), options.setEnv.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "spawn failed";
    return result;
  }
  // The child's end, waited for on its process descriptor (readable once it has exited), within the bound.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  int status = 0;
  // A poll result of 0 means the time ran out; the kill also keeps the waitpid below from blocking
  // on a child that hangs.
  if (pidfd < 0 || poll(&ended, 1, options.timeoutMs) != 1) kill(pid, SIGKILL);
  if (pidfd >= 0) close(pidfd);
  waitpid(pid, &status, 0);
  // Without POLLIN the exit was not seen in time, so exitCode stays -1 even though waitpid filled
  // in status.
  if (ended.revents & POLLIN) {
    // A child ended by a signal reports as shells do: signal 11 gives 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace ftptest
