// The blend-mode kernels against the formulas written out literally, exhaustively: every source x
// destination x parameter, source x destination x alpha, and source x destination x blend weight,
// for 8-bit channels (X8R8G8B8) and native 5- and 6-bit channels (5-6-5). Each product runs
// through real blits, so the specialised leaves are what is checked; the images are laid out so
// that one blit covers every source x destination pair of a channel, and the expected values are
// computed in a tight loop that stops at the first difference.

#include "TestMemImgHelpers.h"

#include <array>
#include <string>

namespace
{
constexpr std::array<int, 7> kModes = {0, 1, 2, 3, 4, 10, 11};

int FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return static_cast<int>(q);
}

// The software renderer's table of modes, at channel width bits. alpha / weight: -1 when absent.
// Full weight (255) in any factor counts as that factor being absent.
int Literal(int mode, int bits, int s, int d, int p, int alpha, int weight)
{
    const int max = (1 << bits) - 1;
    if (alpha == 0)
        return d;
    if (mode == 2 || mode == 3)
    {
        if (p == 0)
            return d;
        if (alpha > 0 && alpha != 255)
            s = s * alpha >> 8; // the premultiplied copy: B x A >> 8
        int q = s;
        if (weight >= 0)
            q = q * weight / 255;
        q = q * p / 255;
        return mode == 2 ? std::min(max, d + q) : std::max(0, d - q);
    }
    if ((mode == 1 || mode == 10 || mode == 11) && p == 0)
        return d;
    int t = s;
    if (mode == 10)
        t = max - s;
    else if (mode == 4 || mode == 11)
        t = d * s >> bits; // d x s / 256 at 8 bits
    const bool usesP = mode == 1 || mode == 10 || mode == 11;
    const bool hasP = usesP && p != 255;
    const bool hasA = alpha > 0 && alpha != 255;
    const bool hasW = weight >= 0 && weight != 255;
    if (!hasP && !hasA && !hasW)
        return t;
    if (hasP && !hasA && !hasW)
        return d + FloorDiv(int64_t{t - d} * p, 256);
    if (hasA && !hasP && !hasW)
        return d - FloorDiv(int64_t{alpha} * 256 * (d - t) + 65535, 65536);
    if (hasW && !hasP && !hasA)
        return d - FloorDiv(int64_t{weight} * (d - t) + 255, 256);
    if (hasA && hasP && !hasW)
        return d - FloorDiv(int64_t{alpha} * p * (d - t) + 65535, 65536);
    if (hasW && hasP && !hasA)
        return d - FloorDiv(int64_t{weight} * p * (d - t) + 65535, 65536);
    const int64_t fa = hasA ? alpha : 256, fw = hasW ? weight : 256, fp = hasP ? p : 256;
    return d - FloorDiv((fa * fw * fp >> 8) * (d - t) + 65535, 65536);
}

struct CHANNEL
{
    int Shift, Bits;
};
constexpr CHANNEL k32[3] = {{16, 8}, {8, 8}, {0, 8}};

inline int Field(uint32_t pixel, const CHANNEL& c)
{
    return static_cast<int>((pixel >> c.Shift) & ((1u << c.Bits) - 1));
}

// Literal results for one mode and parameter, computed once per block and looked up while the
// pixels are checked: Pairs[s][d] without a per-pixel factor; Blocks[d][f][s] with the per-pixel
// factor f (alpha or blend weight), each block filled when first needed.
class LITERAL_TABLE
{
public:
    LITERAL_TABLE(int mode, int bits, int p, bool factorIsAlpha)
        : Mode(mode), Bits(bits), P(p), FactorIsAlpha(factorIsAlpha), Size(1 << bits)
    {
    }
    int Pair(int s, int d)
    {
        if (Pairs.empty())
        {
            Pairs.resize(static_cast<size_t>(Size) * Size);
            for (int a = 0; a < Size; ++a)
                for (int b = 0; b < Size; ++b)
                    Pairs[a * Size + b] = static_cast<uint8_t>(Literal(Mode, Bits, a, b, P, -1, -1));
        }
        return Pairs[s * Size + d];
    }
    const uint8_t* Block(int d)
    {
        if (Blocks.empty())
            Blocks.resize(static_cast<size_t>(Size));
        std::vector<uint8_t>& block = Blocks[d];
        if (block.empty())
        {
            block.resize(static_cast<size_t>(256) * Size);
            for (int f = 0; f < 256; ++f)
                for (int s = 0; s < Size; ++s)
                    block[f * Size + s] =
                        static_cast<uint8_t>(FactorIsAlpha ? Literal(Mode, Bits, s, d, P, f, -1)
                                                           : Literal(Mode, Bits, s, d, P, -1, f));
        }
        return block.data();
    }

private:
    int Mode, Bits, P;
    bool FactorIsAlpha;
    int Size;
    std::vector<uint8_t> Pairs;
    std::vector<std::vector<uint8_t>> Blocks;
};

template <typename Pixel> const Pixel* RowOf(const MEMIMG& image, int y)
{
    return reinterpret_cast<const Pixel*>(image.pixels + static_cast<intptr_t>(y) * image.base->pitch);
}

#ifdef VU_SANITIZED
constexpr int kDestinationStride = 7; // the sanitizers make the full product slow: a sample of it
#else
constexpr int kDestinationStride = 1;
#endif

class MemImgKernels : public MemImgTest
{
};

// Source x destination x parameter: source (x, y) and destination (x, y) give each channel every
// pair once: red (x, y), green (y, x), blue (x, max - y).
TEST_F(MemImgKernels, EveryModeOverSourceDestinationAndParameter32)
{
    MEMIMG& src = Make(256, 256, MEMIMG_KIND_32);
    MEMIMG& dst = Make(256, 256, MEMIMG_KIND_32);
    MEMIMG& start = Make(256, 256, MEMIMG_KIND_32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            MemImgTestSet(src, x, y, 0xFF000000u | x << 16 | y << 8 | x);
            MemImgTestSet(start, x, y, 0xFF000000u | y << 16 | x << 8 | (255 - y));
        }
    for (int mode : kModes)
        for (int p = 0; p < 256; ++p)
        {
            LITERAL_TABLE literal(mode, 8, p, true);
            MemImgCopyRect(&dst, &start, nullptr, 0, 0);
            MemImgSetBlendMode(mode, p);
            ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, nullptr), 0);
            for (int y = 0; y < 256; ++y)
            {
                const uint32_t* row = RowOf<uint32_t>(dst, y);
                for (int x = 0; x < 256; ++x)
                {
                    const uint32_t want = 0xFF000000u | literal.Pair(x, y) << 16 | literal.Pair(y, x) << 8 |
                                          literal.Pair(x, 255 - y);
                    if (row[x] != want)
                        FAIL() << "mode " << mode << " P " << p << " at (" << x << ", " << y << "): got "
                               << std::hex << row[x] << ", want " << want;
                }
            }
        }
}

TEST_F(MemImgKernels, EveryModeOverSourceDestinationAndParameter565)
{
    MEMIMG& src = Make(64, 64, MEMIMG_KIND_565);
    MEMIMG& dst = Make(64, 64, MEMIMG_KIND_565);
    MEMIMG& start = Make(64, 64, MEMIMG_KIND_565);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            MemImgTestSet(src, x, y, (x >> 1) << 11 | x << 5 | (x & 31));
            MemImgTestSet(start, x, y, (y >> 1) << 11 | y << 5 | (31 - (y & 31)));
        }
    for (int mode : kModes)
        for (int p = 0; p < 256; ++p)
        {
            LITERAL_TABLE five(mode, 5, p, true), six(mode, 6, p, true);
            MemImgCopyRect(&dst, &start, nullptr, 0, 0);
            MemImgSetBlendMode(mode, p);
            ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, nullptr), 0);
            for (int y = 0; y < 64; ++y)
            {
                const uint16_t* row = RowOf<uint16_t>(dst, y);
                for (int x = 0; x < 64; ++x)
                {
                    const uint32_t want = five.Pair(x >> 1, y >> 1) << 11 | six.Pair(x, y) << 5 |
                                          five.Pair(x & 31, 31 - (y & 31));
                    if (row[x] != want)
                        FAIL() << "mode " << mode << " P " << p << " at (" << x << ", " << y << "): got "
                               << row[x] << ", want " << want;
                }
            }
        }
}

// Source x destination x factor: source column x is the colour, row y the alpha (or, with a
// blend image, the weight); the destination is one value per pass.
void CheckFactor32(const MEMIMG& dst, LITERAL_TABLE& literal, int d, const char* what, int mode, int p)
{
    const uint8_t* same = literal.Block(d);
    const uint8_t* other = literal.Block(255 - d);
    for (int y = 0; y < 256; ++y)
    {
        const uint32_t* row = RowOf<uint32_t>(dst, y);
        const uint8_t* a = same + y * 256;
        const uint8_t* b = other + y * 256;
        for (int x = 0; x < 256; ++x)
        {
            const uint32_t want = 0xFF000000u | uint32_t{a[x]} << 16 | uint32_t{a[255 - x]} << 8 | b[x];
            if (row[x] != want)
                FAIL() << what << ": mode " << mode << " P " << p << " d " << d << " factor " << y << " s "
                       << x << ": got " << std::hex << row[x] << ", want " << want;
        }
    }
}

TEST_F(MemImgKernels, EveryModeOverSourceDestinationAndAlpha32)
{
    MEMIMG& src = Make(256, 256, MEMIMG_KIND_32, 0, 1);
    MEMIMG& dst = Make(256, 256, MEMIMG_KIND_32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            MemImgTestSet(src, x, y, static_cast<uint32_t>(y) << 24 | x << 16 | (255 - x) << 8 | x);
    for (int mode : kModes)
        for (int p : {255, 77})
        {
            LITERAL_TABLE literal(mode, 8, p, true);
            MemImgSetBlendMode(mode, p);
            for (int d = 0; d < 256; d += kDestinationStride)
            {
                MemImgFillRect(&dst, nullptr, 0xFF000000u | d << 16 | d << 8 | (255 - d));
                ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, nullptr), 0);
                ASSERT_NO_FATAL_FAILURE(CheckFactor32(dst, literal, d, "alpha", mode, p));
            }
        }
}

TEST_F(MemImgKernels, EveryModeOverSourceDestinationAndBlendWeight32)
{
    MEMIMG& src = Make(256, 256, MEMIMG_KIND_32);
    MEMIMG& blend = Make(256, 256, MEMIMG_KIND_8);
    MEMIMG& dst = Make(256, 256, MEMIMG_KIND_32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            MemImgTestSet(src, x, y, 0xFF000000u | x << 16 | (255 - x) << 8 | x);
            MemImgTestSet(blend, x, y, static_cast<uint32_t>(y));
        }
    for (int mode : kModes)
        for (int p : {255, 200})
        {
            LITERAL_TABLE literal(mode, 8, p, false);
            MemImgSetBlendMode(mode, p);
            for (int d = 0; d < 256; d += kDestinationStride)
            {
                MemImgFillRect(&dst, nullptr, 0xFF000000u | d << 16 | d << 8 | (255 - d));
                ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, &blend), 0);
                ASSERT_NO_FATAL_FAILURE(CheckFactor32(dst, literal, d, "blend weight", mode, p));
            }
        }
}

TEST_F(MemImgKernels, EveryModeOverSourceDestinationAndAlpha565)
{
    MEMIMG& src = Make(64, 256, MEMIMG_KIND_565, 0, 1);
    MEMIMG& dst = Make(64, 256, MEMIMG_KIND_565);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            MemImgTestSet(src, x, y, static_cast<uint32_t>(y) << 16 | (x >> 1) << 11 | x << 5 | (x & 31));
    for (int mode : kModes)
        for (int p : {255, 77})
        {
            LITERAL_TABLE five(mode, 5, p, true), six(mode, 6, p, true);
            MemImgSetBlendMode(mode, p);
            for (int d = 0; d < 64; ++d)
            {
                const int dr = d >> 1, db = 31 - (d & 31);
                MemImgFillRect(&dst, nullptr, dr << 11 | d << 5 | db);
                ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, nullptr), 0);
                const uint8_t *r = five.Block(dr), *g = six.Block(d), *b = five.Block(db);
                for (int y = 0; y < 256; ++y)
                {
                    const uint16_t* row = RowOf<uint16_t>(dst, y);
                    for (int x = 0; x < 64; ++x)
                    {
                        const uint32_t want =
                            r[y * 32 + (x >> 1)] << 11 | g[y * 64 + x] << 5 | b[y * 32 + (x & 31)];
                        if (row[x] != want)
                            FAIL() << "mode " << mode << " P " << p << " d " << d << " A " << y << " x " << x
                                   << ": got " << row[x] << ", want " << want;
                    }
                }
            }
        }
}

// All three factors together: alpha, blend weight and parameter, on a sample of alphas.
TEST_F(MemImgKernels, AlphaBlendWeightAndParameterTogether)
{
    MEMIMG& src = Make(256, 256, MEMIMG_KIND_32, 0, 1);
    MEMIMG& blend = Make(256, 256, MEMIMG_KIND_8);
    MEMIMG& dst = Make(256, 256, MEMIMG_KIND_32);
    auto alphaAt = [](int x, int y) { return (x * 7 + y * 13) & 255; };
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            MemImgTestSet(src, x, y, static_cast<uint32_t>(alphaAt(x, y)) << 24 | x << 16 | x << 8 | x);
            MemImgTestSet(blend, x, y, static_cast<uint32_t>(y));
        }
    for (int mode : kModes)
        for (int p : {255, 200, 3})
            for (int d : {0, 100, 255})
            {
                MemImgSetBlendMode(mode, p);
                MemImgFillRect(&dst, nullptr, 0xFF000000u | d << 16 | d << 8 | d);
                ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, &blend), 0);
                for (int y = 0; y < 256; ++y)
                {
                    const uint32_t* row = RowOf<uint32_t>(dst, y);
                    for (int x = 0; x < 256; ++x)
                    {
                        const int want = Literal(mode, 8, x, d, p, alphaAt(x, y), y);
                        if (Field(row[x], k32[0]) != want)
                            FAIL() << "mode " << mode << " P " << p << " s " << x << " d " << d << " A "
                                   << alphaAt(x, y) << " w " << y << ": got " << Field(row[x], k32[0])
                                   << ", want " << want;
                    }
                }
            }
}

// Bright scales the source before the mode: s x k / 255 for every source byte and bright byte.
TEST_F(MemImgKernels, BrightScalesEverySourceByEveryBrightByte)
{
    MEMIMG& src = Make(256, 1, MEMIMG_KIND_32);
    MEMIMG& dst = Make(256, 1, MEMIMG_KIND_32);
    MEMIMG& src565 = Make(64, 1, MEMIMG_KIND_565);
    MEMIMG& dst565 = Make(64, 1, MEMIMG_KIND_565);
    for (int x = 0; x < 256; ++x)
        MemImgTestSet(src, x, 0, 0xFF000000u | x << 16 | (255 - x) << 8 | x);
    for (int x = 0; x < 64; ++x)
        MemImgTestSet(src565, x, 0, (x >> 1) << 11 | x << 5 | (x & 31));
    for (int k = 0; k < 256; ++k)
    {
        const int kr = k, kg = 255 - k, kb = (k * 3) & 255;
        MemImgSetBright(static_cast<uint32_t>(kr << 16 | kg << 8 | kb));
        ASSERT_EQ(MemImgBlit(&dst, &src, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(MemImgBlit(&dst565, &src565, 0, 0, 0, nullptr), 0);
        for (int x = 0; x < 256; ++x)
        {
            const uint32_t want =
                0xFF000000u | (x * kr / 255) << 16 | ((255 - x) * kg / 255) << 8 | (x * kb / 255);
            ASSERT_EQ(MemImgTestGet(dst, x, 0), want) << "s " << x << " bright " << k;
        }
        for (int x = 0; x < 64; ++x)
        {
            const uint32_t want = ((x >> 1) * kr / 255) << 11 | (x * kg / 255) << 5 | ((x & 31) * kb / 255);
            ASSERT_EQ(MemImgTestGet(dst565, x, 0), want) << "s " << x << " bright " << k;
        }
    }
}

// The documented corner values, directly.
TEST_F(MemImgKernels, KnownValues)
{
    MEMIMG& src = Make(1, 1, MEMIMG_KIND_32);
    MEMIMG& dst = Make(1, 1, MEMIMG_KIND_32);
    MEMIMG& alphaSrc = Make(1, 1, MEMIMG_KIND_32, 0, 1);
    struct CASE
    {
        int Mode, P;
        uint32_t Src, Dst, Want;
    } cases[] = {
        {1, 128, 0xFFFFFFFF, 0xFF000000, 0xFF7F7F7F}, // white over black at 128: 127
        {1, 255, 0xFF123456, 0xFF000000, 0xFF123456}, // full parameter: the source replaces
        {2, 255, 0xFFC0C0C0, 0xFF808080, 0xFFFFFFFF}, // add saturates
        {3, 255, 0xFFC0C0C0, 0xFF808080, 0xFF000000}, // subtract stops at 0
        {4, 0, 0xFF808080, 0xFFFFFFFF, 0xFF7F7F7F},   // multiply ignores P
        {7, 255, 0xFFFFFFFF, 0xFF000000, 0xFF000000}, // hardware-only mode: nothing
    };
    for (const CASE& c : cases)
    {
        MemImgTestSet(src, 0, 0, c.Src);
        MemImgTestSet(dst, 0, 0, c.Dst);
        MemImgSetBlendMode(c.Mode, c.P);
        MemImgBlit(&dst, &src, 0, 0, 0, nullptr);
        EXPECT_EQ(MemImgTestGet(dst, 0, 0), c.Want) << "mode " << c.Mode;
    }
    // A = P = 255 copies exactly (the run table's opaque runs do the same).
    MemImgSetBlendMode(1, 255);
    MemImgTestSet(alphaSrc, 0, 0, 0xFFFFFFFF);
    MemImgTestSet(dst, 0, 0, 0xFF000000);
    MemImgBlit(&dst, &alphaSrc, 0, 0, 0, nullptr);
    EXPECT_EQ(MemImgTestGet(dst, 0, 0), 0xFFFFFFFFu);
}
} // namespace
