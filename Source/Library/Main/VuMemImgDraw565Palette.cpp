// VuMemImgDraw565Palette.cpp - the pixel loops for 5-6-5 destinations from palette indices.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565Palette, 0, MEMIMG_SRC_PALETTE)
