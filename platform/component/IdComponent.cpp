// Status reports and work events of the connection components.
#include "platform/component/IdComponent.h"

const char* StatusTemplate(TIdStatus status) {
  switch (status) {
    case hsResolving:
      return "Resolving hostname %s.";
    case hsConnecting:
      return "Connecting to %s.";
    case hsConnected:
      return "Connected.";
    case hsDisconnecting:
      return "Disconnecting.";
    case hsDisconnected:
      return "Disconnected.";
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted:
      return "%s";
  }
  return "%s";
}

void TIdComponent::ReportStatus(TIdStatus status, const std::string& arg) {
  if (!OnStatus) return;
  // The argument is inserted as it stands: it may hold '%' (a server's text) and is never a format.
  std::string text = StatusTemplate(status);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  OnStatus(this, status, text);
}

void TIdComponent::BeginWork(TWorkMode mode, int64_t countMax) {
  if (OnWorkBegin) OnWorkBegin(this, mode, countMax);
}

void TIdComponent::DoWork(TWorkMode mode, int64_t count) {
  if (OnWork) OnWork(this, mode, count);
}

void TIdComponent::EndWork(TWorkMode mode) {
  if (OnWorkEnd) OnWorkEnd(this, mode);
}
