// VuMemImgDraw565Word.cpp - the pixel loops for 5-6-5 destinations from 5-6-5 values in 32-bit words (alpha
// images' opaque runs and premultiplied copies). Built at -O3 (cmake/VuDependencies.cmake).

#include "VuMemImgLeaves.h"

MEMIMG_DEFINE_LEAF_PART(g_MemImgLeaves565Word, 0, MEMIMG_SRC_WORD)
