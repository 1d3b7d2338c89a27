// VuMemImgDraw565Direct.cpp - the pixel loops for 5-6-5 destinations from direct pixels of the destination's
// layout. Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565Direct, 0, MEMIMG_SRC_DIRECT)
