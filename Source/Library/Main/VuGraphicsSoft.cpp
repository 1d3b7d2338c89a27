// VuGraphicsSoft.cpp - the software renderer: screens and graphs are MEMIMGs, every
// primitive is a MEMIMG routine on the current software target, and the screen is shown through
// GDI by VuScreen.cpp.

#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuLog.h"
#include "VuMask.h"

#include <algorithm>
#include <cmath>

namespace
{
// Only a depth of exactly 32 selects the 32-bit kind; 16, 0 or anything else falls to 565. Screens
// and texture sets both ask here, so they end up with the same pixel kind.
int KindForDepth(int bits)
{
    return bits == 32 ? MEMIMG_KIND_32 : MEMIMG_KIND_565;
}

// A null blend graph passes on as a null image, so the draw functions need no separate path for
// plain drawing.
const MEMIMG* BlendImage(const GRAPH* blend)
{
    return blend != nullptr ? &blend->Image : nullptr;
}

int SoftCreateDevice()
{
    return 0; // the CPU is always there
}

void SoftReleaseDevice() {}

// Needs the size and depth in g_Screen to be set first. On failure the images already made stay in
// g_Screen, and SoftEndScreen releases whichever are valid.
int SoftSetupScreen()
{
    const int kind = KindForDepth(g_Screen.ColorBits);
    if (MemImgCreateScreen(&g_Screen.MainImage, g_Screen.Width, g_Screen.Height, kind) != 0)
        return LogWrite(u"仮画面用の MEMIMG の作成に失敗しました\n");
    if (MemImgCreateScreen(&g_Screen.AuxImage, g_Screen.Width, g_Screen.Height, kind) != 0)
        return LogWrite(u"補助用の MEMIMG の作成に失敗しました\n");
    // Both records are emptied before the combined test: if the first creation fails, the second
    // is skipped, and SoftEndScreen must still find an empty record there.
    g_Screen.WorkImage = MEMIMG{};
    g_Screen.WorkAlphaImage = MEMIMG{};
    if (MemImgCreate(&g_Screen.WorkImage, g_Screen.Width, g_Screen.Height, -1, 0, kind, 0, 0, 0, nullptr) !=
            0 ||
        MemImgCreate(&g_Screen.WorkAlphaImage, g_Screen.Width, g_Screen.Height, -1, 0, kind, 0, 1, 0,
                     nullptr) != 0)
        return LogWrite(u"作業用の MEMIMG の作成に失敗しました\n");
    const PIXEL_FORMAT* format = MemImgFormat(kind, 0, 0);
    SetScreenColorFormat(format);
    // Packed in the screen's own format, because the fills below write raw pixel values. Without
    // BackgroundUse the screen starts opaque black.
    const uint32_t background =
        g_Screen.BackgroundUse
            ? PackColor(format, g_Screen.BackgroundR, g_Screen.BackgroundG, g_Screen.BackgroundB, 255)
            : PackColor(format, 0, 0, 0, 255);
    MemImgFillRect(&g_Screen.MainImage, nullptr, background);
    MemImgFillRect(&g_Screen.AuxImage, nullptr, background);
    return 0;
}

// The record is emptied even when it was not valid, so no stale pixel pointer stays behind.
void ReleaseIfValid(MEMIMG* image)
{
    if (MemImgIsValid(image))
        MemImgRelease(image);
    *image = MEMIMG{};
}

void SoftEndScreen()
{
    ReleaseIfValid(&g_Screen.MainImage);
    ReleaseIfValid(&g_Screen.AuxImage);
    ReleaseIfValid(&g_Screen.WorkImage);
    ReleaseIfValid(&g_Screen.WorkAlphaImage);
    // Both may point at an image just released. With null here SoftwareTarget gives null, and the
    // primitives return -1 instead of writing to freed pixels.
    g_Screen.SoftTarget = g_Screen.RealTarget = nullptr;
    SetScreenColorFormat(nullptr);
}

int SoftCreateTextureSet(GRAPH_TEXTURE_SET* set)
{
    // Software graphs are drawn on the screen, which takes only its own pixel kind; alpha rides in
    // the kind's alpha form.
    const int kind = KindForDepth(g_Screen.ColorBits);
    // A render target gets no alpha even when the configuration asks for it, since
    // SoftSetDrawTarget refuses images that have alpha.
    const int hasAlpha = set->Config.HasAlpha && !set->Config.RenderTarget ? 1 : 0;
    // The key is split from 0x00RRGGBB and packed in the format of the image created below:
    // 0x00FF8000 becomes red 255, green 128, blue 0, with alpha 0.
    const uint32_t key = PackColor(MemImgFormat(kind, 0, hasAlpha), (set->TransColor >> 16) & 0xFF,
                                   (set->TransColor >> 8) & 0xFF, set->TransColor & 0xFF, 0);
    set->Image = MEMIMG{};
    if (MemImgCreate(&set->Image, set->Width, set->Height, -1, key, kind, 0, hasAlpha, 1, nullptr) != 0)
        return LogWrite(u"メモリイメージの作成に失敗しました\n");
    set->PieceCount = 0;
    return 0;
}

void SoftReleaseTextureSet(GRAPH_TEXTURE_SET* set)
{
    ReleaseIfValid(&set->Image);
}

int SoftTransferImage(GRAPH_TEXTURE_SET* set, const RAW_IMAGE* raw, const RAW_IMAGE* alpha, int x, int y,
                      int w, int h, int dstX, int dstY)
{
    if (!MemImgIsValid(&set->Image))
        return -1;
    // The transparent colour counts only for sets without alpha; on a set with alpha, TransFlag is
    // ignored.
    const int keyed = set->TransFlag && !set->Image.base->has_alpha;
    if (MemImgTransferRawImage(raw, alpha, &set->Image, x, y, w, h, dstX, dstY, keyed) != 0)
        return -1;
    // A part of the set changed: the premultiplied copy and the run table follow.
    if (dstX != 0 || dstY != 0 || w != set->Width || h != set->Height)
        MemImgRebuildWorkBuffers(&set->Image);
    return 0;
}

// The view lies in the set's image at PosX, PosY, so the texture set must exist before this call
// and outlive the graph.
int SoftSetupGraph(GRAPH* graph)
{
    graph->Image = MEMIMG{};
    return MemImgSubImage(&graph->Image, &graph->TextureSet->Image, graph->PosX, graph->PosY, graph->Width,
                          graph->Height);
}

void SoftReleaseGraph(GRAPH*)
{
    // The view is released with the record.
}

// The float position is ignored; drawing goes by whole pixels. A negative result of the blit
// becomes -1, any other becomes 0.
int SoftDrawGraph(GRAPH* graph, int x, int y, float, float, int transparent, GRAPH* blend)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    return MemImgBlit(target, &graph->Image, x, y, transparent, BlendImage(blend)) < 0 ? -1 : 0;
}

int SoftDrawExtend(GRAPH* graph, float x1, float y1, float x2, float y2, int transparent, GRAPH* blend)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    // Rounds to the nearest pixel with halves going up, below zero too: 2.5 gives 3 and -2.5 gives
    // -2, where a plain cast would cut towards zero. Rectangles sharing an edge therefore get the
    // same whole number for it.
    const MEMIMG_RECT rect = {
        static_cast<int>(std::floor(x1 + 0.5f)), static_cast<int>(std::floor(y1 + 0.5f)),
        static_cast<int>(std::floor(x2 + 0.5f)), static_cast<int>(std::floor(y2 + 0.5f))};
    return MemImgBlitStretched(target, &graph->Image, &rect, transparent, BlendImage(blend)) < 0 ? -1 : 0;
}

int SoftDrawModi(GRAPH* graph, const float* c, int transparent, GRAPH* blend)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    // Texture coordinates are in pixels of the graph, not 0 to 1. The corners in c run top left,
    // top right, bottom right, bottom left.
    const float w = static_cast<float>(graph->Width), h = static_cast<float>(graph->Height);
    const MEMIMG_VERTEX vertices[4] = {
        {c[0], c[1], 0.0f, 0.0f}, {c[2], c[3], w, 0.0f}, {c[4], c[5], w, h}, {c[6], c[7], 0.0f, h}};
    return MemImgDrawTriangles(target, &graph->Image, vertices, transparent, BlendImage(blend), 0) < 0 ? -1
                                                                                                       : 0;
}

int SoftDrawBox(int x1, int y1, int x2, int y2, uint32_t color, int fill)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    if (fill)
    {
        const MEMIMG_RECT rect = {x1, y1, x2, y2};
        return MemImgFillBox(target, &rect, color) < 0 ? -1 : 0;
    }
    // x2 and y2 lie outside the box, so the outline uses x2 - 1 and y2 - 1: a box from 10 to 20
    // has its edges at 10 and 19. Each line starts where the one before ended, which closes the
    // outline.
    const MEMIMG_LINE lines[4] = {{x1, y1, x2 - 1, y1, color},
                                  {x2 - 1, y1, x2 - 1, y2 - 1, color},
                                  {x2 - 1, y2 - 1, x1, y2 - 1, color},
                                  {x1, y2 - 1, x1, y1, color}};
    return MemImgDrawLines(target, lines, 4) < 0 ? -1 : 0;
}

int SoftDrawLine(int x1, int y1, int x2, int y2, uint32_t color)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    return MemImgDrawLine(target, x1, y1, x2, y2, color) < 0 ? -1 : 0;
}

int SoftDrawCircle(int x, int y, int r, uint32_t color, int fill)
{
    MEMIMG* target = SoftwareTarget();
    if (target == nullptr)
        return -1;
    return MemImgDrawCircle(target, x, y, r, color, fill, 0, 0) < 0 ? -1 : 0;
}

// Reads RealTarget, not SoftTarget, so the draw target's own pixels are returned even while a mask
// redirects drawing. The value is the raw pixel in the target's format; the 64-bit result keeps a
// pixel of 0xFFFFFFFF distinct from the failure value -1.
int64_t SoftGetPixel(int x, int y)
{
    const MEMIMG* target = g_Screen.RealTarget;
    if (target == nullptr || !MemImgIsValid(target) || x >= target->width || y >= target->height)
        return -1;
    // The pitch counts bytes, so the row is found through a byte pointer before the cast to the
    // pixel size.
    const uint8_t* row = target->pixels + static_cast<intptr_t>(y) * target->base->pitch;
    if (MemImgBytesPerPixel(target) == 2)
        return reinterpret_cast<const uint16_t*>(row)[x];
    return reinterpret_cast<const uint32_t*>(row)[x];
}

int SoftFillGraph(GRAPH* graph, int r, int g, int b, int a)
{
    if (!MemImgIsValid(&graph->Image))
        return -1;
    const uint32_t value = PackColor(graph->Image.base->format, r, g, b, a);
    if (MemImgFillRect(&graph->Image, nullptr, value) != 0)
        return -1;
    // The fill went through the view, but the work buffers are rebuilt on the set's whole image,
    // which the view is part of.
    MemImgRebuildWorkBuffers(&graph->TextureSet->Image);
    return 0;
}

// With a null graph the id makes no difference: every screen id draws on MainImage. A refused
// graph leaves the previous target in place.
int SoftSetDrawTarget(int id, GRAPH* graph)
{
    if (graph == nullptr)
    {
        (void)id;
        g_Screen.RealTarget = &g_Screen.MainImage;
    }
    else
    {
        if (graph->Image.base->has_alpha)
            return -1; // alpha images cannot be drawn on
        g_Screen.RealTarget = &graph->Image;
    }
    // SoftTarget is pointed at the new target before the mask is told, so that an active mask can
    // then put its own image there.
    g_Screen.SoftTarget = g_Screen.RealTarget;
    MaskOnTargetChange();
    return 0;
}

int SoftPresent()
{
    return 0; // VuScreen.cpp shows the image through GDI
}

void SoftApplyState()
{
    // The setters hand blend mode, bright colour and clip to the MEMIMG state at once.
}

// The rectangle's top left corner lands at 0, 0 of the graph. Like SoftGetPixel, it takes the
// pixels from the draw target rather than the mask's image.
int SoftCopyToGraph(int x1, int y1, int x2, int y2, GRAPH* graph)
{
    const MEMIMG* source = g_Screen.RealTarget;
    if (source == nullptr || !MemImgIsValid(source) || !MemImgIsValid(&graph->Image))
        return -1;
    const MEMIMG_RECT rect = {x1, y1, x2, y2};
    if (MemImgCopyRect(&graph->Image, source, &rect, 0, 0) != 0)
        return -1;
    MemImgRebuildWorkBuffers(&graph->TextureSet->Image);
    return 0;
}
} // namespace

// The drawing primitives get their target here, and null means there is nothing valid to draw on.
MEMIMG* SoftwareTarget()
{
    MEMIMG* target = g_Screen.SoftTarget;
    return target != nullptr && MemImgIsValid(target) ? target : nullptr;
}

// The entries are matched by position, so they must keep the member order of GRAPHICS_BACKEND. The
// size limit of 0x7FFFFFFF, with the power-of-two and square limits at 0, means images need no
// cutting.
const GRAPHICS_BACKEND g_SoftwareBackend = {
    u"Software",
    GRAPHICS_BACKEND_SOFTWARE,
    0,
    0x7FFFFFFF,
    0,
    0,
    0,
    0,
    1,
    SoftCreateDevice,
    SoftReleaseDevice,
    SoftSetupScreen,
    SoftEndScreen,
    SoftCreateTextureSet,
    SoftReleaseTextureSet,
    SoftTransferImage,
    SoftSetupGraph,
    SoftReleaseGraph,
    SoftDrawGraph,
    SoftDrawExtend,
    SoftDrawModi,
    SoftDrawBox,
    SoftDrawLine,
    SoftDrawCircle,
    SoftGetPixel,
    SoftFillGraph,
    SoftSetDrawTarget,
    SoftPresent,
    SoftApplyState,
    SoftCopyToGraph,
};
