// Helpers shared by the FTP client's wire tests: aiming a client at a scripted server, catching what an
// operation raised, and recording the client's events as text.
#pragma once

#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "support/Raised.h"
#include "support/ScriptedFtpServer.h"

namespace quarvel::test {

// The command lines of a conversation in the fixture's text form (its "C: " lines), in order.
inline std::vector<std::string> ClientLines(const std::string& conversation) {
  std::vector<std::string> lines;
  for (const auto& step : ftptest::Conversation(conversation).steps) {
    if (step.kind == ftptest::Step::Kind::Expect) lines.push_back(step.text);
  }
  return lines;
}

// A multi-line reply with `code` and CR LF line ends whose length as the connection's reply bound counts
// it (each line's bytes plus one for its end) is exactly `length` (at least the code's size + 2). Its
// text lines are added to `text` when given.
inline std::string ReplyOfLength(const std::string& code, size_t length,
                                 std::vector<std::string>* text = nullptr) {
  constexpr size_t kFill = 16000;           // well below the handler's MaxLineLength
  const size_t overhead = code.size() + 2;  // the code, "-" or " ", and the line end
  std::string bytes;
  size_t left = length;
  while (left > kFill + 2 * overhead) {
    bytes += code + "-" + std::string(kFill, 'x') + "\r\n";
    if (text) text->push_back(std::string(kFill, 'x'));
    left -= kFill + overhead;
  }
  bytes += code + " " + std::string(left - overhead, 'y') + "\r\n";
  if (text) text->push_back(std::string(left - overhead, 'y'));
  return bytes;
}

// Points the client at the server. The reply wait is only met by a broken script (tests that expect a
// time-out set their own): long enough for a loaded machine.
inline void AimAt(TIdFTP& ftp, const ftptest::ScriptedFtpServer& server) {
  ftp.SetHost(server.Host());
  ftp.SetPort(server.Port());
  ftp.SetReadTimeout(10000);
}

// Records the client's events, in order, as "status:<text>", "banner-before:<msg>",
// "banner-after:<msg>", "after-login", "disconnected", "connected", "need-account".
inline void RecordEvents(TIdFTP& ftp, std::vector<std::string>& events) {
  ftp.OnStatus = [&events](TObject*, TIdStatus, const std::string& text) {
    events.push_back("status:" + text);
  };
  ftp.OnBannerBeforeLogin = [&events](TObject*, const std::string& msg) {
    events.push_back("banner-before:" + msg);
  };
  ftp.OnBannerAfterLogin = [&events](TObject*, const std::string& msg) {
    events.push_back("banner-after:" + msg);
  };
  ftp.OnAfterClientLogin = [&events](TObject*) { events.push_back("after-login"); };
  ftp.OnDisconnected = [&events](TObject*) { events.push_back("disconnected"); };
  ftp.OnConnected = [&events](TObject*) { events.push_back("connected"); };
}

}  // namespace quarvel::test
