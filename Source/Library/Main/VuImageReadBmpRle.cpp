// VuImageReadBmpRle.cpp - the run-length forms of BMP data (BI_RLE8, BI_RLE4) decoded into one
// index byte per pixel.
//
// Every run, literal and delta is bounded by the image and by the data: pixels that would fall
// right of a row or above the last row are dropped, and data that end early leave the rest of
// the image at index 0 (the caller clears the buffer first).

#include "VuImageReadInternal.h"

void DecodeBmpRle(const uint8_t* data, size_t size, int rle4, uint8_t* out, int64_t pitch, int64_t width,
                  int64_t height, int top_down)
{
    int64_t x = 0;
    int64_t y = 0; // rows in file order
    uint8_t* row = out + (top_down ? 0 : (height - 1) * pitch);
    const int64_t rowStep = top_down ? pitch : -pitch;
    auto moveToRow = [&](int64_t newY)
    {
        row += (newY - y) * rowStep;
        y = newY;
    };
    size_t pos = 0;
    while (pos + 2 <= size && y < height)
    {
        const uint8_t count = data[pos];
        const uint8_t value = data[pos + 1];
        pos += 2;
        if (count != 0)
        {
            // A run: RLE8 repeats the byte, RLE4 alternates its two nibbles.
            const uint8_t pair[2] = {static_cast<uint8_t>(rle4 ? value >> 4 : value),
                                     static_cast<uint8_t>(rle4 ? value & 0x0F : value)};
            // The part of a run right of the row falls off it.
            for (int i = 0; i < count && x < width; i++, x++)
                row[x] = pair[i & 1];
            continue;
        }
        switch (value)
        {
            case 0: // end of line
                x = 0;
                if (y + 1 >= height)
                    return;
                moveToRow(y + 1);
                break;
            case 1: // end of bitmap
                return;
            case 2: // delta
            {
                if (pos + 2 > size)
                    return;
                const int dx = data[pos];
                const int dy = data[pos + 1];
                pos += 2;
                x += dx;
                if (dy != 0)
                {
                    if (y + dy >= height)
                        return;
                    moveToRow(y + dy);
                }
                break;
            }
            default: // literal: `value` pixels, padded to a 16-bit boundary
            {
                const int n = value;
                const size_t bytes = rle4 ? (static_cast<size_t>(n) + 1) / 2 : static_cast<size_t>(n);
                const size_t available = size - pos < bytes ? size - pos : bytes;
                for (int i = 0; i < n; i++, x++)
                {
                    const size_t at = rle4 ? static_cast<size_t>(i) / 2 : static_cast<size_t>(i);
                    if (at >= available)
                        return;
                    if (x < width)
                    {
                        const uint8_t b = data[pos + at];
                        row[x] = rle4 ? static_cast<uint8_t>((i & 1) ? b & 0x0F : b >> 4) : b;
                    }
                }
                pos += (bytes + 1) & ~static_cast<size_t>(1);
                break;
            }
        }
    }
}
