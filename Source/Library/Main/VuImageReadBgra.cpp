// VuImageReadBgra.cpp - the raw "BGRA" reader: a 16-byte header ("BGRA", channel depth word,
// width, height, little-endian) and rows of B, G, R, A channels of 8 or 16 bits.

#include "VuBytes.h"
#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

namespace
{
constexpr char16_t READER[] = u"ReadBgraImage";
constexpr uint32_t DEPTH_8 = 0x08080808;
constexpr uint32_t DEPTH_16 = 0x10101010;
} // namespace

// A short header or another magic gives 1, meaning the stream is not in this format, while a BGRA
// file that cannot be used is logged as a failure. The caller's image is written only on the two
// success paths, so a failure leaves it untouched.
int ReadBgraImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t header[16];
    if (ImageStreamRead(stream, header, sizeof(header)) != 0 || std::memcmp(header, "BGRA", 4) != 0)
        return 1;
    const uint32_t depth = LoadLe32(header + 4);
    if (depth != DEPTH_8 && depth != DEPTH_16)
        return LogWriteFormat(u"対応していないＢＧＲＡ画像のビット深度です( %08X ) in %s\n", depth, READER);
    const int64_t width = LoadLe32(header + 8);
    const int64_t height = LoadLe32(header + 12);
    const int64_t pitch = width * 4;
    const int64_t size = CheckedImageSize(READER, width, height, pitch, 1);
    if (size < 0)
        return -1;

    RAW_IMAGE result{};
    MakeFormatArgb8888(&result.format);
    result.width = static_cast<int32_t>(width);
    result.height = static_cast<int32_t>(height);
    result.pitch = static_cast<int32_t>(pitch);
    // Header-only callers get the format, sides and pitch with no pixels. This comes before the
    // length check, so a truncated file still reports its size.
    if (header_only)
    {
        *image = result;
        return 0;
    }
    // size counts the 8-bit result, not the file: 10 x 2 pixels need 80 bytes in memory, but a
    // 16-bit file must hold 160 after its header.
    const int64_t sampleBytes = depth == DEPTH_8 ? 1 : 2;
    const int64_t fileSize = ImageStreamSize(stream);
    if (fileSize < 0 || size * sampleBytes > fileSize - 16)
        return ImageReadError(READER, u"ＢＧＲＡ画像のデータが足りません");

    TaggedBuffer<uint8_t> pixels(static_cast<size_t>(size), __FILE__, __LINE__);
    if (!pixels)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    if (depth == DEPTH_8)
    {
        if (ImageStreamRead(stream, pixels.Get(), static_cast<size_t>(size)) != 0)
            return ImageReadError(READER, u"ＢＧＲＡ画像のデータが読めません");
    }
    else
    {
        // 16-bit channels keep their high byte, a row at a time.
        TaggedBuffer<uint8_t> row(static_cast<size_t>(pitch * 2), __FILE__, __LINE__);
        if (!row)
            return ImageReadError(READER, u"メモリの確保に失敗しました");
        for (int64_t y = 0; y < height; y++)
        {
            if (ImageStreamRead(stream, row.Get(), static_cast<size_t>(pitch * 2)) != 0)
                return ImageReadError(READER, u"ＢＧＲＡ画像のデータが読めません");
            uint8_t* dst = pixels.Get() + y * pitch;
            // Samples are little-endian, so the high byte is the second of each pair: bytes 34 12
            // make 0x1234 and 12 is kept.
            for (int64_t i = 0; i < pitch; i++)
                dst[i] = row.Get()[i * 2 + 1];
        }
    }
    result.pixels = pixels.Release();
    *image = result;
    return 0;
}
