# The Debian package of the updater, made by CPack's DEB generator (tools/package) from the
# install rules under /usr, with the documents a Debian package carries and maintainer scripts
# that let udev apply the analyzer's rule at once (share/debian/).
#
# Its dependencies are computed by dpkg-shlibdeps: CPack reads the program it ships, and
# DebianPackageDepends.cmake reads, at packaging time, the BSL library that the program
# carries and loads at run time, which no scan of the package's files can see.
set(DEBIAN_PACKAGE_MAINTAINER "Analyzer Firmware Updater maintainers <maintainers@analyzer-updater.invalid>"
    CACHE STRING "The Debian package's Maintainer field: a name and <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME analyzer-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the analyzer's MSP430 USB boot loader")
# Lines as they appear in the package's description (at most 80 columns).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Updates the analyzer's firmware through its MSP430 USB boot loader (BSL).
The firmware image and all else the update needs travel inside the program.
It detects the analyzer when it is connected in its firmware-update mode,
unlocks it, programs the image, verifies every block by CRC-16 and resets the
analyzer, with progress and a log in its window.

The package adds a menu entry and a udev rule that lets the user at the seat
open the analyzer's boot loader without root, and applies the rule at once to
an analyzer that is already connected.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEBIAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/share/debian/postinst
    ${PROJECT_SOURCE_DIR}/share/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What only the package carries: its copyright, changelog and lintian overrides.
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageDocs.cmake)
set(CPACK_UPDATER_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/share/debian)
# The files dpkg-shlibdeps reads at packaging time besides the shipped program.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/DebianPackageDepends.cmake)
set(CPACK_UPDATER_FILES_SCRIPT ${PROJECT_BINARY_DIR}/DebianPackageFiles.cmake)
set(CPACK_UPDATER_WORK_DIR ${PROJECT_BINARY_DIR}/shlibdeps)
file(GENERATE OUTPUT ${CPACK_UPDATER_FILES_SCRIPT} CONTENT
"set(updater_program \"$<TARGET_FILE:analyzer-updater>\")
set(updater_library \"$<TARGET_PROPERTY:analyzer-updater,UPDATE_PACKAGE_LIBRARY_FILE>\")
")
include(CPack)
