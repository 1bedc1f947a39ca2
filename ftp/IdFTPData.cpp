// TIdFTP, data channel: PRET, the passive address requests and their parse, the data-protection
// commands, the set-up and release of the data connection, and the active address offers.
#include <exception>
#include <mutex>

#include "ftp/IdFTP.h"
#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/CleanUp.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Takes the text up to the first `delimiter` out of `text` (the delimiter is dropped); with no
// delimiter left, takes the whole rest.
std::string Fetch(std::string& text, char delimiter) {
  const size_t pos = text.find(delimiter);
  std::string field;
  if (pos == std::string::npos) {
    field.swap(text);
  } else {
    field = text.substr(0, pos);
    text.erase(0, pos + 1);
  }
  return field;
}

std::string FirstTextLine(TIdReply& reply) {
  return reply.Text().empty() ? std::string() : reply.Text().front();
}

std::string ReplaceAll(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

}  // namespace

std::string TIdFTP::ControlPeerIP() const {
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler());
  return socket ? socket->PeerIP() : std::string();
}

void TIdFTP::AnnounceTransfer(const std::string& command) {
  if (HasFeature("PRET")) SendCommand("PRET " + command, {});
}

void TIdFTP::SendDataProtection() {
  if (!controlChannelSecured_ || controlChannelCleared_) return;
  SendCommand("PBSZ 0", {});
  SendCommand(dataPortProtection_ == ftpdpsClear ? "PROT C" : "PROT P", {200});
  if (useCCC_) {
    const int16_t code = SendCommand("CCC", {});
    if (IsPositiveCompletion(code)) {
      controlChannelCleared_ = true;
      if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetPassThrough(true);
    }
  }
}

TIdDataAddress TIdFTP::RequestPassiveAddress() {
  SendDataProtection();
  SendCommand("PASV", {227});
  std::string text = rtl::Trim(FirstTextLine(LastReply()));
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    // A ")" before the "(" leaves nothing between them, so the port fields fail to convert.
    text = close > open ? text.substr(open + 1, close - open - 1) : std::string();
  } else {
    const size_t blank = text.rfind(' ');
    if (blank != std::string::npos) text = text.substr(blank + 1);
  }
  // The address fields are taken as they stand, never converted: anything odd in them (a number above
  // 255 included) makes the host differ from the peer's address, and the peer's address is used anyway.
  std::string fields[4];
  for (std::string& field : fields) field = Fetch(text, ',');
  TIdDataAddress address;
  address.host = fields[0] + "." + fields[1] + "." + fields[2] + "." + fields[3];
  const std::string highText = rtl::Trim(Fetch(text, ','));
  const std::string lowText = rtl::Trim(Fetch(text, ','));
  const int32_t high = rtl::StrToInt(highText);
  const int32_t low = rtl::StrToInt(lowText);
  // Each field is one byte of the port. Out of range they would still add up to some port (1,256 is
  // 512), one the server never named.
  if (high < 0 || high > 255 || low < 0 || low > 255) {
    throw EIdFTPServerSentInvalidPort(
        rtl::Format("Server sent invalid port number (%s)", (highText + "," + lowText).c_str()));
  }
  address.port = high * 256 + low;
  // A server behind NAT often names its private address; the data connection must go where the
  // control connection goes, and never to a third host that the reply could name.
  const std::string peer = ControlPeerIP();
  if (address.host != peer) address.host = peer;
  return address;
}

TIdDataAddress TIdFTP::RequestExtendedPassiveAddress() {
  SendDataProtection();
  if (proxySettings_.ProxyType() != fpcmNone) {
    const int16_t code = SendCommand(IPVersion() == Id_IPv4 ? "EPSV 1" : "EPSV 2", {});
    if (code != 229) SendCommand("EPSV", {});
  } else {
    SendCommand("EPSV", {});
  }
  if (LastReply().CodeNumber() != 229) {
    extendedDataPortInUse_ = false;
    return RequestPassiveAddress();
  }
  return rtl::CleanUpOnFailure(
      [this] { return ParseExtendedPassiveReply(rtl::Trim(FirstTextLine(LastReply()))); },
      // The server is waiting for a data connection that will not come.
      [this] { SendCommand("ABOR", {}); });
}

TIdDataAddress TIdFTP::ParseExtendedPassiveReply(const std::string& line) {
  const size_t open = line.find('(');
  const size_t close = line.find(')');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) {
    // No address part at all: reported like a port that is not a number, with no port text.
    throw EIdFTPServerSentInvalidPort(rtl::Format("Server sent invalid port number (%s)", ""));
  }
  std::string text = line.substr(open + 1, close - open - 1);
  const char delimiter = text[0];
  Fetch(text, delimiter);  // the empty field before the first delimiter
  Fetch(text, delimiter);  // the network protocol
  // The host field: whatever it names, the data connection goes to the control connection's peer
  // (see below), so it is not looked at.
  Fetch(text, delimiter);
  const std::string portText = rtl::Trim(Fetch(text, delimiter));
  int32_t value = 0;
  if (!rtl::TryStrToInt(portText, value)) value = 0;
  if (value == 0) {
    throw EIdFTPServerSentInvalidPort(rtl::Format("Server sent invalid port number (%s)", portText.c_str()));
  }
  // The data connection goes to the address the control connection is connected to. Without a host in
  // the reply (the usual form), looking `Host` up again could give another of its addresses, another
  // machine, and through a proxy it would go around the proxy; any other named host could be a third
  // machine.
  return TIdDataAddress{ControlPeerIP(), value};
}

void TIdFTP::PrepareDataConnection() {
  TIdTCPConnection* connection = dataConnection_.get();
  auto* control = dynamic_cast<TIdIOHandlerSocket*>(IOHandler());

  std::unique_ptr<TIdIOHandler> handler;
  auto* controlTls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
  // Only a secured control connection has sent "PROT P"; otherwise the data stays in the clear.
  if (dataPortProtection_ == ftpdpsPrivate && controlChannelSecured_ && controlTls) {
    handler = controlTls->Clone(nullptr);
  } else {
    handler = std::make_unique<TIdIOHandlerStack>();
  }
  TIdIOHandler* raw = handler.get();
  {
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    dataIOHandler_ = std::move(handler);
  }
  connection->SetIOHandler(raw);

  const int connectTimeout = IOHandler() ? IOHandler()->ConnectTimeout() : ConnectTimeout();
  auto* socketHandler = dynamic_cast<TIdIOHandlerSocket*>(raw);
  const TIdIPVersion version = control ? control->IPVersion() : IPVersion();
  if (auto* client = dynamic_cast<TIdTCPClientCustom*>(connection)) {
    // The client hands its settings to its handler on every attach and connect, so they are set there.
    client->SetConnectTimeout(connectTimeout);
    client->SetReadTimeout(transferTimeout_);
    if (socketHandler && control) client->SetIPVersion(version);
  }
  raw->SetConnectTimeout(connectTimeout);
  raw->SetReadTimeout(transferTimeout_);
  if (socketHandler && control) socketHandler->SetIPVersion(version);
  if (IOHandler()) {
    raw->SetRecvBufferSize(IOHandler()->RecvBufferSize());
    raw->SetSendBufferSize(IOHandler()->SendBufferSize());
  }
  // A binary transfer is stored as it comes; only text goes through this program on its way.
  raw->SetDirectFileReceive(transferType_ == ftBinary);

  // The owner's progress handlers, raised with the data connection as sender.
  connection->OnWorkBegin = OnWorkBegin;
  connection->OnWork = OnWork;
  connection->OnWorkEnd = OnWorkEnd;
  // The stream read knows no size; the reply to the transfer command may have announced one.
  raw->OnWorkBegin = [this, connection](TObject*, TWorkMode mode, int64_t countMax) {
    const int64_t coming = transferSize_ - restartOffset_;
    connection->BeginWork(mode, countMax == 0 && transferSize_ >= 0 && coming > 0 ? coming : countMax);
  };
  raw->OnWork = [connection](TObject*, TWorkMode mode, int64_t count) { connection->DoWork(mode, count); };
  raw->OnWorkEnd = [connection](TObject*, TWorkMode mode) { connection->EndWork(mode); };
}

void TIdFTP::ReleaseDataConnection() {
  if (!dataConnection_) return;
  // The release happens whatever the handler does: a DataConnection left behind would mark a transfer
  // as running for good. Its exception comes after.
  std::exception_ptr eventError;
  try {
    if (OnDataChannelDestroy) OnDataChannelDestroy(this, dataConnection_.get());
  } catch (...) {
    eventError = std::current_exception();
  }
  std::unique_ptr<TIdTCPConnection> connection;
  std::unique_ptr<TIdIOHandler> handler;
  {
    // Taken out under the lock so that an AbortTransfer on another thread never meets a freed object.
    std::lock_guard<std::mutex> lock(dataChannelMutex_);
    connection = std::move(dataConnection_);
    handler = std::move(dataIOHandler_);
  }
  if (connection) connection->SetIOHandler(nullptr);
  handler.reset();  // closes the socket if it is still open
  connection.reset();
  if (eventError) std::rethrow_exception(eventError);
}

void TIdFTP::CloseDataConnection() {
  std::lock_guard<std::mutex> lock(dataChannelMutex_);
  if (!dataConnection_ || !dataIOHandler_) return;
  // Close() shuts the socket down, which wakes a reader blocked on another thread, and ends a connect
  // in progress; abandoned, the handler also refuses a connect that has not begun yet.
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(dataIOHandler_.get())) {
    socket->Abandon();
  } else {
    dataIOHandler_->Close();
  }
}

void TIdFTP::OfferActiveAddress(const std::string& address, int port) {
  SendDataProtection();
  SendCommand("PORT " + ReplaceAll(address, '.', ',') + "," + rtl::IntToStr(port / 256) + "," +
                  rtl::IntToStr(port % 256),
              {200});
}

void TIdFTP::OfferExtendedActiveAddress(const std::string& address, int port, TIdIPVersion version) {
  SendDataProtection();
  const std::string protocol = version == Id_IPv4 ? "1" : "2";
  const int16_t code = SendCommand("EPRT |" + protocol + "|" + address + "|" + rtl::IntToStr(port) + "|", {});
  if (code != 200) {
    // The server does not know "EPRT": stays so for the session, even if "PORT" is refused too.
    extendedDataPortInUse_ = false;
    OfferActiveAddress(address, port);
  }
}
