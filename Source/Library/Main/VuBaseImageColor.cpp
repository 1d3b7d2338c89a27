// VuBaseImageColor.cpp - packing and unpacking colours in a pixel format, the screen colour
// value, and half floats.
//
// Channels wider than 8 bits (10-bit DDS formats) are scaled rather than shifted, and channels
// that are absent read as 0 instead of dividing by a zero range.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"

#include <bit>

using namespace baseimage;

namespace
{
// An 8-bit value placed in a channel of the given width and shift.
uint32_t PlaceChannel(int value, int width, int shift)
{
    // Only the low byte of value counts and nothing is clamped: 256 is placed as 0 and -1 as 255.
    uint32_t v = static_cast<uint32_t>(value) & 0xFF;
    if (width <= 0)
        return 0;
    uint32_t field;
    // Up to 8 bits the top bits are kept, so 200 in a 5-bit channel gives 200 >> 3 = 25. A wider
    // channel is scaled so that 255 fills it: with 10 bits, 128 gives 128 * 1023 / 255 = 513. The
    // product is formed in 64 bits because it would overflow 32 for the widest channels.
    if (width <= 8)
        field = v >> (8 - width);
    else
        field = static_cast<uint32_t>(static_cast<uint64_t>(v) * ((uint64_t{1} << width) - 1) / 255);
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift yields 0.
    return shift < 32 ? field << shift : 0;
}

// Linear search by squared distance. Entries are stored as blue, green, red and a fourth byte that
// plays no part in the match. On a tie the lowest index wins, because only a strictly smaller
// distance replaces the best.
int NearestPaletteIndex(const PIXEL_FORMAT* format, int r, int g, int b)
{
    int best = 0;
    int bestDistance = 0x7FFFFFFF;
    for (int i = 0; i < PIXEL_PALETTE_SIZE; i++)
    {
        const uint8_t* entry = &format->palette[i * 4];
        int db = entry[0] - b, dg = entry[1] - g, dr = entry[2] - r;
        int distance = db * db + dg * dg + dr * dr;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
            // Nothing can beat distance 0, so an exact match ends the search.
            if (distance == 0)
                break;
        }
    }
    return best;
}

// Gives the raw field, right-aligned but not yet scaled to 8 bits.
uint32_t FieldOf(uint32_t value, uint32_t mask, int shift)
{
    return shift < 32 ? (value & mask) >> shift : 0;
}

// Lets callers of the unpack functions pass null for components they do not need.
void Store(int* out, int value)
{
    if (out != nullptr)
        *out = value;
}
} // namespace

uint32_t PackArgb(int r, int g, int b, int a)
{
    // Each component is cut to 8 bits so that an out-of-range value cannot spill into its
    // neighbour.
    return (static_cast<uint32_t>(a) & 0xFF) << 24 | (static_cast<uint32_t>(r) & 0xFF) << 16 |
           (static_cast<uint32_t>(g) & 0xFF) << 8 | (static_cast<uint32_t>(b) & 0xFF);
}

// Returns 0 for a format it cannot pack, but 0 is also a valid colour or palette index, so the
// result alone does not reveal a failure.
uint32_t PackColor(const PIXEL_FORMAT* format, int r, int g, int b, int a)
{
    if (format == nullptr || !IsPlain(format))
        return 0;
    if (format->channel_count != 0)
    {
        // 8-bit channel arrays: the channels in byte order R, G, B, A.
        if (format->channel_bits != 8)
            return 0;
        // There are four values to take from, so channel_count must not exceed 4.
        const int values[4] = {r, g, b, a};
        uint32_t value = 0;
        for (int i = 0; i < format->channel_count; i++)
            value |= (static_cast<uint32_t>(values[i]) & 0xFF) << (8 * i);
        return value;
    }
    // For a palette format the result is an index, and alpha is ignored.
    if (IsPaletteFormat(format))
        return static_cast<uint32_t>(NearestPaletteIndex(format, r & 0xFF, g & 0xFF, b & 0xFF));
    // Adding works like OR as long as the masks do not overlap. Filler bits are set to ones. With
    // a 5-bit red at shift 11 and no filler, pure red gives 31 << 11 = 0xF800.
    uint32_t value = PlaceChannel(b, format->blue_width, format->blue_shift) +
                     PlaceChannel(g, format->green_width, format->green_shift) +
                     PlaceChannel(r, format->red_width, format->red_shift) + format->filler_mask;
    if (format->alpha_width > 0)
        value += PlaceChannel(a, format->alpha_width, format->alpha_shift);
    return value;
}

// Reverses PackColor up to the precision lost in narrow channels. On -1 the outputs are left
// untouched.
int UnpackColor(const PIXEL_FORMAT* format, uint32_t value, int* r, int* g, int* b, int* a)
{
    if (format == nullptr || !IsPlain(format))
        return -1;
    if (format->channel_count != 0)
    {
        if (format->channel_bits != 8)
            return -1;
        int values[4] = {0, 0, 0, 0};
        for (int i = 0; i < format->channel_count; i++)
            values[i] = static_cast<int>(value >> (8 * i) & 0xFF);
        Store(r, values[0]);
        Store(g, values[1]);
        Store(b, values[2]);
        Store(a, values[3]);
        return 0;
    }
    if (IsPaletteFormat(format))
    {
        // Bits above the low byte are dropped, which keeps the index within 0 to 255.
        const uint8_t* entry = &format->palette[(value & 0xFF) * 4];
        Store(b, entry[0]);
        Store(g, entry[1]);
        Store(r, entry[2]);
        Store(a, entry[3]);
        return 0;
    }
    Store(r, ScaleTo8(FieldOf(value, format->red_mask, format->red_shift), format->red_width));
    Store(g, ScaleTo8(FieldOf(value, format->green_mask, format->green_shift), format->green_width));
    Store(b, ScaleTo8(FieldOf(value, format->blue_mask, format->blue_shift), format->blue_width));
    Store(a, ScaleTo8(FieldOf(value, format->alpha_mask, format->alpha_shift), format->alpha_width));
    return 0;
}

// ---- Screen colours -------------------------------------------------------------------------------

void SetScreenColorFormat(const PIXEL_FORMAT* format)
{
    // Only the pointer is kept, so the format must stay alive while it is set. Null selects the
    // built-in layout used by the two functions below.
    g_BaseImage.ScreenFormat = format;
}

uint32_t PackScreenColor(int r, int g, int b)
{
    const PIXEL_FORMAT* format = g_BaseImage.ScreenFormat;
    // Without a format the value is 0xAARRGGBB with the top byte forced to 0xFF: (255, 128, 0)
    // gives 0xFFFF8000.
    if (format == nullptr)
        return 0xFF000000u | PackArgb(r, g, b, 0);
    return PackColor(format, r, g, b, 0);
}

int UnpackScreenColor(uint32_t value, int* r, int* g, int* b)
{
    const PIXEL_FORMAT* format = g_BaseImage.ScreenFormat;
    if (format == nullptr)
    {
        Store(r, static_cast<int>(value >> 16 & 0xFF));
        Store(g, static_cast<int>(value >> 8 & 0xFF));
        Store(b, static_cast<int>(value & 0xFF));
        return 0;
    }
    // The null alpha pointer makes Store drop that component.
    return UnpackColor(format, value, r, g, b, nullptr);
}

// ---- Half floats ----------------------------------------------------------------------------------

uint16_t FloatToHalf(float value)
{
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint16_t sign = static_cast<uint16_t>(bits >> 16 & 0x8000);
    int exponent = static_cast<int>(bits >> 23 & 0xFF);
    uint32_t mantissa = bits & 0x7FFFFF;
    // Both zeros give 0, so the sign of negative zero is not kept.
    if ((bits & 0x7FFFFFFF) == 0)
        return 0;
    if (exponent == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0)); // inf, NaN
    if (exponent < 112)
        return 0; // below the half range: flushed to zero
    if (exponent == 112)
        // 2^-15 x 1.m is a half subnormal: the implicit bit moves into the mantissa.
        return static_cast<uint16_t>(sign | ((0x800000 | mantissa) >> 14));
    if (exponent >= 143)
        return static_cast<uint16_t>(sign | 0x7C00); // too large: saturate to infinity
    // Rebiases the exponent from 127 to 15, a difference of 112, and truncates the low 13 mantissa
    // bits without rounding. 1.0f has exponent 127 and gives 15 << 10 = 0x3C00.
    return static_cast<uint16_t>(sign | (exponent - 112) << 10 | mantissa >> 13);
}

float HalfToFloat(uint16_t half)
{
    if (half == 0)
        return 0.0f;
    uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t exponent = half >> 10 & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000 | mantissa << 13);
    if (exponent == 0)
    {
        if (mantissa == 0)
            return std::bit_cast<float>(sign);
        // Subnormal: normalise into a float exponent.
        int shift = std::countl_zero(mantissa) - 21; // moves the leading bit to the implicit place
        // The leading bit is masked off because a normal float implies it. Half 0x0001 has shift
        // 10, so its float exponent becomes 103, which is 2^-24.
        mantissa = (mantissa << shift) & 0x3FF;
        uint32_t floatExponent = static_cast<uint32_t>(113 - shift);
        return std::bit_cast<float>(sign | floatExponent << 23 | mantissa << 13);
    }
    // 0x38000000 is 112 << 23, the bias difference. 0x3C00 << 13 is 0x07800000, and the sum
    // 0x3F800000 is 1.0f.
    return std::bit_cast<float>((sign | static_cast<uint32_t>(half & 0x7FFF) << 13) + 0x38000000);
}
