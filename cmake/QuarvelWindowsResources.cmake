# quarvel_add_program_resources(<target> DESCRIPTION <text>): gives a Windows program the resources every
# Quarvel program has (cmake/windows): the application manifest (cmake/windows/QuarvelProgram.manifest)
# and a version resource with the product name, <text> as the file description, the project's version
# and the company (the deployment setting QUARVEL_COMPANY_NAME below; left out when empty).
# quarvel_add_program_resources(<target> MANIFEST_ONLY): the manifest alone, for a test program that must
# run as the programs do (their DPI awareness).
include_guard(GLOBAL)

set(QUARVEL_COMPANY_NAME "" CACHE STRING
    "Quarvel Update: the publisher's name, shown in the programs' properties (deployment setting)")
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
  foreach(text IN ITEMS "${arg_DESCRIPTION}" "${QUARVEL_COMPANY_NAME}")
    if(NOT text STREQUAL "" AND NOT text MATCHES "^[ !#-~]+$")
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
  set(QUARVEL_RC_COMPANY_LINE "")
  if(NOT QUARVEL_COMPANY_NAME STREQUAL "")
    set(QUARVEL_RC_COMPANY_LINE "      VALUE \"CompanyName\", \"${QUARVEL_COMPANY_NAME}\"\n")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.program.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/QuarvelProgram.rc.in" "${rc}" @ONLY)
  set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${QUARVEL_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
