// LocalPath_win32.cpp: Windows opens the path as it stands.
#include "updater/LocalPath.h"

std::string LocalPath(const std::string& windowsPath) {
  const std::string& overridden = DriveCOverride();
  if (overridden.empty()) return windowsPath;
  // Tests point drive "c:" at a scratch directory; Windows accepts "/" as a separator.
  return MapDriveC(windowsPath, overridden);
}
