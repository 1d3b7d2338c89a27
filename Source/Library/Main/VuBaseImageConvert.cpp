// VuBaseImageConvert.cpp - ConvertPixels: decides the options and the format pair once per call,
// then runs one loop: a specialised one where it exists, else the plain per-pixel rule. Palette,
// 4-bit and 8-bit channel destinations, and float or 16-bit channels, have their own paths.
// Also BlitRawImage, the clipped whole-image front end.

#include "VuBaseImageConvert.h"

#include <cstring>

using namespace baseimage;

namespace
{

// Float channels count as wide at any size. Integer channels of 32 bits are neither wide nor byte
// channels, and ConvertPixels refuses them.
bool IsWideFormat(const PIXEL_FORMAT* format)
{
    return format->channel_count != 0 && (format->is_float || format->channel_bits == 16);
}

bool IsByteChannels(const PIXEL_FORMAT* format)
{
    return format->channel_count != 0 && !format->is_float && format->channel_bits == 8;
}

// 8-bit channel arrays as the equivalent mask format (channels R, G, B, A from the lowest byte).
void ByteChannelMasks(const PIXEL_FORMAT* channels, PIXEL_FORMAT* masks)
{
    // Red sits in the lowest byte, the same order PackColor uses for channel arrays. A missing
    // channel gets mask 0, so two channels make a 16-bit format with red 0xFF and green 0xFF00.
    int count = channels->channel_count;
    MakeFormatFromMasks(masks, count * 8, 0xFF, count >= 2 ? 0xFF00u : 0u, count >= 3 ? 0xFF0000u : 0u,
                        count >= 4 ? 0xFF000000u : 0u, 0, 0, 0);
}

// The alpha mask is not tested, so layouts with and without alpha both match.
bool IsRgb8888Layout(const PIXEL_FORMAT* format)
{
    return IsMaskFormat(format) && format->bytes_per_pixel == 4 && format->red_mask == 0x00FF0000 &&
           format->green_mask == 0x0000FF00 && format->blue_mask == 0x000000FF;
}

// The offsets are widened before multiplying, so a large image cannot overflow int and a negative
// pitch still works. It needs whole-byte pixels; 4-bit destinations compute their own address.
uint8_t* PixelAt(void* base, int pitch, int x, int y, int bytes)
{
    return static_cast<uint8_t*>(base) + static_cast<intptr_t>(y) * pitch + static_cast<intptr_t>(x) * bytes;
}

const uint8_t* PixelAt(const void* base, int pitch, int x, int y, int bytes)
{
    return static_cast<const uint8_t*>(base) + static_cast<intptr_t>(y) * pitch +
           static_cast<intptr_t>(x) * bytes;
}

// Takes one 8-bit component of an RGB key, in the low byte of key8, to its place in a source
// pixel, so the key can be compared with pixels directly.
uint32_t PlaceKeyChannel(uint32_t key8, uint32_t mask, int shift, int width)
{
    if (width == 0)
        return 0;
    return (ChangeWidth(key8 & 0xFF, 8, width) << shift) & mask;
}

// ---- 8-bit and 4-bit destinations -------------------------------------------------------------------

int ConvertToPaletteFromPalette(const PIXEL_FORMAT* dstFormat, const PIXEL_FORMAT* srcFormat,
                                const CONVERT_RECT& rect, const CONVERT_OPTIONS& options, bool mirror)
{
    // The nearest-colour search runs at most once per source index, not once per pixel. When the
    // palettes are identical or remapping is off, indices pass through unchanged.
    uint8_t map[256];
    bool remap = options.remap_palette &&
                 std::memcmp(dstFormat->palette, srcFormat->palette, sizeof(srcFormat->palette)) != 0;
    for (int i = 0; i < 256; i++)
    {
        if (remap)
        {
            // Palette entries are stored blue first, while PackColor takes red first, hence the
            // reversed order.
            const uint8_t* entry = &srcFormat->palette[i * 4];
            map[i] = static_cast<uint8_t>(PackColor(dstFormat, entry[2], entry[1], entry[0], entry[3]));
        }
        else
        {
            map[i] = static_cast<uint8_t>(i);
        }
    }
    // The key is compared with the source index before mapping, and it applies to mirrored copies
    // too, unlike the skip key in BuildMaskPlan.
    bool skip = options.skip_key != 0;
    uint8_t key = static_cast<uint8_t>(options.key_color);
    // The highest index written becomes the return value, so success here can be any number from 0
    // to 255. Skipped pixels do not count towards it.
    int largest = 0;
    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* src = rect.Src + y * rect.SrcPitch;
        uint8_t* dst = rect.Dst + y * rect.DstPitch;
        // With nothing to change, the row is copied whole, and the second pass only finds the
        // largest index.
        if (!remap && !skip && !mirror)
        {
            std::memcpy(dst, src, static_cast<size_t>(rect.Width));
            for (int x = 0; x < rect.Width; x++)
                largest = src[x] > largest ? src[x] : largest;
            continue;
        }
        for (int x = 0; x < rect.Width; x++)
        {
            uint8_t index = src[x];
            if (skip && index == key)
                continue;
            uint8_t out = map[index];
            // Mirroring reverses the destination column: in a row of 8, source pixel 0 lands in
            // column 7.
            dst[mirror ? rect.Width - 1 - x : x] = out;
            largest = out > largest ? out : largest;
        }
    }
    return largest;
}

// A mask-format source mapped pixel by pixel to the nearest palette entry.
int ConvertToPaletteFromColors(const PIXEL_FORMAT* dstFormat, const PIXEL_FORMAT* srcFormat,
                               const CONVERT_RECT& rect, bool skip, uint32_t skipKey, bool mirror)
{
    int bytes = srcFormat->bytes_per_pixel;
    // Filler bits are masked out of every pixel, so they can neither defeat the key comparison nor
    // the cache. skipKey must be masked the same way, as BuildMaskPlan does.
    uint32_t valueMask =
        srcFormat->red_mask | srcFormat->green_mask | srcFormat->blue_mask | srcFormat->alpha_mask;
    // A one-entry cache: a run of equal pixels costs a single palette search. The flag is needed
    // because 0 is a valid pixel value and could not mark an empty cache.
    bool cached = false;
    uint32_t cachedValue = 0;
    uint8_t cachedIndex = 0;
    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* src = rect.Src + y * rect.SrcPitch;
        uint8_t* dst = rect.Dst + y * rect.DstPitch;
        for (int x = 0; x < rect.Width; x++)
        {
            uint32_t value = ReadPixelValue(src + x * bytes, bytes) & valueMask;
            // A skipped pixel leaves the destination as it was and does not disturb the cache.
            if (skip && value == skipKey)
                continue;
            if (!cached || value != cachedValue)
            {
                int r = 0, g = 0, b = 0, a = 0;
                UnpackColor(srcFormat, value, &r, &g, &b, &a);
                cachedIndex = static_cast<uint8_t>(PackColor(dstFormat, r, g, b, a));
                cachedValue = value;
                cached = true;
            }
            dst[mirror ? rect.Width - 1 - x : x] = cachedIndex;
        }
    }
    return 0;
}

// Only the low 4 bits of each source index are stored. Neither palettes nor key options are
// consulted.
int ConvertTo4Bit(const CONVERT_RECT& rect, int dstX, bool mirror)
{
    // Columns are counted from the byte that holds dstX, so an odd start, halfway through a byte,
    // is refused.
    if (dstX & 1)
        return -1;
    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* src = rect.Src + y * rect.SrcPitch;
        uint8_t* dst = rect.Dst + y * rect.DstPitch; // the byte holding dstX
        for (int x = 0; x < rect.Width; x++)
        {
            int column = mirror ? rect.Width - 1 - x : x;
            uint8_t* byte = dst + column / 2;
            // Even columns use the low half of the byte and odd columns the high half: indices 3
            // and 10 become 0xA3. The other half is read back and kept, so an odd width preserves
            // the neighbouring pixel.
            int shift = (column & 1) ? 4 : 0;
            *byte = static_cast<uint8_t>((*byte & ~(0x0F << shift)) | (src[x] & 0x0F) << shift);
        }
    }
    return 0;
}

// The listed 8-bit channel cases; -1 when the pair is not one of them.
int ConvertByteChannels(const PIXEL_FORMAT* dstFormat, const PIXEL_FORMAT* srcFormat,
                        const CONVERT_RECT& rect, bool mirror)
{
    // Bytes are moved without scaling, and of the options only mirror has an effect here. A result
    // of -1 comes before anything is written, so the caller can still take another route.
    int srcCount = srcFormat->channel_count;
    int dstBytes = dstFormat->bytes_per_pixel;
    enum
    {
        COPY,
        DUPLICATE_TO_TWO,
        SINGLE_TO_FOUR,
        PAIR_TO_FOUR
    } mode;
    // The order of the tests matters little between channel arrays, but the last two cases accept
    // mask destinations. The pair case checks only for four bytes per pixel, not which masks they
    // carry.
    if (IsByteChannels(dstFormat) && dstFormat->channel_count == srcCount)
        mode = COPY;
    else if (IsByteChannels(dstFormat) && srcCount == 1 && dstFormat->channel_count == 2)
        mode = DUPLICATE_TO_TWO;
    else if (srcCount == 1 && IsRgb8888Layout(dstFormat))
        mode = SINGLE_TO_FOUR;
    else if (srcCount == 2 && IsMaskFormat(dstFormat) && dstBytes == 4)
        mode = PAIR_TO_FOUR;
    else
        return -1;

    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* src = rect.Src + y * rect.SrcPitch;
        uint8_t* dst = rect.Dst + y * rect.DstPitch;
        if (mode == COPY && !mirror)
        {
            // Whole rows can be copied only when not mirrored, since mirroring must keep the bytes
            // within each pixel in order.
            std::memcpy(dst, src, static_cast<size_t>(rect.Width) * srcCount);
            continue;
        }
        for (int x = 0; x < rect.Width; x++)
        {
            const uint8_t* s = src + x * srcCount;
            uint8_t* d = dst + (mirror ? rect.Width - 1 - x : x) * dstBytes;
            switch (mode)
            {
                case COPY:
                    std::memcpy(d, s, static_cast<size_t>(srcCount));
                    break;
                case DUPLICATE_TO_TWO:
                    d[0] = d[1] = s[0];
                    break;
                case SINGLE_TO_FOUR:
                    // The single value also goes into the top byte, which the layout test leaves
                    // open as alpha or filler.
                    d[0] = d[1] = d[2] = d[3] = s[0];
                    break;
                case PAIR_TO_FOUR:
                    // The pair is repeated: bytes 10, 20 become 10, 20, 10, 20.
                    d[0] = d[2] = s[0];
                    d[1] = d[3] = s[1];
                    break;
            }
        }
    }
    return 0;
}

// ---- The plan for mask formats ----------------------------------------------------------------------

void PlanChannel(CHANNEL_PLAN* channel, CHANNEL_SOURCE source, uint32_t srcMask, int srcShift, int srcWidth,
                 int dstShift, int dstWidth)
{
    channel->Source = source;
    channel->SrcMask = srcMask;
    channel->SrcShift = static_cast<uint8_t>(srcShift);
    channel->SrcWidth = static_cast<uint8_t>(srcWidth);
    channel->DstShift = static_cast<uint8_t>(dstShift);
    channel->DstWidth = static_cast<uint8_t>(dstWidth);
    // The largest value the destination field can hold: width 5 gives 31 and width 0 gives 0. The
    // 64-bit one keeps a 32-bit width from being an undefined shift.
    channel->DstMax = static_cast<uint32_t>((uint64_t{1} << dstWidth) - 1);
}

} // namespace

namespace baseimage
{

// Turns the formats and options into fixed choices, so the pixel loops need not weigh the options
// again. The plan keeps pointers to the formats it is given, so they must outlive it.
void BuildMaskPlan(CONVERT_PLAN* plan, const PIXEL_FORMAT* dst, const PIXEL_FORMAT* src,
                   const PIXEL_FORMAT* alphaFormat, const CONVERT_OPTIONS& options)
{
    *plan = CONVERT_PLAN{};
    plan->Src = src;
    plan->Dst = dst;
    plan->SrcBytes = src->bytes_per_pixel;
    plan->DstBytes = dst->bytes_per_pixel;
    plan->SrcPalette = IsPaletteFormat(src);
    plan->Mirror = options.mirror != 0;
    // An unknown dither mode is treated as no dithering.
    plan->DitherMode = options.dither_mode == DITHER_ORDERED || options.dither_mode == DITHER_CARRY
                           ? options.dither_mode
                           : DITHER_NONE;
    plan->DstFiller = dst->filler_mask;
    plan->DstHasAlpha = dst->alpha_width != 0;
    bool srcHasAlpha = src->alpha_width != 0;

    // An alpha image matters only if the destination has alpha and the source has none; the
    // source's own alpha takes precedence over it.
    bool useAlphaImage = alphaFormat != nullptr && plan->DstHasAlpha && !srcHasAlpha;
    // The key can produce alpha only when nothing else would: no alpha in the source, no alpha
    // image and no red_as_alpha.
    bool keyToAlpha = options.key_to_alpha && plan->DstHasAlpha && !srcHasAlpha && alphaFormat == nullptr &&
                      !options.red_as_alpha;
    // Mirroring turns key skipping off in the plan.
    plan->SkipKey = options.skip_key && !options.mirror;
    plan->SrcValueMask = src->red_mask | src->green_mask | src->blue_mask | src->alpha_mask;
    plan->KeyRgbMask = src->red_mask | src->green_mask | src->blue_mask;

    uint32_t key = options.key_color;
    // Reads key_color as 0xRRGGBB and rebuilds it in the source's own pixel layout.
    plan->KeyRgbValue = PlaceKeyChannel(key >> 16, src->red_mask, src->red_shift, src->red_width) |
                        PlaceKeyChannel(key >> 8, src->green_mask, src->green_shift, src->green_width) |
                        PlaceKeyChannel(key, src->blue_mask, src->blue_shift, src->blue_width);
    if (keyToAlpha)
    {
        // When the key drives alpha it is a colour, so the converted value is used; for a palette
        // source it is an index in the low byte.
        plan->SkipKeyValue = plan->SrcPalette ? (key & 0xFF) : plan->KeyRgbValue;
    }
    else
    {
        // Otherwise key_color is a raw pixel value, cut to the source pixel size: two bytes keep
        // 0xFFFF. Four bytes are handled apart because shifting 1u by 32 is undefined.
        uint32_t cut = plan->SrcBytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * plan->SrcBytes)) - 1;
        plan->SkipKeyValue = key & cut;
        if (!plan->SrcPalette)
            plan->SkipKeyValue &= plan->SrcValueMask;
    }

    // With alpha_only the three colour channels are written from zero, while alpha still follows
    // the choice below.
    const bool alphaOnly = options.alpha_only != 0;
    PlanChannel(&plan->Channel[0], alphaOnly ? FROM_ZERO : FROM_SOURCE, src->red_mask, src->red_shift,
                src->red_width, dst->red_shift, dst->red_width);
    PlanChannel(&plan->Channel[1], alphaOnly ? FROM_ZERO : FROM_SOURCE, src->green_mask, src->green_shift,
                src->green_width, dst->green_shift, dst->green_width);
    PlanChannel(&plan->Channel[2], alphaOnly ? FROM_ZERO : FROM_SOURCE, src->blue_mask, src->blue_shift,
                src->blue_width, dst->blue_shift, dst->blue_width);

    CHANNEL_SOURCE alphaSource;
    uint32_t alphaMask = src->alpha_mask;
    int alphaShift = src->alpha_shift, alphaWidth = src->alpha_width;
    // The order sets the precedence: red_as_alpha wins over everything, then the key, then the
    // alpha image. If the source has no alpha and none of these applies, alpha is full.
    if (options.red_as_alpha)
        alphaSource = FROM_SOURCE_RED;
    else if (keyToAlpha)
        alphaSource = FROM_KEY;
    else if (useAlphaImage)
    {
        alphaSource = FROM_ALPHA_IMAGE;
        // The alpha image delivers its values in its red channel, so the red mask, shift and width
        // describe where to read them.
        alphaMask = alphaFormat->red_mask;
        alphaShift = alphaFormat->red_shift;
        alphaWidth = alphaFormat->red_width;
    }
    else if (!srcHasAlpha)
        alphaSource = FROM_FULL;
    else
        alphaSource = FROM_SOURCE;
    PlanChannel(&plan->Channel[3], alphaSource, alphaMask, alphaShift, alphaWidth, dst->alpha_shift,
                dst->alpha_width);
    if (useAlphaImage)
    {
        plan->AlphaFormat = alphaFormat;
        plan->AlphaBytes = alphaFormat->bytes_per_pixel;
        plan->AlphaPalette = IsPaletteFormat(alphaFormat);
    }
}

} // namespace baseimage

// right and bottom are exclusive. No image sizes are passed, so the caller must make sure that
// both rectangles lie inside their buffers. Returns -1 on failure and 0 on success, except that a
// palette-to-palette copy returns the largest index written.
int ConvertPixels(void* dst, int dst_pitch, const PIXEL_FORMAT* dst_format, const void* src, int src_pitch,
                  const PIXEL_FORMAT* src_format, const void* alpha, int alpha_pitch,
                  const PIXEL_FORMAT* alpha_format, int dst_x, int dst_y, int left, int top, int right,
                  int bottom, const CONVERT_OPTIONS* options)
{
    if (dst == nullptr || src == nullptr || dst_format == nullptr || src_format == nullptr)
        return -1;
    // An empty rectangle is an error here, whereas BlitRawImage treats one as success.
    if (left >= right || top >= bottom || dst_x < 0 || dst_y < 0 || left < 0 || top < 0)
        return -1;
    if (!IsPlain(dst_format) || !IsPlain(src_format))
        return -1;
    const CONVERT_OPTIONS none{};
    const CONVERT_OPTIONS& opt = options ? *options : none;
    // The alpha image needs both its pixels and its format; with either missing, it is ignored. A
    // complete pair in an unsuitable format fails the call, even if the plan would not have used
    // it.
    if (alpha == nullptr || alpha_format == nullptr)
    {
        alpha = nullptr;
        alpha_format = nullptr;
    }
    else if (!IsMaskFormat(alpha_format) || alpha_format->bytes_per_pixel < 1 ||
             alpha_format->bytes_per_pixel > 4)
    {
        return -1;
    }

    const int width = right - left;
    const int height = bottom - top;
    const int srcBytes = src_format->bytes_per_pixel;
    CONVERT_RECT rect{};
    rect.DstPitch = dst_pitch;
    rect.Src = PixelAt(src, src_pitch, left, top, srcBytes);
    rect.SrcPitch = src_pitch;
    rect.Width = width;
    rect.Height = height;
    rect.DstX = dst_x;
    rect.DstY = dst_y;
    const bool mirror = opt.mirror != 0;

    // 4-bit destinations take 8-bit indices, two to a byte.
    if (dst_format->color_bits == 4 && dst_format->channel_count == 0)
    {
        // The only route to a 4-bit destination is from a palette source.
        if (!IsPaletteFormat(src_format))
            return -1;
        // Two pixels share a byte, so dst_x 6 starts at byte 3. This branch comes before the check
        // for whole-byte pixels below.
        rect.Dst = static_cast<uint8_t*>(dst) + static_cast<intptr_t>(dst_y) * dst_pitch + dst_x / 2;
        return ConvertTo4Bit(rect, dst_x, mirror);
    }
    if (dst_format->bytes_per_pixel < 1 || srcBytes < 1)
        return -1;
    rect.Dst = PixelAt(dst, dst_pitch, dst_x, dst_y, dst_format->bytes_per_pixel);

    // Palette destinations.
    if (IsPaletteFormat(dst_format))
    {
        if (IsPaletteFormat(src_format))
            return ConvertToPaletteFromPalette(dst_format, src_format, rect, opt, mirror);
        // Channel arrays have no route to a palette, so they fail here.
        if (!IsMaskFormat(src_format))
            return -1;
        CONVERT_PLAN plan;
        // The plan is built only for its skip key, which arrives masked to the source's channels
        // and disabled under mirroring.
        BuildMaskPlan(&plan, dst_format, src_format, nullptr, opt);
        return ConvertToPaletteFromColors(dst_format, src_format, rect, plan.SkipKey, plan.SkipKeyValue,
                                          mirror);
    }

    // 8-bit channel arrays: the listed layout pairs, else their mask equivalents.
    PIXEL_FORMAT srcEquivalent, dstEquivalent;
    // A byte source bound for a wide destination keeps its channel format, because ConvertWide
    // handles that pair.
    if (IsByteChannels(src_format) && !IsWideFormat(dst_format))
    {
        int result = ConvertByteChannels(dst_format, src_format, rect, mirror);
        if (result == 0)
            return 0;
        // The equivalents are declared at function level because src_format, dst_format and later
        // the plan point to them until the conversion ends.
        ByteChannelMasks(src_format, &srcEquivalent);
        src_format = &srcEquivalent;
    }
    // This also applies when the source is wide, so ConvertWide then sees a byte destination as a
    // mask format.
    if (IsByteChannels(dst_format))
    {
        ByteChannelMasks(dst_format, &dstEquivalent);
        dst_format = &dstEquivalent;
    }

    // Float and 16-bit channels ignore keys and alpha images.
    if (IsWideFormat(src_format) || IsWideFormat(dst_format))
    {
        if (IsPaletteFormat(src_format) && IsWideFormat(dst_format))
            return -1;
        return ConvertWide(dst_format, src_format, rect, opt);
    }
    if (src_format->channel_count != 0 || dst_format->channel_count != 0)
        return -1; // e.g. 32-bit integer channels

    if (alpha != nullptr)
    {
        // The alpha image is addressed with the source's left and top, so it must line up with the
        // source pixel for pixel.
        rect.Alpha = PixelAt(alpha, alpha_pitch, left, top, alpha_format->bytes_per_pixel);
        rect.AlphaPitch = alpha_pitch;
    }
    CONVERT_PLAN plan;
    BuildMaskPlan(&plan, dst_format, src_format, alpha_format, opt);
    // Drops an alpha image that the plan does not use, so the rectangle and the plan agree.
    if (plan.AlphaFormat == nullptr)
        rect.Alpha = nullptr;
    // ConvertSpecialised returns false when it has no loop for the plan, and the general rule then
    // does the work. ConvertGeneralOnly skips the attempt.
    if (g_BaseImage.ConvertGeneralOnly || !ConvertSpecialised(plan, rect))
        ConvertGeneral(plan, rect);
    return 0;
}

// Returns 0 when the visible part was copied or nothing was visible, and -1 on failure. A null
// src_rect means the whole source.
int BlitRawImage(int dst_x, int dst_y, const int* src_rect, RAW_IMAGE* source, RAW_IMAGE* destination)
{
    if (source == nullptr || destination == nullptr || source->pixels == nullptr ||
        destination->pixels == nullptr)
        return -1;
    // Decompression works on the caller's image itself. It must come first, because size, pitch,
    // pixels and format are read afterwards. It runs even if clipping then leaves nothing to copy.
    if (IsDxt(&source->format) && DecompressBlockImage(source, 1) != 0)
        return -1;
    if (IsDxt(&destination->format) && DecompressBlockImage(destination, 1) != 0)
        return -1;
    // Clipping is done in 64 bits so that sums and differences of extreme int coordinates cannot
    // overflow.
    int64_t left = 0, top = 0, right = source->width, bottom = source->height;
    int64_t x = dst_x, y = dst_y;
    if (src_rect != nullptr)
    {
        left = src_rect[0];
        top = src_rect[1];
        right = src_rect[2];
        bottom = src_rect[3];
    }
    // Clip to the source, then to the destination; negative positions move the rectangle.
    if (left < 0)
    {
        // The part cut off the source also moves the target: left -3 with x 10 becomes left 0 with
        // x 13.
        x -= left;
        left = 0;
    }
    if (top < 0)
    {
        y -= top;
        top = 0;
    }
    right = right < source->width ? right : source->width;
    bottom = bottom < source->height ? bottom : source->height;
    if (x < 0)
    {
        // The reverse case: x -5 with left 0 becomes x 0 with left 5, dropping the five columns
        // outside the destination.
        left -= x;
        x = 0;
    }
    if (y < 0)
    {
        top -= y;
        y = 0;
    }
    // This needs the final left and x, so it follows the steps above. With a destination 100 wide,
    // x 90 and 20 columns to copy, right becomes left + 10. If x lies beyond the edge, right falls
    // below left and the empty test catches it.
    if (x + (right - left) > destination->width)
        right = left + (destination->width - x);
    if (y + (bottom - top) > destination->height)
        bottom = top + (destination->height - y);
    if (left >= right || top >= bottom)
        return 0;
    CONVERT_OPTIONS options{};
    // Remapping keeps the colours right when the two palettes differ; plain index copying would
    // show them through the wrong entries.
    options.remap_palette = 1;
    int result = ConvertPixels(destination->pixels, destination->pitch, &destination->format, source->pixels,
                               source->pitch, &source->format, nullptr, 0, nullptr, static_cast<int>(x),
                               static_cast<int>(y), static_cast<int>(left), static_cast<int>(top),
                               static_cast<int>(right), static_cast<int>(bottom), &options);
    // A palette copy can return a positive index, which is reduced to 0 here.
    return result < 0 ? -1 : 0;
}
