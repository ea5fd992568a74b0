# The Windows program's resources: its version record (description,
# product, version, build number, copyright) and its application manifest,
# compiled by MinGW's windres into tez-log-rotation.exe. Included by the
# top-level CMakeLists.txt on Windows once the program's target exists.
enable_language(RC)
# The binary version fields hold four 16-bit numbers: the build stamp
# (20260202) does not fit one, so it is a string of the record instead.
set(TEZ_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(TEZ_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(TEZ_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/tez-log-rotation.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tez-log-rotation.manifest ${TEZ_RC_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tez-log-rotation.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tez-log-rotation.rc @ONLY)
target_sources(tez-log-rotation PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tez-log-rotation.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tez-log-rotation.rc PROPERTIES OBJECT_DEPENDS ${TEZ_RC_MANIFEST})
