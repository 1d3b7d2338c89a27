// VuMemImgLeaves.h - the pixel loops of the software images: one kernel per blend mode, shared
// by every leaf, and the small policies a leaf is put together from (destination layout, source
// kind, colour key, parameter class, blend image, bright). The arithmetic is that of
// docs/memimg-arithmetic.md; the plain per-pixel leaf (VuMemImgPlainLeaf.cpp) states it without
// templates and every leaf here gives its bits.
//
// Included only by the VuMemImgDraw*.cpp files. Everything here lives in the namespace
// VU_MEMIMG_LEAF_NAMESPACE, so the files built for another instruction set (which define it
// before including this header) make functions of their own and share no code with the others.
#pragma once

#include "VuMemImgKernels.h"

#include <algorithm>
#include <cstring>

#ifndef VU_MEMIMG_LEAF_NAMESPACE
#define VU_MEMIMG_LEAF_NAMESPACE MemImgBaseline
#endif

namespace VU_MEMIMG_LEAF_NAMESPACE
{
// ==== Arithmetic ================================================================================
// x / 255 for 0 <= x <= 65534. The 16-bit steps let the vectoriser use 16-bit lanes.
constexpr uint32_t MemImgDiv255(uint32_t x)
{
    const uint16_t v = static_cast<uint16_t>(x);
    return static_cast<uint16_t>(static_cast<uint16_t>(v + 1 + (v >> 8)) >> 8);
}
// A 0-255 factor as a weight out of 256: 255 is full weight.
constexpr uint32_t MemImgFullWeight(uint32_t factor)
{
    return factor == 255 ? 256 : factor;
}

// Destination layouts: channels high to low.
template <int DstKind> struct MemImgDst;
template <> struct MemImgDst<0>
{
    typedef uint16_t Pixel;
    static constexpr int Shift[3] = {11, 5, 0};
    static constexpr int Bits[3] = {5, 6, 5};
    static constexpr uint32_t ColorMask = 0xFFFF;
    static constexpr uint32_t Finish(uint32_t value) { return value; }
};
template <> struct MemImgDst<1>
{
    typedef uint32_t Pixel;
    static constexpr int Shift[3] = {16, 8, 0};
    static constexpr int Bits[3] = {8, 8, 8};
    static constexpr uint32_t ColorMask = 0xFFFFFF;
    static constexpr uint32_t Finish(uint32_t value) { return value | 0xFF000000u; }
};

// Source kinds: the colour in the destination layout, the alpha (255 without one) and the value
// compared with the key.
struct MEMIMG_SOURCE_VALUE
{
    uint32_t Color;
    uint32_t Alpha;
    uint32_t Raw;
};
template <int DstKind, int Source> struct MemImgSource;
template <int DstKind> struct MemImgSource<DstKind, MEMIMG_SRC_DIRECT>
{
    static constexpr bool HasAlpha = false;
    static MEMIMG_SOURCE_VALUE Load(const uint8_t* src, int i, const MEMIMG_CONSTANTS*)
    {
        typedef typename MemImgDst<DstKind>::Pixel Pixel;
        const uint32_t color = reinterpret_cast<const Pixel*>(src)[i] & MemImgDst<DstKind>::ColorMask;
        return {color, 255, color};
    }
};
template <> struct MemImgSource<0, MEMIMG_SRC_WORD>
{
    static constexpr bool HasAlpha = false;
    static MEMIMG_SOURCE_VALUE Load(const uint8_t* src, int i, const MEMIMG_CONSTANTS*)
    {
        const uint32_t color = reinterpret_cast<const uint32_t*>(src)[i] & 0xFFFF;
        return {color, 255, color};
    }
};
template <int DstKind> struct MemImgSource<DstKind, MEMIMG_SRC_ALPHA>
{
    static constexpr bool HasAlpha = true;
    static MEMIMG_SOURCE_VALUE Load(const uint8_t* src, int i, const MEMIMG_CONSTANTS*)
    {
        const uint32_t word = reinterpret_cast<const uint32_t*>(src)[i];
        if constexpr (DstKind == 0)
            return {word & 0xFFFF, (word >> 16) & 0xFF, 0};
        else
            return {word & 0xFFFFFF, word >> 24, 0};
    }
};
template <int DstKind> struct MemImgSource<DstKind, MEMIMG_SRC_PALETTE>
{
    static constexpr bool HasAlpha = false;
    static MEMIMG_SOURCE_VALUE Load(const uint8_t* src, int i, const MEMIMG_CONSTANTS* k)
    {
        const uint32_t index = src[i];
        return {k->Palette[index], 255, index};
    }
};
template <int DstKind> struct MemImgSource<DstKind, MEMIMG_SRC_CONSTANT>
{
    static constexpr bool HasAlpha = false;
    static MEMIMG_SOURCE_VALUE Load(const uint8_t*, int, const MEMIMG_CONSTANTS* k)
    {
        return {k->Color, 255, 0};
    }
};

// The mode kernel: one channel of native width Bits. a: source alpha (255 without), w: ramp
// weight (255 without), brightness: the bright byte.
template <int Mode, int Bits, bool HasAlpha, bool Partial, bool Blend, bool Bright>
inline uint32_t MemImgChannel(uint32_t s, uint32_t d, uint32_t a, uint32_t w, uint32_t brightness,
                              uint32_t param)
{
    constexpr uint32_t Max = (1u << Bits) - 1;
    if constexpr (MemImgModeIsAccumulate(Mode))
    {
        if constexpr (HasAlpha)
            s = a == 255 ? s : (s * a) >> 8;
        if constexpr (Bright)
            s = MemImgDiv255(s * brightness);
        uint32_t q = s;
        if constexpr (Blend)
            q = MemImgDiv255(q * w);
        if constexpr (Partial)
            q = MemImgDiv255(q * param);
        if constexpr (Mode == 2)
            return d + q > Max ? Max : d + q;
        else
            return d - (q < d ? q : d);
    }
    else
    {
        if constexpr (Bright)
            s = MemImgDiv255(s * brightness);
        uint32_t target;
        if constexpr (Mode == 0 || Mode == 1)
            target = s;
        else if constexpr (Mode == 5)
            target = Max - s;
        else
            target = (d * s) >> Bits;
        constexpr int factors = (HasAlpha ? 1 : 0) + (Blend ? 1 : 0) + (Partial ? 1 : 0);
        if constexpr (factors == 0)
        {
            return target;
        }
        else if constexpr (factors == 1)
        {
            // W = 256 x f': the 16-bit form of the mix.
            uint32_t f;
            if constexpr (HasAlpha)
                f = MemImgFullWeight(a);
            else if constexpr (Blend)
                f = MemImgFullWeight(w);
            else
                f = param;
            const uint16_t mixed = static_cast<uint16_t>(static_cast<uint16_t>(d * (256 - f)) +
                                                         static_cast<uint16_t>(target * f));
            return mixed >> 8;
        }
        else
        {
            const uint32_t fa = HasAlpha ? MemImgFullWeight(a) : 256;
            const uint32_t fw = Blend ? MemImgFullWeight(w) : 256;
            const uint32_t fp = Partial ? param : 256;
            const uint32_t weight = (fa * fw * fp) >> 8;
            return (d * (65536 - weight) + target * weight) >> 16;
        }
    }
}

template <int DstKind, int Source, int Key, int Mode, int Partial, int Blend, int Bright>
void MemImgLeaf(const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* k)
{
    typedef MemImgDst<DstKind> D;
    typedef MemImgSource<DstKind, Source> S;
    typedef typename D::Pixel Pixel;
    constexpr bool hasAlpha = S::HasAlpha;
    Pixel* __restrict dst = reinterpret_cast<Pixel*>(span->Dst);
    const uint8_t* __restrict src = span->Src;
    const uint8_t* __restrict weights = span->Weight;
    const int count = span->Count;
    const uint32_t param = k->Param;
    const uint32_t key = k->Key;
    const uint32_t b0 = k->Bright[0], b1 = k->Bright[1], b2 = k->Bright[2];
    // Opaque copies: the mode kernel is the identity.
    constexpr bool copy = !hasAlpha && !Blend && !Partial && !Bright && (Mode == 0 || Mode == 1);
    if constexpr (copy && DstKind == 0 && Source == MEMIMG_SRC_DIRECT && Key == 0)
    {
        std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(Pixel));
        return;
    }
    // X8R8G8B8 from direct pixels with one weight for the whole span: every byte is a channel of
    // the same kernel, which vectorises best byte by byte; the filler byte is set afterwards.
    constexpr bool bytewise =
        DstKind == 1 && Source == MEMIMG_SRC_DIRECT && !copy && !hasAlpha && !Blend && !Bright && Key == 0;
    if constexpr (bytewise)
    {
        uint8_t* __restrict dstBytes = span->Dst;
        const int bytes = count * 4;
        if constexpr (MemImgModeIsAccumulate(Mode) && Partial == 0)
        {
            // Saturating byte arithmetic, kept in 8-bit lanes.
            for (int j = 0; j < bytes; ++j)
            {
                const uint8_t d = dstBytes[j], s = src[j];
                if constexpr (Mode == 2)
                    dstBytes[j] =
                        static_cast<uint8_t>(d + std::min<uint8_t>(s, static_cast<uint8_t>(255 - d)));
                else
                    dstBytes[j] = static_cast<uint8_t>(d - std::min<uint8_t>(s, d));
            }
        }
        else
            for (int j = 0; j < bytes; ++j)
                dstBytes[j] = static_cast<uint8_t>(MemImgChannel<Mode, 8, false, Partial != 0, false, false>(
                    src[j], dstBytes[j], 255, 255, 0, param));
        for (int i = 0; i < count; ++i)
            dst[i] |= 0xFF000000u;
        return;
    }
    if constexpr (copy)
    {
        for (int i = 0; i < count; ++i)
        {
            const MEMIMG_SOURCE_VALUE value = S::Load(src, i, k);
            const uint32_t out = D::Finish(value.Color);
            if constexpr (Key != 0)
                dst[i] = static_cast<Pixel>(value.Raw == key ? dst[i] : out);
            else
                dst[i] = static_cast<Pixel>(out);
        }
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const MEMIMG_SOURCE_VALUE value = S::Load(src, i, k);
        const uint32_t d = dst[i];
        const uint32_t w = Blend ? weights[i] : 255;
        const uint32_t c = value.Color;
        constexpr uint32_t m0 = (1u << D::Bits[0]) - 1, m1 = (1u << D::Bits[1]) - 1,
                           m2 = (1u << D::Bits[2]) - 1;
        const uint32_t r0 = MemImgChannel<Mode, D::Bits[0], hasAlpha, Partial != 0, Blend != 0, Bright != 0>(
            (c >> D::Shift[0]) & m0, (d >> D::Shift[0]) & m0, value.Alpha, w, b0, param);
        const uint32_t r1 = MemImgChannel<Mode, D::Bits[1], hasAlpha, Partial != 0, Blend != 0, Bright != 0>(
            (c >> D::Shift[1]) & m1, (d >> D::Shift[1]) & m1, value.Alpha, w, b1, param);
        const uint32_t r2 = MemImgChannel<Mode, D::Bits[2], hasAlpha, Partial != 0, Blend != 0, Bright != 0>(
            (c >> D::Shift[2]) & m2, (d >> D::Shift[2]) & m2, value.Alpha, w, b2, param);
        uint32_t out = D::Finish((r0 << D::Shift[0]) | (r1 << D::Shift[1]) | (r2 << D::Shift[2]));
        if constexpr (Key != 0)
            out = value.Raw == key ? d : out;
        if constexpr (hasAlpha)
            out = value.Alpha == 0 ? d : out;
        dst[i] = static_cast<Pixel>(out);
    }
}

// ==== Table parts ===============================================================================
template <int DstKind, int Source, int PartIndex> constexpr MEMIMG_LEAF MemImgLeafAt()
{
    constexpr MEMIMG_LEAF_KEY key =
        MemImgLeafKeyOf((DstKind * MEMIMG_SRC_KINDS + Source) * MEMIMG_LEAF_PART_SIZE + PartIndex);
    if constexpr (MemImgLeafValid(key))
        return &MemImgLeaf<DstKind, Source, key.Key, key.Mode, key.Partial, key.Blend, key.Bright>;
    else
        return nullptr;
}
template <int DstKind, int Source, size_t... I>
constexpr MEMIMG_LEAF_PART MemImgBuildPart(std::index_sequence<I...>)
{
    return MEMIMG_LEAF_PART{MemImgLeafAt<DstKind, Source, static_cast<int>(I)>()...};
}

} // namespace VU_MEMIMG_LEAF_NAMESPACE

#define MEMIMG_DEFINE_LEAF_PART(name, dstKind, source)                                                       \
    constexpr MEMIMG_LEAF_PART name = VU_MEMIMG_LEAF_NAMESPACE::MemImgBuildPart<dstKind, source>(            \
        std::make_index_sequence<MEMIMG_LEAF_PART_SIZE>{});
