// TIdFTP: construction and destruction, the settings and their rules, the owned setting objects, the
// enumeration value names, the published (stored) settings, removal notices, end of loading, and the
// control conversation trace.
#include "ftp/IdFTP.h"

#include "platform/component/PropertyTable.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/rtl/SysUtils.h"

// ---- Enumeration value names (part of the stored format: never reorder) ----

const std::vector<std::string>& TIdFtpProxyTypeNames() {
  static const std::vector<std::string> names = {"fpcmNone",
                                                 "fpcmUserSite",
                                                 "fpcmSite",
                                                 "fpcmOpen",
                                                 "fpcmUserPass",
                                                 "fpcmTransparent",
                                                 "fpcmUserHostFireWallID",
                                                 "fpcmNovellBorder",
                                                 "fpcmHttpProxyWithFtp",
                                                 "fpcmCustomProxy"};
  return names;
}

const std::vector<std::string>& TIdFTPTransferTypeNames() {
  static const std::vector<std::string> names = {"ftASCII", "ftBinary"};
  return names;
}

const std::vector<std::string>& TIdFTPDataPortSecurityNames() {
  static const std::vector<std::string> names = {"ftpdpsClear", "ftpdpsPrivate"};
  return names;
}

const std::vector<std::string>& TAuthCmdNames() {
  static const std::vector<std::string> names = {"tAuto", "tAuthTLS", "tAuthSSL", "tAuthTLSC", "tAuthTLSP"};
  return names;
}

const std::vector<std::string>& TIdUseTLSNames() {
  static const std::vector<std::string> names = {"utNoTLSSupport", "utUseImplicitTLS", "utUseRequireTLS",
                                                 "utUseExplicitTLS"};
  return names;
}

const std::vector<std::string>& TIdIPVersionNames() {
  static const std::vector<std::string> names = {"Id_IPv4", "Id_IPv6"};
  return names;
}

namespace {

// Trims blanks, then keeps the text before the first remaining space.
std::string FirstWord(const std::string& v) {
  std::string s = rtl::Trim(v);
  const auto space = s.find(' ');
  if (space != std::string::npos) {
    s.erase(space);
  }
  return s;
}

// "PASS secret" -> "PASS ****"; the same for "ACCT", which carries the proxy password in one sequence.
std::string MaskedCommand(const std::string& line) {
  if (line.size() > 5 && line[4] == ' ') {
    const std::string word = rtl::UpperCase(line.substr(0, 4));
    if (word == "PASS" || word == "ACCT") {
      return line.substr(0, 5) + "****";
    }
  }
  return line;
}

}  // namespace

// ---- TIdFtpProxySettings ----

void TIdFtpProxySettings::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TIdFtpProxySettings*>(&source)) {
    proxyType_ = src->proxyType_;
    host_ = src->host_;
    userName_ = src->userName_;
    password_ = src->password_;
    port_ = src->port_;
    return;
  }
  TPersistent::Assign(source);
}

std::vector<TPropertyInfo> TIdFtpProxySettings::PublishedProperties() {
  using T = TIdFtpProxySettings;
  return TPropertyTable<T>(*this)
      .Enumeration<TIdFtpProxyType>("ProxyType", TIdFtpProxyTypeNames(), &T::ProxyType, &T::SetProxyType)
      .String("Host", &T::Host, &T::SetHost)
      .String("UserName", &T::UserName, &T::SetUserName)
      .String("Password", &T::Password, &T::SetPassword)
      .Integer("Port", &T::Port, &T::SetPort)
      .Build();
}

// ---- TIdFTPClientIdentifier ----

void TIdFTPClientIdentifier::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TIdFTPClientIdentifier*>(&source)) {
    SetClientName(src->clientName_);
    SetClientVersion(src->clientVersion_);
    SetPlatformDescription(src->platformDescription_);
    return;
  }
  TPersistent::Assign(source);
}

std::vector<TPropertyInfo> TIdFTPClientIdentifier::PublishedProperties() {
  using T = TIdFTPClientIdentifier;
  return TPropertyTable<T>(*this)
      .String("ClientName", &T::ClientName, &T::SetClientName)
      .String("ClientVersion", &T::ClientVersion, &T::SetClientVersion)
      .String("PlatformDescription", &T::PlatformDescription, &T::SetPlatformDescription)
      .Build();
}

void TIdFTPClientIdentifier::SetClientName(const std::string& v) { clientName_ = FirstWord(v); }

void TIdFTPClientIdentifier::SetClientVersion(const std::string& v) { clientVersion_ = FirstWord(v); }

std::string TIdFTPClientIdentifier::IdentificationText() const {
  if (clientName_.empty()) {
    return std::string();
  }
  std::string text = clientName_;
  // A platform description alone would be read as a version by the server, so it needs a version.
  if (!clientVersion_.empty()) {
    text += " " + clientVersion_;
    if (!platformDescription_.empty()) {
      text += " " + platformDescription_;
    }
  }
  return text;
}

// ---- TIdFTPTZInfo ----

void TIdFTPTZInfo::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TIdFTPTZInfo*>(&source)) {
    gmtOffset_ = src->gmtOffset_;
    gmtOffsetAvailable_ = src->gmtOffsetAvailable_;
    return;
  }
  TPersistent::Assign(source);
}

// ---- TIdFTP: construction and destruction ----

TIdFTP::TIdFTP(TComponent* AOwner) : TIdExplicitTLSClient(AOwner) {
  // Connection base: the reply records, of this class's reply class (ReadTimeout is still -1 here).
  CreateReplies();
  // TLS base: ServerFeatures empty and UseTLS utNoTLSSupport by its own construction. This class's own
  // settings and state have their defaults where they are declared; only the bases' differ here.
  SetRegularPort(21);
  SetImplicitTLSPort(990);
  SetPort(21);
  // No handler can be attached yet, so the value is only stored.
  storedReadTimeout_ = 60000;
}

TIdFTP::~TIdFTP() {
  // A data connection left by an interrupted transfer goes before the handler it reads through.
  dataConnection_.reset();
  dataIOHandler_.reset();
  // The compressor is only referenced; stop hearing about it.
  if (compressor_ != nullptr) {
    RemoveFreeNotification(compressor_);
    compressor_ = nullptr;
  }
  // The bases then free ServerFeatures and close and detach the control handler (no "QUIT").
}

std::unique_ptr<TIdReply> TIdFTP::CreateReply() const { return std::make_unique<TIdReplyFTP>(); }

// ---- Settings ----

void TIdFTP::SetHost(const std::string& v) { TIdExplicitTLSClient::SetHost(v); }

void TIdFTP::SetPort(int v) { TIdExplicitTLSClient::SetPort(v); }

void TIdFTP::SetPassive(bool v) {
  if (!v && tryNATFastTrack_) {
    throw EIdFTPPassiveMustBeTrueWithNATFT();
  }
  passive_ = v;
}

void TIdFTP::SetUseExtensionDataPort(bool v) {
  if (!v) {
    if (IPVersion() == Id_IPv6) {
      throw EIdFTPMustUseExtWithIPv6();
    }
    if (tryNATFastTrack_) {
      throw EIdFTPMustUseExtWithNATFastTrack();
    }
  }
  useExtensionDataPort_ = v;
}

void TIdFTP::SetTryNATFastTrack(bool v) {
  tryNATFastTrack_ = v;
  if (v) {
    // NAT fast tracking only works with passive extended data connections.
    passive_ = true;
    useExtensionDataPort_ = true;
  }
}

void TIdFTP::SetAUTHCmd(TAuthCmd v) {
  if (IsLoading()) {
    authCmd_ = v;
    return;
  }
  if (v == authCmd_) {
    return;
  }
  if (UseTLS() == utNoTLSSupport) {
    throw EIdFTPNoAUTHWOSSL();
  }
  if (controlChannelSecured_) {
    throw EIdFTPCanNotSetAUTHCon();
  }
  authCmd_ = v;
}

void TIdFTP::SetDataPortProtection(TIdFTPDataPortSecurity v) {
  if (IsLoading()) {
    dataPortProtection_ = v;
    return;
  }
  if (v == dataPortProtection_) {
    return;
  }
  if (UseTLS() == utNoTLSSupport) {
    throw EIdFTPNoDataPortProtectionWOEncryption();
  }
  if (controlChannelCleared_) {
    throw EIdFTPNoDataPortProtectionAfterCCC();
  }
  dataPortProtection_ = v;
}

void TIdFTP::SetUseCCC(bool v) {
  if (!IsLoading() && UseTLS() == utNoTLSSupport) {
    throw EIdFTPNoCCCWOEncryption();
  }
  useCCC_ = v;
}

void TIdFTP::SetCompressor(TIdZLibCompressorBase* v) {
  if (v == compressor_) {
    return;
  }
  if (compressor_ != nullptr) {
    RemoveFreeNotification(compressor_);
  }
  compressor_ = v;
  if (compressor_ != nullptr) {
    FreeNotification(compressor_);
  }
}

void TIdFTP::SetIOHandler(TIdIOHandler* handler) {
  if (handler == IOHandler()) return;  // attaching it again changes nothing
  // Connection and TLS bases first: the handler is attached (and UseTLS fixed) even when refused below.
  TIdExplicitTLSClient::SetIOHandler(handler);
  if (handler == nullptr) {
    return;
  }
  auto* socketHandler = dynamic_cast<TIdIOHandlerSocket*>(handler);
  if (socketHandler == nullptr) {
    throw EIdFTPWrongIOHandler();
  }
  if (socketHandler->IPVersion() == Id_IPv6) {
    useExtensionDataPort_ = true;
  }
}

void TIdFTP::SetIPVersion(TIdIPVersion v) {
  if (v == IPVersion()) {
    return;
  }
  TIdExplicitTLSClient::SetIPVersion(v);
  if (v == Id_IPv6) {
    SetUseExtensionDataPort(true);
  }
}

void TIdFTP::ResetTLSSettings() {
  dataPortProtection_ = ftpdpsClear;
  useCCC_ = false;
  authCmd_ = tAuto;
}

void TIdFTP::Loaded() { TIdExplicitTLSClient::Loaded(); }

void TIdFTP::Notification(TComponent* AComponent, TOperation Operation) {
  TIdExplicitTLSClient::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent == nullptr || AComponent != compressor_) {
    return;
  }
  compressor_ = nullptr;
  // This runs inside the compressor's destructor, where an exception would end the program, whatever
  // its type (an event handler may throw anything); a control connection that fails here fails again,
  // and is reported, at the caller's next command.
  try {
    if (IsConnected()) {
      SelectTransferMode(dmStream);
    }
  } catch (...) {
  }
}

// ---- Published settings, in the order the window stores them (connect-only settings such as
// IPVersion and ConnectTimeout are not stored) ----

std::vector<TPropertyInfo> TIdFTP::PublishedProperties() {
  using T = TIdFTP;
  return TPropertyTable<T>(*this)
      .Boolean("AutoLogin", &T::AutoLogin, &T::SetAutoLogin)
      .String("Host", &T::Host, &T::SetHost)
      .Enumeration<TIdUseTLS>("UseTLS", TIdUseTLSNames(), &T::UseTLS, &T::SetUseTLS)
      .Boolean("UseCCC", &T::UseCCC, &T::SetUseCCC)
      .Enumeration<TIdFTPDataPortSecurity>("DataPortProtection", TIdFTPDataPortSecurityNames(),
                                           &T::DataPortProtection, &T::SetDataPortProtection)
      .Enumeration<TAuthCmd>("AUTHCmd", TAuthCmdNames(), &T::AUTHCmd, &T::SetAUTHCmd)
      .Integer("DataPort", &T::DataPort, &T::SetDataPort)
      .Integer("DataPortMin", &T::DataPortMin, &T::SetDataPortMin)
      .Integer("DataPortMax", &T::DataPortMax, &T::SetDataPortMax)
      .String("ExternalIP", &T::ExternalIP, &T::SetExternalIP)
      .Boolean("Passive", &T::Passive, &T::SetPassive)
      .String("Password", &T::Password, &T::SetPassword)
      .Integer("Port", &T::Port, &T::SetPort)
      .Integer("ReadTimeout", &T::ReadTimeout, &T::SetReadTimeout)
      .Enumeration<TIdFTPTransferType>("TransferType", TIdFTPTransferTypeNames(), &T::TransferType,
                                       &T::SetTransferType)
      .Integer("TransferTimeout", &T::TransferTimeout, &T::SetTransferTimeout)
      .String("Username", &T::Username, &T::SetUsername)
      .String("Account", &T::Account, &T::SetAccount)
      .Boolean("UseExtensionDataPort", &T::UseExtensionDataPort, &T::SetUseExtensionDataPort)
      .Boolean("TryNATFastTrack", &T::TryNATFastTrack, &T::SetTryNATFastTrack)
      .Boolean("UseMLIS", &T::UseMLIS, &T::SetUseMLIS)
      .Object("ProxySettings", &T::ProxySettings)
      .Object("ClientInfo", &T::ClientInfo)
      .Build();
}

// ---- Control conversation trace ----

std::string TIdFTP::AdjustCommandText(const std::string& text) {
  TraceCommand(text);
  return text;
}

void TIdFTP::TraceCommand(const std::string& line) {
  if (OnCommandTrace) {
    OnCommandTrace(this, true, MaskedCommand(line));
  }
}

void TIdFTP::ReceiveReply() {
  TIdExplicitTLSClient::ReceiveReply();
  if (OnCommandTrace) {
    // Copied: the handler may itself use the reply's formatting buffer.
    const std::vector<std::string> lines = LastReply().FormatReplyLines();
    for (const auto& line : lines) {
      OnCommandTrace(this, false, line);
    }
  }
}
