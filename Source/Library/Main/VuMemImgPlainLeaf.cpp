// VuMemImgPlainLeaf.cpp - the plain per-pixel leaf: docs/memimg-arithmetic.md as straight code,
// deciding everything per pixel. It is the reference every specialised leaf is held to, and
// draws any key, including those no table part holds.

#include "VuMemImgKernels.h"

namespace
{
// Entry c of both arrays describes one channel, and the leaf uses the same c to index Bright.
struct CHANNEL_LAYOUT
{
    int Shift[3];
    int Bits[3];
};
// Indexed by DstKind: 0 is 5-6-5 in 16 bits, 1 is 8-8-8 in the low 24 bits of a word.
constexpr CHANNEL_LAYOUT kLayouts[2] = {{{11, 5, 0}, {5, 6, 5}}, {{16, 8, 0}, {8, 8, 8}}};

// Maps full strength to 256, so that a later shift by 8 is exact for it; 128 stays 128.
uint32_t Factor(uint32_t value)
{
    return value == 255 ? 256 : value;
}

uint32_t Divide255(uint32_t value)
{
    return value / 255;
}

// One channel of the rule.
uint32_t PlainChannel(const MEMIMG_LEAF_KEY* key, int bits, uint32_t s, uint32_t d, uint32_t alpha,
                      bool hasAlpha, uint32_t weight, uint32_t brightness, uint32_t param)
{
    const uint32_t max = (1u << bits) - 1;
    const int mode = MemImgModeOfIndex(key->Mode);
    // These modes scale the source alone, rounding down after each factor, so the order of the
    // steps affects the result.
    if (mode == 2 || mode == 3)
    {
        // Full alpha skips the step because 255 * 255 >> 8 would give 254.
        if (hasAlpha && alpha != 255)
            s = s * alpha >> 8;
        if (key->Bright)
            s = Divide255(s * brightness);
        uint32_t q = s;
        if (key->Blend)
            q = Divide255(q * weight);
        if (key->Partial)
            q = Divide255(q * param);
        if (mode == 2)
            return d + q > max ? max : d + q;
        // Compared first, since the unsigned difference would wrap below zero.
        return q > d ? 0 : d - q;
    }
    if (key->Bright)
        s = Divide255(s * brightness);
    uint32_t target = s;
    // The product is shifted, not divided by max, so 31 * 31 in five bits gives 30.
    if (mode == 10)
        target = max - s;
    else if (mode == 4 || mode == 11)
        target = d * s >> bits;
    const uint32_t fa = hasAlpha ? Factor(alpha) : 256;
    const uint32_t fw = key->Blend ? Factor(weight) : 256;
    const uint32_t fp = key->Partial ? Factor(param) : 256;
    // Three full factors give 65536, which yields exactly the target; a zero factor leaves d.
    const int64_t w = int64_t{fa} * fw * fp >> 8;
    // d - floor((W (d - T) + 65535) / 65536), with a floor that holds for negative values.
    const int64_t difference = int64_t{d} - int64_t{target};
    const int64_t numerator = w * difference + 65535;
    // Division truncates toward zero, so negatives are rounded away from it by hand. With w =
    // 32768, d = 0 and target = 31, the quotient is -15 and the result 15.
    const int64_t quotient = numerator >= 0 ? numerator / 65536 : -((-numerator + 65535) / 65536);
    return static_cast<uint32_t>(int64_t{d} - quotient);
}
} // namespace

void MemImgPlainLeaf(const MEMIMG_LEAF_KEY* key, const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* k)
{
    const CHANNEL_LAYOUT& layout = kLayouts[key->DstKind];
    const uint32_t colorMask = key->DstKind == 0 ? 0xFFFFu : 0xFFFFFFu;
    for (int i = 0; i < span->Count; ++i)
    {
        uint32_t d;
        if (key->DstKind == 0)
            d = reinterpret_cast<const uint16_t*>(span->Dst)[i];
        else
            d = reinterpret_cast<const uint32_t*>(span->Dst)[i];

        // Only direct and palette sources set raw; for the others the key test sees 0.
        uint32_t color = 0, alpha = 255, raw = 0;
        bool hasAlpha = false;
        switch (key->Source)
        {
            case MEMIMG_SRC_DIRECT:
                color = key->DstKind == 0 ? reinterpret_cast<const uint16_t*>(span->Src)[i]
                                          : reinterpret_cast<const uint32_t*>(span->Src)[i] & colorMask;
                raw = color;
                break;
            case MEMIMG_SRC_WORD:
                color = reinterpret_cast<const uint32_t*>(span->Src)[i] & colorMask;
                break;
            case MEMIMG_SRC_ALPHA:
            {
                const uint32_t word = reinterpret_cast<const uint32_t*>(span->Src)[i];
                color = word & colorMask;
                // Beside a 5-6-5 colour the alpha sits in bits 16 to 23, otherwise in the top
                // byte.
                alpha = key->DstKind == 0 ? (word >> 16) & 0xFF : word >> 24;
                hasAlpha = true;
                break;
            }
            case MEMIMG_SRC_PALETTE:
                // The key is compared with the palette index, not with the colour it selects.
                raw = span->Src[i];
                color = k->Palette[raw];
                break;
            default:
                color = k->Color;
                break;
        }
        if (key->Key && raw == k->Key)
            continue;
        // Skipping also keeps the top byte of a 32-bit destination, which a write sets to 0xFF.
        if (hasAlpha && alpha == 0)
            continue;

        // Weight is read only under Blend, so spans without it may pass null.
        const uint32_t weight = key->Blend ? span->Weight[i] : 255;
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c)
        {
            const uint32_t max = (1u << layout.Bits[c]) - 1;
            const uint32_t s = (color >> layout.Shift[c]) & max;
            const uint32_t dc = (d >> layout.Shift[c]) & max;
            out |= PlainChannel(key, layout.Bits[c], s, dc, alpha, hasAlpha, weight, k->Bright[c], k->Param)
                   << layout.Shift[c];
        }
        if (key->DstKind == 0)
            reinterpret_cast<uint16_t*>(span->Dst)[i] = static_cast<uint16_t>(out);
        else
            reinterpret_cast<uint32_t*>(span->Dst)[i] = out | 0xFF000000u;
    }
}
