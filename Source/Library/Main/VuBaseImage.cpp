// VuBaseImage.cpp - pixel formats and raw images: the standard formats, formats from masks, image
// creation and release, exact data sizes and sub-views.
//
// Data sizes are computed in 64 bits from the true level sides, so a header that names a huge or
// inconsistent image is refused here instead of wrapping into a small allocation.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"
#include "VuMemory.h"

#include <bit>
#include <climits>

using namespace baseimage;

namespace
{
// These four fields decide which kind of format the record is. Palette, palette index limit, masks
// and filler are not touched, so a reused record keeps its old values there until they are set
// separately.
void ClearKind(PIXEL_FORMAT* format)
{
    format->compression = PIXEL_COMPRESSION_NONE;
    format->channel_count = 0;
    format->channel_bits = 0;
    format->is_float = 0;
}

// The three values are stored as given with no check that they agree. A format whose channels use
// every bit passes 0, 0, 0.
void SetFiller(PIXEL_FORMAT* format, int shift, int width, uint32_t mask)
{
    format->filler_shift = static_cast<uint8_t>(shift);
    format->filler_width = static_cast<uint8_t>(width);
    format->filler_mask = mask;
}

// Shift and width of the lowest run of set bits in a mask (0, 0 for an empty one).
void MaskPlace(uint32_t mask, uint8_t* shift, uint8_t* width)
{
    // For an empty mask countr_zero gives 32, and shifting a 32-bit value by 32 is undefined, so
    // this case has to leave early.
    if (mask == 0)
    {
        *shift = 0;
        *width = 0;
        return;
    }
    // Mask 0x07E0 has 5 low zeros, so the shift is 5; moved down it is 0x3F, which gives a width
    // of 6. In a mask with holes such as 0x0F0F only the lowest run counts: shift 0, width 4.
    int low = std::countr_zero(mask);
    *shift = static_cast<uint8_t>(low);
    *width = static_cast<uint8_t>(std::countr_one(mask >> low));
}

// A packed format whose channels are given by their masks; the filler is left to the caller.
void SetPackedChannels(PIXEL_FORMAT* format, int bytesPerPixel, uint32_t redMask, uint32_t greenMask,
                       uint32_t blueMask, uint32_t alphaMask)
{
    ClearKind(format);
    format->bytes_per_pixel = static_cast<uint8_t>(bytesPerPixel);
    format->color_bits = static_cast<uint8_t>(bytesPerPixel * 8);
    format->red_mask = redMask;
    format->green_mask = greenMask;
    format->blue_mask = blueMask;
    format->alpha_mask = alphaMask;
    MaskPlace(redMask, &format->red_shift, &format->red_width);
    MaskPlace(greenMask, &format->green_shift, &format->green_width);
    MaskPlace(blueMask, &format->blue_shift, &format->blue_width);
    MaskPlace(alphaMask, &format->alpha_shift, &format->alpha_width);
}

uint32_t AllBits(int colorBits)
{
    // A shift by 32 would be undefined, so the full mask is written out. For 24 bits the result is
    // 0x00FFFFFF.
    return colorBits >= 32 ? 0xFFFFFFFFu : (1u << colorBits) - 1;
}

bool IsContiguous(uint32_t mask)
{
    if (mask == 0)
        return true;
    // With the run moved down to bit 0, adding 1 carries through it and leaves no common bit: 0x3F
    // & 0x40 is 0. A hole stops the carry: 0x05 & 0x06 is 0x04, so the mask is refused. A full
    // 32-bit mask wraps to 0 and passes.
    uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}
} // namespace

FLOAT_COLOR MakeFloatColor(float r, float g, float b, float a)
{
    return FLOAT_COLOR{r, g, b, a};
}

int MakeFormatPalette8(PIXEL_FORMAT* format)
{
    // The pixel is one byte, yet the masks reach bit 23 because they describe the 32-bit palette
    // entries. Byte 3 of an entry is therefore filler, not alpha.
    SetPackedChannels(format, 1, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    SetFiller(format, 24, 8, 0xFF000000);
    format->max_palette_index = 255;
    return 0;
}

int MakeFormatGrey8(PIXEL_FORMAT* format)
{
    MakeFormatPalette8(format);
    for (int i = 0; i < PIXEL_PALETTE_SIZE; i++)
    {
        // Entries are 4 bytes each, so index 128 starts at byte 512 and holds 128, 128, 128, 0.
        uint8_t* entry = &format->palette[i * 4];
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = 0;
    }
    return 0;
}

int MakeFormatRgb888(PIXEL_FORMAT* format)
{
    SetPackedChannels(format, 3, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    SetFiller(format, 0, 0, 0);
    return 0;
}

int MakeFormatXrgb8888(PIXEL_FORMAT* format)
{
    // The top byte is declared as filler and not as alpha, so the alpha width stays 0 and
    // FormatHasAlpha returns false. This is the one difference from the A8R8G8B8 layout.
    SetPackedChannels(format, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    SetFiller(format, 24, 8, 0xFF000000);
    return 0;
}

int MakeFormatArgb8888(PIXEL_FORMAT* format)
{
    SetPackedChannels(format, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    SetFiller(format, 0, 0, 0);
    return 0;
}

int MakeFormatRgb555(PIXEL_FORMAT* format)
{
    // Three 5-bit channels use 15 of the 16 bits, which leaves bit 15 as a one-bit filler.
    SetPackedChannels(format, 2, 0x7C00, 0x03E0, 0x001F, 0);
    SetFiller(format, 15, 1, 0x8000);
    return 0;
}

int MakeFormatRgb565(PIXEL_FORMAT* format)
{
    SetPackedChannels(format, 2, 0xF800, 0x07E0, 0x001F, 0);
    SetFiller(format, 0, 0, 0);
    return 0;
}

int CheckFormatMasks(int color_bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                     uint32_t alpha_mask)
{
    if (color_bits != 8 && color_bits != 16 && color_bits != 24 && color_bits != 32)
        return -1;
    // 8-bit formats are palettes: their masks describe the 32-bit palette entries.
    uint32_t allowed = color_bits == 8 ? 0xFFFFFFFFu : AllBits(color_bits);
    const uint32_t masks[4] = {red_mask, green_mask, blue_mask, alpha_mask};
    uint32_t seen = 0;
    for (uint32_t mask : masks)
    {
        // The bits taken so far are collected in seen, so an overlap shows up at the second mask
        // that claims a bit: red 0xF800 with green 0x0FE0 share 0x0800 and fail. A zero mask
        // passes all three tests.
        if ((mask & ~allowed) != 0 || !IsContiguous(mask) || (mask & seen) != 0)
            return -1;
        seen |= mask;
    }
    return 0;
}

int MakeFormatFromMasks(PIXEL_FORMAT* format, int color_bits, uint32_t red_mask, uint32_t green_mask,
                        uint32_t blue_mask, uint32_t alpha_mask, int channel_count, int channel_bits,
                        int is_float)
{
    if (format == nullptr)
        return -1;
    *format = PIXEL_FORMAT{};
    // One zero among the two channel arguments is enough to select the mask path below. The record
    // is already cleared here, so any failure from now on leaves it empty and not as the caller
    // had it.
    if (channel_count != 0 && channel_bits != 0)
    {
        if (channel_count < 1 || channel_count > 4)
            return -1;
        if (channel_bits != 8 && channel_bits != 16 && channel_bits != 32)
            return -1;
        if (is_float && channel_bits == 8)
            return -1;
        format->channel_count = static_cast<uint8_t>(channel_count);
        format->channel_bits = static_cast<uint8_t>(channel_bits);
        format->is_float = is_float ? 1 : 0;
        format->bytes_per_pixel = static_cast<uint8_t>(channel_count * channel_bits / 8);
        // The largest layout, 4 channels of 32 bits, gives 128 bits and 16 bytes, so both values
        // fit their 8-bit fields.
        format->color_bits = static_cast<uint8_t>(channel_count * channel_bits);
        return 0;
    }
    if (color_bits != 8 && color_bits != 16 && color_bits != 24 && color_bits != 32)
        return -1;
    SetPackedChannels(format, color_bits / 8, red_mask, green_mask, blue_mask, alpha_mask);
    // Whatever no channel claims becomes filler: the 5-5-5 masks in 16 bits leave 0x8000, which is
    // then placed at shift 15 with width 1.
    format->filler_mask = AllBits(color_bits) & ~(red_mask | green_mask | blue_mask | alpha_mask);
    // The filler bits need not be contiguous; its shift and width describe the lowest run.
    MaskPlace(format->filler_mask, &format->filler_shift, &format->filler_width);
    if (color_bits == 8)
        format->max_palette_index = 255;
    return 0;
}

int RecomputeFillerMask(PIXEL_FORMAT* format)
{
    if (format == nullptr)
        return -1;
    // When the widths add up to the whole pixel there is no room for filler. Only filler_mask is
    // updated here; filler_shift and filler_width keep their values.
    int sum = format->red_width + format->green_width + format->blue_width + format->alpha_width;
    if (sum == format->color_bits)
        format->filler_mask = 0;
    else
        format->filler_mask = AllBits(format->color_bits) & ~(format->red_mask | format->green_mask |
                                                              format->blue_mask | format->alpha_mask);
    return 0;
}

bool IsSameFormat(const PIXEL_FORMAT* a, const PIXEL_FORMAT* b)
{
    // Shifts and widths are not compared because the builders derive them from the masks. Filler
    // and palette are ignored too, and both pointers must be valid.
    return a->compression == b->compression && a->channel_count == b->channel_count &&
           a->channel_bits == b->channel_bits && a->is_float == b->is_float &&
           a->bytes_per_pixel == b->bytes_per_pixel && a->color_bits == b->color_bits &&
           a->red_mask == b->red_mask && a->green_mask == b->green_mask && a->blue_mask == b->blue_mask &&
           a->alpha_mask == b->alpha_mask;
}

bool FormatHasAlpha(const PIXEL_FORMAT* format)
{
    if (IsDxt(format))
        return format->compression != PIXEL_COMPRESSION_DXT1;
    // Channel-array formats built from MakeFormatFromMasks have zero masks and widths, so the
    // channel count must be looked at before alpha_width.
    if (format->channel_count != 0)
        return format->channel_count == 4;
    return format->alpha_width != 0;
}

bool IsFormatArgb8888(const PIXEL_FORMAT* format)
{
    return IsMaskFormat(format) && format->bytes_per_pixel == 4 && format->alpha_mask == 0xFF000000 &&
           format->red_mask == 0x00FF0000 && format->green_mask == 0x0000FF00 &&
           format->blue_mask == 0x000000FF;
}

// ---- Images ---------------------------------------------------------------------------------------

int CreateRawImage(int width, int height, const PIXEL_FORMAT* format, RAW_IMAGE* image)
{
    if (image == nullptr || format == nullptr)
        return -1;
    *image = RAW_IMAGE{};
    // The record was cleared before these checks, so after a failure it holds no pixels and can
    // still be passed to ReleaseRawImage. It also means that pixels it held before are not freed,
    // and that format must not point into the same image.
    if (width <= 0 || height <= 0 || !IsPlain(format) || format->bytes_per_pixel == 0)
        return -1;
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels of 3 bytes are 15 bytes, giving a
    // pitch of 16.
    int64_t pitch = (static_cast<int64_t>(width) * format->bytes_per_pixel + 3) / 4 * 4;
    int64_t size = pitch * height;
    if (pitch > INT32_MAX || size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return -1;
    void* pixels = VU_ALLOC(static_cast<size_t>(size));
    if (pixels == nullptr)
        return -1;
    image->format = *format;
    image->width = width;
    image->height = height;
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = pixels;
    return 0;
}

int CreateRawImageArgb(int width, int height, RAW_IMAGE* image)
{
    // The builder leaves the palette and its index limit alone, so the record has to start
    // cleared.
    PIXEL_FORMAT format{};
    MakeFormatArgb8888(&format);
    return CreateRawImage(width, height, &format, image);
}

int CreateRawImageXrgb(int width, int height, RAW_IMAGE* image)
{
    PIXEL_FORMAT format{};
    MakeFormatXrgb8888(&format);
    return CreateRawImage(width, height, &format, image);
}

// Format, sides, mip_count and cube_faces must be set beforehand, since the size is computed from
// them and covers every face and level. The old pixel pointer is overwritten without being freed,
// so the caller must keep it if it is still needed.
int baseimage::AllocateArgbPixels(RAW_IMAGE* image)
{
    int64_t pitch = static_cast<int64_t>(image->width) * 4;
    if (pitch > INT32_MAX)
        return -1;
    // The pitch has to be stored before RawImageDataSize runs, because level 0 is measured with
    // it.
    image->pitch = static_cast<int32_t>(pitch);
    int64_t size = RawImageDataSize(image);
    if (size <= 0 || size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return -1;
    image->pixels = VU_ALLOC(static_cast<size_t>(size));
    return image->pixels != nullptr ? 0 : -1;
}

int ReleaseRawImage(RAW_IMAGE* image)
{
    if (image == nullptr)
        return -1;
    // Clearing the record afterwards drops the stale pointer, so releasing the same record twice
    // does not free the pixels twice.
    if (image->pixels != nullptr)
        VU_FREE(image->pixels);
    *image = RAW_IMAGE{};
    return 0;
}

// ---- Sizes ----------------------------------------------------------------------------------------

int64_t RawImageLevelSize(const PIXEL_FORMAT* format, int width, int height, int pitch, int level)
{
    if (format == nullptr || width < 0 || height < 0 || level < 0 || level > 31)
        return -1;
    if (width == 0 || height == 0)
        return 0;
    int64_t w = LevelSide(width, level);
    int64_t h = LevelSide(height, level);
    if (IsDxt(format))
    {
        int64_t blockBytes = format->compression == PIXEL_COMPRESSION_DXT1 ? 8 : 16;
        // A partly filled block still takes full space: a 10 x 6 DXT1 level is 3 x 2 blocks of 8
        // bytes, 48 in all, and a 1 x 1 level is one whole block.
        return (w + 3) / 4 * ((h + 3) / 4) * blockBytes;
    }
    if (!IsPlain(format) || format->bytes_per_pixel == 0)
        return -1;
    int64_t row = w * format->bytes_per_pixel;
    // Only level 0 can have padded rows; smaller levels are packed tightly. A 5-pixel-wide 24-bit
    // image may have a pitch of 16, but its level 1 rows are 2 x 3 = 6 bytes. A pitch of 0 means
    // level 0 is packed as well.
    if (level == 0 && pitch != 0)
    {
        if (pitch < row)
            return -1;
        row = pitch;
    }
    // Dividing the limit avoids forming a product that might overflow. The height is at least 1
    // here, so the division is valid.
    if (row > RAW_IMAGE_MAX_DATA_SIZE / h)
        return -1;
    return row * h;
}

int64_t RawImageFormatDataSize(const PIXEL_FORMAT* format, int width, int height, int pitch, int mip_count,
                               int cube_faces)
{
    if (format == nullptr || mip_count < 0 || mip_count > 32)
        return -1;
    int faces;
    if (cube_faces == 0 || cube_faces == 1)
        faces = 1;
    else if (cube_faces == 6)
        faces = 6;
    else
        return -1;
    // Levels past the 1 x 1 one are still counted at that size: 4 x 4 with 5 levels is 16 + 4 + 1
    // + 1 + 1 pixels.
    int levels = mip_count > 1 ? mip_count : 1;
    int64_t chain = 0;
    for (int level = 0; level < levels; level++)
    {
        int64_t size = RawImageLevelSize(format, width, height, pitch, level);
        if (size < 0)
            return -1;
        chain += size;
        // Checking after each level keeps the chain at or below the limit, so the multiplication
        // by up to 6 faces cannot overflow.
        if (chain > RAW_IMAGE_MAX_DATA_SIZE)
            return -1;
    }
    int64_t total = chain * faces;
    return total > RAW_IMAGE_MAX_DATA_SIZE ? -1 : total;
}

int64_t RawImageDataSize(const RAW_IMAGE* image)
{
    if (image == nullptr)
        return -1;
    return RawImageFormatDataSize(&image->format, image->width, image->height, image->pitch, image->mip_count,
                                  image->cube_faces);
}

int64_t RawImageLevelOffset(const RAW_IMAGE* image, int face, int level)
{
    if (image == nullptr || face < 0 || face >= FaceCount(image) || level < 0 || level >= LevelCount(image))
        return -1;
    // Passing 0 faces gives the length of one face's chain, which is the distance between faces.
    // For 4 x 4 pixels of 4 bytes with 3 levels it is 64 + 16 + 4 = 84, so face 2, level 1 starts
    // at 2 x 84 + 64 = 232.
    int64_t chain = RawImageFormatDataSize(&image->format, image->width, image->height, image->pitch,
                                           image->mip_count, 0);
    if (chain < 0)
        return -1;
    int64_t offset = chain * face;
    for (int i = 0; i < level; i++)
        offset += RawImageLevelSize(&image->format, image->width, image->height, image->pitch, i);
    return offset;
}

int RawImageSubView(const RAW_IMAGE* source, int left, int top, int right, int bottom, RAW_IMAGE* view)
{
    if (source == nullptr || view == nullptr || source->pixels == nullptr)
        return -1;
    // The rectangle must be non-empty and lie fully inside the source; it is refused rather than
    // clipped.
    if (left < 0 || left >= right || top < 0 || top >= bottom || right > source->width ||
        bottom > source->height)
        return -1;
    if (!IsPlain(&source->format) || source->mip_count > 1)
        return -1;
    *view = *source;
    view->width = right - left;
    view->height = bottom - top;
    view->cube_faces = 0; // one rectangle of the first face
    // The view keeps the parent's pitch, so its rows step over the pixels outside the rectangle.
    // With pitch 256 and 4-byte pixels, left 10 and top 2 start at 512 + 40 = 552 bytes. The casts
    // widen the products before they are formed on 64-bit builds.
    view->pixels = static_cast<uint8_t*>(source->pixels) + static_cast<intptr_t>(top) * source->pitch +
                   static_cast<intptr_t>(left) * source->format.bytes_per_pixel;
    return 0;
}
