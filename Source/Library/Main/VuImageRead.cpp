// VuImageRead.cpp - the reader chain and the load pipeline.
//
// The chain: per-load application loaders, global application loaders, then the built-in
// readers in their fixed order; the stream goes back to 0 and the image is cleared before each.
// The pipeline, after a reader accepted: header-only mode stops at once; otherwise mirroring,
// premultiplication (or the transparent colour) and, when asked, DIB data. Images of several
// levels or faces get each step on every level of every face, so the chain stays in the layout
// RawImageFormatDataSize describes.

#include "VuBytes.h"
#include "VuImageReadInternal.h"
#include "VuBaseImageInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>

namespace
{
// Turns an open stream into a finished RAW_IMAGE or a DIB pair. LoadRawImageInternal is the spine:
// it opens the stream, runs the reader chain, closes the stream, then hands the image to
// ApplyLoadOptions and, on request, to MakeDib. The steps in between work on one RAW_IMAGE that
// owns its pixel block; a step that needs another format swaps the block and frees the old one.
// Multi-level images are processed through temporary per-level views into that block. When a step
// fails, the image still owns whatever it holds, and the spine releases it in one place.
constexpr char16_t CHAIN[] = u"ReadImageStream";
constexpr char16_t LOADER[] = u"LoadRawImage";

struct BUILT_IN_READER
{
    int Id;
    IMAGE_READER Read;
};
// Array order is trial order, and the first accepted result ends the chain. Id is what
// ReadImageStreamWithReader reports to its caller.
constexpr BUILT_IN_READER BUILT_IN_READERS[] = {
    {IMAGE_READER_BMP, ReadBmpImage},   {IMAGE_READER_JPEG, ReadJpegImage},
    {IMAGE_READER_PNG, ReadPngImage},   {IMAGE_READER_TGA, ReadTgaImage},
    {IMAGE_READER_DDS, ReadDdsImage},   {IMAGE_READER_TIFF, ReadTiffImage},
    {IMAGE_READER_BGRA, ReadBgraImage},
};

// What an accepting reader handed over must describe an image: a positive size, and pixels
// unless header-only (where pixels are dropped, whoever made them).
bool TakeResult(RAW_IMAGE* image, int header_only)
{
    // Dropping the pixels first lets a loader that knows nothing of header-only mode still satisfy
    // it: its decoded pixels are freed and the size and format survive.
    if (header_only && image->pixels != nullptr)
    {
        VU_FREE(image->pixels);
        image->pixels = nullptr;
    }
    if (image->width > 0 && image->height > 0 && (header_only || image->pixels != nullptr))
        return true;
    // A return of 0 with, say, width 0 counts as a refusal: whatever the reader left is released
    // and the chain moves on to the next one.
    ReleaseRawImage(image);
    return false;
}

// ---- Levels and faces -----------------------------------------------------------------------------

// A plain one-level view of (face, level).
RAW_IMAGE LevelView(const RAW_IMAGE& image, int face, int level)
{
    // The view borrows the image's pixel block, so it must never be released. Zeroed mip and cube
    // counts make the callee treat it as a plain image.
    RAW_IMAGE view = image;
    view.width = baseimage::LevelSide(image.width, level);
    view.height = baseimage::LevelSide(image.height, level);
    view.pitch = static_cast<int32_t>(baseimage::LevelPitch(&image, level));
    view.pixels = static_cast<uint8_t*>(image.pixels) + RawImageLevelOffset(&image, face, level);
    view.mip_count = 0;
    view.cube_faces = 0;
    return view;
}

bool IsSingleLevel(const RAW_IMAGE& image)
{
    return baseimage::LevelCount(&image) == 1 && baseimage::FaceCount(&image) == 1;
}

// Runs step on each level, face by face, and stops at the first non-zero result, leaving earlier
// levels already changed. The step gets a temporary view: writes to pixel bytes reach the image,
// but a changed pixels pointer, format or pitch is lost, so steps must work in place.
template <typename F> int ForEachLevel(RAW_IMAGE* image, F&& step)
{
    for (int face = 0; face < baseimage::FaceCount(image); face++)
    {
        for (int level = 0; level < baseimage::LevelCount(image); level++)
        {
            RAW_IMAGE view = LevelView(*image, face, level);
            if (step(&view) != 0)
                return -1;
        }
    }
    return 0;
}

// Mirror, ConvertToArgb and MakeDib call this first because the code after it addresses single
// pixels. Images that are not DXT pass through untouched.
int Decompress(RAW_IMAGE* image)
{
    if (!baseimage::IsDxt(&image->format))
        return 0;
    return DecompressBlockImage(image, 1) == 0 ? 0 : ImageReadError(LOADER, u"ＤＸＴの展開に失敗しました");
}

// Every level of every face to A8R8G8B8 (pitch width x 4), the old pixels freed.
int ConvertToArgb(RAW_IMAGE* image)
{
    if (Decompress(image) != 0)
        return -1;
    // An image already in this format keeps its own pitch, so callers must step rows by pitch and
    // not by width x 4.
    if (IsFormatArgb8888(&image->format))
        return 0;
    // Copying the whole struct carries the mip and cube counts over, so the size computed below
    // covers the complete chain of every face.
    RAW_IMAGE converted = *image;
    converted.format = PIXEL_FORMAT{};
    MakeFormatArgb8888(&converted.format);
    converted.pitch = image->width * 4;
    const int64_t size = RawImageDataSize(&converted);
    // The range is checked while the size is still a signed 64-bit value, before the cast to
    // size_t.
    if (size <= 0 || size > static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE))
        return ImageReadError(LOADER, u"画像のサイズが大きすぎます");
    converted.pixels = VU_ALLOC(static_cast<size_t>(size));
    if (converted.pixels == nullptr)
        return ImageReadError(LOADER, u"メモリの確保に失敗しました");
    for (int face = 0; face < baseimage::FaceCount(image); face++)
    {
        for (int level = 0; level < baseimage::LevelCount(image); level++)
        {
            RAW_IMAGE source = LevelView(*image, face, level);
            RAW_IMAGE target = LevelView(converted, face, level);
            if (BlitRawImage(0, 0, nullptr, &source, &target) != 0)
            {
                // Only the new block is freed here; the image keeps its old pixels and stays valid
                // for the caller to release.
                VU_FREE(converted.pixels);
                return ImageReadError(LOADER, u"画像の変換に失敗しました");
            }
        }
    }
    // The old block goes only after every level was converted; the struct copy then hands the new
    // block to the image.
    VU_FREE(image->pixels);
    *image = converted;
    return 0;
}

// Pixels wider than MirrorRawImage takes (channel arrays of 8 and 16 bytes) swap byte-wise.
int MirrorLevel(RAW_IMAGE* view)
{
    const int bytes = view->format.bytes_per_pixel;
    if (bytes <= 4)
        return MirrorRawImage(view);
    for (int y = 0; y < view->height; y++)
    {
        uint8_t* row = static_cast<uint8_t*>(view->pixels) + static_cast<int64_t>(y) * view->pitch;
        // Swaps pixels from both ends towards the middle: with width 5, 0 and 4, then 1 and 3,
        // while 2 stays. Widths 0 and 1 swap nothing.
        for (int left = 0, right = view->width - 1; left < right; left++, right--)
            std::swap_ranges(row + left * bytes, row + (left + 1) * bytes, row + right * bytes);
    }
    return 0;
}

int Mirror(RAW_IMAGE* image)
{
    if (Decompress(image) != 0)
        return -1;
    if (ForEachLevel(image, MirrorLevel) != 0)
        return ImageReadError(LOADER, u"画像の反転に失敗しました");
    return 0;
}

int Premultiply(RAW_IMAGE* image)
{
    // Without an alpha channel there is nothing to multiply by, so the image keeps its format.
    if (!FormatHasAlpha(&image->format))
        return 0;
    // Multi-level images are converted beforehand because PremultiplyRawImage will see only views,
    // and a format change made on a view would not reach the image.
    if (!IsSingleLevel(*image) && ConvertToArgb(image) != 0)
        return -1;
    // A single-level image is passed itself, not as a view, so changes to its fields persist.
    if (IsSingleLevel(*image))
        return PremultiplyRawImage(image) == 0
                   ? 0
                   : ImageReadError(LOADER, u"乗算済みアルファへの変換に失敗しました");
    return ForEachLevel(image, PremultiplyRawImage);
}

// Pixels of exactly the transparent colour become fully transparent black.
int ClearTransColor(RAW_IMAGE* image, uint32_t color)
{
    if (ConvertToArgb(image) != 0)
        return -1;
    // The top byte of color is ignored and replaced by full alpha: 0x0000FF00 gives the key
    // 0xFF00FF00. A pixel of the same colour with alpha 0x80 does not match and is kept.
    const uint32_t key = 0xFF000000u | (color & 0x00FFFFFF);
    return ForEachLevel(image,
                        [key](RAW_IMAGE* view)
                        {
                            for (int y = 0; y < view->height; y++)
                            {
                                uint8_t* row = static_cast<uint8_t*>(view->pixels) +
                                               static_cast<int64_t>(y) * view->pitch;
                                for (int x = 0; x < view->width; x++)
                                {
                                    if (LoadLe32(row + x * 4) == key)
                                        std::memset(row + x * 4, 0, 4);
                                }
                            }
                            return 0;
                        });
}

// Fills stream only when it returns 0; after a failure there is nothing to close. On success the
// caller must call stream->Ops.Close once.
int OpenImageStream(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                    size_t memory_size, int from_memory, int report_missing, STREAM* stream)
{
    if (from_memory)
    {
        if (memory == nullptr)
            return ImageReadError(LOADER, u"メモリイメージがありません");
        MEMORY_STREAM* data = OpenMemoryStream(memory, memory_size);
        if (data == nullptr)
            return ImageReadError(LOADER, u"メモリの確保に失敗しました");
        stream->Ops = params->memory_stream_ops;
        stream->Data = data;
        return 0;
    }
    if (file_name == nullptr || params->file_functions == nullptr)
        return -1;
    FILEHANDLE file = params->file_functions->FileOpen(file_name, 0, 1, 0);
    if (file == 0)
    {
        // A missing file is logged only on request, so a caller probing for an optional file can
        // stay quiet.
        if (report_missing)
            LogWriteFormat(u"画像ファイルを開けませんでした : %s in %s\n", file_name, LOADER);
        return -1;
    }
    stream->Ops = params->file_stream_ops;
    // The file handle itself travels in the Data pointer, so file_stream_ops has to understand
    // handles from file_functions.
    stream->Data = reinterpret_cast<void*>(file);
    return 0;
}

int ApplyLoadOptions(const LOAD_IMAGE_PARAMS* params, RAW_IMAGE* image, int mirror)
{
    if (mirror && Mirror(image) != 0)
        return -1;
    if (params->premultiply_on_load)
    {
        // The transparent colour is used only for formats without alpha; an image with its own
        // alpha is premultiplied instead. With premultiply_on_load off, neither happens.
        if (FormatHasAlpha(&image->format) || !params->use_trans_color)
            return Premultiply(image);
        return ClearTransColor(image, params->trans_color);
    }
    return 0;
}

int MakeDib(RAW_IMAGE* image, BITMAPINFO** dib_out, void** dib_bits_out)
{
    if (Decompress(image) != 0)
        return -1;
    BITMAPINFO* header = static_cast<BITMAPINFO*>(VU_CALLOC(DIB_HEADER_BLOCK_SIZE));
    if (header == nullptr)
        return ImageReadError(LOADER, u"メモリの確保に失敗しました");
    void* bits = nullptr;
    const int made = RawImageToDibBits(image, header, &bits, 0, 0);
    if (made < 0)
    {
        // The image still owns its pixels at this point, so only the header is freed; the caller
        // releases the rest.
        VU_FREE(header);
        return ImageReadError(LOADER, u"ＤＩＢデータの作成に失敗しました");
    }
    // A result of 1 means the bits are a separate block and the source pixels are no longer
    // needed. For other non-negative results the bits are the image's own pixels, and freeing them
    // would leave the caller a dangling pointer.
    if (made == 1)
        VU_FREE(image->pixels);
    image->pixels = nullptr; // the bits (its own pixels or a new block) now belong to the caller
    *dib_out = header;
    *dib_bits_out = bits;
    return 0;
}
} // namespace

// ---- The chain ------------------------------------------------------------------------------------

int InitLoadImageParams(LOAD_IMAGE_PARAMS* params)
{
    if (params == nullptr)
        return -1;
    *params = LOAD_IMAGE_PARAMS{};
    // These values are a snapshot: changing the global settings later does not affect a load that
    // already has its params.
    params->file_functions = GetFileFunctions();
    params->file_stream_ops = *GetFileStreamOps();
    params->memory_stream_ops = *GetMemoryStreamOps();
    params->premultiply_on_load = g_ImageRead.premultiply_on_load;
    params->use_trans_color = g_ImageRead.use_trans_color;
    params->trans_color = g_ImageRead.trans_color;
    return 0;
}

int ReadImageStreamWithReader(const LOAD_IMAGE_PARAMS* params, STREAM* stream, RAW_IMAGE* image, int* reader)
{
    if (reader != nullptr)
        *reader = IMAGE_READER_NONE;
    if (params == nullptr || stream == nullptr || image == nullptr)
        return -1;
    const int headerOnly = params->header_only;
    // The struct is overwritten without freeing, so a loader that declines must already have freed
    // its pixels. A failed seek skips that reader.
    auto rewind = [&]()
    {
        *image = RAW_IMAGE{};
        return ImageStreamSeek(stream, 0) == 0;
    };
    auto accepted = [&](int id)
    {
        if (!TakeResult(image, headerOnly))
            return false;
        if (reader != nullptr)
            *reader = id;
        return true;
    };

    // The count comes from the caller, so it is held to the array: 12 becomes 10 and -1 becomes 0.
    // Null entries in between are skipped.
    const int count = std::clamp(params->user_loader_count, 0, IMAGE_USER_LOADER_MAX);
    for (int i = 0; i < count; i++)
    {
        if (params->user_loaders[i] != nullptr && rewind() && params->user_loaders[i](stream, image) == 0 &&
            accepted(IMAGE_READER_USER))
            return 0;
    }
    for (int i = 0; i < IMAGE_GLOBAL_LOADER_MAX; i++)
    {
        // The slot is read once, so the null test and the call use the same pointer even if
        // another thread changes the list. Unlike the per-load list, the first null ends this one.
        IMAGE_READER loader = g_ImageRead.GlobalLoaders[i].load();
        if (loader == nullptr)
            break;
        if (rewind() && loader(stream, image, headerOnly) == 0 && accepted(IMAGE_READER_GLOBAL))
            return 0;
    }
    for (const BUILT_IN_READER& entry : BUILT_IN_READERS)
    {
        if (rewind() && entry.Read(stream, image, headerOnly) == 0 && accepted(entry.Id))
            return 0;
    }
    *image = RAW_IMAGE{};
    return ImageReadError(CHAIN, u"画像ファイルの形式が不明か、データが壊れています");
}

int ReadImageStream(const LOAD_IMAGE_PARAMS* params, STREAM* stream, RAW_IMAGE* image)
{
    return ReadImageStreamWithReader(params, stream, image, nullptr);
}

// ---- Loading --------------------------------------------------------------------------------------

int LoadRawImageInternal(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                         size_t memory_size, int from_memory, int to_dib, int mirror, int report_missing,
                         RAW_IMAGE* image_out, BITMAPINFO** dib_out, void** dib_bits_out)
{
    // Declared at function level because params may point to it until the load ends.
    LOAD_IMAGE_PARAMS defaults;
    if (params == nullptr)
    {
        InitLoadImageParams(&defaults);
        params = &defaults;
    }
    if (image_out != nullptr)
        *image_out = RAW_IMAGE{};
    // The outputs are cleared before anything can fail, so an error never leaves the caller with
    // old pointers.
    if (to_dib)
    {
        if (dib_out == nullptr || dib_bits_out == nullptr)
            return -1;
        *dib_out = nullptr;
        *dib_bits_out = nullptr;
    }
    else if (image_out == nullptr)
    {
        return -1;
    }

    STREAM stream;
    if (OpenImageStream(params, file_name, memory, memory_size, from_memory, report_missing, &stream) != 0)
        return -1;
    RAW_IMAGE image{};
    int status = ReadImageStream(params, &stream, &image);
    // Closed before the status is looked at, so success and failure both close the stream exactly
    // once.
    stream.Ops.Close(stream.Data);
    if (status != 0)
        return -1;
    // The chain guarantees null pixels in this mode, so nothing leaks when image_out is null. Load
    // options and DIB creation are skipped, as they need pixels.
    if (params->header_only)
    {
        if (image_out != nullptr)
            *image_out = image;
        return 0;
    }
    // The DIB is made last so that it holds the mirrored and premultiplied pixels; it is not
    // attempted when the options failed.
    if (ApplyLoadOptions(params, &image, mirror) != 0 ||
        (to_dib && MakeDib(&image, dib_out, dib_bits_out) != 0))
    {
        ReleaseRawImage(&image);
        return -1;
    }
    // With to_dib the pixels have already passed to dib_bits_out, so the local image owns nothing
    // and needs no release.
    if (!to_dib)
        *image_out = image;
    return 0;
}

int LoadRawImage(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                 size_t memory_size, int from_memory, int to_dib, int mirror, RAW_IMAGE* image_out,
                 BITMAPINFO** dib_out, void** dib_bits_out)
{
    // The 1 asks for a log line when the file cannot be opened.
    return LoadRawImageInternal(params, file_name, memory, memory_size, from_memory, to_dib, mirror, 1,
                                image_out, dib_out, dib_bits_out);
}
