// VuBaseImageDxt.cpp - decoding of DXT1-DXT5 (S3TC) blocks into A8R8G8B8.
//
// Levels whose sides are not multiples of 4 end in partial blocks: only the texels inside the
// level are written. Every face and mip level is decoded, keeping the image's layout (each face
// followed by its mip chain).

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"
#include "VuMemory.h"

#include <cstring>

using namespace baseimage;

namespace
{
struct RGB
{
    int r, g, b;
};

RGB Expand565(uint32_t c)
{
    return RGB{static_cast<int>((c >> 11 & 31) * 255 / 31), static_cast<int>((c >> 5 & 63) * 255 / 63),
               static_cast<int>((c & 31) * 255 / 31)};
}

uint32_t Argb(int a, const RGB& c)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(c.r) << 16 |
           static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
}

// The colour half of a block, alpha 255 (0 for the fourth entry of a DXT1 three-colour block).
void DecodeColors(const uint8_t* block, bool allowThreeColor, uint32_t out[16])
{
    uint32_t c0 = static_cast<uint32_t>(block[0] | block[1] << 8);
    uint32_t c1 = static_cast<uint32_t>(block[2] | block[3] << 8);
    RGB e0 = Expand565(c0), e1 = Expand565(c1);
    uint32_t palette[4];
    palette[0] = Argb(255, e0);
    palette[1] = Argb(255, e1);
    if (!allowThreeColor || c0 > c1)
    {
        palette[2] = Argb(255, RGB{(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3});
        palette[3] = Argb(255, RGB{(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3});
    }
    else
    {
        RGB mean{(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
        palette[2] = Argb(255, mean);
        palette[3] = Argb(0, mean);
    }
    uint32_t indices = ReadLe32(block + 4);
    for (int i = 0; i < 16; i++)
        out[i] = palette[indices >> (2 * i) & 3];
}

void ApplyExplicitAlpha(const uint8_t* block, uint32_t out[16])
{
    for (int i = 0; i < 16; i++)
    {
        uint32_t nibble = block[i / 2] >> (4 * (i & 1)) & 0xF;
        out[i] = (out[i] & 0x00FFFFFF) | (nibble * 17) << 24;
    }
}

void ApplyInterpolatedAlpha(const uint8_t* block, uint32_t out[16])
{
    int a0 = block[0], a1 = block[1];
    int alpha[8];
    alpha[0] = a0;
    alpha[1] = a1;
    if (a1 < a0)
    {
        for (int i = 1; i <= 6; i++)
            alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    }
    else
    {
        for (int i = 1; i <= 4; i++)
            alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; i++)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; i++)
        out[i] = (out[i] & 0x00FFFFFF) | static_cast<uint32_t>(alpha[bits >> (3 * i) & 7]) << 24;
}

// Premultiplied blocks: colour divided back by alpha. Colour without alpha has no defined value:
// it becomes black; colour above alpha saturates.
void Unpremultiply(uint32_t out[16])
{
    for (int i = 0; i < 16; i++)
    {
        uint32_t a = out[i] >> 24;
        if (a == 0)
        {
            out[i] = 0;
            continue;
        }
        uint32_t result = a << 24;
        for (int shift = 0; shift <= 16; shift += 8)
        {
            uint32_t c = (out[i] >> shift & 0xFF) * 255 / a;
            result |= (c > 255 ? 255 : c) << shift;
        }
        out[i] = result;
    }
}
} // namespace

int DecodeDxtBlock(int compression, const uint8_t* block, uint32_t* out)
{
    if (block == nullptr || out == nullptr)
        return -1;
    switch (compression)
    {
        case PIXEL_COMPRESSION_DXT1:
            DecodeColors(block, true, out);
            return 0;
        case PIXEL_COMPRESSION_DXT2:
        case PIXEL_COMPRESSION_DXT3:
            DecodeColors(block + 8, false, out);
            ApplyExplicitAlpha(block, out);
            break;
        case PIXEL_COMPRESSION_DXT4:
        case PIXEL_COMPRESSION_DXT5:
            DecodeColors(block + 8, false, out);
            ApplyInterpolatedAlpha(block, out);
            break;
        default:
            return -1;
    }
    if (compression == PIXEL_COMPRESSION_DXT2 || compression == PIXEL_COMPRESSION_DXT4)
        Unpremultiply(out);
    return 0;
}

int DecompressBlockImage(RAW_IMAGE* image, int free_old)
{
    if (image == nullptr || image->pixels == nullptr || !IsDxt(&image->format))
        return -1;
    if (image->width <= 0 || image->height <= 0)
        return -1;
    PIXEL_FORMAT argb{};
    MakeFormatArgb8888(&argb);
    RAW_IMAGE result = *image;
    result.format = argb;
    if (AllocateArgbPixels(&result) != 0)
        return -1;
    uint8_t* pixels = static_cast<uint8_t*>(result.pixels);

    const int compression = image->format.compression;
    const int blockBytes = compression == PIXEL_COMPRESSION_DXT1 ? 8 : 16;
    for (int face = 0; face < FaceCount(image); face++)
    {
        for (int level = 0; level < LevelCount(image); level++)
        {
            const uint8_t* in =
                static_cast<const uint8_t*>(image->pixels) + RawImageLevelOffset(image, face, level);
            uint8_t* outBase = pixels + RawImageLevelOffset(&result, face, level);
            const int width = LevelSide(image->width, level);
            const int height = LevelSide(image->height, level);
            const int64_t outPitch = LevelPitch(&result, level);
            for (int by = 0; by < height; by += 4)
            {
                for (int bx = 0; bx < width; bx += 4)
                {
                    uint32_t texels[16];
                    DecodeDxtBlock(compression, in, texels);
                    in += blockBytes;
                    int rows = height - by < 4 ? height - by : 4;
                    int columns = width - bx < 4 ? width - bx : 4;
                    for (int y = 0; y < rows; y++)
                    {
                        uint8_t* out = outBase + (by + y) * outPitch + static_cast<int64_t>(bx) * 4;
                        for (int x = 0; x < columns; x++)
                            WritePixelValue(out + 4 * x, 4, texels[y * 4 + x]);
                    }
                }
            }
        }
    }
    if (free_old)
        VU_FREE(image->pixels);
    *image = result;
    return 0;
}
