// FormResource_win32.cpp: the stored settings are an RCDATA resource of the executable, so that a
// deployment can change them with resource tools without rebuilding. The resource's bytes are the
// settings text as stored (UTF-8); the name is looked up through the wide API like every other name.
#include <windows.h>

#include "platform/rtl/Exception.h"
#include "platform/rtl/WideText_win32.h"
#include "updater/FormResource.h"

std::string FormResource(const std::string& name) {
  const std::wstring wideName = rtl::Widen(name);
  HRSRC info = FindResourceW(nullptr, wideName.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL handle = info != nullptr ? LoadResource(nullptr, info) : nullptr;
  const void* data = handle != nullptr ? LockResource(handle) : nullptr;
  if (data == nullptr) throw rtl::Exception("Resource " + name + " not found");
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, info));
}
