// The connection layer's exceptions and their fixed messages.
#pragma once

#include <string>

#include "platform/rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EIdException, rtl::Exception);
RTL_DECLARE_EXCEPTION(EIdSilentException, EIdException);

#define ID_FIXED_MESSAGE_EXCEPTION(Name, Base, Text) \
  class Name : public Base {                         \
    using BaseClass = Base;                          \
                                                     \
   public:                                           \
    using BaseClass::BaseClass;                      \
    Name() : BaseClass(Text) {}                      \
  }

ID_FIXED_MESSAGE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException, "Connection Closed Gracefully.");
ID_FIXED_MESSAGE_EXCEPTION(EIdNotConnected, EIdException, "Not connected.");
ID_FIXED_MESSAGE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException, "Max line length exceeded.");
ID_FIXED_MESSAGE_EXCEPTION(EIdClosedSocket, EIdException, "Disconnected.");
// A whole read time-out passed without a byte (reply wait on the control connection, data connection).
ID_FIXED_MESSAGE_EXCEPTION(EIdReadTimeout, EIdException, "Read Timeout");
ID_FIXED_MESSAGE_EXCEPTION(EIdAcceptTimeout, EIdException, "Accept timed out.");
ID_FIXED_MESSAGE_EXCEPTION(EIdAlreadyConnected, EIdException, "Already connected.");
ID_FIXED_MESSAGE_EXCEPTION(EIdHostRequired, EIdException, "");
ID_FIXED_MESSAGE_EXCEPTION(EIdPortRequired, EIdException, "");
ID_FIXED_MESSAGE_EXCEPTION(EIdCouldNotBindSocket, EIdException,
                           "Could not bind socket. Address and port are already in use.");
RTL_DECLARE_EXCEPTION(EIdInvalidPortRange, EIdException);       // "Invalid Port Range (%d - %d)"
RTL_DECLARE_EXCEPTION(EIdCanNotBindPortInRange, EIdException);  // "Can not bind in port range (%d - %d)"

// Winsock error numbers the connection layer tells apart (on POSIX the backend maps errno onto them).
constexpr int IdWsaEIntr = 10004;        // interrupted call
constexpr int IdWsaEAcces = 10013;       // access denied (e.g. a port not allowed)
constexpr int IdWsaEInval = 10022;       // invalid argument (e.g. not an address of the family)
constexpr int IdWsaEWouldBlock = 10035;  // a non-blocking call would block
constexpr int IdWsaEInProgress = 10036;  // a non-blocking connect goes on
constexpr int IdWsaENotSock = 10038;     // no open socket
constexpr int IdWsaEAddrInUse = 10048;
constexpr int IdWsaEAddrNotAvail = 10049;
constexpr int IdWsaEConnAborted = 10053;
constexpr int IdWsaEConnReset = 10054;
constexpr int IdWsaETimedOut = 10060;
constexpr int IdWsaHostNotFound = 11001;

// "Socket Error # %d" CR LF <text>; the number is the Winsock error number (also on POSIX, mapped).
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int winsockError);
  EIdSocketError(int winsockError, const std::string& message)
      : EIdException(message), error_(winsockError) {}
  int LastError() const { return error_; }

 private:
  int error_;
};

// The text of a Winsock error number ("Connection refused." for 10061, ...).
std::string SocketErrorText(int winsockError);
