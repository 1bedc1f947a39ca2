// Winsock 2 backend of the socket core: the system's socket headers and types (see SocketSystem.h).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace net::sys {

using Handle = SOCKET;
inline constexpr Handle kNoHandle = INVALID_SOCKET;
using AddrLen = int;
using IoLen = int;
inline constexpr int kShutdownBoth = SD_BOTH;
inline constexpr int kSendFlags = 0;

// A wait watches the socket's network events (`ready`, through WSAEventSelect) and `cancel`, a
// manual-reset event that Wake() signals and that stays signalled.
struct WakerState {
  WSAEVENT ready = WSA_INVALID_EVENT;
  WSAEVENT cancel = WSA_INVALID_EVENT;
};

// Winsock has no path from a socket to a file that skips the copy: FileReceiver refuses.
struct FileReceiverState {};

}  // namespace net::sys
