# External libraries the library links, all from Debian packages.
# Each later subsystem adds its package here (pkg-config names).
set(VU_PKG_MODULES zlib libpng libjpeg libtiff-4 sdl2)
set(VU_DEPENDENCY_TARGETS "")
foreach(module IN LISTS VU_PKG_MODULES)
    string(TOUPPER "${module}" var)
    string(REPLACE "-" "_" var "${var}")
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
    list(APPEND VU_DEPENDENCY_TARGETS PkgConfig::${var})
endforeach()

# Pixel loops and decoders are hot: optimised builds compile them at -O3. Debug builds keep the
# build type's level, so a debugger sees them as written.
function(vu_optimise_sources)
    file(GLOB_RECURSE hot CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuMemImgDraw*.cpp
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuCompress*.cpp
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuBaseImageConvert*.cpp
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuBaseImageDxt*.cpp
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuBaseImageYuv.cpp
        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VuImageRead*.cpp)
    if(hot)
        set_source_files_properties(${hot} PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
    endif()
endfunction()
