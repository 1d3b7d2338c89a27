// VuMemImgDrawRowsAvx2.cpp - the row loops of VuMemImgDrawRows.cpp built for processors with AVX2
// (chosen at run time). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgAvx2Target.h"
#include "VuMemImgRows.h"

MEMIMG_DEFINE_ROW_FUNCTIONS(g_MemImgRowsAvx2)
