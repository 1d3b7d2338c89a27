// VuMemImgInternal.h - what the software-image drivers share: the decisions made once per
// primitive (MEMIMG_DRAW), clipping helpers and blend-image reading.
#pragma once

#include "VuMemImg.h"
#include "VuMemImgKernels.h"

#include <cstdint>

// Pixels handed to one leaf call when a span has to be gathered first.
#define MEMIMG_CHUNK 256

struct MEMIMG_DRAW
{
    MEMIMG_LEAF_KEY Key; // the primitive's leaf
    MEMIMG_LEAF Leaf;    // null: the plain per-pixel leaf
    int LeafIndex;
    // Run-table walks: copy runs go to this leaf, reading OpaquePixels.
    MEMIMG_LEAF_KEY OpaqueKey;
    MEMIMG_LEAF OpaqueLeaf;
    int OpaqueIndex;
    MEMIMG_CONSTANTS K;
    uint32_t Palette[MEMIMG_PALETTE_ENTRIES];
    // Source (blits only).
    const MEMIMG* Source;
    const uint8_t* SrcPixels;    // the pixels the leaf reads (the premultiplied copy for modes 2, 3)
    const uint8_t* OpaquePixels; // the pixels copy runs read
    const uint8_t* RunPixels;    // or, when not null, the copy runs' values gathered (MEMIMG_BASE)
    const uint32_t* RunRows;     // with RunPixels: where each source row begins there
    int SrcBytes;                // bytes per source value
    int SrcPitch;
    int UseRuns;  // the source may be drawn through its run table
    int DstBytes; // 2 or 4
    int DstPitch;
    const MEMIMG* BlendImage; // null: none
};

// 1: draw; 0: the state draws nothing (modes 5-9, parameter 0); -1: refused. transparent follows
// the source's use_color_key.
int MemImgPrepareBlit(MEMIMG_DRAW* draw, const MEMIMG* destination, const MEMIMG* source, int transparent,
                      const MEMIMG* blend_image);
// The same for a constant colour (primitives: no source, no blend image).
int MemImgPrepareColor(MEMIMG_DRAW* draw, const MEMIMG* destination, uint32_t color);

inline void MemImgCallLeaf(const MEMIMG_DRAW* draw, const MEMIMG_SPAN* span)
{
    if (draw->Leaf != nullptr)
        draw->Leaf(span, &draw->K);
    else
        MemImgPlainLeaf(&draw->Key, span, &draw->K);
}
inline void MemImgCallOpaqueLeaf(const MEMIMG_DRAW* draw, const MEMIMG_SPAN* span)
{
    if (draw->OpaqueLeaf != nullptr)
        draw->OpaqueLeaf(span, &draw->K);
    else
        MemImgPlainLeaf(&draw->OpaqueKey, span, &draw->K);
}

// The clip rectangle of a destination: the clip area cut to the image. false when empty.
bool MemImgDestinationClip(const MEMIMG* destination, MEMIMG_RECT* clip);
// Ramp weights of count blend-image values from (u, v) along the row.
void MemImgBlendWeights(const MEMIMG* blend_image, int u, int v, int count, uint8_t* weights);
// The ramp weight at one blend-image position.
uint8_t MemImgBlendWeightAt(const MEMIMG* blend_image, int u, int v);

inline uint8_t* MemImgRow(const MEMIMG* image, int y)
{
    return image->pixels + static_cast<intptr_t>(y) * image->base->pitch;
}
