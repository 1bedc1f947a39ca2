# Our warning policy as the interface target quarvel_warnings, and
# quarvel_apply_warnings(<dir>) that links it into every target defined in <dir> and below.
#
# The policy is not a global compile option: GoogleTest built from its sources (Windows, ThreadSanitizer
# builds) sits in a directory outside this tree and keeps its own flags, and nothing of ours can slip
# through because it is applied once, at the end of the top-level CMakeLists.txt, to whatever was
# defined by then (new targets of other directories included).
include_guard(GLOBAL)

add_library(quarvel_warnings INTERFACE)
# Only for C and C++: resource scripts (windres) take no such flags.
set(quarvel_c_cxx "$<COMPILE_LANGUAGE:C,CXX>")
target_compile_options(quarvel_warnings INTERFACE "$<${quarvel_c_cxx}:-Wall;-Wextra;-Wpedantic>")
if(QUARVEL_WERROR)
  target_compile_options(quarvel_warnings INTERFACE "$<${quarvel_c_cxx}:-Werror>")
endif()
# GCC 12 at -O2 reports -Wrestrict inside libstdc++ for "literal" + std::string
# (GCC bug 105651, fixed in GCC 13): a false positive in the standard library
# that ordinary string code cannot avoid.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quarvel_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>")
endif()

function(quarvel_apply_warnings dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      # PRIVATE: the flags are for compiling this target, not for whoever links it; BUILD_INTERFACE: a
      # static library passes even private links on, and the installed ones must not name this target.
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:quarvel_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE inside)
    if(inside)
      quarvel_apply_warnings("${subdir}")
    endif()
  endforeach()
endfunction()
