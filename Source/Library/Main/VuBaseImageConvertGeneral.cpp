// VuBaseImageConvertGeneral.cpp - the plain per-pixel rule of ConvertPixels for mask formats:
// read, key test, alpha source, width change with dithering, clamp, write. Every specialised loop
// must give exactly these pixels.

#include "VuBytes.h"
#include "VuBaseImageConvert.h"

namespace baseimage
{

namespace
{
// Converts a rectangle pixel by pixel, taking each choice from the plan as it goes. A pixel is
// read and looked up in the palette if there is one, may be skipped by the key, and then has its
// four channels fetched, brought to the destination width and ORed onto the filler. The carry
// between pixels lasts for one row and is kept per channel.
constexpr uint8_t ORDERED_MATRIX[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
} // namespace

void ConvertGeneral(const CONVERT_PLAN& plan, const CONVERT_RECT& rect)
{
    const PIXEL_FORMAT* src = plan.Src;
    const uint8_t* srcPalette = src->palette;
    const uint8_t* alphaPalette = plan.AlphaFormat ? plan.AlphaFormat->palette : nullptr;
    const CHANNEL_PLAN& red = plan.Channel[0];

    for (int y = 0; y < rect.Height; y++)
    {
        const uint8_t* srcRow = rect.Src + y * rect.SrcPitch;
        const uint8_t* alphaRow = rect.Alpha ? rect.Alpha + y * rect.AlphaPitch : nullptr;
        uint8_t* dstRow = rect.Dst + y * rect.DstPitch;
        uint32_t carry[4] = {0, 0, 0, 0};
        // Masking with 3 repeats the 4 by 4 pattern and also gives a valid index for a negative
        // position: -1 becomes 3.
        int ditherRow = (rect.DstY + y) & 3;

        for (int x = 0; x < rect.Width; x++)
        {
            uint32_t raw = ReadPixelValue(srcRow + x * plan.SrcBytes, plan.SrcBytes);
            uint32_t value = plan.SrcPalette ? LoadLe32(srcPalette + (raw & 0xFF) * 4) : raw;
            if (plan.SkipKey)
            {
                // With a palette the key is an index, so the raw value is compared and not the
                // colour it stands for. A skipped pixel leaves both the destination and the carry
                // as they were.
                uint32_t compared = plan.SrcPalette ? raw : (raw & plan.SrcValueMask);
                if (compared == plan.SkipKeyValue)
                    continue;
            }
            uint32_t alphaValue = 0;
            if (alphaRow != nullptr)
            {
                alphaValue = ReadPixelValue(alphaRow + x * plan.AlphaBytes, plan.AlphaBytes);
                if (plan.AlphaPalette)
                    alphaValue = LoadLe32(alphaPalette + (alphaValue & 0xFF) * 4);
            }

            // Mirroring flips the written column while the source is still read left to right, so
            // the carry follows source order and the ordered pattern stays fixed to the
            // destination.
            int column = plan.Mirror ? rect.Width - 1 - x : x;
            int ditherColumn = (rect.DstX + column) & 3;
            uint32_t out = plan.DstFiller;
            for (int c = 0; c < 4; c++)
            {
                const CHANNEL_PLAN& channel = plan.Channel[c];
                if (channel.DstWidth == 0)
                    continue;
                uint32_t v;
                // Sources that already yield a destination-sized value leave this as it is and so
                // pass by the width change below.
                int from = channel.DstWidth;
                switch (channel.Source)
                {
                    case FROM_SOURCE:
                        v = (value & channel.SrcMask) >> channel.SrcShift;
                        from = channel.SrcWidth;
                        break;
                    case FROM_ALPHA_IMAGE:
                        v = (alphaValue & channel.SrcMask) >> channel.SrcShift;
                        from = channel.SrcWidth;
                        break;
                    case FROM_FULL:
                        v = channel.DstMax;
                        break;
                    case FROM_KEY:
                        v = (value & plan.KeyRgbMask) == plan.KeyRgbValue ? 0 : channel.DstMax;
                        break;
                    case FROM_SOURCE_RED:
                        v = (value & red.SrcMask) >> red.SrcShift;
                        break;
                    default:
                        v = 0;
                        break;
                }
                int to = channel.DstWidth;
                if (from > to)
                {
                    int lost = from - to;
                    uint32_t lostMask = lost >= 32 ? 0xFFFFFFFFu : (1u << lost) - 1;
                    uint32_t lostBits = v & lostMask;
                    v = lost >= 32 ? 0 : v >> lost;
                    if (plan.DitherMode == DITHER_ORDERED)
                    {
                        // Losing 3 bits at a matrix value of 8 gives a threshold of (8 << 3) / 16
                        // = 4, so lost bits of 5 round up and 4 do not.
                        uint64_t threshold =
                            (static_cast<uint64_t>(ORDERED_MATRIX[ditherRow][ditherColumn]) << lost) / 16;
                        if (lostBits > threshold)
                            v++;
                    }
                    else if (plan.DitherMode == DITHER_CARRY)
                    {
                        // With 3 bits lost and 5 left over each time, the sums run 5, 10, 7, 12;
                        // the second and fourth pass 7, add one to v and carry on with 2 and 4.
                        uint64_t sum = static_cast<uint64_t>(carry[c]) + lostBits;
                        if (sum > lostMask)
                        {
                            v++;
                            sum &= lostMask;
                        }
                        carry[c] = static_cast<uint32_t>(sum);
                    }
                }
                else if (from < to)
                {
                    v = ChangeWidth(v, from, to);
                }
                // Dithering can push a full channel one step too far, such as 31 to 32 in five
                // bits, and unscaled red may be too wide; either would spill into the next field.
                if (v > channel.DstMax)
                    v = channel.DstMax;
                out |= v << channel.DstShift;
            }
            WritePixelValue(dstRow + column * plan.DstBytes, plan.DstBytes, out);
        }
    }
}

} // namespace baseimage
