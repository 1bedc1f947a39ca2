// Wine's ntdll exports wine_get_version; Windows' does not.
#include <windows.h>

#include "support/Wine.h"

namespace quarvel::test {

bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quarvel::test
