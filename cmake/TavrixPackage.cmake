# The installed package: tavrixConfig.cmake with its version file and the
# exported target tavrix::tavrix for CMake users, tavrix.pc for pkg-config
# users, and the V8 runtime that both link.
include(CMakePackageConfigHelpers)

install(EXPORT tavrixTargets
  NAMESPACE tavrix::
  FILE tavrixTargets.cmake
  DESTINATION "${TAVRIX_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/tavrixConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/tavrixConfig.cmake"
  INSTALL_DESTINATION "${TAVRIX_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/tavrixConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/tavrixConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/tavrixConfigVersion.cmake"
  DESTINATION "${TAVRIX_INSTALL_CMAKEDIR}")

# The pkg-config file finds the prefix relative to its own folder.
set(_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH TAVRIX_PC_TO_PREFIX "${CMAKE_INSTALL_PREFIX}/${_pcdir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" TAVRIX_PC_TO_PREFIX "${TAVRIX_PC_TO_PREFIX}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/tavrix.pc.in"
  "${PROJECT_BINARY_DIR}/package/tavrix.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/tavrix.pc" DESTINATION "${_pcdir}")

tavrix_install_libnode()
