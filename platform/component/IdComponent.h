// Components of the connection classes: status reports and work (progress) events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/component/Component.h"

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

enum TWorkMode { wmRead, wmWrite };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TIdStatusEvent =
    std::function<void(TObject* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

// The status texts: "Resolving hostname %s.", "Connecting to %s.", "Connected.", "Disconnecting.",
// "Disconnected.", and "%s" for hsStatusText, ftpTransfer, ftpReady and ftpAborted.
const char* StatusTemplate(TIdStatus status);

class TIdBaseComponent : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TIdBaseComponent"; }
};

class TIdInitializerComponent : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;
  std::string ClassName() const override { return "TIdInitializerComponent"; }
};

class TIdComponent : public TIdInitializerComponent {
 public:
  using TIdInitializerComponent::TIdInitializerComponent;
  std::string ClassName() const override { return "TIdComponent"; }

  TIdStatusEvent OnStatus;
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  // Formats the status's template with `arg` and calls OnStatus (when assigned) with this as sender.
  void ReportStatus(TIdStatus status, const std::string& arg = std::string());
  // Work events with this as sender (each only when assigned).
  void BeginWork(TWorkMode mode, int64_t countMax = 0);
  void DoWork(TWorkMode mode, int64_t count);
  void EndWork(TWorkMode mode);
};
