# `cmake --install`: the headers as <zentrova/...>, the library, the CMake package (target
# Zentrova::zentrova, its dependencies found again by ZentrovaConfig.cmake) and zentrova.pc.
include(CMakePackageConfigHelpers)

set(ZENTROVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zentrova)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/zentrova/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zentrova
        FILES_MATCHING PATTERN "*.h")

set_target_properties(zentrova PROPERTIES EXPORT_NAME zentrova)
install(TARGETS zentrova EXPORT ZentrovaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ZentrovaTargets NAMESPACE Zentrova:: DESTINATION ${ZENTROVA_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZentrovaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZentrovaConfig.cmake
                              INSTALL_DESTINATION ${ZENTROVA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZentrovaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZentrovaConfig.cmake
              ${PROJECT_BINARY_DIR}/ZentrovaConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/ZentrovaDependencies.cmake
        DESTINATION ${ZENTROVA_INSTALL_CMAKEDIR})

# pkg-config has no targets: what the exported target carries beyond the dependencies' own flags
# is spelled out here.
set(ZENTROVA_PC_COMPILE_OPTIONS "")
set(ZENTROVA_PC_LINK_OPTIONS "")
if(NOT ZENTROVA_DEFAULT_API_URL STREQUAL "https://rooms.invalid")
  string(APPEND ZENTROVA_PC_COMPILE_OPTIONS " -DZENTROVA_API_URL=\\\"${ZENTROVA_DEFAULT_API_URL}\\\"")
endif()
if(ZENTROVA_SANITIZE)
  string(APPEND ZENTROVA_PC_LINK_OPTIONS " -fsanitize=${ZENTROVA_SANITIZE}")
endif()
# The prefix is found from the file's own place, so `cmake --install --prefix DIR` gives a file
# that is right in DIR.
file(RELATIVE_PATH ZENTROVA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zentrova.pc.in ${PROJECT_BINARY_DIR}/zentrova.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zentrova.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
