// VuMemImgAvx2Target.h - the opening of every *Avx2.cpp file of the software images: everything
// the loops include comes first, so that no inline code outside the loops' own namespace is built
// for AVX2; from here to the end of the file the compiler may use AVX2, and the loops land in the
// namespace MemImgAvx2 (chosen at run time when the processor has AVX2). Include it once, before
// VuMemImgLeaves.h or VuMemImgRows.h, and nothing after those.
#include "VuMemImg.h"
#include "VuMemImgKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#pragma GCC target("avx2")
#define VU_MEMIMG_AVX2 1
#endif
#define VU_MEMIMG_LEAF_NAMESPACE MemImgAvx2
