// FormResourceFromFile.cpp: the stored settings of the end-to-end test build of the Linux program, read
// from the file named by QUARVEL_E2E_SETTINGS. It stands in for the compiled-in table so that one build
// can be aimed at servers on system-chosen ports; the Windows tests change the real program's resource.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/rtl/Exception.h"
#include "updater/FormResource.h"

std::string FormResource(const std::string& name) {
  const char* path = std::getenv("QUARVEL_E2E_SETTINGS");
  std::ifstream in(path != nullptr ? path : "", std::ios::binary);
  if (name != "FORM1" || !in) throw rtl::Exception("Resource " + name + " not found");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
