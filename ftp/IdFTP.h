// The FTP client component: settings and state, session opening and login (directly or through FTP
// proxies), server capabilities, transfer type, passive and active data channels, retrieval, abort and
// the end of the session.
//
// Implementation files by concern: IdFTP.cpp (construction, settings, setting objects, removal notice),
// IdFTPSession.cpp (OpenSession, CloseSession's peer step), IdFTPLogin.cpp (LogIn, TLS rules, account),
// IdFTPProxy.cpp (proxy login sequences), IdFTPCapabilities.cpp (FEAT, CLNT, EPSV ALL, SITE ZONE),
// IdFTPTransferType.cpp (TYPE, REST probe, MODE), IdFTPData.cpp (passive/active data channel),
// IdFTPRetrieve.cpp (retrieval, ending, abort).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdExplicitTLSClientServerBase.h"
#include "ftp/IdFTPExceptions.h"
#include "ftp/IdReplyFTP.h"
#include "platform/rtl/Classes.h"

enum TIdFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy
};
enum TIdFTPTransferType { ftASCII, ftBinary };
enum TIdFTPDataPortSecurity { ftpdpsClear, ftpdpsPrivate };
enum TAuthCmd { tAuto, tAuthTLS, tAuthSSL, tAuthTLSC, tAuthTLSP };
enum TIdFTPTransferMode { dmStream, dmDeflate };

// Value names in declaration order (the stored format uses them).
const std::vector<std::string>& TIdFtpProxyTypeNames();
const std::vector<std::string>& TIdFTPTransferTypeNames();
const std::vector<std::string>& TIdFTPDataPortSecurityNames();
const std::vector<std::string>& TAuthCmdNames();
const std::vector<std::string>& TIdUseTLSNames();
const std::vector<std::string>& TIdIPVersionNames();

class TIdFTP;

class TIdFtpProxySettings : public TPersistent {
 public:
  std::string ClassName() const override { return "TIdFtpProxySettings"; }
  void Assign(const TPersistent& source) override;
  std::vector<TPropertyInfo> PublishedProperties() override;

  TIdFtpProxyType ProxyType() const { return proxyType_; }
  void SetProxyType(TIdFtpProxyType v) { proxyType_ = v; }
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& v) { userName_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }

 private:
  TIdFtpProxyType proxyType_ = fpcmNone;
  std::string host_;
  std::string userName_;
  std::string password_;
  int port_ = 0;
};

class TIdFTPClientIdentifier : public TPersistent {
 public:
  std::string ClassName() const override { return "TIdFTPClientIdentifier"; }
  void Assign(const TPersistent& source) override;
  std::vector<TPropertyInfo> PublishedProperties() override;

  const std::string& ClientName() const { return clientName_; }
  // Trims spaces and control characters, then keeps the text before the first space.
  void SetClientName(const std::string& v);
  const std::string& ClientVersion() const { return clientVersion_; }
  void SetClientVersion(const std::string& v);
  const std::string& PlatformDescription() const { return platformDescription_; }
  void SetPlatformDescription(const std::string& v) { platformDescription_ = v; }
  // "" when ClientName is empty; else ClientName [+ " " + ClientVersion [+ " " + PlatformDescription]].
  std::string IdentificationText() const;

 private:
  std::string clientName_;
  std::string clientVersion_;
  std::string platformDescription_;
};

class TIdFTPTZInfo : public TPersistent {
 public:
  std::string ClassName() const override { return "TIdFTPTZInfo"; }
  void Assign(const TPersistent& source) override;
  double GMTOffset() const { return gmtOffset_; }  // days; one hour = 1/24
  void SetGMTOffset(double v) { gmtOffset_ = v; }
  bool GMTOffsetAvailable() const { return gmtOffsetAvailable_; }
  void SetGMTOffsetAvailable(bool v) { gmtOffsetAvailable_ = v; }

 private:
  double gmtOffset_ = 0.0;
  bool gmtOffsetAvailable_ = false;
};

// The compressor component class the client can refer to (none exists in this system).
class TIdZLibCompressorBase : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;
  std::string ClassName() const override { return "TIdZLibCompressorBase"; }
};

// A Boolean read and written under its own lock.
class TIdThreadSafeBoolean {
 public:
  bool Value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void SetValue(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = v;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

// A recursive lock whose acquisition can be given up after a while (lock, unlock, try_lock_for). Built
// on a plain mutex and a condition variable rather than std::recursive_timed_mutex, whose timed wait
// ThreadSanitizer cannot follow.
class TIdRecursiveTimedLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (count_ == 0 || owner_ != self) released_.wait(guard, [this] { return count_ == 0; });
    owner_ = self;
    ++count_;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (count_ > 0 && owner_ == self) {
      ++count_;
      return true;
    }
    if (!released_.wait_for(guard, wait, [this] { return count_ == 0; })) return false;
    owner_ = self;
    count_ = 1;
    return true;
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--count_ == 0) {
      owner_ = std::thread::id();
      released_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int count_ = 0;
};

using TIdFTPBannerEvent = std::function<void(TObject* ASender, const std::string& AMsg)>;
using TIdNeedAccountEvent = std::function<void(TObject* ASender, std::string& VAcct)>;
using TIdOnDataChannelCreate = std::function<void(TObject* ASender, TIdTCPConnection* ADataChannel)>;
using TIdOnDataChannelDestroy = std::function<void(TObject* ASender, TIdTCPConnection* ADataChannel)>;
using TIdFtpAfterGet = std::function<void(TObject* ASender, rtl::TStream* VStream)>;
class TIdFTPListItems;
class TIdSimpleServer;
using TIdCreateFTPList = std::function<void(TObject* ASender, TIdFTPListItems*& VFTPList)>;

// Where a data connection goes: the host and port the server named for a passive transfer.
struct TIdDataAddress {
  std::string host;
  int port = 0;
};

class TIdFTP : public TIdExplicitTLSClient {
 public:
  explicit TIdFTP(TComponent* AOwner = nullptr);
  ~TIdFTP() override;
  std::string ClassName() const override { return "TIdFTP"; }
  std::vector<TPropertyInfo> PublishedProperties() override;

  // ---- Settings (stored with the window) ----
  void SetHost(const std::string& v) override;
  void SetPort(int v) override;
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& v) { username_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  const std::string& Account() const { return account_; }
  void SetAccount(const std::string& v) { account_ = v; }
  bool AutoLogin() const { return autoLogin_; }
  void SetAutoLogin(bool v) { autoLogin_ = v; }
  bool Passive() const { return passive_; }
  void SetPassive(bool v);  // false refused while TryNATFastTrack
  TIdFTPTransferType TransferType() const { return transferType_; }
  void SetTransferType(TIdFTPTransferType v);
  int TransferTimeout() const { return transferTimeout_; }
  void SetTransferTimeout(int v) { transferTimeout_ = v; }
  int DataPort() const { return dataPort_; }
  void SetDataPort(int v) { dataPort_ = v; }
  int DataPortMin() const { return dataPortMin_; }
  void SetDataPortMin(int v) { dataPortMin_ = v; }
  int DataPortMax() const { return dataPortMax_; }
  void SetDataPortMax(int v) { dataPortMax_ = v; }
  const std::string& ExternalIP() const { return externalIP_; }
  void SetExternalIP(const std::string& v) { externalIP_ = v; }
  bool UseExtensionDataPort() const { return useExtensionDataPort_; }
  void SetUseExtensionDataPort(bool v);
  bool TryNATFastTrack() const { return tryNATFastTrack_; }
  void SetTryNATFastTrack(bool v);
  bool UseMLIS() const { return useMLIS_; }
  void SetUseMLIS(bool v) { useMLIS_ = v; }
  TAuthCmd AUTHCmd() const { return authCmd_; }
  void SetAUTHCmd(TAuthCmd v);
  TIdFTPDataPortSecurity DataPortProtection() const { return dataPortProtection_; }
  void SetDataPortProtection(TIdFTPDataPortSecurity v);
  bool UseCCC() const { return useCCC_; }
  void SetUseCCC(bool v);
  TIdFtpProxySettings& ProxySettings() { return proxySettings_; }
  void SetProxySettings(const TIdFtpProxySettings& v) { proxySettings_.Assign(v); }
  TIdFTPClientIdentifier& ClientInfo() { return clientInfo_; }
  void SetClientInfo(const TIdFTPClientIdentifier& v) { clientInfo_.Assign(v); }
  TIdZLibCompressorBase* Compressor() const { return compressor_; }
  void SetCompressor(TIdZLibCompressorBase* v);
  void SetIOHandler(TIdIOHandler* handler) override;
  void SetIPVersion(TIdIPVersion v) override;

  // ---- Events ----
  TIdFTPBannerEvent OnBannerBeforeLogin;
  TIdFTPBannerEvent OnBannerAfterLogin;
  TNotifyEvent OnAfterClientLogin;
  TIdNeedAccountEvent OnNeedAccount;
  TNotifyEvent OnCustomFTPProxy;
  TIdOnDataChannelCreate OnDataChannelCreate;
  // Raised when a transfer's data connection is released; after a failed transfer, while that failure
  // is being handled (std::current_exception() holds it), so a handler can tell the two apart.
  TIdOnDataChannelDestroy OnDataChannelDestroy;
  TIdFtpAfterGet OnAfterGet;
  TIdCreateFTPList OnCreateFTPList;
  TNotifyEvent OnRetrievedDir;
  TNotifyEvent OnDirParseStart;
  TNotifyEvent OnDirParseEnd;
  // Trace of the control conversation (for a verbose front end): each command line sent (AOutgoing
  // true) and each reply line received, in order. The argument of "PASS" and "ACCT" is shown as
  // "****", so no password, one-time-password answer or account ever reaches the handler.
  std::function<void(TObject* ASender, bool AOutgoing, const std::string& ALine)> OnCommandTrace;

  // ---- State ----
  bool ControlChannelSecured() const { return controlChannelSecured_; }
  bool ControlChannelCleared() const { return controlChannelCleared_; }
  TIdFTPTransferMode TransferMode() const { return transferMode_; }
  bool ExtendedDataPortInUse() const { return extendedDataPortInUse_; }
  bool MachineListingsUsable() const { return machineListingsUsable_; }
  const std::string& SystemDescription() const { return systemDescription_; }
  const std::vector<std::string>& ServerLanguages() const { return serverLanguages_; }
  TIdReplyFTP& LoginReply() { return loginReply_; }
  TIdFTPTZInfo& ServerTimeZone() { return serverTimeZone_; }
  bool RestartProbed() const { return restartProbed_; }
  bool RestartSupported() const { return restartSupported_; }
  TIdTCPConnection* DataConnection() const { return dataConnection_.get(); }
  bool TransferAbortRequested() const { return transferAbortRequested_.Value(); }
  // The size of the running (or last) transfer as the server announced it in the reply to the transfer
  // command ("150 Opening BINARY mode data connection for f (1234 bytes)."): the last "(N bytes)" of
  // that reply's text; -1 when it announced none or a number beyond int64_t. Nothing extra is asked on
  // the wire. After "REST n" servers announce the whole file: the data connection's work-begin event
  // carries as its maximum what this transfer brings, the size less n (0 when unknown or not beyond n).
  int64_t TransferSize() const { return transferSize_; }
  // Binary retrievals, when on (off by default): once the server's final reply has come, the file must
  // have the size announced for it, else EIdFTPTransferSizeMismatch ("NAME: received N of M bytes") and
  // RetrieveToFile keeps the old local file. The size is KnownFileSize when set (a "SIZE" reply the
  // caller asked for; the whole file, also after "REST"), otherwise TransferSize (not after "REST",
  // where servers differ in what they announce); with neither nothing is checked. ASCII transfers
  // change sizes on the way and are never checked.
  bool CheckTransferSize() const { return checkTransferSize_; }
  void SetCheckTransferSize(bool v) { checkTransferSize_ = v; }
  int64_t KnownFileSize() const { return knownFileSize_; }
  void SetKnownFileSize(int64_t v) { knownFileSize_ = v; }  // -1: none

  // ---- Control conversation trace (OnCommandTrace) ----
  // Hands the command, masked, to OnCommandTrace; returns it unchanged.
  std::string AdjustCommandText(const std::string& text) override;
  // The connection's reply read, then each line of the reply to OnCommandTrace.
  void ReceiveReply() override;
  // For lines written directly with WriteLine ("QUIT", "ABOR"): hands them, masked, to OnCommandTrace.
  void TraceCommand(const std::string& line);

  // ---- Session ----
  // Connect, greeting (220), and with AutoLogin the login, SYST, SITE ZONE, "Connection established".
  // On failure closes the session telling the peer and re-raises. Holds the control connection
  // throughout: an AbortTransfer from another thread waits until the session is open (or closed).
  void OpenSession();
  // TIdTCPConnection::CloseSession, holding the control connection against an AbortTransfer from
  // another thread.
  void CloseSession(bool notifyPeer = true);
  void Connect() override { OpenSession(); }
  void LogIn();
  void NegotiateControlTls();
  void AuthenticateUser();
  std::string LoginPassword();
  bool AccountRequested();
  bool ObtainAccount();
  std::string ProxyTargetAddress() const;

  // ---- Capabilities ----
  void DiscoverFeatures();
  bool HasFeature(const std::string& feature) const;
  void FeatureArguments(const std::string& feature, std::vector<std::string>& args) const;
  void EnterNatFastTrack();
  bool IsZoneReportingServer();
  bool ZoneQueryWanted();
  // "SITE ZONE"; a 210 reply sets ServerTimeZone. An offset of a day or more is no zone: it is ignored
  // (GMTOffsetAvailable stays false) rather than ending the session.
  void QueryServerZone();

  // ---- Transfer type, restart probe, mode ----
  void ApplyTransferType();
  bool ProbeRestartSupport();
  void SelectTransferMode(TIdFTPTransferMode mode);

  // ---- One-time passwords ----
  bool IsOTPChallenge(const std::string& text) const;
  std::string OTPResponse(const std::string& text, const std::string& passPhrase) const;

  // ---- Data channel ----
  void AnnounceTransfer(const std::string& command);
  void SendDataProtection();
  // "PASV" (after the data-protection commands); the host is always the control connection's peer.
  TIdDataAddress RequestPassiveAddress();
  // "EPSV" ("EPSV 1"/"EPSV 2" first through a proxy), falling back to PASV when refused; a reply
  // without a usable port sends "ABOR" and raises EIdFTPServerSentInvalidPort.
  TIdDataAddress RequestExtendedPassiveAddress();
  TIdDataAddress ParseExtendedPassiveReply(const std::string& line);
  void PrepareDataConnection();
  // Raises OnDataChannelDestroy, then frees the data connection and its handler and empties
  // DataConnection, also when the event raised; its exception propagates after the release.
  void ReleaseDataConnection();
  virtual void CloseDataConnection();
  void OfferActiveAddress(const std::string& address, int port);
  void OfferExtendedActiveAddress(const std::string& address, int port, TIdIPVersion version);

  // ---- Retrieval ----
  // With Overwrite, the local file is replaced only by a complete download whose bytes are on the
  // disk; after any failure, and after an abort, it is as before and no temporary file is left. An
  // aborted retrieval raises EIdFTPTransferAborted "Transfer aborted" (a resumed one keeps the bytes
  // appended before the abort). RetrieveToStream returns normally after an abort. A time-out while a
  // reply is awaited ("Read Timeout") or while the server's data connection is awaited in active mode
  // ("Accept timed out.") ends the session: the control connection is closed (hsDisconnecting,
  // hsDisconnected), since the server's late answer would be taken for the reply to the next command.
  // After any other failure the conversation is in step and the session can go on.
  void RetrieveToFile(const std::string& remoteName, const std::string& localPath, bool Overwrite = false,
                      bool Resume = false);
  void RetrieveToStream(const std::string& remoteName, rtl::TStream& dest, bool Resume = false);
  void ReceiveTransfer(const std::string& command, rtl::TStream& dest, bool resume);
  // Releases the data connection and reads what the server still owes for the transfer; an exception
  // of OnDataChannelDestroy is raised after that reading (an exception of the reading replaces it).
  void EndDataTransfer();
  // Cuts the running transfer short, from a work event handler or another thread, within about 100 ms
  // whatever the transfer waits for: a data connection being opened or read is closed at once (a
  // connect whose SYN goes unanswered included), and "ABOR" is sent. When the transfer is waiting for a
  // reply on the control connection (to "PASV"/"EPSV", "PORT"/"EPRT", the transfer command, or its final
  // reply) longer than a moment, that wait can only be ended by closing the control connection: the
  // session then ends (IsConnected false, hsDisconnected reported), since the reply in flight would
  // answer the next command. Either way the retrieval ends as aborted (RetrieveToStream returns,
  // RetrieveToFile raises "Transfer aborted"). Outside a transfer it waits for the exchange in progress
  // (OpenSession, CloseSession), sends "ABOR" and reads its reply.
  virtual void AbortTransfer();

 protected:
  std::unique_ptr<TIdReply> CreateReply() const override;
  void NotifyPeerBeforeClose() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;
  void ResetTLSSettings() override;

 private:
  // OpenSession's steps (IdFTPSession.cpp): the connect (to the proxy, if one is named), then the
  // greeting, login and the conversation after it.
  void ConnectControl();
  void OpenAndLogIn();
  // Login sequences (IdFTPLogin.cpp, IdFTPProxy.cpp).
  void AccountStep();
  void ApplyTLSRefusedRule();
  // `reason`: why the TLS stack refused (appended to the message), empty when unknown.
  void ApplyTLSHandshakeRule(const std::string& reason);
  void ApplyTLSNotAvailableRule();
  void LoginThroughProxy();
  // Data channel internals (IdFTPData.cpp, IdFTPRetrieve.cpp).
  void ReceivePassive(const std::string& command, rtl::TStream& dest, bool resume);
  void ReceiveActive(const std::string& command, rtl::TStream& dest, bool resume);
  // Makes `connection` the running transfer's data connection (under dataChannelMutex_).
  void InstallDataConnection(std::unique_ptr<TIdTCPConnection> connection);
  // Active mode: binds the listener where the settings say and listens.
  void StartDataListener(TIdSimpleServer& listener);
  // Active mode: "PORT"/"EPRT" with the listener's address, then the transfer command; false when an
  // abort came first.
  bool OfferDataListener(TIdSimpleServer& listener, const std::string& command, rtl::TStream& dest,
                         bool resume);
  enum class DataConnectionWait { Accepted, ControlReplied, NotAccepted };
  // Active mode: waits for the server's connection, watching the control connection and the abort.
  DataConnectionWait AwaitDataConnection(TIdSimpleServer& listener);
  // Active mode, no connection came: raises the reply the server sent instead, or EIdAcceptTimeout
  // (after closing the control connection: the server's late answer would be out of step).
  [[noreturn]] void FailDataConnectionWait(DataConnectionWait outcome);
  // EndDataTransfer after the release: the final reply, or the replies owed after an abort.
  void ReadTransferEnd();
  std::string ControlPeerIP() const;

  // Settings.
  std::string username_;
  std::string password_;
  std::string account_;
  bool autoLogin_ = true;
  bool passive_ = false;
  TIdFTPTransferType transferType_ = ftBinary;
  int transferTimeout_ = 0;
  int dataPort_ = 0;
  int dataPortMin_ = 0;
  int dataPortMax_ = 0;
  std::string externalIP_;
  bool useExtensionDataPort_ = false;
  bool tryNATFastTrack_ = false;
  bool useMLIS_ = false;
  TAuthCmd authCmd_ = tAuto;
  TIdFTPDataPortSecurity dataPortProtection_ = ftpdpsClear;
  bool useCCC_ = false;
  TIdFtpProxySettings proxySettings_;
  TIdFTPClientIdentifier clientInfo_;
  TIdZLibCompressorBase* compressor_ = nullptr;

  // State.
  bool controlChannelSecured_ = false;
  bool controlChannelCleared_ = false;
  TIdFTPTransferMode transferMode_ = dmStream;
  bool extendedDataPortInUse_ = false;
  bool machineListingsUsable_ = false;
  std::string systemDescription_;
  std::vector<std::string> serverLanguages_;
  TIdReplyFTP loginReply_;
  TIdFTPTZInfo serverTimeZone_;
  bool restartProbed_ = false;
  bool restartSupported_ = false;
  std::unique_ptr<TIdTCPConnection> dataConnection_;
  // The data connection's handler, owned here alone: the connection only refers to it, and it has no
  // component owner.
  std::unique_ptr<TIdIOHandler> dataIOHandler_;
  TIdThreadSafeBoolean transferAbortRequested_;
  // The code of the last reply to the transfer command of the running transfer (0: not answered).
  int transferCommandReplyCode_ = 0;
  int64_t transferSize_ = -1;  // TransferSize()
  int64_t restartOffset_ = 0;  // the "REST" position of the running transfer
  bool checkTransferSize_ = false;
  int64_t knownFileSize_ = -1;

  // ---- Data channel (IdFTPData.cpp, IdFTPRetrieve.cpp) ----
  // Sends "REST" (when resuming) and the transfer command, reads its reply and records its class;
  // false when an abort came first (nothing sent).
  bool SendTransferCommand(const std::string& command, rtl::TStream& dest, bool resume);
  // AbortTransfer may run on another thread at any time: controlMutex_ serialises its use of the
  // control connection with the retrieval's own exchanges, OpenSession and CloseSession; dataChannelMutex_
  // guards the lifetime of dataConnection_ and dataIOHandler_ against CloseDataConnection, abortSent_
  // ("ABOR" written during the running transfer), transferRunning_ (ReceiveTransfer under way) and
  // controlCutByAbort_ (the abort ended a reply wait of the transfer by closing the control connection).
  TIdRecursiveTimedLock controlMutex_;
  std::mutex dataChannelMutex_;
  bool abortSent_ = false;
  bool transferRunning_ = false;
  bool controlCutByAbort_ = false;
};
