// VuMemImgKernels.h - the pixel loops of the software images: one kernel per blend mode, shared
// by every leaf, and the small policies a leaf is put together from (destination layout, source
// kind, colour key, parameter class, blend image, bright). The arithmetic is that of
// docs/memimg-arithmetic.md; the plain per-pixel leaf (VuMemImgPlainLeaf.cpp) states it without
// templates and every leaf here gives its bits.
//
// A leaf draws one span: Count destination pixels from Count source values (pixels, alpha words
// or palette indices, already gathered for stretched and textured primitives) and, with a blend
// image, Count ramp weights. The drivers decide everything else once per call.
//
// Leaves are instantiated in the VuMemImgDraw*.cpp files, one table part per destination layout
// and source kind; VuMemImgDispatch.cpp indexes the parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// ==== Leaf keys =================================================================================
#define MEMIMG_SRC_DIRECT 0   // the destination's own pixel layout
#define MEMIMG_SRC_WORD 1     // 5-6-5 in the low half of a 32-bit word, the rest ignored (kind 0)
#define MEMIMG_SRC_ALPHA 2    // colour and alpha words
#define MEMIMG_SRC_PALETTE 3  // 8-bit indices into the call's palette
#define MEMIMG_SRC_CONSTANT 4 // the call's colour
#define MEMIMG_SRC_KINDS 5

#define MEMIMG_DST_KINDS 2
#define MEMIMG_LEAF_MODES 7 // blend modes 0, 1, 2, 3, 4, 10, 11
#define MEMIMG_LEAF_PART_SIZE (2 * MEMIMG_LEAF_MODES * 2 * 2 * 2)
#define MEMIMG_LEAF_COUNT (MEMIMG_DST_KINDS * MEMIMG_SRC_KINDS * MEMIMG_LEAF_PART_SIZE)

struct MEMIMG_LEAF_KEY
{
    int DstKind; // 0: 5-6-5, 1: X8R8G8B8
    int Source;  // MEMIMG_SRC_*
    int Key;     // 1: source values equal to the key keep the destination
    int Mode;    // mode index 0-6 (MemImgModeIndex)
    int Partial; // the parameter weights the mode (0 < P < 255 in modes 1, 2, 3, 10, 11)
    int Blend;   // a ramp weight per pixel
    int Bright;  // the source is scaled by the bright colour
};

// Blend mode (0-4, 10, 11) to mode index; -1 for the modes that draw nothing.
constexpr int MemImgModeIndex(int mode)
{
    return (mode >= 0 && mode <= 4) ? mode : mode == 10 ? 5 : mode == 11 ? 6 : -1;
}
constexpr int MemImgModeOfIndex(int index)
{
    return index <= 4 ? index : index == 5 ? 10 : 11;
}
constexpr bool MemImgModeIsAccumulate(int modeIndex)
{
    return modeIndex == 2 || modeIndex == 3;
}
constexpr bool MemImgModeUsesParam(int modeIndex)
{
    return modeIndex != 0 && modeIndex != 4;
}

constexpr bool MemImgLeafValid(const MEMIMG_LEAF_KEY& key)
{
    if (key.Source == MEMIMG_SRC_WORD && key.DstKind != 0)
        return false;
    if (key.Key != 0 && key.Source != MEMIMG_SRC_DIRECT && key.Source != MEMIMG_SRC_PALETTE)
        return false;
    // Palettes and colours are brightened once per call.
    if ((key.Source == MEMIMG_SRC_PALETTE || key.Source == MEMIMG_SRC_CONSTANT) && key.Bright != 0)
        return false;
    if (key.Source == MEMIMG_SRC_CONSTANT && key.Blend != 0)
        return false;
    if (key.Partial != 0 && !MemImgModeUsesParam(key.Mode))
        return false;
    return true;
}

constexpr int MemImgLeafPartIndex(const MEMIMG_LEAF_KEY& key)
{
    return (((key.Key * MEMIMG_LEAF_MODES + key.Mode) * 2 + key.Partial) * 2 + key.Blend) * 2 + key.Bright;
}
constexpr int MemImgLeafIndex(const MEMIMG_LEAF_KEY& key)
{
    return (key.DstKind * MEMIMG_SRC_KINDS + key.Source) * MEMIMG_LEAF_PART_SIZE + MemImgLeafPartIndex(key);
}
constexpr MEMIMG_LEAF_KEY MemImgLeafKeyOf(int index)
{
    MEMIMG_LEAF_KEY key{};
    key.Bright = index % 2;
    index /= 2;
    key.Blend = index % 2;
    index /= 2;
    key.Partial = index % 2;
    index /= 2;
    key.Mode = index % MEMIMG_LEAF_MODES;
    index /= MEMIMG_LEAF_MODES;
    key.Key = index % 2;
    index /= 2;
    key.Source = index % MEMIMG_SRC_KINDS;
    key.DstKind = index / MEMIMG_SRC_KINDS;
    return key;
}

// ==== Leaf interface ============================================================================
struct MEMIMG_SPAN
{
    uint8_t* Dst;
    const uint8_t* Src;    // Count source values (2 or 4 bytes, or 1-byte indices)
    const uint8_t* Weight; // Count ramp weights (blend image leaves only)
    int Count;
};

// Values fixed for one call.
struct MEMIMG_CONSTANTS
{
    uint32_t Key;            // colour bits of the key (palette sources: the index)
    const uint32_t* Palette; // 256 entries in the destination layout, brightened
    uint32_t Color;          // constant sources, brightened
    uint32_t Bright[3];      // bright bytes for the destination's channels, high to low
    uint32_t Param;          // blend parameter 1-254 for partial leaves
};

typedef void (*MEMIMG_LEAF)(const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* constants);
typedef std::array<MEMIMG_LEAF, MEMIMG_LEAF_PART_SIZE> MEMIMG_LEAF_PART;

// ==== Arithmetic ================================================================================
// x / 255 for 0 <= x <= 65534.
constexpr uint32_t MemImgDiv255(uint32_t x)
{
    return (x + 1 + (x >> 8)) >> 8;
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
    static MEMIMG_SOURCE_VALUE Load(const uint8_t*, int, const MEMIMG_CONSTANTS* k) { return {k->Color, 255, 0}; }
};

// The mode kernel: one channel of native width Bits. a: source alpha (255 without), w: ramp
// weight (255 without), brightness: the bright byte.
template <int Mode, int Bits, bool HasAlpha, bool Partial, bool Blend, bool Bright>
inline uint32_t MemImgChannel(uint32_t s, uint32_t d, uint32_t a, uint32_t w, uint32_t brightness, uint32_t param)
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
            return d > q ? d - q : 0;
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
            return (d * (256 - f) + target * f) >> 8;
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
    for (int i = 0; i < count; ++i)
    {
        const MEMIMG_SOURCE_VALUE value = S::Load(src, i, k);
        const uint32_t d = dst[i];
        const uint32_t w = Blend ? weights[i] : 255;
        const uint32_t c = value.Color;
        constexpr uint32_t m0 = (1u << D::Bits[0]) - 1, m1 = (1u << D::Bits[1]) - 1, m2 = (1u << D::Bits[2]) - 1;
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
    constexpr MEMIMG_LEAF_KEY key = MemImgLeafKeyOf((DstKind * MEMIMG_SRC_KINDS + Source) * MEMIMG_LEAF_PART_SIZE +
                                                    PartIndex);
    if constexpr (MemImgLeafValid(key))
        return &MemImgLeaf<DstKind, Source, key.Key, key.Mode, key.Partial, key.Blend, key.Bright>;
    else
        return nullptr;
}
template <int DstKind, int Source, size_t... I> constexpr MEMIMG_LEAF_PART MemImgBuildPart(std::index_sequence<I...>)
{
    return MEMIMG_LEAF_PART{MemImgLeafAt<DstKind, Source, static_cast<int>(I)>()...};
}

// The parts, each defined in its own VuMemImgDraw*.cpp.
extern const MEMIMG_LEAF_PART g_MemImgLeaves565Direct;
extern const MEMIMG_LEAF_PART g_MemImgLeaves565Word;
extern const MEMIMG_LEAF_PART g_MemImgLeaves565Alpha;
extern const MEMIMG_LEAF_PART g_MemImgLeaves565Palette;
extern const MEMIMG_LEAF_PART g_MemImgLeaves565Constant;
extern const MEMIMG_LEAF_PART g_MemImgLeaves32Direct;
extern const MEMIMG_LEAF_PART g_MemImgLeaves32Alpha;
extern const MEMIMG_LEAF_PART g_MemImgLeaves32Palette;
extern const MEMIMG_LEAF_PART g_MemImgLeaves32Constant;

#define MEMIMG_DEFINE_LEAF_PART(name, dstKind, source)                                                    \
    constexpr MEMIMG_LEAF_PART name =                                                                     \
        MemImgBuildPart<dstKind, source>(std::make_index_sequence<MEMIMG_LEAF_PART_SIZE>{});

// The leaf of a key (null for keys that no call uses), and the plain per-pixel leaf of any key.
MEMIMG_LEAF MemImgFindLeaf(const MEMIMG_LEAF_KEY& key);
void MemImgPlainLeaf(const MEMIMG_LEAF_KEY* key, const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* constants);
