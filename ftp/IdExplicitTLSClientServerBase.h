// The TLS base of the FTP client: UseTLS with its port moves, the two standard ports, ServerFeatures.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdTCPClient.h"
#include "platform/net/IdIOHandlerSocket.h"

enum TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

using TIdOnTLSNegotiationFailure = std::function<void(TObject* Asender, bool& VContinue)>;

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  explicit TIdExplicitTLSClient(TComponent* AOwner = nullptr);
  ~TIdExplicitTLSClient() override;
  std::string ClassName() const override { return "TIdExplicitTLSClient"; }

  TIdUseTLS UseTLS() const { return useTLS_; }
  // Refused while connected; stored as is while loading; other values need a TIdSSLIOHandlerSocketBase;
  // moves Port 21 <-> 990; utNoTLSSupport resets the TLS-related settings (ResetTLSSettings).
  virtual void SetUseTLS(TIdUseTLS value);
  int RegularPort() const { return regularPort_; }
  int ImplicitTLSPort() const { return implicitTLSPort_; }

  std::vector<std::string>& ServerFeatures() { return serverFeatures_; }
  const std::vector<std::string>& ServerFeatures() const { return serverFeatures_; }

  TIdOnTLSNegotiationFailure OnTLSNotAvailable;
  TIdOnTLSNegotiationFailure OnTLSCommandRefused;
  TIdOnTLSNegotiationFailure OnTLSHandshakeError;

  // After attaching: a non-TLS handler while UseTLS is not utNoTLSSupport sets utNoTLSSupport (full rule).
  void SetIOHandler(TIdIOHandler* handler) override;

 protected:
  void Loaded() override;
  // Step 5 of the UseTLS rule, overridden by the FTP client (DataPortProtection, UseCCC, AUTHCmd).
  virtual void ResetTLSSettings() {}
  void SetUseTLSDirect(TIdUseTLS value) { useTLS_ = value; }
  void SetRegularPort(int v) { regularPort_ = v; }
  void SetImplicitTLSPort(int v) { implicitTLSPort_ = v; }

 private:
  TIdUseTLS useTLS_ = utNoTLSSupport;
  int regularPort_ = 21;
  int implicitTLSPort_ = 990;
  std::vector<std::string> serverFeatures_;
};
