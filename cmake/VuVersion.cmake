# The library's version is written once, in the public header (VULIB_VERSION_*); the project, and
# everything that takes PROJECT_VERSION, read it from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../Include/VuLib.h VU_VERSION_LINES
    REGEX "^#define VULIB_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
foreach(part MAJOR MINOR PATCH)
    if(NOT VU_VERSION_LINES MATCHES "VULIB_VERSION_${part} +([0-9]+)")
        message(FATAL_ERROR "Include/VuLib.h defines no VULIB_VERSION_${part}")
    endif()
    set(VU_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(VU_VERSION ${VU_VERSION_MAJOR}.${VU_VERSION_MINOR}.${VU_VERSION_PATCH})
