// Masks on the software screen: drawing through the mask plane against ImageMagick's composite
// with the same mask, the bracket's nesting and clipping, growing the plane, and "Mask" handles.

#include "TestGraphHelpers.h"
#include "VuHandle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
// Draws on a 48 x 32 software screen through a plane of mask bytes and reads the pixels back. The
// plane has to be created before masks can be drawn into it; after MaskUse(1), drawing calls run
// inside a begin and end bracket, and the end carries over the pixels that the plane lets through.
// With reverse 0 a zero byte lets a pixel through and a nonzero byte holds it back. Graphs and
// backgrounds come from one pattern function, so an expected colour can be worked out again from
// position and seed.
class Mask : public GraphicsTest
{
protected:
    void SetUp() override
    {
        LogPath = UseFreshLog("mask");
        StartGraphics(48, 32, 32);
    }
    // Builds an opaque picture and loads it as a graph. The raw image is released straight after
    // loading, so the handle has to stand on its own; callers check for a negative result.
    int GraphOf(int w, int h, uint32_t seed)
    {
        RAW_IMAGE raw;
        CreateRawImageXrgb(w, h, &raw);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint32_t c = PatternColour(x, y, seed);
                SetRawImagePixel(&raw, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
            }
        LOAD_GRAPH_PARAMS params;
        // The defaults go in first, since setting them after Raw could overwrite the pointer.
        GraphInitLoadParams(&params);
        params.Raw = &raw;
        const int handle = GraphLoad(&params, 0);
        ReleaseRawImage(&raw);
        return handle;
    }
    // Sets the screen's pixels directly instead of drawing a graph, so the background does not
    // depend on the mask being tested.
    void FillScreenPattern(uint32_t seed)
    {
        for (int y = 0; y < g_Screen.MainImage.height; ++y)
            for (int x = 0; x < g_Screen.MainImage.width; ++x)
                TestSetPixel(g_Screen.MainImage, x, y, PatternColour(x, y, seed) | 0xFF000000u);
    }
};

bool HaveImageMagick()
{
    // The shell returns a nonzero status when the program is missing, which lets the test skip
    // instead of fail.
    return std::system("/usr/bin/convert -version > /dev/null 2>&1") == 0;
}

void WritePpm(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (uint32_t c : rgb)
    {
        // The narrowing casts drop the higher bits, so 0xFF112233 is written as 11 22 33 and the
        // top byte is lost.
        const char bytes[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
        out.write(bytes, 3);
    }
}

void WritePgm(const std::string& path, int w, int h, const std::vector<uint8_t>& grey)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    // The format has no row padding, so grey must hold w * h bytes in row order.
    out.write(reinterpret_cast<const char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
}
} // namespace

TEST_F(Mask, DrawingThroughTheMaskMatchesImageMagicksCompositeWithTheMask)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    const int w = 48, h = 32;
    const int graph = GraphOf(w, h, 11);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(MaskCreateScreen(1, w, h), 0);
    std::mt19937 random(5);
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
    // About a quarter of the bytes are zero. The values are limited to 0 and 255 because the plane
    // decides yes or no per pixel, while a grey mask would make ImageMagick blend. The fixed seed
    // repeats the same plane on each run.
    for (uint8_t& b : plane)
        b = (random() & 3) == 0 ? 0 : 255;
    const int handle = MaskMake(w, h);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(MaskSetData(handle, w, h, plane.data(), w), 0);
    // The last argument 0 copies zero bytes too, so the plane becomes an exact copy of the mask.
    ASSERT_EQ(MaskDraw(0, 0, handle, 0), 0);

    TestFileTree tree("mask-im", 0);
    const std::string dir = tree.Host();
    std::vector<uint32_t> background, source;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Seeds 3 and 11 are those of the screen's background and of the graph, so both
            // programs start from the same two pictures.
            background.push_back(PatternColour(x, y, 3));
            source.push_back(PatternColour(x, y, 11));
        }
    for (int reverse : {0, 1})
    {
        // The pass before has drawn over the screen, so the background is restored while the mask
        // is off.
        FillScreenPattern(3);
        MaskSetReverse(reverse);
        ASSERT_EQ(MaskUse(1), 0);
        ASSERT_EQ(GraphDraw(0, 0, graph, 0), 0);
        MaskUse(0);

        // ImageMagick takes the source where its mask is white.
        std::vector<uint8_t> maskImage(plane);
        // With reverse 0 the plane's zero bytes let the source through, so they have to become
        // white, 255. With reverse 1 the plane already has ImageMagick's sense.
        if (!reverse)
            for (uint8_t& b : maskImage)
                b = static_cast<uint8_t>(255 - b);
        const std::string prefix = dir + "/r" + std::to_string(reverse);
        WritePpm(prefix + "-dst.ppm", w, h, background);
        WritePpm(prefix + "-src.ppm", w, h, source);
        WritePgm(prefix + "-mask.pgm", w, h, maskImage);
        // The operands are destination, source and mask, in that order. The rgb: output has no
        // header, just three bytes per pixel.
        const std::string command = "/usr/bin/convert " + prefix + "-dst.ppm " + prefix + "-src.ppm " +
                                    prefix + "-mask.pgm -composite -depth 8 rgb:" + prefix + "-out.rgb";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(prefix + "-out.rgb", std::ios::binary);
        const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
        // 48 * 32 * 3 gives 4608 bytes. A short file has to stop the test here, before the loop
        // indexes past its end.
        ASSERT_EQ(expected.size(), static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint8_t* p = &expected[(static_cast<size_t>(y) * w + x) * 3];
                const uint32_t want = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
                ASSERT_EQ(TestPixel(g_Screen.MainImage, x, y), want)
                    << "reverse " << reverse << " at " << x << "," << y;
            }
    }
    MaskDelete(handle);
}

// The same draw is made twice over the same background, first without a plane and then through a
// new one, whose bytes start at zero.
TEST_F(Mask, AnAllZeroPlaneWithReverseZeroChangesNothing)
{
    const int graph = GraphOf(20, 10, 2);
    FillScreenPattern(8);
    GraphDraw(5, 5, graph, 0);
    const std::vector<uint32_t> unmasked = TestPixels(g_Screen.MainImage);
    FillScreenPattern(8);
    ASSERT_EQ(MaskCreateScreen(1, 48, 32), 0);
    ASSERT_EQ(MaskUse(1), 0);
    // Shows that the mask was really on, so the equal pictures below are not due to an unmasked
    // draw.
    EXPECT_EQ(g_RenderState.MaskEnabled, 1);
    GraphDraw(5, 5, graph, 0);
    EXPECT_EQ(TestPixels(g_Screen.MainImage), unmasked);
}

TEST_F(Mask, NestedBracketsApplyOnceAndAnEndWithoutBeginChangesNothing)
{
    ASSERT_EQ(MaskCreateScreen(1, 48, 32), 0);
    MaskFillScreen(0xFF); // reverse 0: nothing may land
    ASSERT_EQ(MaskUse(1), 0);
    // A stray end reports success and leaves the count at 0. If it went to -1, the next begin
    // would bring it to 0 and the bracket would look closed.
    EXPECT_EQ(MaskEnd(nullptr), 0);
    EXPECT_EQ(g_Mask.Nesting, 0);
    const MEMIMG_RECT all = {0, 0, 48, 32};
    MaskBegin(&all);
    EXPECT_EQ(g_Mask.Nesting, 1);
    ShapeDrawBox(0, 0, 10, 10, PackScreenColor(255, 255, 255), 1); // its own bracket nests inside
    EXPECT_EQ(g_Mask.Nesting, 1);
    // Where the plane allows, the outer end carries the whole picture over.
    MaskFillScreen(0);
    // The plane is applied at this outer end, not while the box is drawn. Had the box's own inner
    // end applied it, the 0xFF bytes of that moment would have held the box back and pixel (5, 5)
    // would not be white.
    MaskEnd(&all);
    EXPECT_EQ(g_Mask.Nesting, 0);
    EXPECT_EQ(ScreenGetPixel(5, 5), 0xFFFFFFFF);
}

TEST_F(Mask, BracketsClipToThePlaneWhenItIsSmallerThanTheTarget)
{
    ASSERT_EQ(MaskCreateScreen(1, 8, 8), 0); // smaller than the 48 x 32 screen
    MaskUse(1);
    // This fill writes to the image without a bracket, so it reaches the pixels beyond the plane
    // although the mask is on.
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0xFF000000u);
    ASSERT_EQ(ShapeDrawBox(0, 0, 48, 32, PackScreenColor(255, 0, 0), 1), 0);
    // (7, 7) is the last pixel inside the 8 x 8 plane and (8, 8) the first one outside it.
    EXPECT_EQ(ScreenGetPixel(7, 7), 0xFFFF0000);
    EXPECT_EQ(ScreenGetPixel(8, 8), 0xFF000000); // outside the plane nothing is carried over
    EXPECT_EQ(ScreenGetPixel(40, 20), 0xFF000000);
}

TEST_F(Mask, GrowingThePlaneKeepsItsBytes)
{
    ASSERT_EQ(MaskCreateScreen(1, 10, 10), 0);
    const int handle = MaskMake(2, 2);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    MaskSetData(handle, 2, 2, bytes, 2);
    // The 2 x 2 mask fills the plane's last corner, from (8, 8) with 1 to (9, 9) with 4, where a
    // wrong copy would show.
    MaskDraw(8, 8, handle, 0);
    ASSERT_EQ(MaskCreateScreen(1, 30, 5), 0);
    EXPECT_EQ(g_Mask.Width, 30);
    // The sides grow separately and do not shrink: 10 x 10 followed by a request for 30 x 5 gives
    // 30 x 10.
    EXPECT_EQ(g_Mask.Height, 10);
    EXPECT_EQ(g_Mask.Pitch, 32);
    EXPECT_EQ(MaskGetPlaneByte(8, 8), 1);
    EXPECT_EQ(MaskGetPlaneByte(9, 9), 4);
    EXPECT_EQ(MaskGetPlaneByte(20, 2), 0);
    // Column 30 lies within the 32-byte pitch but outside the width, and the width decides.
    EXPECT_EQ(MaskGetPlaneByte(30, 0), -1);
}

TEST_F(Mask, HandlesDrawClipAndTile)
{
    ASSERT_EQ(MaskCreateScreen(1, 16, 16), 0);
    EXPECT_EQ(MaskMake(0, 4), -1);
    const int handle = MaskMake(3, 2);
    ASSERT_GE(handle, 0);
    // The rows are 9 0 7 and 0 5 0.
    const uint8_t bytes[6] = {9, 0, 7, 0, 5, 0};
    ASSERT_EQ(MaskSetData(handle, 3, 2, bytes, 3), 0);
    // At (14, 15) two columns of the first row fit on the plane, the 9 and the 0.
    ASSERT_EQ(MaskDraw(14, 15, handle, 0), 0); // runs off the plane
    EXPECT_EQ(MaskGetPlaneByte(14, 15), 9);
    EXPECT_EQ(MaskGetPlaneByte(15, 15), 0);
    // With an origin of (-1, -1) the mask's byte at (1, 1), the 5, lands on (0, 0).
    ASSERT_EQ(MaskDraw(-1, -1, handle, 1), 0);
    EXPECT_EQ(MaskGetPlaneByte(0, 0), 5);
    // A background of 1 tells a byte that was kept from a zero that was written.
    MaskFillScreen(1);
    ASSERT_EQ(MaskDraw(0, 0, handle, 1), 0); // zero bytes keep the plane
    EXPECT_EQ(MaskGetPlaneByte(1, 0), 1);
    EXPECT_EQ(MaskGetPlaneByte(2, 0), 7);
    // The right and bottom edges are exclusive, so column 8 keeps its 1. Tiling starts at the
    // rectangle's corner: (5, 2) is three columns on and repeats the 9, while (6, 3) is column (6
    // - 2) % 3 = 1 of the second row, the 5.
    ASSERT_EQ(MaskFill(2, 2, 8, 6, handle), 0);
    EXPECT_EQ(MaskGetPlaneByte(2, 2), 9);
    EXPECT_EQ(MaskGetPlaneByte(5, 2), 9);
    EXPECT_EQ(MaskGetPlaneByte(6, 3), 5);
    EXPECT_EQ(MaskGetPlaneByte(8, 2), 1);
    ASSERT_EQ(MaskDelete(handle), 0);
    EXPECT_EQ(MaskDraw(0, 0, handle, 0), -1);
    // The count also shows that the refused 0 x 4 mask left no handle behind.
    EXPECT_EQ(GetHandleCount(HANDLE_TYPE_MASK), 0);
}

// Nothing creates a plane here, so bracket, fill and draw report -1. GraphicsEnd comes last,
// because after it even making a mask fails.
TEST_F(Mask, OperationsWithoutAPlaneFail)
{
    EXPECT_EQ(MaskBegin(nullptr), -1);
    EXPECT_EQ(MaskFillScreen(0), -1);
    const int handle = MaskMake(2, 2);
    EXPECT_EQ(MaskDraw(0, 0, handle, 0), -1);
    GraphicsEnd();
    EXPECT_EQ(MaskUse(1), -1); // the type went with graphics
    EXPECT_EQ(MaskMake(2, 2), -1);
}

TEST_F(Mask, ThePlaneAndItsUseSurviveADeviceReset)
{
    ASSERT_EQ(MaskCreateScreen(1, 48, 32), 0);
    const int handle = MaskMake(4, 4);
    // Sixteen ones block columns and rows 0 to 3; the rest of the plane stays zero and open.
    const std::vector<uint8_t> ones(16, 1);
    MaskSetData(handle, 4, 4, ones.data(), 4);
    MaskDraw(0, 0, handle, 0);
    ASSERT_EQ(MaskUse(1), 0);
    ASSERT_EQ(DeviceReset(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(MaskGetPlaneByte(3, 3), 1);
    EXPECT_EQ(g_Mask.Active, 1);
    // Repainting after the reset gives a known black, so the two pixels below depend on the new
    // draw alone.
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0xFF000000u);
    ASSERT_EQ(ShapeDrawBox(0, 0, 8, 8, PackScreenColor(0, 0, 255), 1), 0);
    EXPECT_EQ(ScreenGetPixel(3, 3), 0xFF000000); // masked out
    EXPECT_EQ(ScreenGetPixel(4, 4), 0xFF0000FF);
}
