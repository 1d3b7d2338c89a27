// VuMemImgTriangles.cpp - textured triangles: a quadrilateral drawn as two triangles.
//
// Scan conversion: positions in 24.8 fixed point; a pixel is drawn when its centre lies inside
// the triangle, a centre exactly on an edge only for edges that run downwards (or leftwards when
// horizontal), so two triangles sharing an edge draw each pixel of it once. Texture coordinates
// are interpolated affinely at pixel centres in 16.16 steps, sampled nearest and clamped to the
// part of the source (and blend image) that exists.

#include "VuMemImgInternal.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kCoordinateLimit = 1 << 20; // pixels; beyond the largest image by far
constexpr int64_t kSub = 256;                // sub-pixel steps per pixel

struct POINT_FX
{
    int64_t X, Y; // 24.8
    double U, V;
};

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}
int64_t CeilDiv(int64_t a, int64_t b)
{
    return -FloorDiv(-a, b);
}

bool ToFixed(const MEMIMG_VERTEX& v, POINT_FX* p)
{
    if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.U) || !std::isfinite(v.V))
        return false;
    p->X = std::llround(std::clamp<double>(v.X, -kCoordinateLimit, kCoordinateLimit) * kSub);
    p->Y = std::llround(std::clamp<double>(v.Y, -kCoordinateLimit, kCoordinateLimit) * kSub);
    p->U = std::clamp<double>(v.U, -kCoordinateLimit, kCoordinateLimit);
    p->V = std::clamp<double>(v.V, -kCoordinateLimit, kCoordinateLimit);
    return true;
}

// Narrows [*left, *right) to the pixels of row centre yc inside edge p -> q.
void ClipToEdge(const POINT_FX& p, const POINT_FX& q, int64_t yc, int64_t* left, int64_t* right)
{
    const int64_t dx = q.X - p.X, dy = q.Y - p.Y;
    const bool inclusive = dy > 0 || (dy == 0 && dx < 0);
    const int64_t r = (yc - p.Y) * dx;
    if (dy == 0)
    {
        const int64_t e = -r;
        if (!(e > 0 || (e == 0 && inclusive)))
            *right = *left;
        return;
    }
    if (dy > 0)
    {
        const int64_t minimum = p.X + (inclusive ? CeilDiv(r, dy) : FloorDiv(r, dy) + 1);
        *left = std::max(*left, CeilDiv(minimum - kSub / 2, kSub));
    }
    else
    {
        const int64_t maximum = p.X + (inclusive ? FloorDiv(r, dy) : CeilDiv(r, dy) - 1);
        *right = std::min(*right, FloorDiv(maximum - kSub / 2, kSub) + 1);
    }
}

struct TRIANGLE_JOB
{
    const MEMIMG_DRAW* Draw;
    MEMIMG* Destination;
    MEMIMG_RECT Clip;
    int LimitU, LimitV; // samples are clamped below these
};

int64_t ClampSample(int64_t fixed, int limit)
{
    return std::clamp<int64_t>(fixed >> 16, 0, limit - 1);
}

void DrawSpan(const TRIANGLE_JOB& job, int64_t y, int64_t left, int64_t right, int64_t u, int64_t v,
              int64_t du, int64_t dv)
{
    const MEMIMG_DRAW* draw = job.Draw;
    alignas(16) uint8_t values[MEMIMG_CHUNK * 4];
    uint8_t weights[MEMIMG_CHUNK];
    uint8_t* dstRow = MemImgRow(job.Destination, static_cast<int>(y));
    for (int64_t x = left; x < right; x += MEMIMG_CHUNK)
    {
        const int count = static_cast<int>(std::min<int64_t>(MEMIMG_CHUNK, right - x));
        for (int k = 0; k < count; ++k, u += du, v += dv)
        {
            const int64_t su = ClampSample(u, job.LimitU), sv = ClampSample(v, job.LimitV);
            const uint8_t* src = draw->SrcPixels + sv * draw->SrcPitch + su * draw->SrcBytes;
            if (draw->SrcBytes == 1)
                values[k] = *src;
            else if (draw->SrcBytes == 2)
                reinterpret_cast<uint16_t*>(values)[k] = *reinterpret_cast<const uint16_t*>(src);
            else
                reinterpret_cast<uint32_t*>(values)[k] = *reinterpret_cast<const uint32_t*>(src);
            if (draw->BlendImage != nullptr)
                weights[k] =
                    MemImgBlendWeightAt(draw->BlendImage, static_cast<int>(su), static_cast<int>(sv));
        }
        const MEMIMG_SPAN span = {dstRow + x * draw->DstBytes, values,
                                  draw->BlendImage != nullptr ? weights : nullptr, count};
        MemImgCallLeaf(draw, &span);
    }
}

void DrawTriangle(const TRIANGLE_JOB& job, POINT_FX a, POINT_FX b, POINT_FX c)
{
    // Orient so that the inside of every edge has a non-negative edge function.
    int64_t area = (c.X - a.X) * (b.Y - a.Y) - (c.Y - a.Y) * (b.X - a.X);
    if (area == 0)
        return;
    if (area < 0)
    {
        std::swap(b, c);
        area = -area;
    }
    const int64_t minY = std::min({a.Y, b.Y, c.Y}), maxY = std::max({a.Y, b.Y, c.Y});
    const int64_t firstRow = std::max<int64_t>(CeilDiv(minY - kSub / 2, kSub), job.Clip.Top);
    const int64_t endRow = std::min<int64_t>(FloorDiv(maxY - kSub / 2, kSub) + 1, job.Clip.Bottom);

    // The texture plane, per pixel.
    const double x0 = double(a.X) / kSub, y0 = double(a.Y) / kSub;
    const double x1 = double(b.X) / kSub - x0, y1 = double(b.Y) / kSub - y0;
    const double x2 = double(c.X) / kSub - x0, y2 = double(c.Y) / kSub - y0;
    const double det = x1 * y2 - x2 * y1;
    const double dudx = ((b.U - a.U) * y2 - (c.U - a.U) * y1) / det;
    const double dudy = ((c.U - a.U) * x1 - (b.U - a.U) * x2) / det;
    const double dvdx = ((b.V - a.V) * y2 - (c.V - a.V) * y1) / det;
    const double dvdy = ((c.V - a.V) * x1 - (b.V - a.V) * x2) / det;
    const int64_t du = std::llround(dudx * 65536), dv = std::llround(dvdx * 65536);

    for (int64_t y = firstRow; y < endRow; ++y)
    {
        const int64_t yc = y * kSub + kSub / 2;
        int64_t left = job.Clip.Left, right = job.Clip.Right;
        ClipToEdge(a, b, yc, &left, &right);
        ClipToEdge(b, c, yc, &left, &right);
        ClipToEdge(c, a, yc, &left, &right);
        if (left >= right)
            continue;
        const double px = left + 0.5 - x0, py = y + 0.5 - y0;
        const int64_t u = std::llround((a.U + dudx * px + dudy * py) * 65536);
        const int64_t v = std::llround((a.V + dvdx * px + dvdy * py) * 65536);
        DrawSpan(job, y, left, right, u, v, du, dv);
    }
}
} // namespace

int MemImgDrawTriangles(MEMIMG* destination, const MEMIMG* source, const MEMIMG_VERTEX* vertices,
                        int transparent, const MEMIMG* blend_image, int flags)
{
    if (vertices == nullptr)
        return -1;
    POINT_FX p[4];
    for (int i = 0; i < 4; ++i)
    {
        if (!ToFixed(vertices[i], &p[i]))
            return -1;
    }
    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareBlit(&draw, destination, source, transparent, blend_image);
    if (prepared <= 0)
        return prepared;
    TRIANGLE_JOB job = {&draw, destination, {}, source->width, source->height};
    if (!MemImgDestinationClip(destination, &job.Clip))
        return 0;
    if (blend_image != nullptr)
    {
        job.LimitU = std::min(job.LimitU, blend_image->width);
        job.LimitV = std::min(job.LimitV, blend_image->height);
    }
    if (flags & MEMIMG_TRIANGLES_SPLIT_13)
    {
        DrawTriangle(job, p[0], p[1], p[3]);
        DrawTriangle(job, p[1], p[2], p[3]);
    }
    else
    {
        DrawTriangle(job, p[0], p[1], p[2]);
        DrawTriangle(job, p[0], p[2], p[3]);
    }
    MemImgTouch(destination);
    return 0;
}
