// VuMemImgLeaves.h - the pixel loops of the software images: one kernel per blend mode, shared
// by every leaf, and the small policies a leaf is put together from (destination layout, source
// kind, colour key, parameter class, blend image, bright). The arithmetic is that of
// docs/memimg-arithmetic.md; the plain per-pixel leaf (VuMemImgPlainLeaf.cpp) states it without
// templates and every leaf here gives its bits. X8R8G8B8 destinations are drawn a vector at a
// time (VuMemImgVectors.h) by a second form of the kernel, the scalar one finishing each span.
//
// Included only by the VuMemImgDraw*.cpp files. Everything here lives in the namespace
// VU_MEMIMG_LEAF_NAMESPACE, so the files built for another instruction set (which define it
// before including this header) make functions of their own and share no code with the others.
#pragma once

#include "VuMemImgKernels.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__) || defined(VU_MEMIMG_AVX2)
#include <immintrin.h>
#endif

#ifndef VU_MEMIMG_LEAF_NAMESPACE
#define VU_MEMIMG_LEAF_NAMESPACE MemImgBaseline
#endif

namespace VU_MEMIMG_LEAF_NAMESPACE
{
#include "VuMemImgVectors.h"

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

#if VU_MEMIMG_VECTORS
// MemImgChannel on 8-bit channels in 16-bit lanes: s, d the channels, a the source alpha and w
// the ramp weight spread over their pixel's lanes, brightness the bright bytes per lane, param the
// parameter in every lane. Where the scalar mix needs more than 16 bits (two or three factors) the
// product W x (T - d) is split into high and low halves, with the borrow of the low halves.
template <int Mode, bool HasAlpha, bool Partial, bool Blend, bool Bright>
inline MEMIMG_VEC::V MemImgChannelVec(MEMIMG_VEC::V s, MEMIMG_VEC::V d, MEMIMG_VEC::V a, MEMIMG_VEC::V w,
                                      MEMIMG_VEC::V brightness, MEMIMG_VEC::V param)
{
    typedef MEMIMG_VEC X;
    typedef X::V V;
    const V max = X::Set16(255);
    if constexpr (MemImgModeIsAccumulate(Mode))
    {
        if constexpr (HasAlpha)
            s = X::Select(X::Eq16(a, max), s, X::Shr16<8>(X::Mul16(s, a)));
        if constexpr (Bright)
            s = MemImgDiv255Vec(X::Mul16(s, brightness));
        V q = s;
        if constexpr (Blend)
            q = MemImgDiv255Vec(X::Mul16(q, w));
        if constexpr (Partial)
            q = MemImgDiv255Vec(X::Mul16(q, param));
        if constexpr (Mode == 2)
            return X::Min16(X::Add16(d, q), max);
        else
            return X::SubSat16(d, q);
    }
    else
    {
        if constexpr (Bright)
            s = MemImgDiv255Vec(X::Mul16(s, brightness));
        V target;
        if constexpr (Mode == 0 || Mode == 1)
            target = s;
        else if constexpr (Mode == 5)
            target = X::Sub16(max, s);
        else
            target = X::Shr16<8>(X::Mul16(d, s));
        constexpr int factors = (HasAlpha ? 1 : 0) + (Blend ? 1 : 0) + (Partial ? 1 : 0);
        if constexpr (factors == 0)
        {
            return target;
        }
        else if constexpr (factors == 1)
        {
            // (d x (256 - f) + T x f) >> 8 = (256 d + f (T - d)) >> 8, exact modulo 2^16.
            V f;
            if constexpr (HasAlpha)
                f = MemImgFullWeightVec(a);
            else if constexpr (Blend)
                f = MemImgFullWeightVec(w);
            else
                f = param;
            return X::Shr16<8>(X::Add16(X::Shl16<8>(d), X::Mul16(f, X::Sub16(target, d))));
        }
        else
        {
            // W = (fa fw fp) >> 8 below 65536, except fa = fw = 256 without the parameter.
            V weight;
            if constexpr (!Partial)
                weight = X::Mul16(MemImgFullWeightVec(a), MemImgFullWeightVec(w));
            else if constexpr (!Blend || !HasAlpha)
                weight = X::Mul16(HasAlpha ? MemImgFullWeightVec(a) : MemImgFullWeightVec(w), param);
            else
            {
                const V fa = MemImgFullWeightVec(a), fw = MemImgFullWeightVec(w);
                const V high = X::MulHi16(fa, fw), low = X::Mul16(fa, fw);
                weight = X::Or(X::Shl16<8>(X::Add16(X::Mul16(high, param), X::MulHi16(low, param))),
                               X::Shr16<8>(X::Mul16(low, param)));
            }
            // (d x 65536 + T x W - d x W) >> 16.
            const V lowT = X::Mul16(target, weight), lowD = X::Mul16(d, weight);
            const V noBorrow = X::Eq16(X::SubSat16(lowD, lowT), X::Zero());
            const V mixed =
                X::Sub16(X::Sub16(X::Add16(d, X::Sub16(X::MulHi16(target, weight), X::MulHi16(d, weight))),
                                  X::Set16(1)),
                         noBorrow);
            if constexpr (!Partial)
                return X::Select(
                    X::Eq16(X::Add16(MemImgFullWeightVec(a), MemImgFullWeightVec(w)), X::Set16(512)), target,
                    mixed);
            else
                return mixed;
        }
    }
}

// The leaf over whole vectors of X8R8G8B8 pixels; returns how many pixels it drew (the rest are
// left to the scalar loop).
template <int Source, int Key, int Mode, int Partial, int Blend, int Bright>
inline int MemImgLeafVectors32(const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* k)
{
    typedef MEMIMG_VEC X;
    typedef X::V V;
    constexpr int n = kMemImgVecPixels;
    constexpr bool hasAlpha = Source == MEMIMG_SRC_ALPHA;
    constexpr bool copy = !Partial && !Blend && !Bright && (Mode == 0 || Mode == 1);
    uint8_t* __restrict dst = span->Dst;
    const uint8_t* __restrict src = span->Src;
    const int count = span->Count;
    const V filler = X::Set32(0xFF000000u);
    const V colorMask = X::Set32(0xFFFFFFu);
    const V key = X::Set32(k->Key);
    const V brightness = X::Set16x4(k->Bright[2], k->Bright[1], k->Bright[0], 0);
    const V param = X::Set16(k->Param);
    const V color = X::Set32(k->Color);
    int i = 0;
    for (; i + n <= count; i += n)
    {
        uint8_t* out = dst + static_cast<size_t>(i) * 4;
        V s;
        if constexpr (Source == MEMIMG_SRC_PALETTE)
            s = X::Lookup(k->Palette, src + i);
        else if constexpr (Source == MEMIMG_SRC_CONSTANT)
            s = color;
        else
            s = X::Load(src + static_cast<size_t>(i) * 4);
        // Pixels that keep the destination.
        V keep = X::Zero();
        if constexpr (hasAlpha)
        {
            const V alpha = X::And(s, filler);
            keep = X::Eq32(alpha, X::Zero());
            if (X::All(keep))
                continue;
            if constexpr (copy)
                if (X::All(X::Eq32(alpha, filler)))
                {
                    X::Store(out, s);
                    continue;
                }
        }
        // The filled source has the source's colour bits (the key compare reads them from it too,
        // which spares a second load of the source).
        const V filled = X::Or(s, filler);
        if constexpr (Key != 0)
        {
            const V raw = Source == MEMIMG_SRC_PALETTE ? X::Widen8To32(src + i) : X::And(filled, colorMask);
            keep = X::Eq32(raw, key);
        }
        if constexpr (copy && !hasAlpha && Key == 0)
        {
            X::Store(out, filled);
            continue;
        }
        const V d = X::Load(out);
        V result;
        if constexpr (copy && !hasAlpha)
            result = filled;
        else if constexpr (MemImgModeIsAccumulate(Mode) && !hasAlpha && !Partial && !Blend && !Bright)
            // q = s: saturating byte arithmetic, without widening.
            result = X::Or(Mode == 2 ? X::AddSat8(d, s) : X::SubSat8(d, s), filler);
        else
        {
            const V sLow = X::Lo8(s), sHigh = X::Hi8(s), dLow = X::Lo8(d), dHigh = X::Hi8(d);
            V aLow = X::Zero(), aHigh = X::Zero(), wLow = X::Zero(), wHigh = X::Zero();
            if constexpr (hasAlpha)
            {
                aLow = X::SpreadLane3(sLow);
                aHigh = X::SpreadLane3(sHigh);
            }
            if constexpr (Blend != 0)
                X::Spread8(span->Weight + i, &wLow, &wHigh);
            constexpr bool partial = Partial != 0, blend = Blend != 0, bright = Bright != 0;
            const V low = MemImgChannelVec<Mode, hasAlpha, partial, blend, bright>(sLow, dLow, aLow, wLow,
                                                                                   brightness, param);
            const V high = MemImgChannelVec<Mode, hasAlpha, partial, blend, bright>(sHigh, dHigh, aHigh,
                                                                                    wHigh, brightness, param);
            result = X::Or(X::Pack16(low, high), filler);
        }
        if constexpr (hasAlpha || Key != 0)
            result = X::Select(keep, d, result);
        X::Store(out, result);
    }
    return i;
}
#endif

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
    if constexpr (copy && Source == MEMIMG_SRC_DIRECT && Key == 0)
    {
        if constexpr (DstKind == 0)
            MemImgCopyBytes(span->Dst, src, static_cast<size_t>(count) * 2);
        else
            MemImgCopyFilled(span->Dst, src, count);
        return;
    }
    // X8R8G8B8 from direct pixels with one weight for the whole span and no vector registers:
    // every byte is a channel of the same kernel, which the compiler vectorises best byte by
    // byte; the filler byte is set afterwards.
    constexpr bool bytewise = !VU_MEMIMG_VECTORS && DstKind == 1 && Source == MEMIMG_SRC_DIRECT && !copy &&
                              !hasAlpha && !Blend && !Bright && Key == 0;
    if constexpr (bytewise)
    {
        // In pieces that stay in the first-level cache between the two passes.
        constexpr int piece = 1024;
        for (int begin = 0; begin < count; begin += piece)
        {
            const int pixels = std::min(piece, count - begin);
            uint8_t* __restrict dstBytes = span->Dst + static_cast<size_t>(begin) * 4;
            const uint8_t* __restrict srcBytes = src + static_cast<size_t>(begin) * 4;
            const int bytes = pixels * 4;
            if constexpr (MemImgModeIsAccumulate(Mode) && Partial == 0)
            {
                // Saturating byte arithmetic, kept in 8-bit lanes.
                for (int j = 0; j < bytes; ++j)
                {
                    const uint8_t d = dstBytes[j], s = srcBytes[j];
                    if constexpr (Mode == 2)
                        dstBytes[j] =
                            static_cast<uint8_t>(d + std::min<uint8_t>(s, static_cast<uint8_t>(255 - d)));
                    else
                        dstBytes[j] = static_cast<uint8_t>(d - std::min<uint8_t>(s, d));
                }
            }
            else
                for (int j = 0; j < bytes; ++j)
                    dstBytes[j] =
                        static_cast<uint8_t>(MemImgChannel<Mode, 8, false, Partial != 0, false, false>(
                            srcBytes[j], dstBytes[j], 255, 255, 0, param));
            Pixel* __restrict pixelsOut = dst + begin;
            for (int i = 0; i < pixels; ++i)
                pixelsOut[i] |= 0xFF000000u;
        }
        return;
    }
    if constexpr (copy)
    {
        int begin = 0;
#if VU_MEMIMG_VECTORS
        if constexpr (DstKind == 1)
            begin = MemImgLeafVectors32<Source, Key, Mode, Partial, Blend, Bright>(span, k);
#endif
        for (int i = begin; i < count; ++i)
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
    int begin = 0;
#if VU_MEMIMG_VECTORS
    if constexpr (DstKind == 1)
        begin = MemImgLeafVectors32<Source, Key, Mode, Partial, Blend, Bright>(span, k);
#endif
    for (int i = begin; i < count; ++i)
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
