// VuMemImgDraw32Direct.cpp - the pixel loops for X8R8G8B8 destinations from direct pixels of the
// destination's layout. Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves32Direct, 1, MEMIMG_SRC_DIRECT)
