// 2D drawing on the software screen: every blend mode against a MEMIMG drawn directly, the render
// state setters, clip areas, shapes, render-target graphs and ScreenGetPixel.

#include "TestGraphHelpers.h"
#include "VuHandle.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// Draws the same random picture twice, once through graph handles and the blend state and once
// straight with the MemImg routines, and compares the whole screens. RandomGraph loads a raw image
// that stays with the test, and Reference blends that image onto a copy of the screen, so
// Reference has to run before the graph is drawn. The other tests set clip areas, draw targets or
// blend graphs and read the outcome from g_RenderState or through ScreenGetPixel. That state is
// global, and the base fixture starts graphics afresh for each test at 320 x 240 with 32 bits.
class Draw : public GraphicsTest
{
protected:
    // A graph from a random raw image (A8R8G8B8 with random alpha, or X8R8G8B8 with some pixels
    // of the transparent colour).
    int RandomGraph(int w, int h, bool alpha, std::mt19937& random, RAW_IMAGE* keep)
    {
        // The caller owns the pixels left in keep: they are needed again for the reference after
        // the load, and ReleaseRawImage frees them.
        if (alpha)
            CreateRawImageArgb(w, h, keep);
        else
            CreateRawImageXrgb(w, h, keep);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // One draw supplies all four channels: 0x80402010 gives alpha 0x80, red 0x40,
                // green 0x20 and blue 0x10. Without alpha its low three bits are zero, so that
                // pixel becomes black, as about one in eight does.
                uint32_t v = random();
                if (!alpha && (v & 7) == 0)
                    v = 0; // the key
                SetRawImagePixel(keep, x, y, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF,
                                 alpha ? static_cast<int>(v >> 24) : 255);
            }
        LOAD_GRAPH_PARAMS params;
        GraphInitLoadParams(&params);
        params.Raw = keep;
        return GraphLoad(&params, 0);
    }
    // The same picture drawn on a MEMIMG of the screen's kind with the MEMIMG routines.
    static void Reference(MEMIMG* out, const MEMIMG& screen, const RAW_IMAGE& raw, bool alpha, int mode,
                          int param, int x, int y)
    {
        // Taking the pixel kind from the screen lets the test compare stored pixel values directly
        // at both colour depths.
        const int kind = screen.base->pixel_kind;
        *out = MEMIMG{};
        // A failed ASSERT returns without a value, so this function must be void and hands its
        // result back through out.
        ASSERT_EQ(MemImgCreateScreen(out, screen.width, screen.height, kind), 0);
        // Blending mixes with what is already there, so the copy must be taken while the screen
        // still holds the untouched background.
        MemImgCopyRect(out, &screen, nullptr, 0, 0);
        MEMIMG source{};
        ASSERT_EQ(MemImgCreate(&source, raw.width, raw.height, -1, 0, kind, 0, alpha ? 1 : 0, 1, nullptr), 0);
        ASSERT_EQ(
            MemImgTransferRawImage(&raw, nullptr, &source, 0, 0, raw.width, raw.height, 0, 0, alpha ? 0 : 1),
            0);
        // Mode and clip area are not arguments of the blit, so they are set beforehand.
        MemImgSetBlendMode(mode, param);
        MemImgSetClipArea(nullptr);
        MemImgBlit(out, &source, x, y, 1, nullptr);
        MemImgRelease(&source);
    }
};

struct ModeCase
{
    int Mode, Param;
};
// Modes 1, 2, 3, 10 and 11 run with 255, the setter's upper limit, and again with a lower
// parameter.
const ModeCase kModes[] = {{0, 255}, {1, 255}, {1, 100},  {2, 255},  {2, 60},   {3, 255},
                           {3, 90},  {4, 255}, {10, 255}, {10, 128}, {11, 255}, {11, 40}};
} // namespace

TEST_F(Draw, EveryBlendModeOnTheScreenEqualsTheMemImgReference)
{
    for (int bits : {32, 16})
    {
        // SetUp has already started a 32-bit screen, which must be ended before one of another
        // size and depth is started.
        GraphicsEnd();
        StartGraphics(64, 48, bits);
        // A fixed seed for each depth makes a failing case repeatable.
        std::mt19937 random(bits);
        for (bool alpha : {false, true})
            for (const ModeCase& m : kModes)
            {
                MEMIMG& screen = g_Screen.MainImage;
                // Every case gets a new background, so no result depends on the previous blend. In
                // 32 bits the top byte is kept at 0xFF.
                for (int y = 0; y < screen.height; ++y)
                    for (int x = 0; x < screen.width; ++x)
                        TestSetPixel(screen, x, y, bits == 16 ? random() & 0xFFFF : random() | 0xFF000000u);
                RAW_IMAGE raw{};
                const int handle = RandomGraph(23, 17, alpha, random, &raw);
                ASSERT_GE(handle, 0);
                MEMIMG expected;
                // The 23 x 17 picture at (30, -3) covers rows -3 to 13, so its top three rows must
                // be cut off at the screen edge.
                Reference(&expected, screen, raw, alpha, m.Mode, m.Param, 30, -3);
                ASSERT_EQ(StateSetBlend(m.Mode, m.Param), 0);
                ASSERT_EQ(GraphDraw(30, -3, handle, 1), 0);
                EXPECT_EQ(TestPixels(screen), TestPixels(expected))
                    << bits << " bits, alpha " << alpha << ", mode " << m.Mode << "/" << m.Param;
                MemImgRelease(&expected);
                ReleaseRawImage(&raw);
                GraphDelete(handle);
                StateSetBlend(0, 0);
            }
    }
}

TEST_F(Draw, SettersClampAndSkipUnchangedValues)
{
    StateSetBlend(1, 300);
    EXPECT_EQ(g_RenderState.BlendParam, 255);
    StateSetBlend(1, -5);
    EXPECT_EQ(g_RenderState.BlendParam, 0);
    // Cleared by hand so that the next call shows whether the setter marks a change. -20 clamps to
    // the stored 0, so the comparison has to come after the clamping.
    g_RenderState.StateDirty = 0;
    EXPECT_EQ(StateSetBlend(1, -20), 0);
    EXPECT_EQ(g_RenderState.StateDirty, 0);
    StateSetBright(300, -1, 128);
    // 300 becomes 0xFF, -1 becomes 0 and 128 stays 0x80. The MemImg side must receive the same
    // packed colour.
    EXPECT_EQ(g_RenderState.BrightColor, 0xFF0080u);
    EXPECT_EQ(g_MemImg.Bright, 0xFF0080u);
    EXPECT_EQ(StateSetFilter(3), -1);
    StateSetTransColor(1, 2, 3);
    int r, g, b;
    StateGetTransColor(&r, &g, &b);
    EXPECT_EQ((r << 16) | (g << 8) | b, 0x010203);
    EXPECT_GT(g_TestWindow.WaitCalls, 0); // the blend setter waits while the window is inactive
}

TEST_F(Draw, ClipAreaSortsClampsAndDisablesDrawingWhenEmpty)
{
    StateSetClipArea(100, 100, 0, 0);
    EXPECT_EQ(g_RenderState.ClipLeft, 0);
    EXPECT_EQ(g_RenderState.ClipRight, 100);
    EXPECT_EQ(g_RenderState.ClipBottom, 100);
    // The right edge stops at 320, the width the fixture starts with.
    StateSetClipArea(-50, 10, 9999, 20);
    EXPECT_EQ(g_RenderState.ClipLeft, 0);
    EXPECT_EQ(g_RenderState.ClipRight, 320);

    const int handle = GraphMake(8, 8, 0, 0);
    GraphFill(handle, 255, 255, 255, 255);
    // Equal left and right edges leave no width, which turns drawing off instead of reporting an
    // error.
    StateSetClipArea(10, 10, 10, 50);
    EXPECT_EQ(g_RenderState.DrawingDisabled, 1);
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0);
    EXPECT_EQ(GraphDraw(10, 10, handle, 0), 0);
    EXPECT_EQ(ShapeDrawBox(0, 0, 100, 100, PackScreenColor(255, 0, 0), 1), 0);
    EXPECT_EQ(GraphDraw(0, 0, 12345, 0), 0); // even an invalid handle: nothing is checked
    for (uint32_t v : TestPixels(g_Screen.MainImage))
        ASSERT_EQ(v, 0u);
    // A non-empty area turns drawing on again. Right and bottom are exclusive, so (3, 3) is
    // painted and (4, 4) is not.
    StateSetClipArea(0, 0, 4, 4);
    EXPECT_EQ(GraphDraw(0, 0, handle, 0), 0);
    EXPECT_EQ(ScreenGetPixel(3, 3), 0xFFFFFFFF);
    EXPECT_EQ(ScreenGetPixel(4, 4), 0);
}

TEST_F(Draw, ShapesOnTheSoftwareRenderer)
{
    const uint32_t white = PackScreenColor(255, 255, 255);
    EXPECT_EQ(white, 0xFFFFFFFFu);
    MemImgFillRect(&g_Screen.MainImage, nullptr, 0);
    ASSERT_EQ(ShapeDrawBox(10, 10, 13, 13, white, 0), 0);
    int lit = 0;
    for (uint32_t v : TestPixels(g_Screen.MainImage))
        lit += v != 0;
    // The far edges are exclusive, so the box spans 10 to 12 both ways: 3 x 3 pixels less the
    // hollow centre make 8.
    EXPECT_EQ(lit, 8);
    EXPECT_EQ(ScreenGetPixel(11, 11), 0);

    MemImgFillRect(&g_Screen.MainImage, nullptr, 0);
    EXPECT_EQ(ShapeDrawCircle(50, 50, -1, white, 1), 0);
    for (uint32_t v : TestPixels(g_Screen.MainImage))
        ASSERT_EQ(v, 0u);
    ASSERT_EQ(ShapeDrawCircle(50, 50, 5, white, 1), 0);
    EXPECT_EQ(ScreenGetPixel(50, 50), white);
    // Exactly 5 above the centre still belongs to a circle of radius 5, while 7 to the right does
    // not.
    EXPECT_EQ(ScreenGetPixel(50, 45), white);
    EXPECT_EQ(ScreenGetPixel(57, 50), 0);
    ASSERT_EQ(ShapeDrawLine(0, 100, 9, 100, white), 0);
    EXPECT_EQ(ScreenGetPixel(0, 100), white);
}

TEST_F(Draw, ExtendedGraphsStretchAndMirror)
{
    const int handle = GraphMake(2, 1, 0, 0);
    GRAPH* graph = GraphGetReady(handle);
    ASSERT_NE(graph, nullptr);
    TestSetPixel(graph->Image, 0, 0, 0xFFFF0000u);
    TestSetPixel(graph->Image, 1, 0, 0xFF0000FFu);
    // Two pixels over four columns: red fills 0 and 1, blue 2 and 3. The checks read the columns
    // on either side of the colour change.
    ASSERT_EQ(GraphDrawExtend(0, 0, 4, 2, handle, 0), 0);
    EXPECT_EQ(ScreenGetPixel(1, 1), 0xFFFF0000);
    EXPECT_EQ(ScreenGetPixel(2, 0), 0xFF0000FF);
    ASSERT_EQ(GraphDrawExtend(14, 0, 10, 2, handle, 0), 0); // right to left
    EXPECT_EQ(ScreenGetPixel(10, 0), 0xFF0000FF);
    EXPECT_EQ(ScreenGetPixel(13, 1), 0xFFFF0000);
    // The corners run clockwise from the top left, so this quadrilateral must match a plain
    // stretch over columns 20 to 23.
    ASSERT_EQ(GraphDrawModiF(20, 0, 24, 0, 24, 2, 20, 2, handle, 0), 0);
    EXPECT_EQ(ScreenGetPixel(20, 0), 0xFFFF0000);
    EXPECT_EQ(ScreenGetPixel(23, 1), 0xFF0000FF);
}

TEST_F(Draw, RenderTargetGraphsAndScreenGetPixelUseTheTargetsSize)
{
    const int target = GraphMake(16, 8, 0, 1);
    ASSERT_GE(target, 0);
    const int alphaTarget = GraphMake(4, 4, 1, 0);
    EXPECT_EQ(ScreenSetDrawTarget(alphaTarget), -1); // not made as a render target
    ASSERT_EQ(ScreenSetDrawTarget(target), 0);
    EXPECT_EQ(g_RenderState.ClipRight, 16);
    // The box is larger than the target and must be cut to 16 x 8, whose last pixel is (15, 7).
    ShapeDrawBox(0, 0, 100, 100, PackScreenColor(0, 255, 0), 1);
    EXPECT_EQ(ScreenGetPixel(15, 7), 0xFF00FF00);
    EXPECT_EQ(ScreenGetPixel(16, 0), -1); // inside the screen, outside the target
    EXPECT_EQ(ScreenGetPixel(0, 8), -1);
    // Deleting the target returns drawing to the back screen.
    GraphDelete(target);
    EXPECT_EQ(ScreenGetTarget(), SCREEN_BACK);
    EXPECT_EQ(g_RenderState.ClipRight, 320);
    // The pixel can be read again and is black, so the green box did not spill onto the screen.
    EXPECT_EQ(ScreenGetPixel(16, 0), 0xFF000000);
}

TEST_F(Draw, CopyToGraphChecksItsRectangle)
{
    const int graph = GraphMake(4, 2, 0, 0);
    ShapeDrawBox(10, 10, 14, 12, PackScreenColor(1, 2, 3), 1);
    EXPECT_EQ(ScreenCopyToGraph(10, 10, 15, 12, graph), -1); // not the graph's size
    // The rectangle has the graph's 4 x 2 size but crosses the right edge at 320.
    EXPECT_EQ(ScreenCopyToGraph(318, 0, 322, 2, graph), -1); // outside the screen
    // Reversed corners are refused here, whereas the clip area setter sorts them.
    EXPECT_EQ(ScreenCopyToGraph(14, 12, 10, 10, graph), -1);
    EXPECT_EQ(ScreenCopyToGraph(-1, 0, 3, 2, graph), -1);
    ASSERT_EQ(ScreenCopyToGraph(10, 10, 14, 12, graph), 0);
    ASSERT_EQ(GraphDraw(0, 0, graph, 0), 0);
    EXPECT_EQ(ScreenGetPixel(3, 1), 0xFF010203);
}

TEST_F(Draw, BlendGraphMustBeUsable)
{
    const int graph = GraphMake(4, 4, 0, 0);
    const int blend = GraphMake(4, 4, 0, 0);
    EXPECT_EQ(StateSetBlendGraph(999), -1);
    ASSERT_EQ(StateSetBlendGraph(blend), 0);
    GraphDelete(blend);
    // Deleting the blend graph does not switch blending with it off: draws fail until the setting
    // is cleared with -1.
    EXPECT_EQ(GraphDraw(0, 0, graph, 0), -1);
    StateSetBlendGraph(-1);
    EXPECT_EQ(GraphDraw(0, 0, graph, 0), 0);
}
