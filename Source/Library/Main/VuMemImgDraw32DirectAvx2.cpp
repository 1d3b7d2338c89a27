// VuMemImgDraw32DirectAvx2.cpp - the loops of VuMemImgDraw32Direct.cpp built for processors with AVX2
// (chosen at run time). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgAvx2Target.h"
#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32DirectAvx2, 1, MEMIMG_SRC_DIRECT)
