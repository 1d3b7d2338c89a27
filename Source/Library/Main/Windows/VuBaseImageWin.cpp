// VuBaseImageWin.cpp - the bridges between raw images and GDI device-independent bitmaps.
//
// DIB data handed in is checked against the sizes the caller says it holds: the header, masks and
// palette against info_size, the rows (or the RLE stream) against bits_size.

#include "VuBaseImage.h"
#include "VuBaseImageInternal.h"
#include "VuImageRead.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstring>

using namespace baseimage;

namespace
{
// The negative height makes the rows run from the top down, the order raw images use. Clearing
// first leaves biSizeImage and biClrUsed at zero, which BI_RGB permits. A caller that needs masks
// must change biCompression after this call.
void FillHeader(BITMAPINFOHEADER* header, int width, int height, int bitCount)
{
    std::memset(header, 0, sizeof(*header));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = -height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(bitCount);
    header->biCompression = BI_RGB;
}

// Bytes per DIB row, rounded up to a multiple of 4. Three pixels at 24 bits are 72 bits: (72 + 31)
// / 32 = 3, times 4 = 12 bytes for 9 bytes of colour. The 64-bit width keeps the bit product from
// overflowing an int.
int64_t DibStride(int64_t width, int bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

// True for blue, green, red byte order in memory, which is how a 24-bit BI_RGB DIB stores its
// pixels, so such an image needs no conversion.
bool IsRgb888(const PIXEL_FORMAT* f)
{
    return IsMaskFormat(f) && f->bytes_per_pixel == 3 && f->red_mask == 0x00FF0000 &&
           f->green_mask == 0x0000FF00 && f->blue_mask == 0x000000FF;
}

// Hands on the return value of LogWrite, which the callers here return or store as their own
// failure result.
int InvalidDib()
{
    return LogWrite(u"ＤＩＢのデータが不正です\n");
}

// Copies rows into a new block with another pitch and zeroes the padding. rowBytes must not exceed
// dstPitch, or the padding length would turn negative and become huge as a size_t. The caller owns
// the block and releases it with VU_FREE; nullptr means an unusable size or no memory.
uint8_t* CopyRows(const void* src, int64_t srcPitch, int64_t rowBytes, int64_t dstPitch, int height)
{
    int64_t size = dstPitch * height;
    if (size <= 0 || size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return nullptr;
    auto* out = static_cast<uint8_t*>(VU_ALLOC(static_cast<size_t>(size)));
    if (out == nullptr)
        return nullptr;
    for (int y = 0; y < height; y++)
    {
        std::memcpy(out + dstPitch * y, static_cast<const uint8_t*>(src) + srcPitch * y,
                    static_cast<size_t>(rowBytes));
        std::memset(out + dstPitch * y + rowBytes, 0, static_cast<size_t>(dstPitch - rowBytes));
    }
    return out;
}

// Everything GDI must draw: into a 24-bit top-down section, then copied into a new R8G8B8 image.
int DrawThroughGdi(const BITMAPINFO* info, const void* bits, int width, int height, RAW_IMAGE* image)
{
    BITMAPINFO header{};
    FillHeader(&header.bmiHeader, width, height, 24);
    HDC dc = CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    // The pixel memory belongs to the section, so it must be copied out before DeleteObject.
    HBITMAP section = dc ? CreateDIBSection(dc, &header, DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    if (section == nullptr || sectionBits == nullptr)
    {
        if (section != nullptr)
            DeleteObject(section);
        if (dc != nullptr)
            DeleteDC(dc);
        return LogWrite(u"ＤＩＢの作成に失敗しました3\n");
    }
    HGDIOBJ old = SelectObject(dc, section);
    // GDI decodes the source palette, masks, RLE stream and row direction here. The return value
    // is the number of scan lines set, so zero means that nothing was drawn.
    int drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                                  static_cast<UINT>(height), bits, info, DIB_RGB_COLORS);
    int result = 0;
    if (drawn <= 0)
    {
        result = InvalidDib();
    }
    else
    {
        PIXEL_FORMAT rgb{};
        MakeFormatRgb888(&rgb);
        if (CreateRawImage(width, height, &rgb, image) != 0)
        {
            result =
                LogWrite(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        }
        else
        {
            // The section's rows and the image's are both padded to 4 bytes.
            std::memcpy(image->pixels, sectionBits, static_cast<size_t>(image->pitch) * height);
        }
    }
    // The section must leave the device context before it can be deleted, so the old bitmap goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    return result;
}
} // namespace

// Returns 0 when *bits points into the image itself, 1 when it is a new block the caller must
// release with VU_FREE, and -1 on failure. A borrowed pointer is good only as long as the image's
// pixels are. For palette images without force_24, header needs room for PIXEL_PALETTE_SIZE
// colours after the BITMAPINFOHEADER.
int RawImageToDibBits(const RAW_IMAGE* image, BITMAPINFO* header, void** bits, int force_copy, int force_24)
{
    if (image == nullptr || header == nullptr || bits == nullptr || image->pixels == nullptr)
        return -1;
    *bits = nullptr;
    const PIXEL_FORMAT* f = &image->format;
    if (!IsPlain(f) || image->width <= 0 || image->height <= 0 || f->bytes_per_pixel == 0)
        return -1;
    const int width = image->width, height = image->height;

    if (IsPaletteFormat(f) && !force_24)
    {
        FillHeader(&header->bmiHeader, width, height, 8);
        // The palette holds four bytes per colour in the order blue, green, red and a fourth one,
        // which is dropped because rgbReserved must be zero.
        for (int i = 0; i < PIXEL_PALETTE_SIZE; i++)
        {
            header->bmiColors[i].rgbBlue = f->palette[i * 4];
            header->bmiColors[i].rgbGreen = f->palette[i * 4 + 1];
            header->bmiColors[i].rgbRed = f->palette[i * 4 + 2];
            header->bmiColors[i].rgbReserved = 0;
        }
        int64_t row = DibStride(width, 8);
        // A DIB header has no field for the pitch, so the pixels can be lent only when the image's
        // pitch is the one GDI derives from the width. A width of 5 needs a pitch of 8.
        if (row == image->pitch && !force_copy)
        {
            *bits = image->pixels;
            return 0;
        }
        uint8_t* copy = CopyRows(image->pixels, image->pitch, width, row, height);
        if (copy == nullptr)
            return -1;
        *bits = copy;
        return 1;
    }

    FillHeader(&header->bmiHeader, width, height, 24);
    int64_t row = DibStride(width, 24);
    // With force_copy set, an R8G8B8 image skips this branch and takes the conversion below, which
    // allocates a new block in any case.
    if (IsRgb888(f) && !force_copy)
    {
        if (row == image->pitch)
        {
            *bits = image->pixels;
            return 0;
        }
        uint8_t* copy = CopyRows(image->pixels, image->pitch, static_cast<int64_t>(width) * 3, row, height);
        if (copy == nullptr)
            return -1;
        *bits = copy;
        return 1;
    }
    int64_t size = row * height;
    // ConvertPixels takes the pitch as an int, so the row length is bounded as well as the total
    // size.
    if (row > INT32_MAX || size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return -1;
    auto* converted = static_cast<uint8_t*>(VU_CALLOC(static_cast<size_t>(size)));
    if (converted == nullptr)
        return -1;
    PIXEL_FORMAT rgb{};
    MakeFormatRgb888(&rgb);
    if (ConvertPixels(converted, static_cast<int>(row), &rgb, image->pixels, image->pitch, f, nullptr, 0,
                      nullptr, 0, 0, 0, 0, width, height, nullptr) < 0)
    {
        VU_FREE(converted);
        return -1;
    }
    *bits = converted;
    return 1;
}

// Returns 0 on success. With copy zero, a directly described image points into bits, which must
// then outlive it; an image drawn through GDI gets its own pixels whatever copy says. The image is
// reset first, so the early failures leave it empty.
int DibToRawImage(const BITMAPINFO* bitmap_info, size_t info_size, const void* bits, size_t bits_size,
                  RAW_IMAGE* image, int copy)
{
    if (image == nullptr)
        return -1;
    *image = RAW_IMAGE{};
    if (bitmap_info == nullptr || bits == nullptr || info_size < sizeof(BITMAPINFOHEADER))
        return InvalidDib();
    BITMAPINFOHEADER header;
    std::memcpy(&header, bitmap_info, sizeof(header)); // file data: not necessarily aligned
    // INT32_MIN is refused because its negation does not fit an int. Bounding biSize by info_size
    // keeps the header inside the caller's block.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > info_size || header.biWidth <= 0 ||
        header.biHeight == 0 || header.biHeight == INT32_MIN || header.biPlanes != 1)
        return InvalidDib();
    const int width = header.biWidth;
    const bool topDown = header.biHeight < 0;
    const int height = topDown ? -header.biHeight : header.biHeight;
    const int bitCount = header.biBitCount;
    const uint32_t compression = header.biCompression;

    uint32_t masks[3] = {0, 0, 0};
    if (compression == BI_BITFIELDS)
    {
        // The three masks start at byte 40 both after a plain BITMAPINFOHEADER and inside the
        // longer V4 and V5 headers, so one read serves them all.
        if (info_size < sizeof(BITMAPINFOHEADER) + 12)
            return InvalidDib();
        std::memcpy(masks, reinterpret_cast<const uint8_t*>(bitmap_info) + sizeof(BITMAPINFOHEADER), 12);
    }

    // Described directly: top-down 16-, 24- and 32-bit layouts whose pixels need no drawing.
    bool direct = topDown && ((compression == BI_RGB && (bitCount == 16 || bitCount == 24)) ||
                              (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32)));
    // Bottom-up rows, palettes, RLE and 32-bit BI_RGB are not direct and go through GDI.
    if (direct)
    {
        PIXEL_FORMAT format{};
        int made;
        if (compression == BI_BITFIELDS)
        {
            if (CheckFormatMasks(bitCount, masks[0], masks[1], masks[2], 0) != 0)
                return InvalidDib();
            made = MakeFormatFromMasks(&format, bitCount, masks[0], masks[1], masks[2], 0, 0, 0, 0);
        }
        else
        {
            // A 16-bit BI_RGB DIB is 5-5-5 by definition; 5-6-5 has to come with masks.
            made = bitCount == 16 ? MakeFormatRgb555(&format) : MakeFormatRgb888(&format);
        }
        if (made != 0)
            return InvalidDib();
        int64_t pitch = DibStride(width, bitCount);
        int64_t size = pitch * height;
        if (pitch > INT32_MAX || static_cast<uint64_t>(size) > bits_size)
            return InvalidDib();
        // The const is dropped because RAW_IMAGE holds a writable pointer; without copy, a write
        // through the image changes the caller's data.
        void* pixels = const_cast<void*>(bits);
        if (copy)
        {
            if (size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE) ||
                (pixels = VU_ALLOC(static_cast<size_t>(size))) == nullptr)
                return -1;
            std::memcpy(pixels, bits, static_cast<size_t>(size));
        }
        image->format = format;
        image->width = width;
        image->height = height;
        image->pitch = static_cast<int32_t>(pitch);
        image->pixels = pixels;
        return 0;
    }

    // The rest goes through GDI; first make sure it reads only what is there.
    if (compression == BI_RLE8 || compression == BI_RLE4)
    {
        // The length of an RLE stream cannot be worked out from width and height, so biSizeImage
        // has to be present and fit the data.
        if (header.biSizeImage == 0 || header.biSizeImage > bits_size)
            return InvalidDib();
    }
    else if (compression == BI_RGB || compression == BI_BITFIELDS)
    {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
            bitCount != 32)
            return InvalidDib();
        if (static_cast<uint64_t>(DibStride(width, bitCount) * height) > bits_size)
            return InvalidDib();
    }
    else
    {
        return InvalidDib();
    }
    if (bitCount <= 8)
    {
        // A biClrUsed of zero, or one beyond what the depth can index, means a full palette. At 8
        // bits with a 40-byte header, zero gives 40 + 256 * 4 = 1064 bytes required, while 16
        // gives 104.
        uint64_t entries = header.biClrUsed != 0 && header.biClrUsed < (1u << bitCount) ? header.biClrUsed
                                                                                        : (1u << bitCount);
        uint64_t paletteEnd = header.biSize + (compression == BI_BITFIELDS && header.biSize == 40 ? 12 : 0) +
                              entries * sizeof(RGBQUAD);
        if (paletteEnd > info_size)
            return InvalidDib();
    }
    return DrawThroughGdi(bitmap_info, bits, width, height, image);
}

// No sizes are passed, so the caller must have checked header and bits. At 8 bits or less, header
// must be readable for 256 colours, whatever biClrUsed says. The caller owns the returned bitmap
// and releases it with DeleteObject.
HBITMAP CreateDIBGraphFromDib(const BITMAPINFO* header, const void* bits, int mirror, PIXEL_FORMAT* format)
{
    if (header == nullptr || bits == nullptr)
        return nullptr;
    BITMAPINFOHEADER given;
    std::memcpy(&given, header, sizeof(given));
    const int width = given.biWidth;
    // INT32_MIN stays negative here and is turned away by the next test.
    const int height = given.biHeight < 0 && given.biHeight != INT32_MIN ? -given.biHeight : given.biHeight;
    if (width <= 0 || height <= 0)
        return nullptr;

    auto* sectionHeader = static_cast<BITMAPINFO*>(VU_CALLOC(DIB_HEADER_BLOCK_SIZE));
    if (sectionHeader == nullptr)
    {
        LogWrite(u"メモリの確保に失敗しました in CreateDIBGraph \n");
        return nullptr;
    }
    size_t copied = sizeof(BITMAPINFOHEADER) + (given.biBitCount <= 8 ? 256 * sizeof(RGBQUAD) : 0);
    std::memcpy(sectionHeader, header, copied);
    // Without format the section keeps the source's layout and row direction. With it, a 2- or
    // 4-byte mask format is honoured; anything else becomes 24-bit, and *format is rewritten to
    // tell the caller what was made.
    if (format != nullptr)
    {
        if (IsMaskFormat(format) && (format->bytes_per_pixel == 2 || format->bytes_per_pixel == 4))
        {
            FillHeader(&sectionHeader->bmiHeader, width, height, format->bytes_per_pixel * 8);
            sectionHeader->bmiHeader.biCompression = BI_BITFIELDS;
            uint32_t masks[3] = {format->red_mask, format->green_mask, format->blue_mask};
            // BI_BITFIELDS expects the masks directly after the header, where they replace the
            // first three colours copied above.
            std::memcpy(reinterpret_cast<uint8_t*>(sectionHeader) + sizeof(BITMAPINFOHEADER), masks,
                        sizeof(masks));
        }
        else
        {
            FillHeader(&sectionHeader->bmiHeader, width, height, 24);
            *format = PIXEL_FORMAT{};
            MakeFormatRgb888(format);
        }
    }

    HDC dc = CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    HBITMAP section =
        dc ? CreateDIBSection(dc, sectionHeader, DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    // GDI has read the header by now, so freeing it here covers both the failure and the success
    // paths.
    VU_FREE(sectionHeader);
    if (section == nullptr)
    {
        if (dc != nullptr)
            DeleteDC(dc);
        LogWrite(u"ＤＩＢの作成に失敗しました3\n");
        return nullptr;
    }
    if (sectionBits == nullptr)
    {
        DeleteObject(section);
        DeleteDC(dc);
        LogWrite(u"ＤＩＢの作成に失敗しました2\n");
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, section);
    int drawn;
    // A negative destination width mirrors the picture. Starting at width - 1, a width of 4 fills
    // columns 3, 2, 1 and 0.
    if (mirror)
        drawn = StretchDIBits(dc, width - 1, 0, -width, height, 0, 0, width, height, bits, header,
                              DIB_RGB_COLORS, SRCCOPY);
    else
        drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                                  static_cast<UINT>(height), bits, header, DIB_RGB_COLORS);
    SelectObject(dc, old);
    DeleteDC(dc);
    if (drawn <= 0)
    {
        DeleteObject(section);
        return nullptr;
    }
    return section;
}

// A null file_name selects the memory block as the source. LoadRawImage delivers a header and bits
// that this function owns.
HBITMAP CreateDIBGraph(const char16_t* file_name, const void* memory, size_t memory_size, int mirror,
                       PIXEL_FORMAT* format)
{
    BITMAPINFO* header = nullptr;
    void* bits = nullptr;
    const int fromMemory = file_name == nullptr;
    if (LoadRawImage(nullptr, file_name, memory, memory_size, fromMemory, 1, 0, nullptr, &header, &bits) != 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraphFromDib(header, bits, mirror, format);
    // The section has its own pixels, so both blocks can go whether or not the bitmap was made.
    VU_FREE(header);
    VU_FREE(bits);
    return bitmap;
}
