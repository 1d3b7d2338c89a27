// VuMemImgDraw32Constant.cpp - the pixel loops for X8R8G8B8 destinations from the primitives' constant
// colour. Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32Constant, 1, MEMIMG_SRC_CONSTANT)
