// VuImageReadSupport.cpp - what every image reader shares: the settings, exact stream reads and
// the one checked size computation.

#include "VuImageReadInternal.h"
#include "VuLog.h"

#include <algorithm>

// Keeps the settings and the loader list for all readers in g_ImageRead, and gives the readers
// their stream and size helpers. The size checks look up the limits on each call, so a new limit
// applies from the next check on. The stream helpers work through the function table in STREAM and
// turn short reads and failed seeks into -1.
IMAGE_READ_STATE g_ImageRead = {0, 0, 0, 0, IMAGE_READ_DEFAULT_MAX_SIDE, IMAGE_READ_DEFAULT_MAX_BYTES, {}};

// ---- Settings -------------------------------------------------------------------------------------

int SetBmp32AlphaCheck(int flag)
{
    g_ImageRead.check_bmp32_alpha = flag ? 1 : 0;
    return 0;
}

int SetPremultiplyOnLoad(int flag)
{
    g_ImageRead.premultiply_on_load = flag ? 1 : 0;
    return 0;
}

int SetImageLoadTransColor(int use, uint32_t color)
{
    g_ImageRead.use_trans_color = use ? 1 : 0;
    // The top byte is dropped: 0xFF102030 is kept as 0x102030.
    g_ImageRead.trans_color = color & 0x00FFFFFF;
    return 0;
}

int SetImageReadLimits(int64_t max_side, int64_t max_bytes)
{
    // Zero or a negative value brings back the default, for each limit on its own.
    g_ImageRead.MaxSide = max_side > 0 ? max_side : IMAGE_READ_DEFAULT_MAX_SIDE;
    g_ImageRead.MaxBytes = max_bytes > 0 ? max_bytes : IMAGE_READ_DEFAULT_MAX_BYTES;
    return 0;
}

// Takes the first empty slot and fails when none is left. A loader can be added twice; each
// RemoveGlobalImageLoader call then takes out one of the two.
int AddGlobalImageLoader(IMAGE_READER loader)
{
    if (loader == nullptr)
        return -1;
    for (int i = 0; i < IMAGE_GLOBAL_LOADER_MAX; i++)
    {
        // Set anew on each pass, because a failed exchange overwrites it with the loader found in
        // the slot.
        IMAGE_READER expected = nullptr;
        if (g_ImageRead.GlobalLoaders[i].compare_exchange_strong(expected, loader))
            return 0;
    }
    return -1;
}

int RemoveGlobalImageLoader(IMAGE_READER loader)
{
    if (loader == nullptr)
        return -1;
    for (int i = 0; i < IMAGE_GLOBAL_LOADER_MAX; i++)
    {
        if (g_ImageRead.GlobalLoaders[i].load() != loader)
            continue;
        // Close the gap so the list stays null-terminated.
        for (int j = i; j < IMAGE_GLOBAL_LOADER_MAX; j++)
            g_ImageRead.GlobalLoaders[j].store(g_ImageRead.GlobalLoaders[j + 1].load());
        return 0;
    }
    return -1;
}

const char* ImageReaderName(int reader)
{
    static const char* const names[] = {"user", "global", "BMP", "JPEG", "PNG", "TGA", "DDS", "TIFF", "BGRA"};
    // The bound follows the table, whose order must match the reader numbers.
    if (reader < 0 || reader >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "none";
    return names[reader];
}

// ---- Sizes ----------------------------------------------------------------------------------------

int64_t CheckedDataSize(const char16_t* reader, int64_t width, int64_t height, int64_t bytes)
{
    // The byte count is handed back unchanged when it passes. CheckedImageSize sends -1 for a
    // product that overflowed, and that fails here with the same message.
    const int64_t maxSide = g_ImageRead.MaxSide;
    if (width > 0 && height > 0 && width <= maxSide && height <= maxSide && bytes > 0 &&
        bytes <= g_ImageRead.MaxBytes)
        return bytes;
    LogWriteFormat(u"画像のサイズが不正か大きすぎます( %lld x %lld ) in %s\n", static_cast<long long>(width),
                   static_cast<long long>(height), reader);
    return -1;
}

int64_t CheckedImageSize(const char16_t* reader, int64_t width, int64_t height, int64_t row_bytes,
                         int64_t planes)
{
    int64_t total = -1;
    // An overflowing multiplication still stores its wrapped value, so total has to be set back to
    // -1. A row of 400 bytes, 50 rows and 3 planes give 60000.
    if (row_bytes <= 0 || planes <= 0 || __builtin_mul_overflow(row_bytes, height, &total) ||
        __builtin_mul_overflow(total, planes, &total))
        total = -1;
    return CheckedDataSize(reader, width, height, total);
}

int ImageReadError(const char16_t* reader, const char16_t* text)
{
    return LogWriteFormat(u"%s in %s\n", text, reader);
}

// ---- Streams --------------------------------------------------------------------------------------

int ImageStreamRead(STREAM* stream, void* buffer, size_t bytes)
{
    if (bytes == 0)
        return 0;
    // Element size 1: the count read is exactly the bytes that came.
    return stream->Ops.Read(buffer, 1, bytes, stream->Data) == bytes ? 0 : -1;
}

int ImageStreamSeek(STREAM* stream, int64_t position)
{
    if (position < 0)
        return -1;
    return stream->Ops.Seek(stream->Data, position, 0) == 0 ? 0 : -1;
}

int64_t ImageStreamTell(STREAM* stream)
{
    return stream->Ops.Tell(stream->Data);
}

int64_t ImageStreamSize(STREAM* stream)
{
    int64_t position = stream->Ops.Tell(stream->Data);
    // Origin 2 is the end of the stream and 0 its start.
    if (position < 0 || stream->Ops.Seek(stream->Data, 0, 2) != 0)
        return -1;
    int64_t size = stream->Ops.Tell(stream->Data);
    if (stream->Ops.Seek(stream->Data, position, 0) != 0)
        return -1;
    return size;
}

int ReadImageRows(STREAM* stream, uint8_t* pixels, int64_t pitch, size_t rowBytes, int64_t height,
                  bool bottomUp)
{
    // Rows that follow each other in memory as in the file are one read; otherwise each row is
    // read straight into its place, which saves turning the image over afterwards.
    if (!bottomUp && pitch == static_cast<int64_t>(rowBytes))
        return ImageStreamRead(stream, pixels, rowBytes * static_cast<size_t>(height));
    for (int64_t y = 0; y < height; y++)
    {
        // With 3 rows, bottomUp fills rows 2, 1 and 0. Bytes between rowBytes and pitch are not
        // written.
        uint8_t* row = pixels + (bottomUp ? height - 1 - y : y) * pitch;
        if (ImageStreamRead(stream, row, rowBytes) != 0)
            return -1;
    }
    return 0;
}

int LogLibraryMessage(const char16_t* reader, const char* message)
{
    char16_t text[256];
    size_t n = 0;
    // Stops at 255 characters to leave room for the end mark; the rest of a longer message is cut.
    for (; message[n] != 0 && n + 1 < sizeof(text) / sizeof(text[0]); n++)
    {
        const unsigned char c = static_cast<unsigned char>(message[n]);
        // Line breaks and other control characters also become question marks, so the message
        // stays on one log line.
        text[n] = c < 0x80 && c >= 0x20 ? c : u'?';
    }
    text[n] = 0;
    return LogWriteFormat(u"%s : %s\n", reader, text);
}

void UnpremultiplyBgra(uint8_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; i++, pixels += 4)
    {
        const unsigned a = pixels[3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; c++)
        {
            // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
            // colour above its alpha, such as 200 at 100, gives 510 and is capped.
            const unsigned value = a == 0 ? 0 : (pixels[c] * 255u + a / 2) / a;
            pixels[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
        }
    }
}
