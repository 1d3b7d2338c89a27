// VuMemImgDrawRows.cpp - the row loops of the software images (run-table walks, stretched rows)
// for the baseline instruction set. Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgRows.h"

MEMIMG_DEFINE_ROW_FUNCTIONS(g_MemImgRows)
