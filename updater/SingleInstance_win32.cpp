// SingleInstance_win32.cpp: a named mutex in the session's namespace ("Local\"). Its existence is the
// lock: the system closes the handle, and the mutex with the last one, however the process ends.
#include <windows.h>

#include "platform/rtl/WideText_win32.h"
#include "updater/SingleInstance.h"

struct TSingleInstance::Impl {
  HANDLE mutex = nullptr;
};

TSingleInstance::TSingleInstance(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->mutex = CreateMutexW(nullptr, FALSE, rtl::Widen("Local\\" + name).c_str());
  // Also another handle of this process: each holder is one update run. A refused one lets go at once,
  // or the mutex would outlive the holder and refuse the next run.
  if (impl_->mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    acquired_ = false;
    CloseHandle(impl_->mutex);
    impl_->mutex = nullptr;
  }
}

TSingleInstance::~TSingleInstance() {
  if (impl_->mutex != nullptr) CloseHandle(impl_->mutex);
}
