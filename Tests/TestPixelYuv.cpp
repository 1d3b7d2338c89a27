// Movie frames: each of the six layouts, built here from per-pixel Y and per-pair U, V values,
// converted to A8R8G8B8 (full-range BT.601, 15-bit fixed point) and split into planes; odd sizes
// and buffers too small for their layout.

#include "VuBaseImage.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Packs random luma and chroma samples into one buffer per layout, describes that buffer to the
// library, and checks the RGB conversion and the plane split against the samples it started from.
// MakeFrame keeps the logical planes beside the packed bytes, so the expected values do not depend
// on the library's own reading of the layout. A frame description refers to the caller's buffer,
// so the Frame is kept alive while it is used. The fixture compares allocation counts around each
// test, which means every created image must be released.
class PixelYuv : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(GetAllocCount(), AllocsAtStart); }
    int AllocsAtStart = GetAllocCount();
};

struct LayoutCase
{
    const char* Name;
    int Layout;
    int ShiftX, ShiftY; // chroma subsampling
};

// A shift of 1 halves and a shift of 2 quarters the chroma resolution in that direction: NV11 has
// one U, V pair for four pixels of a row and full vertical resolution.
const LayoutCase LAYOUTS[] = {{"YV12", YUV_LAYOUT_YV12, 1, 1}, {"NV12", YUV_LAYOUT_NV12, 1, 1},
                              {"YUY2", YUV_LAYOUT_YUY2, 1, 0}, {"UYVY", YUV_LAYOUT_UYVY, 1, 0},
                              {"YVYU", YUV_LAYOUT_YVYU, 1, 0}, {"NV11", YUV_LAYOUT_NV11, 2, 0}};

// Logical planes and their packing into one buffer.
struct Frame
{
    // Stride is the distance in bytes between luma or packed rows and may exceed the row; the
    // chroma sizes count samples, not bytes.
    int Width, Height, Stride, ChromaWidth, ChromaHeight;
    std::vector<uint8_t> Y, U, V, Buffer;
};

Frame MakeFrame(const LayoutCase& layout, int width, int height, int stride, uint32_t seed)
{
    Frame f{width, height, stride, 0, 0, {}, {}, {}, {}};
    // Rounds up so that the last odd pixel still has a chroma sample: width 7 gives (7 + 1) >> 1 =
    // 4, or (7 + 3) >> 2 = 2 for a shift of 2.
    f.ChromaWidth = (width + (1 << layout.ShiftX) - 1) >> layout.ShiftX;
    f.ChromaHeight = (height + (1 << layout.ShiftY) - 1) >> layout.ShiftY;
    std::mt19937 random(seed);
    f.Y.resize(static_cast<size_t>(width) * height);
    f.U.resize(static_cast<size_t>(f.ChromaWidth) * f.ChromaHeight);
    f.V.resize(f.U.size());
    for (auto* plane : {&f.Y, &f.U, &f.V})
        for (uint8_t& v : *plane)
            v = static_cast<uint8_t>(random());
    f.Y[0] = 255; // the clamps get used
    f.V[0] = 255;
    // Needs at least two chroma samples, so a frame passed in here must not be smaller than that.
    f.U[1] = 0;
    const size_t luma = static_cast<size_t>(stride) * height;
    switch (layout.Layout)
    {
        case YUV_LAYOUT_YV12:
        case YUV_LAYOUT_NV12:
        case YUV_LAYOUT_NV11:
        {
            // NV12 rows hold half as many samples but two bytes for each, so they need the full
            // stride. YV12 has one byte per half-width sample and NV11 two bytes per quarter-width
            // sample, so half the stride is enough.
            int chromaStride = layout.Layout == YUV_LAYOUT_NV12 ? stride : stride / 2;
            size_t chromaBytes = static_cast<size_t>(chromaStride) * f.ChromaHeight;
            // The 0xEE filler stands in the padding, so code that reads past a row's end picks up
            // wrong values.
            f.Buffer.assign(luma + chromaBytes * (layout.Layout == YUV_LAYOUT_YV12 ? 2 : 1), 0xEE);
            for (int y = 0; y < height; y++)
                std::copy_n(&f.Y[static_cast<size_t>(y) * width], width,
                            &f.Buffer[static_cast<size_t>(y) * stride]);
            for (int cy = 0; cy < f.ChromaHeight; cy++)
                for (int cx = 0; cx < f.ChromaWidth; cx++)
                {
                    size_t i = static_cast<size_t>(cy) * f.ChromaWidth + cx;
                    if (layout.Layout == YUV_LAYOUT_YV12)
                    {
                        // In YV12 the V plane comes before the U plane.
                        f.Buffer[luma + static_cast<size_t>(cy) * chromaStride + cx] = f.V[i];
                        f.Buffer[luma + chromaBytes + static_cast<size_t>(cy) * chromaStride + cx] = f.U[i];
                    }
                    else
                    {
                        f.Buffer[luma + static_cast<size_t>(cy) * chromaStride + 2 * cx] = f.U[i];
                        f.Buffer[luma + static_cast<size_t>(cy) * chromaStride + 2 * cx + 1] = f.V[i];
                    }
                }
            break;
        }
        default:
        {
            // Byte offsets of Y0, U, Y1, V within each 4-byte pair.
            int y0 = 0, u = 1, y1 = 2, v = 3;
            if (layout.Layout == YUV_LAYOUT_UYVY)
                u = 0, y0 = 1, v = 2, y1 = 3;
            if (layout.Layout == YUV_LAYOUT_YVYU)
                v = 1, u = 3;
            f.Buffer.assign(luma, 0xEE);
            for (int y = 0; y < height; y++)
                for (int cx = 0; cx < f.ChromaWidth; cx++)
                {
                    uint8_t* p = &f.Buffer[static_cast<size_t>(y) * stride + 4 * cx];
                    size_t i = static_cast<size_t>(y) * f.ChromaWidth + cx;
                    p[y0] = f.Y[static_cast<size_t>(y) * width + 2 * cx];
                    // With an odd width the last pair has no second pixel, and its Y1 byte keeps
                    // the filler.
                    if (2 * cx + 1 < width)
                        p[y1] = f.Y[static_cast<size_t>(y) * width + 2 * cx + 1];
                    p[u] = f.U[i];
                    p[v] = f.V[i];
                }
            break;
        }
    }
    return f;
}

// Coefficients are scaled by 32768, and the shift drops the fraction before the clamp. For y = 255
// and v = 255 red is 255 + 45940 * 127 / 32768, about 433, which clamps to 255.
uint32_t ExpectedArgb(int y, int u, int v)
{
    auto clamp = [](int x) { return static_cast<uint32_t>(std::clamp(x >> 15, 0, 255)); };
    int luma = y * 32768;
    return 0xFF000000u | clamp(luma + 45940 * (v - 128)) << 16 |
           clamp(luma - 11272 * (u - 128) - 23396 * (v - 128)) << 8 | clamp(luma + 58064 * (u - 128));
}

TEST_F(PixelYuv, EveryLayoutConvertsAndSplits)
{
    for (const LayoutCase& layout : LAYOUTS)
    {
        for (int size : {0, 1})
        {
            // The second size is odd both ways with padded rows: 7 pixels make 4 pairs, or 16
            // bytes of a 20-byte packed row.
            const int width = size ? 7 : 16, height = size ? 5 : 6, stride = size ? 20 : 32;
            SCOPED_TRACE(testing::Message() << layout.Name << " " << width << "x" << height);
            Frame f = MakeFrame(layout, width, height, stride, 7);
            YUV_FRAME frame{};
            ASSERT_EQ(DescribeYuvFrame(&frame, layout.Layout, f.Buffer.data(), f.Buffer.size(), width, height,
                                       stride),
                      0);
            int cw = 0, ch = 0;
            ASSERT_EQ(YuvChromaSize(layout.Layout, width, height, &cw, &ch), 0);
            EXPECT_EQ(cw, f.ChromaWidth);
            EXPECT_EQ(ch, f.ChromaHeight);

            RAW_IMAGE rgb{};
            // One column wider than the frame, so a conversion that takes its row length from the
            // destination is noticed.
            ASSERT_EQ(CreateRawImageXrgb(width + 1, height, &rgb), 0);
            ASSERT_EQ(ConvertYuvFrame(&frame, &rgb), 0);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                {
                    size_t c = static_cast<size_t>(y >> layout.ShiftY) * f.ChromaWidth + (x >> layout.ShiftX);
                    uint32_t got = *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rgb.pixels) +
                                                                y * rgb.pitch + 4 * x);
                    ASSERT_EQ(got, ExpectedArgb(f.Y[static_cast<size_t>(y) * width + x], f.U[c], f.V[c]))
                        << x << "," << y;
                }
            ReleaseRawImage(&rgb);

            // The split gives chroma as interleaved U, V bytes, hence two bytes per sample and a
            // row pitch of cw * 2.
            std::vector<uint8_t> luma(static_cast<size_t>(width) * height),
                chroma(static_cast<size_t>(cw) * 2 * ch);
            ASSERT_EQ(SplitYuvFrame(&frame, luma.data(), width, chroma.data(), cw * 2), 0);
            EXPECT_EQ(luma, f.Y);
            for (size_t i = 0; i < f.U.size(); i++)
            {
                ASSERT_EQ(chroma[2 * i], f.U[i]) << i;
                ASSERT_EQ(chroma[2 * i + 1], f.V[i]) << i;
            }
        }
    }
}

TEST_F(PixelYuv, BuffersAndDestinationsMustHoldTheFrame)
{
    for (const LayoutCase& layout : LAYOUTS)
    {
        SCOPED_TRACE(layout.Name);
        Frame f = MakeFrame(layout, 8, 4, 16, 1);
        YUV_FRAME frame{};
        EXPECT_EQ(DescribeYuvFrame(&frame, layout.Layout, f.Buffer.data(), f.Buffer.size() - 1, 8, 4, 16),
                  -1);
        // A stride too short for the row.
        int shortStride = layout.Layout >= YUV_LAYOUT_YUY2 && layout.Layout <= YUV_LAYOUT_YVYU ? 12 : 7;
        EXPECT_EQ(
            DescribeYuvFrame(&frame, layout.Layout, f.Buffer.data(), f.Buffer.size(), 8, 4, shortStride), -1);
        ASSERT_EQ(DescribeYuvFrame(&frame, layout.Layout, f.Buffer.data(), f.Buffer.size(), 8, 4, 16), 0);
        RAW_IMAGE small{};
        // Seven columns cannot take the eight of the frame; the luma stride of 7 passed to the
        // split below fails for the same reason.
        ASSERT_EQ(CreateRawImageArgb(7, 4, &small), 0);
        EXPECT_EQ(ConvertYuvFrame(&frame, &small), -1);
        ReleaseRawImage(&small);
        std::vector<uint8_t> luma(32), chroma(64);
        EXPECT_EQ(SplitYuvFrame(&frame, luma.data(), 7, chroma.data(), 16), -1);
    }
    YUV_FRAME frame{};
    uint8_t buffer[64] = {};
    // The numbers 1 and 8 are not accepted as layouts.
    EXPECT_EQ(DescribeYuvFrame(&frame, 1, buffer, sizeof(buffer), 4, 4, 4), -1);
    EXPECT_EQ(DescribeYuvFrame(&frame, 8, buffer, sizeof(buffer), 4, 4, 4), -1);
}
} // namespace
