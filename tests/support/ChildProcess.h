// Runs a program as a child process for the tests of command-line tools: arguments passed as they are,
// standard input empty, standard output and error captured, the environment changed as asked, the run
// bounded in time.
#pragma once

#include <string>
#include <vector>

namespace ftptest {

struct ProcessResult {
  int exitCode = -1;  // -1: did not end in time (killed) or could not start (`err` says so)
  std::string out;    // standard output, byte for byte
  std::string err;  // standard error as text: on Windows, the "\r\n" the C runtime wrote for "\n" reads "\n"
};

struct ProcessOptions {
  std::string workDir;  // where it runs (and the captured output is kept meanwhile)
  std::vector<std::string>
      setEnv;  // "NAME=value" entries added to (or replacing in) this process's environment
  std::vector<std::string> unsetEnv;  // names left out of it
  // Only a hang meets it: long enough for a sanitizer build on a machine busy with other tests.
  int timeoutMs = 30000;
};

// Runs `program` with `args`; the child is killed when it outlives the time-out.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

}  // namespace ftptest
