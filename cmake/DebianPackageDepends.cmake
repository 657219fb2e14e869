# Read by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE). The program carries the
# BSL library, writes it out and loads it at run time, so the package must also depend on what
# that library needs (hidapi's hidraw library above all). dpkg-shlibdeps computes it here, from
# the very file the program embeds; CPack's own run of dpkg-shlibdeps covers the shipped
# program. Only what the library adds to the program's own list is added. The window's SVG
# icon engine is a Qt plugin the program loads by name: no scan sees it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_UPDATER_FILES_SCRIPT})

# dpkg-shlibdeps over <files>: the list of "package (>= version)" entries they need.
function(_updater_shlibdeps out)
  set(work ${CPACK_UPDATER_WORK_DIR})
  file(REMOVE_RECURSE ${work})
  # dpkg-shlibdeps expects to run in a source package's folder.
  file(WRITE ${work}/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${ARGN}
                  WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE ${work})
  if(NOT result EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps ${ARGN}: ${error}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" output "${output}")
  string(REPLACE ", " ";" output "${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

_updater_shlibdeps(program_depends ${updater_program})
_updater_shlibdeps(all_depends ${updater_program} ${updater_library})
# dpkg-shlibdeps keeps the strongest version of each package: an entry of the joint list
# that the program's list lacks is the library's own.
set(library_depends ${all_depends})
list(REMOVE_ITEM library_depends ${program_depends})
list(JOIN library_depends ", " library_depends)

set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
if(library_depends)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${library_depends}")
endif()
message(STATUS "Depends besides the program's: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
