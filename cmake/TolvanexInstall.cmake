include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS Tolvanex TolvanexModels EXPORT TolvanexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tolvanex.h ${PROJECT_SOURCE_DIR}/include/tolvanex_models.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TOLVANEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvanex)
install(EXPORT TolvanexTargets NAMESPACE Tolvanex::
  DESTINATION ${TOLVANEX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TolvanexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TolvanexConfig.cmake
  INSTALL_DESTINATION ${TOLVANEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TolvanexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TolvanexConfig.cmake
              ${PROJECT_BINARY_DIR}/TolvanexConfigVersion.cmake
  DESTINATION ${TOLVANEX_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tolvanex.pc.in
  ${PROJECT_BINARY_DIR}/tolvanex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tolvanex.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
