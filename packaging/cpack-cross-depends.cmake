# Run by CPack in a cross build after it installed the package's files into its
# staging tree: adds the packages of the shared libraries that the staged
# programs load to the package's Depends. dpkg-shlibdeps works as in a native
# build, but finds the libraries in the target root and reads the shlibs and
# symbols files of the root's packages, laid out by scripts/arm64-sysroot as
# package trees in ROOT/thrum-shlibs/debian/PKG/DEBIAN/.
set(root ${CPACK_THRUM_SYSROOT})
set(triplet ${CPACK_THRUM_LIBRARY_ARCHITECTURE})
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "cpack-cross-depends: no programs in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
set(executables "")
foreach(program IN LISTS programs)
  list(APPEND executables -e${program})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    dpkg-shlibdeps -O -l${root}/lib/${triplet} -l${root}/usr/lib/${triplet} ${executables}
  WORKING_DIRECTORY ${root}/thrum-shlibs
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "cpack-cross-depends: dpkg-shlibdeps failed (${rc}):\n${err}${out}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
message(STATUS "cpack-cross-depends: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
