# quarvel_add_program_resources(<target> DESCRIPTION <text>): gives a Windows program the resources every
# Quarvel program has (cmake/windows): the application manifest (cmake/windows/QuarvelProgram.manifest)
# and a version resource with the product name, <text> as the file description, the project's version,
# the company and the copyright (the deployment settings QUARVEL_COMPANY_NAME and QUARVEL_LEGAL_COPYRIGHT
# below).
# quarvel_add_program_resources(<target> MANIFEST_ONLY): the manifest alone, for a test program that must
# run as the programs do (their DPI awareness).
include_guard(GLOBAL)

set(QUARVEL_COMPANY_NAME "" CACHE STRING
    "Quarvel Update: the publisher's name, shown in the programs' properties (deployment setting; empty: Quarvel)")
set(QUARVEL_LEGAL_COPYRIGHT "" CACHE STRING
    "Quarvel Update: the programs' copyright notice (deployment setting; empty: Copyright (C) <year> <company>)")
# What the version resource states. Never left out: tools that judge an unknown program (installers,
# scanners, Explorer's properties) take a version resource without them for an anonymous one. The year
# follows SOURCE_DATE_EPOCH when that is set (a reproducible build).
set(QUARVEL_RC_COMPANY_NAME "${QUARVEL_COMPANY_NAME}")
if(QUARVEL_RC_COMPANY_NAME STREQUAL "")
  set(QUARVEL_RC_COMPANY_NAME "Quarvel")
endif()
set(QUARVEL_RC_LEGAL_COPYRIGHT "${QUARVEL_LEGAL_COPYRIGHT}")
if(QUARVEL_RC_LEGAL_COPYRIGHT STREQUAL "")
  string(TIMESTAMP quarvel_rc_year "%Y" UTC)
  set(QUARVEL_RC_LEGAL_COPYRIGHT "Copyright (C) ${quarvel_rc_year} ${QUARVEL_RC_COMPANY_NAME}")
endif()
set(QUARVEL_PRODUCT_NAME "Quarvel Update")

function(quarvel_add_program_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MANIFEST_ONLY" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  set(QUARVEL_RC_MANIFEST "${PROJECT_SOURCE_DIR}/cmake/windows/QuarvelProgram.manifest")
  if(arg_MANIFEST_ONLY)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc")
    file(CONFIGURE OUTPUT "${rc}" @ONLY CONTENT "// ${target}: the application manifest of the programs.
LANGUAGE 0x09, 0x01
1 24 \"@QUARVEL_RC_MANIFEST@\"
")
    set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${QUARVEL_RC_MANIFEST}")
    target_sources(${target} PRIVATE "${rc}")
    return()
  endif()
  # The texts go into quoted resource strings: printable ASCII without the quote.
  foreach(text IN ITEMS "${arg_DESCRIPTION}" "${QUARVEL_RC_COMPANY_NAME}" "${QUARVEL_RC_LEGAL_COPYRIGHT}")
    if(NOT text MATCHES "^[ !#-~]+$")
      message(FATAL_ERROR "Version resource of ${target}: '${text}' may hold printable ASCII characters only, "
                          "without \"")
    endif()
  endforeach()
  set(QUARVEL_RC_TARGET ${target})
  set(QUARVEL_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(QUARVEL_RC_PRODUCT "${QUARVEL_PRODUCT_NAME}")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(QUARVEL_RC_NAME "${output_name}")
  set(QUARVEL_RC_FILE_NAME "${output_name}.exe")
  set(QUARVEL_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.program.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/QuarvelProgram.rc.in" "${rc}" @ONLY)
  set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${QUARVEL_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
