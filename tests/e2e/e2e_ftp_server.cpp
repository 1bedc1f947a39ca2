// e2e_ftp_server SCENARIO FILE PASSWORD [SIGNATURE]: the scripted FTP server for the end-to-end tests of
// the real program. Prints "port <n>" (and flushes) once it listens on 127.0.0.1, plays the scenario's
// conversation with one client, then prints "script ok" or the failures and exits 0 or 1.
//   ok       serves FILE as runquarvel.exe; the client ends with QUIT
//   missing  answers RETR with 550; the client then closes without QUIT (when the user closes it)
//   broken   sends the first half of FILE, closes the data connection and answers 426
//   signed   serves SIGNATURE (the release statement) as runquarvel.exe.sig, then FILE as runquarvel.exe;
//            the client ends with QUIT
//   stalled  serves SIGNATURE, then the first 64 KiB of FILE, and then stays silent on both connections
//            until the client closes the data connection (its data time-out) and the control connection
//   slow     serves FILE with its size announced, the first half in 10 pieces 300 ms apart, then sends
//            nothing until the client closes the data connection (the user closed the window); answers
//            its ABOR and waits for the client to close the control connection
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/ScriptedFtpServer.h"

using namespace ftptest;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: e2e_ftp_server ok|busy|refused|missing|broken|signed|stalled|slow FILE PASSWORD "
                 "[SIGNATURE]\n";
    return 2;
  }
  const std::string scenario = argv[1];
  const auto readFile = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  const std::string file = readFile(argv[2]);
  const std::string password = argv[3];

  // busy: two sessions refused with 421 (each taking its QUIT), then as ok.
  Script script;
  if (scenario == "busy") {
    for (int i = 0; i < 2; ++i) {
      script = script + Script{Send("421 Too many users, try again later\r\n"), Reply("QUIT", "221 Bye"),
                               AcceptControl()};
    }
  }
  if (scenario == "refused") {
    script = Conversation(
                 "S: 220 Quarvel end-to-end test server\nC: USER Quarvel\n"
                 "S: 331 Password required for Quarvel\nC: PASS " +
                 password + "\nS: 530 Login incorrect.\nC: QUIT\nS: 221 Bye\n") +
             Script{ExpectClosed()};
  } else {
    script = script + Conversation(
                          "S: 220 Quarvel end-to-end test server\n"
                          "C: USER Quarvel\n"
                          "S: 331 Password required for Quarvel\n"
                          "C: PASS " +
                          password +
                          "\n"
                          "S: 230 User Quarvel logged in\n"
                          "C: FEAT\n"
                          "S: 211 No features\n"
                          "C: TYPE I\n"
                          "S: 200 Type set to I\n"
                          "C: SYST\n"
                          "S: 215 UNIX Type: L8\n");
    script = script + Script{OpenPassiveListener(), Reply("PASV", ""), Send227()};
  }
  if (scenario == "ok" || scenario == "busy") {
    script = script + Script{Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                             AcceptData(),
                             SendData(file),
                             CloseData(),
                             Send("226 Transfer complete\r\n"),
                             Reply("QUIT", "221 Goodbye"),
                             ExpectClosed()};
  } else if ((scenario == "signed" || scenario == "stalled") && argc == 5) {
    script = script + Script{Reply("RETR runquarvel.exe.sig", "150 Opening BINARY mode data connection"),
                             AcceptData(),
                             SendData(readFile(argv[4])),
                             CloseData(),
                             Send("226 Transfer complete\r\n"),
                             OpenPassiveListener(),
                             Reply("PASV", ""),
                             Send227(),
                             Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                             AcceptData()};
    if (scenario == "signed") {
      script = script + Script{SendData(file), CloseData(), Send("226 Transfer complete\r\n"),
                               Reply("QUIT", "221 Goodbye"), ExpectClosed()};
    } else {
      script = script + Script{SendData(file.substr(0, 64 * 1024)), ExpectDataClosed(), ExpectClosed()};
    }
  } else if (scenario == "slow") {
    script = script + Script{Reply("RETR runquarvel.exe",
                                   "150 Opening BINARY mode data connection for runquarvel.exe (" +
                                       std::to_string(file.size()) + " bytes)"),
                             AcceptData()};
    const size_t piece = file.size() / 20;
    for (size_t i = 0; i < 10; ++i) {
      script = script + Script{SendData(file.substr(i * piece, piece), true), Delay(300)};
    }
    script = script + Script{ExpectDataClosed(),
                             Reply("ABOR", "426 Transfer aborted\r\n226 Abort successful"), ExpectClosed()};
  } else if (scenario == "missing") {
    script = script + Script{Reply("RETR runquarvel.exe", "550 runquarvel.exe: No such file or directory"),
                             ExpectClosed()};
  } else if (scenario == "broken") {
    script = script + Script{Reply("RETR runquarvel.exe", "150 Opening BINARY mode data connection"),
                             AcceptData(),
                             SendData(file.substr(0, file.size() / 2), true),
                             CloseData(),
                             Send("426 Connection closed; transfer aborted.\r\n"),
                             ExpectClosed()};
  } else if (scenario != "refused") {  // refused: the login conversation is all
    std::cerr << "unknown scenario " << scenario << "\n";
    return 2;
  }

  // A real program (under Wine, on a busy machine) may take long to start and to be closed by the test.
  ServerOptions options;
  options.stepTimeoutMs = 180000;
  ScriptedFtpServer server(script, options);
  std::cout << "port " << server.Port() << std::endl;
  const std::string failures = server.Finish(200000);
  std::cout << "commands:";
  for (const std::string& c : server.Commands())
    std::cout << " [" << (c.rfind("PASS ", 0) == 0 ? "PASS ***" : c) << "]";
  std::cout << std::endl;
  if (!failures.empty()) {
    std::cout << "script failed: " << failures << std::endl;
    return 1;
  }
  std::cout << "script ok" << std::endl;
  return 0;
}
