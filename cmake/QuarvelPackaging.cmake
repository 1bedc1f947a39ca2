# The packages CPack makes from the install components (cmake/QuarvelInstall.cmake), run in a build
# directory with `cpack`:
#   Linux:   ftpfetch_<version>_<arch>.deb   the component ftpfetch only (program and man page); its
#            dependencies on Debian's libraries come from dpkg-shlibdeps (package dpkg-dev)
#   Windows: QuarvelUpdate-<version>-win64.zip   the Windows programs (components updater and ftpfetch)
#
# Deployment settings (cache variables):
#   QUARVEL_COMPANY_NAME        the publisher (cmake/QuarvelWindowsResources.cmake): the programs' version
#                               resource (CompanyName) and the packages' vendor; empty: not stated
#   QUARVEL_PACKAGE_MAINTAINER  the .deb's Maintainer field, "Name <address>"
include_guard(GLOBAL)

set(QUARVEL_PACKAGE_MAINTAINER "Quarvel Update maintainers <maintainers@quarvel.invalid>" CACHE STRING
    "Quarvel Update: the Maintainer of the Debian package, \"Name <address>\"")

set(CPACK_PACKAGE_NAME "QuarvelUpdate")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
if(NOT QUARVEL_COMPANY_NAME STREQUAL "")
  set(CPACK_PACKAGE_VENDOR "${QUARVEL_COMPANY_NAME}")
endif()
set(CPACK_PACKAGE_CONTACT "${QUARVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quarvel Update and ftpfetch: fetching files from FTP servers")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One archive with both programs.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL updater ftpfetch)
  set(CPACK_PACKAGE_FILE_NAME "QuarvelUpdate-${PROJECT_VERSION}-win64")
  set(CPACK_ARCHIVE_FILE_NAME "QuarvelUpdate-${PROJECT_VERSION}-win64")
  # Unpacked, the programs are in a directory of that name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # Only ftpfetch goes into the .deb; the library is for building against, from `cmake --install`.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ftpfetch)
  set(CPACK_DEBIAN_FTPFETCH_PACKAGE_NAME "ftpfetch")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARVEL_PACKAGE_MAINTAINER}")
  # The summary line (CPackDeb puts the package summary first), then the long description.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fetch one file from an FTP server")
  set(CPACK_DEBIAN_FTPFETCH_DESCRIPTION
      "ftpfetch downloads one file from an FTP server given as an ftp:// URL, passive or active,\n"
      "through an FTP proxy if asked, with a progress line, and replaces the local file only with a\n"
      "complete download. It is the command-line face of the Quarvel FTP client library.")
  string(REPLACE ";" "" CPACK_DEBIAN_FTPFETCH_DESCRIPTION "${CPACK_DEBIAN_FTPFETCH_DESCRIPTION}")
endif()

include(CPack)
