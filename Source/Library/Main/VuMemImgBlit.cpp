// VuMemImgBlit.cpp - blits at a point: clipping to the clip area, the destination, the source
// and the blend image, then rows handed to the chosen leaf, or the run table walked.

#include "VuMemImgInternal.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

namespace
{
struct BLIT_AREA
{
    int DstX, DstY; // first destination pixel
    int SrcX, SrcY; // the source pixel drawn there
    int Width, Height;
};

// The part of a source placed at (x, y) that lands inside the clip; false when nothing does.
bool ClipBlit(const MEMIMG* destination, const MEMIMG* source, const MEMIMG* blend_image, int x, int y,
              BLIT_AREA* area)
{
    MEMIMG_RECT clip;
    if (!MemImgDestinationClip(destination, &clip))
        return false;
    int64_t width = source->width, height = source->height;
    if (blend_image != nullptr)
    {
        width = std::min<int64_t>(width, blend_image->width);
        height = std::min<int64_t>(height, blend_image->height);
    }
    const int64_t left = std::max<int64_t>(x, clip.Left);
    const int64_t top = std::max<int64_t>(y, clip.Top);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, clip.Right);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, clip.Bottom);
    if (left >= right || top >= bottom)
        return false;
    area->DstX = static_cast<int>(left);
    area->DstY = static_cast<int>(top);
    area->SrcX = static_cast<int>(left - x);
    area->SrcY = static_cast<int>(top - y);
    area->Width = static_cast<int>(right - left);
    area->Height = static_cast<int>(bottom - top);
    return true;
}

// Rows that follow one another without a gap, in the destination and in the source, are one
// span to the leaves (which do not see rows): one call instead of one per row.
bool RowsAreOneSpan(const MEMIMG_DRAW* draw, const BLIT_AREA& a)
{
    return draw->BlendImage == nullptr && int64_t{a.Width} * draw->DstBytes == draw->DstPitch &&
           int64_t{a.Width} * draw->SrcBytes == draw->SrcPitch;
}

void BlitRows(const MEMIMG_DRAW* draw, MEMIMG* destination, const BLIT_AREA& a)
{
    if (RowsAreOneSpan(draw, a))
    {
        // In pieces of whole rows, so that a count stays well inside an int.
        const int rowsPerSpan = std::max(1, (1 << 22) / a.Width);
        for (int row = 0; row < a.Height; row += rowsPerSpan)
        {
            const int rows = std::min(rowsPerSpan, a.Height - row);
            uint8_t* dst =
                MemImgRow(destination, a.DstY + row) + static_cast<intptr_t>(a.DstX) * draw->DstBytes;
            const uint8_t* src = draw->SrcPixels + static_cast<intptr_t>(a.SrcY + row) * draw->SrcPitch +
                                 static_cast<intptr_t>(a.SrcX) * draw->SrcBytes;
            const MEMIMG_SPAN span = {dst, src, nullptr, rows * a.Width};
            MemImgCallLeaf(draw, &span);
        }
        return;
    }
    uint8_t weights[MEMIMG_CHUNK];
    for (int row = 0; row < a.Height; ++row)
    {
        uint8_t* dst = MemImgRow(destination, a.DstY + row) + static_cast<intptr_t>(a.DstX) * draw->DstBytes;
        const uint8_t* src = draw->SrcPixels + static_cast<intptr_t>(a.SrcY + row) * draw->SrcPitch +
                             static_cast<intptr_t>(a.SrcX) * draw->SrcBytes;
        if (draw->BlendImage == nullptr)
        {
            const MEMIMG_SPAN span = {dst, src, nullptr, a.Width};
            MemImgCallLeaf(draw, &span);
            continue;
        }
        for (int done = 0; done < a.Width; done += MEMIMG_CHUNK)
        {
            const int count = std::min(MEMIMG_CHUNK, a.Width - done);
            MemImgBlendWeights(draw->BlendImage, a.SrcX + done, a.SrcY + row, count, weights);
            const MEMIMG_SPAN span = {dst + static_cast<intptr_t>(done) * draw->DstBytes,
                                      src + static_cast<intptr_t>(done) * draw->SrcBytes, weights, count};
            MemImgCallLeaf(draw, &span);
        }
    }
}

// How copy runs are drawn when their leaf would only copy.
int CopyKindOf(const MEMIMG_LEAF_KEY& key)
{
    const bool copies = key.Key == 0 && (key.Mode == 0 || key.Mode == 1) && key.Partial == 0 &&
                        key.Blend == 0 && key.Bright == 0;
    if (!copies)
        return MEMIMG_RUN_COPY_LEAF;
    if (key.Source == MEMIMG_SRC_DIRECT)
        return key.DstKind == 0 ? MEMIMG_RUN_COPY_16 : MEMIMG_RUN_COPY_32;
    if (key.Source == MEMIMG_SRC_WORD)
        return MEMIMG_RUN_COPY_WORD;
    return MEMIMG_RUN_COPY_LEAF;
}

// Skips the codes of one row; returns the next row's first code.
const uint8_t* SkipRunRow(const uint8_t* codes, int width)
{
    const void* end = std::memchr(codes, MEMIMG_RUN_END, static_cast<size_t>(width) + 1);
    return end != nullptr ? static_cast<const uint8_t*>(end) + 1 : codes + width + 1;
}

// With a blend image (or the plain leaf): each run handed to its leaf with its weights.
void BlitRunsWeighted(const MEMIMG_DRAW* draw, MEMIMG* destination, const BLIT_AREA& a, const uint8_t* codes)
{
    const int first = a.SrcX, last = a.SrcX + a.Width;
    TaggedBuffer<uint8_t> weightRow(draw->BlendImage != nullptr ? static_cast<size_t>(a.Width) : 0, __FILE__,
                                    __LINE__);
    uint8_t* weights = weightRow.Get();
    if (draw->BlendImage != nullptr && weights == nullptr)
        return;
    for (int row = 0; row < a.Height; ++row)
    {
        const int sy = a.SrcY + row;
        uint8_t* dstRow = MemImgRow(destination, a.DstY + row);
        const intptr_t srcOffset = static_cast<intptr_t>(sy) * draw->SrcPitch;
        int position = 0;
        while (*codes != MEMIMG_RUN_END)
        {
            // Neighbouring runs of one type (split at 64 pixels) make one span.
            const int type = *codes & 0xC0;
            int length = 0;
            while (*codes != MEMIMG_RUN_END && (*codes & 0xC0) == type)
                length += (*codes++ & 0x3F) + 1;
            const int start = std::max(position, first);
            const int end = std::min(position + length, last);
            position += length;
            if (type == MEMIMG_RUN_SKIP || start >= end)
                continue;
            MEMIMG_SPAN span = {dstRow + static_cast<intptr_t>(a.DstX + start - first) * draw->DstBytes,
                                nullptr, nullptr, end - start};
            if (weights != nullptr)
            {
                MemImgBlendWeights(draw->BlendImage, start, sy, end - start, weights);
                span.Weight = weights;
            }
            if (type == MEMIMG_RUN_COPY)
            {
                span.Src = draw->OpaquePixels + srcOffset + static_cast<intptr_t>(start) * draw->SrcBytes;
                MemImgCallOpaqueLeaf(draw, &span);
            }
            else
            {
                span.Src = draw->SrcPixels + srcOffset + static_cast<intptr_t>(start) * draw->SrcBytes;
                MemImgCallLeaf(draw, &span);
            }
        }
        ++codes;
    }
}

// The run table covers the whole source; the area's columns cut its runs.
void BlitRuns(const MEMIMG_DRAW* draw, MEMIMG* destination, const BLIT_AREA& a)
{
    const MEMIMG_BASE* base = draw->Source->base;
    const uint8_t* codes = base->run_table;
    for (int row = 0; row < a.SrcY; ++row)
        codes = SkipRunRow(codes, base->width);
    if (draw->BlendImage != nullptr || draw->Leaf == nullptr || draw->OpaqueLeaf == nullptr)
    {
        BlitRunsWeighted(draw, destination, a, codes);
        return;
    }
    const intptr_t srcOffset = static_cast<intptr_t>(a.SrcY) * draw->SrcPitch;
    MEMIMG_RUN_BLIT blit{};
    blit.Codes = codes;
    blit.Rows = a.Height;
    blit.Width = base->width;
    blit.First = a.SrcX;
    blit.Last = a.SrcX + a.Width;
    blit.Dst = MemImgRow(destination, a.DstY) + static_cast<intptr_t>(a.DstX) * draw->DstBytes;
    blit.DstPitch = draw->DstPitch;
    blit.DstBytes = draw->DstBytes;
    blit.Src = draw->SrcPixels + srcOffset;
    blit.OpaqueSrc = draw->OpaquePixels + srcOffset;
    if (draw->RunPixels != nullptr)
    {
        blit.RunPixels = draw->RunPixels;
        blit.RunRows = draw->RunRows + a.SrcY;
    }
    blit.SrcPitch = draw->SrcPitch;
    blit.SrcBytes = draw->SrcBytes;
    blit.CopyKind = CopyKindOf(draw->OpaqueKey);
    // Where the leaf reads the pixels themselves (no premultiplied copy) and honours the key or
    // the alpha, it gives every run's bits, and a row of short runs is quicker drawn by it whole:
    // a run costs the walk a few poorly predicted branches, while stepping over a transparent run
    // saves only the cache lines it covers. The alpha leaf passes over transparent and opaque
    // pixels at little more than the cost of reading them, and blend runs need it anyway, so only
    // rows made mostly of full-length codes (64 pixels) are walked then; keyed rows are walked
    // unless their runs are a few pixels long.
    if (draw->Key.Source == MEMIMG_SRC_ALPHA)
        blit.WholeRowRunPixels = 48;
    else if (draw->Key.Key != 0)
        blit.WholeRowRunPixels = 16;
    blit.Leaf = draw->Leaf;
    blit.OpaqueLeaf = draw->OpaqueLeaf;
    blit.K = &draw->K;
    MemImgRows()->BlitRuns(&blit);
}
} // namespace

int MemImgBlit(MEMIMG* destination, const MEMIMG* source, int x, int y, int transparent,
               const MEMIMG* blend_image)
{
    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareBlit(&draw, destination, source, transparent, blend_image);
    if (prepared <= 0)
        return prepared;
    BLIT_AREA area;
    if (!ClipBlit(destination, source, blend_image, x, y, &area))
        return 0;
    if (draw.UseRuns)
        BlitRuns(&draw, destination, area);
    else
        BlitRows(&draw, destination, area);
    MemImgTouch(destination);
    return 0;
}
