// Local file names as the update run writes them ("c:\quarvel\runquarvel.exe").
#pragma once

#include <string>

// The file name the system opens for the Windows-style `windowsPath`. Windows: the path as it stands.
// Other systems: a leading drive "c:" (either case) stands for the directory fixed at build time
// (QUARVEL_DRIVE_C) and every backslash becomes "/"; other paths only get their backslashes turned.
std::string LocalPath(const std::string& windowsPath);

// Tests only: from now on drive "c:" stands for `directory`, on every system; an empty text restores
// the built-in rule.
void SetDriveCDirectoryForTests(const std::string& directory);

// The shared rule: `windowsPath` with a leading "c:" replaced by `driveC` and backslashes turned to "/".
std::string MapDriveC(const std::string& windowsPath, const std::string& driveC);

// For the backends: the directory set by SetDriveCDirectoryForTests (empty: none).
const std::string& DriveCOverride();
