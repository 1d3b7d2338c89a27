// VuMemImgDraw32DirectAvx2.cpp - the loops of VuMemImgDraw32Direct.cpp built for processors with AVX2
// (chosen at run time). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgKernels.h"

// Everything the loops include comes first, so that no inline code outside the loops' own
// namespace is built for AVX2.
#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#pragma GCC target("avx2")
#define VU_MEMIMG_AVX2 1
#endif
#define VU_MEMIMG_LEAF_NAMESPACE MemImgAvx2
#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32DirectAvx2, 1, MEMIMG_SRC_DIRECT)
