// FormResource_posix.cpp: the stored settings are compiled in (generated source, see CMakeLists.txt).
#include "platform/rtl/Exception.h"
#include "updater/FormResource.h"

std::string FormResource(const std::string& name) {
  for (std::size_t i = 0; i < kFormResourceCount; ++i) {
    if (name == kFormResources[i].Name) {
      return std::string(reinterpret_cast<const char*>(kFormResources[i].Data), kFormResources[i].Size);
    }
  }
  throw rtl::Exception("Resource " + name + " not found");
}
