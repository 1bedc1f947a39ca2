# What `cmake --install` puts where, and the CMake package another project finds with
# find_package(QuarvelFtp). Included by the top-level CMakeLists.txt after every target exists.
#
# Install components (CPack packs them by these names, cmake/QuarvelPackaging.cmake):
#   ftpfetch      the program ftpfetch (<bindir>; on Windows the top directory) and its man page
#                 (the .deb "ftpfetch")
#   updater       Windows: the program QuarvelUpdate.exe, in the top directory (the Windows .zip, with
#                 ftpfetch)
#   development   the FTP client library, static, with the platform libraries it needs, their public
#                 headers under <includedir>/quarvel (so `#include "ftp/IdFTP.h"` works as in this
#                 tree) and the package files under <libdir>/cmake/QuarvelFtp: the exported targets
#                 Quarvel::ftp, Quarvel::net, Quarvel::component, Quarvel::rtl.
# Tests, benchmarks and fuzz targets are never installed.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUARVEL_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/quarvel")
set(QUARVEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/QuarvelFtp")

# ---- Programs ----
# On Windows the programs sit at the top of the installed tree (and of the .zip), as Windows programs do.
if(WIN32)
  set(QUARVEL_INSTALL_PROGRAMDIR .)
else()
  set(QUARVEL_INSTALL_PROGRAMDIR "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET ftpfetch)
  install(TARGETS ftpfetch RUNTIME DESTINATION "${QUARVEL_INSTALL_PROGRAMDIR}" COMPONENT ftpfetch)
endif()
# On Linux the program is a test vehicle for the Windows one (its drive c: is a build directory).
if(WIN32 AND TARGET QuarvelUpdate)
  install(TARGETS QuarvelUpdate RUNTIME DESTINATION "${QUARVEL_INSTALL_PROGRAMDIR}" COMPONENT updater)
endif()

# ---- The FTP client library ----
# quarvel_collect_link_closure(<target> <targets-out> <imported-out>): the libraries of this project that
# <target> links, itself included, and the imported targets they link (Threads::Threads, OpenSSL::SSL).
# Static libraries pass even their private links on to the consumer, so those count too.
function(quarvel_collect_link_closure target targets_out imported_out)
  set(pending ${target})
  set(seen)
  set(imported)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:x> is how a static library passes on a private link.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        get_target_property(is_imported ${link} IMPORTED)
      else()
        # An imported target is visible only below the directory that found its package; by name,
        # it is the namespaced one (OpenSSL::SSL). Anything else is a system library by name (ws2_32)
        # or a generator expression.
        set(is_imported NO)
        if(NOT link MATCHES "::")
          continue()
        endif()
      endif()
      if(is_imported OR NOT TARGET ${link})
        list(APPEND imported ${link})
      else()
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES imported)
  set(${targets_out} ${seen} PARENT_SCOPE)
  set(${imported_out} ${imported} PARENT_SCOPE)
endfunction()

quarvel_collect_link_closure(quarvel_ftp quarvel_ftp_libraries quarvel_ftp_imported)

foreach(lib IN LISTS quarvel_ftp_libraries)
  # Exported as Quarvel::<name without the prefix>: Quarvel::ftp, Quarvel::net, ...
  string(REGEX REPLACE "^quarvel_" "" export_name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${export_name})
  if(NOT TARGET Quarvel::${export_name})
    add_library(Quarvel::${export_name} ALIAS ${lib})
  endif()
  # The public headers: those beside the library's sources. A header with a backend suffix
  # (SocketSystem_posix.h) belongs to its backend's sources and stays out.
  get_target_property(sources ${lib} SOURCES)
  set(header_dirs)
  foreach(source IN LISTS sources)
    get_filename_component(dir "${source}" DIRECTORY)
    list(APPEND header_dirs "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES header_dirs)
  set(headers)
  foreach(dir IN LISTS header_dirs)
    file(GLOB dir_headers CONFIGURE_DEPENDS "${dir}/*.h")
    list(FILTER dir_headers EXCLUDE REGEX "_[A-Za-z0-9]+\\.h$")
    list(APPEND headers ${dir_headers})
  endforeach()
  target_sources(${lib} PUBLIC FILE_SET HEADERS BASE_DIRS "${PROJECT_SOURCE_DIR}" FILES ${headers})
  target_include_directories(${lib} INTERFACE "$<INSTALL_INTERFACE:${QUARVEL_INSTALL_INCLUDEDIR}>")
endforeach()

install(TARGETS ${quarvel_ftp_libraries} EXPORT QuarvelFtpTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
        FILE_SET HEADERS DESTINATION "${QUARVEL_INSTALL_INCLUDEDIR}" COMPONENT development)
install(EXPORT QuarvelFtpTargets NAMESPACE Quarvel:: DESTINATION "${QUARVEL_INSTALL_CMAKEDIR}"
        COMPONENT development)

# The packages the imported targets come from, found again in the consumer's project.
set(QUARVEL_FTP_DEPENDENCIES "")
set(openssl_components)
foreach(link IN LISTS quarvel_ftp_imported)
  if(link STREQUAL "Threads::Threads")
    string(APPEND QUARVEL_FTP_DEPENDENCIES "find_dependency(Threads)\n")
  elseif(link MATCHES "^OpenSSL::(.+)$")
    list(APPEND openssl_components ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "QuarvelFtp package: no find_dependency known for ${link}, which the FTP client "
                        "library links; add it in cmake/QuarvelInstall.cmake")
  endif()
endforeach()
if(openssl_components)
  list(JOIN openssl_components " " openssl_components)
  string(APPEND QUARVEL_FTP_DEPENDENCIES "find_dependency(OpenSSL COMPONENTS ${openssl_components})\n")
endif()

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/package/QuarvelFtpConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/package/QuarvelFtpConfig.cmake"
                              INSTALL_DESTINATION "${QUARVEL_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/QuarvelFtpConfigVersion.cmake"
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/QuarvelFtpConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/QuarvelFtpConfigVersion.cmake"
        DESTINATION "${QUARVEL_INSTALL_CMAKEDIR}" COMPONENT development)
