// VuMemImgDraw565ConstantAvx2.cpp - the loops of VuMemImgDraw565Constant.cpp built for processors with AVX2
// (chosen at run time). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgAvx2Target.h"
#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565ConstantAvx2, 0, MEMIMG_SRC_CONSTANT)
