// The event record of deployable builds: nothing is recorded, whatever the environment says.
#include "platform/ui/UiTrace.h"

namespace ui {

void TraceUiEvent(const std::string&, const std::string&, const std::string&) {}

}  // namespace ui
