// VuBaseImagePixels.cpp - single pixels and rectangles of raw images: fill, clear, set, get,
// the left-aligned colour of a pixel, the highest palette index, left-right mirroring.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"

#include <algorithm>
#include <cstring>

using namespace baseimage;

namespace
{
// Bounds are left to the callers, which test or clip the coordinates first. The offset is widened
// before multiplying, so a large image does not overflow int: row 40,000 at a pitch of 65,536 lies
// 2,621,440,000 bytes in.
uint8_t* PixelAddress(const RAW_IMAGE* image, int x, int y)
{
    return static_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
           static_cast<intptr_t>(x) * image->format.bytes_per_pixel;
}

// Precondition for addressing single pixels. Block-compressed images fail it because their texels
// have no byte address of their own; mask and channel-array formats both pass.
bool IsUsable(const RAW_IMAGE* image)
{
    return image != nullptr && image->pixels != nullptr && image->width > 0 && image->height > 0 &&
           IsPlain(&image->format) && image->format.bytes_per_pixel > 0;
}

// Clips (x, y, w, h) to the image; false when nothing of it lies inside or it starts past the image.
bool ClipRect(const RAW_IMAGE* image, int* x, int* y, int* w, int* h)
{
    if (*w <= 0 || *h <= 0 || *x >= image->width || *y >= image->height)
        return false;
    // The edges are 64-bit, so x + w cannot overflow however large the width passed in. For x =
    // -3, w = 10 on an image 5 wide, the span -3..7 becomes 0..5, giving x = 0 and w = 5.
    int64_t left = *x, top = *y, right = static_cast<int64_t>(*x) + *w,
            bottom = static_cast<int64_t>(*y) + *h;
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, image->width);
    bottom = std::min<int64_t>(bottom, image->height);
    // Catches rectangles that end before the image begins, such as x = -8 with w = 4; the first
    // test only sees those starting past the right or bottom edge. On false the caller's values
    // are unchanged.
    if (left >= right || top >= bottom)
        return false;
    *x = static_cast<int>(left);
    *y = static_cast<int>(top);
    *w = static_cast<int>(right - left);
    *h = static_cast<int>(bottom - top);
    return true;
}

// The bytes of one pixel of (r, g, b, a) in a channel-array format; false for a layout not handled.
bool EncodeChannels(const PIXEL_FORMAT* format, const int values[4], uint8_t* out)
{
    int count = format->channel_count;
    for (int c = 0; c < count; c++)
    {
        // Out-of-range input saturates here, so each branch below can rely on 0..255.
        int v = std::clamp(values[c], 0, 255);
        if (format->channel_bits == 8 && !format->is_float)
        {
            out[c] = static_cast<uint8_t>(v);
        }
        else if (format->channel_bits == 16)
        {
            // Multiplying by 257 repeats the byte in both halves and maps the full range exactly:
            // 255 gives 65,535 and 128 gives 0x8080. DecodeChannels divides by 257 to get the same
            // byte back.
            uint32_t value = format->is_float ? FloatToHalf(static_cast<float>(v) / 255.0f)
                                              : static_cast<uint32_t>(v) * 257;
            out[2 * c] = static_cast<uint8_t>(value);
            out[2 * c + 1] = static_cast<uint8_t>(value >> 8);
        }
        else if (format->channel_bits == 32 && format->is_float)
        {
            float f = static_cast<float>(v) / 255.0f;
            std::memcpy(out + 4 * c, &f, 4);
        }
        else
        {
            return false;
        }
    }
    return true;
}

// Floats read back as value x 255 truncated, saturated to 0..255 (NaN gives 0).
int FloatToByte(float f)
{
    float scaled = f * 255.0f;
    // Written as a negated comparison so that NaN, which compares false with everything, leaves
    // here with zero and negative values.
    if (!(scaled > 0.0f))
        return 0;
    // Saturating before the cast matters, since converting a float beyond int's range is
    // undefined. Inside the range the fraction is dropped: 0.5 scales to 127.5 and returns 127.
    if (scaled >= 255.0f)
        return 255;
    return static_cast<int>(scaled);
}

// The inverse of EncodeChannels, with channels taken in the order r, g, b, a. Channels the format
// does not have stay 0, alpha included.
bool DecodeChannels(const PIXEL_FORMAT* format, const uint8_t* in, int values[4])
{
    values[0] = values[1] = values[2] = values[3] = 0;
    for (int c = 0; c < format->channel_count; c++)
    {
        if (format->channel_bits == 8 && !format->is_float)
        {
            values[c] = in[c];
        }
        else if (format->channel_bits == 16)
        {
            uint16_t value = static_cast<uint16_t>(in[2 * c] | in[2 * c + 1] << 8);
            values[c] = format->is_float ? FloatToByte(HalfToFloat(value)) : value / 257;
        }
        else if (format->channel_bits == 32 && format->is_float)
        {
            float f;
            std::memcpy(&f, in + 4 * c, 4);
            values[c] = FloatToByte(f);
        }
        else
        {
            return false;
        }
    }
    return true;
}

// The bytes a fill writes: 1-byte palette formats take r as the index.
bool FillBytes(const PIXEL_FORMAT* format, int r, int g, int b, int a, uint8_t* out)
{
    if (format->channel_count != 0)
    {
        const int values[4] = {r, g, b, a};
        return EncodeChannels(format, values, out);
    }
    // Mask pixels are built in a 32-bit value, so wider ones cannot be written from it.
    if (format->bytes_per_pixel > 4)
        return false;
    // A palette index wraps to its low byte instead of saturating like a channel value: r = 300
    // stores index 44.
    uint32_t value =
        IsPaletteFormat(format) ? static_cast<uint32_t>(r) & 0xFF : PackColor(format, r, g, b, a);
    WritePixelValue(out, format->bytes_per_pixel, value);
    return true;
}

// Lets callers of GetRawImagePixel pass null for components they do not need.
void Store(int* out, int value)
{
    if (out != nullptr)
        *out = value;
}
} // namespace

int ClearRawImageRect(RAW_IMAGE* image, int x, int y, int w, int h)
{
    if (!IsUsable(image) || !ClipRect(image, &x, &y, &w, &h))
        return -1;
    // Only the rectangle's own bytes are cleared in each row, so pixels beside it and any row
    // padding keep their contents.
    size_t rowBytes = static_cast<size_t>(w) * image->format.bytes_per_pixel;
    for (int row = 0; row < h; row++)
        std::memset(PixelAddress(image, x, y + row), 0, rowBytes);
    return 0;
}

int FillRawImageRect(RAW_IMAGE* image, int x, int y, int w, int h, int r, int g, int b, int a)
{
    if (!IsUsable(image) || !ClipRect(image, &x, &y, &w, &h))
        return -1;
    // Sixteen bytes hold the largest four-channel pixel, four 32-bit floats. The pixel is encoded
    // before the image is touched, so an unsupported format fails without a partial fill.
    uint8_t pixel[16];
    if (!FillBytes(&image->format, r, g, b, a, pixel))
        return -1;
    const int bytes = image->format.bytes_per_pixel;
    // Fill the first row, then copy it down.
    uint8_t* first = PixelAddress(image, x, y);
    for (int i = 0; i < w; i++)
        std::memcpy(first + static_cast<size_t>(i) * bytes, pixel, static_cast<size_t>(bytes));
    for (int row = 1; row < h; row++)
        std::memcpy(PixelAddress(image, x, y + row), first, static_cast<size_t>(w) * bytes);
    return 0;
}

int FillRawImage(RAW_IMAGE* image, int r, int g, int b, int a)
{
    // Needed here because width and height are read before FillRawImageRect makes its own null
    // check.
    if (image == nullptr)
        return -1;
    return FillRawImageRect(image, 0, 0, image->width, image->height, r, g, b, a);
}

int SetRawImagePixel(RAW_IMAGE* image, int x, int y, int r, int g, int b, int a)
{
    if (image == nullptr || image->pixels == nullptr)
        return -1;
    // A block-compressed image is converted in place to A8R8G8B8 and its old buffer freed, so
    // pointers into pixels taken earlier are no longer valid. This comes before the coordinate
    // test, so even an out-of-range position leaves the image converted.
    if (IsDxt(&image->format) && DecompressBlockImage(image, 1) != 0)
        return -1;
    if (!IsUsable(image) || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    const PIXEL_FORMAT* format = &image->format;
    uint8_t* p = PixelAddress(image, x, y);
    if (format->channel_count != 0)
    {
        const int values[4] = {r, g, b, a};
        uint8_t pixel[16];
        if (!EncodeChannels(format, values, pixel))
            return -1;
        std::memcpy(p, pixel, format->bytes_per_pixel);
        return 0;
    }
    if (format->bytes_per_pixel > 4)
        return -1;
    WritePixelValue(p, format->bytes_per_pixel, PackColor(format, r, g, b, a));
    return 0;
}

int GetRawImagePixel(RAW_IMAGE* image, int x, int y, int* r, int* g, int* b, int* a)
{
    if (image == nullptr || image->pixels == nullptr)
        return -1;
    // Reading also converts a block-compressed image, which is why the image parameter is not
    // const.
    if (IsDxt(&image->format) && DecompressBlockImage(image, 1) != 0)
        return -1;
    if (!IsUsable(image) || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return -1;
    const PIXEL_FORMAT* format = &image->format;
    const uint8_t* p = PixelAddress(image, x, y);
    int values[4];
    if (format->channel_count != 0)
    {
        if (!DecodeChannels(format, p, values))
            return -1;
    }
    else
    {
        if (format->bytes_per_pixel > 4)
            return -1;
        UnpackColor(format, ReadPixelValue(p, format->bytes_per_pixel), &values[0], &values[1], &values[2],
                    &values[3]);
    }
    // Outputs are written only once decoding has succeeded; on -1 the caller's variables are
    // untouched.
    Store(r, values[0]);
    Store(g, values[1]);
    Store(b, values[2]);
    Store(a, values[3]);
    return 0;
}

// Returns 0 for anything it cannot read, which is indistinguishable from a black pixel with zero
// alpha. The image is const, so compressed ones are refused, not converted.
uint32_t GetPixelRgb(const RAW_IMAGE* image, int x, int y)
{
    if (image == nullptr || image->pixels == nullptr || !IsMaskFormat(&image->format))
        return 0;
    const PIXEL_FORMAT* f = &image->format;
    int bytes = f->bytes_per_pixel;
    if (bytes < 2 || bytes > 4 || x < 0 || y < 0 || x >= image->width || y >= image->height)
        return 0;
    uint32_t value = ReadPixelValue(PixelAddress(image, x, y), bytes);
    auto aligned = [value](uint32_t mask, int shift, int width) -> uint32_t
    {
        if (width == 0)
            return 0;
        uint32_t field = (value & mask) >> shift;
        // Fields are shifted to the top of the byte, not scaled: a full 5-bit field of 31 gives
        // 248, not 255, while a 10-bit 1023 drops two bits and gives 255.
        return width <= 8 ? field << (8 - width) : field >> (width - 8);
    };
    uint32_t result = aligned(f->red_mask, f->red_shift, f->red_width) << 16 |
                      aligned(f->green_mask, f->green_shift, f->green_width) << 8 |
                      aligned(f->blue_mask, f->blue_shift, f->blue_width);
    if (f->alpha_width != 0)
        result |= aligned(f->alpha_mask, f->alpha_shift, f->alpha_width) << 24;
    return result;
}

int HighestPaletteIndex(const RAW_IMAGE* image)
{
    if (!IsUsable(image) || !IsMaskFormat(&image->format) || image->format.bytes_per_pixel != 1)
        return -1;
    int highest = 0;
    for (int y = 0; y < image->height; y++)
    {
        const uint8_t* row = PixelAddress(image, 0, y);
        for (int x = 0; x < image->width; x++)
        {
            if (row[x] > highest)
            {
                highest = row[x];
                // No byte can exceed 255, so the scan can stop early.
                if (highest == 255)
                    return 255;
            }
        }
    }
    return highest;
}

int MirrorRawImage(RAW_IMAGE* image)
{
    if (!IsUsable(image))
        return -1;
    const int bytes = image->format.bytes_per_pixel;
    // The swap buffer below holds four bytes.
    if (bytes > 4)
        return -1;
    // Every face and level, so a mirrored cube map or mip chain stays consistent.
    for (int face = 0; face < FaceCount(image); face++)
    {
        for (int level = 0; level < LevelCount(image); level++)
        {
            int64_t offset = RawImageLevelOffset(image, face, level);
            if (offset < 0)
                return -1;
            int width = LevelSide(image->width, level);
            int height = LevelSide(image->height, level);
            // Level 0 may have padded rows, while smaller levels are tightly packed, so the pitch
            // is taken per level.
            int64_t pitch = LevelPitch(image, level);
            uint8_t* base = static_cast<uint8_t*>(image->pixels) + offset;
            for (int y = 0; y < height; y++)
            {
                uint8_t* row = base + y * pitch;
                // The indices meet in the middle, so an odd width keeps its centre pixel: width 5
                // swaps 0 with 4 and 1 with 3. A width of 1 swaps nothing.
                for (int i = 0, j = width - 1; i < j; i++, j--)
                {
                    uint8_t tmp[4];
                    std::memcpy(tmp, row + i * bytes, static_cast<size_t>(bytes));
                    std::memcpy(row + i * bytes, row + j * bytes, static_cast<size_t>(bytes));
                    std::memcpy(row + j * bytes, tmp, static_cast<size_t>(bytes));
                }
            }
        }
    }
    return 0;
}
