# Source collection with backend selection by file-name suffix.
#
# quarvel_glob_sources(<out-var> <dir>...) collects <dir>/*.cpp (CONFIGURE_DEPENDS,
# so new files are picked up by the next build) and keeps only the files of the
# target platform's backends:
#   Linux:   *_posix.cpp, *_qt.cpp        (drops *_winsock.cpp, *_win32.cpp)
#   Windows: *_winsock.cpp, *_win32.cpp   (drops *_posix.cpp, *_qt.cpp)
# Files without a backend suffix are shared and always kept.
include_guard(GLOBAL)

if(WIN32)
  set(QUARVEL_FOREIGN_BACKEND_REGEX "_(posix|qt)\\.cpp$")
else()
  set(QUARVEL_FOREIGN_BACKEND_REGEX "_(winsock|win32)\\.cpp$")
endif()

function(quarvel_glob_sources out_var)
  set(patterns)
  foreach(dir IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    endif()
    list(APPEND patterns "${dir}/*.cpp")
  endforeach()
  set(files)
  if(patterns)
    file(GLOB files CONFIGURE_DEPENDS ${patterns})
  endif()
  list(FILTER files EXCLUDE REGEX "${QUARVEL_FOREIGN_BACKEND_REGEX}")
  list(SORT files)
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

# quarvel_add_static_library(<name> <dir>...): a static library of the globbed sources.
function(quarvel_add_static_library name)
  quarvel_glob_sources(srcs ${ARGN})
  if(NOT srcs)
    message(FATAL_ERROR "${name}: no sources in ${ARGN}")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
