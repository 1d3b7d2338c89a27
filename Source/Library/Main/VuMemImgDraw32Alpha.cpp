// VuMemImgDraw32Alpha.cpp - the pixel loops for X8R8G8B8 destinations from colour and alpha words.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32Alpha, 1, MEMIMG_SRC_ALPHA)
