// VuMemImgStretch.cpp - blits to a rectangle, mirrored on an axis the rectangle runs backwards.
// Nearest-neighbour sampling with 16.16 steps of source size / destination size, computed in 64
// bits, so every sample lies inside the source (docs/memimg-arithmetic.md, Sampling).

#include "VuMemImgInternal.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

namespace
{
struct AXIS
{
    int64_t Low, High; // destination span [Low, High)
    bool Mirrored;
    int64_t Step; // 16.16
    int SourceSize;
    int64_t First, End; // drawn destination span after clipping
};

int64_t Sample(const AXIS& axis, int64_t i)
{
    const int64_t u = (axis.Step / 2 + i * axis.Step) >> 16;
    return std::min<int64_t>(u, axis.SourceSize - 1);
}

// Destination index i of coordinate x along the axis.
int64_t IndexOf(const AXIS& axis, int64_t x)
{
    return axis.Mirrored ? axis.High - 1 - x : x - axis.Low;
}

// How many leading indices sample below limit.
int64_t CountBelow(const AXIS& axis, int64_t limit)
{
    const int64_t n = axis.High - axis.Low;
    if (limit >= axis.SourceSize)
        return n;
    const int64_t bound = limit * 65536 - axis.Step / 2;
    if (bound <= 0)
        return 0;
    return std::min(n, (bound + axis.Step - 1) / axis.Step);
}

// false when nothing of the axis is drawn.
bool SetUpAxis(AXIS* axis, int64_t a, int64_t b, int sourceSize, int blendSize, int clipLow, int clipHigh)
{
    axis->Mirrored = b < a;
    axis->Low = std::min(a, b);
    axis->High = std::max(a, b);
    axis->SourceSize = sourceSize;
    const int64_t size = axis->High - axis->Low;
    if (size <= 0)
        return false;
    axis->Step = std::max<int64_t>(1, (int64_t{sourceSize} << 16) / size);
    // The indices whose samples the blend image covers: a prefix of the index range.
    const int64_t valid = CountBelow(*axis, blendSize);
    int64_t first = axis->Low, end = axis->High;
    if (axis->Mirrored)
        first = axis->High - valid;
    else
        end = axis->Low + valid;
    axis->First = std::max<int64_t>(first, clipLow);
    axis->End = std::min<int64_t>(end, clipHigh);
    return axis->First < axis->End;
}

template <typename T> void Gather(const uint8_t* row, const AXIS& axis, int64_t x, int count, uint8_t* out)
{
    const T* src = reinterpret_cast<const T*>(row);
    T* dst = reinterpret_cast<T*>(out);
    const int64_t i = IndexOf(axis, x);
    int64_t fixed = axis.Step / 2 + i * axis.Step;
    const int64_t step = axis.Mirrored ? -axis.Step : axis.Step;
    const int64_t last = axis.SourceSize - 1;
    for (int k = 0; k < count; ++k, fixed += step)
        dst[k] = src[std::min<int64_t>(fixed >> 16, last)];
}

void GatherValues(int bytes, const uint8_t* row, const AXIS& axis, int64_t x, int count, uint8_t* out)
{
    if (bytes == 1)
        Gather<uint8_t>(row, axis, x, count, out);
    else if (bytes == 2)
        Gather<uint16_t>(row, axis, x, count, out);
    else
        Gather<uint32_t>(row, axis, x, count, out);
}

// Opaque copies of direct pixels need no leaf: the samples are the result.
bool IsPlainCopy(const MEMIMG_DRAW& draw)
{
    const MEMIMG_LEAF_KEY& k = draw.Key;
    return !g_MemImg.PlainLeaves && k.Source == MEMIMG_SRC_DIRECT && k.Key == 0 &&
           (k.Mode == 0 || k.Mode == 1) && k.Partial == 0 && k.Blend == 0 && k.Bright == 0;
}

// Count values along the row from destination x on. The plain leaf (the reference) takes them
// from the literal sampling rule.
void SampleRow(int bytes, const uint8_t* row, const AXIS& axis, int64_t x, int count, uint32_t orBits,
               uint8_t* out)
{
    if (g_MemImg.PlainLeaves)
    {
        GatherValues(bytes, row, axis, x, count, out);
        return;
    }
    const int64_t fixed = axis.Step / 2 + IndexOf(axis, x) * axis.Step;
    MemImgRows()->Gather(bytes, row, fixed, axis.Mirrored ? -axis.Step : axis.Step, count, axis.SourceSize,
                         orBits, out);
}
// Count samples (and blend weights) of source row v from destination column x on, then the
// leaf over them.
void DrawSamples(const MEMIMG_DRAW& draw, MEMIMG* destination, const MEMIMG* blend_image, const AXIS& ax,
                 int64_t x, int count, int64_t y, int64_t v, bool sample, uint8_t* values, uint8_t* weights)
{
    if (sample)
    {
        SampleRow(draw.SrcBytes, draw.SrcPixels + v * draw.SrcPitch, ax, x, count, 0, values);
        if (blend_image != nullptr)
        {
            int64_t i = IndexOf(ax, x);
            for (int k = 0; k < count; ++k, i += ax.Mirrored ? -1 : 1)
                weights[k] =
                    MemImgBlendWeightAt(blend_image, static_cast<int>(Sample(ax, i)), static_cast<int>(v));
        }
    }
    uint8_t* dst = MemImgRow(destination, static_cast<int>(y)) + x * draw.DstBytes;
    const MEMIMG_SPAN span = {dst, values, blend_image != nullptr ? weights : nullptr, count};
    MemImgCallLeaf(&draw, &span);
}
} // namespace

int MemImgBlitStretched(MEMIMG* destination, const MEMIMG* source, const MEMIMG_RECT* rect, int transparent,
                        const MEMIMG* blend_image)
{
    if (rect == nullptr || !MemImgIsValid(destination) || !MemImgIsValid(source))
        return -1;
    if (rect->Left < rect->Right && rect->Top < rect->Bottom &&
        int64_t{rect->Right} - rect->Left == source->width &&
        int64_t{rect->Bottom} - rect->Top == source->height)
        return MemImgBlit(destination, source, rect->Left, rect->Top, transparent, blend_image);

    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareBlit(&draw, destination, source, transparent, blend_image);
    if (prepared <= 0)
        return prepared;
    MEMIMG_RECT clip;
    if (!MemImgDestinationClip(destination, &clip))
        return 0;
    const int blendWidth = blend_image != nullptr ? blend_image->width : source->width;
    const int blendHeight = blend_image != nullptr ? blend_image->height : source->height;
    AXIS ax, ay;
    if (!SetUpAxis(&ax, rect->Left, rect->Right, source->width, blendWidth, clip.Left, clip.Right) ||
        !SetUpAxis(&ay, rect->Top, rect->Bottom, source->height, blendHeight, clip.Top, clip.Bottom))
        return 0;

    const int width = static_cast<int>(ax.End - ax.First);
    const size_t rowBytes = static_cast<size_t>(width) * draw.DstBytes;
    if (IsPlainCopy(draw))
    {
        // Rows that sample the same source row are the same.
        const uint32_t filler = draw.DstBytes == 4 ? 0xFF000000u : 0;
        int64_t previousV = -1;
        const uint8_t* previousRow = nullptr;
        for (int64_t y = ay.First; y < ay.End; ++y)
        {
            const int64_t v = Sample(ay, IndexOf(ay, y));
            uint8_t* dst = MemImgRow(destination, static_cast<int>(y)) + ax.First * draw.DstBytes;
            if (v == previousV)
                std::memcpy(dst, previousRow, rowBytes);
            else
                SampleRow(draw.DstBytes, draw.SrcPixels + v * draw.SrcPitch, ax, ax.First, width, filler,
                          dst);
            previousV = v;
            previousRow = dst;
        }
        MemImgTouch(destination);
        return 0;
    }

    // One row of samples (and weights), taken again only when the source row changes. Without
    // the memory for a wide row, each row is sampled a chunk at a time instead.
    alignas(16) uint8_t valueChunk[MEMIMG_CHUNK * 4];
    uint8_t weightChunk[MEMIMG_CHUNK];
    const bool small = width <= MEMIMG_CHUNK;
    TaggedBuffer<uint8_t> valueRow(small ? 0 : static_cast<size_t>(width) * draw.SrcBytes, __FILE__,
                                   __LINE__);
    TaggedBuffer<uint8_t> weightRow(small || blend_image == nullptr ? 0 : static_cast<size_t>(width),
                                    __FILE__, __LINE__);
    const bool wholeRow = small || (valueRow && (blend_image == nullptr || weightRow));
    uint8_t* values = wholeRow && !small ? valueRow.Get() : valueChunk;
    uint8_t* weights = wholeRow && !small ? weightRow.Get() : weightChunk;
    int64_t previousV = -1;
    for (int64_t y = ay.First; y < ay.End; ++y)
    {
        const int64_t v = Sample(ay, IndexOf(ay, y));
        if (wholeRow)
            DrawSamples(draw, destination, blend_image, ax, ax.First, width, y, v, v != previousV, values,
                        weights);
        else
            for (int64_t x = ax.First; x < ax.End; x += MEMIMG_CHUNK)
                DrawSamples(draw, destination, blend_image, ax, x,
                            static_cast<int>(std::min<int64_t>(MEMIMG_CHUNK, ax.End - x)), y, v, true, values,
                            weights);
        previousV = v;
    }
    MemImgTouch(destination);
    return 0;
}
