// VuBaseImageScale.cpp - premultiplication and the 2 x 2 down-scale that makes mip levels.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"
#include "VuMemory.h"

using namespace baseimage;

namespace
{
// Converts every face and level of a plain image to A8R8G8B8 in a new buffer.
int ConvertToArgb(RAW_IMAGE* image)
{
    // Working on a copy of the header means that every failing return leaves the caller's image
    // with its old buffer and format.
    RAW_IMAGE result = *image;
    MakeFormatArgb8888(&result.format);
    result.format.max_palette_index = 0;
    if (AllocateArgbPixels(&result) != 0)
        return -1;
    uint8_t* pixels = static_cast<uint8_t*>(result.pixels);
    for (int face = 0; face < FaceCount(image); face++)
    {
        for (int level = 0; level < LevelCount(image); level++)
        {
            // The two offsets are computed separately because the same face and level starts at a
            // different byte in each buffer once the pixel size differs.
            const uint8_t* src =
                static_cast<const uint8_t*>(image->pixels) + RawImageLevelOffset(image, face, level);
            uint8_t* dst = pixels + RawImageLevelOffset(&result, face, level);
            if (ConvertPixels(dst, static_cast<int>(LevelPitch(&result, level)), &result.format, src,
                              static_cast<int>(LevelPitch(image, level)), &image->format, nullptr, 0, nullptr,
                              0, 0, 0, 0, LevelSide(image->width, level), LevelSide(image->height, level),
                              nullptr) < 0)
            {
                VU_FREE(pixels);
                return -1;
            }
        }
    }
    // The old buffer is released only after every level has converted; the image then owns the new
    // one.
    VU_FREE(image->pixels);
    *image = result;
    return 0;
}
} // namespace

// Brings the image to 32-bit ARGB in place, then scales each colour by its alpha. An image without
// alpha returns 0 unchanged. Call it once per image, since nothing records that it ran: colour 200
// with alpha 128 becomes 100, and a second call would make it 50.
int PremultiplyRawImage(RAW_IMAGE* image)
{
    if (image == nullptr || image->pixels == nullptr)
        return -1;
    if (!FormatHasAlpha(&image->format))
        return 0;
    // Blocks must be unpacked first, because the loop below needs four separate bytes for each
    // pixel.
    if (IsDxt(&image->format) && DecompressBlockImage(image, 1) != 0)
        return -1;
    if (!IsFormatArgb8888(&image->format) && ConvertToArgb(image) != 0)
        return -1;
    int64_t size = RawImageDataSize(image);
    if (size < 0)
        return -1;
    // The rows of every level are contiguous apart from level 0's padding, which is premultiplied
    // along with the pixels (harmlessly).
    uint8_t* p = static_cast<uint8_t*>(image->pixels);
    for (int64_t i = 0; i + 4 <= size; i += 4)
    {
        // A8R8G8B8 lies in memory as B, G, R, A, so alpha is the fourth byte. It is not scaled
        // itself; alpha 255 keeps the colour and alpha 0 turns it black.
        uint32_t a = p[i + 3];
        p[i + 0] = static_cast<uint8_t>(p[i + 0] * a / 255);
        p[i + 1] = static_cast<uint8_t>(p[i + 1] * a / 255);
        p[i + 2] = static_cast<uint8_t>(p[i + 2] * a / 255);
    }
    return 0;
}

// Averages each 2 x 2 box of the source rectangle into one destination pixel. Width and height are
// those of the source, so 8 x 2 gives 4 x 1. Buffer sizes are not known here: the caller must make
// sure both rectangles lie inside their buffers.
int HalveImage(const PIXEL_FORMAT* format, void* dst, int dst_pitch, const void* src, int src_pitch,
               int dst_x, int dst_y, int src_x, int src_y, int width, int height)
{
    if (format == nullptr || dst == nullptr || src == nullptr || !IsMaskFormat(format))
        return -1;
    const int bytes = format->bytes_per_pixel;
    if (bytes != 2 && bytes != 4)
        return -1;
    // A side of 1 is allowed so that a mip chain can run down to 1 x 1; other odd sides are
    // refused because the boxes would not cover them.
    if (width <= 0 || height <= 0 || (width != 1 && (width & 1)) || (height != 1 && (height & 1)))
        return -1;
    if (dst_x < 0 || dst_y < 0 || src_x < 0 || src_y < 0)
        return -1;
    const uint32_t masks[4] = {format->red_mask, format->green_mask, format->blue_mask, format->alpha_mask};
    const int shifts[4] = {format->red_shift, format->green_shift, format->blue_shift, format->alpha_shift};
    // A side of 1 gets step 0, so the second read on that axis repeats the same pixel instead of
    // passing the edge.
    const int stepX = width == 1 ? 0 : 1;
    const int stepY = height == 1 ? 0 : 1;
    const int count = (stepX + 1) * (stepY + 1);
    const int outWidth = width == 1 ? 1 : width / 2;
    const int outHeight = height == 1 ? 1 : height / 2;
    auto at = [](const void* base, int pitch, int x, int y, int size)
    {
        return static_cast<const uint8_t*>(base) + static_cast<intptr_t>(y) * pitch +
               static_cast<intptr_t>(x) * size;
    };
    for (int j = 0; j < outHeight; j++)
    {
        for (int i = 0; i < outWidth; i++)
        {
            int sx = src_x + 2 * i, sy = src_y + 2 * j;
            uint32_t pixels[4];
            pixels[0] = ReadPixelValue(at(src, src_pitch, sx, sy, bytes), bytes);
            pixels[1] = ReadPixelValue(at(src, src_pitch, sx + stepX, sy, bytes), bytes);
            pixels[2] = ReadPixelValue(at(src, src_pitch, sx, sy + stepY, bytes), bytes);
            pixels[3] = ReadPixelValue(at(src, src_pitch, sx + stepX, sy + stepY, bytes), bytes);
            // Starting from the filler bits keeps them set in every output pixel.
            uint32_t out = format->filler_mask;
            for (int c = 0; c < 4; c++)
            {
                if (masks[c] == 0)
                    continue;
                // 64 bits hold the sum of four channels of any mask width. The division truncates:
                // 10, 11, 12 and 14 add up to 47 and give 11.
                uint64_t sum = 0;
                // With two distinct pixels, entries 0 and 3 are always the different ones,
                // whichever axis has collapsed; entries 0 and 1 would be the same pixel when the
                // width is 1.
                if (count == 1)
                    sum = (pixels[0] & masks[c]) >> shifts[c];
                else if (count == 2)
                    sum = (static_cast<uint64_t>((pixels[0] & masks[c]) >> shifts[c]) +
                           ((pixels[3] & masks[c]) >> shifts[c])) /
                          2;
                else
                    sum = (static_cast<uint64_t>((pixels[0] & masks[c]) >> shifts[c]) +
                           ((pixels[1] & masks[c]) >> shifts[c]) + ((pixels[2] & masks[c]) >> shifts[c]) +
                           ((pixels[3] & masks[c]) >> shifts[c])) /
                          4;
                out |= (static_cast<uint32_t>(sum) << shifts[c]) & masks[c];
            }
            WritePixelValue(const_cast<uint8_t*>(at(dst, dst_pitch, dst_x + i, dst_y + j, bytes)), bytes,
                            out);
        }
    }
    return 0;
}
