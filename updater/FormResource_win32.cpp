// FormResource_win32.cpp: the stored settings are an RCDATA resource of the executable, so that a
// deployment can change them with resource tools without rebuilding.
#include <windows.h>

#include "platform/rtl/Exception.h"
#include "updater/FormResource.h"

std::string FormResource(const std::string& name) {
  HRSRC info = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  HGLOBAL handle = info != nullptr ? LoadResource(nullptr, info) : nullptr;
  const void* data = handle != nullptr ? LockResource(handle) : nullptr;
  if (data == nullptr) throw rtl::Exception("Resource " + name + " not found");
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, info));
}
