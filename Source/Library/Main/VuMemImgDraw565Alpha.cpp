// VuMemImgDraw565Alpha.cpp - the pixel loops for 5-6-5 destinations from colour and alpha words.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565Alpha, 0, MEMIMG_SRC_ALPHA)
