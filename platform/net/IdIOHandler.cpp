// The line and stream logic shared by every I/O handler.
#include "platform/net/IdIOHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/rtl/SysUtils.h"

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) {}
TIdIOHandler::~TIdIOHandler() = default;

net::Deadline TIdIOHandler::SettingDeadline(int settingMs) {
  return settingMs > 0 ? net::Deadline::After(std::chrono::milliseconds(settingMs)) : net::Deadline::Never();
}

net::Deadline TIdIOHandler::WaitDeadline(int waitMs) {
  return waitMs < 0 ? net::Deadline::Never() : net::Deadline::After(std::chrono::milliseconds(waitMs));
}

void TIdIOHandler::AppendReceived(const char* data, size_t count) {
  // Compact only when the consumed prefix is at least half the buffer, so each byte is moved a
  // bounded number of times however small the pieces are.
  if (bufferStart_ > 0 && bufferStart_ >= buffer_.size() / 2) {
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;
  }
  buffer_.append(data, count);
}

void TIdIOHandler::ClearReceiveBuffer() {
  buffer_.clear();
  bufferStart_ = 0;
  searchedUpTo_ = 0;
}

void TIdIOHandler::Consume(size_t count) {
  bufferStart_ += count;
  // The searched bytes that remain hold no terminator (the search stops at the first one).
  searchedUpTo_ = searchedUpTo_ > count ? searchedUpTo_ - count : 0;
  if (bufferStart_ >= buffer_.size()) ClearReceiveBuffer();
}

std::string TIdIOHandler::ReceiveBufferContents() const { return buffer_.substr(bufferStart_); }

size_t TIdIOHandler::ReceiveBufferSize() const { return buffer_.size() - bufferStart_; }

bool TIdIOHandler::Connected() {
  if (Opened() && !peerClosed_) {
    try {
      ReadFromSource(net::Deadline::Poll());
    } catch (const EIdClosedSocket&) {
      // Closed from another thread between the test and the read: simply not connected any more.
    }
  }
  if (peerClosed_ && Opened()) {
    Close();
    ReportStatus(hsDisconnected);
  }
  return (Opened() && !peerClosed_) || ReceiveBufferSize() > 0;
}

void TIdIOHandler::CheckForDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
  if (peerClosed_ && Opened()) {
    Close();
    ReportStatus(hsDisconnected);
  }
  if (raiseIfDisconnected && !Opened() && (ignoreBuffer || ReceiveBufferSize() == 0)) {
    throw EIdConnClosedGracefully();
  }
}

void TIdIOHandler::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TIdIOHandler::Write(const std::string& bytes) {
  CheckForDisconnect(true, true);
  if (!bytes.empty()) WriteDirect(bytes.data(), bytes.size());
}

std::string TIdIOHandler::OverLongLine(size_t maxLineLength) {
  if (maxLineAction_ == maException) throw EIdReadLnMaxLineLengthExceeded();
  std::string line = buffer_.substr(bufferStart_, maxLineLength);
  Consume(maxLineLength);
  return line;
}

std::string TIdIOHandler::ReadLine(char terminator, int timeoutMs, int maxLineLength) {
  readLnTimedOut_ = false;
  const size_t limit = static_cast<size_t>(maxLineLength < 0 ? std::max(maxLineLength_, 0) : maxLineLength);
  // Each wait for more bytes has the whole time-out.
  auto nextWait = [this, timeoutMs] {
    return timeoutMs == IdTimeoutDefault ? SettingDeadline(readTimeout_) : WaitDeadline(timeoutMs);
  };
  if (terminator != searchedFor_) {
    searchedFor_ = terminator;
    searchedUpTo_ = 0;
  }
  for (;;) {
    const size_t available = ReceiveBufferSize();
    if (searchedUpTo_ < available) {
      const char* start = buffer_.data() + bufferStart_;
      const void* hit = std::memchr(start + searchedUpTo_, terminator, available - searchedUpTo_);
      if (hit != nullptr) {
        const size_t lineLength = static_cast<size_t>(static_cast<const char*>(hit) - start);
        searchedUpTo_ = lineLength;  // an over-long line stays buffered and is met again next time
        if (lineLength > limit) return OverLongLine(limit);
        std::string line(start, lineLength);
        if (terminator == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        Consume(lineLength + 1);
        return line;
      }
      searchedUpTo_ = available;
    }
    if (available > limit) return OverLongLine(limit);
    if (!peerClosed_ && !Opened() && NeverOpened()) throw EIdException("Not Connected");
    if (peerClosed_ || !Opened()) {
      CheckForDisconnect(true, true);
      throw EIdConnClosedGracefully();  // not reached unless the close is still in progress
    }
    size_t got = 0;
    try {
      got = ReadFromSource(nextWait());
    } catch (const EIdClosedSocket&) {
      // Close() from another thread came between the test above and the read.
      throw EIdConnClosedGracefully();
    }
    if (got == 0 && !peerClosed_) {
      readLnTimedOut_ = true;
      return std::string();
    }
  }
}

std::string TIdIOHandler::ReadNonEmptyLine(int maxAttempts) {
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    std::string line = rtl::Trim(ReadLine());
    if (!line.empty()) return line;
  }
  return std::string();
}

void TIdIOHandler::MoveBufferedInto(rtl::TStream& dest, size_t maxCount, int64_t& total) {
  const size_t count = std::min(maxCount, ReceiveBufferSize());
  if (count == 0) return;
  dest.WriteBuffer(buffer_.data() + bufferStart_, count);
  Consume(count);
  total += static_cast<int64_t>(count);
  DoWork(wmRead, total);
}

std::optional<size_t> TIdIOHandler::ReadDirectToFile(rtl::TFileStream&, size_t, net::Deadline) {
  return std::nullopt;
}

void TIdIOHandler::ReadStream(rtl::TStream& dest) {
  const size_t piece = static_cast<size_t>(recvBufferSize_ > 0 ? recvBufferSize_ : IdDefaultBufferSize);
  // Nothing was ever there to read: not the end of a stream.
  if (!Opened() && NeverOpened() && ReceiveBufferSize() == 0) throw EIdException("Not Connected");
  int64_t total = 0;
  BeginWork(wmRead, 0);
  std::exception_ptr failure;
  bool streamFailed = false;
  try {
    MoveBufferedInto(dest, ReceiveBufferSize(), total);
    // Into a file, the bytes need not pass through this program; nothing is buffered on that path.
    auto* file = directFileReceive_ ? dynamic_cast<rtl::TFileStream*>(&dest) : nullptr;
    // Closed locally (Close() from a work handler or another thread) ends the read like a peer close.
    while (!peerClosed_ && Opened()) {
      if (file != nullptr) {
        std::optional<size_t> moved;
        try {
          moved = ReadDirectToFile(*file, piece, SettingDeadline(readTimeout_));
        } catch (const EIdClosedSocket&) {
          break;
        }
        if (!moved) {
          file = nullptr;  // not for this handler, system or file: read and write instead
          continue;
        }
        if (*moved == 0 && !peerClosed_) throw EIdReadTimeout();
        if (*moved > 0) {
          total += static_cast<int64_t>(*moved);
          DoWork(wmRead, total);
        }
        continue;
      }
      size_t got = 0;
      try {
        got = ReadFromSource(SettingDeadline(readTimeout_));
      } catch (const EIdClosedSocket&) {
        break;
      }
      if (got == 0 && !peerClosed_) throw EIdReadTimeout();
      while (ReceiveBufferSize() >= piece) MoveBufferedInto(dest, piece, total);
    }
    MoveBufferedInto(dest, ReceiveBufferSize(), total);  // the last piece
  } catch (const rtl::EStreamError&) {
    failure = std::current_exception();
    streamFailed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Bytes that arrived before a connection failure still reach the stream; after a write failure the
  // medium takes no more, so the rest is dropped. A failure during this clean-up replaces the first.
  if (failure && !streamFailed) {
    try {
      MoveBufferedInto(dest, ReceiveBufferSize(), total);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ClearReceiveBuffer();
  try {
    const int64_t position = dest.Position();
    if (dest.Size() > position) dest.SetSize(position);
  } catch (...) {
    failure = std::current_exception();
  }
  EndWork(wmRead);
  if (failure) std::rethrow_exception(failure);
}
