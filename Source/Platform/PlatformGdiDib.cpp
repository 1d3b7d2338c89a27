// PlatformGdiDib.cpp - the stand-in GDI's DIB sections and memory device contexts.
//
// A DIB section is memory plus its header. A memory device context holds the bitmap selected
// into it; SetDIBitsToDevice and StretchDIBits decode DIB data (1-, 4- and 8-bit palettes, RLE4,
// RLE8, 16-bit 5-5-5, 24-bit, 32-bit, BI_BITFIELDS) into that bitmap, as GDI does: alpha is
// dropped, palette indices outside the palette give black.
//
// Like GDI, the calls cannot know how many bytes the caller's bits hold: uncompressed data must
// hold every row of the header's size, RLE data biSizeImage bytes. The decoders read nothing
// beyond that and write nothing outside the destination bitmap.
//
// Device contexts of windows, and brushes, pens and regions, belong to PlatformGdiWindow.cpp: the
// calls below hand those on to it.

#include "PlatformGdiWindow.h"
#include "Win32Gdi.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace
{
constexpr uint32_t DIB_SECTION_MAGIC = 0x44494253;   // "DIBS"
constexpr uint32_t MEMORY_DC_MAGIC = 0x4D454D44;     // "MEMD"
constexpr int64_t MAX_DIB_PIXELS = int64_t{1} << 28; // decode buffers stay below 1 GiB
constexpr int64_t MAX_DIB_BYTES = int64_t{1} << 31;

// One zeroed block, with the pixels in a block of their own at Bits. The header keeps the sign of
// biHeight, from which WritePixel learns whether the rows are stored bottom-up.
struct GDI_DIB_SECTION
{
    uint32_t Magic;
    BITMAPINFOHEADER Header;
    // Filled for every depth, from the header or by default, but used for writing only at 16 and
    // 32 bits.
    DWORD Masks[3];
    RGBQUAD Palette[256];
    int PaletteCount;
    int64_t Stride;
    uint8_t* Bits;
    // How many memory DCs hold the section now. SelectObject and DeleteDC keep it exact, and
    // DeleteObject refuses while it is above zero, so no DC is left pointing at freed memory.
    int SelectedCount;
};

struct GDI_MEMORY_DC
{
    uint32_t Magic;
    GDI_DIB_SECTION* Selected; // null while the stock bitmap is selected
};

// The stock bitmap every new memory DC starts with.
GDI_DIB_SECTION g_StockBitmap{DIB_SECTION_MAGIC, {}, {}, {}, 0, 0, nullptr, 0};

// Guards the set of live objects, the selections and the counts. FindSection and FindDc do not
// take it themselves: callers hold it across the lookup and for as long as they use the result.
std::mutex g_Lock;
// Addresses of all sections and memory DCs, in one set. Being a local static, it is built on first
// use and does not depend on the order in which globals are initialised.
std::unordered_set<const void*>& LiveObjects()
{
    static std::unordered_set<const void*> objects;
    return objects;
}

// Membership is tested before Magic is read, so a stale or foreign handle is not dereferenced.
// Magic then tells sections from DCs, which share the set. The stock bitmap is not in the set and
// is recognised by its address.
GDI_DIB_SECTION* FindSection(HGDIOBJ object)
{
    auto* section = reinterpret_cast<GDI_DIB_SECTION*>(object);
    if (section == &g_StockBitmap)
        return section;
    if (LiveObjects().count(section) == 0 || section->Magic != DIB_SECTION_MAGIC)
        return nullptr;
    return section;
}

GDI_MEMORY_DC* FindDc(HDC dc)
{
    auto* memory = reinterpret_cast<GDI_MEMORY_DC*>(dc);
    if (LiveObjects().count(memory) == 0 || memory->Magic != MEMORY_DC_MAGIC)
        return nullptr;
    return memory;
}

// Bytes per row, rounded up to a multiple of four as DIB rows require. Three 24-bit pixels are 72
// bits: (72 + 31) / 32 = 3 words, so 12 bytes for 9 bytes of pixels. The 64-bit width keeps the
// product from overflowing.
int64_t RowStride(int64_t width, int bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

// ---- Reading DIB data --------------------------------------------------------------------------

struct CHANNEL
{
    uint32_t Mask;
    int Shift;
    // The mask moved down to bit 0, so its run of ones is the channel's width; 0 means that the
    // channel is absent.
    uint32_t Max;
};

// For mask 0x07E0 the shift is 5 and Max is 0x3F, a 6-bit channel. A zero mask is left alone
// because its trailing zero count is 32, and shifting a 32-bit value that far is undefined.
CHANNEL MakeChannel(uint32_t mask)
{
    CHANNEL c{mask, 0, 0};
    if (mask != 0)
    {
        c.Shift = std::countr_zero(mask);
        c.Max = mask >> c.Shift;
    }
    return c;
}

// A channel widened to 8 bits by repeating its bits (5-bit 0b10110 becomes 0b10110101), narrowed
// by dropping the low ones.
uint32_t Scale(uint32_t value, const CHANNEL& c)
{
    // Needed for more than the result: an absent channel has width 0, and the loop below would
    // never reach 8 bits.
    if (c.Max == 0)
        return 0;
    uint32_t field = (value & c.Mask) >> c.Shift;
    int width = std::countr_one(c.Max);
    // A 10-bit field of 0x3FF becomes 0xFF by losing its two low bits.
    if (width >= 8)
        return field >> (width - 8);
    uint32_t result = 0;
    int bits = 0;
    // Repeats the field until at least 8 bits are there, then drops the surplus. A 5-bit field
    // takes two rounds, giving 10 bits. Full intensity thus becomes 255, which a plain left shift
    // would miss.
    while (bits < 8)
    {
        result = result << width | field;
        bits += width;
    }
    return result >> (bits - 8);
}

// The decoded source: 0x00RRGGBB per pixel, rows top-down.
struct DECODED_DIB
{
    int Width = 0;
    int Height = 0;
    bool BottomUp = false;
    std::vector<uint32_t> Pixels;
};

// Copies the basic 40 bytes and checks what every caller relies on: positive width, non-zero
// height and one plane. INT32_MIN is refused because negating a top-down height must fit an int.
// Depth and compression are left to the callers, which accept different sets.
bool ReadHeader(const BITMAPINFO* info, BITMAPINFOHEADER* header)
{
    if (info == nullptr)
        return false;
    std::memcpy(header, info, sizeof(*header)); // headers from files need not be aligned
    if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 || header->biHeight == 0 ||
        header->biHeight == INT32_MIN || header->biPlanes != 1)
        return false;
    return true;
}

// Masks of a header: BI_BITFIELDS masks sit right after the 40 bytes of the basic header, inside
// the larger headers and after the basic one alike.
void HeaderMasks(const BITMAPINFO* info, const BITMAPINFOHEADER& header, uint32_t masks[3])
{
    if (header.biCompression == BI_BITFIELDS)
    {
        std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER), 12);
        return;
    }
    if (header.biBitCount == 16)
    {
        // The 5-5-5 layout that uncompressed 16-bit data uses: red 0x7C00, green 0x03E0, blue
        // 0x001F.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    else
    {
        // Also reached for depths below 16 and for 24 bits. Pixels of those depths are not read or
        // written through masks, but GetObjectW reports them.
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
}

// A colour count of 0, or one not below the full size, means the full palette: at 8 bits, 16 stays
// 16, while 0 and 300 both give 256. The result therefore fits the 256-entry arrays. Callers must
// have checked the depth first, since it is used as a shift count.
int PaletteEntries(const BITMAPINFOHEADER& header)
{
    if (header.biBitCount > 8)
        return 0;
    uint32_t full = 1u << header.biBitCount;
    return static_cast<int>(header.biClrUsed != 0 && header.biClrUsed < full ? header.biClrUsed : full);
}

// The palette follows the header at its stated size, or the three masks where those come after a
// basic header. The pointer leads into the caller's memory, so read no more than PaletteEntries of
// it.
const RGBQUAD* HeaderPalette(const BITMAPINFO* info, const BITMAPINFOHEADER& header)
{
    size_t offset = header.biSize;
    if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER))
        offset += 12;
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + offset);
}

// RLE data into palette indices (rows bottom-up as stored; untouched pixels stay index 0).
void DecodeRle(const uint8_t* data, size_t size, bool fourBit, int width, int height,
               std::vector<uint8_t>& out)
{
    out.assign(static_cast<size_t>(width) * height, 0);
    int x = 0, y = 0; // y counts stored rows from the bottom
    size_t i = 0;
    // Advances even when the pixel falls outside the bitmap, so overlong runs are clipped while
    // the position stays in step with the data.
    auto put = [&](int value)
    {
        if (x < width && y < height)
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
        x++;
    };
    // Codes come in pairs of bytes. A single byte left at the end is ignored, and anything above
    // the top row ends the decoding.
    while (i + 1 < size && y < height)
    {
        int count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0)
        {
            // The run repeats one value. With 4 bits its two halves alternate, the high one first:
            // count 3 with value 0x12 gives 1, 2, 1. Stopping at the right edge loses nothing, as
            // the run has no further data to skip.
            for (int n = 0; n < count && x < width; n++)
                put(fourBit ? ((n & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0)
        {
            x = 0;
            y++;
        }
        else if (value == 1)
        {
            break;
        }
        else if (value == 2)
        {
            if (i + 1 >= size)
                break;
            // A jump right and up that writes nothing, so the pixels passed over keep index 0. It
            // may land outside the bitmap; put and the loop condition deal with that.
            x += data[i];
            y += data[i + 1];
            i += 2;
        }
        else
        {
            // An absolute run: value is the number of pixels that follow literally. Five 4-bit
            // pixels take (5 + 1) / 2 = 3 bytes.
            size_t bytes = fourBit ? (static_cast<size_t>(value) + 1) / 2 : static_cast<size_t>(value);
            // A run that claims more bytes than remain ends the decoding; the pixels decoded so
            // far are kept.
            if (i + bytes > size)
                break;
            for (int n = 0; n < value; n++)
            {
                int byte = data[i + (fourBit ? n / 2 : n)];
                put(fourBit ? ((n & 1) ? byte & 0xF : byte >> 4) : byte);
            }
            // Three bytes of data advance by (3 + 1) & ~1 = 4. Skipping the padding keeps the next
            // code pair aligned with the data.
            i += (bytes + 1) & ~size_t{1}; // absolute runs are padded to 16 bits
        }
    }
}

// Turns any accepted DIB into one form, so the drawing calls need no knowledge of depth,
// compression or row order. Everything is checked before out is touched or memory is taken; on
// false, out is unchanged.
bool DecodeDib(const BITMAPINFO* info, const void* bits, UINT usage, DECODED_DIB* out)
{
    BITMAPINFOHEADER header;
    if (!ReadHeader(info, &header) || bits == nullptr || usage != DIB_RGB_COLORS)
        return false;
    const int bitCount = header.biBitCount;
    const uint32_t compression = header.biCompression;
    bool ok = (compression == BI_RGB && (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                                         bitCount == 24 || bitCount == 32)) ||
              (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4) ||
              (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32));
    if (!ok)
        return false;
    const int width = header.biWidth;
    const bool bottomUp = header.biHeight > 0;
    const int height = bottomUp ? header.biHeight : -header.biHeight;
    // Multiplied in 64 bits and checked before the buffers are allocated, because the sizes come
    // straight from the caller's header.
    if (static_cast<int64_t>(width) * height > MAX_DIB_PIXELS)
        return false;
    // biSizeImage is the only bound on compressed data, so DecodeRle could not work without it.
    // RLE rows are stored bottom-up, hence top-down headers are refused.
    if ((compression == BI_RLE8 || compression == BI_RLE4) && (!bottomUp || header.biSizeImage == 0))
        return false;

    out->Width = width;
    out->Height = height;
    out->BottomUp = bottomUp;
    out->Pixels.assign(static_cast<size_t>(width) * height, 0);

    // Always 256 entries, zeroed first: an index beyond the header's palette then reads black
    // instead of memory outside the array.
    uint32_t palette[256] = {};
    const int entries = PaletteEntries(header);
    const RGBQUAD* quads = HeaderPalette(info, header);
    for (int i = 0; i < entries; i++)
        palette[i] = static_cast<uint32_t>(quads[i].rgbRed) << 16 |
                     static_cast<uint32_t>(quads[i].rgbGreen) << 8 | quads[i].rgbBlue;

    const uint8_t* data = static_cast<const uint8_t*>(bits);
    if (compression == BI_RLE8 || compression == BI_RLE4)
    {
        std::vector<uint8_t> indices;
        DecodeRle(data, header.biSizeImage, compression == BI_RLE4, width, height, indices);
        for (int row = 0; row < height; row++)
        {
            const uint8_t* src = &indices[static_cast<size_t>(row) * width];
            // DecodeRle leaves the rows in stored order, bottom first; here they are turned over.
            // With height 4, stored row 0 goes to row 3.
            uint32_t* dst = &out->Pixels[static_cast<size_t>(height - 1 - row) * width];
            for (int x = 0; x < width; x++)
                dst[x] = palette[src[x]];
        }
        return true;
    }

    uint32_t masks[3];
    HeaderMasks(info, header, masks);
    const CHANNEL red = MakeChannel(masks[0]), green = MakeChannel(masks[1]), blue = MakeChannel(masks[2]);
    const int64_t stride = RowStride(width, bitCount);
    for (int row = 0; row < height; row++)
    {
        const uint8_t* src = data + stride * row;
        uint32_t* dst = &out->Pixels[static_cast<size_t>(bottomUp ? height - 1 - row : row) * width];
        for (int x = 0; x < width; x++)
        {
            switch (bitCount)
            {
                case 1:
                    // The leftmost pixel sits in the highest bit: pixel 10 is in byte 1, shifted
                    // down by 7 - 2 = 5.
                    dst[x] = palette[src[x >> 3] >> (7 - (x & 7)) & 1];
                    break;
                case 4:
                    dst[x] = palette[(x & 1) ? src[x >> 1] & 0xF : src[x >> 1] >> 4];
                    break;
                case 8:
                    dst[x] = palette[src[x]];
                    break;
                case 24:
                    // 24-bit pixels are stored blue, green, red.
                    dst[x] = static_cast<uint32_t>(src[3 * x + 2]) << 16 |
                             static_cast<uint32_t>(src[3 * x + 1]) << 8 | src[3 * x];
                    break;
                default:
                {
                    // Built byte by byte, low byte first, so neither the alignment of the caller's
                    // data nor the host's byte order matters.
                    uint32_t v = bitCount == 16
                                     ? static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8)
                                     : static_cast<uint32_t>(src[4 * x]) | src[4 * x + 1] << 8 |
                                           src[4 * x + 2] << 16 | static_cast<uint32_t>(src[4 * x + 3]) << 24;
                    dst[x] = Scale(v, red) << 16 | Scale(v, green) << 8 | Scale(v, blue);
                    break;
                }
            }
        }
    }
    return true;
}

// ---- Writing into a DIB section -----------------------------------------------------------------

int NearestEntry(const GDI_DIB_SECTION& section, uint32_t rgb)
{
    // The largest possible distance is 3 * 255 * 255 = 195075, so the first entry always replaces
    // the starting value. The strict comparison below lets the lowest index win among equal
    // colours.
    int best = 0, bestDistance = INT32_MAX;
    for (int i = 0; i < section.PaletteCount; i++)
    {
        int dr = section.Palette[i].rgbRed - static_cast<int>(rgb >> 16 & 0xFF);
        int dg = section.Palette[i].rgbGreen - static_cast<int>(rgb >> 8 & 0xFF);
        int db = section.Palette[i].rgbBlue - static_cast<int>(rgb & 0xFF);
        int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// An 8-bit value into a channel: the top bits, or the value repeated into a wider channel.
uint32_t Place(uint32_t value8, const CHANNEL& c)
{
    if (c.Max == 0)
        return 0;
    int width = std::countr_one(c.Max);
    // A value of 255 in a 5-bit channel becomes 255 >> 3 = 31, then moves to the channel's
    // position: 0x7C00 for 16-bit red.
    if (width <= 8)
        return (value8 >> (8 - width)) << c.Shift;
    uint64_t wide = 0;
    int bits = 0;
    // For a 10-bit channel two rounds give 16 bits, of which the top 10 are kept: 255 becomes
    // 0xFFFF >> 6 = 0x3FF, the channel's full value.
    while (bits < width)
    {
        wide = wide << 8 | value8;
        bits += 8;
    }
    return static_cast<uint32_t>(wide >> (bits - width)) << c.Shift;
}

// Writes pixel (x, y) (top-down coordinates) of the section.
void WritePixel(GDI_DIB_SECTION& section, int x, int y, uint32_t rgb)
{
    // There is no bounds check here. Callers must clip x and y to the section first, and hold
    // g_Lock so that Bits stays allocated.
    const int height = section.Header.biHeight > 0 ? section.Header.biHeight : -section.Header.biHeight;
    const int row = section.Header.biHeight > 0 ? height - 1 - y : y;
    uint8_t* p = section.Bits + section.Stride * row;
    switch (section.Header.biBitCount)
    {
        case 1:
        {
            int bit = 7 - (x & 7);
            // Eight pixels share this byte, so only this pixel's bit is replaced. The 4-bit case
            // does the same with half a byte, where even columns use the high half.
            p[x >> 3] =
                static_cast<uint8_t>((p[x >> 3] & ~(1 << bit)) | (NearestEntry(section, rgb) & 1) << bit);
            break;
        }
        case 4:
        {
            int shift = (x & 1) ? 0 : 4;
            p[x >> 1] = static_cast<uint8_t>((p[x >> 1] & ~(0xF << shift)) |
                                             (NearestEntry(section, rgb) & 0xF) << shift);
            break;
        }
        case 8:
            p[x] = static_cast<uint8_t>(NearestEntry(section, rgb));
            break;
        case 24:
            p[3 * x] = static_cast<uint8_t>(rgb);
            p[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
            p[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
            break;
        default:
        {
            // Bits outside the three masks are written as zero. With the default 32-bit masks that
            // clears the top byte of the pixel.
            uint32_t v = Place(rgb >> 16 & 0xFF, MakeChannel(section.Masks[0])) |
                         Place(rgb >> 8 & 0xFF, MakeChannel(section.Masks[1])) |
                         Place(rgb & 0xFF, MakeChannel(section.Masks[2]));
            if (section.Header.biBitCount == 16)
            {
                p[2 * x] = static_cast<uint8_t>(v);
                p[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
            else
            {
                std::memcpy(p + 4 * x, &v, 4);
            }
            break;
        }
    }
}

int SectionHeight(const GDI_DIB_SECTION& section)
{
    return section.Header.biHeight > 0 ? section.Header.biHeight : -section.Header.biHeight;
}

// Source rows as the caller names them: bottom-up DIBs count ySrc from the bottom edge.
int SourceTop(const DECODED_DIB& dib, int ySrc, int rows)
{
    // Gives the top-down row where the source rectangle begins. In a bottom-up DIB of height 10,
    // ySrc 2 with 3 rows gives 10 - 2 - 3 = 5: rows 5 to 7, which are rows 4 to 2 from the bottom.
    // The result can lie outside the image, so callers test each row.
    return dib.BottomUp ? dib.Height - ySrc - rows : ySrc;
}
} // namespace

HDC WINAPI CreateCompatibleDC(HDC)
{
    auto* dc = static_cast<GDI_MEMORY_DC*>(std::calloc(1, sizeof(GDI_MEMORY_DC)));
    if (dc == nullptr)
        return nullptr;
    // The zeroed block leaves Selected null, so drawing into a new DC returns 0 until a section is
    // selected.
    dc->Magic = MEMORY_DC_MAGIC;
    std::lock_guard<std::mutex> lock(g_Lock);
    LiveObjects().insert(dc);
    return reinterpret_cast<HDC>(dc);
}

BOOL WINAPI DeleteDC(HDC dc)
{
    // Asked first, and before g_Lock is taken: handles owned by the window part are not in
    // LiveObjects and would be refused here.
    if (PlatformGdiWindowOwnsDc(dc))
        return PlatformGdiWindowDeleteDC(dc);
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_MEMORY_DC* memory = FindDc(dc);
    if (memory == nullptr)
        return FALSE;
    // Gives up the DC's hold on its section, so the section can be deleted afterwards. The section
    // itself is not freed.
    if (memory->Selected != nullptr)
        memory->Selected->SelectedCount--;
    memory->Magic = 0;
    // Taken out of the set before the memory is released and still under the lock, so no other
    // call can find the DC half destroyed.
    LiveObjects().erase(memory);
    std::free(memory);
    return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared before any check, so the caller sees null after every failure.
    if (bits != nullptr)
        *bits = nullptr;
    BITMAPINFOHEADER header;
    if (!ReadHeader(info, &header) || usage != DIB_RGB_COLORS || section != nullptr)
        return nullptr;
    const int bitCount = header.biBitCount;
    // RLE is accepted as a source by DecodeDib but not as a section's format, because WritePixel
    // needs pixels at fixed places.
    bool ok = (header.biCompression == BI_RGB && (bitCount == 1 || bitCount == 4 || bitCount == 8 ||
                                                  bitCount == 16 || bitCount == 24 || bitCount == 32)) ||
              (header.biCompression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32));
    if (!ok)
        return nullptr;
    const int64_t height = header.biHeight > 0 ? header.biHeight : -static_cast<int64_t>(header.biHeight);
    const int64_t stride = RowStride(header.biWidth, bitCount);
    if (stride * height > MAX_DIB_BYTES)
        return nullptr;
    auto* dib = static_cast<GDI_DIB_SECTION*>(std::calloc(1, sizeof(GDI_DIB_SECTION)));
    if (dib == nullptr)
        return nullptr;
    // Zeroed memory makes a new section start with palette index 0, or black at the direct-colour
    // depths.
    dib->Bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride * height), 1));
    if (dib->Bits == nullptr)
    {
        std::free(dib);
        return nullptr;
    }
    dib->Magic = DIB_SECTION_MAGIC;
    dib->Header = header;
    // Only the basic header is kept, whatever size the caller's had, and the stored image size is
    // computed rather than taken from the caller.
    dib->Header.biSize = sizeof(BITMAPINFOHEADER);
    dib->Header.biSizeImage = static_cast<DWORD>(stride * height);
    dib->Stride = stride;
    uint32_t masks[3];
    HeaderMasks(info, header, masks);
    std::memcpy(dib->Masks, masks, sizeof(masks));
    dib->PaletteCount = PaletteEntries(header);
    if (dib->PaletteCount > 0)
        std::memcpy(dib->Palette, HeaderPalette(info, header), sizeof(RGBQUAD) * dib->PaletteCount);
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        // Registered only when completely filled in, since from here on other threads' lookups can
        // accept it.
        LiveObjects().insert(dib);
    }
    if (bits != nullptr)
        *bits = dib->Bits;
    // The caller now owns the section and ends it with DeleteObject. That also frees the pixel
    // memory, so the pointer returned through bits must not be used afterwards.
    return reinterpret_cast<HBITMAP>(dib);
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    if (PlatformGdiWindowOwnsDc(dc))
        return PlatformGdiWindowSelectObject(dc, object);
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_MEMORY_DC* memory = FindDc(dc);
    GDI_DIB_SECTION* section = FindSection(object);
    // Both handles are checked before anything changes, so a failed call leaves the selection as
    // it was.
    if (memory == nullptr || section == nullptr)
        return nullptr;
    // A DC without a section reports the stock bitmap, so callers always get something they can
    // select back later. Selecting that stores null again.
    GDI_DIB_SECTION* previous = memory->Selected ? memory->Selected : &g_StockBitmap;
    // Releasing the old selection before taking the new one keeps the count right when the same
    // section is selected again: 1 goes to 0 and back to 1.
    if (memory->Selected != nullptr)
        memory->Selected->SelectedCount--;
    memory->Selected = section == &g_StockBitmap ? nullptr : section;
    if (memory->Selected != nullptr)
        memory->Selected->SelectedCount++;
    return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    if (PlatformGdiWindowOwnsObject(object))
        return PlatformGdiWindowDeleteObject(object);
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_DIB_SECTION* section = FindSection(object);
    // A section still selected somewhere is kept, and the call fails. Callers first select the
    // previous bitmap back or delete the DC.
    if (section == nullptr || section == &g_StockBitmap || section->SelectedCount > 0)
        return FALSE;
    section->Magic = 0;
    LiveObjects().erase(section);
    std::free(section->Bits);
    std::free(section);
    return TRUE;
}

int WINAPI GetObjectW(HGDIOBJ object, int size, void* buffer)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_DIB_SECTION* section = FindSection(object);
    if (section == nullptr || section == &g_StockBitmap)
        return 0;
    // Without a buffer the answer is the size needed for the full record.
    if (buffer == nullptr)
        return static_cast<int>(sizeof(DIBSECTION));
    DIBSECTION info{};
    info.dsBm.bmWidth = section->Header.biWidth;
    // The height is positive here even for a top-down section; the sign survives in the header
    // copied to dsBmih.
    info.dsBm.bmHeight = SectionHeight(*section);
    info.dsBm.bmWidthBytes = static_cast<LONG>(section->Stride);
    info.dsBm.bmPlanes = 1;
    info.dsBm.bmBitsPixel = section->Header.biBitCount;
    info.dsBm.bmBits = section->Bits;
    info.dsBmih = section->Header;
    std::memcpy(info.dsBitfields, section->Masks, sizeof(info.dsBitfields));
    if (size >= static_cast<int>(sizeof(DIBSECTION)))
    {
        std::memcpy(buffer, &info, sizeof(DIBSECTION));
        return static_cast<int>(sizeof(DIBSECTION));
    }
    // A buffer too small for the full record but large enough for a BITMAP gets that part alone.
    // The return value tells which of the two was written.
    if (size >= static_cast<int>(sizeof(BITMAP)))
    {
        std::memcpy(buffer, &info.dsBm, sizeof(BITMAP));
        return static_cast<int>(sizeof(BITMAP));
    }
    return 0;
}

int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    if (PlatformGdiWindowOwnsDc(dc))
        return PlatformGdiWindowSetDIBitsToDevice(dc, xDest, yDest, width, height, xSrc, ySrc, startScan,
                                                  lines, bits, info, usage);
    // Decoded before the lock is taken, as this touches only the caller's data; a large image does
    // not hold up other GDI calls.
    DECODED_DIB dib;
    if (!DecodeDib(info, bits, usage, &dib))
        return 0;
    // Only whole DIBs are passed in one go; bands of scan lines are not needed here.
    if (startScan != 0 || lines != static_cast<UINT>(dib.Height))
        return 0;
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_MEMORY_DC* memory = FindDc(dc);
    if (memory == nullptr || memory->Selected == nullptr)
        return 0;
    GDI_DIB_SECTION& target = *memory->Selected;
    // The extents are unsigned, so values beyond the int range are cut down before the row count
    // is passed to SourceTop as an int.
    const int64_t w = std::min<int64_t>(width, INT32_MAX), h = std::min<int64_t>(height, INT32_MAX);
    const int64_t top = SourceTop(dib, ySrc, static_cast<int>(h));
    for (int64_t j = 0; j < h; j++)
    {
        int64_t sy = top + j, dy = yDest + j;
        // Source and destination are clipped separately, row by row and then column by column.
        // With yDest -2 the first two rows are skipped and source row top + 2 lands on row 0.
        // WritePixel depends on these tests.
        if (sy < 0 || sy >= dib.Height || dy < 0 || dy >= SectionHeight(target))
            continue;
        for (int64_t i = 0; i < w; i++)
        {
            int64_t sx = xSrc + i, dx = xDest + i;
            if (sx < 0 || sx >= dib.Width || dx < 0 || dx >= target.Header.biWidth)
                continue;
            WritePixel(target, static_cast<int>(dx), static_cast<int>(dy),
                       dib.Pixels[static_cast<size_t>(sy) * dib.Width + sx]);
        }
    }
    // Clipping does not change the result: the scan lines were accepted even if none of them
    // reached the bitmap.
    return static_cast<int>(lines);
}

int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                         DWORD rop)
{
    if (PlatformGdiWindowOwnsDc(dc))
        return PlatformGdiWindowStretchDIBits(dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                                              srcHeight, bits, info, usage, rop);
    // Only a plain copy is supported. Negative destination extents mirror the image, but source
    // extents must be positive; zero extents are refused, which also keeps the divisions below
    // from dividing by zero.
    if (rop != SRCCOPY || destWidth == 0 || destHeight == 0 || srcWidth <= 0 || srcHeight <= 0)
        return 0;
    DECODED_DIB dib;
    if (!DecodeDib(info, bits, usage, &dib))
        return 0;
    std::lock_guard<std::mutex> lock(g_Lock);
    GDI_MEMORY_DC* memory = FindDc(dc);
    if (memory == nullptr || memory->Selected == nullptr)
        return 0;
    GDI_DIB_SECTION& target = *memory->Selected;
    // A negative extent runs from the given edge towards smaller coordinates: the image is
    // mirrored, and (w - 1, -w) covers columns w - 1 down to 0.
    const int64_t columns = destWidth < 0 ? -static_cast<int64_t>(destWidth) : destWidth;
    const int64_t rows = destHeight < 0 ? -static_cast<int64_t>(destHeight) : destHeight;
    const int64_t top = SourceTop(dib, ySrc, srcHeight);
    for (int64_t j = 0; j < rows; j++)
    {
        int64_t dy = destHeight < 0 ? yDest - j : yDest + j;
        // Picks one source row per destination row by integer division, without blending.
        // Stretching 2 rows to 4 reads 0, 0, 1, 1; shrinking 4 to 2 reads 0 and 2. The columns
        // below follow the same rule.
        int64_t sy = top + j * srcHeight / rows;
        if (sy < 0 || sy >= dib.Height || dy < 0 || dy >= SectionHeight(target))
            continue;
        for (int64_t i = 0; i < columns; i++)
        {
            int64_t dx = destWidth < 0 ? xDest - i : xDest + i;
            int64_t sx = xSrc + i * srcWidth / columns;
            if (sx < 0 || sx >= dib.Width || dx < 0 || dx >= target.Header.biWidth)
                continue;
            WritePixel(target, static_cast<int>(dx), static_cast<int>(dy),
                       dib.Pixels[static_cast<size_t>(sy) * dib.Width + sx]);
        }
    }
    // The number of destination rows asked for, without its sign and including any that were
    // clipped.
    return static_cast<int>(rows);
}
