// Probes of the loopback network the socket tests depend on.
#pragma once

#include <cstdint>

#include "platform/net/Socket.h"

namespace quarvel::test {

// Whether an abortive close (SO_LINGER 0) reaches the peer as a reset on this system; some emulated
// systems close gracefully instead. Probed once.
bool AbortiveCloseResets();

// A loopback port with nobody listening on it (bound by the system and released again).
uint16_t ClosedPort(TIdIPVersion version = Id_IPv4);

}  // namespace quarvel::test
