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

# pkg-config files that find the prefix from their own place
# (${pcfiledir}), so that the install prefix chosen at install time
# (`cmake --install ... --prefix P`), not the one configured, is the one
# they name. Directories given as absolute paths stay as given.
function(tolvanex_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
set(_tolvanex_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TOLVANEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # lib/pkgconfig -> ../.., lib/x86_64-linux-gnu/pkgconfig -> ../../..
  file(RELATIVE_PATH _tolvanex_up "/root/${_tolvanex_pcdir}" "/root")
  string(REGEX REPLACE "/$" "" _tolvanex_up "${_tolvanex_up}")
  set(TOLVANEX_PC_PREFIX "\${pcfiledir}/${_tolvanex_up}")
endif()
tolvanex_pc_dir(TOLVANEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tolvanex_pc_dir(TOLVANEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(_tolvanex_pc tolvanex tolvanex-models)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_tolvanex_pc}.pc.in
    ${PROJECT_BINARY_DIR}/${_tolvanex_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${_tolvanex_pc}.pc DESTINATION ${_tolvanex_pcdir})
endforeach()
