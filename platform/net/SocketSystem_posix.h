// POSIX backend of the socket core: the system's socket headers and types (see SocketSystem.h).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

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

}  // namespace net::sys
