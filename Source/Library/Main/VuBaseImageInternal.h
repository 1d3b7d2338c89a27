// VuBaseImageInternal.h - helpers shared by the VuBaseImage*.cpp files: little-endian pixel
// access and the geometry of mip chains and cube faces.
#pragma once

#include "VuBaseImage.h"

#include <cstring>

namespace baseimage
{

// Pixel values are little-endian, 1 to 4 bytes.
inline uint32_t ReadPixelValue(const uint8_t* p, int bytes)
{
    switch (bytes)
    {
        case 1:
            return p[0];
        case 2:
            return static_cast<uint32_t>(p[0] | p[1] << 8);
        case 3:
            return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        default:
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
}

inline void WritePixelValue(uint8_t* p, int bytes, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    if (bytes >= 2)
        p[1] = static_cast<uint8_t>(value >> 8);
    if (bytes >= 3)
        p[2] = static_cast<uint8_t>(value >> 16);
    if (bytes >= 4)
        p[3] = static_cast<uint8_t>(value >> 24);
}

inline bool IsPlain(const PIXEL_FORMAT* format)
{
    return format->compression == PIXEL_COMPRESSION_NONE;
}

inline bool IsDxt(const PIXEL_FORMAT* format)
{
    return format->compression >= PIXEL_COMPRESSION_DXT1 && format->compression <= PIXEL_COMPRESSION_DXT5;
}

// Mask formats: the pixel is a value with masks (8-bit ones are palette indices).
inline bool IsMaskFormat(const PIXEL_FORMAT* format)
{
    return IsPlain(format) && format->channel_count == 0;
}

// Palette formats: 8-bit mask formats whose masks describe palette entries, not the pixel.
inline bool IsPaletteFormat(const PIXEL_FORMAT* format)
{
    if (!IsMaskFormat(format) || format->bytes_per_pixel != 1)
        return false;
    uint32_t masks = format->red_mask | format->green_mask | format->blue_mask | format->alpha_mask;
    return masks == 0 || (masks & ~0xFFu) != 0;
}

inline int LevelCount(const RAW_IMAGE* image)
{
    return image->mip_count > 1 ? image->mip_count : 1;
}

inline int FaceCount(const RAW_IMAGE* image)
{
    return image->cube_faces == 6 ? 6 : 1;
}

inline int LevelSide(int side, int level)
{
    int value = level < 31 ? side >> level : 0;
    return value > 0 ? value : 1;
}

// Row length of one level of a plain image.
inline int64_t LevelPitch(const RAW_IMAGE* image, int level)
{
    if (level == 0)
        return image->pitch;
    return static_cast<int64_t>(LevelSide(image->width, level)) * image->format.bytes_per_pixel;
}

// Value scaled from a width-bit field to 8 bits (x 255 / max, truncated); 0 for an absent field.
inline int ScaleTo8(uint32_t value, int width)
{
    if (width <= 0)
        return 0;
    if (width == 8)
        return static_cast<int>(value);
    uint64_t max = (uint64_t{1} << width) - 1;
    return static_cast<int>(static_cast<uint64_t>(value) * 255 / max);
}

// Gives image, a copy of a source already set to A8R8G8B8, a tight pitch and a new buffer for all
// its faces and levels. 0, or -1 (nothing allocated) when the size is out of range.
int AllocateArgbPixels(RAW_IMAGE* image);

} // namespace baseimage
