// Fuzz target: the passive address replies (PASV and EPSV) as the client requests and reads them.
//
// Input: one control byte, then what the server sends. Control bits: 0x01 EPSV (falling back to PASV
// when refused), 0x02 through an FTP proxy ("EPSV 1" first); the rest choose how the bytes are cut.
// The EPSV reader is also given the stream's first line directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/IdFTP.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kControlHost = "control.host.invalid";

// Where the data connection may go: always the control connection's peer, whatever the reply names
// (PASV and EPSV alike), so a reply can never send the client to another machine.
constexpr bool kEpsvMayUseConfiguredHost = false;

void CheckDataHost(TIdFTP& ftp, const quarvel::fuzz::MemoryIOHandler& control, const std::string& host,
                   bool extended) {
  const std::string peer = control.PeerIP();
  const bool configuredHostAllowed = extended && kEpsvMayUseConfiguredHost;
  FUZZ_CHECK(host == peer || (configuredHostAllowed && host == ftp.Host()));
}

std::string FirstLine(const std::string& stream) { return stream.substr(0, stream.find('\n')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const bool extended = (control & 0x01) != 0;
  const bool proxy = (control & 0x02) != 0;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

  quarvel::fuzz::MemoryIOHandler handler(stream, control >> 2);
  TIdFTP ftp;
  ftp.SetIOHandler(&handler);
  ftp.SetHost(kControlHost);
  if (proxy) ftp.ProxySettings().SetProxyType(fpcmUserSite);

  try {
    const TIdDataAddress address =
        extended ? ftp.RequestExtendedPassiveAddress() : ftp.RequestPassiveAddress();
    // The EPSV reply may have been refused and PASV used instead: only an EPSV answer may name Host().
    CheckDataHost(ftp, handler, address.host, extended && ftp.LastReply().CodeNumber() == 229);
    if (ftp.LastReply().CodeNumber() == 229) FUZZ_CHECK(address.port != 0);
  } catch (const rtl::Exception&) {
    // A refused command, a reply that names no usable port, the end of the stream.
  }

  // The EPSV parse alone, on the first line as the reply's text.
  try {
    const TIdDataAddress address = ftp.ParseExtendedPassiveReply(rtl::Trim(FirstLine(stream)));
    CheckDataHost(ftp, handler, address.host, true);
    FUZZ_CHECK(address.port != 0);
  } catch (const EIdFTPServerSentInvalidPort& e) {
    FUZZ_CHECK(e.Message().rfind("Server sent invalid port number (", 0) == 0);
  }
  ftp.SetIOHandler(nullptr);
  return 0;
}
