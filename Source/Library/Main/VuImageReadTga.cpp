// VuImageReadTga.cpp - the TGA reader: colour-mapped and true-colour images (types 1, 2, 9, 10),
// plain or run-length encoded, in any of the four row and column orders.
//
// TGA files have no signature, so the header is checked field by field and anything unusual
// declines quietly: the reader runs before DDS, TIFF and "BGRA" files reach theirs. The optional
// footer ("TRUEVISION-XFILE.") only bounds the packed data.

#include "VuBytes.h"
#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>

namespace
{
constexpr char16_t READER[] = u"ReadTgaImage";
constexpr int HEADER_BYTES = 18;
constexpr int FOOTER_BYTES = 26;
constexpr int MAX_SIDE = 32768;
constexpr char FOOTER_SIGNATURE[] = "TRUEVISION-XFILE.";

struct TGA_HEADER
{
    int IdLength;
    int ColorMapType;
    int ImageType;
    int MapFirst;
    int MapLength;
    int MapEntryBits;
    int Width;
    int Height;
    int PixelBits;
    int Descriptor;
};

bool IsColorBits(int bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// 0 when the header describes an image this reader takes.
int ParseHeader(const uint8_t* h, TGA_HEADER* header)
{
    header->IdLength = h[0];
    header->ColorMapType = h[1];
    header->ImageType = h[2];
    header->MapFirst = LoadLe16(h + 3);
    header->MapLength = LoadLe16(h + 5);
    header->MapEntryBits = h[7];
    const int xOrigin = LoadLe16(h + 8);
    const int yOrigin = LoadLe16(h + 10);
    header->Width = LoadLe16(h + 12);
    header->Height = LoadLe16(h + 14);
    header->PixelBits = h[16];
    header->Descriptor = h[17];

    const int type = header->ImageType;
    const bool mapped = type == 1 || type == 9;
    if (type != 1 && type != 2 && type != 9 && type != 10)
        return -1;
    if (header->ColorMapType > 1 || (mapped && header->ColorMapType != 1))
        return -1;
    if (xOrigin != 0 || yOrigin != 0)
        return -1;
    if (header->Width == 0 || header->Height == 0 || header->Width > MAX_SIDE || header->Height > MAX_SIDE)
        return -1;
    if (mapped)
        return header->PixelBits == 8 && IsColorBits(header->MapEntryBits) && header->MapLength > 0 ? 0 : -1;
    if (header->ColorMapType == 1 && (header->MapLength == 0 || header->MapEntryBits == 0))
        return -1;
    return IsColorBits(header->PixelBits) ? 0 : -1;
}

void DescribeFormat(int colorBits, PIXEL_FORMAT* format)
{
    *format = PIXEL_FORMAT{};
    if (colorBits <= 16)
        MakeFormatRgb555(format); // the attribute bit is no alpha
    else if (colorBits == 24)
        MakeFormatRgb888(format);
    else
        MakeFormatArgb8888(format);
}

// The end of the packed data: the footer when there is one, or the extension area before it.
int64_t DataEnd(STREAM* stream, int64_t fileSize, int64_t dataStart)
{
    if (fileSize < HEADER_BYTES + FOOTER_BYTES)
        return fileSize;
    uint8_t footer[FOOTER_BYTES];
    if (ImageStreamSeek(stream, fileSize - FOOTER_BYTES) != 0 ||
        ImageStreamRead(stream, footer, FOOTER_BYTES) != 0)
        return fileSize;
    if (std::memcmp(footer + 8, FOOTER_SIGNATURE, 17) != 0 || footer[25] != 0)
        return fileSize;
    int64_t end = fileSize - FOOTER_BYTES;
    for (int offsetAt : {0, 4})
    {
        const int64_t area = LoadLe32(footer + offsetAt);
        if (area > dataStart && area < end)
            end = area;
    }
    return end;
}

// Where decoded values go: Rows rows of RowBytes, the first at First and each next one Step
// bytes on (negative when the image is filled from the bottom up).
struct ROW_TARGET
{
    uint8_t* First;
    int64_t Step;
    size_t RowBytes;
    size_t Rows;
    size_t Row = 0;    // the row being filled
    size_t Column = 0; // and the bytes of it already written

    bool Full() const { return Row == Rows; }
    uint8_t* Here() const { return First + static_cast<int64_t>(Row) * Step + static_cast<int64_t>(Column); }
    size_t RowLeft() const { return RowBytes - Column; }
    void Advance(size_t bytes)
    {
        Column += bytes;
        if (Column == RowBytes)
        {
            Column = 0;
            Row++;
        }
    }
};

// Rows rows of rowBytes, pitch bytes apart, filled from the top or, for bottomUp, from the last.
ROW_TARGET RowsOf(uint8_t* top, int64_t pitch, size_t rowBytes, size_t rows, bool bottomUp)
{
    if (bottomUp && rows > 0)
        return ROW_TARGET{top + static_cast<int64_t>(rows - 1) * pitch, -pitch, rowBytes, rows};
    return ROW_TARGET{top, pitch, rowBytes, rows};
}

void RepeatValue(uint8_t* target, const uint8_t* value, size_t valueBytes, size_t count)
{
    if (valueBytes == 4)
    {
        uint32_t word;
        std::memcpy(&word, value, 4);
        for (size_t i = 0; i < count; i++)
            std::memcpy(target + i * 4, &word, 4);
    }
    else if (valueBytes == 1)
        std::memset(target, *value, count);
    else
        for (size_t i = 0; i < count; i++)
            std::memcpy(target + i * valueBytes, value, valueBytes);
}

// Packets: a header byte, count = (header & 0x7F) + 1; with the high bit one value repeats, else
// count values follow. Stops when the image is full or the data run out; a packet that would
// overrun either is cut short. A packet may run on into the next row (values never straddle
// one: a row holds whole values).
//
// The packed data pass through a small buffer, a piece at a time: each call decodes the packets
// of data[0, size) that are there whole (all of them when final: the data end there) and
// returns the bytes it used.
constexpr size_t MAX_PACKET_BYTES = 1 + 128 * 4;

size_t DecodeRlePackets(const uint8_t* data, size_t size, bool final, size_t valueBytes, ROW_TARGET& out)
{
    size_t pos = 0;
    while (pos < size && !out.Full() && (final || size - pos >= MAX_PACKET_BYTES))
    {
        const uint8_t packet = data[pos];
        size_t count = static_cast<size_t>(packet & 0x7F) + 1;
        if (packet & 0x80)
        {
            if (size - pos - 1 < valueBytes)
                break;
            const uint8_t* value = data + pos + 1;
            pos += 1 + valueBytes;
            while (count > 0 && !out.Full())
            {
                const size_t n = std::min(count, out.RowLeft() / valueBytes);
                RepeatValue(out.Here(), value, valueBytes, n);
                out.Advance(n * valueBytes);
                count -= n;
            }
        }
        else
        {
            pos++;
            const size_t available = (size - pos) / valueBytes;
            const size_t present = std::min(count, available);
            for (size_t left = present; left > 0 && !out.Full();)
            {
                const size_t n = std::min(left, out.RowLeft() / valueBytes);
                std::memcpy(out.Here(), data + pos, n * valueBytes);
                out.Advance(n * valueBytes);
                pos += n * valueBytes;
                left -= n;
            }
            if (present < count)
                break;
        }
    }
    return pos;
}

// The packed data [dataStart, end) decoded into out; what they do not reach is cleared.
int ReadRleValues(STREAM* stream, int64_t dataStart, int64_t end, size_t valueBytes, ROW_TARGET& out)
{
    uint8_t piece[16384];
    size_t have = 0;
    int64_t left = end - dataStart;
    if (ImageStreamSeek(stream, dataStart) != 0)
        return ImageReadError(READER, u"ＴＧＡファイルのデータが読めません");
    while (!out.Full())
    {
        const size_t take =
            static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(sizeof(piece) - have)));
        if (ImageStreamRead(stream, piece + have, take) != 0)
            return ImageReadError(READER, u"ＴＧＡファイルのデータが読めません");
        have += take;
        left -= take;
        const bool final = left == 0;
        const size_t used = DecodeRlePackets(piece, have, final, valueBytes, out);
        if (final)
            break;
        std::memmove(piece, piece + used, have - used);
        have -= used;
    }
    while (!out.Full())
    {
        const size_t rest = out.RowLeft();
        std::memset(out.Here(), 0, rest);
        out.Advance(rest);
    }
    return 0;
}

// The colour map: entries from index MapFirst on; those beyond 255 are not kept.
int ReadColorMap(STREAM* stream, const TGA_HEADER& header, uint8_t* table, int entryBytes)
{
    const size_t bytes = static_cast<size_t>(header.MapLength) * static_cast<size_t>(entryBytes);
    TaggedBuffer<uint8_t> map(bytes, __FILE__, __LINE__);
    if (!map)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    if (ImageStreamRead(stream, map.Get(), bytes) != 0)
        return ImageReadError(READER, u"ＴＧＡファイルのカラーマップが読めません");
    for (int i = 0; i < header.MapLength; i++)
    {
        const int index = header.MapFirst + i;
        if (index > 255)
            break;
        std::memcpy(table + index * entryBytes, map.Get() + static_cast<size_t>(i) * entryBytes,
                    static_cast<size_t>(entryBytes));
    }
    return 0;
}
} // namespace

int ReadTgaImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t raw[HEADER_BYTES];
    TGA_HEADER header;
    if (ImageStreamRead(stream, raw, HEADER_BYTES) != 0 || ParseHeader(raw, &header) != 0)
        return 1;
    const bool mapped = header.ImageType == 1 || header.ImageType == 9;
    const bool packed = header.ImageType >= 9;
    const int colorBits = mapped ? header.MapEntryBits : header.PixelBits;
    const int colorBytes = (colorBits + 7) / 8;
    const int valueBytes = mapped ? 1 : colorBytes;

    RAW_IMAGE result{};
    DescribeFormat(colorBits, &result.format);
    result.width = header.Width;
    result.height = header.Height;
    const int64_t pitch = ImageAlignedPitch(header.Width, colorBytes);
    const int64_t size = CheckedImageSize(READER, header.Width, header.Height, pitch, 1);
    if (size < 0)
        return -1;
    if (header_only)
    {
        *image = result;
        return 0;
    }

    const int64_t fileSize = ImageStreamSize(stream);
    if (ImageStreamSeek(stream, HEADER_BYTES + header.IdLength) != 0)
        return -1;
    uint8_t table[256 * 4] = {};
    if (header.ColorMapType == 1)
    {
        const int mapEntryBytes = (header.MapEntryBits + 7) / 8;
        if (mapped)
        {
            if (ReadColorMap(stream, header, table, colorBytes) != 0)
                return -1;
        }
        else if (ImageStreamSeek(stream,
                                 ImageStreamTell(stream) + int64_t{header.MapLength} * mapEntryBytes) != 0)
        {
            return -1;
        }
    }
    const int64_t dataStart = ImageStreamTell(stream);
    if (fileSize < 0 || dataStart < 0 || dataStart > fileSize)
        return ImageReadError(READER, u"ＴＧＡファイルのデータが読めません");

    // The values (colours or indices) in file order. Plain colours running left to right go
    // straight into their rows of the image; the rest are reordered from a copy.
    const bool bottomUp = (header.Descriptor & 0x20) == 0;    // bit 5 clear
    const bool rightToLeft = (header.Descriptor & 0x10) != 0; // bit 4 set
    const size_t rowValues = static_cast<size_t>(header.Width) * valueBytes;
    const size_t valuesSize = rowValues * static_cast<size_t>(header.Height);
    const bool direct = !mapped && !rightToLeft;
    TaggedBuffer<uint8_t> pixels(static_cast<size_t>(size), __FILE__, __LINE__);
    TaggedBuffer<uint8_t> copy(direct ? 0 : valuesSize, __FILE__, __LINE__);
    if (!pixels || (!direct && !copy))
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    const size_t rows = static_cast<size_t>(header.Height);
    ROW_TARGET target = direct ? RowsOf(pixels.Get(), pitch, rowValues, rows, bottomUp)
                               : RowsOf(copy.Get(), static_cast<int64_t>(rowValues), rowValues, rows, false);
    if (packed)
    {
        int64_t end = DataEnd(stream, fileSize, dataStart);
        if (end < dataStart)
            end = dataStart; // a footer inside the header: no packed data
        if (end > dataStart && CheckedDataSize(READER, header.Width, header.Height, end - dataStart) < 0)
            return -1;
        if (ReadRleValues(stream, dataStart, end, static_cast<size_t>(valueBytes), target) != 0)
            return -1;
    }
    else
    {
        if (static_cast<int64_t>(valuesSize) > fileSize - dataStart)
            return ImageReadError(READER, u"ＴＧＡファイルのデータが足りません");
        const int status =
            direct ? ReadImageRows(stream, pixels.Get(), pitch, rowValues, header.Height, bottomUp)
                   : ImageStreamRead(stream, copy.Get(), valuesSize);
        if (status != 0)
            return ImageReadError(READER, u"ＴＧＡファイルのデータが読めません");
    }

    if (!direct)
        for (int y = 0; y < header.Height; y++)
        {
            const int sourceRow = bottomUp ? header.Height - 1 - y : y;
            const uint8_t* src = copy.Get() + static_cast<size_t>(sourceRow) * rowValues;
            uint8_t* dst = pixels.Get() + y * pitch;
            for (int x = 0; x < header.Width; x++)
            {
                const int sourceColumn = rightToLeft ? header.Width - 1 - x : x;
                const uint8_t* value = src + static_cast<size_t>(sourceColumn) * valueBytes;
                const uint8_t* color = mapped ? table + *value * colorBytes : value;
                std::memcpy(dst + x * colorBytes, color, static_cast<size_t>(colorBytes));
            }
        }
    result.pitch = static_cast<int32_t>(pitch);
    result.pixels = pixels.Release();
    *image = result;
    return 0;
}
