// ConvertPixels: every specialised loop bit for bit against the plain per-pixel rule, the option
// rules (keys, alpha sources, dithering, mirroring), palette and 4-bit destinations, 8-bit channel
// arrays, float and 16-bit channels, and the clipping of BlitRawImage.

#include "VuBaseImage.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Converts small images between pixel formats and checks the results either against values worked
// out by hand or against the plain per-pixel path of the same converter. A Buffer couples a format
// with its bytes, and Convert hands one or two sources and a destination to ConvertPixels. The
// switches in g_BaseImage choose between the specialised loops and the plain rule; they are
// global, so TearDown clears them even after a failed assertion. The allocation count taken when
// the fixture is built must be the same at the end, which exposes anything a test or the converter
// fails to free.
class PixelConvert : public ::testing::Test
{
protected:
    void TearDown() override
    {
        g_BaseImage.ConvertGeneralOnly = 0;
        g_BaseImage.BaselineOnly = 0;
        EXPECT_EQ(GetAllocCount(), AllocsAtStart);
    }
    int AllocsAtStart = GetAllocCount();
};

// Describes a pixel by its channel masks; a mask of 0 means the format lacks that channel. The
// trailing zeros leave the channel-array form unused.
PIXEL_FORMAT Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PIXEL_FORMAT format{};
    EXPECT_EQ(MakeFormatFromMasks(&format, bits, r, g, b, a, 0, 0, 0), 0);
    return format;
}

PIXEL_FORMAT Standard(int (*builder)(PIXEL_FORMAT*))
{
    PIXEL_FORMAT format{};
    builder(&format);
    return format;
}

// The counterpart of Masks: no masks, but `count` equal channels of `bits` bits. With isFloat set,
// 32 bits give floats and 16 bits give halves.
PIXEL_FORMAT Channels(int count, int bits, int isFloat)
{
    PIXEL_FORMAT format{};
    EXPECT_EQ(MakeFormatFromMasks(&format, 0, 0, 0, 0, 0, count, bits, isFloat), 0);
    return format;
}

// A pixel buffer with its own format, filled with a pattern or noise.
struct Buffer
{
    PIXEL_FORMAT Format{};
    // Pitch must stay declared before Bytes, because members are initialised in that order and the
    // size of Bytes comes from Pitch.
    int Width = 0, Height = 0, Pitch = 0;
    std::vector<uint8_t> Bytes;

    // The three spare bytes make rows start at odd places: eight 16-bit pixels take 19 bytes a
    // row. Code that takes the pitch for width times pixel size goes wrong at the second row.
    Buffer(const PIXEL_FORMAT& format, int width, int height, int extraPitch = 3)
        : Format(format), Width(width), Height(height), Pitch(width * format.bytes_per_pixel + extraPitch),
          Bytes(static_cast<size_t>(Pitch) * height)
    {
    }
    // Equal seeds give equal bytes, so two destinations can start the same and be compared even
    // where nothing is written.
    void Noise(uint32_t seed)
    {
        std::mt19937 random(seed);
        for (uint8_t& b : Bytes)
            b = static_cast<uint8_t>(random());
    }
    uint8_t* At(int x, int y) { return Bytes.data() + y * Pitch + x * Format.bytes_per_pixel; }
    uint32_t Value(int x, int y)
    {
        uint32_t v = 0;
        // Reads at most the first four bytes. For wider pixels, such as four floats, the tests
        // copy from At instead.
        std::memcpy(&v, At(x, y), Format.bytes_per_pixel < 4 ? Format.bytes_per_pixel : 4);
        return v;
    }
    // Copies a whole pixel out of a 4-byte value, so the format may have at most four bytes a
    // pixel.
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, Format.bytes_per_pixel); }
};

// The source rectangle excludes right and bottom. The result is passed on unchanged: -1 for a
// refused call, otherwise 0 or, for copies between palette images, the highest index met.
int Convert(Buffer& dst, Buffer& src, int dstX, int dstY, int left, int top, int right, int bottom,
            const CONVERT_OPTIONS* options = nullptr, Buffer* alpha = nullptr)
{
    return ConvertPixels(dst.Bytes.data(), dst.Pitch, &dst.Format, src.Bytes.data(), src.Pitch, &src.Format,
                         alpha ? alpha->Bytes.data() : nullptr, alpha ? alpha->Pitch : 0,
                         alpha ? &alpha->Format : nullptr, dstX, dstY, left, top, right, bottom, options);
}

// ---- Specialised loops against the per-pixel rule ----------------------------------------------------

struct PairCase
{
    const char* Name;
    PIXEL_FORMAT Src, Dst;
    CONVERT_OPTIONS Options;
};

CONVERT_OPTIONS SkipKey(uint32_t key)
{
    CONVERT_OPTIONS o{};
    o.skip_key = 1;
    o.key_color = key;
    return o;
}

TEST_F(PixelConvert, SpecialisedLoopsGiveThePixelsOfThePerPixelRule)
{
    const PIXEL_FORMAT rgb565 = Standard(MakeFormatRgb565), rgb555 = Standard(MakeFormatRgb555);
    const PIXEL_FORMAT rgb888 = Standard(MakeFormatRgb888), xrgb = Standard(MakeFormatXrgb8888);
    const PIXEL_FORMAT argb = Standard(MakeFormatArgb8888);
    const PIXEL_FORMAT abgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    const PIXEL_FORMAT xbgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0);
    const PIXEL_FORMAT argb4444 = Masks(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    const PIXEL_FORMAT argb1555 = Masks(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    const PIXEL_FORMAT a2r10 = Masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    // The four masks cover the same bits, so a pixel has room for a single channel. The redAlpha
    // options pick alpha and take it from the source's red.
    const PIXEL_FORMAT single8 = Masks(8, 0xFF, 0xFF, 0xFF, 0xFF);
    const PIXEL_FORMAT single16 = Masks(16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    // A standard 555 destination gets bit 15 set, as the white pixel 0xFFFF in
    // WidthChangesReachBothEnds shows. Without the filler, source and destination share their
    // channel masks but are not the same format.
    PIXEL_FORMAT rgb555NoFiller = rgb555;
    rgb555NoFiller.filler_mask = 0;
    CONVERT_OPTIONS none{}, redAlpha{};
    redAlpha.alpha_only = 1;
    redAlpha.red_as_alpha = 1;

    const PairCase cases[] = {
        {"565 to 555", rgb565, rgb555, none},
        {"555 to 565", rgb555, rgb565, none},
        {"565 to xrgb", rgb565, xrgb, none},
        {"565 to argb", rgb565, argb, none},
        {"565 to 888", rgb565, rgb888, none},
        {"555 to argb", rgb555, argb, none},
        {"555 to 888", rgb555, rgb888, none},
        {"argb to 565", argb, rgb565, none},
        {"xrgb to 555", xrgb, rgb555, none},
        {"888 to 565", rgb888, rgb565, none},
        {"888 to 555", rgb888, rgb555, none},
        {"888 to argb", rgb888, argb, none},
        {"888 to xrgb", rgb888, xrgb, none},
        {"xrgb to argb", xrgb, argb, none},
        {"argb to xrgb", argb, xrgb, none},
        {"argb to argb", argb, argb, none},
        {"xrgb to xrgb", xrgb, xrgb, none},
        {"argb to abgr", argb, abgr, none},
        {"xbgr to argb", xbgr, argb, none},
        {"xrgb to xbgr", xrgb, xbgr, none},
        {"argb to 888", argb, rgb888, none},
        {"888 to 888", rgb888, rgb888, none},
        {"565 to 565", rgb565, rgb565, none},
        {"555 to 555 without filler", rgb555, rgb555NoFiller, none},
        {"565 skip key", rgb565, rgb565, SkipKey(0x1234)},
        {"argb skip key", argb, argb, SkipKey(0x80102030)},
        {"888 skip key", rgb888, rgb888, SkipKey(0x10203)},
        {"argb to 4444", argb, argb4444, none},
        {"argb to 1555", argb, argb1555, none},
        {"4444 to argb", argb4444, argb, none},
        {"565 to 10-bit", rgb565, a2r10, none},
        {"argb to single channel", argb, single8, redAlpha},
        {"565 to single 16", rgb565, single16, redAlpha},
        {"888 to 4444 alpha only", rgb888, argb4444, redAlpha},
    };
    // The whole table runs twice, since the row loops picked for this processor can differ from
    // the baseline ones.
    for (int baseline = 0; baseline < 2; baseline++)
        for (const PairCase& c : cases)
        {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(baseline ? "baseline row loops" : "row loops of this processor");
            g_BaseImage.BaselineOnly = baseline;
            // 16-bit sources: every value once; others: noise.
            Buffer src(c.Src, 259, 260);
            src.Noise(1);
            // 259 x 260 is 67340 pixels, enough for the 65536 values. The last one lands at x 8, y
            // 253, and the pixels after it keep their noise.
            if (c.Src.bytes_per_pixel == 2)
                for (int i = 0; i < 65536; i++)
                    src.Set(i % 259, i / 259, static_cast<uint32_t>(i));
            // Noise would hardly ever contain a given 32-bit key, so it is planted as a raw pixel
            // in every seventh of the first 4000 positions.
            if (c.Options.skip_key)
                for (int i = 0; i < 4000; i += 7)
                    src.Set(i % 259, i / 259, c.Options.key_color);
            Buffer fast(c.Dst, 263, 262), plain(c.Dst, 263, 262);
            // Both destinations begin with the same noise, so skipped pixels and the untouched
            // border compare equal. A loop that strays into the border shows as a difference.
            fast.Noise(2);
            plain.Noise(2);
            g_BaseImage.ConvertGeneralOnly = 0;
            // Copies 257 x 260 pixels from column 1 to position (3, 1). The odd width leaves a
            // rest after the vector steps, and the larger destination keeps a border on all four
            // sides.
            ASSERT_EQ(Convert(fast, src, 3, 1, 1, 0, 258, 260, &c.Options), 0);
            g_BaseImage.ConvertGeneralOnly = 1;
            ASSERT_EQ(Convert(plain, src, 3, 1, 1, 0, 258, 260, &c.Options), 0);
            g_BaseImage.ConvertGeneralOnly = 0;
            for (int y = 0; y < plain.Height; y++)
                for (int x = 0; x < plain.Width; x++)
                    ASSERT_EQ(fast.Value(x, y), plain.Value(x, y)) << x << "," << y;
        }
}

// The vector row loops stop where their next step would pass the end of the row: every row length
// up to a few steps, at an odd destination position, against the per-pixel rule.
TEST_F(PixelConvert, RowLoopsHandleEveryRowLength)
{
    const PIXEL_FORMAT rgb565 = Standard(MakeFormatRgb565), rgb555 = Standard(MakeFormatRgb555);
    const PIXEL_FORMAT rgb888 = Standard(MakeFormatRgb888), xrgb = Standard(MakeFormatXrgb8888);
    const PIXEL_FORMAT argb = Standard(MakeFormatArgb8888);
    const PairCase cases[] = {
        {"565 to argb", rgb565, argb, {}}, {"555 to xrgb", rgb555, xrgb, {}},
        {"argb to 565", argb, rgb565, {}}, {"xrgb to 555", xrgb, rgb555, {}},
        {"888 to argb", rgb888, argb, {}}, {"888 to xrgb", rgb888, xrgb, {}},
        {"argb to 888", argb, rgb888, {}},
    };
    for (int baseline = 0; baseline < 2; baseline++)
    {
        g_BaseImage.BaselineOnly = baseline;
        for (const PairCase& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // No padding after the rows: a loop that reads or writes past its row shows up
            // under the sanitizer, and as changed pixels in the next row.
            Buffer src(c.Src, 70, 3, 0);
            src.Noise(3);
            // The source rectangle ends at column 70 for every width, so the read always finishes
            // at the end of the row while its start moves: width 1 begins at column 69, width 66
            // at column 4.
            for (int width = 1; width <= 66; width++)
            {
                SCOPED_TRACE(width);
                // One pixel wider than the copy, which goes to x 1: the row's last pixel is
                // written, and pixel 0 must keep its noise.
                Buffer fast(c.Dst, width + 1, 3, 0), plain(c.Dst, width + 1, 3, 0);
                fast.Noise(4);
                plain.Noise(4);
                g_BaseImage.ConvertGeneralOnly = 0;
                ASSERT_EQ(Convert(fast, src, 1, 0, 70 - width, 0, 70, 3), 0);
                g_BaseImage.ConvertGeneralOnly = 1;
                ASSERT_EQ(Convert(plain, src, 1, 0, 70 - width, 0, 70, 3), 0);
                // With no padding in the rows, comparing the raw bytes covers the whole buffer.
                ASSERT_EQ(fast.Bytes, plain.Bytes);
            }
        }
    }
}

// ---- The per-pixel rule itself --------------------------------------------------------------------------

TEST_F(PixelConvert, WidthChangesReachBothEnds)
{
    const PIXEL_FORMAT rgb555 = Standard(MakeFormatRgb555), argb = Standard(MakeFormatArgb8888);
    Buffer narrow(rgb555, 32, 1), wide(argb, 32, 1);
    for (int general = 0; general < 2; general++)
    {
        // Both paths must follow the same widening formula, so the table is checked with and
        // without the specialised loops.
        g_BaseImage.ConvertGeneralOnly = general;
        for (int v = 0; v < 32; v++)
            narrow.Set(v, 0, static_cast<uint32_t>(v << 10 | v << 5 | v));
        ASSERT_EQ(Convert(wide, narrow, 0, 0, 0, 0, 32, 1), 0);
        for (int v = 0; v < 32; v++)
        {
            // Widens 5 bits to 8 so that both ends are reached: 0 stays 0, 16 gives 128 + 3 = 131,
            // and 31 gives 248 + 7 = 255. A shift alone would stop at 248.
            uint32_t c = static_cast<uint32_t>((v << 3) + v * 7 / 31);
            EXPECT_EQ(wide.Value(v, 0), 0xFF000000u | c << 16 | c << 8 | c) << v;
        }
        EXPECT_EQ(wide.Value(31, 0), 0xFFFFFFFFu);
        wide.Set(0, 0, 0xFFFFFFFF);
        // White narrows to 31 in the three channels plus the filler bit, 0xFFFF. This overwrites
        // the first narrow pixel, which the next pass sets again before using it.
        ASSERT_EQ(Convert(narrow, wide, 0, 0, 0, 0, 1, 1), 0);
        EXPECT_EQ(narrow.Value(0, 0), 0xFFFFu);
    }
}

TEST_F(PixelConvert, OrderedDitherMakesTheMatrixPattern)
{
    const PIXEL_FORMAT rgb888 = Standard(MakeFormatRgb888), rgb555 = Standard(MakeFormatRgb555);
    Buffer flat(rgb888, 8, 8), out(rgb555, 8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            flat.Set(x, y, 0x040404);
    CONVERT_OPTIONS ordered{};
    ordered.dither_mode = DITHER_ORDERED;
    ASSERT_EQ(Convert(out, flat, 0, 0, 0, 0, 8, 8, &ordered), 0);
    // Lost bits 4 exceed the threshold (entry x 8 / 16) for the entries below 8.
    const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            // Entry 7 makes a threshold of at most 3.5, which 4 exceeds, so the channel becomes 1;
            // entry 8 makes exactly 4, which it does not exceed. With the filler bit the pixels
            // are 0x8421 or 0x8000.
            uint32_t c = matrix[y & 3][x & 3] < 8 ? 1 : 0;
            EXPECT_EQ(out.Value(x, y), 0x8000u | c << 10 | c << 5 | c) << x << "," << y;
        }
    // The pattern follows the destination position.
    Buffer shifted(rgb555, 8, 8);
    ASSERT_EQ(Convert(shifted, flat, 1, 2, 0, 0, 4, 4, &ordered), 0);
    // Entry 11 applies at (1, 2) and entry 1 at (2, 2), so the first pixel stays dark and the
    // second is raised. Counting from the source position would use entries 0 and 8 and give the
    // reverse.
    EXPECT_EQ(shifted.Value(1, 2) & 0x1F, matrix[2][1] < 8 ? 1u : 0u);
    EXPECT_EQ(shifted.Value(2, 2) & 0x1F, matrix[2][2] < 8 ? 1u : 0u);

    // Carry: the lost 4 of each pixel add up, every second pixel carries.
    CONVERT_OPTIONS carry{};
    carry.dither_mode = DITHER_CARRY;
    ASSERT_EQ(Convert(out, flat, 0, 0, 0, 0, 8, 8, &carry), 0);
    // At x 0 the remainder 4 is kept; at x 1 it makes 4 + 4 = 8, one full step of the 5-bit
    // channel. Eight pixels use the remainder up, so a row starts from zero whether or not it is
    // reset.
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(out.Value(x, 3) & 0x1F, (x & 1) ? 1u : 0u) << x;
    // Clamped: 255 with a carry stays 31.
    flat.Set(0, 0, 0xFFFFFF);
    ASSERT_EQ(Convert(out, flat, 0, 0, 0, 0, 1, 1, &ordered), 0);
    // Entry 0 would raise 31 to 32, which does not fit into five bits and would spill into the
    // neighbouring channel.
    EXPECT_EQ(out.Value(0, 0), 0xFFFFu);
}

TEST_F(PixelConvert, KeyToAlphaMakesTheKeyTransparent)
{
    const PIXEL_FORMAT rgb888 = Standard(MakeFormatRgb888), argb = Standard(MakeFormatArgb8888);
    Buffer src(rgb888, 4, 1), dst(argb, 4, 1);
    // Two pixels equal the key and one misses it by a single step of blue, so a comparison that
    // drops low bits would fail.
    const uint32_t colours[4] = {0x000000, 0x000001, 0x102030, 0x000000};
    for (int x = 0; x < 4; x++)
        src.Set(x, 0, colours[x]);
    CONVERT_OPTIONS key{};
    key.key_to_alpha = 1;
    key.key_color = 0x000000;
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 4, 1, &key), 0);
    // The pixel is still written, with alpha 0. This differs from skip_key, which leaves the
    // destination as it was.
    EXPECT_EQ(dst.Value(0, 0), 0x00000000u);
    EXPECT_EQ(dst.Value(1, 0), 0xFF000001u);
    EXPECT_EQ(dst.Value(2, 0), 0xFF102030u);
    EXPECT_EQ(dst.Value(3, 0), 0x00000000u);

    // A source with alpha keeps it.
    Buffer alphaSrc(argb, 2, 1), out(argb, 2, 1);
    // The colour equals the key, but the source brings its own alpha, so 0x40 has to survive.
    alphaSrc.Set(0, 0, 0x40000000);
    alphaSrc.Set(1, 0, 0x80102030);
    ASSERT_EQ(Convert(out, alphaSrc, 0, 0, 0, 0, 2, 1, &key), 0);
    EXPECT_EQ(out.Value(0, 0), 0x40000000u);
    EXPECT_EQ(out.Value(1, 0), 0x80102030u);

    // 5-6-5 source: the key is compared in the source's own widths.
    const PIXEL_FORMAT rgb565 = Standard(MakeFormatRgb565);
    Buffer short565(rgb565, 2, 1);
    short565.Set(0, 0, 0xF81F); // 255, 0, 255
    short565.Set(1, 0, 0xF81E);
    // The key is given in 8-bit channels: 255 narrows to 31 and matches the blue of 0xF81F, while
    // 0xF81E has 30 and stays opaque.
    key.key_color = 0xFF00FF;
    ASSERT_EQ(Convert(out, short565, 0, 0, 0, 0, 2, 1, &key), 0);
    EXPECT_EQ(out.Value(0, 0) >> 24, 0u);
    EXPECT_EQ(out.Value(1, 0) >> 24, 255u);
}

TEST_F(PixelConvert, SkipKeyAndMirror)
{
    const PIXEL_FORMAT xrgb = Standard(MakeFormatXrgb8888);
    Buffer src(xrgb, 5, 2), dst(xrgb, 5, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++)
            src.Set(x, y, x == 2 ? 0xAB123456u : static_cast<uint32_t>(x + 1));
    CONVERT_OPTIONS skip = SkipKey(0xFF123456); // the filler byte is not part of the compared value
    // A known byte shows which pixels were left alone: the keyed column still reads 0xEE
    // afterwards.
    std::fill(dst.Bytes.begin(), dst.Bytes.end(), 0xEE);
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 5, 2, &skip), 0);
    EXPECT_EQ(dst.Value(2, 1), 0xEEEEEEEEu);
    // Pixel 3 holds the value 4, and the conversion sets the filler byte to 0xFF even between
    // equal formats.
    EXPECT_EQ(dst.Value(3, 1), 0xFF000004u);

    CONVERT_OPTIONS mirror = skip;
    // Mirroring switches the skip key off: the options still carry it, yet the middle pixel has to
    // be written as 0xFF123456.
    mirror.mirror = 1;
    for (int general = 0; general < 2; general++)
    {
        g_BaseImage.ConvertGeneralOnly = general;
        std::fill(dst.Bytes.begin(), dst.Bytes.end(), 0xEE);
        ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 5, 2, &mirror), 0);
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(dst.Value(x, 0), src.Value(4 - x, 0) | 0xFF000000u) << x; // every pixel written
    }
    // Empty rectangles are refused, here one of no width and one of no height.
    EXPECT_EQ(Convert(dst, src, 0, 0, 3, 0, 3, 2), -1);
    EXPECT_EQ(Convert(dst, src, 0, 0, 0, 1, 5, 1), -1);
}

TEST_F(PixelConvert, AlphaComesFromTheAlphaImageRedChannel)
{
    const PIXEL_FORMAT rgb888 = Standard(MakeFormatRgb888), argb = Standard(MakeFormatArgb8888);
    const PIXEL_FORMAT grey = Standard(MakeFormatGrey8), rgb565 = Standard(MakeFormatRgb565);
    Buffer src(rgb888, 3, 1), dst(argb, 3, 1), alphaGrey(grey, 3, 1), alpha565(rgb565, 3, 1);
    src.Set(0, 0, 0x112233);
    src.Set(1, 0, 0x445566);
    src.Set(2, 0, 0x778899);
    const uint8_t greys[3] = {0, 128, 255};
    const uint16_t reds[3] = {0x0000, 0x8000, 0xF800}; // 0, 16, 31 in 5 bits
    for (int x = 0; x < 3; x++)
    {
        *alphaGrey.At(x, 0) = greys[x];
        alpha565.Set(x, 0, reds[x]);
    }
    // Passing an alpha image is enough, no option is needed. Grey 128 arrives unchanged as alpha
    // 0x80.
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 3, 1, nullptr, &alphaGrey), 0);
    EXPECT_EQ(dst.Value(0, 0), 0x00112233u);
    EXPECT_EQ(dst.Value(1, 0), 0x80445566u);
    EXPECT_EQ(dst.Value(2, 0), 0xFF778899u);
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 3, 1, nullptr, &alpha565), 0);
    // The 5-bit red is widened like a colour channel, so 16 gives 131 and not 128.
    EXPECT_EQ(dst.Value(1, 0) >> 24, static_cast<uint32_t>((16 << 3) + 16 * 7 / 31));
    EXPECT_EQ(dst.Value(2, 0) >> 24, 255u);

    // Ignored when the source has alpha of its own.
    Buffer alphaSrc(argb, 1, 1);
    alphaSrc.Set(0, 0, 0x12345678);
    // The grey image has 0 at this position, so an alpha of 0 instead of 0x12 would show that it
    // had been used.
    ASSERT_EQ(Convert(dst, alphaSrc, 0, 0, 0, 0, 1, 1, nullptr, &alphaGrey), 0);
    EXPECT_EQ(dst.Value(0, 0), 0x12345678u);

    // red_as_alpha: alpha is the red value unscaled.
    CONVERT_OPTIONS red{};
    red.red_as_alpha = 1;
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 3, 1, &red), 0);
    // Red 0x44 is copied to alpha, and the colour itself stays in place.
    EXPECT_EQ(dst.Value(1, 0), 0x44445566u);
}

TEST_F(PixelConvert, AbsentSourceChannelsGiveZero)
{
    const PIXEL_FORMAT alphaOnly = Masks(16, 0, 0, 0, 0xFFFF), rgb565 = Standard(MakeFormatRgb565);
    const PIXEL_FORMAT greenOnly = Masks(16, 0, 0x07E0, 0, 0);
    Buffer src(alphaOnly, 2, 1), dst(rgb565, 2, 1);
    src.Set(0, 0, 0xFFFF);
    src.Set(1, 0, 0x1234);
    CONVERT_OPTIONS dither{};
    // Dithering is switched on to show that it does not lift a channel the source does not have.
    dither.dither_mode = DITHER_ORDERED;
    ASSERT_EQ(Convert(dst, src, 0, 0, 0, 0, 2, 1, &dither), 0);
    EXPECT_EQ(dst.Value(0, 0), 0u);
    Buffer green(greenOnly, 1, 1), argb(Standard(MakeFormatArgb8888), 1, 1);
    green.Set(0, 0, 0x07E0);
    ASSERT_EQ(Convert(argb, green, 0, 0, 0, 0, 1, 1), 0);
    // Green 63 widens to 255, and the missing red and blue become 0. A missing alpha is the
    // exception and becomes opaque.
    EXPECT_EQ(argb.Value(0, 0), 0xFF00FF00u);
}

TEST_F(PixelConvert, PaletteDestinations)
{
    PIXEL_FORMAT grey = Standard(MakeFormatGrey8);
    PIXEL_FORMAT reversed = grey;
    // Entry i holds the grey 255 - i, so the right index for a grey g in this palette is 255 - g.
    for (int i = 0; i < 256; i++)
        reversed.palette[i * 4] = reversed.palette[i * 4 + 1] = reversed.palette[i * 4 + 2] =
            static_cast<uint8_t>(255 - i);
    Buffer src(grey, 6, 2), dst(grey, 6, 2);
    const uint8_t indices[6] = {3, 200, 7, 9, 7, 1};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 6; x++)
            *src.At(x, y) = indices[x];
    // The result is the highest index copied, 200 here. Starting at column 2 leaves 7, 9, 7 and 1,
    // hence the 9 below.
    EXPECT_EQ(Convert(dst, src, 0, 0, 0, 0, 6, 2), 200);
    EXPECT_EQ(*dst.At(1, 1), 200);
    EXPECT_EQ(Convert(dst, src, 0, 0, 2, 0, 6, 2), 9);

    CONVERT_OPTIONS skip = SkipKey(0x107); // the key's low byte is the index
    std::fill(dst.Bytes.begin(), dst.Bytes.end(), 0x55);
    EXPECT_EQ(Convert(dst, src, 0, 0, 0, 0, 6, 2, &skip), 200);
    EXPECT_EQ(*dst.At(2, 0), 0x55);
    EXPECT_EQ(*dst.At(3, 0), 9);

    // Different palettes with remapping: the nearest entry of the destination palette.
    Buffer remapped(reversed, 6, 1);
    CONVERT_OPTIONS remap{};
    remap.remap_palette = 1;
    // Grey 3 is found at entry 252 of the reversed palette. Copying the index unchanged would turn
    // the colours around.
    Convert(remapped, src, 0, 0, 0, 0, 6, 1, &remap);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(*remapped.At(x, 0), 255 - indices[x]);
    // Colour sources: nearest entry.
    Buffer colours(Standard(MakeFormatXrgb8888), 2, 1);
    colours.Set(0, 0, 0x101010);
    // The channels are 10, 11 and 12, so grey 11 is the closest entry, and it sits at 244. Colour
    // sources return 0 instead of a highest index.
    colours.Set(1, 0, 0x0A0B0C);
    ASSERT_EQ(Convert(remapped, colours, 0, 0, 0, 0, 2, 1), 0);
    EXPECT_EQ(*remapped.At(0, 0), 255 - 16);
    EXPECT_EQ(*remapped.At(1, 0), 255 - 11);

    // 4-bit destinations: two indices a byte, the second in the high nibble, even x only.
    PIXEL_FORMAT nibbles{};
    nibbles.color_bits = 4;
    // This format has no whole bytes per pixel, so Buffer cannot work out a row. The pitch and the
    // bytes are set by hand: two rows of four bytes.
    Buffer packed(nibbles, 0, 2);
    packed.Pitch = 4;
    packed.Bytes.assign(8, 0xFF);
    for (int x = 0; x < 6; x++)
        *src.At(x, 0) = static_cast<uint8_t>(x + 1);
    ASSERT_EQ(ConvertPixels(packed.Bytes.data(), 4, &nibbles, src.Bytes.data(), src.Pitch, &grey, nullptr, 0,
                            nullptr, 2, 1, 0, 0, 5, 1, nullptr),
              0);
    // The target is x 2 in row 1, which is byte 4 + 1. Indices 1 and 2 share it as 0x21.
    EXPECT_EQ(packed.Bytes[5], 0x21);
    EXPECT_EQ(packed.Bytes[6], 0x43);
    // The fifth index has no partner, so just the low nibble is written and the high one keeps its
    // old F.
    EXPECT_EQ(packed.Bytes[7], 0xF5);
    EXPECT_EQ(ConvertPixels(packed.Bytes.data(), 4, &nibbles, src.Bytes.data(), src.Pitch, &grey, nullptr, 0,
                            nullptr, 1, 0, 0, 0, 2, 1, nullptr),
              -1);
}

TEST_F(PixelConvert, ByteChannelLayouts)
{
    const PIXEL_FORMAT one = Channels(1, 8, 0), two = Channels(2, 8, 0), four = Channels(4, 8, 0);
    const PIXEL_FORMAT xrgb = Standard(MakeFormatXrgb8888), argb = Standard(MakeFormatArgb8888);
    Buffer single(one, 3, 1), pair(two, 3, 1), quad(xrgb, 3, 1);
    const uint8_t values[3] = {9, 128, 250};
    for (int x = 0; x < 3; x++)
        *single.At(x, 0) = values[x];
    ASSERT_EQ(Convert(pair, single, 0, 0, 0, 0, 3, 1), 0);
    EXPECT_EQ(pair.Value(1, 0), 0x8080u);
    ASSERT_EQ(Convert(quad, single, 0, 0, 0, 0, 3, 1), 0);
    // One channel is repeated over all four bytes, the filler byte included, so 250 gives FA four
    // times.
    EXPECT_EQ(quad.Value(2, 0), 0xFAFAFAFAu);
    pair.Set(0, 0, 0x2211);
    ASSERT_EQ(Convert(quad, pair, 0, 0, 0, 0, 1, 1), 0);
    // Two channels are repeated as a pair: the bytes 11 22 become 11 22 11 22.
    EXPECT_EQ(quad.Value(0, 0), 0x22112211u);
    // Four byte channels R, G, B, A as an ordinary layout.
    Buffer rgba(four, 1, 1), out(argb, 1, 1);
    rgba.Set(0, 0, 0x44332211); // R 11, G 22, B 33, A 44
    ASSERT_EQ(Convert(out, rgba, 0, 0, 0, 0, 1, 1), 0);
    // In memory the source bytes run R, G, B, A, while the destination keeps blue in its lowest
    // byte, so red and blue change places. Converting back must restore the first word.
    EXPECT_EQ(out.Value(0, 0), 0x44112233u);
    ASSERT_EQ(Convert(rgba, out, 0, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(rgba.Value(0, 0), 0x44332211u);
}

TEST_F(PixelConvert, FloatAndSixteenBitChannels)
{
    const PIXEL_FORMAT f4 = Channels(4, 32, 1), f3 = Channels(3, 32, 1), h4 = Channels(4, 16, 1);
    const PIXEL_FORMAT u4 = Channels(4, 16, 0), argb = Standard(MakeFormatArgb8888);
    const PIXEL_FORMAT rgb565 = Standard(MakeFormatRgb565);
    Buffer floats(f4, 4, 1), out(argb, 4, 1);
    const float values[4][4] = {{1.5f, 0.5f, -0.5f, 1.0f},
                                {0.0f, 1.0f, 0.25f, 0.0f},
                                {NAN, 0.1f, 2.0f, 0.5f},
                                {1e30f, -1e30f, 0.999f, 0.004f}};
    for (int x = 0; x < 4; x++)
        std::memcpy(floats.At(x, 0), values[x], 16);
    CONVERT_OPTIONS key = SkipKey(0);
    key.key_to_alpha = 1;
    ASSERT_EQ(Convert(out, floats, 0, 0, 0, 0, 4, 1, &key), 0); // keys do not apply
    // Values are clamped to 0..1, multiplied by 255 and cut off: 1.5 gives 255, 0.5 gives 127 and
    // -0.5 gives 0. The row checks below follow the same rule, with NaN ending at 0 and 0.004 at
    // 1.
    EXPECT_EQ(out.Value(0, 0), 0xFFFF7F00u);
    EXPECT_EQ(out.Value(1, 0), 0x0000FF3Fu);
    EXPECT_EQ(out.Value(2, 0), 0x7F0019FFu);
    EXPECT_EQ(out.Value(3, 0), 0x01FF00FEu);

    // Missing float channels read as 1.0.
    Buffer three(f3, 1, 1);
    const float rgb[3] = {0.0f, 0.0f, 0.0f};
    std::memcpy(three.At(0, 0), rgb, 12);
    ASSERT_EQ(Convert(out, three, 0, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(out.Value(0, 0), 0xFF000000u);

    // Integer sources to floats: (channel & mask) >> shift over mask >> shift, absent ones 1.0.
    Buffer short565(rgb565, 1, 1), toFloat(f4, 1, 1), toHalf(h4, 1, 1), toU16(u4, 1, 1);
    // Red 16 of 31, green at its full 63 and blue 1 of 31. The format has no alpha, so the fourth
    // channel must come out as 1.0.
    short565.Set(0, 0, 16u << 11 | 63u << 5 | 1u);
    ASSERT_EQ(Convert(toFloat, short565, 0, 0, 0, 0, 1, 1), 0);
    float f[4];
    std::memcpy(f, toFloat.At(0, 0), 16);
    EXPECT_EQ(f[0], 16.0f / 31.0f);
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_EQ(f[2], 1.0f / 31.0f);
    EXPECT_EQ(f[3], 1.0f);
    ASSERT_EQ(Convert(toU16, short565, 0, 0, 0, 0, 1, 1), 0);
    uint16_t u[4];
    std::memcpy(u, toU16.At(0, 0), 8);
    // Integer division cuts 33824.5 down to 33824, which is 0x8420.
    EXPECT_EQ(u[0], 16 * 65535 / 31);
    EXPECT_EQ(u[1], 65535);
    EXPECT_EQ(u[3], 65535);
    // 16-bit channels to 8 bits: the top byte.
    ASSERT_EQ(Convert(out, toU16, 0, 0, 0, 0, 1, 1), 0);
    // Blue is 65535 / 31 = 2114, or 0x0842, so the expected pixel is 0xFF84FF08.
    EXPECT_EQ(out.Value(0, 0), 0xFF000000u | static_cast<uint32_t>(u[0] >> 8) << 16 | 0xFF00u | (u[2] >> 8));
    // Floats through halves and back; u16 to float divides by 65535.
    ASSERT_EQ(Convert(toHalf, toFloat, 0, 0, 0, 0, 1, 1), 0);
    uint16_t h[4];
    std::memcpy(h, toHalf.At(0, 0), 8);
    // 0x3C00 is 1.0 as a half.
    EXPECT_EQ(h[1], 0x3C00);
    EXPECT_EQ(h[0], FloatToHalf(16.0f / 31.0f));
    ASSERT_EQ(Convert(toFloat, toU16, 0, 0, 0, 0, 1, 1), 0);
    std::memcpy(f, toFloat.At(0, 0), 16);
    // The value now comes from the rounded 33824, so it is compared with 33824 / 65535 and not
    // with 16 / 31.
    EXPECT_EQ(f[0], static_cast<float>(u[0]) / 65535.0f);
    // Palette images have no defined float form.
    Buffer grey(Standard(MakeFormatGrey8), 1, 1);
    EXPECT_EQ(Convert(toFloat, grey, 0, 0, 0, 0, 1, 1), -1);
    // Mirroring applies here too.
    Buffer row(f4, 2, 1), mirrored(u4, 2, 1);
    std::memcpy(row.At(0, 0), values[0], 16);
    std::memcpy(row.At(1, 0), values[1], 16);
    CONVERT_OPTIONS mirror{};
    mirror.mirror = 1;
    ASSERT_EQ(Convert(mirrored, row, 0, 0, 0, 0, 2, 1, &mirror), 0);
    // Mirroring puts the first source pixel at x 1. Its 1.5 clamps to 65535, 0.5 is cut from
    // 32767.5 to 32767, and -0.5 becomes 0.
    std::memcpy(u, mirrored.At(1, 0), 8);
    EXPECT_EQ(u[0], 65535);
    EXPECT_EQ(u[1], 32767);
    EXPECT_EQ(u[2], 0);
}

TEST_F(PixelConvert, BlitClipsAgainstBothImages)
{
    RAW_IMAGE src{}, dst{};
    ASSERT_EQ(CreateRawImageXrgb(7, 5, &src), 0);
    ASSERT_EQ(CreateRawImageArgb(6, 4, &dst), 0);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++)
            SetRawImagePixel(&src, x, y, x, y, 7, 0);
    // The pixels carry their own position, x as red and y as green, so a result pixel tells which
    // source pixel it came from. The table covers negative positions, rectangles reaching past the
    // source, places outside the destination and an empty rectangle.
    struct Case
    {
        int DstX, DstY;
        bool HasRect;
        int Rect[4];
    } cases[] = {
        {0, 0, false, {}},          {-2, -1, false, {}},           {4, 3, false, {}},
        {1, 1, true, {2, 1, 5, 4}}, {-3, 0, true, {-2, -2, 9, 9}}, {6, 0, false, {}},
        {0, -5, false, {}},         {2, 2, true, {3, 3, 3, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.DstX << "," << c.DstY);
        FillRawImage(&dst, 0, 0, 0, 0);
        // Returns 0 even when nothing is left to copy, unlike ConvertPixels, which refuses an
        // empty rectangle.
        ASSERT_EQ(BlitRawImage(c.DstX, c.DstY, c.HasRect ? c.Rect : nullptr, &src, &dst), 0);
        int left = c.HasRect ? c.Rect[0] : 0, top = c.HasRect ? c.Rect[1] : 0;
        int right = c.HasRect ? c.Rect[2] : 7, bottom = c.HasRect ? c.Rect[3] : 5;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++)
            {
                // Maps a destination pixel back to the source. With position (1, 1) and a
                // rectangle from (2, 1), destination (1, 1) shows source (2, 1). Clipping must not
                // move the image: position -3 with left -2 puts source column 1 at x 0.
                int sx = x - c.DstX + left, sy = y - c.DstY + top;
                bool inside = sx >= std::max(left, 0) && sx < std::min(right, 7) && sy >= std::max(top, 0) &&
                              sy < std::min(bottom, 5);
                // Source (2, 1) is expected as 0xFF020107. Pixels outside the overlap keep the 0
                // they were filled with.
                uint32_t expected = inside ? 0xFF000007u | static_cast<uint32_t>(sx) << 16 | sy << 8 : 0u;
                EXPECT_EQ(GetPixelRgb(&dst, x, y), expected) << x << "," << y;
            }
    }
    // Both images must be released before TearDown compares the allocation count.
    ReleaseRawImage(&src);
    ReleaseRawImage(&dst);
}
} // namespace
