// VuMemImgDraw32DirectAvx2.cpp - the loops of VuMemImgDraw32Direct.cpp built for processors with AVX2
// (chosen at run time). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgKernels.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif
#define VU_MEMIMG_LEAF_NAMESPACE MemImgAvx2
#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32DirectAvx2, 1, MEMIMG_SRC_DIRECT)
