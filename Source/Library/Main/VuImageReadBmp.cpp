// VuImageReadBmp.cpp - the BMP reader: every DIB form the platform draws, decoded here.
//
// The info header is read by its own size (12-byte core headers, 40-byte headers and the 52- to
// 124-byte later ones), so the masks and the palette are found where the file put them. Pixel
// data start at bfOffBits and must lie inside the file; palettes hold biClrUsed entries when it
// is set, and never reach into the pixel data. Masks from the file are checked before use.

#include "VuBytes.h"
#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

namespace
{
constexpr char16_t READER[] = u"ReadBmpImage";
constexpr uint32_t BMP_ALPHABITFIELDS = 6;
constexpr int FILE_HEADER_BYTES = 14;
constexpr int MAX_INFO_HEADER_BYTES = 124;

// The header in one form for all the info header sizes, filled by ReadHeaders and only read
// afterwards. Offsets count from the start of the file. Sides are 64-bit so that size arithmetic
// on unchecked values does not overflow.
struct BMP_HEADER
{
    int64_t FileSize;
    int64_t DataOffset;    // bfOffBits
    int64_t PaletteOffset; // right after the header and its masks
    int InfoSize;          // biSize
    int64_t Width;
    int64_t Height; // rows, always positive
    bool TopDown;
    int Bits;
    uint32_t Compression;
    uint32_t ColorsUsed;
    uint32_t Masks[4]; // red, green, blue, alpha
};

// Only these sizes are accepted, which also bounds the later read: the largest, 124, fits the info
// buffer of ReadHeaders.
bool IsKnownInfoSize(uint32_t size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// File header and info header. 1: not a BMP; -1: a BMP with a bad header (logged); 0: read.
int ReadHeaders(STREAM* stream, BMP_HEADER* header)
{
    uint8_t fileHeader[FILE_HEADER_BYTES];
    if (ImageStreamRead(stream, fileHeader, sizeof(fileHeader)) != 0 || fileHeader[0] != 'B' ||
        fileHeader[1] != 'M')
        return 1;
    *header = BMP_HEADER{};
    header->FileSize = ImageStreamSize(stream);
    header->DataOffset = LoadLe32(fileHeader + 10);

    // The buffer starts as zeros and has room for the four masks that may follow a 40-byte header,
    // so they land at the same offsets, 40 to 55, that the later headers use.
    uint8_t info[MAX_INFO_HEADER_BYTES + 16] = {};
    if (ImageStreamRead(stream, info, 4) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのヘッダが途中で終わっています");
    const uint32_t infoSize = LoadLe32(info);
    if (!IsKnownInfoSize(infoSize))
        return LogWriteFormat(u"対応していないＢＭＰヘッダのサイズです( %u ) in %s\n", infoSize, READER);
    // The size field is already in the buffer, so only the rest is read. The size check above must
    // come first, because this length comes from the file.
    if (ImageStreamRead(stream, info + 4, infoSize - 4) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのヘッダが途中で終わっています");
    header->InfoSize = static_cast<int>(infoSize);

    int64_t height;
    if (infoSize == 12)
    {
        // The core header: unsigned 16-bit sides, always bottom-up, no compression.
        header->Width = LoadLe16(info + 4);
        height = LoadLe16(info + 6);
        header->Bits = LoadLe16(info + 10);
        header->Compression = BI_RGB;
    }
    else
    {
        header->Width = static_cast<int32_t>(LoadLe32(info + 4));
        height = static_cast<int32_t>(LoadLe32(info + 8));
        header->Bits = LoadLe16(info + 14);
        header->Compression = LoadLe32(info + 16);
        header->ColorsUsed = LoadLe32(info + 32);
    }
    // A negative height marks rows stored top-down. The sign moves into TopDown and Height keeps
    // the row count; in 64 bits even the lowest 32-bit value can be negated.
    header->TopDown = height < 0;
    header->Height = height < 0 ? -height : height;

    // The palette follows the header and any separate masks. A 40-byte header ends at 14 + 40 =
    // 54; three masks after it move the palette to 66, four to 70. Masks inside a later header add
    // nothing.
    int64_t maskEnd = FILE_HEADER_BYTES + infoSize;
    if (header->Compression == BI_BITFIELDS || header->Compression == BMP_ALPHABITFIELDS)
    {
        // A 40-byte header is followed by its masks; later headers hold them (the alpha mask
        // from 56 bytes on).
        const bool withAlpha = header->Compression == BMP_ALPHABITFIELDS || infoSize >= 56;
        if (infoSize == 40)
        {
            const int extra = header->Compression == BMP_ALPHABITFIELDS ? 16 : 12;
            if (ImageStreamRead(stream, info + 40, static_cast<size_t>(extra)) != 0)
                return ImageReadError(READER, u"ＢＭＰファイルのヘッダが途中で終わっています");
            maskEnd += extra;
        }
        else if (infoSize < 52 || (header->Compression == BMP_ALPHABITFIELDS && infoSize < 56))
        {
            return ImageReadError(READER, u"ＢＭＰファイルのカラーマスクがありません");
        }
        // One set of offsets serves both layouts, since masks read after a 40-byte header were
        // appended at offset 40.
        for (int i = 0; i < 3; i++)
            header->Masks[i] = LoadLe32(info + 40 + 4 * i);
        // Without a declared alpha mask the value is set to 0 and not read: in a 52-byte header
        // nothing was loaded at offset 52.
        header->Masks[3] = withAlpha ? LoadLe32(info + 52) : 0;
    }
    header->PaletteOffset = maskEnd;

    if (header->Width <= 0 || header->Height == 0)
        return LogWriteFormat(u"ＢＭＰファイルの画像サイズが不正です( %lld x %lld ) in %s\n",
                              static_cast<long long>(header->Width), static_cast<long long>(height), READER);
    // Later code relies on both bounds: the room for the palette cannot be negative, and at least
    // one byte of pixel data follows DataOffset.
    if (header->FileSize < 0 || header->DataOffset < header->PaletteOffset ||
        header->DataOffset >= header->FileSize)
        return ImageReadError(READER, u"ＢＭＰファイルのデータの位置が不正です");
    return 0;
}

// The pixel format of the file (palette entries aside). -1 (logged) for an unsupported form.
int DescribeFormat(const BMP_HEADER& header, PIXEL_FORMAT* format)
{
    *format = PIXEL_FORMAT{};
    const int bits = header.Bits;
    const uint32_t compression = header.Compression;
    bool ok = false;
    if (compression == BI_RGB)
        ok = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    else if (compression == BI_RLE8)
        ok = bits == 8;
    else if (compression == BI_RLE4)
        ok = bits == 4;
    else if (compression == BI_BITFIELDS || compression == BMP_ALPHABITFIELDS)
        ok = bits == 16 || bits == 24 || bits == 32;
    // Core headers are held to 1, 4, 8 and 24 bits, so the wider list above is narrowed for them.
    if (header.InfoSize == 12)
        ok = ok && bits != 16 && bits != 32 && bits != 2;
    if (!ok)
        return LogWriteFormat(u"対応していないＢＭＰファイルの形式です( 圧縮 %u ビット数 %d ) in %s\n",
                              compression, bits, READER);

    if (bits <= 8)
    {
        // All images of up to 8 bits end as one index byte per pixel, whatever their packing or
        // run-length form, so they share one format. The palette itself is filled in later by
        // ReadPalette.
        MakeFormatPalette8(format);
        // Indices of 1- to 4-bit images never exceed 15.
        if (bits < 8)
            format->max_palette_index = 15;
        return 0;
    }
    if (compression == BI_RGB)
    {
        if (bits == 16)
            return MakeFormatRgb555(format);
        if (bits == 24)
            return MakeFormatRgb888(format);
        // The fourth byte is taken as alpha for now; ReadBmpImage may change this to a format
        // without alpha once the pixels are loaded.
        return MakeFormatArgb8888(format);
    }
    const uint32_t* m = header.Masks;
    // The masks must pass before MakeFormatFromMasks uses them. A zero alpha mask is allowed, but
    // three zero colour masks would describe no colour at all.
    if ((m[0] | m[1] | m[2]) == 0 || CheckFormatMasks(bits, m[0], m[1], m[2], m[3]) != 0)
        return LogWriteFormat(u"ＢＭＰファイルのカラーマスクが不正です( %08X %08X %08X %08X ) in %s\n", m[0],
                              m[1], m[2], m[3], READER);
    return MakeFormatFromMasks(format, bits, m[0], m[1], m[2], m[3], 0, 0, 0);
}

// The palette: biClrUsed entries when set (else 2^bits), as many as fit before the pixel data,
// stored B, G, R, 0.
int ReadPalette(STREAM* stream, const BMP_HEADER& header, PIXEL_FORMAT* format)
{
    // Core headers store three bytes per entry, the others four. The count starts at 2^bits, at
    // most 256 since the caller asks only for images of up to 8 bits, and biClrUsed can only lower
    // it.
    const int entryBytes = header.InfoSize == 12 ? 3 : 4;
    int64_t count = int64_t{1} << header.Bits;
    if (header.ColorsUsed != 0 && header.ColorsUsed < count)
        count = header.ColorsUsed;
    // The gap before the pixel data limits the count too. With the palette at 54 and the data at
    // 118, 64 / 4 = 16 entries are read even if an 8-bit file calls for 256.
    const int64_t room = (header.DataOffset - header.PaletteOffset) / entryBytes;
    if (count > room)
        count = room;
    // Entries the file does not supply stay black, so an index beyond the stored ones still finds
    // a defined colour. With no entries at all the whole palette is black and the image is still
    // accepted.
    std::memset(format->palette, 0, sizeof(format->palette));
    if (count == 0)
        return 0;
    uint8_t entries[PIXEL_PALETTE_SIZE * 4];
    if (ImageStreamSeek(stream, header.PaletteOffset) != 0 ||
        ImageStreamRead(stream, entries, static_cast<size_t>(count * entryBytes)) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのパレットが読めません");
    for (int64_t i = 0; i < count; i++)
    {
        // Only B, G and R are taken; the fourth byte is set to 0 whatever the file holds there,
        // and for core headers there is none to copy.
        std::memcpy(format->palette + i * 4, entries + i * entryBytes, 3);
        format->palette[i * 4 + 3] = 0;
    }
    return 0;
}

// 1-, 2- and 4-bit rows expanded to one index byte per pixel, most significant bits first.
void ExpandPackedRows(const uint8_t* data, int64_t rowBytes, const BMP_HEADER& header, uint8_t* out,
                      int64_t pitch)
{
    const int bits = header.Bits;
    const int perByte = 8 / bits;
    const uint8_t mask = static_cast<uint8_t>((1 << bits) - 1);
    for (int64_t y = 0; y < header.Height; y++)
    {
        const uint8_t* src = data + y * rowBytes;
        // Output is top-down whatever the file order: in a bottom-up image of 10 rows, file row 0
        // goes to output row 9.
        uint8_t* dst = out + (header.TopDown ? y : header.Height - 1 - y) * pitch;
        for (int64_t x = 0; x < header.Width; x++)
        {
            // The leftmost pixel sits in the highest bits. For 2-bit pixels, x = 5 is the second
            // pixel of byte 1, so the shift is 8 - 2 * 2 = 4 and bits 5 and 4 are kept.
            const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
            dst[x] = static_cast<uint8_t>((src[x / perByte] >> shift) & mask);
        }
    }
}

// Every fourth byte 0: the image has no alpha after all.
bool AllFourthBytesZero(const RAW_IMAGE& image)
{
    // The image must have its pixels loaded and use four bytes per pixel. The scan ends at the
    // first nonzero byte, so only an image without alpha is read to its end.
    for (int y = 0; y < image.height; y++)
    {
        const uint8_t* row =
            static_cast<const uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch;
        for (int x = 0; x < image.width; x++)
        {
            if (row[x * 4 + 3] != 0)
                return false;
        }
    }
    return true;
}

// Run-length data have no size known in advance, so everything from DataOffset to the end of the
// file is loaded and DecodeBmpRle stops at the end-of-bitmap code, the last row or the end of the
// data.
int ReadRleData(STREAM* stream, const BMP_HEADER& header, RAW_IMAGE* image)
{
    const int64_t pitch = ImageAlignedPitch(header.Width, 1);
    const int64_t size = CheckedImageSize(READER, header.Width, header.Height, pitch, 1);
    if (size < 0)
        return -1;
    const int64_t packedSize =
        CheckedDataSize(READER, header.Width, header.Height, header.FileSize - header.DataOffset);
    if (packedSize < 0)
        return -1;
    TaggedBuffer<uint8_t> packed(static_cast<size_t>(packedSize), __FILE__, __LINE__);
    TaggedBuffer<uint8_t> pixels(static_cast<size_t>(size), __FILE__, __LINE__);
    if (!packed || !pixels)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    if (ImageStreamSeek(stream, header.DataOffset) != 0 ||
        ImageStreamRead(stream, packed.Get(), static_cast<size_t>(packedSize)) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのデータが読めません");
    // Deltas, early line ends and short data leave pixels unwritten, so the buffer must be index 0
    // before decoding.
    std::memset(pixels.Get(), 0, static_cast<size_t>(size));
    DecodeBmpRle(packed.Get(), static_cast<size_t>(packedSize), header.Compression == BI_RLE4, pixels.Get(),
                 pitch, header.Width, header.Height, header.TopDown);
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = pixels.Release();
    return 0;
}

// Uncompressed rows take one of two paths: from 8 bits up the file layout is also the memory
// layout, while smaller pixels go through a second buffer to be unpacked.
int ReadPlainData(STREAM* stream, const BMP_HEADER& header, RAW_IMAGE* image)
{
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    const int64_t rowBytes = (header.Bits * header.Width + 31) / 32 * 4;
    const int64_t dataSize = CheckedImageSize(READER, header.Width, header.Height, rowBytes, 1);
    if (dataSize < 0)
        return -1;
    // This is tested before allocating, so a small file with huge sides fails here without
    // claiming memory for them.
    if (dataSize > header.FileSize - header.DataOffset)
        return LogWriteFormat(u"ＢＭＰファイルのデータが足りません( %lld バイト必要 ) in %s\n",
                              static_cast<long long>(dataSize), READER);
    if (ImageStreamSeek(stream, header.DataOffset) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのデータが読めません");

    if (header.Bits >= 8)
    {
        // File rows are already padded to 4 bytes: each is read into its place, top-down.
        TaggedBuffer<uint8_t> pixels(static_cast<size_t>(dataSize), __FILE__, __LINE__);
        if (!pixels)
            return ImageReadError(READER, u"メモリの確保に失敗しました");
        // A bottom-up file has its rows placed in reverse order, so the image needs no flipping
        // afterwards.
        if (ReadImageRows(stream, pixels.Get(), rowBytes, static_cast<size_t>(rowBytes), header.Height,
                          !header.TopDown) != 0)
            return ImageReadError(READER, u"ＢＭＰファイルのデータが読めません");
        image->pitch = static_cast<int32_t>(rowBytes);
        image->pixels = pixels.Release();
        return 0;
    }

    const int64_t pitch = ImageAlignedPitch(header.Width, 1);
    // The unpacked image needs its own size check because it outgrows the file data: 33 pixels of
    // 1 bit take 8 bytes in the file but at least 33 here.
    const int64_t size = CheckedImageSize(READER, header.Width, header.Height, pitch, 1);
    if (size < 0)
        return -1;
    TaggedBuffer<uint8_t> packed(static_cast<size_t>(dataSize), __FILE__, __LINE__);
    TaggedBuffer<uint8_t> pixels(static_cast<size_t>(size), __FILE__, __LINE__);
    if (!packed || !pixels)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    if (ImageStreamRead(stream, packed.Get(), static_cast<size_t>(dataSize)) != 0)
        return ImageReadError(READER, u"ＢＭＰファイルのデータが読めません");
    std::memset(pixels.Get(), 0, static_cast<size_t>(size));
    ExpandPackedRows(packed.Get(), rowBytes, header, pixels.Get(), pitch);
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = pixels.Release();
    return 0;
}
} // namespace

// The steps depend on each other: the headers give the offsets, DescribeFormat rejects unusable
// bit counts before ReadPalette shifts by them, and the data readers seek to DataOffset themselves
// because the palette read has moved the stream. The image is written only on success.
int ReadBmpImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    BMP_HEADER header;
    // A status of 1 is passed on unchanged, so the caller can tell a stream that is not a BMP from
    // a damaged one.
    int status = ReadHeaders(stream, &header);
    if (status != 0)
        return status;
    PIXEL_FORMAT format;
    if (DescribeFormat(header, &format) != 0)
        return -1;
    // Only the sign of the result matters here: the sides must pass before they are narrowed to 32
    // bits, and a header-only call makes no other size check.
    if (CheckedImageSize(READER, header.Width, header.Height, 1, 1) < 0)
        return -1;
    if (header.Bits <= 8 && ReadPalette(stream, header, &format) != 0)
        return -1;

    RAW_IMAGE result{};
    result.format = format;
    result.width = static_cast<int32_t>(header.Width);
    result.height = static_cast<int32_t>(header.Height);
    // A header-only result has no pixels and a pitch of 0. Its format may also differ from a full
    // load, because the alpha test below needs the pixels.
    if (!header_only)
    {
        const bool rle = header.Compression == BI_RLE8 || header.Compression == BI_RLE4;
        status = rle ? ReadRleData(stream, header, &result) : ReadPlainData(stream, header, &result);
        if (status != 0)
            return -1;
        // Only plain 32-bit data are tested, since with masks the file itself says whether there
        // is alpha. An all-zero fourth byte would otherwise make the image fully transparent. Only
        // the format changes, not the pixel bytes.
        if (header.Compression == BI_RGB && header.Bits == 32 && g_ImageRead.check_bmp32_alpha &&
            AllFourthBytesZero(result))
            MakeFormatXrgb8888(&result.format);
    }
    *image = result;
    return 0;
}
