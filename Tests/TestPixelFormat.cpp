// Pixel formats and raw images: the standard formats, formats from masks, colour packing (wide
// and absent channels included), half floats against an exact reference, data sizes of mip chains
// and cube maps, sub-views, rectangles, single pixels, mirroring and the lookup tables.

#include "VuBaseImage.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Each test here builds pixel formats or raw images by hand, calls the image library and compares
// fields, bytes or return codes with values worked out beforehand. Format, Masks and Channels
// supply the formats, and images made from them are released in the test body. The fixture
// compares the allocation count after the test with the count before it, so an image left
// unreleased fails the test even when its other checks pass. The image tables and the screen
// colour format are shared state, and the tests that set them put them back.
class PixelFormat : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart); }
    // Read when the fixture object is constructed. GoogleTest makes a new object for each test, so
    // the starting count belongs to that test alone and an earlier leak does not shift it.
    int AllocsAtStart = GetAllocCount();
};

// The builder's result is dropped. The format starts zeroed, so a builder that failed would show
// up in the caller's field checks.
PIXEL_FORMAT Format(int (*builder)(PIXEL_FORMAT*))
{
    PIXEL_FORMAT format{};
    builder(&format);
    return format;
}

// The three zeros at the end are the channel count, channel bits and float flag; with no channel
// count the masks describe the pixel. A refusal fails the test but does not stop it, and the
// format is still returned.
PIXEL_FORMAT Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    PIXEL_FORMAT format{};
    EXPECT_EQ(MakeFormatFromMasks(&format, bits, r, g, b, a, 0, 0, 0), 0);
    return format;
}

// The opposite use of the same builder: pixel bits and masks stay zero, and the layout comes from
// the channel count and the bits in each channel.
PIXEL_FORMAT Channels(int count, int bits, int isFloat)
{
    PIXEL_FORMAT format{};
    EXPECT_EQ(MakeFormatFromMasks(&format, 0, 0, 0, 0, 0, count, bits, isFloat), 0);
    return format;
}

// One row of expected fields. The alpha width has no column because it follows from Alpha: 8 bits
// when the mask is set, otherwise 0.
struct StandardCase
{
    const char* Name;
    int (*Builder)(PIXEL_FORMAT*);
    int Bytes, Bits;
    uint32_t Red, Green, Blue, Alpha, Filler;
    int RedShift, GreenShift, BlueShift, AlphaShift, GreenWidth, MaxIndex;
};

TEST_F(PixelFormat, StandardFormatsHaveTheirLayouts)
{
    // The two 8-bit formats carry masks that describe a 32-bit palette entry, which is why their
    // filler is 0xFF000000 although a pixel is one byte. In 555 the colours cover 0x7FFF, leaving
    // 0x8000 as filler; 565 gives that bit to green, so its green width is 6 and nothing is left
    // over.
    const StandardCase cases[] = {
        {"palette", MakeFormatPalette8, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 255},
        {"grey", MakeFormatGrey8, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 255},
        {"rgb888", MakeFormatRgb888, 3, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 16, 8, 0, 0, 8, 0},
        {"xrgb", MakeFormatXrgb8888, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 0},
        {"argb", MakeFormatArgb8888, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 16, 8, 0, 24, 8, 0},
        {"555", MakeFormatRgb555, 2, 16, 0x7C00, 0x03E0, 0x1F, 0, 0x8000, 10, 5, 0, 0, 5, 0},
        {"565", MakeFormatRgb565, 2, 16, 0xF800, 0x07E0, 0x1F, 0, 0, 11, 5, 0, 0, 6, 0},
    };
    for (const StandardCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PIXEL_FORMAT f = Format(c.Builder);
        EXPECT_EQ(f.compression, 0);
        EXPECT_EQ(f.channel_count, 0);
        EXPECT_EQ(f.bytes_per_pixel, c.Bytes);
        EXPECT_EQ(f.color_bits, c.Bits);
        EXPECT_EQ(f.red_mask, c.Red);
        EXPECT_EQ(f.green_mask, c.Green);
        EXPECT_EQ(f.blue_mask, c.Blue);
        EXPECT_EQ(f.alpha_mask, c.Alpha);
        EXPECT_EQ(f.filler_mask, c.Filler);
        EXPECT_EQ(f.red_shift, c.RedShift);
        EXPECT_EQ(f.green_shift, c.GreenShift);
        EXPECT_EQ(f.blue_shift, c.BlueShift);
        EXPECT_EQ(f.alpha_shift, c.AlphaShift);
        EXPECT_EQ(f.green_width, c.GreenWidth);
        EXPECT_EQ(f.alpha_width, c.Alpha ? 8 : 0);
        EXPECT_EQ(f.max_palette_index, c.MaxIndex);
    }
    // A palette entry takes four bytes, blue first and red third, so grey level 200 starts at byte
    // 800. The fourth byte stays 0.
    PIXEL_FORMAT grey = Format(MakeFormatGrey8);
    EXPECT_EQ(grey.palette[200 * 4 + 0], 200);
    EXPECT_EQ(grey.palette[200 * 4 + 2], 200);
    EXPECT_EQ(grey.palette[200 * 4 + 3], 0);
}

// Shaders take the four floats as they lie in memory.
TEST_F(PixelFormat, FloatColoursLieRedGreenBlueAlpha)
{
    const FLOAT_COLOR c = MakeFloatColor(0.25f, 0.5f, 0.75f, 1.0f);
    float lying[4];
    // The copy below takes the whole struct, so padding or a fifth member must stop the build
    // rather than shift the comparison.
    static_assert(sizeof(c) == sizeof(lying));
    std::memcpy(lying, &c, sizeof(lying));
    EXPECT_EQ(lying[0], 0.25f);
    EXPECT_EQ(lying[1], 0.5f);
    EXPECT_EQ(lying[2], 0.75f);
    EXPECT_EQ(lying[3], 1.0f);
}

TEST_F(PixelFormat, FormatsFromMasksFindShiftsWidthsAndFiller)
{
    // Each shift is the mask's lowest set bit and each width its number of bits: 0x3FF00000 starts
    // at bit 20 and is 10 wide. The four masks together cover 32 bits, so no filler remains.
    PIXEL_FORMAT f = Masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    EXPECT_EQ(f.red_shift, 20);
    EXPECT_EQ(f.red_width, 10);
    EXPECT_EQ(f.alpha_shift, 30);
    EXPECT_EQ(f.alpha_width, 2);
    EXPECT_EQ(f.filler_mask, 0u);

    // The colours cover 0x0FFF of 16 bits, so the filler is the top four bits, with its own shift
    // and width.
    PIXEL_FORMAT x4 = Masks(16, 0x0F00, 0x00F0, 0x000F, 0);
    EXPECT_EQ(x4.filler_mask, 0xF000u);
    EXPECT_EQ(x4.filler_shift, 12);
    EXPECT_EQ(x4.filler_width, 4);

    // Four channels of 16 bits make 8 bytes. A format described by channels leaves its masks zero,
    // so code that shifts by masks cannot read it.
    PIXEL_FORMAT half4 = Channels(4, 16, 1);
    EXPECT_EQ(half4.bytes_per_pixel, 8);
    EXPECT_EQ(half4.is_float, 1);
    EXPECT_EQ(half4.red_mask, 0u);

    PIXEL_FORMAT bad{};
    EXPECT_EQ(MakeFormatFromMasks(&bad, 12, 0xF00, 0xF0, 0xF, 0, 0, 0, 0), -1);
    EXPECT_EQ(MakeFormatFromMasks(&bad, 0, 0, 0, 0, 0, 5, 8, 0), -1);
    EXPECT_EQ(MakeFormatFromMasks(&bad, 0, 0, 0, 0, 0, 2, 8, 1), -1); // no 8-bit floats

    // RecomputeFillerMask: zero when the widths fill the pixel.
    PIXEL_FORMAT argb = Format(MakeFormatArgb8888);
    // A wrong filler is planted first, so that a call that changed nothing would be caught. Widths
    // 8+8+8+8 fill the 32 bits and give 0; for 555 below, 5+5+5 leaves one bit of 16, which is
    // 0x8000.
    argb.filler_mask = 0x12345678;
    RecomputeFillerMask(&argb);
    EXPECT_EQ(argb.filler_mask, 0u);
    PIXEL_FORMAT rgb555 = Format(MakeFormatRgb555);
    rgb555.filler_mask = 0;
    RecomputeFillerMask(&rgb555);
    EXPECT_EQ(rgb555.filler_mask, 0x8000u);
}

TEST_F(PixelFormat, MaskCheckRefusesWhatFilesMustNotGive)
{
    // Zero masks are accepted and mean that the channel is absent. A nonzero mask must fit in the
    // pixel, be one unbroken run of bits and share no bit with another: 0xFF800000 and 0xFF0000
    // both hold 0x800000, so that row is refused.
    struct Case
    {
        int Bits;
        uint32_t R, G, B, A;
        int Expected;
    } cases[] = {
        {16, 0xF800, 0x07E0, 0x001F, 0, 0},
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
        {16, 0, 0, 0, 0, 0},
        {16, 0x1F0000, 0x07E0, 0x001F, 0, -1},        // beyond 16 bits
        {16, 0xF801, 0x07E0, 0x001E, 0, -1},          // not contiguous
        {32, 0xFF0000, 0xFFF000, 0xFF, 0, -1},        // overlapping
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF800000, -1}, // alpha over red
        {12, 0xF00, 0xF0, 0xF, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckFormatMasks(c.Bits, c.R, c.G, c.B, c.A), c.Expected) << std::hex << c.R << " " << c.G;
}

TEST_F(PixelFormat, PackAndUnpackFollowTheChannelWidths)
{
    PIXEL_FORMAT rgb565 = Format(MakeFormatRgb565);
    PIXEL_FORMAT xrgb = Format(MakeFormatXrgb8888);
    // 565 has no alpha bits, so the 7 is dropped.
    EXPECT_EQ(PackColor(&rgb565, 255, 255, 255, 7), 0xFFFFu);
    // Filler bits are packed as ones, so black in an XRGB image is 0xFF000000 and not 0.
    EXPECT_EQ(PackColor(&xrgb, 0, 0, 0, 0), 0xFF000000u);
    // Only the low byte of each argument counts: red 0x112 becomes 0x12 and does not spill into
    // alpha.
    EXPECT_EQ(PackArgb(0x112, 0x34, 0x56, 0x78), 0x78123456u);

    // Starting from -1 shows whether the call wrote each output. An absent alpha channel must be
    // written as 0, not left alone.
    int r = -1, g = -1, b = -1, a = -1;
    UnpackColor(&rgb565, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(a, 0);

    // Every 5-6-5 value survives unpack then pack.
    for (uint32_t v = 0; v < 0x10000; v++)
    {
        // The counter is wider than 16 bits because a 16-bit one would wrap before reaching the
        // limit. The null alpha output also checks that an unwanted channel may be skipped.
        UnpackColor(&rgb565, v, &r, &g, &b, nullptr);
        ASSERT_EQ(PackColor(&rgb565, r, g, b, 0), v);
    }

    // 10-bit channels scale up instead of shifting by a negative amount.
    PIXEL_FORMAT a2r10 = Masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    EXPECT_EQ(PackColor(&a2r10, 255, 0, 255, 255), 0xFFF003FFu);
    // Widening scales by 1023/255 and cuts the fraction: 128 * 1023 / 255 is 513.5, stored as 513.
    // A plain shift by two would give 512, and would turn 255 into 1020 instead of 1023.
    EXPECT_EQ(PackColor(&a2r10, 128, 0, 0, 0), 513u << 20);
    UnpackColor(&a2r10, 0xFFF003FF, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(a, 255);

    // A format without colour channels unpacks them as 0 instead of dividing by zero.
    PIXEL_FORMAT alphaOnly = Masks(16, 0, 0, 0, 0xF000);
    // The alpha nibble 0xF is full scale and reads as 255. The low bits 0x123 belong to no channel
    // and must not leak into the colours.
    UnpackColor(&alphaOnly, 0xF123, &r, &g, &b, &a);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 255);
}

TEST_F(PixelFormat, PalettePackingTakesTheNearestLowestEntry)
{
    PIXEL_FORMAT palette = Format(MakeFormatPalette8);
    std::memset(palette.palette, 0, sizeof(palette.palette));
    // Entries are stored blue, green, red. The fourth byte is not written here and keeps the zero
    // from the memset.
    auto set = [&](int i, int r, int g, int b)
    {
        palette.palette[i * 4] = static_cast<uint8_t>(b);
        palette.palette[i * 4 + 1] = static_cast<uint8_t>(g);
        palette.palette[i * 4 + 2] = static_cast<uint8_t>(r);
    };
    for (int i = 0; i < 256; i++)
        set(i, 255, 255, 255);
    set(7, 10, 20, 30);
    set(9, 10, 20, 30);
    set(3, 200, 0, 0);
    // Entries 7 and 9 hold the same colour, so a tie must go to the lower index. In the next check
    // 190,5,5 is not in the palette and goes to entry 3, which differs by only 10,5,5.
    EXPECT_EQ(PackColor(&palette, 10, 20, 30, 0), 7u);
    EXPECT_EQ(PackColor(&palette, 190, 5, 5, 0), 3u);
    EXPECT_EQ(PackColor(&palette, 250, 250, 250, 0), 0u); // 0 is one of the white entries
    int r, g, b, a;
    UnpackColor(&palette, 3, &r, &g, &b, &a);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 0);
}

// Works out a half float from its bit fields by arithmetic, independently of the library. Exponent
// 0 means mantissa * 2^-24; exponent 31 is infinity or NaN; otherwise the value is (mantissa +
// 1024) * 2^(exponent - 25). For 0xC100 the exponent is 16 and the mantissa 256, so 1280 * 2^-9 =
// 2.5, negated by the sign bit.
float HalfReference(uint16_t h)
{
    int sign = h >> 15, exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    float magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? NAN : INFINITY;
    else
        magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    return sign ? -magnitude : magnitude;
}

TEST_F(PixelFormat, HalfFloatsConvertExactly)
{
    EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    // A half could hold about 17 * 2^-24 here, but FloatToHalf turns values this small into zero,
    // which is why the round trip below has a lower limit.
    EXPECT_EQ(FloatToHalf(1e-6f), 0);
    EXPECT_EQ(FloatToHalf(0.0f), 0);
    EXPECT_EQ(FloatToHalf(-2.5f), 0xC100);
    // The largest finite half: 2047 * 2^5 = 65504.
    EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFF);
    // Too large: infinity, never NaN.
    EXPECT_EQ(FloatToHalf(1e6f), 0x7C00);
    EXPECT_EQ(FloatToHalf(-70000.0f), 0xFC00);
    EXPECT_EQ(FloatToHalf(INFINITY), 0x7C00);
    EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(NAN))));

    for (uint32_t h = 0; h < 0x10000; h++)
    {
        float expected = HalfReference(static_cast<uint16_t>(h));
        float got = HalfToFloat(static_cast<uint16_t>(h));
        // NaN compares unequal to itself, so it needs its own test and skips the comparisons
        // below.
        if (std::isnan(expected))
        {
            ASSERT_TRUE(std::isnan(got)) << h;
            continue;
        }
        ASSERT_EQ(got, expected) << std::hex << h;
        // -0.0 equals 0.0, so the comparison above would let a lost sign on zero pass.
        ASSERT_EQ(std::signbit(got), std::signbit(expected)) << std::hex << h;
        // Halves of the float exponents FloatToHalf keeps (2^-15 and up) come back unchanged.
        if (std::fabs(expected) >= std::ldexp(1.0f, -15) || h == 0)
        {
            ASSERT_EQ(FloatToHalf(got), h) << std::hex << h;
        }
    }
}

// Compression 0 uses Bytes and Pitch; the DXT rows leave both at 0. Mips 0 counts as one level and
// Faces 0 as a plain image. Expected is -1 where the description must be refused.
struct SizeCase
{
    const char* Name;
    int Compression, Bytes, Width, Height, Pitch, Mips, Faces;
    int64_t Expected;
};

TEST_F(PixelFormat, DataSizesCountEveryLevelAndFace)
{
    // DXT sizes count 4 x 4 blocks with sides rounded up, 8 bytes a block for DXT1 and 16 for DXT3
    // and DXT5. So 6x10 has levels of 2x3, 1x2, 1 and 1 blocks, 160 bytes in DXT3. Uncompressed
    // images use the pitch for the first level only and pack the smaller ones tightly: argb 5x3 is
    // 20 * 3 = 60, then 2 * 1 * 4 = 8, then 4.
    const SizeCase cases[] = {
        {"dxt1 16x16 3 levels", 1, 0, 16, 16, 0, 3, 0, 128 + 32 + 8},
        {"dxt1 sides under 4", 1, 0, 3, 2, 0, 0, 0, 8},
        {"dxt5 5x3", 5, 0, 5, 3, 0, 1, 0, 2 * 1 * 16},
        {"dxt1 8x2 chain", 1, 0, 8, 2, 0, 4, 0, 16 + 8 + 8 + 8},
        {"dxt3 6x10 chain", 3, 0, 6, 10, 0, 4, 0, (2 * 3 + 1 * 2 + 1 + 1) * 16},
        {"dxt1 cube", 1, 0, 4, 4, 0, 0, 6, 6 * 8},
        {"dxt1 cube with mips", 1, 0, 8, 8, 0, 4, 6, 6 * (32 + 8 + 8 + 8)},
        {"rgb888 padded", 0, 3, 3, 2, 12, 0, 0, 24},
        {"argb chain", 0, 4, 4, 4, 16, 3, 0, 64 + 16 + 4},
        {"argb 5x3 chain", 0, 4, 5, 3, 20, 3, 0, 60 + 2 * 1 * 4 + 4},
        {"unknown compression", 6, 0, 4, 4, 0, 0, 0, -1},
        {"three faces", 1, 0, 4, 4, 0, 0, 3, -1},
        {"pitch too small", 0, 4, 4, 4, 8, 0, 0, -1},
        {"huge", 0, 4, 0x7FFFFFF0, 0x7FFFFFF0, 0, 0, 0, -1},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RAW_IMAGE image{};
        if (c.Compression == 0)
            MakeFormatFromMasks(&image.format, c.Bytes * 8, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
        image.format.compression = static_cast<uint8_t>(c.Compression);
        image.width = c.Width;
        image.height = c.Height;
        image.pitch = c.Pitch;
        image.mip_count = c.Mips;
        image.cube_faces = c.Faces;
        EXPECT_EQ(RawImageDataSize(&image), c.Expected);
    }
}

TEST_F(PixelFormat, LevelOffsetsPutEachFaceBeforeItsOwnChain)
{
    RAW_IMAGE image{};
    image.format.compression = PIXEL_COMPRESSION_DXT1;
    image.width = 8;
    image.height = 8;
    image.mip_count = 4;
    image.cube_faces = 6;
    // 8 x 8 is four blocks, 32 bytes; the 4, 2 and 1 pixel levels each still take a whole block.
    // One face is therefore 56 bytes, and level 2 of face 5 starts at 5 * 56 + 32 + 8 = 320.
    const int64_t chain = 32 + 8 + 8 + 8;
    EXPECT_EQ(RawImageLevelOffset(&image, 0, 0), 0);
    EXPECT_EQ(RawImageLevelOffset(&image, 0, 1), 32);
    EXPECT_EQ(RawImageLevelOffset(&image, 0, 3), 48);
    EXPECT_EQ(RawImageLevelOffset(&image, 1, 0), chain);
    EXPECT_EQ(RawImageLevelOffset(&image, 5, 2), 5 * chain + 40);
    // Faces and levels count from 0, so 6 and 4 are the first values out of range.
    EXPECT_EQ(RawImageLevelOffset(&image, 6, 0), -1);
    EXPECT_EQ(RawImageLevelOffset(&image, 0, 4), -1);
}

TEST_F(PixelFormat, SubViewsAcceptSingleLevelImages)
{
    RAW_IMAGE image{};
    ASSERT_EQ(CreateRawImageArgb(10, 6, &image), 0);
    EXPECT_EQ(image.pitch, 40);
    EXPECT_EQ(image.mip_count, 0);
    RAW_IMAGE view{};
    // The arguments are left, top, right and bottom, with right and bottom outside the view: 2 to
    // 7 and 1 to 6 give 5 x 5. The view points into the image's own pixels, at one row of 40 bytes
    // plus two pixels of 4, so only the image is released.
    ASSERT_EQ(RawImageSubView(&image, 2, 1, 7, 6, &view), 0);
    EXPECT_EQ(view.width, 5);
    EXPECT_EQ(view.height, 5);
    EXPECT_EQ(view.pixels, static_cast<uint8_t*>(image.pixels) + 40 + 8);
    image.mip_count = 1;
    EXPECT_EQ(RawImageSubView(&image, 0, 0, 10, 6, &view), 0);
    image.mip_count = 2;
    EXPECT_EQ(RawImageSubView(&image, 0, 0, 10, 6, &view), -1);
    // Back to a single level, since otherwise the rectangles below would be refused for the mip
    // count and prove nothing about their edges.
    image.mip_count = 0;
    const int bad[][4] = {{-1, 0, 5, 5}, {3, 0, 3, 5}, {0, 0, 11, 5}, {0, 2, 5, 7}, {0, 4, 5, 2}};
    for (const auto& r : bad)
        EXPECT_EQ(RawImageSubView(&image, r[0], r[1], r[2], r[3], &view), -1);
    ReleaseRawImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
}

TEST_F(PixelFormat, RectanglesAreClippedToTheImage)
{
    RAW_IMAGE image{};
    ASSERT_EQ(CreateRawImageXrgb(6, 4, &image), 0);
    // Here a rectangle is a corner and a size, unlike the edges a sub-view takes. From -2,-1 with
    // size 4x3 it ends at 2,2, so only 0,0 to 2,2 is filled. One with nothing left after clipping
    // returns -1; its expected area is empty, so the loop below demands an untouched image. The
    // last row ends exactly at x = 0 from the far negative end of int.
    struct Case
    {
        int X, Y, W, H, Result;
        int Left, Top, Right, Bottom; // expected filled area
    } cases[] = {
        {1, 1, 2, 2, 0, 1, 1, 3, 3},     {-2, -1, 4, 3, 0, 0, 0, 2, 2},
        {4, 2, 100, 100, 0, 4, 2, 6, 4}, {6, 0, 1, 1, -1, 0, 0, 0, 0},
        {0, 4, 1, 1, -1, 0, 0, 0, 0},    {0, 0, 0, 3, -1, 0, 0, 0, 0},
        {-5, 0, 3, 2, -1, 0, 0, 0, 0},   {-0x7FFFFFFF, 0, 0x7FFFFFFF, 2, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " " << c.W << "x" << c.H);
        // Clearing each round removes the previous fill. A clear writes plain zeros, while a fill
        // sets the XRGB filler bits, so even the top byte tells the two apart.
        ASSERT_EQ(ClearRawImageRect(&image, 0, 0, 6, 4), 0);
        EXPECT_EQ(FillRawImageRect(&image, c.X, c.Y, c.W, c.H, 1, 2, 3, 4), c.Result);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++)
            {
                bool inside = x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom;
                uint32_t v;
                std::memcpy(&v, static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
                EXPECT_EQ(v, inside ? 0xFF010203u : 0u) << x << "," << y;
            }
    }
    // Palette images take r as the index.
    RAW_IMAGE indexed{};
    PIXEL_FORMAT palette = Format(MakeFormatGrey8);
    ASSERT_EQ(CreateRawImage(5, 2, &palette, &indexed), 0);
    EXPECT_EQ(FillRawImage(&indexed, 77, 0, 255, 0), 0);
    // The last pixel of the second row, reached through the pitch because a row may be longer than
    // its 5 pixels.
    EXPECT_EQ(static_cast<uint8_t*>(indexed.pixels)[indexed.pitch + 4], 77);
    EXPECT_EQ(HighestPaletteIndex(&indexed), 77);
    static_cast<uint8_t*>(indexed.pixels)[3] = 255;
    EXPECT_EQ(HighestPaletteIndex(&indexed), 255);
    // An image without a palette has no indices to scan, so the answer is -1.
    EXPECT_EQ(HighestPaletteIndex(&image), -1);
    ReleaseRawImage(&indexed);
    ReleaseRawImage(&image);
}

TEST_F(PixelFormat, SinglePixelsInEveryKindOfFormat)
{
    // The values read back differ where the format loses precision. In 565, green 128 is stored as
    // 32 and read as 32 * 255 / 63 = 129. The grey palette picks 101 for 100,100,104 by squared
    // distance: 1 + 1 + 9 = 11, against 16 for 100 and 12 for 102. Channels that the format does
    // not have read as 0.
    struct Case
    {
        const char* Name;
        PIXEL_FORMAT Format;
        int R, G, B, A;             // written
        int ExpR, ExpG, ExpB, ExpA; // read back
    };
    PIXEL_FORMAT grey = Format(MakeFormatGrey8);
    const Case cases[] = {
        {"argb", Format(MakeFormatArgb8888), 10, 20, 30, 40, 10, 20, 30, 40},
        {"565", Format(MakeFormatRgb565), 255, 128, 9, 99, 255, 129, 8, 0},
        {"grey palette", grey, 100, 100, 104, 0, 101, 101, 101, 0},
        {"float rgba", Channels(4, 32, 1), 255, 128, 1, 0, 255, 128, 1, 0},
        {"half rgba", Channels(4, 16, 1), 255, 128, 3, 51, 255, 127, 2, 50}, // halves truncate
        {"u16 rgb", Channels(3, 16, 0), 17, 200, 255, 77, 17, 200, 255, 0},
        {"bytes rg", Channels(2, 8, 0), 5, 6, 7, 8, 5, 6, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RAW_IMAGE image{};
        ASSERT_EQ(CreateRawImage(3, 2, &c.Format, &image), 0);
        // Column 2 of row 1 is the last pixel of the 3 x 2 image, so a mix-up of x and y or of
        // pitch and width would land elsewhere.
        EXPECT_EQ(SetRawImagePixel(&image, 2, 1, c.R, c.G, c.B, c.A), 0);
        int r = -1, g = -1, b = -1, a = -1;
        EXPECT_EQ(GetRawImagePixel(&image, 2, 1, &r, &g, &b, &a), 0);
        EXPECT_EQ(r, c.ExpR);
        EXPECT_EQ(g, c.ExpG);
        EXPECT_EQ(b, c.ExpB);
        EXPECT_EQ(a, c.ExpA);
        EXPECT_EQ(SetRawImagePixel(&image, 3, 0, 0, 0, 0, 0), -1);
        EXPECT_EQ(GetRawImagePixel(&image, 0, -1, &r, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(GetRawImagePixel(&image, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        ReleaseRawImage(&image);
    }
    // An image with one 32-bit integer channel can be created, but writing a pixel to it is
    // refused.
    PIXEL_FORMAT u32{};
    MakeFormatFromMasks(&u32, 0, 0, 0, 0, 0, 1, 32, 0);
    RAW_IMAGE image{};
    ASSERT_EQ(CreateRawImage(1, 1, &u32, &image), 0);
    EXPECT_EQ(SetRawImagePixel(&image, 0, 0, 1, 1, 1, 1), -1);
    ReleaseRawImage(&image);
}

TEST_F(PixelFormat, DxtPixelsAreDecompressedBeforeAccess)
{
    RAW_IMAGE image{};
    image.format.compression = PIXEL_COMPRESSION_DXT1;
    image.format.color_bits = 4;
    image.width = 4;
    image.height = 4;
    // The image takes over this block and releases it through the library, so it must come from
    // the library's allocator, not from the stack or from new.
    uint8_t* block = static_cast<uint8_t*>(VU_ALLOC(8));
    // The first two pairs are 16-bit 565 colours, low byte first: 0xF800 and 0x001F. Then comes
    // one byte for each row, two bits a pixel; 0x55 is index 1 four times, which selects the
    // second colour.
    const uint8_t bytes[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x55}; // red, blue; last row blue
    std::memcpy(block, bytes, 8);
    image.pixels = block;
    int r, g, b, a;
    EXPECT_EQ(GetRawImagePixel(&image, 0, 0, &r, &g, &b, &a), 0);
    // Reading a pixel changed the image itself: it is now uncompressed, and the second read works
    // on the converted pixels.
    EXPECT_EQ(image.format.compression, 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(GetRawImagePixel(&image, 3, 3, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(b, 255);
    ReleaseRawImage(&image);
}

TEST_F(PixelFormat, LeftAlignedColoursOfWideAndNarrowChannels)
{
    RAW_IMAGE image{};
    PIXEL_FORMAT rgb565 = Format(MakeFormatRgb565);
    ASSERT_EQ(CreateRawImage(2, 1, &rgb565, &image), 0);
    static_cast<uint16_t*>(image.pixels)[0] = 0xFFFF;
    static_cast<uint16_t*>(image.pixels)[1] = 0x0841; // 1, 2, 1
    // GetPixelRgb moves each channel to the top of its byte without stretching it: 31 << 3 is 0xF8
    // and 63 << 2 is 0xFC, where UnpackColor would give 255.
    EXPECT_EQ(GetPixelRgb(&image, 0, 0), 0x00F8FCF8u);
    EXPECT_EQ(GetPixelRgb(&image, 1, 0), 0x00080808u);
    EXPECT_EQ(GetPixelRgb(&image, 2, 0), 0u);
    ReleaseRawImage(&image);

    PIXEL_FORMAT a2r10 = Masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    ASSERT_EQ(CreateRawImage(1, 1, &a2r10, &image), 0);
    *static_cast<uint32_t*>(image.pixels) = 0x80000000u | 0x3FFu << 20 | 0x200u << 10 | 0x0FFu;
    // Wide channels lose their low bits: 0x3FF, 0x200 and 0x0FF shifted right by two are 0xFF,
    // 0x80 and 0x3F. The two alpha bits, 10 in binary, move up to 0x80.
    EXPECT_EQ(GetPixelRgb(&image, 0, 0), 0x80FF803Fu);
    ReleaseRawImage(&image);
}

TEST_F(PixelFormat, MirroringSwapsEveryRowOfEveryLevel)
{
    for (int bytes = 1; bytes <= 4; bytes++)
    {
        SCOPED_TRACE(bytes);
        RAW_IMAGE image{};
        PIXEL_FORMAT format{};
        MakeFormatFromMasks(&format, bytes * 8, bytes == 1 ? 0xFF0000 : 0xFF, 0, 0, 0, 0, 0, 0);
        ASSERT_EQ(CreateRawImage(5, 3, &format, &image), 0);
        for (int i = 0; i < image.pitch * 3; i++)
            static_cast<uint8_t*>(image.pixels)[i] = static_cast<uint8_t>(i);
        // Mirroring works in place, so the old bytes are kept for comparison. Pixel x must come
        // from 4 - x with the bytes inside each pixel in their old order.
        std::vector<uint8_t> before(static_cast<uint8_t*>(image.pixels),
                                    static_cast<uint8_t*>(image.pixels) + image.pitch * 3);
        ASSERT_EQ(MirrorRawImage(&image), 0);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++)
                for (int k = 0; k < bytes; k++)
                    ASSERT_EQ(static_cast<uint8_t*>(image.pixels)[y * image.pitch + x * bytes + k],
                              before[y * image.pitch + (4 - x) * bytes + k]);
        ReleaseRawImage(&image);
    }

    // A chain of 4 x 2, 2 x 1 and 1 x 1 levels: each level mirrored within itself.
    RAW_IMAGE chain{};
    MakeFormatArgb8888(&chain.format);
    chain.width = 4;
    chain.height = 2;
    chain.pitch = 16;
    chain.mip_count = 3;
    int64_t size = RawImageDataSize(&chain);
    ASSERT_EQ(size, 32 + 8 + 4);
    chain.pixels = VU_ALLOC(static_cast<size_t>(size));
    uint32_t* p = static_cast<uint32_t*>(chain.pixels);
    // 8 + 2 + 1 pixels, numbered through the whole chain. In the expected list 8 and 9 change
    // places only with each other and 10 stays, which shows that no level is mirrored together
    // with its neighbour.
    for (int i = 0; i < 11; i++)
        p[i] = static_cast<uint32_t>(i);
    ASSERT_EQ(MirrorRawImage(&chain), 0);
    const uint32_t expected[11] = {3, 2, 1, 0, 7, 6, 5, 4, 9, 8, 10};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(p[i], expected[i]) << i;
    ReleaseRawImage(&chain);

    RAW_IMAGE empty{};
    EXPECT_EQ(MirrorRawImage(&empty), -1);
}

TEST_F(PixelFormat, TablesAreBuiltOnce)
{
    // Drops tables that may already have been built, because InitImageTables returns -1 when they
    // exist. The result is not checked, as either state is fine here.
    EndImageTables();
    ASSERT_EQ(InitImageTables(), 0);
    EXPECT_EQ(InitImageTables(), -1);
    EXPECT_EQ(ClampTable(-512), 0);
    EXPECT_EQ(ClampTable(300), 255);
    EXPECT_EQ(ClampTable(77), 77);
    EXPECT_EQ(MULTIPLY_TABLE[128][255], 128);
    EXPECT_EQ(MULTIPLY_TABLE[255][200], 200);
    // Division by zero yields 0. Otherwise the entry is the first index * 255 / the second, capped
    // at 255 and cut to a whole number: 100 over 50 would be 510 and becomes 255, while 50 over
    // 100 is 127.5 and becomes 127.
    EXPECT_EQ(DIVIDE_TABLE[100][0], 0);
    EXPECT_EQ(DIVIDE_TABLE[100][50], 255);
    EXPECT_EQ(DIVIDE_TABLE[50][100], 127);
    EXPECT_EQ(g_YuvTables.Y[16], 0);
    // Chroma is centred on 128, so index 255 stands for +127. Gu runs the other way: index 0 gives
    // a positive 128 times its factor.
    EXPECT_EQ(g_YuvTables.Rv[255], 127 * 26148);
    EXPECT_EQ(g_YuvTables.Gu[0], 128 * 6406);
    EXPECT_EQ(EndImageTables(), 0);
    EXPECT_EQ(InitImageTables(), 0);
    EndImageTables();
}

TEST_F(PixelFormat, ScreenColoursFollowTheRenderer)
{
    // With no format set, screen colours are packed as 32 bits with the top byte full.
    EXPECT_EQ(PackScreenColor(1, 2, 3), 0xFF010203u);
    PIXEL_FORMAT rgb565 = Format(MakeFormatRgb565);
    SetScreenColorFormat(&rgb565);
    EXPECT_EQ(PackScreenColor(255, 0, 255), 0xF81Fu);
    int r, g, b;
    UnpackScreenColor(0x07E0, &r, &g, &b);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(r, 0);
    // Null brings back the 32-bit default checked at the start. It also keeps the 565 setting,
    // which is shared by the whole process, from reaching later tests.
    SetScreenColorFormat(nullptr);
    UnpackScreenColor(0xFF102030, &r, &g, &b);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(b, 0x30);
}
} // namespace
