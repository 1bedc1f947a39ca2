// A TLS-capable I/O handler for tests: a plain TCP socket handler of the TLS class that performs no TLS.
// StartSSL only records the call (and leaves clear-text mode), or fails on request; PassThrough changes
// and clones are recorded too. Clones (the data connections' handlers) share the record and the failure
// switch with the handler they were made from, so a test sees every TLS step of a session in one list.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/IdIOHandler.h"
#include "platform/net/IdIOHandlerSocket.h"

namespace quarvel::test {

// What the handlers of one test did, in order: "StartSSL", "StartSSL failed", "PassThrough=0",
// "PassThrough=1", "Clone"; each entry of a clone is prefixed "data:".
class TlsRecord {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // StartSSL raises std::runtime_error("handshake failed") while set (control and data handlers).
  void SetFailStartSSL(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failStartSSL_ = fail;
  }
  bool FailStartSSL() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failStartSSL_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool failStartSSL_ = false;
};

class TestTLSIOHandler : public TIdSSLIOHandlerSocketBase {
 public:
  explicit TestTLSIOHandler(TComponent* AOwner = nullptr, std::shared_ptr<TlsRecord> record = nullptr,
                            std::string prefix = std::string())
      : TIdSSLIOHandlerSocketBase(AOwner),
        record_(record ? std::move(record) : std::make_shared<TlsRecord>()),
        prefix_(std::move(prefix)) {}
  std::string ClassName() const override { return "TestTLSIOHandler"; }

  TlsRecord& Record() const { return *record_; }
  std::shared_ptr<TlsRecord> SharedRecord() const { return record_; }
  int StartSSLCalls() const { return startSSLCalls_; }

  void StartSSL() override {
    ++startSSLCalls_;
    if (record_->FailStartSSL()) {
      record_->Add(prefix_ + "StartSSL failed");
      throw std::runtime_error("handshake failed");
    }
    record_->Add(prefix_ + "StartSSL");
    TIdSSLIOHandlerSocketBase::SetPassThrough(false);
  }

  void SetPassThrough(bool v) override {
    record_->Add(prefix_ + (v ? "PassThrough=1" : "PassThrough=0"));
    TIdSSLIOHandlerSocketBase::SetPassThrough(v);
  }

  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone(TComponent* AOwner) const override {
    record_->Add(prefix_ + "Clone");
    return std::make_unique<TestTLSIOHandler>(AOwner, record_, "data:");
  }

 private:
  std::shared_ptr<TlsRecord> record_;
  std::string prefix_;
  int startSSLCalls_ = 0;
};

}  // namespace quarvel::test
