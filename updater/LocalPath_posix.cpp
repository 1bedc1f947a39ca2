// LocalPath_posix.cpp: drive "c:" stands for the directory fixed at build time.
#include "updater/LocalPath.h"

#ifndef QUARVEL_DRIVE_C
#error "QUARVEL_DRIVE_C (the directory that stands for drive c:) is set by updater/CMakeLists.txt"
#endif

std::string LocalPath(const std::string& windowsPath) {
  const std::string& overridden = DriveCOverride();
  return MapDriveC(windowsPath, overridden.empty() ? std::string(QUARVEL_DRIVE_C) : overridden);
}
