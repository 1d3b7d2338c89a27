// VuBaseImageDxt.cpp - decoding of DXT1-DXT5 (S3TC) blocks into A8R8G8B8.
//
// Each block builds its colour table (and alpha table) once and writes its four rows of four
// texels straight into the image; rows of whole blocks go through the AVX2 loops where the
// processor has them. Levels whose sides are not multiples of 4 end in partial blocks:
// those are decoded aside and only the texels inside the level are copied. Every face and mip
// level is decoded, keeping the image's layout (each face followed by its mip chain).

#include "VuBytes.h"
#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"
#include "VuBaseImageVector.h"
#include "VuMemory.h"

#include <cstring>

using namespace baseimage;

namespace
{
// 5- and 6-bit endpoint channels widened by x 255 / 31 and x 255 / 63.
struct EXPAND_TABLES
{
    uint8_t Five[32];
    uint8_t Six[64];
};

constexpr EXPAND_TABLES MakeExpandTables()
{
    EXPAND_TABLES t{};
    for (int v = 0; v < 32; v++)
        t.Five[v] = static_cast<uint8_t>(v * 255 / 31);
    for (int v = 0; v < 64; v++)
        t.Six[v] = static_cast<uint8_t>(v * 255 / 63);
    return t;
}
constexpr EXPAND_TABLES EXPAND = MakeExpandTables();

inline void StoreRow(uint8_t* out, uint32_t t0, uint32_t t1, uint32_t t2, uint32_t t3)
{
    const uint32_t row[4] = {t0, t1, t2, t3};
    std::memcpy(out, row, 16);
}

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r << 16 | g << 8 | b;
}

// The four colours of a block as 0x00RRGGBB. DXT1 blocks whose first colour is not above the
// second have three colours (*threeColor set): the mean twice, the second of them transparent.
template <bool AllowThreeColor>
inline void ColorTable(const uint8_t* block, uint32_t palette[4], bool* threeColor)
{
    const uint32_t c0 = LoadLe16(block), c1 = LoadLe16(block + 2);
    const uint32_t r0 = EXPAND.Five[c0 >> 11], g0 = EXPAND.Six[c0 >> 5 & 63], b0 = EXPAND.Five[c0 & 31];
    const uint32_t r1 = EXPAND.Five[c1 >> 11], g1 = EXPAND.Six[c1 >> 5 & 63], b1 = EXPAND.Five[c1 & 31];
    palette[0] = Rgb(r0, g0, b0);
    palette[1] = Rgb(r1, g1, b1);
    if (!AllowThreeColor || c0 > c1)
    {
        palette[2] = Rgb((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3);
        palette[3] = Rgb((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3);
        *threeColor = false;
    }
    else
    {
        palette[2] = palette[3] = Rgb((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2);
        *threeColor = true;
    }
}

// The eight alpha values of a DXT4/DXT5 block, each already at bit 24.
inline void AlphaTable(const uint8_t* block, uint32_t alpha[8])
{
    const uint32_t a0 = block[0], a1 = block[1];
    alpha[0] = a0 << 24;
    alpha[1] = a1 << 24;
    if (a1 < a0)
    {
        for (uint32_t i = 1; i <= 6; i++)
            alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7 << 24;
    }
    else
    {
        for (uint32_t i = 1; i <= 4; i++)
            alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5 << 24;
        alpha[6] = 0;
        alpha[7] = 0xFF000000u;
    }
}

// Premultiplied blocks: colour divided back by alpha. Colour without alpha has no defined value:
// it becomes black; colour above alpha saturates.
uint32_t Unpremultiply(uint32_t texel)
{
    const uint32_t a = texel >> 24;
    if (a == 0)
        return 0;
    uint32_t result = a << 24;
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const uint32_t c = (texel >> shift & 0xFF) * 255 / a;
        result |= (c > 255 ? 255 : c) << shift;
    }
    return result;
}

// One block into four rows of out, pitch bytes apart.
template <int Compression> void DecodeBlock(const uint8_t* block, uint8_t* out, intptr_t pitch)
{
    uint32_t palette[4];
    bool threeColor;
    if constexpr (Compression == PIXEL_COMPRESSION_DXT1)
    {
        ColorTable<true>(block, palette, &threeColor);
        palette[0] |= 0xFF000000u;
        palette[1] |= 0xFF000000u;
        palette[2] |= 0xFF000000u;
        palette[3] |= threeColor ? 0u : 0xFF000000u;
        uint32_t indices = LoadLe32(block + 4);
        for (int y = 0; y < 4; y++, indices >>= 8, out += pitch)
            StoreRow(out, palette[indices & 3], palette[indices >> 2 & 3], palette[indices >> 4 & 3],
                     palette[indices >> 6 & 3]);
    }
    else if constexpr (Compression == PIXEL_COMPRESSION_DXT3)
    {
        ColorTable<false>(block + 8, palette, &threeColor);
        uint32_t indices = LoadLe32(block + 12);
        for (int y = 0; y < 4; y++, indices >>= 8, out += pitch)
        {
            const uint32_t a = LoadLe16(block + 2 * y);
            StoreRow(out, palette[indices & 3] | (a & 0xF) * 17 << 24,
                     palette[indices >> 2 & 3] | (a >> 4 & 0xF) * 17 << 24,
                     palette[indices >> 4 & 3] | (a >> 8 & 0xF) * 17 << 24,
                     palette[indices >> 6 & 3] | (a >> 12) * 17 << 24);
        }
    }
    else if constexpr (Compression == PIXEL_COMPRESSION_DXT5)
    {
        ColorTable<false>(block + 8, palette, &threeColor);
        uint32_t alpha[8];
        AlphaTable(block, alpha);
        uint32_t indices = LoadLe32(block + 12);
        uint64_t codes = LoadLe64(block) >> 16; // sixteen 3-bit codes
        for (int y = 0; y < 4; y++, indices >>= 8, codes >>= 12, out += pitch)
            StoreRow(out, palette[indices & 3] | alpha[codes & 7],
                     palette[indices >> 2 & 3] | alpha[codes >> 3 & 7],
                     palette[indices >> 4 & 3] | alpha[codes >> 6 & 7],
                     palette[indices >> 6 & 3] | alpha[codes >> 9 & 7]);
    }
    else
    {
        // DXT2 and DXT4: their straight counterparts, then divided back row by row.
        constexpr int straight =
            Compression == PIXEL_COMPRESSION_DXT2 ? PIXEL_COMPRESSION_DXT3 : PIXEL_COMPRESSION_DXT5;
        DecodeBlock<straight>(block, out, pitch);
        for (int y = 0; y < 4; y++, out += pitch)
        {
            uint32_t row[4];
            std::memcpy(row, out, 16);
            for (uint32_t& texel : row)
                texel = Unpremultiply(texel);
            std::memcpy(out, row, 16);
        }
    }
}

// The vector loops for a row of whole blocks, null when there are none. DXT2 and DXT4 take the
// loops of their straight counterparts and are divided back afterwards.
template <int Compression> DXT_BLOCK_ROW VectorBlockRow()
{
    if (!UseAvx2Loops())
        return nullptr;
    if constexpr (Compression == PIXEL_COMPRESSION_DXT1)
        return g_DxtRowsAvx2.Dxt1;
    else if constexpr (Compression == PIXEL_COMPRESSION_DXT2 || Compression == PIXEL_COMPRESSION_DXT3)
        return g_DxtRowsAvx2.Dxt3;
    else
        return g_DxtRowsAvx2.Dxt5;
}

template <int Compression>
void DecodeLevel(const uint8_t* in, int width, int height, uint8_t* out, intptr_t pitch)
{
    constexpr int blockBytes = Compression == PIXEL_COMPRESSION_DXT1 ? 8 : 16;
    constexpr bool premultiplied =
        Compression == PIXEL_COMPRESSION_DXT2 || Compression == PIXEL_COMPRESSION_DXT4;
    const DXT_BLOCK_ROW vector = VectorBlockRow<Compression>();
    const int fullColumns = width / 4;
    for (int by = 0; by < height; by += 4)
    {
        uint8_t* row = out + by * pitch;
        const int rows = height - by < 4 ? height - by : 4;
        if (rows == 4 && vector != nullptr && fullColumns > 0)
        {
            vector(in, fullColumns, row, pitch);
            in += fullColumns * blockBytes;
            if constexpr (premultiplied)
            {
                for (int y = 0; y < 4; y++)
                {
                    uint8_t* texels = row + y * pitch;
                    for (int x = 0; x < fullColumns * 4; x++)
                    {
                        uint32_t texel;
                        std::memcpy(&texel, texels + 4 * x, 4);
                        texel = Unpremultiply(texel);
                        std::memcpy(texels + 4 * x, &texel, 4);
                    }
                }
            }
        }
        else if (rows == 4)
        {
            for (int bx = 0; bx < fullColumns; bx++, in += blockBytes)
                DecodeBlock<Compression>(in, row + 16 * bx, pitch);
        }
        // Blocks that reach past the level: decoded aside, the inside copied.
        for (int bx = rows == 4 ? fullColumns * 4 : 0; bx < width; bx += 4, in += blockBytes)
        {
            uint8_t texels[64];
            DecodeBlock<Compression>(in, texels, 16);
            const size_t bytes = static_cast<size_t>(width - bx < 4 ? width - bx : 4) * 4;
            for (int y = 0; y < rows; y++)
                std::memcpy(row + y * pitch + bx * 4, texels + 16 * y, bytes);
        }
    }
}
} // namespace

int DecodeDxtBlock(int compression, const uint8_t* block, uint32_t* out)
{
    if (block == nullptr || out == nullptr)
        return -1;
    uint8_t* texels = reinterpret_cast<uint8_t*>(out);
    switch (compression)
    {
        case PIXEL_COMPRESSION_DXT1:
            DecodeBlock<PIXEL_COMPRESSION_DXT1>(block, texels, 16);
            return 0;
        case PIXEL_COMPRESSION_DXT2:
            DecodeBlock<PIXEL_COMPRESSION_DXT2>(block, texels, 16);
            return 0;
        case PIXEL_COMPRESSION_DXT3:
            DecodeBlock<PIXEL_COMPRESSION_DXT3>(block, texels, 16);
            return 0;
        case PIXEL_COMPRESSION_DXT4:
            DecodeBlock<PIXEL_COMPRESSION_DXT4>(block, texels, 16);
            return 0;
        case PIXEL_COMPRESSION_DXT5:
            DecodeBlock<PIXEL_COMPRESSION_DXT5>(block, texels, 16);
            return 0;
        default:
            return -1;
    }
}

int DecodeDxtLevel(int compression, const void* blocks, int width, int height, void* dst, int dst_pitch)
{
    if (blocks == nullptr || dst == nullptr || width <= 0 || height <= 0 ||
        dst_pitch < static_cast<int64_t>(width) * 4)
        return -1;
    const uint8_t* in = static_cast<const uint8_t*>(blocks);
    uint8_t* out = static_cast<uint8_t*>(dst);
    switch (compression)
    {
        case PIXEL_COMPRESSION_DXT1:
            DecodeLevel<PIXEL_COMPRESSION_DXT1>(in, width, height, out, dst_pitch);
            return 0;
        case PIXEL_COMPRESSION_DXT2:
            DecodeLevel<PIXEL_COMPRESSION_DXT2>(in, width, height, out, dst_pitch);
            return 0;
        case PIXEL_COMPRESSION_DXT3:
            DecodeLevel<PIXEL_COMPRESSION_DXT3>(in, width, height, out, dst_pitch);
            return 0;
        case PIXEL_COMPRESSION_DXT4:
            DecodeLevel<PIXEL_COMPRESSION_DXT4>(in, width, height, out, dst_pitch);
            return 0;
        case PIXEL_COMPRESSION_DXT5:
            DecodeLevel<PIXEL_COMPRESSION_DXT5>(in, width, height, out, dst_pitch);
            return 0;
        default:
            return -1;
    }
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
    for (int face = 0; face < FaceCount(image); face++)
    {
        for (int level = 0; level < LevelCount(image); level++)
        {
            const uint8_t* in =
                static_cast<const uint8_t*>(image->pixels) + RawImageLevelOffset(image, face, level);
            DecodeDxtLevel(image->format.compression, in, LevelSide(image->width, level),
                           LevelSide(image->height, level),
                           pixels + RawImageLevelOffset(&result, face, level),
                           static_cast<int>(LevelPitch(&result, level)));
        }
    }
    if (free_old)
        VU_FREE(image->pixels);
    *image = result;
    return 0;
}
