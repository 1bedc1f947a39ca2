// SetFormResource_win32.cpp: set-form-resource EXE NAME FILE replaces the RCDATA resource NAME of EXE by
// the bytes of FILE, as a deployment does with a resource editor (no rebuild).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: set-form-resource EXE NAME FILE\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  HANDLE update = BeginUpdateResourceA(argv[1], FALSE);
  if (update == nullptr) {
    std::fprintf(stderr, "cannot open %s for resource update (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const BOOL ok = UpdateResourceA(update, MAKEINTRESOURCEA(10) /* RT_RCDATA */, argv[2],
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), data.data(),
                                  static_cast<DWORD>(data.size()));
  if (!EndUpdateResourceA(update, ok ? FALSE : TRUE) || !ok) {
    std::fprintf(stderr, "resource update of %s failed (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  return 0;
}
