// Shared pieces of the fuzz targets: a check that stops the run with a message, and a control
// connection handler that serves the fuzzer's bytes from memory in pieces of varying size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"

namespace quarvel::fuzz {

// A broken invariant: printed, then abort() so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::quarvel::fuzz::Fail(__FILE__, __LINE__, #condition))

// A socket handler without a socket: what the "server" sends is `stream`, handed to the reader in
// pieces whose sizes follow from `splitSeed` (1 byte up to a few KiB), so that every line and reply
// boundary is met at every cut. With `repeatTail`, the stream goes on after its end with its last
// line (padded with blanks to kMinRepeatedLine bytes) repeated, up to `repeatLimit` bytes in all: a server
// that never stops sending, with a fuzzer input that stays small. The handler counts what the client writes
// and keeps the last command line. PeerIP() is "" (the socket is never opened): that is the control peer's
// address here.
class MemoryIOHandler : public TIdIOHandlerStack {
 public:
  static constexpr size_t kMinRepeatedLine = 256;

  MemoryIOHandler(std::string stream, uint32_t splitSeed, bool repeatTail = false, size_t repeatLimit = 0)
      : stream_(std::move(stream)), state_(splitSeed | 1u), repeatLimit_(repeatTail ? repeatLimit : 0) {
    // Pieces of at most 1, 2, 4 ... 4096 bytes: the seed's low bits choose the scale.
    maxPiece_ = size_t{1} << (splitSeed % 13);
    if (repeatLimit_ > 0) {
      const size_t lastBreak = stream_.find_last_of('\n', stream_.empty() ? 0 : stream_.size() - 2);
      std::string line = lastBreak == std::string::npos ? stream_ : stream_.substr(lastBreak + 1);
      // Short lines are padded with blanks before their line break: a flood of lines of a few bytes
      // would spend the run on per-line work instead of on the amount of bytes.
      size_t body = line.size();
      while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
      std::string terminator = body < line.size() ? line.substr(body) : std::string("\n");
      line.resize(body);
      if (line.size() < kMinRepeatedLine) line.resize(kMinRepeatedLine, ' ');
      tail_ = line + terminator;
    }
  }
  std::string ClassName() const override { return "MemoryIOHandler"; }

  void Open() override { open_ = true; }
  bool Opened() const override { return open_; }
  void Close() override { open_ = false; }
  bool WaitReadable(int) override {
    if (!open_) throw EIdConnClosedGracefully();
    return true;
  }

  size_t BytesServed() const { return served_; }
  size_t BytesWritten() const { return written_; }

 protected:
  size_t ReadFromSource(net::Deadline) override {
    if (!open_) throw EIdClosedSocket();
    if (served_ < stream_.size()) {
      const size_t piece = std::min<size_t>(1 + Next() % maxPiece_, stream_.size() - served_);
      AppendReceived(stream_.data() + served_, piece);
      served_ += piece;
      return piece;
    }
    if (served_ < repeatLimit_) {
      // The repeated part in big pieces: it is there for its length, not for its cuts.
      const size_t count = std::min<size_t>(65536, repeatLimit_ - served_);
      std::string block;
      block.reserve(count);
      while (block.size() < count) {
        const size_t at = (served_ - stream_.size() + block.size()) % tail_.size();
        block.append(tail_, at, std::min(tail_.size() - at, count - block.size()));
      }
      AppendReceived(block.data(), block.size());
      served_ += count;
      return count;
    }
    peerClosed_ = true;
    return 0;
  }
  void WriteDirect(const void*, size_t count) override {
    if (!open_) throw EIdClosedSocket();
    written_ += count;
  }

 private:
  uint32_t Next() {
    // xorshift32: cheap and fully determined by the seed, so a crash reproduces from its input.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  std::string stream_;
  std::string tail_;
  uint32_t state_;
  size_t maxPiece_ = 1;
  size_t repeatLimit_ = 0;
  size_t served_ = 0;
  size_t written_ = 0;
  bool open_ = true;
};

}  // namespace quarvel::fuzz
