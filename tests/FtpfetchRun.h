// ftpfetch's process tests: the built tool run against the scripted server.
#pragma once

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FtpTransferFixture.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestPaths.h"

namespace ftptest {

// Runs ftpfetch with `args` in `workDir`, with `env` added to the environment; bounded by `timeoutMs`.
// The password variables and the netrc's come only from the test.
inline ProcessResult RunFtpfetch(const std::vector<std::string>& args, const std::string& workDir,
                                 const std::vector<std::string>& env = {}, int timeoutMs = 30000) {
  return RunProcess(quarvel::test::FtpfetchPath(), args,
                    {.workDir = workDir,
                     .setEnv = env,
                     .unsetEnv = {"FTP_PASSWORD", "FTP_PROXY_PASSWORD", "NETRC"},
                     .timeoutMs = timeoutMs});
}

inline std::string Url(const ScriptedFtpServer& server, const std::string& path,
                       const std::string& user = "u") {
  return "ftp://" + (user.empty() ? std::string() : user + "@") +
         "127.0.0.1:" + std::to_string(server.Port()) + "/" + path;
}

// The passive retrieval of `name` sending `bytes` after `transferReply`, then QUIT; "SIZE" (which
// ftpfetch asks before a binary retrieval) answered with the size of `bytes`.
inline Script RetrieveScript(const std::string& name, const std::string& bytes,
                             const std::string& transferReply = "150 Opening") {
  return Script{OpenPassiveListener()} + LoginScript() +
         Script{Reply("SIZE " + name, "213 " + std::to_string(bytes.size())),
                Expect("PASV"),
                Send227(),
                Reply("RETR " + name, transferReply),
                AcceptData(),
                SendData(bytes),
                CloseData(),
                Send("226 Transfer complete\r\n"),
                Reply("QUIT", "221 Goodbye")};
}

}  // namespace ftptest
