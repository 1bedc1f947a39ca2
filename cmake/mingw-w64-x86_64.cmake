# Cross-compilation to 64-bit Windows with MinGW-w64 (posix thread model, for
# std::thread/std::mutex); tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARVEL_MINGW_PREFIX x86_64-w64-mingw32)
foreach(lang_tool C:gcc CXX:g++)
  string(REPLACE ":" ";" pair "${lang_tool}")
  list(GET pair 0 lang)
  list(GET pair 1 tool)
  find_program(QUARVEL_MINGW_${lang} NAMES ${QUARVEL_MINGW_PREFIX}-${tool}-posix ${QUARVEL_MINGW_PREFIX}-${tool}
               REQUIRED)
  set(CMAKE_${lang}_COMPILER "${QUARVEL_MINGW_${lang}}")
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${QUARVEL_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run through wine. scripts/lib/wine-test runs them with
# wine-run (the loader that runs 64-bit executables, kept quiet) and names the
# exit status of a failed run; WINEPREFIX comes from the environment
# (scripts/test uses a fresh one per build directory).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-test")
