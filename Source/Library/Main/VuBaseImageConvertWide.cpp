// VuBaseImageConvertWide.cpp - ConvertPixels for float, half-float and 16-bit integer channels.
// Keys and alpha images do not apply here. A wide source going to an ordinary format is first
// turned into A8R8G8B8 rows, which then take the ordinary rule (dithering included).

#include "VuBaseImageConvert.h"
#include "VuMemory.h"

#include <cstring>

namespace baseimage
{

namespace
{
// One channel: a float, or an integer with its full-scale value.
struct WIDE_VALUE
{
    // Tells which fields hold the value: F when true, V and Max when false. ReadWide leaves the
    // others unset, so test this first.
    bool IsFloat;
    float F;
    uint32_t V;
    // Kept above zero even for an absent channel, because ToFloat and ToU16 divide by it.
    uint32_t Max;
};

// A channel_count of 0 marks the mask formats. Integer channels of 32 bits are not wide either,
// and ConvertWide refuses them.
bool IsWide(const PIXEL_FORMAT* format)
{
    return format->channel_count != 0 && (format->is_float || format->channel_bits == 16);
}

// Fills out in the order red, green, blue, alpha. Wide formats are read channel by channel from
// memory, the others through their masks.
void ReadWide(const PIXEL_FORMAT* format, const uint8_t* pixel, WIDE_VALUE out[4])
{
    if (IsWide(format))
    {
        int count = format->channel_count;
        for (int c = 0; c < 4; c++)
        {
            WIDE_VALUE& v = out[c];
            if (format->is_float)
            {
                v.IsFloat = true;
                // Channels the format lacks read as full scale, here and in the integer branch, so
                // a pixel without alpha comes out opaque.
                if (c >= count)
                    v.F = 1.0f;
                else if (format->channel_bits == 32)
                    std::memcpy(&v.F, pixel + 4 * c, 4);
                else
                    v.F = HalfToFloat(static_cast<uint16_t>(pixel[2 * c] | pixel[2 * c + 1] << 8));
            }
            else
            {
                v.IsFloat = false;
                v.Max = 0xFFFF;
                v.V = c < count ? static_cast<uint32_t>(pixel[2 * c] | pixel[2 * c + 1] << 8) : 0xFFFFu;
            }
        }
        return;
    }
    uint32_t value = ReadPixelValue(pixel, format->bytes_per_pixel);
    const uint32_t masks[4] = {format->red_mask, format->green_mask, format->blue_mask, format->alpha_mask};
    const uint8_t shifts[4] = {format->red_shift, format->green_shift, format->blue_shift,
                               format->alpha_shift};
    for (int c = 0; c < 4; c++)
    {
        WIDE_VALUE& v = out[c];
        v.IsFloat = false;
        if (masks[c] == 0)
        {
            // V equal to Max gives 1.0 in ToFloat and 0xFFFF in ToU16.
            v.V = v.Max = 1; // absent: full scale
            continue;
        }
        v.V = (value & masks[c]) >> shifts[c];
        // The largest value the field can hold: mask 0xF800 with shift 11 gives 31.
        v.Max = masks[c] >> shifts[c];
    }
}

float ToFloat(const WIDE_VALUE& v)
{
    return v.IsFloat ? v.F : static_cast<float>(v.V) / static_cast<float>(v.Max);
}

uint32_t FloatToScale(float f, uint32_t max)
{
    // The order of the tests settles the odd inputs: infinity gives max, while negative values and
    // NaN, which fails both comparisons, fall through to 0. In between the result is truncated, so
    // 0.5 with max 255 gives 127.
    if (f > 1.0f)
        return max;
    if (f > 0.0f)
        return static_cast<uint32_t>(f * static_cast<float>(max));
    return 0;
}

uint32_t ToU16(const WIDE_VALUE& v)
{
    if (v.IsFloat)
        return FloatToScale(v.F, 0xFFFF);
    // The product is taken in 64 bits so that it cannot overflow, and the quotient is truncated:
    // 16 of 31 becomes 33824. A 16-bit channel keeps its value.
    return static_cast<uint32_t>(static_cast<uint64_t>(v.V) * 0xFFFF / v.Max);
}

// The integer case holds only for 16-bit channels; ConvertWide calls this for wide sources alone.
uint32_t To8(const WIDE_VALUE& v)
{
    if (v.IsFloat)
        return FloatToScale(v.F, 255);
    return v.V >> 8; // 16-bit channels: the top byte
}

// Writes only the channels the format has and drops the rest of the four. 32-bit floats are stored
// unclamped, so values outside 0 to 1 survive a float to float conversion.
void WriteWide(const PIXEL_FORMAT* format, uint8_t* pixel, const float floats[4], const uint32_t ints[4])
{
    for (int c = 0; c < format->channel_count; c++)
    {
        if (format->is_float && format->channel_bits == 32)
        {
            std::memcpy(pixel + 4 * c, &floats[c], 4);
        }
        else
        {
            // Half floats and 16-bit integers share one layout, low byte first.
            uint32_t value = format->is_float ? FloatToHalf(floats[c]) : ints[c];
            pixel[2 * c] = static_cast<uint8_t>(value);
            pixel[2 * c + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}
} // namespace

// Returns 0 on success and -1 for a format it does not handle or a failed allocation; both
// failures come before any pixel is written.
int ConvertWide(const PIXEL_FORMAT* dst, const PIXEL_FORMAT* src, const CONVERT_RECT& rect,
                const CONVERT_OPTIONS& options)
{
    const int srcBytes = src->bytes_per_pixel;
    const bool mirror = options.mirror != 0;
    if ((!IsWide(src) && src->channel_count != 0) || (!IsWide(dst) && dst->channel_count != 0))
        return -1; // 32-bit integer channels
    if (IsWide(src) && !IsWide(dst))
    {
        // Through A8R8G8B8 rows; the ordinary rule does the rest.
        PIXEL_FORMAT argb{};
        MakeFormatArgb8888(&argb);
        CONVERT_OPTIONS rowOptions = options;
        // Keys are switched off in a copy, so the caller's other options still reach the plan.
        rowOptions.skip_key = 0;
        rowOptions.key_to_alpha = 0;
        CONVERT_PLAN plan;
        BuildMaskPlan(&plan, dst, &argb, nullptr, rowOptions);
        // One row of A8R8G8B8, reused for each line of the image.
        TaggedBuffer<uint8_t> row(static_cast<size_t>(rect.Width) * 4, __FILE__, __LINE__);
        if (!row)
            return -1;
        for (int y = 0; y < rect.Height; y++)
        {
            const uint8_t* s = rect.Src + y * rect.SrcPitch;
            uint8_t* r = row.Get();
            for (int x = 0; x < rect.Width; x++)
            {
                WIDE_VALUE v[4];
                ReadWide(src, s + x * srcBytes, v);
                // To8 stays within 0 to 255, so the four shifted bytes cannot overlap.
                WritePixelValue(r + 4 * x, 4, To8(v[3]) << 24 | To8(v[0]) << 16 | To8(v[1]) << 8 | To8(v[2]));
            }
            CONVERT_RECT rowRect = rect;
            rowRect.Src = row.Get();
            // The buffer holds a single row and Height is 1, so no pitch is needed.
            rowRect.SrcPitch = 0;
            rowRect.Dst = rect.Dst + y * rect.DstPitch;
            rowRect.Alpha = nullptr;
            rowRect.Height = 1;
            // Keeps the ordered pattern moving down the image; with a fixed DstY each line would
            // use the same row of the matrix.
            rowRect.DstY = rect.DstY + y;
            // ConvertGeneral takes the row when the specialised loops decline it or when
            // ConvertGeneralOnly rules them out.
            if (g_BaseImage.ConvertGeneralOnly || !ConvertSpecialised(plan, rowRect))
                ConvertGeneral(plan, rowRect);
        }
        return 0;
    }

    const int dstBytes = dst->bytes_per_pixel;
    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        for (int x = 0; x < rect.Width; x++)
        {
            WIDE_VALUE v[4];
            ReadWide(src, s + x * srcBytes, v);
            float floats[4];
            uint32_t ints[4];
            for (int c = 0; c < 4; c++)
            {
                // Both forms are prepared because WriteWide picks one by the destination format.
                floats[c] = ToFloat(v[c]);
                ints[c] = ToU16(v[c]);
            }
            // Must come before alpha_only, which clears red: with both options set, alpha still
            // receives the source's red.
            if (options.red_as_alpha)
            {
                floats[3] = floats[0];
                ints[3] = ints[0];
            }
            if (options.alpha_only)
            {
                floats[0] = floats[1] = floats[2] = 0.0f;
                ints[0] = ints[1] = ints[2] = 0;
            }
            WriteWide(dst, d + (mirror ? rect.Width - 1 - x : x) * dstBytes, floats, ints);
        }
    }
    return 0;
}

} // namespace baseimage
