// VuMemImgShapes.cpp - boxes, lines and circles in one colour, with the current blend mode.
// Every pixel of a shape is drawn once, so translucent shapes blend evenly.

#include "VuMemImgInternal.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Draws [left, right) of row y, cut to the clip.
void DrawRowSpan(const MEMIMG_DRAW& draw, MEMIMG* destination, const MEMIMG_RECT& clip, int64_t y,
                 int64_t left, int64_t right)
{
    if (y < clip.Top || y >= clip.Bottom)
        return;
    left = std::max<int64_t>(left, clip.Left);
    right = std::min<int64_t>(right, clip.Right);
    if (left >= right)
        return;
    const MEMIMG_SPAN span = {MemImgRow(destination, static_cast<int>(y)) + left * draw.DstBytes, nullptr,
                              nullptr, static_cast<int>(right - left)};
    MemImgCallLeaf(&draw, &span);
}

// Pixel i (0 <= i < major length) of the line: major coordinate start + i x step, minor
// coordinate start + sign x floor((2 i |d minor| + |d major|) / (2 |d major|)).
void DrawLineClipped(const MEMIMG_DRAW& draw, MEMIMG* destination, const MEMIMG_RECT& clip, int64_t x1,
                     int64_t y1, int64_t x2, int64_t y2)
{
    const int64_t dx = x2 - x1, dy = y2 - y1;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t length = xMajor ? std::llabs(dx) : std::llabs(dy);
    if (length == 0)
        return;
    const int64_t majorStart = xMajor ? x1 : y1, minorStart = xMajor ? y1 : x1;
    const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t minorDelta = xMajor ? dy : dx;
    const int64_t minorSign = minorDelta < 0 ? -1 : 1, minorAbs = std::llabs(minorDelta);
    const int64_t clipLow = xMajor ? clip.Left : clip.Top, clipHigh = xMajor ? clip.Right : clip.Bottom;
    // The steps whose major coordinate lies inside the clip.
    int64_t first, end;
    if (majorStep > 0)
    {
        first = std::max<int64_t>(0, clipLow - majorStart);
        end = std::min<int64_t>(length, clipHigh - majorStart);
    }
    else
    {
        first = std::max<int64_t>(0, majorStart - (clipHigh - 1));
        end = std::min<int64_t>(length, majorStart - clipLow + 1);
    }
    // Consecutive pixels of one row form a span.
    int64_t spanY = 0, spanLeft = 0, spanRight = 0;
    bool open = false;
    for (int64_t i = first; i < end; ++i)
    {
        const int64_t major = majorStart + i * majorStep;
        // 128-bit: 2 i |d minor| reaches 2^65 for lines across the whole coordinate range.
        const __int128 numerator = static_cast<__int128>(2 * i) * minorAbs + length;
        const int64_t minor = minorStart + minorSign * static_cast<int64_t>(numerator / (2 * length));
        const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
        if (open && y == spanY && (x == spanRight || x == spanLeft - 1))
        {
            spanLeft = std::min(spanLeft, x);
            spanRight = std::max(spanRight, x + 1);
            continue;
        }
        if (open)
            DrawRowSpan(draw, destination, clip, spanY, spanLeft, spanRight);
        spanY = y;
        spanLeft = x;
        spanRight = x + 1;
        open = true;
    }
    if (open)
        DrawRowSpan(draw, destination, clip, spanY, spanLeft, spanRight);
}

// Per clipped row: the left and right arcs of an outline, or one span of a filled circle.
struct CIRCLE_ROW
{
    int64_t LeftMin, LeftMax, RightMin, RightMax;
};

struct CIRCLE_ROWS
{
    CIRCLE_ROW* Rows;
    int64_t First, Count; // rows [First, First + Count) of the destination
    void MarkLeft(int64_t y, int64_t x)
    {
        if (y < First || y >= First + Count)
            return;
        CIRCLE_ROW& r = Rows[y - First];
        r.LeftMin = std::min(r.LeftMin, x);
        r.LeftMax = std::max(r.LeftMax, x);
    }
    void MarkRight(int64_t y, int64_t x)
    {
        if (y < First || y >= First + Count)
            return;
        CIRCLE_ROW& r = Rows[y - First];
        r.RightMin = std::min(r.RightMin, x);
        r.RightMax = std::max(r.RightMax, x);
    }
};
} // namespace

int MemImgFillBox(MEMIMG* destination, const MEMIMG_RECT* rect, uint32_t color)
{
    if (rect == nullptr)
        return -1;
    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareColor(&draw, destination, color);
    if (prepared <= 0)
        return prepared;
    MEMIMG_RECT clip;
    if (!MemImgDestinationClip(destination, &clip))
        return 0;
    const int left = std::max(rect->Left, clip.Left), right = std::min(rect->Right, clip.Right);
    const int top = std::max(rect->Top, clip.Top), bottom = std::min(rect->Bottom, clip.Bottom);
    if (left >= right || top >= bottom)
        return 0;
    // An opaque colour replaces what is there: a plain fill (the filler bits of X8R8G8B8 set, as
    // every leaf leaves them). The reference leaves keep the blend path.
    const bool replaces = (draw.Key.Mode == 0 || draw.Key.Mode == 1) && draw.Key.Partial == 0;
    if (replaces && !g_MemImg.PlainLeaves)
    {
        const MEMIMG_RECT box = {left, top, right, bottom};
        return MemImgFillRect(destination, &box,
                              draw.DstBytes == 4 ? draw.K.Color | 0xFF000000u : draw.K.Color);
    }
    for (int y = top; y < bottom; ++y)
        DrawRowSpan(draw, destination, clip, y, left, right);
    MemImgTouch(destination);
    return 0;
}

int MemImgDrawLine(MEMIMG* destination, int x1, int y1, int x2, int y2, uint32_t color)
{
    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareColor(&draw, destination, color);
    if (prepared <= 0)
        return prepared;
    MEMIMG_RECT clip;
    if (!MemImgDestinationClip(destination, &clip))
        return 0;
    DrawLineClipped(draw, destination, clip, x1, y1, x2, y2);
    MemImgTouch(destination);
    return 0;
}

int MemImgDrawLines(MEMIMG* destination, const MEMIMG_LINE* lines, int count)
{
    if (lines == nullptr || count < 0)
        return -1;
    for (int i = 0; i < count; ++i)
    {
        const MEMIMG_LINE& l = lines[i];
        if (MemImgDrawLine(destination, l.X1, l.Y1, l.X2, l.Y2, l.Color) < 0)
            return -1;
    }
    return 0;
}

int MemImgDrawCircle(MEMIMG* destination, int x, int y, int radius, uint32_t color, int filled, int x_shift,
                     int y_shift)
{
    MEMIMG_DRAW draw;
    const int prepared = MemImgPrepareColor(&draw, destination, color);
    if (prepared <= 0)
        return prepared;
    if (radius < 0)
        return 0;
    MEMIMG_RECT clip;
    if (!MemImgDestinationClip(destination, &clip))
        return 0;
    const int64_t cx = x, cy = y, r = radius, sx = x_shift ? 1 : 0, sy = y_shift ? 1 : 0;
    // Only the rows inside both the circle and the clip get a record.
    const int64_t first = std::max<int64_t>(cy - r, clip.Top);
    const int64_t end = std::min<int64_t>(cy + r + sy + 1, clip.Bottom);
    if (first >= end || cx + r + sx < clip.Left || cx - r >= clip.Right)
        return 0;
    TaggedBuffer<CIRCLE_ROW> storage(static_cast<size_t>(end - first), __FILE__, __LINE__);
    if (!storage)
        return -1;
    CIRCLE_ROWS rows = {storage.Get(), first, end - first};
    for (int64_t i = 0; i < rows.Count; ++i)
        rows.Rows[i] = {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};

    // Midpoint circle over one octant, mirrored into the others. The lower half is moved down by
    // y_shift and the right half right by x_shift.
    auto mark = [&](int64_t ox, int64_t oy)
    {
        for (int64_t rowY : {cy - oy, cy + oy + sy})
        {
            rows.MarkLeft(rowY, cx - ox);
            rows.MarkRight(rowY, cx + ox + sx);
        }
    };
    int64_t px = 0, py = r, decision = 3 - 2 * r;
    while (px <= py)
    {
        mark(px, py);
        mark(py, px);
        if (decision < 0)
            decision += 4 * px + 6;
        else
        {
            decision += 4 * (px - py) + 10;
            --py;
        }
        ++px;
    }

    for (int64_t i = 0; i < rows.Count; ++i)
    {
        const CIRCLE_ROW& row = rows.Rows[i];
        if (row.LeftMin > row.LeftMax)
            continue;
        const int64_t rowY = rows.First + i;
        if (filled || row.RightMin <= row.LeftMax + 1)
        {
            DrawRowSpan(draw, destination, clip, rowY, row.LeftMin, row.RightMax + 1);
            continue;
        }
        DrawRowSpan(draw, destination, clip, rowY, row.LeftMin, row.LeftMax + 1);
        DrawRowSpan(draw, destination, clip, rowY, row.RightMin, row.RightMax + 1);
    }
    MemImgTouch(destination);
    return 0;
}
