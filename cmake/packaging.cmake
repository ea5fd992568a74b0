# Installation beyond the binary, the Debian package, and the tests of both.
# Included at the end of the top-level CMakeLists.txt:
#   include(cmake/packaging.cmake)
# Installs (under CMAKE_INSTALL_PREFIX):
#   share/man/man1/tez-log-rotation.1.gz          the manual page
#   share/bash-completion/completions/tez-log-rotation
#   share/doc/tez-log-rotation/README.md (when the tree has one)
#   share/doc/tez-log-rotation/report.schema.json the JSON run summary's schema
#   share/doc/tez-log-rotation/examples/          configuration file, systemd
#                                                 service and timer, cron line
# `cpack -G DEB` in the build directory then builds tez-log-rotation_<version>_<arch>.deb.

include(GNUInstallDirs)

set(TEZ_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TEZ_MANPAGE ${PROJECT_SOURCE_DIR}/docs/tez-log-rotation.1)

# --- manual page -------------------------------------------------------------
# Compressed when CMake runs (Debian ships manual pages gzipped), so that
# `cmake --install` works after building only the binary. An edit of the page
# makes the next build run CMake again.
set(TEZ_MANPAGE_GZ ${PROJECT_BINARY_DIR}/packaging/tez-log-rotation.1.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
file(ARCHIVE_CREATE OUTPUT ${TEZ_MANPAGE_GZ} PATHS ${TEZ_MANPAGE}
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TEZ_MANPAGE})
install(FILES ${TEZ_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- bash completion, documentation and examples -----------------------------
install(FILES ${TEZ_PACKAGING_DIR}/bash-completion/tez-log-rotation
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The schema of the document --ReportJson writes, for the readers of it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${TEZ_PACKAGING_DIR}/examples/tez-log-rotation.json
              ${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation.service
              ${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${TEZ_PACKAGING_DIR}/cron/tez-log-rotation
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME tez-log-rotation.cron)

# --- Debian package ------------------------------------------------------------
set(TEZ_PACKAGE_MAINTAINER "tez-log-rotation maintainers <maintainers@tez-log-rotation.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tez-log-rotation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TEZ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress and delete old log files by age")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TEZ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The long description under the summary line; CPack indents it and marks
# the empty line as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tez-log-rotation walks a directory of log files, compresses files older than
a number of days (gzip, zstd or LZ4, the copy keeping the file's time stamp),
deletes older ones by extension and age, and reports what it did together
with the disk usage of the volume. It keeps and rotates its own log.

Example systemd units and a cron line for a daily run are in
/usr/share/doc/tez-log-rotation/examples/.")

# The runtime libraries come from dpkg-shlibdeps (package dpkg-dev), which
# reads them off the binary; without it they are listed by hand for Debian 12.
find_program(TEZ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TEZ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libgcc-s1, libstdc++6, libfmt9, liblz4-1, liburing2, libzstd1")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)

# --- tests ---------------------------------------------------------------------
# Exit status 77 marks a test skipped for want of a tool (groff, dpkg-deb).
if(BUILD_TESTING OR TEZ_BUILD_TESTS)
  add_test(NAME packaging.completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/completion_test.sh
                   ${TEZ_PACKAGING_DIR}/bash-completion/tez-log-rotation)
  add_test(NAME packaging.manpage_render
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/manpage_render_test.sh ${TEZ_MANPAGE})
  add_test(NAME packaging.deb
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/deb_test.sh ${PROJECT_BINARY_DIR})
  add_test(NAME layout.platform_boundary
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_layout.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(packaging.completion packaging.manpage_render packaging.deb
                       PROPERTIES SKIP_RETURN_CODE 77)
  # Builds and unpacks the package: no other test depends on its files, and
  # it may take a while when cpack has to finish the build first.
  set_tests_properties(packaging.deb PROPERTIES TIMEOUT 900 RUN_SERIAL ON)
endif()
