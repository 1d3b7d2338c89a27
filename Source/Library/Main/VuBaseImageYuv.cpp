// VuBaseImageYuv.cpp - movie frames: six YUV layouts, each converted to A8R8G8B8 rows or split
// into a luma plane and an interleaved U/V plane (U first). Full-range BT.601 in 15-bit fixed
// point. One sampler per layout; the twelve conversions are the two loops over each sampler.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"

using namespace baseimage;

namespace
{
// Each sampler reads Y at a pixel, and U and V of a chroma pair.
struct Yv12
{
    // Pixels 0 and 1 share chroma column 0, pixels 2 and 3 column 1; rows pair up the same way.
    static int ChromaX(int x) { return x >> 1; }
    static int ChromaY(int y) { return y >> 1; }
    static uint8_t Y(const YUV_FRAME& f, int x, int y)
    {
        return f.Plane[0][static_cast<intptr_t>(y) * f.Stride[0] + x];
    }
    // U comes from plane 2 and V from plane 1, because this layout stores the V plane first.
    static uint8_t U(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[2][static_cast<intptr_t>(cy) * f.Stride[2] + cx];
    }
    static uint8_t V(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[1][static_cast<intptr_t>(cy) * f.Stride[1] + cx];
    }
};

// Luma in plane 0, U/V byte pairs in plane 1. The shifts say how many pixels share a pair: <1, 1>
// is a 2 x 2 block, <2, 0> is four pixels of a single row.
template <int ChromaShiftX, int ChromaShiftY> struct SemiPlanar
{
    static int ChromaX(int x) { return x >> ChromaShiftX; }
    static int ChromaY(int y) { return y >> ChromaShiftY; }
    static uint8_t Y(const YUV_FRAME& f, int x, int y)
    {
        return f.Plane[0][static_cast<intptr_t>(y) * f.Stride[0] + x];
    }
    static uint8_t U(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[1][static_cast<intptr_t>(cy) * f.Stride[1] + 2 * cx];
    }
    static uint8_t V(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[1][static_cast<intptr_t>(cy) * f.Stride[1] + 2 * cx + 1];
    }
};
using Nv12 = SemiPlanar<1, 1>;
using Nv11 = SemiPlanar<2, 0>;

// Packed 4:2:2: four bytes per pair of pixels; the offsets of Y0, U, V within them.
template <int Y0, int UOffset, int VOffset> struct Packed
{
    static int ChromaX(int x) { return x >> 1; }
    // Every row carries its own chroma, so only the horizontal position is halved.
    static int ChromaY(int y) { return y; }
    // For Uyvy (Y0 = 1) pixel 3 is in the second group: 1 * 4 + 1 + 2 = byte 7.
    static uint8_t Y(const YUV_FRAME& f, int x, int y)
    {
        // The second luma sample sits two bytes after the first.
        return f.Plane[0][static_cast<intptr_t>(y) * f.Stride[0] + (x >> 1) * 4 + Y0 + (x & 1) * 2];
    }
    // cx counts pixel pairs, not pixels, so it steps four bytes at a time.
    static uint8_t U(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[0][static_cast<intptr_t>(cy) * f.Stride[0] + cx * 4 + UOffset];
    }
    static uint8_t V(const YUV_FRAME& f, int cx, int cy)
    {
        return f.Plane[0][static_cast<intptr_t>(cy) * f.Stride[0] + cx * 4 + VOffset];
    }
};
using Yuy2 = Packed<0, 1, 3>;
using Uyvy = Packed<1, 0, 2>;
using Yvyu = Packed<0, 3, 1>;

// Drops the 15 fraction bits, then clamps. The clamp is needed because strong chroma pushes a
// channel outside 0..255.
inline uint32_t ClampChannel(int32_t value)
{
    value >>= 15;
    return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Writes the frame to the top left of the destination and relies on ConvertYuvFrame for all
// checks. Each pixel takes the chroma sample that covers it, without interpolation between
// neighbours.
template <typename Sampler> int ConvertLoop(const YUV_FRAME& frame, RAW_IMAGE* destination)
{
    for (int y = 0; y < frame.Height; y++)
    {
        uint8_t* row =
            static_cast<uint8_t*>(destination->pixels) + static_cast<intptr_t>(y) * destination->pitch;
        const int cy = Sampler::ChromaY(y);
        for (int x = 0; x < frame.Width; x++)
        {
            const int cx = Sampler::ChromaX(x);
            // 32768 is 1.0 in this fixed point. Luma plus the largest chroma term stays below 16
            // million, so 32 bits are enough.
            int32_t luma = static_cast<int32_t>(Sampler::Y(frame, x, y)) * 32768;
            int32_t u = static_cast<int32_t>(Sampler::U(frame, cx, cy)) - 128;
            int32_t v = static_cast<int32_t>(Sampler::V(frame, cx, cy)) - 128;
            // Example: Y = 128, U = 128, V = 255 gives v = 127. Red is (4194304 + 5834380) >> 15 =
            // 306, clamped to 255; green is 37, blue stays 128, and the pixel is 0xFFFF2580.
            uint32_t r = ClampChannel(luma + 45940 * v);
            uint32_t g = ClampChannel(luma - 11272 * u - 23396 * v);
            uint32_t b = ClampChannel(luma + 58064 * u);
            WritePixelValue(row + 4 * x, 4, 0xFF000000u | r << 16 | g << 8 | b);
        }
    }
    return 0;
}

// Copies samples without any colour arithmetic. Only Width bytes of each luma row are written, so
// padding up to the pitch keeps its contents. SplitYuvFrame has checked the pitches beforehand.
template <typename Sampler>
int SplitLoop(const YUV_FRAME& frame, uint8_t* luma, int lumaPitch, uint8_t* chroma, int chromaPitch)
{
    for (int y = 0; y < frame.Height; y++)
    {
        uint8_t* row = luma + static_cast<intptr_t>(y) * lumaPitch;
        for (int x = 0; x < frame.Width; x++)
            row[x] = Sampler::Y(frame, x, y);
    }
    // The chroma size is rounded up, so a 5 x 5 Yv12 frame yields 3 x 3 pairs and the last column
    // and row keep their colour.
    int chromaWidth = 0, chromaHeight = 0;
    YuvChromaSize(frame.Layout, frame.Width, frame.Height, &chromaWidth, &chromaHeight);
    for (int cy = 0; cy < chromaHeight; cy++)
    {
        uint8_t* row = chroma + static_cast<intptr_t>(cy) * chromaPitch;
        for (int cx = 0; cx < chromaWidth; cx++)
        {
            row[2 * cx] = Sampler::U(frame, cx, cy);
            row[2 * cx + 1] = Sampler::V(frame, cx, cy);
        }
    }
    return 0;
}

// Both loops of one layout, kept together so that a single lookup by layout serves ConvertYuvFrame
// and SplitYuvFrame.
struct YUV_CONVERTERS
{
    int (*Convert)(const YUV_FRAME& frame, RAW_IMAGE* destination);
    int (*Split)(const YUV_FRAME& frame, uint8_t* luma, int lumaPitch, uint8_t* chroma, int chromaPitch);
};

// Filling both pointers from one Sampler keeps them from mixing layouts. The layout is thus chosen
// once per frame rather than per pixel. Table entries must stay in the order of the layout
// constants.
template <typename Sampler> constexpr YUV_CONVERTERS Converters()
{
    return YUV_CONVERTERS{&ConvertLoop<Sampler>, &SplitLoop<Sampler>};
}

// Indexed by layout - YUV_LAYOUT_FIRST.
constexpr YUV_CONVERTERS YUV_TABLE[] = {Converters<Yv12>(), Converters<Nv12>(), Converters<Yuy2>(),
                                        Converters<Uyvy>(), Converters<Yvyu>(), Converters<Nv11>()};

// Also guards the index into YUV_TABLE, so the range and the table must grow together.
bool IsLayout(int layout)
{
    return layout >= YUV_LAYOUT_FIRST && layout <= YUV_LAYOUT_LAST;
}

// Bytes a row of each plane must hold.
bool PlaneRowsFit(const YUV_FRAME& frame)
{
    int chromaWidth = 0, chromaHeight = 0;
    YuvChromaSize(frame.Layout, frame.Width, frame.Height, &chromaWidth, &chromaHeight);
    switch (frame.Layout)
    {
        case YUV_LAYOUT_YV12:
            return frame.Plane[0] && frame.Plane[1] && frame.Plane[2] && frame.Stride[0] >= frame.Width &&
                   frame.Stride[1] >= chromaWidth && frame.Stride[2] >= chromaWidth;
        // Each chroma pair takes two bytes, hence twice the chroma width.
        case YUV_LAYOUT_NV12:
        case YUV_LAYOUT_NV11:
            return frame.Plane[0] && frame.Plane[1] && frame.Stride[0] >= frame.Width &&
                   frame.Stride[1] >= 2 * chromaWidth;
        // Packed rows consist of whole four-byte groups: a width of 5 needs 3 groups, so a stride
        // of 12 and not 10.
        default:
            return frame.Plane[0] && frame.Stride[0] >= 4 * chromaWidth;
    }
}

// The order matters: the pointer and layout are tested before PlaneRowsFit reads them. Only
// pointers and strides are checked; the frame does not record how long its planes are.
bool IsValidFrame(const YUV_FRAME* frame)
{
    return frame != nullptr && IsLayout(frame->Layout) && frame->Width > 0 && frame->Height > 0 &&
           PlaneRowsFit(*frame);
}
} // namespace

// Counts chroma pairs, rounding up so that leftover pixels get one: width 5 gives 3 for NV12 and 2
// for NV11. Either output may be null, and on failure neither is written.
int YuvChromaSize(int layout, int width, int height, int* chroma_width, int* chroma_height)
{
    if (!IsLayout(layout) || width <= 0 || height <= 0)
        return -1;
    int w, h;
    switch (layout)
    {
        case YUV_LAYOUT_YV12:
        case YUV_LAYOUT_NV12:
            w = (width + 1) / 2;
            h = (height + 1) / 2;
            break;
        case YUV_LAYOUT_NV11:
            w = (width + 3) / 4;
            h = height;
            break;
        default:
            w = (width + 1) / 2;
            h = height;
            break;
    }
    if (chroma_width != nullptr)
        *chroma_width = w;
    if (chroma_height != nullptr)
        *chroma_height = h;
    return 0;
}

// Lays out the planes of one contiguous buffer. Nothing is copied, so the buffer must outlive the
// frame; *frame is written only on success.
int DescribeYuvFrame(YUV_FRAME* frame, int layout, const uint8_t* buffer, size_t buffer_size, int width,
                     int height, int stride)
{
    if (frame == nullptr || buffer == nullptr || !IsLayout(layout) || width <= 0 || height <= 0 ||
        stride <= 0)
        return -1;
    int chromaWidth = 0, chromaHeight = 0;
    YuvChromaSize(layout, width, height, &chromaWidth, &chromaHeight);
    YUV_FRAME result{};
    result.Layout = layout;
    result.Width = width;
    result.Height = height;
    // Sizes are computed in 64 bits so that a large stride times height cannot wrap and pass the
    // size check.
    const uint64_t lumaBytes = static_cast<uint64_t>(stride) * height;
    uint64_t needed = lumaBytes;
    result.Plane[0] = buffer;
    result.Stride[0] = stride;
    switch (layout)
    {
        case YUV_LAYOUT_YV12:
        {
            // Stride 640 and height 480 give 307200 luma bytes and 76800 per chroma plane: V
            // starts at 307200, U at 384000, and 460800 bytes are needed.
            uint64_t chromaBytes = static_cast<uint64_t>(stride / 2) * chromaHeight;
            result.Plane[1] = buffer + lumaBytes;
            result.Plane[2] = buffer + lumaBytes + chromaBytes;
            result.Stride[1] = result.Stride[2] = stride / 2;
            needed += 2 * chromaBytes;
            break;
        }
        case YUV_LAYOUT_NV12:
            result.Plane[1] = buffer + lumaBytes;
            // Half as many pairs at two bytes each fill the same stride as luma.
            result.Stride[1] = stride;
            needed += static_cast<uint64_t>(stride) * chromaHeight;
            break;
        case YUV_LAYOUT_NV11:
            result.Plane[1] = buffer + lumaBytes;
            // A quarter as many pairs at two bytes each make half the luma stride, on every row.
            result.Stride[1] = stride / 2;
            needed += static_cast<uint64_t>(stride / 2) * chromaHeight;
            break;
        default:
            break;
    }
    // The row check also catches strides that halve too small: a YV12 width of 5 with stride 5
    // leaves 2 chroma bytes where 3 are needed.
    if (needed > buffer_size || !PlaneRowsFit(result))
        return -1;
    *frame = result;
    return 0;
}

// Accepts only 32-bit pixels with red, green and blue in the places the loop writes them; the
// alpha mask is not tested, and the top byte is always written as 255. A larger destination keeps
// its pixels outside the frame.
int ConvertYuvFrame(const YUV_FRAME* frame, RAW_IMAGE* destination)
{
    if (!IsValidFrame(frame) || destination == nullptr || destination->pixels == nullptr)
        return -1;
    const PIXEL_FORMAT* f = &destination->format;
    if (!IsMaskFormat(f) || f->bytes_per_pixel != 4 || f->red_mask != 0x00FF0000 ||
        f->green_mask != 0x0000FF00 || f->blue_mask != 0x000000FF)
        return -1;
    if (destination->width < frame->Width || destination->height < frame->Height ||
        destination->pitch < static_cast<int64_t>(frame->Width) * 4)
        return -1;
    return YUV_TABLE[frame->Layout - YUV_LAYOUT_FIRST].Convert(*frame, destination);
}

// Only the pitches can be checked here. The caller must provide Height luma rows and as many
// chroma rows as YuvChromaSize reports.
int SplitYuvFrame(const YUV_FRAME* frame, uint8_t* luma, int luma_pitch, uint8_t* chroma, int chroma_pitch)
{
    if (!IsValidFrame(frame) || luma == nullptr || chroma == nullptr || luma_pitch < frame->Width)
        return -1;
    int chromaWidth = 0, chromaHeight = 0;
    YuvChromaSize(frame->Layout, frame->Width, frame->Height, &chromaWidth, &chromaHeight);
    if (chroma_pitch < 2 * chromaWidth)
        return -1;
    return YUV_TABLE[frame->Layout - YUV_LAYOUT_FIRST].Split(*frame, luma, luma_pitch, chroma, chroma_pitch);
}
