// The text rules of the application object (the error box's text is rtl::ErrorBoxText), apart from any window
// system so they can be tested alone.
#pragma once

#include <string>
#include <vector>

namespace ui {

// The application title for an executable path: the file name without directory ('\' and '/' both end
// a directory, as does the ':' of a drive), cut at its first ".", each character after the first in
// lower case (ASCII letters; other bytes unchanged).
std::string ApplicationTitleFromPath(const std::string& exePath);

// The text of a stored-settings set ("[biSystemMenu, biMinimize]" or "biSystemMenu,biMinimize") split
// into its trimmed, non-empty names; raises rtl::EConvertError "Invalid property value: <text>" for
// unbalanced brackets or an empty name between commas.
std::vector<std::string> SplitSetText(const std::string& text);

}  // namespace ui
