// ReadLine cost for a line that arrives one byte at a time: the terminator search looks only at the
// bytes that arrived since the previous search, so a 16384-byte line should cost about 16 times a
// 1024-byte one (linear), not 256 times (quadratic, rescanning from the line's start).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/net/IdIOHandler.h"

namespace {

// An in-memory source that hands out its bytes in pieces of a fixed size, so the measurement holds
// the line logic alone, without socket calls.
class PieceSource : public TIdIOHandler {
 public:
  void Reset(const std::string* data, size_t piece) {
    data_ = data;
    piece_ = piece;
    pos_ = 0;
    peerClosed_ = false;
  }
  void Open() override {}
  bool Opened() const override { return true; }
  void Close() override {}
  bool WaitReadable(int) override { return pos_ < data_->size(); }

 protected:
  size_t ReadFromSource(net::Deadline) override {
    if (pos_ >= data_->size()) {
      peerClosed_ = true;
      return 0;
    }
    const size_t n = std::min(piece_, data_->size() - pos_);
    AppendReceived(data_->data() + pos_, n);
    pos_ += n;
    return n;
  }
  void WriteDirect(const void*, size_t) override {}

 private:
  const std::string* data_ = nullptr;
  size_t piece_ = 1;
  size_t pos_ = 0;
};

void BM_ReadLineOneBytePieces(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::string line = std::string(length - 1, 'x') + "\r\n";  // `length` bytes before the LF
  PieceSource source;
  for (auto _ : state) {
    source.Reset(&line, 1);
    std::string got = source.ReadLine();
    benchmark::DoNotOptimize(got);
    if (got.size() != length - 1) state.SkipWithError("wrong line");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_ReadLineOneBytePieces)->Arg(1024)->Arg(16384);

// Many short lines in one large piece: the common case of a multi-line reply read at once.
void BM_ReadLineShortLinesInOnePiece(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "211-Feature line number " + std::to_string(i) + "\r\n";
  PieceSource source;
  for (auto _ : state) {
    source.Reset(&text, text.size());
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(source.ReadLine());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ReadLineShortLinesInOnePiece);

}  // namespace
