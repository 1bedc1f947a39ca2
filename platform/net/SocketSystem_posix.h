// POSIX backend of the socket core: the system's socket headers and types (see SocketSystem.h).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace net::sys {

using Handle = int;
inline constexpr Handle kNoHandle = -1;
using AddrLen = socklen_t;
using IoLen = size_t;
inline constexpr int kShutdownBoth = SHUT_RDWR;
#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;  // a send to a closed peer must not raise SIGPIPE
#else
inline constexpr int kSendFlags = 0;  // NewSocket sets SO_NOSIGPIPE instead
#endif

// A self-pipe: a wait polls its read end beside the socket, Wake() writes to it.
struct WakerState {
  int pipe[2] = {-1, -1};
};

// A pipe between the socket and the file: splice(2) moves socket buffers into it and its pages on to
// the file.
struct FileReceiverState {
  int pipe[2] = {-1, -1};
  size_t capacity = 0;         // bytes the pipe is known to take
  std::intptr_t refused = -1;  // the file that refused a move, if any
};

}  // namespace net::sys
