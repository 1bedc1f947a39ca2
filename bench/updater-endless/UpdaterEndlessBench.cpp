// updater_endless_bench: what refusing an endless launcher costs the update run. For each stated
// length, a local server (a small FTP imitation on loopback, this process) serves a release statement
// signed here and then a launcher that never ends; the real update run (TForm1, with the UI test
// double) must refuse it. Printed per length: the error text, how many bytes the server got out past
// the stated length before the client closed the data connection, the time from passing the length
// to that close, and the process's peak resident memory during the run (VmHWM, reset before each run).
// A flat peak across lengths and a stop well within 1 s is the goal. Linux only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/testing/TestUi.h"
#include "updater/LocalPath.h"
#include "updater/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kPassword[] = "Bench12";

// Writes the high half of each byte first, so 0x4f becomes "4f"; the digits are lowercase.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Returns the number after "field:" in /proc/self/status, or -1 when no line starts that way. The
// colon in the prefix keeps a field from matching a longer name; stol skips the blanks before the
// number and stops at the unit after it.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Writing 5 to clear_refs sets VmHWM back to the memory resident now, so a later reading covers
// only what follows this call.
void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A statement of `length` zero bytes, signed with `key`.
std::string Statement(EVP_PKEY* key, uint64_t length) {
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
  // One zero block is hashed again and again, so stating 256 MiB takes 256 updates but only 1 MiB
  // of memory.
  std::vector<unsigned char> zeros(1 << 20, 0);
  for (uint64_t left = length; left > 0;) {
    const size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    EVP_DigestUpdate(hash, zeros.data(), n);
    left -= n;
  }
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestFinal_ex(hash, digest, &size);
  EVP_MD_CTX_free(hash);
  // The signature covers exactly these bytes, line ends included, so the signature line is added
  // only after signing. The launcher is served as zeros too: its first `length` bytes match this
  // digest, and only the bytes beyond them contradict the statement.
  const std::string fields = "quarvel-release-statement 1\nfile runquarvel.exe\nversion 2.0\nlength " +
                             std::to_string(length) + "\nsha256 " + Hex(digest, 32) + "\n";
  EVP_MD_CTX* sign = EVP_MD_CTX_new();
  EVP_DigestSignInit(sign, nullptr, EVP_sha256(), nullptr, key);
  size_t derSize = 0;
  // With a null buffer the call only reports the largest possible size. The second call stores the
  // real size in derSize, which can be smaller for an EC signature, so the encoding below goes by
  // derSize and not by der.size().
  EVP_DigestSign(sign, nullptr, &derSize, reinterpret_cast<const unsigned char*>(fields.data()),
                 fields.size());
  std::vector<unsigned char> der(derSize);
  EVP_DigestSign(sign, der.data(), &derSize, reinterpret_cast<const unsigned char*>(fields.data()),
                 fields.size());
  EVP_MD_CTX_free(sign);
  // Base64 gives 4 characters for every 3 bytes begun, plus the NUL that EVP_EncodeBlock appends:
  // 71 bytes need 4 * 24 + 1 = 97. That NUL lets the buffer be appended as a C string.
  std::vector<unsigned char> b64(4 * ((derSize + 2) / 3) + 1);
  EVP_EncodeBlock(b64.data(), der.data(), static_cast<int>(derSize));
  return fields + "signature " + reinterpret_cast<char*>(b64.data()) + "\n";
}

int Listen(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  // The port was left 0 for bind, so the kernel chose a free one; getsockname reads it back for
  // the caller.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Repeats after partial sends and gives up silently on an error. MSG_NOSIGNAL makes a connection
// closed by the peer an error return instead of a SIGPIPE that would end the process.
void SendAll(int fd, const std::string& s) {
  for (size_t done = 0; done < s.size();) {
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The server's side of one run: the conversation, then the endless launcher.
struct TEndlessServer {
  std::string statement;
  uint64_t length = 0;
  int port = 0;
  int listener = -1;
  // This and the two times are written by the server thread without a lock; main reads them only
  // after joining it.
  uint64_t sent = 0;
  Clock::time_point passed{};
  Clock::time_point stopped{};
  std::thread thread;

  // Listens before starting the thread, so `port` is set on return and a client can connect even
  // before accept runs.
  void Start() {
    listener = Listen(port);
    thread = std::thread([this] { Run(); });
  }
  // Serves a single control connection, one command at a time, until "QUIT" or its end. While a
  // file is being sent, no further command is read.
  void Run() {
    const int control = ::accept(listener, nullptr, nullptr);
    SendAll(control, "220 bench\r\n");
    std::string buffer;
    int dataListener = -1;
    char chunk[4096];
    for (;;) {
      // A receive may bring part of a line or several lines, so the rest stays in the buffer for
      // the next round.
      const size_t eol = buffer.find("\r\n");
      if (eol == std::string::npos) {
        const ssize_t n = ::recv(control, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      if (line.rfind("USER", 0) == 0) {
        SendAll(control, "331 pw\r\n");
      } else if (line.rfind("PASS", 0) == 0) {
        SendAll(control, "230 in\r\n");
      } else if (line == "FEAT") {
        SendAll(control, "211 No features\r\n");
      } else if (line.rfind("TYPE", 0) == 0) {
        SendAll(control, "200 ok\r\n");
      } else if (line == "SYST") {
        SendAll(control, "215 UNIX Type: L8\r\n");
      } else if (line == "PASV") {
        int dataPort = 0;
        dataListener = Listen(dataPort);
        // The port travels as two numbers, high byte first: 40001 is sent as 156,65, since 156 *
        // 256 + 65 = 40001.
        SendAll(control, "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort / 256) + "," +
                             std::to_string(dataPort % 256) + ").\r\n");
      } else if (line.rfind("RETR ", 0) == 0) {
        SendAll(control, "150 here it comes\r\n");
        const int data = ::accept(dataListener, nullptr, nullptr);
        ::close(dataListener);
        if (line == "RETR runquarvel.exe.sig") {
          SendAll(data, statement);
          ::close(data);
          SendAll(control, "226 done\r\n");
        } else {
          std::vector<char> zeros(64 * 1024, 0);
          // Only a failing send ends this loop, which happens once the client has closed the
          // connection. `sent` counts what the kernel accepted, so it includes bytes still in
          // socket buffers that the client never read.
          for (;;) {
            const ssize_t n = ::send(data, zeros.data(), zeros.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            // True up to and including the exact length, so the time is taken once, at the first
            // send that goes beyond it. For 1 MiB sent in full 64 KiB pieces, that is the 17th.
            const bool before = sent <= length;
            sent += static_cast<uint64_t>(n);
            if (before && sent > length) passed = Clock::now();
          }
          stopped = Clock::now();
          ::close(data);
          SendAll(control, "426 Connection closed; transfer aborted.\r\n");
        }
      } else if (line == "QUIT") {
        SendAll(control, "221 bye\r\n");
        break;
      } else {
        SendAll(control, "500 unknown\r\n");
      }
    }
    ::close(control);
    ::close(listener);
  }
};

}  // namespace

int main() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* pemData = nullptr;
  const long pemSize = BIO_get_mem_data(bio, &pemData);
  // Copied because pemData points into the BIO's own memory, which BIO_free releases.
  const std::string pem(pemData, static_cast<size_t>(pemSize));
  BIO_free(bio);

  // The process id keeps the directories of simultaneous runs apart.
  const auto drive = std::filesystem::temp_directory_path() / ("quarvel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(drive / "quarvel");
  SetDriveCDirectoryForTests(drive.string());
  std::printf("%-12s %-12s %-16s %-14s %s\n", "stated", "sent past", "stop after", "peak RSS", "error box");
  for (const uint64_t length : {uint64_t{1} << 20, uint64_t{16} << 20, uint64_t{256} << 20}) {
    TEndlessServer server;
    server.length = length;
    server.statement = Statement(key, length);
    server.Start();
    // Comes after the statement is built, so the peak of hashing and signing is not counted.
    ResetPeakMemory();
    // Declared outside the block because the test UI, which holds the error boxes, is gone when
    // the block ends.
    std::string text;
    {
      ui::testing::TTestUi ui;
      ui.WhileRunning([&] { ui.UserClose(*Application->MainForm()); });
      Application->CreateForm(Form1);
      Form1->IdFTP1->SetHost("127.0.0.1");
      Form1->IdFTP1->SetPort(server.port);
      Form1->IdFTP1->SetPassword(kPassword);
      Form1->SetUpdatePublicKey(pem);
      Application->Run();
      if (!ui.ErrorBoxes().empty()) text = ui.ErrorBoxes()[0].Text;
    }
    // The join must come before `sent`, `passed` and `stopped` are read, since it is what orders
    // the thread's writes before these reads.
    server.thread.join();
    const long peak = StatusKiB("VmHWM");
    const double stopMs = std::chrono::duration<double, std::milli>(server.stopped - server.passed).count();
    std::printf("%6llu MiB   %8.1f KiB   %10.1f ms   %8.1f MiB   %s\n",
                static_cast<unsigned long long>(length >> 20),
                static_cast<double>(server.sent - length) / 1024.0, stopMs,
                static_cast<double>(peak) / 1024.0, text.c_str());
  }
  std::filesystem::remove_all(drive);
  EVP_PKEY_free(key);
  return 0;
}
