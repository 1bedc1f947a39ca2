// TIdFTP: the TransferType setting and "TYPE", the one-per-client restart probe ("REST 1" / "REST 0"), and
// "MODE".
#include "ftp/IdFTP.h"

void TIdFTP::SetTransferType(TIdFTPTransferType v) {
  if (v == transferType_) {
    return;
  }
  // A running transfer keeps the representation it started with.
  if (dataConnection_ != nullptr) {
    return;
  }
  transferType_ = v;
  if (IsConnected()) {
    ApplyTransferType();
  }
}

void TIdFTP::ApplyTransferType() { SendCommand(transferType_ == ftASCII ? "TYPE A" : "TYPE I", {200}); }

bool TIdFTP::ProbeRestartSupport() {
  if (restartProbed_) {
    return restartSupported_;
  }
  // Marked first, so a probe cut short by an error is not repeated.
  restartProbed_ = true;
  restartSupported_ = SendCommand("REST 1", {}) == 350;
  // Puts the server's restart offset back to the start for the transfer that follows.
  SendCommand("REST 0", {});
  return restartSupported_;
}

void TIdFTP::SelectTransferMode(TIdFTPTransferMode mode) {
  if (SendCommand(mode == dmDeflate ? "MODE Z" : "MODE S", {}) == 200) {
    transferMode_ = mode;
  }
}
