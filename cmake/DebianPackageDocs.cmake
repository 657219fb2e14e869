# Run by cpack as it stages the Debian package (CPACK_INSTALL_SCRIPTS): the documents a Debian
# package carries and a from-source install does not, under the staged /usr. The changelog's
# date is SOURCE_DATE_EPOCH's when it is set, so that a package made twice is the same.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT CPACK_TEMPORARY_DIRECTORY OR NOT IS_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY})
  message(FATAL_ERROR "No staging folder to add the package's documents to")
endif()
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})
set(overrides ${usr}/share/lintian/overrides)
file(MAKE_DIRECTORY ${doc} ${overrides})
file(COPY_FILE ${CPACK_UPDATER_DEBIAN_DIR}/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_UPDATER_DEBIAN_DIR}/lintian-overrides ${overrides}/${CPACK_PACKAGE_NAME})

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) stable; urgency=medium

  * Analyzer Firmware Updater ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
# Debian wants it compressed at the highest level, without a time stamp in the gzip header.
execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
