// VuDraw.cpp - the 2D drawing interface: the render state and its setters, the steps every
// drawing entry point shares, and the dispatch of each primitive to the back end.

#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuImageRead.h"
#include "VuMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps one shared render state and passes 2D draw calls through it to the back end of the started
// screen. A setter normalizes its arguments, returns early when nothing changes, then stores the
// value and has MarkDirty call ApplyState. A drawing call checks whether drawing is possible,
// builds a bounding box and hands DrawPrimitive a lambda, which runs between the mask calls and,
// where needed, the subtract emulation. Blend mode, brightness and clip are also mirrored into the
// MemImg functions, so the copies have to change together. Drawing calls return 0 without drawing
// while the clip is empty.
RENDER_STATE g_RenderState;

namespace
{
const GRAPHICS_BACKEND* Backend()
{
    return g_Screen.Started ? g_Screen.Backend : nullptr;
}

// Callers store their new values first, because ApplyState runs right here. Without a started
// screen only the flag is set.
void MarkDirty()
{
    g_RenderState.StateDirty = 1;
    if (const GRAPHICS_BACKEND* backend = Backend())
        backend->ApplyState();
}

// Reads the float copies of the clip edges, so those must be up to date before the call.
void Build2DView()
{
    float* m = g_RenderState.View2D;
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    // The translation moves the clip center to the origin: a clip of 0..640 by 0..480 gives -320
    // and -240, so pixel (320, 240) lands on (0, 0).
    m[12] = -(g_RenderState.ClipLeftF + g_RenderState.ClipRightF) * 0.5f;
    m[13] = -(g_RenderState.ClipTopF + g_RenderState.ClipBottomF) * 0.5f;
}

void ApplyClipToSoftware()
{
    MEMIMG_RECT rect = {g_RenderState.ClipLeft, g_RenderState.ClipTop, g_RenderState.ClipRight,
                        g_RenderState.ClipBottom};
    MemImgSetClipArea(&rect);
}

int ToPixel(float v)
{
    // Floor keeps the rounding uniform across zero, where a plain cast would cut toward it: 2.5
    // gives 3, -0.5 gives 0 and -0.6 gives -1.
    return static_cast<int>(std::floor(v + 0.5f));
}

// Checks the drawn graph and the blend graph. 0 with the records, -1 when either is unusable.
int ValidateGraphs(int handle, GRAPH** graph, GRAPH** blend)
{
    *graph = GraphGetReady(handle);
    if (*graph == nullptr || (*graph)->TextureSet == nullptr)
        return -1;
    *blend = nullptr;
    // The handle is looked up again at each draw, so a blend graph that has become unusable since
    // StateSetBlendGraph makes the draw fail. -1 means no blend graph and leaves `*blend` null.
    if (g_RenderState.BlendGraph != -1)
    {
        *blend = GraphGetReady(g_RenderState.BlendGraph);
        // A graph cannot serve as its own blend graph.
        if (*blend == nullptr || *blend == *graph)
            return -1;
    }
    return 0;
}

// The common start of every primitive. 1: draw it; 0: drawing is switched off, so the call does
// nothing and succeeds; -1: there is no back end.
int BeginDraw()
{
    // Tested before the wait and the back end check, so an empty clip neither blocks nor reports
    // an error.
    if (g_RenderState.DrawingDisabled)
        return 0;
    GraphicsWaitWhileInactive();
    return Backend() != nullptr ? 1 : -1;
}

// BeginDraw for a primitive that draws a graph: -1 also when the graphs are unusable.
int BeginGraphDraw(int handle, GRAPH** graph, GRAPH** blend)
{
    // On this path `*graph` and `*blend` are left unset; callers must return on any result but 1
    // before they use them. A bad handle also yields 0 here, since it is not looked at.
    if (g_RenderState.DrawingDisabled)
        return 0;
    GraphicsWaitWhileInactive();
    if (ValidateGraphs(handle, graph, blend) != 0 || Backend() == nullptr)
        return -1;
    return 1;
}

// Steps 6-8 of every primitive: the subtractive emulation of back ends without reverse subtract,
// the mask bracket around the clipped bounding box, and the primitive itself.
template <typename Primitive> int DrawPrimitive(MEMIMG_RECT box, Primitive primitive)
{
    const GRAPHICS_BACKEND* backend = Backend();
    if (backend == nullptr)
        return -1;
    // The clipped box serves the mask and the inversion passes only; the primitive keeps its own
    // unclipped coordinates. The box can end up empty, with Left >= Right, and the primitive is
    // still called then.
    box.Left = std::max(box.Left, g_RenderState.ClipLeft);
    box.Top = std::max(box.Top, g_RenderState.ClipTop);
    box.Right = std::min(box.Right, g_RenderState.ClipRight);
    box.Bottom = std::min(box.Bottom, g_RenderState.ClipBottom);
    const bool emulateSubtract =
        backend->Hardware && !backend->ReverseSubtract && g_RenderState.BlendMode == MEMIMG_BLEND_SUB;
    // Latched once so that MaskBegin and MaskEnd stay paired whatever happens to the state in
    // between.
    const bool masked = g_RenderState.MaskEnabled != 0;
    if (masked)
        MaskBegin(&box);
    int result;
    // The primitive is drawn between two identical inversion passes over the clipped box.
    // Inverting twice restores what the primitive leaves alone: 100 becomes 155, then 100 again.
    // An empty box has nothing to invert and takes the plain path.
    if (emulateSubtract && box.Left < box.Right && box.Top < box.Bottom)
    {
        const int param = g_RenderState.BlendParam;
        const uint32_t bright = g_RenderState.BrightColor;
        // Sets only the parameter and the brightness and relies on BlendMode being
        // MEMIMG_BLEND_SUB at each call. Full strength and white brightness keep the caller's
        // settings from weakening the pass.
        auto invert = [&]()
        {
            g_RenderState.BlendParam = 255;
            g_RenderState.BrightColor = 0xFFFFFF;
            MarkDirty();
            backend->DrawBox(box.Left, box.Top, box.Right, box.Bottom, 0xFFFFFFFFu, 1);
        };
        invert();
        // Written straight into the state, since StateSetBlend would also wait and change the
        // software blend mode. The caller's parameter and brightness return here because they
        // belong to the primitive.
        g_RenderState.BlendMode = 5;
        g_RenderState.BlendParam = param;
        g_RenderState.BrightColor = bright;
        MarkDirty();
        result = primitive();
        // Must come before the second pass, which depends on this mode. It also restores the
        // caller's mode, as this branch is entered only when that was MEMIMG_BLEND_SUB.
        g_RenderState.BlendMode = MEMIMG_BLEND_SUB;
        invert();
        // The second pass overwrote these again; the final MarkDirty lets the back end see the
        // caller's state once more.
        g_RenderState.BlendParam = param;
        g_RenderState.BrightColor = bright;
        MarkDirty();
    }
    else
        result = primitive();
    if (masked)
        MaskEnd(&box);
    return result;
}

// Accepts the corners in either order and returns a box with exclusive right and bottom edges,
// widened to whole pixels plus one: x from 5.5 to 1.2 gives Left 1 and Right 7.
MEMIMG_RECT BoundsOf(float x1, float y1, float x2, float y2)
{
    return MEMIMG_RECT{
        static_cast<int>(std::floor(std::min(x1, x2))), static_cast<int>(std::floor(std::min(y1, y2))),
        static_cast<int>(std::ceil(std::max(x1, x2))) + 1, static_cast<int>(std::ceil(std::max(y1, y2))) + 1};
}
} // namespace

// ---- State -----------------------------------------------------------------------------------------
int StateReset()
{
    // The old state is copied because the next line wipes it; the transparent color always
    // survives, the clip only if it was asked for through StateSetClipArea.
    RENDER_STATE kept = g_RenderState;
    g_RenderState = RENDER_STATE{};
    g_RenderState.BlendMode = 0;
    g_RenderState.BlendParam = 0;
    g_RenderState.BrightColor = 0xFFFFFF;
    g_RenderState.AlphaTestMode = -1;
    g_RenderState.AlphaTestParam = 0;
    g_RenderState.FilterMode = 0;
    g_RenderState.TextureAddressMode = 1;
    g_RenderState.BlendGraph = -1;
    g_RenderState.TransColor = kept.TransColor;
    g_RenderState.StateDirty = 1;
    if (kept.ClipRequested)
    {
        g_RenderState.ClipRequested = 1;
        g_RenderState.ClipLeft = kept.ClipLeft;
        g_RenderState.ClipTop = kept.ClipTop;
        g_RenderState.ClipRight = kept.ClipRight;
        g_RenderState.ClipBottom = kept.ClipBottom;
    }
    else
    {
        g_RenderState.ClipRight = g_Screen.Width;
        g_RenderState.ClipBottom = g_Screen.Height;
    }
    g_RenderState.ClipLeftF = static_cast<float>(g_RenderState.ClipLeft);
    g_RenderState.ClipTopF = static_cast<float>(g_RenderState.ClipTop);
    g_RenderState.ClipRightF = static_cast<float>(g_RenderState.ClipRight);
    g_RenderState.ClipBottomF = static_cast<float>(g_RenderState.ClipBottom);
    // Must follow the choice of clip above, and Build2DView must follow the float copies.
    g_RenderState.DrawingDisabled = g_RenderState.ClipLeft >= g_RenderState.ClipRight ||
                                    g_RenderState.ClipTop >= g_RenderState.ClipBottom;
    Build2DView();
    SetImageLoadTransColor(1, g_RenderState.TransColor);
    // The software side holds its own blend, brightness and clip, so it is reset to the same
    // values. ApplyState is not called here; StateDirty stays set instead.
    MemImgSetBlendMode(0, 0);
    MemImgSetBright(0xFFFFFF);
    ApplyClipToSoftware();
    return 0;
}

int StateSetBlend(int mode, int param)
{
    GraphicsWaitWhileInactive();
    // Clamping before the comparison lets 300 match a stored 255 and skip the update. The mode is
    // stored without a range check.
    param = std::clamp(param, 0, 255);
    if (mode == g_RenderState.BlendMode && param == g_RenderState.BlendParam)
        return 0;
    g_RenderState.BlendMode = mode;
    g_RenderState.BlendParam = param;
    MemImgSetBlendMode(mode, param);
    MarkDirty();
    return 0;
}

int StateSetBright(int r, int g, int b)
{
    // Packs the channels as 0xRRGGBB after clamping each: (300, 128, -5) becomes 0xFF8000.
    const uint32_t color = static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16 |
                           static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8 |
                           static_cast<uint32_t>(std::clamp(b, 0, 255));
    if (color == g_RenderState.BrightColor)
        return 0;
    g_RenderState.BrightColor = color;
    MemImgSetBright(color);
    MarkDirty();
    return 0;
}

// Unlike blend and brightness, this setting goes to the back end only. StateReset puts the mode to
// -1 and the parameter to 0.
int StateSetAlphaTest(int mode, int param)
{
    param = std::clamp(param, 0, 255);
    if (mode == g_RenderState.AlphaTestMode && param == g_RenderState.AlphaTestParam)
        return 0;
    g_RenderState.AlphaTestMode = mode;
    g_RenderState.AlphaTestParam = param;
    MarkDirty();
    return 0;
}

int StateSetFilter(int mode)
{
    // An unknown mode is refused and the old filter stays, where other setters clamp their
    // arguments.
    if (mode < 0 || mode > 2)
        return -1;
    if (mode == g_RenderState.FilterMode)
        return 0;
    g_RenderState.FilterMode = mode;
    MarkDirty();
    return 0;
}

namespace
{
// Orders the corners, then clamps them to the draw target. With a 640 by 480 target, x from 700 to
// -20 becomes 0..640, while 700..800 collapses to 640..640 and switches drawing off.
int SetClip(int x1, int y1, int x2, int y2, int requested)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const int w = g_Screen.TargetWidth, h = g_Screen.TargetHeight;
    x1 = std::clamp(x1, 0, w);
    x2 = std::clamp(x2, 0, w);
    y1 = std::clamp(y1, 0, h);
    y2 = std::clamp(y2, 0, h);
    // Stored before the early return, because a request for the clip already in force must still
    // be remembered for StateReset.
    g_RenderState.ClipRequested = requested;
    if (x1 == g_RenderState.ClipLeft && y1 == g_RenderState.ClipTop && x2 == g_RenderState.ClipRight &&
        y2 == g_RenderState.ClipBottom)
        return 0;
    g_RenderState.ClipLeft = x1;
    g_RenderState.ClipTop = y1;
    g_RenderState.ClipRight = x2;
    g_RenderState.ClipBottom = y2;
    g_RenderState.ClipLeftF = static_cast<float>(x1);
    g_RenderState.ClipTopF = static_cast<float>(y1);
    g_RenderState.ClipRightF = static_cast<float>(x2);
    g_RenderState.ClipBottomF = static_cast<float>(y2);
    g_RenderState.DrawingDisabled = x1 >= x2 || y1 >= y2 ? 1 : 0;
    // MarkDirty comes last so that ApplyState finds the clip and the view matrix already rebuilt.
    ApplyClipToSoftware();
    Build2DView();
    MarkDirty();
    return 0;
}
} // namespace

int StateSetClipArea(int x1, int y1, int x2, int y2)
{
    return SetClip(x1, y1, x2, y2, 1);
}

int StateResetClipToTarget()
{
    // The 0 marks the clip as not requested, so a later StateReset falls back to the screen size
    // instead of keeping this rectangle.
    return SetClip(0, 0, g_Screen.TargetWidth, g_Screen.TargetHeight, 0);
}

int StateSetTransColor(int r, int g, int b)
{
    // With 8-bit color the call succeeds but stores nothing.
    if (g_Screen.ColorBits == 8)
        return 0;
    const uint32_t color = static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16 |
                           static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8 |
                           static_cast<uint32_t>(std::clamp(b, 0, 255));
    // The color is held in the render state, the creation settings and the image loader, which are
    // updated together.
    g_RenderState.TransColor = color;
    g_GraphicsSettings.Create.TransColor = color;
    SetImageLoadTransColor(g_ImageRead.use_trans_color, color);
    return 0;
}

// Any of the pointers may be null when the caller does not need that channel.
int StateGetTransColor(int* r, int* g, int* b)
{
    if (r != nullptr)
        *r = static_cast<int>((g_RenderState.TransColor >> 16) & 0xFF);
    if (g != nullptr)
        *g = static_cast<int>((g_RenderState.TransColor >> 8) & 0xFF);
    if (b != nullptr)
        *b = static_cast<int>(g_RenderState.TransColor & 0xFF);
    return 0;
}

int StateSetBlendGraph(int handle)
{
    // -1 removes the blend graph. A refused handle leaves the previous one in place.
    if (handle != -1 && GraphGetReady(handle) == nullptr)
        return -1;
    g_RenderState.BlendGraph = handle;
    MarkDirty();
    return 0;
}

// ---- Graphs ----------------------------------------------------------------------------------------
int GraphDraw(int x, int y, int handle, int transparent)
{
    GRAPH *graph, *blend;
    if (const int ready = BeginGraphDraw(handle, &graph, &blend); ready != 1)
        return ready;
    // The far edges are added in 64 bits and capped: x = 2147483600 with a width of 100 would
    // overflow an int, and gives INT32_MAX instead.
    const MEMIMG_RECT box = {x, y, static_cast<int>(std::min<int64_t>(int64_t{x} + graph->Width, INT32_MAX)),
                             static_cast<int>(std::min<int64_t>(int64_t{y} + graph->Height, INT32_MAX))};
    return DrawPrimitive(box,
                         [&]()
                         {
                             return Backend()->DrawGraph(graph, x, y, static_cast<float>(x),
                                                         static_cast<float>(y), transparent, blend);
                         });
}

int GraphDrawF(float x, float y, int handle, int transparent)
{
    GRAPH *graph, *blend;
    if (const int ready = BeginGraphDraw(handle, &graph, &blend); ready != 1)
        return ready;
    const MEMIMG_RECT box = BoundsOf(x, y, x + graph->WidthF, y + graph->HeightF);
    // The back end receives both the rounded and the exact position; x = 10.5 is passed as 11 and
    // as 10.5.
    return DrawPrimitive(
        box, [&]() { return Backend()->DrawGraph(graph, ToPixel(x), ToPixel(y), x, y, transparent, blend); });
}

int GraphDrawExtendF(float x1, float y1, float x2, float y2, int handle, int transparent)
{
    GRAPH *graph, *blend;
    if (const int ready = BeginGraphDraw(handle, &graph, &blend); ready != 1)
        return ready;
    // Only the box is sorted; the back end gets the corners in the caller's order.
    return DrawPrimitive(BoundsOf(x1, y1, x2, y2),
                         [&]() { return Backend()->DrawExtend(graph, x1, y1, x2, y2, transparent, blend); });
}

int GraphDrawExtend(int x1, int y1, int x2, int y2, int handle, int transparent)
{
    // Coordinates are exact as floats up to 16,777,216 in magnitude; larger ones may be rounded.
    return GraphDrawExtendF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                            static_cast<float>(y2), handle, transparent);
}

int GraphDrawModiF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transparent)
{
    GRAPH *graph, *blend;
    if (const int ready = BeginGraphDraw(handle, &graph, &blend); ready != 1)
        return ready;
    // Four x, y pairs in argument order. The lambda refers to this local array, which works
    // because DrawPrimitive runs it before returning.
    const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    const MEMIMG_RECT box = {static_cast<int>(std::floor(std::min({x1, x2, x3, x4}))),
                             static_cast<int>(std::floor(std::min({y1, y2, y3, y4}))),
                             static_cast<int>(std::ceil(std::max({x1, x2, x3, x4}))) + 1,
                             static_cast<int>(std::ceil(std::max({y1, y2, y3, y4}))) + 1};
    return DrawPrimitive(box, [&]() { return Backend()->DrawModi(graph, corners, transparent, blend); });
}

// ---- Shapes ----------------------------------------------------------------------------------------
int ShapeDrawBox(int x1, int y1, int x2, int y2, uint32_t color, int fill)
{
    if (const int ready = BeginDraw(); ready != 1)
        return ready;
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // A box without width or height counts as drawn. The second corner is exclusive in the mask
    // box, so no 1 is added to it.
    if (x1 == x2 || y1 == y2)
        return 0;
    return DrawPrimitive(MEMIMG_RECT{x1, y1, x2, y2},
                         [&]() { return Backend()->DrawBox(x1, y1, x2, y2, color, fill); });
}

int ShapeDrawLine(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (const int ready = BeginDraw(); ready != 1)
        return ready;
    // The + 1 takes in the end points. Without it a horizontal or vertical line would have an
    // empty box, and the subtract emulation would be skipped for it.
    const MEMIMG_RECT box = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1};
    return DrawPrimitive(box, [&]() { return Backend()->DrawLine(x1, y1, x2, y2, color); });
}

int ShapeDrawCircle(int x, int y, int r, uint32_t color, int fill)
{
    // A negative radius is treated as nothing to draw and succeeds, even without a back end.
    if (g_RenderState.DrawingDisabled || r < 0)
        return 0;
    GraphicsWaitWhileInactive();
    if (Backend() == nullptr)
        return -1;
    // Spans 2r + 1 pixels each way: x = 10 with r = 3 gives 7..14, the right edge exclusive, and r
    // = 0 gives a single pixel.
    const MEMIMG_RECT box = {x - r, y - r, x + r + 1, y + r + 1};
    return DrawPrimitive(box, [&]() { return Backend()->DrawCircle(x, y, r, color, fill); });
}

// The 64-bit result leaves room for a full 32-bit color next to the -1 for failure.
int64_t ScreenGetPixel(int x, int y)
{
    const GRAPHICS_BACKEND* backend = Backend();
    if (backend == nullptr)
        return -1;
    // The pixel is read from the draw target, so its size is the bound.
    if (x < 0 || y < 0 || x >= g_Screen.TargetWidth || y >= g_Screen.TargetHeight)
        return -1;
    return backend->GetPixel(x, y);
}
