# The Windows edition's package: `cpack -G ZIP` in the build tree gives
# tez-log-rotation-<version>-win64.zip holding, under one folder,
#   tez-log-rotation.exe            the program (static: KERNEL32 and msvcrt only)
#   README.md                       the project's read-me
#   examples/tez-log-rotation.json  a configuration with Windows places
#   examples/tez-log-rotation-task.xml
#                                   a daily Task Scheduler job (schtasks /create /xml)
#   licenses/                       the licences of zstd and LZ4, built into the program
# Included by the top-level CMakeLists.txt on Windows instead of
# cmake/packaging.cmake.
set(TEZ_WINDOWS_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)

# The program at the top of the folder, where a user double-clicks.
install(TARGETS tez-log-rotation RUNTIME DESTINATION . COMPONENT windows)
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT windows)
endif()
install(FILES ${TEZ_WINDOWS_PACKAGING_DIR}/tez-log-rotation.json
              ${TEZ_WINDOWS_PACKAGING_DIR}/tez-log-rotation-task.xml
        DESTINATION examples COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/third_party/zstd-1.5.5/LICENSE
        DESTINATION licenses RENAME zstd-LICENSE.txt COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/third_party/lz4-1.9.4/lib/LICENSE
        DESTINATION licenses RENAME lz4-LICENSE.txt COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tez-log-rotation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tez-log-rotation-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress and delete old log files by age")
# Only the files above: the top-level install of the program under bin/
# is for `cmake --install`, not for the package.
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
include(CPack)
