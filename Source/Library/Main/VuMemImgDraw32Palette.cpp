// VuMemImgDraw32Palette.cpp - the pixel loops for X8R8G8B8 destinations from palette indices.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32Palette, 1, MEMIMG_SRC_PALETTE)
