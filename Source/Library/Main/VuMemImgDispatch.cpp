// VuMemImgDispatch.cpp - the decisions each primitive makes once: which leaf draws it, with
// which constants, from which pixels; and the helpers every driver shares.

#include "VuMemImgInternal.h"

#include <algorithm>

namespace
{
// Parts by instruction set, destination kind and source kind; the 5-6-5 word part has no
// X8R8G8B8 twin.
const MEMIMG_LEAF_PART* const kParts[2][MEMIMG_DST_KINDS][MEMIMG_SRC_KINDS] = {
    {
        {&g_MemImgLeaves565Direct, &g_MemImgLeaves565Word, &g_MemImgLeaves565Alpha, &g_MemImgLeaves565Palette,
         &g_MemImgLeaves565Constant},
        {&g_MemImgLeaves32Direct, nullptr, &g_MemImgLeaves32Alpha, &g_MemImgLeaves32Palette,
         &g_MemImgLeaves32Constant},
    },
    {
        {&g_MemImgLeaves565DirectAvx2, &g_MemImgLeaves565WordAvx2, &g_MemImgLeaves565AlphaAvx2,
         &g_MemImgLeaves565PaletteAvx2, &g_MemImgLeaves565ConstantAvx2},
        {&g_MemImgLeaves32DirectAvx2, nullptr, &g_MemImgLeaves32AlphaAvx2, &g_MemImgLeaves32PaletteAvx2,
         &g_MemImgLeaves32ConstantAvx2},
    },
};

// The processor is asked once, on the first call; later calls return the stored answer.
bool ProcessorHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Indexed by destination kind, so X8R8G8B8 loses its unused top byte before a colour is compared
// or drawn.
constexpr uint32_t kColorMask[MEMIMG_DST_KINDS] = {0xFFFF, 0xFFFFFF};
// Channels stand in the order red, green, blue, the same order in which PrepareState fills
// K.Bright.
constexpr int kShift[MEMIMG_DST_KINDS][3] = {{11, 5, 0}, {16, 8, 0}};
constexpr int kBits[MEMIMG_DST_KINDS][3] = {{5, 6, 5}, {8, 8, 8}};

// Scales each channel by its bright byte over 255, rounding down. A full 5-bit red of 31 with
// bright 128 gives 31 * 128 / 255 = 15; bright 255 keeps the channel as it is. No result exceeds
// the channel's maximum, so nothing spills into the neighbouring bits.
uint32_t Brighten(int kind, uint32_t color, const uint32_t bright[3])
{
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c)
    {
        const uint32_t max = (1u << kBits[kind][c]) - 1;
        const uint32_t channel = (color >> kShift[kind][c]) & max;
        out |= channel * bright[c] / 255 << kShift[kind][c];
    }
    return out;
}

// Mode, parameter and bright; 0 when the state draws nothing.
int PrepareState(MEMIMG_DRAW* draw, const MEMIMG* destination)
{
    *draw = MEMIMG_DRAW{};
    const int kind = destination->base->pixel_kind;
    const int mode = MemImgModeIndex(g_MemImg.BlendMode);
    // A mode without an index is not an error: the 0 reaches the caller of MemImgBlit as success
    // with nothing drawn.
    if (mode < 0)
        return 0;
    const int param = std::clamp(g_MemImg.BlendParam, 0, 255);
    if (MemImgModeUsesParam(mode) && param == 0)
        return 0;
    draw->Key.DstKind = kind;
    draw->Key.Mode = mode;
    // Only parameters 1 to 254 need the partial leaf: 0 has already returned above, and 255 takes
    // the leaf without that step.
    draw->Key.Partial = MemImgModeUsesParam(mode) && param < 255 ? 1 : 0;
    draw->K.Param = static_cast<uint32_t>(param);
    const uint32_t bright = g_MemImg.Bright & 0xFFFFFF;
    draw->Key.Bright = bright != 0xFFFFFF ? 1 : 0;
    // The bright bytes in the destination's channel order: red, green, blue.
    draw->K.Bright[0] = (bright >> 16) & 0xFF;
    draw->K.Bright[1] = (bright >> 8) & 0xFF;
    draw->K.Bright[2] = bright & 0xFF;
    draw->DstBytes = kind == MEMIMG_KIND_565 ? 2 : 4;
    draw->DstPitch = destination->base->pitch;
    return 1;
}

// Runs last in both prepare functions, because the indices and the leaves are derived from the
// finished keys. With PlainLeaves the null pointers also make BlitRuns take its weighted walk
// instead of the row functions.
void ChooseLeaves(MEMIMG_DRAW* draw)
{
    draw->LeafIndex = MemImgLeafIndex(draw->Key);
    draw->OpaqueIndex = MemImgLeafIndex(draw->OpaqueKey);
    if (g_MemImg.PlainLeaves)
    {
        draw->Leaf = nullptr;
        draw->OpaqueLeaf = nullptr;
        draw->LeafIndex = -1;
        draw->OpaqueIndex = -1;
    }
    else
    {
        draw->Leaf = MemImgFindLeaf(draw->Key);
        draw->OpaqueLeaf = MemImgFindLeaf(draw->OpaqueKey);
    }
    if (g_MemImg.LeafObserver != nullptr)
    {
        g_MemImg.LeafObserver(draw->LeafIndex);
        // The opaque leaf draws only the copy runs, so it is reported only when the run table is
        // to be walked.
        if (draw->UseRuns)
            g_MemImg.LeafObserver(draw->OpaqueIndex);
    }
}

// Palette images are refused because the weight functions read pixel values directly and would
// take an index for an intensity.
bool UsableBlendImage(const MEMIMG* image)
{
    return MemImgIsValid(image) && image->base->is_palette == 0;
}

// Besides refusing palette and alpha, this keeps the kind within the two-entry mask, shift and bit
// tables.
bool DrawableDestination(const MEMIMG* destination)
{
    if (!MemImgIsValid(destination))
        return false;
    const MEMIMG_BASE* base = destination->base;
    return base->pixel_kind <= MEMIMG_KIND_32 && base->is_palette == 0 && base->has_alpha == 0;
}
} // namespace

int MemImgUsesAvx2()
{
    // The flag is read on every call, so a change to BaselineLeaves takes effect at the next
    // choice of leaf or row functions.
    return ProcessorHasAvx2() && !g_MemImg.BaselineLeaves ? 1 : 0;
}

const MEMIMG_ROW_FUNCTIONS* MemImgRows()
{
    return MemImgUsesAvx2() ? &g_MemImgRowsAvx2 : &g_MemImgRows;
}

MEMIMG_LEAF MemImgFindLeaf(const MEMIMG_LEAF_KEY& key)
{
    if (key.DstKind < 0 || key.DstKind >= MEMIMG_DST_KINDS || key.Source < 0 ||
        key.Source >= MEMIMG_SRC_KINDS)
        return nullptr;
    // The entry is null for X8R8G8B8 with the word source, so it is tested before the part is
    // indexed.
    const MEMIMG_LEAF_PART* part = kParts[MemImgUsesAvx2()][key.DstKind][key.Source];
    if (part == nullptr || !MemImgLeafValid(key))
        return nullptr;
    return (*part)[MemImgLeafPartIndex(key)];
}

// Returns 1 when there is something to draw, 0 when the state draws nothing and -1 for refused
// images. For palette sources K.Palette points into the record itself, so a copy of the record
// would still refer to the original.
int MemImgPrepareBlit(MEMIMG_DRAW* draw, const MEMIMG* destination, const MEMIMG* source, int transparent,
                      const MEMIMG* blend_image)
{
    if (!DrawableDestination(destination) || !MemImgIsValid(source))
        return -1;
    // Nothing converts between kinds here; as the destination is kind 0 or 1, this also limits the
    // source to those.
    if (source->base->pixel_kind != destination->base->pixel_kind)
        return -1;
    if (blend_image != nullptr && !UsableBlendImage(blend_image))
        return -1;
    const int state = PrepareState(draw, destination);
    if (state <= 0)
        return state;

    const MEMIMG_BASE* base = source->base;
    const int kind = base->pixel_kind;
    const bool keyed = base->use_color_key != 0 && transparent != 0;
    draw->Source = source;
    draw->SrcPitch = base->pitch;
    draw->BlendImage = blend_image;
    draw->Key.Blend = blend_image != nullptr ? 1 : 0;
    draw->OpaquePixels = source->pixels;
    draw->SrcPixels = source->pixels;
    if (base->is_palette)
    {
        draw->Key.Source = MEMIMG_SRC_PALETTE;
        draw->Key.Key = keyed ? 1 : 0;
        // The key of a palette image is compared with the index, not with the colour behind it.
        draw->K.Key = base->color_key & 0xFF;
        draw->SrcBytes = 1;
        for (int i = 0; i < MEMIMG_PALETTE_ENTRIES; ++i)
        {
            const uint32_t entry = base->palette[i] & kColorMask[kind];
            // Bright is worked into this draw's own copy of the palette, leaving the image's
            // palette untouched. Key.Bright is cleared afterwards, or the leaf would apply it a
            // second time.
            draw->Palette[i] = draw->Key.Bright ? Brighten(kind, entry, draw->K.Bright) : entry;
        }
        draw->Key.Bright = 0;
        draw->K.Palette = draw->Palette;
        draw->OpaqueKey = draw->Key;
    }
    else if (base->has_alpha)
    {
        const int opaque = kind == MEMIMG_KIND_565 ? MEMIMG_SRC_WORD : MEMIMG_SRC_DIRECT;
        draw->SrcBytes = 4;
        draw->Key.Source = MEMIMG_SRC_ALPHA;
        // MemImgTouch clears premul_valid, so an image drawn into since its last rebuild falls
        // back to the alpha leaf. OpaquePixels keeps pointing at the original pixels either way.
        if (MemImgModeIsAccumulate(draw->Key.Mode) && base->premul_valid && source->premul_pixels != nullptr)
        {
            // The premultiplied copy already holds what these modes take from an alpha pixel.
            draw->Key.Source = opaque;
            draw->SrcPixels = source->premul_pixels;
        }
        draw->OpaqueKey = draw->Key;
        draw->OpaqueKey.Source = opaque;
    }
    else
    {
        draw->Key.Source = MEMIMG_SRC_DIRECT;
        draw->Key.Key = keyed ? 1 : 0;
        draw->K.Key = base->color_key & kColorMask[kind];
        draw->SrcBytes = kind == MEMIMG_KIND_565 ? 2 : 4;
        draw->OpaqueKey = draw->Key;
    }
    // Copy runs hold no transparent pixels, so their leaf can do without the key test.
    draw->OpaqueKey.Key = 0;

    // The run table describes the whole buffer from its first row. A 64 x 64 view at the corner of
    // a 128 x 128 image has the same pixel pointer but fails on the width, and is drawn by rows.
    const bool whole = source->pixels == base->pixel_buffer && source->width == base->width &&
                       source->height == base->height;
    // Alpha images use their runs whatever transparent says; others only when the key is in force.
    draw->UseRuns =
        whole && base->runs_valid && base->run_table != nullptr && (base->has_alpha || keyed) ? 1 : 0;
    const bool gathered = draw->UseRuns && keyed && !base->has_alpha && base->run_pixels_valid;
    draw->RunPixels = gathered ? base->run_pixels : nullptr;
    draw->RunRows = gathered ? base->run_rows : nullptr;
    ChooseLeaves(draw);
    return 1;
}

int MemImgPrepareColor(MEMIMG_DRAW* draw, const MEMIMG* destination, uint32_t color)
{
    if (!DrawableDestination(destination))
        return -1;
    const int state = PrepareState(draw, destination);
    if (state <= 0)
        return state;
    const int kind = destination->base->pixel_kind;
    color &= kColorMask[kind];
    // Bright is applied once to the constant here, so the key's flag is cleared and the leaf sees
    // a finished colour.
    draw->K.Color = draw->Key.Bright ? Brighten(kind, color, draw->K.Bright) : color;
    draw->Key.Bright = 0;
    draw->Key.Source = MEMIMG_SRC_CONSTANT;
    draw->OpaqueKey = draw->Key;
    ChooseLeaves(draw);
    return 1;
}

// The clip area is relative to the destination's own top-left, also for a sub-image. A clip from
// 10 to 500 on an image 320 wide becomes 10 to 320; an empty result returns false.
bool MemImgDestinationClip(const MEMIMG* destination, MEMIMG_RECT* clip)
{
    clip->Left = std::max(g_MemImg.Clip.Left, 0);
    clip->Top = std::max(g_MemImg.Clip.Top, 0);
    clip->Right = std::min(g_MemImg.Clip.Right, destination->width);
    clip->Bottom = std::min(g_MemImg.Clip.Bottom, destination->height);
    return clip->Left < clip->Right && clip->Top < clip->Bottom;
}

// Does no bounds check: u and v must lie inside the blend image, which ClipBlit ensures for blits.
// Each case yields 0 to 255, so the value always fits the ramp.
uint8_t MemImgBlendWeightAt(const MEMIMG* blend_image, int u, int v)
{
    const uint8_t* row = MemImgRow(blend_image, v);
    const MEMIMG_BASE* base = blend_image->base;
    uint32_t value;
    switch (base->pixel_kind)
    {
        case MEMIMG_KIND_8:
            value = row[u];
            break;
        case MEMIMG_KIND_16:
            // The high byte is the weight: 0x80FF gives 0x80.
            value = reinterpret_cast<const uint16_t*>(row)[u] >> 8;
            break;
        case MEMIMG_KIND_565:
        {
            const uint32_t pixel = base->has_alpha ? reinterpret_cast<const uint32_t*>(row)[u]
                                                   : reinterpret_cast<const uint16_t*>(row)[u];
            // The lowest channel, five bits wide, is stretched to the full range: 31 gives 255,
            // and 16 gives 16 * 255 / 31 = 131.
            value = (pixel & 0x1F) * 255 / 31;
            break;
        }
        default:
            value = reinterpret_cast<const uint32_t*>(row)[u] & 0xFF;
            break;
    }
    return g_MemImg.Ramp[value];
}

// weights must have room for count bytes; BlitRows therefore asks for at most MEMIMG_CHUNK at a
// time. The 8-bit case is looped here to find the row only once.
void MemImgBlendWeights(const MEMIMG* blend_image, int u, int v, int count, uint8_t* weights)
{
    const uint8_t* row = MemImgRow(blend_image, v);
    const uint8_t* ramp = g_MemImg.Ramp;
    if (blend_image->base->pixel_kind == MEMIMG_KIND_8)
    {
        for (int i = 0; i < count; ++i)
            weights[i] = ramp[row[u + i]];
        return;
    }
    for (int i = 0; i < count; ++i)
        weights[i] = MemImgBlendWeightAt(blend_image, u + i, v);
}

// The flags live in the shared base, so drawing into a sub-image also makes the parent's and its
// other views' work buffers stale. The buffers stay allocated; until a rebuild, blits from the
// image read its pixels row by row.
void MemImgTouch(MEMIMG* image)
{
    image->base->runs_valid = 0;
    image->base->run_pixels_valid = 0;
    image->base->premul_valid = 0;
}
