# What `cmake --install` puts in the prefix: both shared libraries (with their soname), the
# public headers and export lists, a CMake package with an imported target per library
# (tvx::proof_verify, tvx::pack_sm120tc_mining), a pkg-config file per library, and the tool.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TVX_LIBRARIES tvx_proof_verify tvx_pack_sm120tc_mining)
foreach(library ${TVX_LIBRARIES})
  string(REGEX REPLACE "^tvx_" "" export_name ${library})
  set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR} EXPORT_NAME ${export_name})
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${TVX_LIBRARIES} EXPORT tvxTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tvx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tvx ${TVX_GENERATED_INCLUDE_DIR}/tvx
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tvx)
install(EXPORT tvxTargets NAMESPACE tvx:: DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/tvxConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tvxConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvxConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvxConfig.cmake ${PROJECT_BINARY_DIR}/tvxConfigVersion.cmake
        DESTINATION ${package_dir})

# The pkg-config files find the prefix from where they lie, so the tree may move.
file(RELATIVE_PATH TVX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(library ${TVX_LIBRARIES})
  set(TVX_PC_LIBRARY ${library})
  if(library STREQUAL "tvx_proof_verify")
    set(TVX_PC_DESCRIPTION "CPU verifier of one serialized PlainProof")
  else()
    set(TVX_PC_DESCRIPTION "GPU mining plug-in for compute capability 12.0")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/tvx.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
