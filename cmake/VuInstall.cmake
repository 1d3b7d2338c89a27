# What `cmake --install` puts in the prefix: the library, its header, a CMake package
# (find_package(VuLib) gives VuLib::vulib) and vulib.pc. Both packages name the external
# libraries from VU_PKG_MODULES, so a subsystem that adds a package there adds it here too.
include(CMakePackageConfigHelpers)

install(TARGETS vulib EXPORT VuLibTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/Include/VuLib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(VU_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VuLib)
install(EXPORT VuLibTargets NAMESPACE VuLib:: DESTINATION ${VU_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VuLibConfig.cmake.in
    ${CMAKE_BINARY_DIR}/VuLibConfig.cmake INSTALL_DESTINATION ${VU_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VuLibConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VuLibConfig.cmake ${CMAKE_BINARY_DIR}/VuLibConfigVersion.cmake
    DESTINATION ${VU_CMAKE_PACKAGE_DIR})

# A static library needs its dependencies on the consumer's link line, so they are public
# requirements there; a shared one links them itself.
list(JOIN VU_PKG_MODULES " " VU_PC_MODULES)
if(VU_SHARED)
    set(VU_PC_REQUIRES "Requires.private: ${VU_PC_MODULES}")
    set(VU_PC_LIBS "-L\${libdir} -lvulib")
else()
    set(VU_PC_REQUIRES "Requires: ${VU_PC_MODULES}")
    set(VU_PC_LIBS "-L\${libdir} -lvulib -pthread -lstdc++ -lm")
endif()
if(VU_SHARED)
    set(VU_PC_CFLAGS "-I\${includedir} -DVU_SHARED=1")
else()
    set(VU_PC_CFLAGS "-I\${includedir}")
endif()
# The prefix is found from the file's own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH VU_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VU_PC_PREFIX "${VU_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/vulib.pc.in ${CMAKE_BINARY_DIR}/vulib.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vulib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
