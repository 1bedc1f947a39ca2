// The stored settings that the program carries for its windows.
#pragma once

#include <cstddef>
#include <string>

// The stored-settings text of the window resource `name` ("FORM1"). Windows: the RCDATA resource of that
// name in the executable, so a deployment can replace it with standard resource tools; other systems:
// the table compiled into the program (kFormResources). Raises rtl::Exception "Resource <name> not
// found" when the program carries none.
std::string FormResource(const std::string& name);

// The compiled-in table (other systems; generated at configure time from the deployment settings).
struct TFormResourceEntry {
  const char* Name;
  const unsigned char* Data;
  std::size_t Size;
};
extern const TFormResourceEntry kFormResources[];
extern const std::size_t kFormResourceCount;
