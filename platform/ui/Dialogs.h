// Standard dialogs.
#pragma once

#include <string>

// The information message: a modal window captioned with Application->Title(), showing `Msg`, no icon,
// one "OK" button, centred on the screen. The application's windows take no input while it is open.
// Returns when the user has closed it; the window that had the focus gets it back (without a new
// activation event).
void ShowMessage(const std::string& Msg);
