# The compiler cache (Debian's ccache) in front of every compiler of this tree, when it is installed
# and QUARVEL_CCACHE is ON (the default). Paths under the source tree are hashed relative to it and the
# working directory is left out, so a checkout at another path (a fresh clone in CI) reuses what an
# earlier build compiled; the few paths the tests need are compiled into one generated source instead
# of every object (tests/support/TestPaths.h).
include_guard(GLOBAL)

option(QUARVEL_CCACHE "Compile through ccache when it is installed" ON)
if(QUARVEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QUARVEL_CCACHE_PROGRAM ccache)
  if(QUARVEL_CCACHE_PROGRAM)
    # Preprocessor mode only (CCACHE_NODIRECT): the direct mode's manifests name the headers by path, and
    # a header of another checkout at that path could vouch for an object built from other sources.
    set(quarvel_launcher ${CMAKE_COMMAND} -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true
                         CCACHE_NODIRECT=true ${QUARVEL_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${quarvel_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${quarvel_launcher})
  endif()
endif()
