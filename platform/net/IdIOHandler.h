// The I/O handler of a connection: line and stream I/O over a byte source (a socket for
// TIdIOHandlerSocket), with the limits, time-outs and errors the FTP client relies on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/component/IdComponent.h"
#include "platform/net/Deadline.h"
#include "platform/net/IdException.h"
#include "platform/rtl/Classes.h"

enum TIdMaxLineAction { maException, maSplit };

constexpr int IdTimeoutDefault = -1;   // ReadLine: use the handler's ReadTimeout
constexpr int IdTimeoutInfinite = -2;  // wait without limit
constexpr int IdMaxLineLengthDefault = 16384;
constexpr int IdDefaultBufferSize = 32768;
// Connections (control and data) probe an idle peer after this long, so one that vanished is noticed.
constexpr int IdKeepAliveIdleSeconds = 60;

class TIdIOHandler : public TIdComponent {
 public:
  explicit TIdIOHandler(TComponent* AOwner = nullptr);
  ~TIdIOHandler() override;
  std::string ClassName() const override { return "TIdIOHandler"; }

  // Settings handed over by the connection that uses the handler.
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int v) { connectTimeout_ = v; }
  // Longest wait for more bytes in one wait (ms); 0 or -1: no limit.
  int ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int v) { readTimeout_ = v; }
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int v) { maxLineLength_ = v; }
  TIdMaxLineAction MaxLineAction() const { return maxLineAction_; }
  void SetMaxLineAction(TIdMaxLineAction v) { maxLineAction_ = v; }
  // RecvBufferSize: the size of one socket read and of the pieces ReadStream writes. SendBufferSize:
  // the piece size for sending a stream (no stream is sent yet; data connections take it over). Neither
  // sets the socket's own buffers: the system sizes those, so that its auto-tuning stays in force.
  int RecvBufferSize() const { return recvBufferSize_; }
  void SetRecvBufferSize(int v) { recvBufferSize_ = v; }
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int v) { sendBufferSize_ = v; }
  // Whether ReadStream may move the bytes into a file stream without a copy through user space (where
  // the handler and the system can). On by default; off for bytes that must pass through this
  // program on their way (text transfers).
  bool DirectFileReceive() const { return directFileReceive_; }
  void SetDirectFileReceive(bool v) { directFileReceive_ = v; }

  // Opens the connection (client connect, or taking over an accepted socket). Starts with an empty
  // ReceiveBuffer.
  virtual void Open() = 0;
  // True while the socket is open (CloseConnection clears it).
  virtual bool Opened() const = 0;
  // The connected test: takes in, without waiting, one chunk of what the socket has ready; when that
  // shows the peer has closed, closes the socket (reporting hsDisconnected). True when open and the peer
  // has not closed, or when unread bytes remain in ReceiveBuffer. EIdSocketError on a socket failure.
  virtual bool Connected();
  // CloseConnection: closes the socket if open; raises nothing. Safe to call from another thread while
  // this handler's owner thread is blocked reading: the reader wakes and sees the connection closed.
  virtual void Close() = 0;

  // The bytes, unchanged, then CR LF, all handed to the socket before returning. EIdConnClosedGracefully
  // when the peer is known to have closed or the socket is closed; EIdSocketError on failure.
  void WriteLine(const std::string& text);
  void Write(const std::string& bytes);

  // The bytes up to the first terminator, without it and without one CR directly before an LF
  // terminator. timeoutMs: IdTimeoutDefault = ReadTimeout; applies to each wait for more bytes. A timed
  // out wait returns "" and sets ReadLnTimedOut(). maxLineLength < 0: MaxLineLength(). Over-long lines:
  // EIdReadLnMaxLineLengthExceeded (maException; bytes stay buffered) or the first MaxLineLength bytes
  // (maSplit). Peer closed before a complete line: EIdConnClosedGracefully (partial line stays unread);
  // the same when the handler is closed, also by Close() from another thread while the read waits. A
  // handler never opened raises EIdException "Not Connected" instead. Searches only the bytes that arrived
  // since its previous search.
  std::string ReadLine(char terminator = '\n', int timeoutMs = IdTimeoutDefault, int maxLineLength = -1);
  // Repeats ReadLine, trimming each result, until one is not empty or maxAttempts are used up ("").
  std::string ReadNonEmptyLine(int maxAttempts);
  bool ReadLnTimedOut() const { return readLnTimedOut_; }
  // True as soon as the socket has bytes or an end of stream to read; looks at the socket only.
  // timeoutMs: 0 looks once, < 0 waits without limit. EIdConnClosedGracefully when the socket is
  // already closed.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // The peer-closed check (see the connected test); raises EIdConnClosedGracefully when asked and closed,
  // unless buffered bytes remain and are not to be ignored.
  void CheckForDisconnect(bool raiseIfDisconnected = true, bool ignoreBuffer = false);

  // Bytes received and not yet consumed.
  std::string ReceiveBufferContents() const;
  size_t ReceiveBufferSize() const;
  // Drops the bytes received and not yet consumed (a stream that can no longer be read in step).
  void DiscardReceiveBuffer() { ClearReceiveBuffer(); }

  // Moves the buffered bytes into `dest`, then reads pieces of RecvBufferSize until the peer closes (or
  // Close() is called, from a work handler or another thread: a normal end), writing each with
  // WriteBuffer (EWriteError "Stream write error" when short). At most two pieces are held in memory.
  // Each wait is limited by ReadTimeout (0 or -1: none) and raises EIdReadTimeout when it expires. Work
  // events: begin (wmRead, 0), progress after each piece (bytes so far), end. Other failures raise
  // after the bytes so far are written. In every case `dest` is then cut at its position.
  // A rtl::TFileStream destination may be filled straight from the socket (DirectFileReceive): the same
  // pieces, events, time-outs, endings and errors, with no piece held in memory.
  // A handler never opened raises EIdException "Not Connected" before any event.
  void ReadStream(rtl::TStream& dest);

 protected:
  // Backend-neutral raw I/O for the line/stream code above.
  // Reads what is available (waiting until the deadline) and appends to the buffer.
  // Returns: >0 bytes added, 0 timed out; sets peerClosed_ on end of stream.
  virtual size_t ReadFromSource(net::Deadline deadline) = 0;
  virtual void WriteDirect(const void* data, size_t count) = 0;
  // Moves what is available (waiting until the deadline), at most maxCount bytes, straight into `file`
  // at its position, and tells the file. Returns as ReadFromSource (>0 moved, 0 timed out; sets
  // peerClosed_), or nothing when this handler or the system cannot (the default): ReadStream then
  // reads through ReadFromSource.
  virtual std::optional<size_t> ReadDirectToFile(rtl::TFileStream& file, size_t maxCount,
                                                 net::Deadline deadline);
  // True while the handler has never been open (its reads then raise "Not Connected", not the end of
  // a connection). The base handler cannot tell: false.
  virtual bool NeverOpened() const { return false; }
  // Appends received bytes.
  void AppendReceived(const char* data, size_t count);
  void ClearReceiveBuffer();
  // Where the published int milliseconds become deadlines, the one place their 0 and negative values
  // are read. A time-out setting (ReadTimeout, ConnectTimeout, TransferTimeout, ...): 0 or negative
  // means no limit. A wait argument (WaitReadable, ReadLine's timeoutMs): 0 looks once, negative waits
  // without limit.
  static net::Deadline SettingDeadline(int settingMs);
  static net::Deadline WaitDeadline(int waitMs);

  std::atomic<bool> peerClosed_{false};
  bool readLnTimedOut_ = false;

 private:
  std::string host_;
  int port_ = 0;
  int connectTimeout_ = 0;
  int readTimeout_ = 0;
  int maxLineLength_ = IdMaxLineLengthDefault;
  TIdMaxLineAction maxLineAction_ = maException;
  int recvBufferSize_ = IdDefaultBufferSize;
  int sendBufferSize_ = IdDefaultBufferSize;
  bool directFileReceive_ = true;
  std::string buffer_;       // received bytes; consumed prefix is erased lazily
  size_t bufferStart_ = 0;   // first unconsumed byte
  size_t searchedUpTo_ = 0;  // bytes (from bufferStart_) already searched for the terminator
  char searchedFor_ = '\n';  // the terminator searchedUpTo_ refers to

  void Consume(size_t count);
  std::string OverLongLine(size_t maxLineLength);
  void MoveBufferedInto(rtl::TStream& dest, size_t maxCount, int64_t& total);
};
