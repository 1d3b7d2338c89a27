// Whole-image operations: premultiplication (with the conversions it needs first) and the 2 x 2
// down-scale that makes mip levels.

#include "VuBaseImage.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Builds small images in memory, runs premultiplication or halving on them and compares the result
// with values worked out in the test by plain integer arithmetic. The fixture notes the allocation
// count before each test body and compares it at the end, so an image that a test creates has to
// be released before the test returns. The premultiply tests go from pixel setters or raw format
// bits through the call and read back 32-bit pixels; the halving test works on bare arrays with
// byte pitches.
class PixelOps : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart); }
    int AllocsAtStart = GetAllocCount();
};

// The row offset uses the image's pitch, because rows may be padded, and memcpy reads the four
// bytes without alignment or aliasing trouble.
uint32_t At32(const RAW_IMAGE& image, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
    return v;
}

TEST_F(PixelOps, PremultiplyScalesEveryChannelByAlpha)
{
    RAW_IMAGE image{};
    ASSERT_EQ(CreateRawImageArgb(256, 256, &image), 0);
    for (int a = 0; a < 256; a++)
        for (int c = 0; c < 256; c++)
            SetRawImagePixel(&image, c, a, c, 255 - c, c / 2, a);
    ASSERT_EQ(PremultiplyRawImage(&image), 0);
    for (int a = 0; a < 256; a++)
        for (int c = 0; c < 256; c++)
        {
            // Integer division truncates, so c = 200 with a = 128 gives 25600 / 255 = 100. An
            // implementation that rounds to nearest would fail this sweep over all 65536 pairs.
            uint32_t expected = static_cast<uint32_t>(a) << 24 | (c * a / 255) << 16 |
                                ((255 - c) * a / 255) << 8 | ((c / 2) * a / 255);
            ASSERT_EQ(At32(image, c, a), expected) << c << "," << a;
        }
    ReleaseRawImage(&image);
}

TEST_F(PixelOps, PremultiplyConvertsOtherAlphaFormatsFirst)
{
    // Without alpha: untouched.
    RAW_IMAGE opaque{};
    ASSERT_EQ(CreateRawImageXrgb(2, 1, &opaque), 0);
    SetRawImagePixel(&opaque, 0, 0, 200, 100, 50, 0);
    void* before = opaque.pixels;
    ASSERT_EQ(PremultiplyRawImage(&opaque), 0);
    // An unchanged pointer shows that the pixel buffer was not replaced by a conversion.
    EXPECT_EQ(opaque.pixels, before);
    EXPECT_EQ(At32(opaque, 0, 0), 0xFFC86432u);
    ReleaseRawImage(&opaque);

    // 4-4-4-4: converted to A8R8G8B8, then premultiplied.
    PIXEL_FORMAT argb4444{};
    MakeFormatFromMasks(&argb4444, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    RAW_IMAGE small{};
    ASSERT_EQ(CreateRawImage(3, 1, &argb4444, &small), 0);
    uint16_t* p = static_cast<uint16_t*>(small.pixels);
    p[0] = 0x8F84; // a 8 -> 136, r 15 -> 255, g 8 -> 136, b 4 -> 68
    p[1] = 0x0FFF;
    // Full alpha leaves the colour as it is; each 4-bit value widens by 17, so 1, 2, 3 become
    // 0x11, 0x22, 0x33.
    p[2] = 0xF123;
    ASSERT_EQ(PremultiplyRawImage(&small), 0);
    EXPECT_TRUE(IsFormatArgb8888(&small.format));
    EXPECT_EQ(small.pitch, 12);
    EXPECT_EQ(At32(small, 0, 0),
              0x88000000u | (255 * 136 / 255) << 16 | (136 * 136 / 255) << 8 | (68 * 136 / 255));
    EXPECT_EQ(At32(small, 1, 0), 0u);
    EXPECT_EQ(At32(small, 2, 0), 0xFF112233u);
    ReleaseRawImage(&small);

    // DXT5: decompressed first (one block, alpha 0x80, colour white).
    RAW_IMAGE dxt{};
    dxt.format.compression = PIXEL_COMPRESSION_DXT5;
    dxt.width = 4;
    dxt.height = 4;
    // Zeroed memory makes every index 0, so all 16 pixels take the first alpha and the first
    // colour endpoint set below.
    dxt.pixels = VU_CALLOC(16);
    uint8_t* block = static_cast<uint8_t*>(dxt.pixels);
    block[0] = block[1] = 0x80;
    block[8] = block[9] = 0xFF;
    ASSERT_EQ(PremultiplyRawImage(&dxt), 0);
    EXPECT_EQ(dxt.format.compression, 0);
    // White at alpha 128 gives 255 * 128 / 255 = 128 in each colour channel.
    EXPECT_EQ(At32(dxt, 3, 3), 0x80808080u);
    ReleaseRawImage(&dxt);
}

TEST_F(PixelOps, HalvingAveragesBlocksPairsOrSinglePixels)
{
    PIXEL_FORMAT rgb565{}, argb{}, rgb888{};
    MakeFormatRgb565(&rgb565);
    MakeFormatArgb8888(&argb);
    MakeFormatRgb888(&rgb888);
    uint16_t src[4 * 4], dst[4 * 4] = {};
    std::mt19937 random(3);
    for (uint16_t& v : src)
        v = static_cast<uint16_t>(random());
    // Sums each 5-6-5 channel separately and truncates after the division; averaging the packed
    // 16-bit values would let channels carry into each other.
    auto mean = [&](std::initializer_list<int> indices)
    {
        int n = static_cast<int>(indices.size());
        uint32_t r = 0, g = 0, b = 0;
        for (int i : indices)
        {
            r += src[i] >> 11;
            g += src[i] >> 5 & 63;
            b += src[i] & 31;
        }
        return static_cast<uint16_t>((r / n) << 11 | (g / n) << 5 | (b / n));
    };
    // 4 x 4 into 2 x 2 at (1, 1) of the destination.
    ASSERT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 1, 1, 0, 0, 4, 4), 0);
    EXPECT_EQ(dst[1 * 4 + 1], mean({0, 1, 4, 5}));
    EXPECT_EQ(dst[1 * 4 + 2], mean({2, 3, 6, 7}));
    EXPECT_EQ(dst[2 * 4 + 2], mean({10, 11, 14, 15}));
    EXPECT_EQ(dst[0], 0);
    // Width 1, height 4: two vertical pairs from column 3.
    ASSERT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 0, 0, 3, 0, 1, 4), 0);
    EXPECT_EQ(dst[0], mean({3, 7}));
    EXPECT_EQ(dst[4], mean({11, 15}));
    // Height 1: horizontal pairs; 1 x 1 copies.
    ASSERT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 0, 3, 0, 2, 4, 1), 0);
    EXPECT_EQ(dst[12], mean({8, 9}));
    EXPECT_EQ(dst[13], mean({10, 11}));
    ASSERT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 3, 3, 2, 2, 1, 1), 0);
    EXPECT_EQ(dst[15], src[10]);

    // An odd size other than 1 has no whole pairs and is refused, and so is the 24-bit format.
    EXPECT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 0, 0, 0, 0, 3, 2), -1);
    EXPECT_EQ(HalveImage(&rgb565, dst, 8, src, 8, 0, 0, 0, 0, 2, 3), -1);
    EXPECT_EQ(HalveImage(&rgb888, dst, 8, src, 8, 0, 0, 0, 0, 2, 2), -1);

    // 32-bit: all four channels, alpha included.
    uint32_t big[4] = {0xFF000000, 0x01030507, 0x00FFFFFF, 0x80808080}, out = 0;
    ASSERT_EQ(HalveImage(&argb, &out, 4, big, 8, 0, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(out, (0x180u / 4) << 24 | (0x182u / 4) << 16 | (0x184u / 4) << 8 | (0x186u / 4));
}
} // namespace
