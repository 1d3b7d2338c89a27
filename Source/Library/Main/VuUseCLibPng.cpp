// VuUseCLibPng.cpp - the PNG reader: libpng driven through read callbacks on a STREAM.
//
// Every colour type and depth comes out as one of four formats: 8-bit palette (with the tRNS
// alpha in the palette when there is one), 8-bit grey, R8G8B8, or A8R8G8B8 (RGBA, grey with
// alpha, and every image whose tRNS colour becomes alpha). 16-bit samples keep their high byte.
// libpng's errors long-jump back here; the structures are destroyed on every path. A file is
// read up to its IEND chunk, so damage after the last row (a missing IEND, a zlib checksum that
// does not match) fails the read too. A CRC error in an ancillary chunk only drops that chunk.

#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{
constexpr char16_t READER[] = u"ReadPngImage";

struct PNG_CONTEXT
{
    STREAM* Stream;
    png_structp Png;
    png_infop Info;
    RAW_IMAGE Result;
    uint8_t* Pixels; // tagged, owned until the image is handed out
    png_bytep* Rows; // tagged
    bool Reported;   // a log line was written
};

void PngError(png_structp png, png_const_charp message)
{
    PNG_CONTEXT* context = static_cast<PNG_CONTEXT*>(png_get_error_ptr(png));
    LogLibraryMessage(READER, message);
    context->Reported = true;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length)
{
    PNG_CONTEXT* context = static_cast<PNG_CONTEXT*>(png_get_io_ptr(png));
    if (ImageStreamRead(context->Stream, data, length) != 0)
        png_error(png, "Read Error");
}

png_voidp PngAlloc(png_structp, png_alloc_size_t size)
{
    return size <= VU_MAX_ALLOCATION_SIZE ? VU_ALLOC(static_cast<size_t>(size)) : nullptr;
}

void PngFree(png_structp, png_voidp pointer)
{
    VU_FREE(pointer);
}

// Sets the transforms and describes what they produce.
int PrepareTransforms(PNG_CONTEXT* context)
{
    png_structp png = context->Png;
    png_infop info = context->Info;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && depth <= 8)
        png_set_expand(png);
    // A tRNS colour becomes alpha, compared at the file's own depth.
    if (hasTrns && colorType != PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS_to_alpha(png);
    // Grey with alpha comes out as B = G = R = grey.
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA || (colorType == PNG_COLOR_TYPE_GRAY && hasTrns))
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    PIXEL_FORMAT& format = context->Result.format;
    format = PIXEL_FORMAT{};
    if (colorType == PNG_COLOR_TYPE_PALETTE && channels == 1)
    {
        MakeFormatPalette8(&format);
        png_colorp palette = nullptr;
        int paletteCount = 0;
        if (png_get_PLTE(png, info, &palette, &paletteCount) == 0)
            paletteCount = 0;
        png_bytep trns = nullptr;
        int trnsCount = 0;
        if (!hasTrns || png_get_tRNS(png, info, &trns, &trnsCount, nullptr) == 0)
            trnsCount = 0;
        for (int i = 0; i < paletteCount && i < PIXEL_PALETTE_SIZE; i++)
        {
            format.palette[i * 4 + 0] = palette[i].blue;
            format.palette[i * 4 + 1] = palette[i].green;
            format.palette[i * 4 + 2] = palette[i].red;
            format.palette[i * 4 + 3] = hasTrns ? (i < trnsCount ? trns[i] : 255) : 0;
        }
        if (hasTrns)
        {
            format.alpha_width = 8;
            format.alpha_shift = 24;
            format.alpha_mask = 0xFF000000;
            format.filler_mask = 0;
            format.filler_width = 0;
            format.filler_shift = 0;
        }
    }
    else if (channels == 1)
    {
        MakeFormatGrey8(&format);
    }
    else if (channels == 3)
    {
        MakeFormatRgb888(&format);
    }
    else if (channels == 4)
    {
        MakeFormatArgb8888(&format);
    }
    else
    {
        return ImageReadError(READER, u"対応していないＰＮＧの形式です");
    }
    context->Result.width = static_cast<int32_t>(width);
    context->Result.height = static_cast<int32_t>(height);
    if (CheckedImageSize(READER, width, height, static_cast<int64_t>(rowBytes), 1) < 0 ||
        rowBytes < static_cast<size_t>(width) * channels)
    {
        context->Reported = true;
        return -1;
    }
    context->Result.pitch = static_cast<int32_t>(rowBytes);
    return 0;
}

int Decode(PNG_CONTEXT* context, int header_only)
{
    png_structp png = context->Png;
    png_infop info = context->Info;
    if (setjmp(png_jmpbuf(png)))
        return -1;
    png_set_read_fn(png, context, PngRead);
    png_set_sig_bytes(png, 8);
    const png_uint_32 maxSide =
        static_cast<png_uint_32>(g_ImageRead.MaxSide > 0x7FFFFFFF ? 0x7FFFFFFF : g_ImageRead.MaxSide);
    png_set_user_limits(png, maxSide, maxSide);
    // Only IHDR, PLTE, tRNS, IDAT and IEND shape the image. libpng reads every other chunk into a
    // buffer of the length the file claims, which a few bytes of header can make gigabytes;
    // skipped chunks are still read through and their CRCs checked.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    if (PrepareTransforms(context) != 0)
    {
        context->Reported = true;
        return -1;
    }
    if (header_only)
        return 0;

    const size_t pitch = static_cast<size_t>(context->Result.pitch);
    const size_t height = static_cast<size_t>(context->Result.height);
    context->Pixels = static_cast<uint8_t*>(VU_ALLOC(pitch * height));
    context->Rows = static_cast<png_bytep*>(VU_ALLOC(sizeof(png_bytep) * height));
    if (context->Pixels == nullptr || context->Rows == nullptr)
    {
        context->Reported = true;
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    }
    for (size_t y = 0; y < height; y++)
        context->Rows[y] = context->Pixels + y * pitch;
    // Once the last row is in libpng only warns about what it finds wrong in the image data (a
    // zlib checksum that does not match, data past the last row) and about chunks out of place
    // after it: damage all the same.
    png_set_benign_errors(png, 0);
    png_read_image(png, context->Rows);
    png_read_end(png, nullptr);
    return 0;
}
} // namespace

int ReadPngImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t signature[8];
    if (ImageStreamRead(stream, signature, sizeof(signature)) != 0 || png_sig_cmp(signature, 0, 8) != 0)
        return 1;
    // libpng finds a chunk before IHDR only in the handlers of the chunks this reader skips.
    constexpr uint8_t IHDR_START[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    uint8_t first[8];
    if (ImageStreamRead(stream, first, sizeof(first)) != 0 || std::memcmp(first, IHDR_START, 8) != 0 ||
        ImageStreamSeek(stream, sizeof(signature)) != 0)
        return ImageReadError(READER, u"ＩＨＤＲチャンクで始まっていません");
    PNG_CONTEXT context{};
    context.Stream = stream;
    context.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning, &context,
                                           PngAlloc, PngFree);
    if (context.Png == nullptr)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    context.Info = png_create_info_struct(context.Png);
    int status = context.Info != nullptr ? Decode(&context, header_only) : -1;
    png_destroy_read_struct(&context.Png, &context.Info, nullptr);
    VU_FREE(context.Rows);
    if (status != 0)
    {
        VU_FREE(context.Pixels);
        if (!context.Reported)
            ImageReadError(READER, u"ＰＮＧファイルが読めません");
        return -1;
    }
    context.Result.pixels = context.Pixels;
    *image = context.Result;
    return 0;
}
