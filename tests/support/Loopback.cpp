// Loopback probes: resets and closed ports.
#include "support/Loopback.h"

#include "platform/net/IdException.h"

namespace quarvel::test {

bool AbortiveCloseResets() {
  // The static is set by the first call and kept for the rest of the process, so later calls
  // return the stored answer without opening sockets.
  static const bool resets = [] {
    net::Socket listener, client;
    listener.Bind("127.0.0.1", 0, Id_IPv4);
    listener.Listen(1);
    client.Connect("127.0.0.1", listener.LocalPort(), Id_IPv4, net::Deadline::After(std::chrono::seconds(2)));
    if (!listener.WaitReadable(net::Deadline::After(std::chrono::seconds(2)))) return false;
    net::Socket server = listener.Accept();
    server.SetAbortiveClose();
    server.Close();
    // Being readable does not settle it, as a graceful close makes the socket readable too:
    // Receive then returns normally, while a reset makes it throw.
    if (!client.WaitReadable(net::Deadline::After(std::chrono::seconds(2)))) return false;
    char c;
    try {
      client.Receive(&c, 1);
      return false;
    } catch (const EIdSocketError&) {
      return true;
    }
  }();
  return resets;
}

uint16_t ClosedPort(TIdIPVersion version) {
  net::Socket s;
  s.Bind(version == Id_IPv6 ? "::1" : "127.0.0.1", 0, version);
  const uint16_t port = s.LocalPort();
  s.Close();
  return port;
}

}  // namespace quarvel::test
