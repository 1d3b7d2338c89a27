// VuUseCLibTiff.cpp - the TIFF reader: libtiff on stream-backed client procedures.
//
// Contiguous 8- and 16-bit grey, grey + alpha, RGB and RGBA images in top-left order are read as
// straight samples, strip by strip with TIFFReadEncodedStrip (16-bit samples keep their high
// byte; associated alpha is divided back out). Everything else libtiff knows (palettes, bilevel,
// separate planes, tiles, YCbCr, other orientations) goes through its RGBA interface, whose
// premultiplication of alpha is undone. Errors and allocations are capped per open file; the
// library's global handlers are never touched.

#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace
{
// Decodes the first image of a TIFF stream into one pixel buffer. ReadTiffImage opens the stream
// through the client callbacks and hands it to Decode, which reads the tags into a TIFF_LAYOUT.
// That layout then decides everything: the output format, the pitch, and whether ReadStraight
// converts samples or ReadThroughRgba lets libtiff do it. Size checks come before the allocations
// they govern, and Decode frees the pixels itself if either path fails.
constexpr char16_t READER[] = u"ReadTiffImage";

struct TIFF_CLIENT
{
    STREAM* Stream;
    int64_t Size; // measured at open: reads never go past it
};

// Clamps the request to what is left: with Size 1000 and position 900, a request for 400 bytes
// reads at most 100. A bad position or the end of the data yields 0, which libtiff sees as a short
// read.
tsize_t ClientRead(thandle_t handle, tdata_t buffer, tsize_t size)
{
    TIFF_CLIENT* client = static_cast<TIFF_CLIENT*>(handle);
    const int64_t position = ImageStreamTell(client->Stream);
    if (size <= 0 || position < 0 || position >= client->Size)
        return 0;
    int64_t count = client->Size - position < size ? client->Size - position : size;
    return static_cast<tsize_t>(
        client->Stream->Ops.Read(buffer, 1, static_cast<size_t>(count), client->Stream->Data));
}

tsize_t ClientWrite(thandle_t, tdata_t, tsize_t size)
{
    return size;
}

// The unsigned offset is taken as signed, so backward seeks work: an offset of 2^64 - 8 becomes
// -8, and from the end of a 1000-byte stream lands on 992. Overflow and targets before the start
// return -1, while a target past the end is passed on to the stream.
toff_t ClientSeek(thandle_t handle, toff_t offset, int whence)
{
    TIFF_CLIENT* client = static_cast<TIFF_CLIENT*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = ImageStreamTell(client->Stream);
    else if (whence == SEEK_END)
        base = client->Size;
    int64_t target;
    if (base < 0 || __builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0)
        return static_cast<toff_t>(-1);
    if (client->Stream->Ops.Seek(client->Stream->Data, target, 0) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ImageStreamTell(client->Stream));
}

// The stream belongs to the caller, so TIFFClose leaves it open.
int ClientClose(thandle_t)
{
    return 0;
}

toff_t ClientSize(thandle_t handle)
{
    return static_cast<toff_t>(static_cast<TIFF_CLIENT*>(handle)->Size);
}

// Zero tells libtiff that mapping is unavailable, so it reads through ClientRead instead.
int ClientMap(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void ClientUnmap(thandle_t, tdata_t, toff_t) {}

int ErrorHandler(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    char message[256];
    int n = std::snprintf(message, sizeof(message), "%s: ", module != nullptr ? module : "");
    // A module name too long for the buffer is dropped, so the message text overwrites it from the
    // start.
    if (n < 0 || n >= static_cast<int>(sizeof(message)))
        n = 0;
    std::vsnprintf(message + n, sizeof(message) - static_cast<size_t>(n), format, arguments);
    LogLibraryMessage(READER, message);
    // A nonzero result tells libtiff the message is handled, which keeps it from also calling the
    // global handler.
    return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// How the image is laid out, and how it will be read.
struct TIFF_LAYOUT
{
    uint32_t Width;
    uint32_t Height;
    uint32_t RowsPerStrip;
    uint16_t Samples;
    uint16_t Bits;
    bool Grey;
    bool HasAlpha;
    bool AssociatedAlpha;
    bool Straight; // read samples directly, else through the RGBA interface
};

// Needs layout->Height already set, because the strip height is limited by it. Tags are read into
// locals preset to defaults, then reduced to the few facts the readers use.
void Describe(TIFF* tiff, TIFF_LAYOUT* layout)
{
    uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
             sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t orientation = ORIENTATION_TOPLEFT, extraCount = 0;
    uint16_t* extraTypes = nullptr;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        photometric = 0xFFFF;
    // An absent RowsPerStrip is one strip of the whole height; 0 and values past the height
    // mean the same.
    if (TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0 ||
        rowsPerStrip > layout->Height)
        rowsPerStrip = layout->Height;
    layout->RowsPerStrip = rowsPerStrip;
    layout->Samples = samples;
    layout->Bits = bits;
    layout->HasAlpha = extraCount > 0 && extraTypes != nullptr;
    // The first extra sample decides; the straight path accepts at most one.
    layout->AssociatedAlpha = layout->HasAlpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;

    // Zero colours means ConvertRow has no layout for this photometric, which sends palettes and
    // white-is-zero images to the RGBA path.
    const int colors = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    layout->Grey = colors == 1;
    // ConvertRow uses fixed sample positions, so every condition here protects its indexing. RGB
    // with one extra sample passes as 4 == 3 + 1; a file declaring 5 samples with one extra does
    // not.
    layout->Straight = colors != 0 && !TIFFIsTiled(tiff) && planar == PLANARCONFIG_CONTIG &&
                       (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT &&
                       orientation == ORIENTATION_TOPLEFT && extraCount <= 1 &&
                       samples == colors + extraCount;
    if (!layout->Straight)
        layout->Grey = false;
}

// Must agree with the bytes per pixel that ConvertRow writes: 4 with alpha, 1 for plain grey, 3
// for plain RGB. The RGBA path always produces 4.
void DescribeFormat(const TIFF_LAYOUT& layout, PIXEL_FORMAT* format)
{
    *format = PIXEL_FORMAT{};
    if (!layout.Straight || layout.HasAlpha)
        MakeFormatArgb8888(format);
    else if (layout.Grey)
        MakeFormatGrey8(format);
    else
        MakeFormatRgb888(format);
}

// One row of samples (high bytes of 16-bit ones) to the output format.
void ConvertRow(const TIFF_LAYOUT& layout, const uint8_t* samples, uint8_t* out)
{
    const int step = layout.Bits / 8;
    // The most significant byte of a host-order 16-bit sample.
    const int high = step == 2 && std::endian::native == std::endian::little ? 1 : 0;
    const int n = layout.Samples;
    for (uint32_t x = 0; x < layout.Width; x++)
    {
        // Points at the high byte of the pixel's first sample; adding step moves to the next
        // sample's high byte. For 16-bit RGB on a little-endian host, pixel 1 starts at 1 * 3 * 2
        // + 1 = 7, so red, green and blue come from bytes 7, 9 and 11.
        const uint8_t* s = samples + static_cast<size_t>(x) * n * step + high;
        if (layout.Grey && !layout.HasAlpha)
        {
            out[x] = s[0];
        }
        else if (layout.Grey)
        {
            out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = s[0];
            out[x * 4 + 3] = s[step];
        }
        else if (!layout.HasAlpha)
        {
            out[x * 3 + 0] = s[2 * step];
            out[x * 3 + 1] = s[step];
            out[x * 3 + 2] = s[0];
        }
        else
        {
            out[x * 4 + 0] = s[2 * step];
            out[x * 4 + 1] = s[step];
            out[x * 4 + 2] = s[0];
            out[x * 4 + 3] = s[3 * step];
        }
    }
}

// Decodes each strip into a scratch buffer, then converts its rows into place, since file rows and
// output rows can differ in sample size, order and padding. libtiff has already put 16-bit samples
// in host byte order.
int ReadStraight(TIFF* tiff, const TIFF_LAYOUT& layout, RAW_IMAGE* image)
{
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    const int64_t expected = static_cast<int64_t>(layout.Width) * layout.Samples * (layout.Bits / 8);
    // ConvertRow walks Width * Samples * bytes per sample, so a different scanline size from
    // libtiff would put its reads out of step with the strip.
    if (scanline != expected)
        return ImageReadError(READER, u"ＴＩＦＦの行のサイズが不正です");
    const int64_t stripBytes = CheckedImageSize(READER, layout.Width, layout.RowsPerStrip, scanline, 1);
    if (stripBytes < 0)
        return -1;
    // Rounds up for a partial last strip: 100 rows at 32 per strip give (100 + 31) / 32 = 4
    // strips, the last holding 100 - 96 = 4 rows.
    const uint32_t strips = (layout.Height + layout.RowsPerStrip - 1) / layout.RowsPerStrip;
    if (TIFFNumberOfStrips(tiff) < strips)
        return ImageReadError(READER, u"ＴＩＦＦのストリップが足りません");
    TaggedBuffer<uint8_t> strip(static_cast<size_t>(stripBytes), __FILE__, __LINE__);
    if (!strip)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    uint8_t* pixels = static_cast<uint8_t*>(image->pixels);
    for (uint32_t s = 0; s < strips; s++)
    {
        const uint32_t first = s * layout.RowsPerStrip;
        const uint32_t rows =
            layout.Height - first < layout.RowsPerStrip ? layout.Height - first : layout.RowsPerStrip;
        const tmsize_t bytes = static_cast<tmsize_t>(rows) * scanline;
        // Anything short of the full byte count fails the image, so stale bytes from the previous
        // strip are never converted.
        if (TIFFReadEncodedStrip(tiff, s, strip.Get(), bytes) != bytes)
            return ImageReadError(READER, u"ＴＩＦＦのストリップが読めません");
        for (uint32_t r = 0; r < rows; r++)
            ConvertRow(layout, strip.Get() + static_cast<size_t>(r) * scanline,
                       pixels + static_cast<int64_t>(first + r) * image->pitch);
    }
    // Done after conversion because UnpremultiplyBgra works on the four-byte output, which grey
    // with alpha also uses by now. Unassociated alpha is already straight and is left alone.
    if (layout.HasAlpha && layout.AssociatedAlpha)
    {
        for (uint32_t y = 0; y < layout.Height; y++)
            UnpremultiplyBgra(pixels + static_cast<int64_t>(y) * image->pitch, layout.Width);
    }
    return 0;
}

// Lets libtiff write its 32-bit raster straight into the output buffer, then reorders it in place.
// This relies on Decode choosing a pitch of exactly Width * 4, as the raster has no row padding.
int ReadThroughRgba(TIFF* tiff, const TIFF_LAYOUT& layout, RAW_IMAGE* image)
{
    char message[1024];
    if (TIFFRGBAImageOK(tiff, message) != 1)
    {
        LogLibraryMessage(READER, message);
        return -1;
    }
    uint32_t* raster = static_cast<uint32_t*>(image->pixels);
    // The final 0 asks libtiff to carry on past decoding errors where it can, so a damaged image
    // may still come back partly filled.
    if (TIFFReadRGBAImageOriented(tiff, layout.Width, layout.Height, raster, ORIENTATION_TOPLEFT, 0) != 1)
        return ImageReadError(READER, u"ＴＩＦＦの画像が読めません");
    // ABGR values (red in the low byte) to the bytes B, G, R, A.
    const size_t count = static_cast<size_t>(layout.Width) * layout.Height;
    uint8_t* bytes = static_cast<uint8_t*>(image->pixels);
    for (size_t i = 0; i < count; i++)
    {
        // The whole value is copied before its four bytes are overwritten. For example, 0xFF332211
        // has red 0x11 and becomes the bytes 33, 22, 11, FF.
        const uint32_t v = raster[i];
        bytes[i * 4 + 0] = static_cast<uint8_t>(TIFFGetB(v));
        bytes[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(v));
        bytes[i * 4 + 2] = static_cast<uint8_t>(TIFFGetR(v));
        bytes[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(v));
    }
    // libtiff's result is premultiplied whichever kind of alpha the file holds, so AssociatedAlpha
    // is not consulted here.
    if (layout.HasAlpha)
        UnpremultiplyBgra(bytes, count);
    return 0;
}

int Decode(TIFF* tiff, RAW_IMAGE* result, int header_only)
{
    TIFF_LAYOUT layout{};
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.Width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.Height) != 1)
        return ImageReadError(READER, u"ＴＩＦＦの画像サイズがありません");
    // A first check with a pitch of 1 rejects bad dimensions before any layout or pitch is derived
    // from them.
    if (CheckedImageSize(READER, layout.Width, layout.Height, 1, 1) < 0)
        return -1;
    Describe(tiff, &layout);
    DescribeFormat(layout, &result->format);
    const int64_t pitch = layout.Straight ? ImageAlignedPitch(layout.Width, result->format.bytes_per_pixel)
                                          : int64_t{layout.Width} * 4;
    const int64_t size = CheckedImageSize(READER, layout.Width, layout.Height, pitch, 1);
    if (size < 0)
        return -1;
    result->width = static_cast<int32_t>(layout.Width);
    result->height = static_cast<int32_t>(layout.Height);
    // Header-only results carry size and format, with pitch 0 and pixels null.
    if (header_only)
        return 0;
    result->pitch = static_cast<int32_t>(pitch);
    result->pixels = VU_ALLOC(static_cast<size_t>(size));
    if (result->pixels == nullptr)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    int status = layout.Straight ? ReadStraight(tiff, layout, result) : ReadThroughRgba(tiff, layout, result);
    if (status != 0)
    {
        VU_FREE(result->pixels);
        result->pixels = nullptr;
    }
    return status;
}
} // namespace

// Returns 1 when the byte-order mark is absent or the stream cannot be measured or rewound, and -1
// for failures after that. The caller's image is written only on success.
int ReadTiffImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t order[2];
    if (ImageStreamRead(stream, order, 2) != 0 ||
        !((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M')))
        return 1;
    // libtiff keeps a pointer to this local, so the TIFF must be closed before the function
    // returns.
    TIFF_CLIENT client{stream, ImageStreamSize(stream)};
    if (client.Size < 0 || ImageStreamSeek(stream, 0) != 0)
        return 1;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(g_ImageRead.MaxBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, nullptr);
    TIFF* tiff = TIFFClientOpenExt("Read", "r", &client, ClientRead, ClientWrite, ClientSeek, ClientClose,
                                   ClientSize, ClientMap, ClientUnmap, options);
    // libtiff takes over the settings while opening, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr)
        return -1;
    RAW_IMAGE result{};
    int status = Decode(tiff, &result, header_only);
    // Comes before the status test so that a failed decode also releases the TIFF; the decoded
    // pixels are a separate allocation and outlive it.
    TIFFClose(tiff);
    if (status != 0)
        return -1;
    *image = result;
    return 0;
}
