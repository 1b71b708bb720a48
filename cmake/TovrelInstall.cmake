# Installation rules: the tool, the core library with its header, the manual page, and a CMake
# package so that other projects can do
#
#   find_package(Tovrel REQUIRED)
#   target_link_libraries(app PRIVATE Tovrel::core)
#   #include "tovrel.h"
#
# Two components: `runtime` (the tool and its manual page) and `development` (the static libraries,
# the header and the package files). `cmake --install build --component runtime` installs the tool
# alone; a plain `cmake --install build` installs both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOVREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel"
    CACHE STRING "Where the Tovrel CMake package files go, relative to the install prefix")
mark_as_advanced(TOVREL_INSTALL_CMAKEDIR)

# Installed names are Tovrel::core and Tovrel::graphcut, the same as the in-tree aliases, so a
# project can switch between add_subdirectory() and find_package() without other changes.
set_target_properties(tovrel_core PROPERTIES EXPORT_NAME core)
set_target_properties(tovrel_graphcut PROPERTIES EXPORT_NAME graphcut)
# The public headers are installed under include/tovrel/ and included as "tovrel.h", as in the
# tree; tovrel.h brings the level schedule and the optimiser's exception type with it.
target_include_directories(tovrel_core INTERFACE
                           "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tovrel>")
# The static libraries name the (compile-only) warning flags among their private link items, so
# the export set must carry that interface target too. It only ever reaches consumers as a
# link-only item, which adds nothing to their compile or link lines.
set_target_properties(tovrel_warnings PROPERTIES EXPORT_NAME internal_warnings)

install(TARGETS tovrel
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
install(FILES "${PROJECT_SOURCE_DIR}/doc/tovrel.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT runtime)

install(TARGETS tovrel_core tovrel_graphcut tovrel_warnings
        EXPORT TovrelTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/src/core/tovrel.h" "${PROJECT_SOURCE_DIR}/src/core/blur_levels.h"
              "${PROJECT_SOURCE_DIR}/src/graphcut/swap_optimizer.h"
              "${PROJECT_SOURCE_DIR}/src/graphcut/grid_cut.h"
              "${PROJECT_SOURCE_DIR}/src/graphcut/large_memory.h"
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
