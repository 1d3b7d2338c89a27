// VuMemImgDraw565Constant.cpp - the pixel loops for 5-6-5 destinations from the primitives' constant colour.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565Constant, 0, MEMIMG_SRC_CONSTANT)
