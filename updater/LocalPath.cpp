// LocalPath.cpp: the drive mapping shared by the backends and the tests' override.
#include "updater/LocalPath.h"

namespace {
std::string& DriveCDirectory() {
  static std::string directory;
  return directory;
}
}  // namespace

const std::string& DriveCOverride() { return DriveCDirectory(); }

void SetDriveCDirectoryForTests(const std::string& directory) { DriveCDirectory() = directory; }

std::string MapDriveC(const std::string& windowsPath, const std::string& driveC) {
  std::string rest = windowsPath;
  std::string out;
  if (rest.size() >= 2 && (rest[0] == 'c' || rest[0] == 'C') && rest[1] == ':') {
    out = driveC;
    // "c:" and "c:\" both mean the drive's root: never double the separator.
    while (!out.empty() && out.back() == '/') out.pop_back();
    rest = rest.substr(2);
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') out += '/';
  }
  for (const char c : rest) out += c == '\\' ? '/' : c;
  return out;
}
