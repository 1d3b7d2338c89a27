// VuBaseImageConvert.h - the plan ConvertPixels decides once per call, shared by the general
// per-pixel loop and the specialised loops.
#pragma once

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"

namespace baseimage
{

// How a destination channel gets its value.
enum CHANNEL_SOURCE : uint8_t
{
    FROM_SOURCE,      // the source channel, width changed
    FROM_FULL,        // the destination's full value (absent source alpha)
    FROM_KEY,         // key_to_alpha: 0 on the key colour, else full
    FROM_ALPHA_IMAGE, // the alpha image's red channel, width changed
    FROM_SOURCE_RED,  // red_as_alpha: the source's red value, unscaled
    FROM_ZERO         // alpha_only colour channels, and absent source colours
};

struct CHANNEL_PLAN
{
    CHANNEL_SOURCE Source;
    uint32_t SrcMask;
    uint8_t SrcShift;
    uint8_t SrcWidth;
    uint8_t DstShift;
    uint8_t DstWidth;
    uint32_t DstMax; // (1 << DstWidth) - 1
};

// A plain rectangle operation: rows of pixels from src to dst.
struct CONVERT_RECT
{
    uint8_t* Dst; // first destination pixel (left end of the first row)
    intptr_t DstPitch;
    const uint8_t* Src; // first source pixel
    intptr_t SrcPitch;
    const uint8_t* Alpha; // first alpha-image pixel, or null
    intptr_t AlphaPitch;
    int Width;
    int Height;
    int DstX; // destination position (dither pattern)
    int DstY;
};

struct CONVERT_PLAN
{
    const PIXEL_FORMAT* Src; // mask formats only (channel arrays are given their mask equivalent)
    const PIXEL_FORMAT* Dst;
    const PIXEL_FORMAT* AlphaFormat; // null without an alpha image
    int SrcBytes;
    int DstBytes;
    int AlphaBytes;
    bool SrcPalette;
    bool AlphaPalette;
    bool Mirror;
    bool SkipKey;
    int DitherMode;
    uint32_t SkipKeyValue; // compared with the masked value (or the index)
    uint32_t SrcValueMask; // OR of the source channel masks
    uint32_t KeyRgbMask;   // source red, green and blue masks
    uint32_t KeyRgbValue;  // the key colour in the source's layout
    uint32_t DstFiller;
    bool DstHasAlpha;
    CHANNEL_PLAN Channel[4]; // red, green, blue, alpha
};

void BuildMaskPlan(CONVERT_PLAN* plan, const PIXEL_FORMAT* dst, const PIXEL_FORMAT* src,
                   const PIXEL_FORMAT* alphaFormat, const CONVERT_OPTIONS& options);
// The plain per-pixel rule.
void ConvertGeneral(const CONVERT_PLAN& plan, const CONVERT_RECT& rect);
// Float or 16-bit channels on either side (VuBaseImageConvertWide.cpp).
int ConvertWide(const PIXEL_FORMAT* dst, const PIXEL_FORMAT* src, const CONVERT_RECT& rect,
                const CONVERT_OPTIONS& options);
// A specialised loop for the plan when one exists (true), else false without writing.
bool ConvertSpecialised(const CONVERT_PLAN& plan, const CONVERT_RECT& rect);

// Width change of one channel value without dithering (narrow: shift right; widen: the exact
// fill of the new low bits). A width-0 source gives 0.
inline uint32_t ChangeWidth(uint32_t value, int from, int to)
{
    if (from == to)
        return value;
    if (from == 0)
        return 0;
    if (to < from)
        return value >> (from - to);
    int n = to - from;
    uint64_t v = value;
    return static_cast<uint32_t>((v << n) + v * ((uint64_t{1} << n) - 1) / ((uint64_t{1} << from) - 1));
}

} // namespace baseimage
