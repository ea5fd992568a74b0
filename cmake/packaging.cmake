# SPDX-License-Identifier: Apache-2.0
# Installation beyond the binary, and the tests of what it installs.
# Included at the end of the top-level CMakeLists.txt:
#   include(cmake/packaging.cmake)
# Installs (under CMAKE_INSTALL_PREFIX unless absolute):
#   share/man/man1/tez-log-rotation.1             the manual page
#   share/man/man5/tez-log-rotation.json.5        the configuration file's page
#   share/bash-completion/completions/tez-log-rotation
#   share/doc/tez-log-rotation/README.md, report.schema.json (the JSON run
#                                                 summary's schema), examples/
#   TEZ_SYSTEMD_UNIT_DIR/tez-log-rotation@.service, tez-log-rotation@.timer
#                                                 one timer per configuration
#   TEZ_SYSTEMD_UNIT_DIR/tez-log-rotation.service, tez-log-rotation.timer
#                                                 the drop-in folder's daily run
#   /etc/cron.d/tez-log-rotation, /etc/tez-log-rotation/README,
#   /etc/tez-log-rotation/conf.d/README
#                                                 with the prefix /usr; under
#                                                 any other prefix both go to
#                                                 share/doc/.../examples/
# The Debian package is built by debian/ (scripts/package.sh).

include(GNUInstallDirs)

set(TEZ_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TEZ_MANPAGE ${PROJECT_SOURCE_DIR}/docs/tez-log-rotation.1)
set(TEZ_FILE_MANPAGE ${PROJECT_SOURCE_DIR}/docs/tez-log-rotation.json.5)
set(TEZ_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Where the systemd units go (relative: under the prefix); Debian 12 uses /lib/systemd/system")
option(TEZ_PACKAGE_TEST "Test the Debian package: build it with scripts/package.sh and inspect it" ON)

# The units and the cron line name the program where it is installed.
set(TEZ_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/tez-log-rotation)
set(TEZ_CONFIGURED_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation@.service.in
               ${TEZ_CONFIGURED_DIR}/tez-log-rotation@.service @ONLY)
configure_file(${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation@.timer
               ${TEZ_CONFIGURED_DIR}/tez-log-rotation@.timer COPYONLY)
configure_file(${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation.service.in
               ${TEZ_CONFIGURED_DIR}/tez-log-rotation.service @ONLY)
configure_file(${TEZ_PACKAGING_DIR}/systemd/tez-log-rotation.timer
               ${TEZ_CONFIGURED_DIR}/tez-log-rotation.timer COPYONLY)
configure_file(${TEZ_PACKAGING_DIR}/cron/tez-log-rotation.in ${TEZ_CONFIGURED_DIR}/cron/tez-log-rotation @ONLY)

# --- manual page, bash completion, documentation ---------------------------------
# Installed as it is: man reads it so, and a package compresses it with its
# own tools (Debian's dh_compress: gzip -n, no time stamp).
install(FILES ${TEZ_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TEZ_FILE_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${TEZ_PACKAGING_DIR}/bash-completion/tez-log-rotation
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The schema of the document --ReportJson writes, for the readers of it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${TEZ_PACKAGING_DIR}/examples/tez-log-rotation.json ${PROJECT_SOURCE_DIR}/docs/examples/central-log-server.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# --- schedule ----------------------------------------------------------------------
# The template units are installed, never enabled: the logs directory differs
# on every machine (systemctl enable --now tez-log-rotation@<name>.timer).
# The drop-in folder's timer is enabled by the package (debian/rules).
install(FILES ${TEZ_CONFIGURED_DIR}/tez-log-rotation@.service ${TEZ_CONFIGURED_DIR}/tez-log-rotation@.timer
              ${TEZ_CONFIGURED_DIR}/tez-log-rotation.service ${TEZ_CONFIGURED_DIR}/tez-log-rotation.timer
        DESTINATION ${TEZ_SYSTEMD_UNIT_DIR})
# cron reads /etc/cron.d only; the file's lines are all commented out.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${TEZ_CONFIGURED_DIR}/cron/tez-log-rotation DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/cron.d)
  install(FILES ${TEZ_PACKAGING_DIR}/etc/README DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tez-log-rotation)
  install(FILES ${TEZ_PACKAGING_DIR}/etc/conf.d/README
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tez-log-rotation/conf.d)
else()
  install(FILES ${TEZ_CONFIGURED_DIR}/cron/tez-log-rotation
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME tez-log-rotation.cron)
  install(FILES ${TEZ_PACKAGING_DIR}/etc/README
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME README.etc)
  install(FILES ${TEZ_PACKAGING_DIR}/etc/conf.d/README
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME README.conf.d)
endif()

# --- tests ---------------------------------------------------------------------
# Exit status 77 marks a test skipped for want of a tool (groff, dpkg-deb).
if(BUILD_TESTING OR TEZ_BUILD_TESTS)
  add_test(NAME packaging.completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/completion_test.sh
                   ${TEZ_PACKAGING_DIR}/bash-completion/tez-log-rotation)
  add_test(NAME packaging.manpage_render
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/manpage_render_test.sh ${TEZ_MANPAGE})
  # The configuration file's page: not one groff warning, every class on.
  add_test(NAME packaging.file_manpage_render
           COMMAND bash -c "command -v groff >/dev/null || exit 77; warnings=$(groff -ww -man -Tutf8 \"$1\" 2>&1 >/dev/null); [[ -z $warnings ]] || { echo \"$warnings\"; exit 1; }"
                   render ${TEZ_FILE_MANPAGE})
  add_test(NAME packaging.metrics_promtool
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/metrics_promtool_test.sh
                   $<TARGET_FILE:tez-log-rotation>)
  # The units and the cron line as configured here, with the built program.
  add_test(NAME packaging.schedule
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/schedule_test.sh $<TARGET_FILE:tez-log-rotation>
                   ${TEZ_CONFIGURED_DIR} ${TEZ_PROGRAM})
  add_test(NAME layout.platform_boundary
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_layout.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(packaging.completion packaging.manpage_render packaging.file_manpage_render
                       packaging.metrics_promtool packaging.schedule
                       PROPERTIES SKIP_RETURN_CODE 77)
  if(TEZ_PACKAGE_TEST)
    # Builds the package from this tree (its own build, without tests) and
    # inspects it; debian/rules turns it off, so a package build never
    # builds a package inside itself.
    add_test(NAME packaging.deb
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/package.sh --out ${PROJECT_BINARY_DIR}/deb)
    set_tests_properties(packaging.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 RUN_SERIAL ON
                         ENVIRONMENT TEZ_NO_SETUP=1)
  endif()
endif()
