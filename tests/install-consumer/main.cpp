// ftp-consumer: fetches one file with the installed FTP client library, the way a program of another
// project would use it.
//
//   ftp-consumer HOST PORT USER REMOTE LOCAL     (the password in the environment variable FTP_PASSWORD)
//
// Prints the login reply and the bytes received, then uses the library the way a program that keeps
// its session after errors would (a second session: see CheckSessionRules); exit status 0 when the
// file was retrieved and every rule held, 1 on a failure (its message on stderr), 2 for a usage error.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "ftp/IdFTP.h"
#include "ftp/IdTCPClient.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

void Require(bool condition, const std::string& what) {
  if (!condition) throw rtl::Exception("rule broken: " + what);
}

// The message `action` raised ("" when it returned).
template <typename Action>
std::string Raised(Action action) {
  try {
    action();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return std::string();
}

// A second session on the same server, through the installed headers only: the client's own status
// report with the owner's I/O handler, attaching it again, a handler never opened, a raising
// OnDataChannelDestroy that leaves the conversation in step, and AbortTransfer from another thread.
void CheckSessionRules(const std::string& host, int port, const std::string& user,
                       const std::string& password, const std::string& remote) {
  TIdIOHandlerStack neverOpened;
  Require(Raised([&] { neverOpened.ReadLine(); }) == "Not Connected",
          "a handler never opened is not connected");

  TIdFTP ftp;
  auto* handler = new TIdIOHandlerStack(&ftp);
  ftp.SetIOHandler(handler);
  handler->SetReadTimeout(30000);
  ftp.SetIOHandler(handler);  // again: changes nothing
  Require(ftp.ReadTimeout() == 30000, "attaching the attached handler keeps its settings");
  bool connectedReported = false;
  ftp.OnStatus = [&](TObject* sender, TIdStatus status, const std::string&) {
    if (status == hsConnected && sender == &ftp) connectedReported = true;
  };
  ftp.SetHost(host);
  ftp.SetPort(port);
  ftp.SetUsername(user);
  ftp.SetPassword(password);
  ftp.SetPassive(true);
  ftp.OpenSession();
  Require(connectedReported, "the client reports Connected.");

  rtl::TMemoryStream bytes;
  ftp.OnDataChannelDestroy = [](TObject*, TIdTCPConnection*) { throw EIdException("destroy handler"); };
  Require(Raised([&] { ftp.RetrieveToStream(remote, bytes); }) == "destroy handler", "the handler's error");
  ftp.OnDataChannelDestroy = nullptr;
  Require(ftp.DataConnection() == nullptr, "the data connection is released");
  Require(ftp.SendCommand("NOOP", {200}) == 200, "the next command gets its own reply");

  // The abort comes from another thread while the first bytes are being handed over.
  std::mutex mutex;
  std::condition_variable cv;
  bool working = false;
  bool aborted = false;
  ftp.OnWork = [&](TObject*, TWorkMode, int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    working = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return aborted; });
  };
  std::thread aborter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return working; })) return;
    lock.unlock();
    ftp.AbortTransfer();
    lock.lock();
    aborted = true;
    cv.notify_all();
  });
  ftp.RetrieveToStream(remote, bytes);
  aborter.join();
  ftp.OnWork = nullptr;
  Require(ftp.TransferAbortRequested(), "the retrieval was aborted");
  Require(ftp.DataConnection() == nullptr, "the aborted data connection is released");
  ftp.CloseSession();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ftp-consumer HOST PORT USER REMOTE LOCAL (password in FTP_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("FTP_PASSWORD");
  try {
    TIdFTP ftp;
    ftp.SetHost(argv[1]);
    ftp.SetPort(rtl::StrToInt(argv[2]));
    ftp.SetUsername(argv[3]);
    ftp.SetPassword(password ? password : "");
    ftp.SetPassive(true);
    ftp.OpenSession();
    std::cout << "login: " << ftp.LoginReply().Code() << "\n";
    ftp.RetrieveToFile(argv[4], argv[5], true);
    ftp.CloseSession();
    std::cout << "received: " << std::filesystem::file_size(argv[5]) << " bytes\n";
    CheckSessionRules(argv[1], rtl::StrToInt(argv[2]), argv[3], password ? password : "", argv[4]);
    std::cout << "session rules: held\n";
    return 0;
  } catch (const rtl::Exception& e) {
    std::cerr << "ftp-consumer: " << e.Message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ftp-consumer: " << e.what() << "\n";
  }
  return 1;
}
