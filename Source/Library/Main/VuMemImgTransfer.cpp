// VuMemImgTransfer.cpp - filling software images from raw images and from each other, and the
// work buffers (premultiplied copy, run table) a whole-image transfer rebuilds.

#include "VuMemImgInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

namespace
{
struct COPY_AREA
{
    int Left, Top, Right, Bottom; // source rectangle
    int DstX, DstY;
};

// Clips like BlitRawImage: negative positions move the rectangle and shrink it; the source
// rectangle stays inside sourceWidth x sourceHeight and the destination inside its image.
bool ClipCopy(int64_t x, int64_t y, int64_t w, int64_t h, int64_t dstX, int64_t dstY, int sourceWidth,
              int sourceHeight, int dstWidth, int dstHeight, COPY_AREA* area)
{
    if (w <= 0 || h <= 0)
        return false;
    int64_t left = x, top = y, right = x + w, bottom = y + h;
    if (left < 0)
    {
        dstX -= left;
        left = 0;
    }
    if (top < 0)
    {
        dstY -= top;
        top = 0;
    }
    right = std::min<int64_t>(right, sourceWidth);
    bottom = std::min<int64_t>(bottom, sourceHeight);
    if (dstX < 0)
    {
        left -= dstX;
        dstX = 0;
    }
    if (dstY < 0)
    {
        top -= dstY;
        dstY = 0;
    }
    right = std::min<int64_t>(right, left + (dstWidth - dstX));
    bottom = std::min<int64_t>(bottom, top + (dstHeight - dstY));
    if (left >= right || top >= bottom)
        return false;
    *area = {static_cast<int>(left),   static_cast<int>(top),  static_cast<int>(right),
             static_cast<int>(bottom), static_cast<int>(dstX), static_cast<int>(dstY)};
    return true;
}

// A raw image with plain pixels: DXT data is decoded into a temporary copy.
class PLAIN_RAW
{
public:
    explicit PLAIN_RAW(const RAW_IMAGE* raw) : Image(raw)
    {
        if (raw != nullptr && raw->format.compression != PIXEL_COMPRESSION_NONE)
        {
            Decoded = *raw;
            Image = DecompressBlockImage(&Decoded, 0) == 0 ? &Decoded : nullptr;
            Owned = Image != nullptr;
        }
    }
    ~PLAIN_RAW()
    {
        if (Owned)
            ReleaseRawImage(&Decoded);
    }
    PLAIN_RAW(const PLAIN_RAW&) = delete;
    PLAIN_RAW& operator=(const PLAIN_RAW&) = delete;
    const RAW_IMAGE* Get() const { return Image; }

private:
    const RAW_IMAGE* Image;
    RAW_IMAGE Decoded{};
    bool Owned = false;
};

bool WholeBase(const MEMIMG* image)
{
    const MEMIMG_BASE* base = image->base;
    return image->pixels == base->pixel_buffer && image->width == base->width &&
           image->height == base->height;
}

// The key as 0x00RRGGBB, which is how the converter takes it when it turns keys into alpha.
uint32_t KeyAsRgb(const MEMIMG_BASE* base)
{
    if (base->pixel_kind == MEMIMG_KIND_32)
        return base->color_key & 0xFFFFFF;
    int r = 0, g = 0, b = 0, a = 0;
    PIXEL_FORMAT format{};
    MakeFormatRgb565(&format);
    UnpackColor(&format, base->color_key & 0xFFFF, &r, &g, &b, &a);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Single-channel images take the source's red channel, through A8R8G8B8 rows.
int TransferChannel(const RAW_IMAGE* raw, MEMIMG* image, const COPY_AREA& a)
{
    PIXEL_FORMAT argb{};
    MakeFormatArgb8888(&argb);
    const int width = a.Right - a.Left;
    TaggedBuffer<uint32_t> row(static_cast<size_t>(width), __FILE__, __LINE__);
    if (!row)
        return -1;
    for (int y = a.Top; y < a.Bottom; ++y)
    {
        if (ConvertPixels(row.Get(), width * 4, &argb, raw->pixels, raw->pitch, &raw->format, nullptr, 0,
                          nullptr, 0, 0, a.Left, y, a.Right, y + 1, nullptr) < 0)
            return -1;
        uint8_t* dst = MemImgRow(image, a.DstY + y - a.Top);
        for (int i = 0; i < width; ++i)
        {
            const uint32_t red = (row.Get()[i] >> 16) & 0xFF;
            if (image->base->pixel_kind == MEMIMG_KIND_8)
                dst[a.DstX + i] = static_cast<uint8_t>(red);
            else
                reinterpret_cast<uint16_t*>(dst)[a.DstX + i] = static_cast<uint16_t>(red * 257);
        }
    }
    return 0;
}

void CopyPalette(const RAW_IMAGE* raw, MEMIMG_BASE* base)
{
    for (int i = 0; i < MEMIMG_PALETTE_ENTRIES; ++i)
    {
        const uint8_t* entry = raw->format.palette + i * 4; // B, G, R, A
        const uint32_t b = entry[0], g = entry[1], r = entry[2];
        base->palette[i] = base->pixel_kind == MEMIMG_KIND_565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                                               : r << 16 | g << 8 | b;
    }
    std::memcpy(base->palette + MEMIMG_PALETTE_ENTRIES, base->palette,
                MEMIMG_PALETTE_ENTRIES * sizeof(uint32_t));
}

uint32_t PremultiplyField(uint32_t value, int shift, uint32_t max, uint32_t alpha)
{
    const uint32_t channel = (value >> shift) & max;
    return (alpha == 255 ? channel : channel * alpha >> 8) << shift;
}

void BuildPremultiplied(MEMIMG* image)
{
    MEMIMG_BASE* base = image->base;
    for (int y = 0; y < base->height; ++y)
    {
        const uint32_t* src =
            reinterpret_cast<const uint32_t*>(base->pixel_buffer + static_cast<intptr_t>(y) * base->pitch);
        uint32_t* dst =
            reinterpret_cast<uint32_t*>(base->premul_buffer + static_cast<intptr_t>(y) * base->pitch);
        for (int x = 0; x < base->width; ++x)
        {
            const uint32_t word = src[x];
            if (base->pixel_kind == MEMIMG_KIND_32)
            {
                const uint32_t alpha = word >> 24;
                dst[x] = (word & 0xFF000000u) | PremultiplyField(word, 16, 0xFF, alpha) |
                         PremultiplyField(word, 8, 0xFF, alpha) | PremultiplyField(word, 0, 0xFF, alpha);
            }
            else
            {
                const uint32_t alpha = (word >> 16) & 0xFF;
                dst[x] = (word & 0xFFFF0000u) | PremultiplyField(word, 11, 0x1F, alpha) |
                         PremultiplyField(word, 5, 0x3F, alpha) | PremultiplyField(word, 0, 0x1F, alpha);
            }
        }
    }
    base->premul_valid = 1;
}

// The run type of pixel x of a row.
int RunType(const MEMIMG_BASE* base, const uint8_t* row, int x)
{
    if (base->is_palette)
        return row[x] == (base->color_key & 0xFF) ? MEMIMG_RUN_SKIP : MEMIMG_RUN_COPY;
    if (base->has_alpha)
    {
        const uint32_t word = reinterpret_cast<const uint32_t*>(row)[x];
        const uint32_t alpha = base->pixel_kind == MEMIMG_KIND_32 ? word >> 24 : (word >> 16) & 0xFF;
        return alpha == 0 ? MEMIMG_RUN_SKIP : alpha == 255 ? MEMIMG_RUN_COPY : MEMIMG_RUN_BLEND;
    }
    if (base->pixel_kind == MEMIMG_KIND_32)
        return ((reinterpret_cast<const uint32_t*>(row)[x] ^ base->color_key) & 0xFFFFFF) == 0
                   ? MEMIMG_RUN_SKIP
                   : MEMIMG_RUN_COPY;
    return reinterpret_cast<const uint16_t*>(row)[x] == (base->color_key & 0xFFFF) ? MEMIMG_RUN_SKIP
                                                                                   : MEMIMG_RUN_COPY;
}

void BuildRunTable(MEMIMG_BASE* base)
{
    uint8_t* out = base->run_table;
    for (int y = 0; y < base->height; ++y)
    {
        const uint8_t* row = base->pixel_buffer + static_cast<intptr_t>(y) * base->pitch;
        int x = 0;
        while (x < base->width)
        {
            const int type = RunType(base, row, x);
            int length = 1;
            while (x + length < base->width && length < MEMIMG_RUN_MAX &&
                   RunType(base, row, x + length) == type)
                ++length;
            *out++ = static_cast<uint8_t>(type | (length - 1));
            x += length;
        }
        *out++ = MEMIMG_RUN_END;
    }
    base->runs_valid = 1;
}

// The copy runs' values gathered after the table, for keyed X8R8G8B8 images (not for alpha images,
// which keep their premultiplied copy, nor for an image without its key, which is not walked;
// 5-6-5 and palette walks measured slower with them: their runs are too few bytes for what a
// skipped line saves to pay for the walk's extra steps). Each run starts at
// the first offset, after the run before, that lies where the run's first column lies in a row
// (modulo a cache line): a walk copying to the same columns then loads as the image would load
// them, never more lines per run, and the gaps it leaves are the transparent runs cut to less
// than a line. Without the memory for them walks read the image itself, as for alpha images.
void BuildRunPixels(MEMIMG_BASE* base)
{
    base->run_pixels_valid = 0;
    if (base->pixel_kind != MEMIMG_KIND_32 || base->is_palette || base->has_alpha || !base->use_color_key)
        return;
    constexpr int bytes = 4;
    if (base->run_rows == nullptr)
    {
        base->run_rows =
            static_cast<uint32_t*>(VU_ALLOC(static_cast<size_t>(base->height) * sizeof(uint32_t)));
        if (base->run_rows == nullptr)
            return;
    }
    // Within a row a gap is never wider than the transparent run it replaces; a row's first run
    // may add up to a line more. Offsets that would not fit the row table leave the walk on the
    // image (only tall images of a few pixels' width come near).
    size_t at = 0;
    const uint8_t* codes = base->run_table;
    for (int y = 0; y < base->height; ++y, ++codes)
    {
        if (at > UINT32_MAX - MEMIMG_RUN_PIXELS_ALIGN - static_cast<size_t>(base->width) * bytes)
            return;
        base->run_rows[y] = static_cast<uint32_t>(at);
        for (int x = 0; *codes != MEMIMG_RUN_END; ++codes)
        {
            const int length = (*codes & 0x3F) + 1;
            if ((*codes & 0xC0) == MEMIMG_RUN_COPY)
                at = MemImgRunPixelsAt(at, x, bytes) + static_cast<size_t>(length) * bytes;
            x += length;
        }
    }
    const size_t size = std::max<size_t>(at, 1);
    if (base->run_pixels_capacity < size)
    {
        FreeTagged(base->run_pixels);
        base->run_pixels_capacity = 0;
        base->run_pixels =
            static_cast<uint8_t*>(AllocTaggedAligned(size, MEMIMG_RUN_PIXELS_ALIGN, __FILE__, __LINE__));
        if (base->run_pixels == nullptr)
            return;
        base->run_pixels_capacity = size;
    }
    codes = base->run_table;
    for (int y = 0; y < base->height; ++y, ++codes)
    {
        const uint8_t* row = base->pixel_buffer + static_cast<intptr_t>(y) * base->pitch;
        at = base->run_rows[y];
        for (int x = 0; *codes != MEMIMG_RUN_END; ++codes)
        {
            const int length = (*codes & 0x3F) + 1;
            if ((*codes & 0xC0) == MEMIMG_RUN_COPY)
            {
                at = MemImgRunPixelsAt(at, x, bytes);
                std::memcpy(base->run_pixels + at, row + static_cast<intptr_t>(x) * bytes,
                            static_cast<size_t>(length) * bytes);
                at += static_cast<size_t>(length) * bytes;
            }
            x += length;
        }
    }
    base->run_pixels_valid = 1;
}

// A format that describes a palette image's entries, for converting it to colour.
void PaletteSourceFormat(const MEMIMG_BASE* base, PIXEL_FORMAT* format)
{
    *format = PIXEL_FORMAT{};
    MakeFormatPalette8(format);
    for (int i = 0; i < MEMIMG_PALETTE_ENTRIES; ++i)
    {
        const uint32_t entry = base->palette[i];
        uint32_t r, g, b;
        if (base->pixel_kind == MEMIMG_KIND_565)
        {
            r = ((entry >> 11) & 0x1F) * 255 / 31;
            g = ((entry >> 5) & 0x3F) * 255 / 63;
            b = (entry & 0x1F) * 255 / 31;
        }
        else
        {
            r = (entry >> 16) & 0xFF;
            g = (entry >> 8) & 0xFF;
            b = entry & 0xFF;
        }
        uint8_t* p = format->palette + i * 4;
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        p[3] = 0xFF;
    }
}
} // namespace

int MemImgRebuildWorkBuffers(MEMIMG* image)
{
    if (!MemImgIsValid(image) || image->base->run_table == nullptr)
        return -1;
    MEMIMG_BASE* base = image->base;
    if (base->has_alpha && base->premul_buffer != nullptr)
        BuildPremultiplied(image);
    BuildRunTable(base);
    BuildRunPixels(base);
    return 0;
}

int MemImgTransferRawImage(const RAW_IMAGE* raw, const RAW_IMAGE* alpha_raw, MEMIMG* image, int x, int y,
                           int w, int h, int dst_x, int dst_y, int key_to_alpha)
{
    if (raw == nullptr || !MemImgIsValid(image))
        return -1;
    PLAIN_RAW source(raw), alpha(alpha_raw);
    if (source.Get() == nullptr || source.Get()->pixels == nullptr ||
        (alpha_raw != nullptr && alpha.Get() == nullptr))
        return LogWrite(u"MEMIMG への転送元の画像を展開できません\n");
    const RAW_IMAGE* src = source.Get();
    const RAW_IMAGE* alphaImage =
        alpha_raw != nullptr && alpha.Get()->pixels != nullptr ? alpha.Get() : nullptr;
    MEMIMG_BASE* base = image->base;

    int sourceWidth = src->width, sourceHeight = src->height;
    if (alphaImage != nullptr)
    {
        sourceWidth = std::min(sourceWidth, alphaImage->width);
        sourceHeight = std::min(sourceHeight, alphaImage->height);
    }
    COPY_AREA a;
    if (!ClipCopy(x, y, w, h, dst_x, dst_y, sourceWidth, sourceHeight, image->width, image->height, &a))
        return 0;

    MemImgTouch(image);
    if (base->pixel_kind >= MEMIMG_KIND_8)
        return TransferChannel(src, image, a);
    if (base->is_palette && (src->format.bytes_per_pixel != 1 || src->format.channel_count != 0))
        return LogWrite(u"パレット MEMIMG にはパレット画像しか転送できません\n");

    CONVERT_OPTIONS options{};
    options.key_to_alpha = key_to_alpha ? 1 : 0;
    options.key_color = key_to_alpha ? KeyAsRgb(base) : base->color_key;
    const int converted = ConvertPixels(image->pixels, base->pitch, base->format, src->pixels, src->pitch,
                                        &src->format, alphaImage != nullptr ? alphaImage->pixels : nullptr,
                                        alphaImage != nullptr ? alphaImage->pitch : 0,
                                        alphaImage != nullptr ? &alphaImage->format : nullptr, a.DstX, a.DstY,
                                        a.Left, a.Top, a.Right, a.Bottom, &options);
    if (converted < 0)
        return LogWrite(u"MEMIMG への画像の変換に失敗しました\n");
    if (base->is_palette)
    {
        base->palette_entries = converted + 1;
        CopyPalette(src, base);
    }
    if (!base->has_alpha)
        base->use_color_key = key_to_alpha ? 1 : 0;

    const bool whole = a.DstX == 0 && a.DstY == 0 && a.Right - a.Left == image->width &&
                       a.Bottom - a.Top == image->height && WholeBase(image);
    if (whole && base->run_table != nullptr)
        MemImgRebuildWorkBuffers(image);
    return 0;
}

int MemImgCopyRect(MEMIMG* destination, const MEMIMG* source, const MEMIMG_RECT* rect, int x, int y)
{
    if (!MemImgIsValid(destination) || !MemImgIsValid(source))
        return -1;
    MEMIMG_RECT r = rect != nullptr ? *rect : MEMIMG_RECT{0, 0, source->width, source->height};
    COPY_AREA a;
    if (!ClipCopy(r.Left, r.Top, int64_t{r.Right} - r.Left, int64_t{r.Bottom} - r.Top, x, y, source->width,
                  source->height, destination->width, destination->height, &a))
        return 0;
    const MEMIMG_BASE* sb = source->base;
    MEMIMG_BASE* db = destination->base;
    const bool sameLayout = sb->format == db->format;
    if (!sameLayout && (sb->pixel_kind >= MEMIMG_KIND_8 || db->pixel_kind >= MEMIMG_KIND_8 || db->is_palette))
        return -1;
    if (sameLayout)
    {
        const int bytes = MemImgBytesPerPixel(source);
        for (int row = a.Top; row < a.Bottom; ++row)
            std::memmove(MemImgRow(destination, a.DstY + row - a.Top) + static_cast<intptr_t>(a.DstX) * bytes,
                         MemImgRow(source, row) + static_cast<intptr_t>(a.Left) * bytes,
                         static_cast<size_t>(a.Right - a.Left) * bytes);
    }
    else
    {
        PIXEL_FORMAT paletteFormat;
        const PIXEL_FORMAT* sourceFormat = sb->format;
        if (sb->is_palette)
        {
            PaletteSourceFormat(sb, &paletteFormat);
            sourceFormat = &paletteFormat;
        }
        if (ConvertPixels(destination->pixels, db->pitch, db->format, source->pixels, sb->pitch, sourceFormat,
                          nullptr, 0, nullptr, a.DstX, a.DstY, a.Left, a.Top, a.Right, a.Bottom, nullptr) < 0)
            return -1;
    }
    MemImgTouch(destination);
    return 0;
}
