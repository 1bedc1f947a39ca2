// The pictures of Quarvel Update, drawn by scripts/gen-icons: each function returns a whole .ico file
// (one 32 x 32, 16-colour picture), ready for TIcon::SetData.
#pragma once

#include <string>

// The update window's own icon (the window's title bar).
std::string QuarvelWindowIcon();
// The program's main icon (task bar, file manager); on Windows also the executable's resource MAINICON.
std::string QuarvelMainIcon();
