# Installation rules: the tool, the libraries with the public header, the manual page, and a
# CMake package so that other projects can do
#
#   find_package(Tovrel REQUIRED)
#   target_link_libraries(app PRIVATE Tovrel::core)
#   #include <tovrel/tovrel.h>
#
# Two components: `runtime` (the tool and tovrel-smooth, with their manual pages) and `development`
# (the static libraries, the header and the package files). `cmake --install build --component
# runtime` installs the programs alone; a plain `cmake --install build` installs both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOVREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel"
    CACHE STRING "Where the Tovrel CMake package files go, relative to the install prefix")
mark_as_advanced(TOVREL_INSTALL_CMAKEDIR)

# Installed names are Tovrel::core and Tovrel::graphcut, the same as the in-tree aliases, so a
# project can switch between add_subdirectory() and find_package() without other changes.
set_target_properties(tovrel_core PROPERTIES EXPORT_NAME core)
set_target_properties(tovrel_graphcut PROPERTIES EXPORT_NAME graphcut)
# The one public header is installed as include/tovrel/tovrel.h and included as
# <tovrel/tovrel.h>, as in the tree. Tovrel::graphcut is exported only because the static
# Tovrel::core needs it at link time; its headers are not installed.
target_include_directories(tovrel_core INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS tovrel tovrel-smooth
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/docs/tovrel.1" "${PROJECT_SOURCE_DIR}/docs/tovrel-smooth.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT runtime)

install(TARGETS tovrel_core tovrel_graphcut
        EXPORT TovrelTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/tovrel/tovrel.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tovrel" COMPONENT development)
install(EXPORT TovrelTargets
        NAMESPACE Tovrel::
        FILE TovrelTargets.cmake
        DESTINATION "${TOVREL_INSTALL_CMAKEDIR}" COMPONENT development)

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TovrelConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/TovrelConfig.cmake"
                              INSTALL_DESTINATION "${TOVREL_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TovrelConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TovrelConfig.cmake"
              "${PROJECT_BINARY_DIR}/TovrelConfigVersion.cmake"
        DESTINATION "${TOVREL_INSTALL_CMAKEDIR}" COMPONENT development)
