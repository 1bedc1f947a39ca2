# Refuses an include that reaches up or across the layers (run as a script, by the build and by ctest):
#   cmake -DSOURCE_DIR=<tree> -P QuarvelLayering.cmake
# Each layer below may include its own headers and those of the layers listed with it; an include
# without a directory is one of the including file's own directory. Fails with one line per breach.
set(quarvel_layers
  "platform/rtl: platform/rtl"
  "platform/component: platform/rtl platform/component"
  "platform/net: platform/rtl platform/component platform/net"
  "platform/ui: platform/rtl platform/component platform/ui"
  "platform/crypto: platform/rtl platform/crypto"
  "ftp: platform/rtl platform/component platform/net ftp"
  "updater: platform/rtl platform/component platform/net platform/ui platform/crypto ftp updater"
  "tools/ftpfetch: platform/rtl platform/component platform/net ftp tools/ftpfetch"
  "tools/uispy: platform/rtl tools/uispy")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P QuarvelLayering.cmake")
endif()

set(breaches)
set(checked 0)
foreach(entry IN LISTS quarvel_layers)
  string(REGEX MATCH "^([^:]+): (.*)$" _ "${entry}")
  set(layer "${CMAKE_MATCH_1}")
  set(allowed_text "${CMAKE_MATCH_2}")
  string(REPLACE " " ";" allowed "${allowed_text}")
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header MATCHES "/")
        continue()
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${header}" "${prefix}/" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        list(APPEND breaches "${file}: includes \"${header}\" (${layer} may include: ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "Includes against the layering:\n  ${text}")
endif()
message(STATUS "Layering: ${checked} files, no include against the layering")
