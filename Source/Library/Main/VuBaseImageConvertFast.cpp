// VuBaseImageConvertFast.cpp - the specialised loops of ConvertPixels. Each one is chosen only
// where it gives exactly the pixels of the per-pixel rule (the tests hold them to it):
//   - identical layouts: row copies, or copies that set the filler bits; with the key skip;
//   - the 8-bit-channel 24- and 32-bit layouts among themselves (alpha forced, R/B swapped);
//   - 5-6-5 and 5-5-5 to each other, to and from the 24- and 32-bit layouts;
//   - any other pair of narrow channels through per-channel tables.
// The loops are plain, branch-free per pixel, so the compiler unrolls and vectorises them. Rows
// between 16-bit and 32-bit pixels, and between 24-bit and 32-bit ones, go through the vector
// loops of VuBaseImageVector.h first; the scalar loop finishes each row.

#include "VuBytes.h"
#include "VuBaseImageConvert.h"
#include "VuBaseImageVector.h"

#include <cstring>

namespace baseimage
{

namespace
{

// Converts a rectangle of pixels with loops fitted to particular pairs of layouts.
// ConvertSpecialised, at the end, turns away plans these loops can't express, then tries a
// same-layout copy, the 24- and 32-bit loops, the 5-6-5 and 5-5-5 loops, and last the per-channel
// tables. Each Try function settles its conditions from the plan before its first store, so a
// false result leaves the destination untouched and the next candidate can run. Bits that don't
// depend on the source pixel, such as filler or full alpha, are gathered into one constant before
// the loop starts.
inline void Store32(uint8_t* p, uint32_t v)
{
    // Pixels of a 24-bit row start at multiples of three bytes, so p is often unaligned; memcpy is
    // defined for any alignment, where a store through a cast pointer is not.
    std::memcpy(p, &v, 4);
}

inline void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// True when the source mask is one unbroken run of bits exactly where the destination field lies.
// A mask with a gap can't equal DstMax shifted into place, so such a channel is kept out of the
// copy loops, whose keep mask is built from those same shifted runs.
bool IsContiguousChannel(const CHANNEL_PLAN& c)
{
    return c.SrcMask == (c.DstMax << c.DstShift);
}

// ---- Identical layouts ----------------------------------------------------------------------------

void CopyIdentical(const CONVERT_PLAN& plan, const CONVERT_RECT& rect, uint32_t keep)
{
    const int bytes = plan.DstBytes;
    const uint32_t filler = plan.DstFiller;
    // The bits a pixel of this size really has, for example 0xFFFF for two bytes. Four bytes need
    // their own case because shifting a 32-bit value by 32 is undefined.
    const uint32_t all = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    const int width = rect.Width, height = rect.Height;
    const size_t rowBytes = static_cast<size_t>(width) * bytes;
    for (int y = 0; y < height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        if (plan.SkipKey)
        {
            // The key is compared under the channel masks, so differing filler bits don't stop a
            // match. A matching pixel is not written at all and the destination keeps what it had,
            // which is why this path can't copy whole rows.
            const uint32_t key = plan.SkipKeyValue, valueMask = plan.SrcValueMask;
            for (int x = 0; x < width; x++)
            {
                uint32_t v = ReadPixelValue(s + x * bytes, bytes);
                if ((v & valueMask) != key)
                    WritePixelValue(d + x * bytes, bytes, (v & keep) | filler);
            }
            continue;
        }
        // When the channels cover the whole pixel and no filler is set, masking and filling would
        // change nothing, so the row can move as raw bytes.
        if ((keep & all) == all && filler == 0)
        {
            // memmove rather than memcpy, so a source row may overlap its own destination row.
            std::memmove(d, s, rowBytes);
            continue;
        }
        if (bytes == 4)
        {
            for (int x = 0; x < width; x++)
                Store32(d + 4 * x, (LoadLe32(s + 4 * x) & keep) | filler);
        }
        else if (bytes == 2)
        {
            for (int x = 0; x < width; x++)
                Store16(d + 2 * x, static_cast<uint16_t>((LoadLe16(s + 2 * x) & keep) | filler));
        }
        else
        {
            for (int x = 0; x < width; x++)
                WritePixelValue(d + x * bytes, bytes, (ReadPixelValue(s + x * bytes, bytes) & keep) | filler);
        }
    }
}

// ---- 8-bit channels in 24- and 32-bit pixels ----------------------------------------------------------

enum BYTE_LAYOUT_OP
{
    OP_32_TO_32, // (v & keep) | constant
    OP_32_SWAP,  // R and B exchanged, then (v & keep) | constant
    OP_24_TO_32,
    OP_32_TO_24,
};

// Op is a template argument, so each instance holds just one of the four row loops and no
// per-pixel choice. keep matters to the two 32-to-32 operations; the 24-to-32 one has no top byte
// to keep and takes it from constant.
template <BYTE_LAYOUT_OP Op> void ByteLayoutLoop(const CONVERT_RECT& rect, uint32_t keep, uint32_t constant)
{
    const int w = rect.Width, height = rect.Height;
    // Fetched once for the rectangle. The 24-bit entries may be null, in which case the scalar
    // loops below start at pixel 0; otherwise they start at the index the vector routine returns.
    const CONVERT_ROWS& rows = ConvertRows();
    for (int y = 0; y < height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        if constexpr (Op == OP_32_TO_32)
        {
            for (int x = 0; x < w; x++)
                Store32(d + 4 * x, (LoadLe32(s + 4 * x) & keep) | constant);
        }
        else if constexpr (Op == OP_32_SWAP)
        {
            for (int x = 0; x < w; x++)
            {
                uint32_t v = LoadLe32(s + 4 * x);
                // Green and the top byte stay while the outer colour bytes trade places:
                // 0xAA112233 becomes 0xAA332211.
                v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
                Store32(d + 4 * x, (v & keep) | constant);
            }
        }
        else if constexpr (Op == OP_24_TO_32)
        {
            // Four-byte loads; the last pixel's would read past the row.
            int x = rows.Expand24 != nullptr ? rows.Expand24(s, d, w, constant) : 0;
            for (; x < w - 1; x++)
                Store32(d + 4 * x, (LoadLe32(s + 3 * x) & 0x00FFFFFFu) | constant);
            // Runs for the last pixel if the loops above left it. With w = 4 the row has 12 bytes
            // and pixel 3 starts at byte 9, so a four-byte load would touch byte 12; reading three
            // single bytes stays inside.
            for (; x < w; x++)
            {
                const uint8_t* p = s + 3 * x;
                uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16;
                Store32(d + 4 * x, v | constant);
            }
        }
        else
        {
            // Four-byte stores, each overwritten by the next pixel; the last one's would write past.
            int x = rows.Shrink24 != nullptr ? rows.Shrink24(s, d, w) : 0;
            for (; x < w - 1; x++)
                Store32(d + 3 * x, LoadLe32(s + 4 * x));
            // The last pixel is written byte by byte, so the bytes after the row's end, be they
            // padding or a neighbouring part of the image, keep their values.
            for (; x < w; x++)
            {
                const uint8_t* p = s + 4 * x;
                uint8_t* q = d + 3 * x;
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            }
        }
    }
}

// R at 16, G at 8, B at 0, 8 bits each (the B, G, R byte order).
bool IsRgbOrder(const PIXEL_FORMAT* f)
{
    return f->red_mask == 0x00FF0000 && f->green_mask == 0x0000FF00 && f->blue_mask == 0x000000FF;
}

// R at 0, G at 8, B at 16.
bool IsBgrOrder(const PIXEL_FORMAT* f)
{
    return f->red_mask == 0x000000FF && f->green_mask == 0x0000FF00 && f->blue_mask == 0x00FF0000;
}

// Reduces a pair of 8-bit-channel layouts to one keep mask and one constant for ByteLayoutLoop. It
// expects ConvertSpecialised to have ruled out key skipping and colour channels that don't come
// from the source.
bool TryByteLayouts(const CONVERT_PLAN& plan, const CONVERT_RECT& rect)
{
    const PIXEL_FORMAT* src = plan.Src;
    const PIXEL_FORMAT* dst = plan.Dst;
    const CHANNEL_PLAN& alpha = plan.Channel[3];
    if ((plan.SrcBytes != 3 && plan.SrcBytes != 4) || (plan.DstBytes != 3 && plan.DstBytes != 4))
        return false;
    bool srcAlpha = src->alpha_mask == 0xFF000000u && plan.SrcBytes == 4;
    bool dstAlpha = dst->alpha_mask == 0xFF000000u && plan.DstBytes == 4;
    // An alpha mask is accepted only as the top byte of a four-byte pixel; alpha anywhere else
    // would be lost or misplaced by loops that treat the top byte as a unit.
    if ((src->alpha_mask != 0 && !srcAlpha) || (dst->alpha_mask != 0 && !dstAlpha))
        return false;
    // The top byte: copied from the source alpha, or a constant (full alpha, filler).
    uint32_t constant = plan.DstFiller;
    // By default the source's top byte is dropped, so stray bits there don't reach a destination
    // without alpha. It is widened to the full pixel below when real alpha is carried over.
    uint32_t keep = 0x00FFFFFFu;
    if (dstAlpha)
    {
        if (alpha.Source == FROM_SOURCE && srcAlpha)
            keep = 0xFFFFFFFFu;
        else if (alpha.Source == FROM_FULL)
            constant |= 0xFF000000u;
        else
            return false;
    }
    // Filler is ORed over the colours, so any filler bit in the low three bytes would alter them.
    if (plan.DstBytes == 4 && (constant & 0x00FFFFFFu) != 0)
        return false;

    bool srcRgb = IsRgbOrder(src), dstRgb = IsRgbOrder(dst);
    bool srcBgr = IsBgrOrder(src), dstBgr = IsBgrOrder(dst);
    // Between four-byte pixels either colour order works, since equal orders need no move and
    // opposite orders need the one swap.
    if (plan.SrcBytes == 4 && plan.DstBytes == 4)
    {
        if ((srcRgb && dstRgb) || (srcBgr && dstBgr))
            ByteLayoutLoop<OP_32_TO_32>(rect, keep, constant);
        else if ((srcRgb && dstBgr) || (srcBgr && dstRgb))
            ByteLayoutLoop<OP_32_SWAP>(rect, keep, constant);
        else
            return false;
        return true;
    }
    // The loops that change pixel size copy the three colour bytes in place and have no swap, so
    // both sides must have red at bit 16.
    if (!srcRgb || !dstRgb)
        return false;
    if (plan.SrcBytes == 3 && plan.DstBytes == 4)
        ByteLayoutLoop<OP_24_TO_32>(rect, keep, constant);
    else if (plan.SrcBytes == 4 && plan.DstBytes == 3)
        ByteLayoutLoop<OP_32_TO_24>(rect, keep, constant);
    else
        return false; // 24 to 24 is an identical layout
    return true;
}

// ---- 5-6-5 and 5-5-5 --------------------------------------------------------------------------------

enum SHORT_LAYOUT
{
    LAYOUT_565,
    LAYOUT_555,
};

// Recognises a two-byte format without alpha by its exact masks. On false *layout is left as it
// was, so the caller must look at the result before using it.
bool ShortLayoutOf(const PIXEL_FORMAT* f, SHORT_LAYOUT* layout)
{
    if (f->bytes_per_pixel != 2 || f->alpha_mask != 0 || f->blue_mask != 0x001F)
        return false;
    if (f->red_mask == 0xF800 && f->green_mask == 0x07E0)
        *layout = LAYOUT_565;
    else if (f->red_mask == 0x7C00 && f->green_mask == 0x03E0)
        *layout = LAYOUT_555;
    else
        return false;
    return true;
}

// The widening rule without a division, so the loops vectorise: for these small values
// v x 7 / 31 = v x 1855 >> 13 and v x 3 / 63 = v x 49 >> 10 exactly (checked below).
constexpr uint32_t Widen5(uint32_t v)
{
    // For v = 16 this is 128 + (29680 >> 13) = 131, and v = 31 reaches exactly 255.
    return (v << 3) + (v * 1855 >> 13);
}

constexpr uint32_t Widen6(uint32_t v)
{
    // For v = 32 this is 128 + (1568 >> 10) = 129, and v = 63 reaches exactly 255.
    return (v << 2) + (v * 49 >> 10);
}

constexpr bool WideningIsExact()
{
    // Covers each possible 6-bit value, and the 5-bit rule for the first 32. The right-hand sides
    // are ChangeWidth's formula for widening to 8 bits, so editing a multiplier or shift above
    // breaks the build instead of the pixels.
    for (uint32_t v = 0; v < 64; v++)
        if ((v < 32 && Widen5(v) != (v << 3) + v * 7 / 31) || Widen6(v) != (v << 2) + v * 3 / 63)
            return false;
    return true;
}
static_assert(WideningIsExact());

// One 16-bit value widened to 0x00RRGGBB.
template <SHORT_LAYOUT From> constexpr uint32_t WidenPixel(uint32_t v)
{
    // For 5-6-5, 0x8410 splits into red 16, green 32 and blue 16, which widen to 0x83, 0x81 and
    // 0x83, giving 0x00838183.
    uint32_t r, g, b = Widen5(v & 0x1F);
    if constexpr (From == LAYOUT_565)
    {
        r = Widen5(v >> 11 & 0x1F);
        g = Widen6(v >> 5 & 0x3F);
    }
    else
    {
        r = Widen5(v >> 10 & 0x1F);
        g = Widen5(v >> 5 & 0x1F);
    }
    return r << 16 | g << 8 | b;
}

// Every 16-bit value widened, built on first use (256 KiB per layout): for 24-bit destinations
// one load per pixel beats computing three channels.
template <SHORT_LAYOUT From> const uint32_t* WideningTable()
{
    static uint32_t table[65536];
    // The initialiser of a local static runs once, and threads arriving meanwhile wait for it, so
    // the table is complete before any caller reads it. Each layout's instance has its own table.
    static const bool built = []
    {
        for (uint32_t v = 0; v < 65536; v++)
            table[v] = WidenPixel<From>(v);
        return true;
    }();
    (void)built;
    return table;
}

template <SHORT_LAYOUT From, int DstBytes> void ShortToWideLoop(const CONVERT_RECT& rect, uint32_t constant)
{
    const int width = rect.Width, height = rect.Height;
    if constexpr (DstBytes == 4)
    {
        // The vector loop, then the few pixels left at the end of each row.
        const WIDEN_ROW widen = From == LAYOUT_565 ? ConvertRows().Widen565 : ConvertRows().Widen555;
        for (int y = 0; y < height; y++)
        {
            const uint8_t* s = rect.Src + y * rect.SrcPitch;
            uint8_t* d = rect.Dst + y * rect.DstPitch;
            // widen returns the index of the first pixel it left undone, and the scalar loop
            // carries on from there. Both are handed the same constant for the top byte.
            for (int x = widen(s, d, width, constant); x < width; x++)
                Store32(d + 4 * x, WidenPixel<From>(LoadLe16(s + 2 * x)) | constant);
        }
    }
    else
    {
        const uint32_t* table = WideningTable<From>();
        for (int y = 0; y < height; y++)
        {
            const uint8_t* s = rect.Src + y * rect.SrcPitch;
            uint8_t* d = rect.Dst + y * rect.DstPitch;
            int x = 0;
            for (; x < width - 1; x++) // four-byte stores, each overwritten by the next pixel
                Store32(d + 3 * x, table[LoadLe16(s + 2 * x)]);
            // The final pixel stores exactly three bytes so that nothing past the row is changed.
            for (; x < width; x++)
            {
                uint32_t out = table[LoadLe16(s + 2 * x)];
                uint8_t* q = d + 3 * x;
                q[0] = static_cast<uint8_t>(out);
                q[1] = static_cast<uint8_t>(out >> 8);
                q[2] = static_cast<uint8_t>(out >> 16);
            }
        }
    }
}

// Narrows by dropping the low bits of each channel, with no rounding. That equals the general rule
// only without dithering, which TryShortLayouts checks before coming here.
template <SHORT_LAYOUT To, int SrcBytes> void WideToShortLoop(const CONVERT_RECT& rect, uint32_t filler)
{
    const NARROW_ROW narrow = To == LAYOUT_565 ? ConvertRows().Narrow565 : ConvertRows().Narrow555;
    const int width = rect.Width, height = rect.Height;
    for (int y = 0; y < height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        // The vector routine is used for four-byte sources only; three-byte sources start the
        // scalar loop at pixel 0.
        for (int x = SrcBytes == 4 ? narrow(s, d, width, filler) : 0; x < width; x++)
        {
            uint32_t v;
            if constexpr (SrcBytes == 4)
                v = LoadLe32(s + 4 * x);
            else
                v = static_cast<uint32_t>(s[3 * x]) | static_cast<uint32_t>(s[3 * x + 1]) << 8 |
                    static_cast<uint32_t>(s[3 * x + 2]) << 16;
            uint32_t out;
            // Each shift brings a channel's top bits straight to their new place and the mask
            // removes the rest. 0x00FF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08, or 0x7E08 in
            // the 5-5-5 branch.
            if constexpr (To == LAYOUT_565)
                out = (v >> 8 & 0xF800) | (v >> 5 & 0x07E0) | (v >> 3 & 0x001F);
            else
                out = (v >> 9 & 0x7C00) | (v >> 6 & 0x03E0) | (v >> 3 & 0x001F);
            Store16(d + 2 * x, static_cast<uint16_t>(out | filler));
        }
    }
}

template <SHORT_LAYOUT From> void ShortToShortLoop(const CONVERT_RECT& rect, uint32_t filler)
{
    const int width = rect.Width, height = rect.Height;
    for (int y = 0; y < height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        for (int x = 0; x < width; x++)
        {
            uint32_t v = LoadLe16(s + 2 * x);
            uint32_t out;
            if constexpr (From == LAYOUT_565)
            {
                out = (v >> 1 & 0x7C00) | (v >> 1 & 0x03E0) | (v & 0x1F); // green loses its low bit
            }
            else
            {
                uint32_t g = v >> 5 & 0x1F;
                // Widening green by one bit adds g / 31, which is 1 just for g = 31: 30 becomes 60
                // and 31 becomes 63, so full green stays full.
                out = (v << 1 & 0xF800) | ((g << 1) + g / 31) << 5 | (v & 0x1F);
            }
            Store16(d + 2 * x, static_cast<uint16_t>(out | filler));
        }
    }
}

bool TryShortLayouts(const CONVERT_PLAN& plan, const CONVERT_RECT& rect)
{
    SHORT_LAYOUT srcLayout = LAYOUT_565, dstLayout = LAYOUT_565;
    bool srcShort = ShortLayoutOf(plan.Src, &srcLayout);
    bool dstShort = ShortLayoutOf(plan.Dst, &dstLayout);
    if (srcShort && dstShort)
    {
        if (srcLayout == dstLayout)
            return false; // identical layouts are copies
        if (srcLayout == LAYOUT_565 && plan.DitherMode != DITHER_NONE)
            return false; // green narrows
        if (srcLayout == LAYOUT_565)
            ShortToShortLoop<LAYOUT_565>(rect, plan.DstFiller);
        else
            ShortToShortLoop<LAYOUT_555>(rect, plan.DstFiller);
        return true;
    }
    // The other side of the pair. If neither side is a 16-bit layout this picks the source, and
    // the next test rejects the plan.
    const PIXEL_FORMAT* wide = srcShort ? plan.Dst : plan.Src;
    int wideBytes = srcShort ? plan.DstBytes : plan.SrcBytes;
    if ((!srcShort && !dstShort) || !IsRgbOrder(wide) || (wideBytes != 3 && wideBytes != 4))
        return false;
    if (wide->alpha_mask != 0 && (wide->alpha_mask != 0xFF000000u || wideBytes != 4))
        return false;
    if (srcShort)
    {
        uint32_t constant = plan.DstFiller;
        if (plan.Dst->alpha_mask != 0)
            constant |= 0xFF000000u; // a 16-bit source has no alpha: full
        // Filler inside the three colour bytes would be ORed over the widened colours.
        if ((constant & 0x00FFFFFFu) != 0)
            return false;
        if (srcLayout == LAYOUT_565)
        {
            if (wideBytes == 4)
                ShortToWideLoop<LAYOUT_565, 4>(rect, constant);
            else
                ShortToWideLoop<LAYOUT_565, 3>(rect, constant);
        }
        else
        {
            if (wideBytes == 4)
                ShortToWideLoop<LAYOUT_555, 4>(rect, constant);
            else
                ShortToWideLoop<LAYOUT_555, 3>(rect, constant);
        }
        return true;
    }
    // Reached only when the destination is the 16-bit side. Widening has returned above whatever
    // the dither mode, since it loses no bits to dither.
    if (plan.DitherMode != DITHER_NONE)
        return false;
    if (dstLayout == LAYOUT_565)
    {
        if (wideBytes == 4)
            WideToShortLoop<LAYOUT_565, 4>(rect, plan.DstFiller);
        else
            WideToShortLoop<LAYOUT_565, 3>(rect, plan.DstFiller);
    }
    else
    {
        if (wideBytes == 4)
            WideToShortLoop<LAYOUT_555, 4>(rect, plan.DstFiller);
        else
            WideToShortLoop<LAYOUT_555, 3>(rect, plan.DstFiller);
    }
    return true;
}

// ---- Any narrow channels, through tables -------------------------------------------------------------

bool TryChannelTables(const CONVERT_PLAN& plan, const CONVERT_RECT& rect)
{
    // Precomputes, for each channel that varies with the source, the finished destination bits for
    // each field value; a pixel is then the constant ORed with up to four lookups.
    uint32_t constant = plan.DstFiller;
    uint32_t table[4][256];
    uint32_t fieldMask[4];
    uint8_t fieldShift[4];
    // table, fieldMask and fieldShift stay uninitialised for channels that are skipped or
    // constant, so the pixel loop must test this flag before reading them.
    bool used[4] = {false, false, false, false};
    for (int c = 0; c < 4; c++)
    {
        const CHANNEL_PLAN& channel = plan.Channel[c];
        if (channel.DstWidth == 0)
            continue;
        const CHANNEL_PLAN* from = &channel;
        switch (channel.Source)
        {
            case FROM_FULL:
                constant |= channel.DstMax << channel.DstShift;
                continue;
            case FROM_ZERO:
                continue;
            case FROM_SOURCE_RED:
                from = &plan.Channel[0];
                break;
            case FROM_SOURCE:
                break;
            default:
                return false;
        }
        if (from->SrcWidth == 0)
            continue; // an absent source channel gives 0
        // The tables have 256 entries, enough for 8-bit fields at most.
        if (from->SrcWidth > 8)
            return false;
        // Unscaled red keeps its own width; any other channel changes to the destination width.
        int fromWidth = channel.Source == FROM_SOURCE_RED ? channel.DstWidth : from->SrcWidth;
        // A table depends on the channel value alone, while dithering also depends on the pixel's
        // position or on the pixels before it.
        if (fromWidth > channel.DstWidth && plan.DitherMode != DITHER_NONE)
            return false;
        used[c] = true;
        fieldMask[c] = from->SrcMask;
        fieldShift[c] = from->SrcShift;
        int entries = 1 << from->SrcWidth;
        for (int v = 0; v < 256; v++)
        {
            // Entries beyond the field's range are filled as if the value were 0, so the whole
            // table is defined.
            uint32_t value = static_cast<uint32_t>(v < entries ? v : 0);
            if (channel.Source == FROM_SOURCE_RED)
            {
                // Red is used as alpha without scaling, so it can exceed a narrower field: 200 in
                // a 4-bit alpha becomes 15 instead of spilling into the neighbouring bits.
                if (value > channel.DstMax)
                    value = channel.DstMax;
            }
            else
            {
                value = ChangeWidth(value, from->SrcWidth, channel.DstWidth);
                if (value > channel.DstMax)
                    value = channel.DstMax;
            }
            // Stored already shifted into place. A 5-bit 31 going to a 4-bit field at bit 8
            // becomes 31 >> 1 = 15, stored as 0xF00.
            table[c][v] = value << channel.DstShift;
        }
    }
    const int srcBytes = plan.SrcBytes, dstBytes = plan.DstBytes;
    const int width = rect.Width, height = rect.Height;
    for (int y = 0; y < height; y++)
    {
        const uint8_t* s = rect.Src + y * rect.SrcPitch;
        uint8_t* d = rect.Dst + y * rect.DstPitch;
        for (int x = 0; x < width; x++)
        {
            uint32_t v = ReadPixelValue(s + x * srcBytes, srcBytes);
            uint32_t out = constant;
            for (int c = 0; c < 4; c++)
                if (used[c])
                    out |= table[c][(v & fieldMask[c]) >> fieldShift[c] & 0xFF];
            WritePixelValue(d + x * dstBytes, dstBytes, out);
        }
    }
    return true;
}

} // namespace

bool ConvertSpecialised(const CONVERT_PLAN& plan, const CONVERT_RECT& rect)
{
    // The loops below read one pixel value and write it at the same column, so palettes, mirroring
    // and a second image are beyond them.
    if (plan.Mirror || plan.SrcPalette || plan.AlphaFormat != nullptr)
        return false;
    // Alpha from the key depends on red, green and blue together, which neither a mask nor a
    // per-channel table can express.
    for (const CHANNEL_PLAN& channel : plan.Channel)
        if (channel.DstWidth != 0 && (channel.Source == FROM_KEY || channel.Source == FROM_ALPHA_IMAGE))
            return false;

    // Identical layouts: every channel moves to the same place unchanged.
    if (IsSameFormat(plan.Src, plan.Dst))
    {
        bool copies = true;
        uint32_t keep = 0;
        for (int c = 0; c < 4; c++)
        {
            const CHANNEL_PLAN& channel = plan.Channel[c];
            if (channel.DstWidth == 0)
                continue;
            // Equal formats aren't enough: a channel that is forced, zeroed or taken from red must
            // not be copied from its old place.
            if (channel.Source != FROM_SOURCE || !IsContiguousChannel(channel))
                copies = false;
            keep |= channel.DstMax << channel.DstShift;
        }
        if (copies)
        {
            CopyIdentical(plan, rect, keep);
            return true;
        }
    }
    // Of the loops here only CopyIdentical can leave a pixel unwritten, so a key skip that didn't
    // get there is refused.
    if (plan.SkipKey)
        return false;
    // The fixed-layout loops assume that the colours come from the source, so a zeroed or
    // otherwise replaced colour goes directly to the tables.
    for (int c = 0; c < 3; c++)
        if (plan.Channel[c].DstWidth != 0 && plan.Channel[c].Source != FROM_SOURCE)
            return TryChannelTables(plan, rect);
    // For alpha those loops know just two cases, copied and full; red used as alpha or a zero
    // alpha needs the tables.
    if (plan.Channel[3].DstWidth != 0 && plan.Channel[3].Source != FROM_SOURCE &&
        plan.Channel[3].Source != FROM_FULL)
        return TryChannelTables(plan, rect);
    if (TryByteLayouts(plan, rect) || TryShortLayouts(plan, rect))
        return true;
    return TryChannelTables(plan, rect);
}

} // namespace baseimage
