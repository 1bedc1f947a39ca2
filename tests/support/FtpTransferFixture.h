// Helpers for the data-channel and retrieval wire tests: the login conversation, a client logged in
// to the scripted server, an event recorder, and the active-mode connect-back done by the test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdFTP.h"
#include "platform/net/Socket.h"
#include "support/ScriptedFtpServer.h"

namespace ftptest {

// FEAT's reply: a one-line 211 without features, or the features as a multi-line 211.
inline std::string FeatReply(const std::vector<std::string>& features) {
  if (features.empty()) return "211 No features";
  std::string reply = "211-Features:\r\n";
  for (const std::string& feature : features) reply += " " + feature + "\r\n";
  return reply + "211 End";
}

// The server's side of a login of user "u" with password "p".
inline Script LoginScript(const std::vector<std::string>& features = {}) {
  return Script{Send("220 ready\r\n"),
                Reply("USER u", "331 Password required"),
                Reply("PASS p", "230 Logged in"),
                Reply("FEAT", FeatReply(features)),
                Reply("TYPE I", "200 Type set to I"),
                Reply("SYST", "215 UNIX Type: L8")};
}

inline std::vector<std::string> LoginCommands() { return {"USER u", "PASS p", "FEAT", "TYPE I", "SYST"}; }

// `before` followed by `after`.
inline std::vector<std::string> Join(std::vector<std::string> before, const std::vector<std::string>& after) {
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// Points the client at the server and opens the session. The reply wait is only met by a broken
// script (tests that expect a time-out set their own): long enough for a loaded machine.
inline void OpenClient(TIdFTP& ftp, const ScriptedFtpServer& server, bool passive = true) {
  if (server.Host() == "::1") ftp.SetIPVersion(Id_IPv6);
  ftp.SetHost(server.Host());
  ftp.SetPort(server.Port());
  ftp.SetUsername("u");
  ftp.SetPassword("p");
  ftp.SetPassive(passive);
  ftp.SetReadTimeout(10000);
  ftp.OpenSession();
}

// What the client reported, in order, from any thread.
class EventLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The entries without the progress reports ("work"), which vary with the network's timing.
  std::vector<std::string> WithoutProgress() const {
    std::vector<std::string> out;
    for (const std::string& e : Entries()) {
      if (e != "work") out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Records statuses ("status:<text>"), the data channel events ("create", "destroy") and the work events
// ("workbegin:<max>", "work", "workend"). Events that `ftp` raises with another sender are marked.
inline void RecordEvents(TIdFTP& ftp, EventLog& log) {
  ftp.OnStatus = [&log](TObject*, TIdStatus, const std::string& text) { log.Add("status:" + text); };
  ftp.OnDataChannelCreate = [&log](TObject*, TIdTCPConnection*) { log.Add("create"); };
  ftp.OnDataChannelDestroy = [&log](TObject*, TIdTCPConnection*) { log.Add("destroy"); };
  ftp.OnWorkBegin = [&log](TObject*, TWorkMode, int64_t max) { log.Add("workbegin:" + std::to_string(max)); };
  ftp.OnWork = [&log](TObject*, TWorkMode, int64_t) { log.Add("work"); };
  ftp.OnWorkEnd = [&log](TObject*, TWorkMode) { log.Add("workend"); };
}

// The address of a "PORT h1,h2,h3,h4,p1,p2" command line.
inline bool ParsePortCommand(const std::string& line, std::string& ip, int& port) {
  int h[4] = {0, 0, 0, 0}, p1 = 0, p2 = 0;
  if (std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6)
    return false;
  ip = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
       std::to_string(h[3]);
  port = p1 * 256 + p2;
  return true;
}

// The command lines with the port numbers of "PORT" and "EPRT" as "*", so that a whole log of a
// transfer on a system-chosen port can be compared: "PORT 127,0,0,1,*,*", "EPRT |1|127.0.0.1|*|".
inline std::vector<std::string> MaskPorts(std::vector<std::string> lines) {
  static const std::regex port(R"(^(PORT \d+,\d+,\d+,\d+),\d+,\d+$)");
  static const std::regex eprt(R"(^(EPRT \|\d\|[^|]*\|)\d+\|$)");
  for (std::string& line : lines) {
    line = std::regex_replace(line, port, "$1,*,*");
    line = std::regex_replace(line, eprt, "$1*|");
  }
  return lines;
}

// Waits (bounded) until the server has received a command line starting with `prefix`; returns it.
inline std::string WaitForCommand(const ScriptedFtpServer& server, const std::string& prefix,
                                  int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : server.Commands()) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string();
}

// Connects to the last "PORT" address the server received, from `sourceIP`, once the server has
// received `afterCommand`; sends `bytes` and closes. Returns "" or what went wrong.
inline std::string ConnectBackAfter(const ScriptedFtpServer& server, const std::string& afterCommand,
                                    const std::string& bytes, const std::string& sourceIP = "127.0.0.1") {
  if (WaitForCommand(server, afterCommand).empty()) return "no " + afterCommand;
  std::string ip;
  int port = 0;
  for (const std::string& line : server.Commands()) ParsePortCommand(line, ip, port);
  if (port == 0) return "no PORT";
  try {
    net::Socket socket;
    socket.Connect(ip, static_cast<uint16_t>(port), Id_IPv4,
                   net::Deadline::After(std::chrono::milliseconds(2000)), sourceIP);
    size_t done = 0;
    while (done < bytes.size()) done += socket.Send(bytes.data() + done, bytes.size() - done);
    socket.Close();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ =
        std::filesystem::temp_directory_path() /
        ("quarvel-retrieve-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace ftptest
