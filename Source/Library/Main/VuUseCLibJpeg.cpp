// VuUseCLibJpeg.cpp - the JPEG reader: libjpeg with a source manager over a STREAM and an error
// manager that long-jumps back.
//
// Grey images come out as 8-bit grey, colour ones as R8G8B8, and four-component (Adobe, inverted
// CMYK) ones as R8G8B8 with B = Y x K / 255, G = M x K / 255, R = C x K / 255, converted row by
// row from a 4-byte-per-pixel scanline. The size caps apply right after the header is read,
// before the decompressor allocates; a stream that ends early gets a fake end-of-image marker and
// libjpeg's premature-end warning, and the image is what was decoded.

#include "VuImageReadInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>

#include <jerror.h>

namespace
{
// Decodes one JPEG stream into a bottomless chain of small refills and single scanlines, with all
// working state in one heap context. ReadJpegImage checks the marker, builds the context and calls
// Decode, which pulls bytes through the source callbacks and writes rows into the pixel buffer. A
// libjpeg error jumps from any depth back into Decode, which returns -1, so cleanup sits in
// ReadJpegImage and runs for success and failure alike.
constexpr char16_t READER[] = u"ReadJpegImage";
constexpr size_t SOURCE_BUFFER_BYTES = 4096;

struct JPEG_ERROR
{
    // Must stay first: ErrorExit casts libjpeg's error manager pointer back to JPEG_ERROR to reach
    // Jump.
    jpeg_error_mgr Base;
    jmp_buf Jump;
};

struct JPEG_SOURCE
{
    // First for the same reason: the callbacks cast info->src back to JPEG_SOURCE.
    jpeg_source_mgr Base;
    STREAM* Stream;
    bool StartOfFile;
    JOCTET Buffer[SOURCE_BUFFER_BYTES];
};

// Buffers are recorded here rather than in locals of Decode, because locals changed after setjmp
// have indeterminate values once longjmp returns.
struct JPEG_CONTEXT
{
    jpeg_decompress_struct Info;
    JPEG_ERROR Error;
    JPEG_SOURCE Source;
    RAW_IMAGE Result;
    uint8_t* Pixels; // tagged, owned until handed out
    uint8_t* Row;    // tagged four-component scanline
};

void ErrorExit(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    LogLibraryMessage(READER, message);
    // libjpeg requires error_exit not to return; the jump abandons whatever call was running.
    longjmp(reinterpret_cast<JPEG_ERROR*>(info->err)->Jump, 1);
}

void OutputMessage(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    LogLibraryMessage(READER, message);
}

void InitSource(j_decompress_ptr info)
{
    reinterpret_cast<JPEG_SOURCE*>(info->src)->StartOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr info)
{
    JPEG_SOURCE* source = reinterpret_cast<JPEG_SOURCE*>(info->src);
    size_t count = source->Stream->Ops.Read(source->Buffer, 1, SOURCE_BUFFER_BYTES, source->Stream->Data);
    if (count == 0)
    {
        // No bytes on the very first read means an empty stream, which is an error; later it only
        // means a truncated one.
        if (source->StartOfFile)
            ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->Base.next_input_byte = source->Buffer;
    source->Base.bytes_in_buffer = count;
    source->StartOfFile = false;
    return TRUE;
}

// Skips across refills. With 100 bytes buffered and count 5000, 4900 remain after the first pass;
// a full 4096-byte refill leaves 804 after the second, and the next refill is advanced by 804.
// Past the end of the stream each refill still supplies two bytes, so the loop ends.
void SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    while (count > static_cast<long>(source->bytes_in_buffer))
    {
        count -= static_cast<long>(source->bytes_in_buffer);
        (void)(*source->fill_input_buffer)(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InstallSource(JPEG_CONTEXT* context, STREAM* stream)
{
    JPEG_SOURCE& source = context->Source;
    source.Stream = stream;
    source.Base.init_source = InitSource;
    source.Base.fill_input_buffer = FillInputBuffer;
    source.Base.skip_input_data = SkipInputData;
    source.Base.resync_to_restart = jpeg_resync_to_restart;
    source.Base.term_source = TermSource;
    // An empty buffer makes libjpeg call FillInputBuffer for its first byte.
    source.Base.bytes_in_buffer = 0;
    source.Base.next_input_byte = nullptr;
    context->Info.src = &source.Base;
}

// Inverted CMYK as written by Adobe to B, G, R.
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t width)
{
    for (size_t x = 0; x < width; x++, cmyk += 4, bgr += 3)
    {
        const unsigned k = cmyk[3];
        // The product is at most 65025, and the division truncates: a sample of 200 with k = 128
        // gives 25600 / 255 = 100.
        bgr[0] = static_cast<uint8_t>(cmyk[2] * k / 255);
        bgr[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
        bgr[2] = static_cast<uint8_t>(cmyk[0] * k / 255);
    }
}

int Decode(JPEG_CONTEXT* context, STREAM* stream, int header_only)
{
    jpeg_decompress_struct* info = &context->Info;
    // Set before the first libjpeg call, since creating the decompressor can already fail through
    // ErrorExit.
    if (setjmp(context->Error.Jump))
        return -1;
    jpeg_create_decompress(info);
    InstallSource(context, stream);
    // Buffered (progressive) images beyond the cap fail instead of growing without end.
    info->mem->max_memory_to_use = static_cast<long>(g_ImageRead.MaxBytes);
    jpeg_read_header(info, TRUE);

    int components;
    PIXEL_FORMAT& format = context->Result.format;
    format = PIXEL_FORMAT{};
    if (info->out_color_space == JCS_GRAYSCALE)
    {
        components = 1;
        MakeFormatGrey8(&format);
    }
    else if (info->out_color_space == JCS_CMYK)
    {
        components = 4;
        MakeFormatRgb888(&format);
    }
    else
    {
        components = 3;
        // libjpeg writes B, G, R order itself, so three-component rows need no second pass.
        info->out_color_space = JCS_EXT_BGR;
        MakeFormatRgb888(&format);
    }
    const int64_t width = info->image_width;
    const int64_t height = info->image_height;
    const int64_t pitch = ImageAlignedPitch(width, components == 1 ? 1 : 3);
    const int64_t size = CheckedImageSize(READER, width, height, pitch, 1);
    if (size < 0)
        return -1;
    context->Result.width = static_cast<int32_t>(width);
    context->Result.height = static_cast<int32_t>(height);
    // A header-only call reports size and format; pitch stays 0 and pixels null.
    if (header_only)
        return 0;

    jpeg_start_decompress(info);
    // The buffers are sized from the header's values, so a differing output shape must be refused
    // before any row is written.
    if (info->output_components != components || info->output_width != width || info->output_height != height)
        return ImageReadError(READER, u"ＪＰＥＧの出力形式が想定と異なります");
    context->Pixels = static_cast<uint8_t*>(VU_ALLOC(static_cast<size_t>(size)));
    if (components == 4)
        context->Row = static_cast<uint8_t*>(VU_ALLOC(static_cast<size_t>(width) * 4));
    if (context->Pixels == nullptr || (components == 4 && context->Row == nullptr))
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    while (info->output_scanline < info->output_height)
    {
        uint8_t* target = context->Pixels + static_cast<int64_t>(info->output_scanline) * pitch;
        // Four-component rows go to Row first, because 4 bytes per pixel would overrun a target
        // row laid out for 3.
        JSAMPROW row = components == 4 ? context->Row : target;
        if (jpeg_read_scanlines(info, &row, 1) != 1)
            return ImageReadError(READER, u"ＪＰＥＧのデータが読めません");
        if (components == 4)
            CmykRowToBgr(context->Row, target, static_cast<size_t>(width));
    }
    jpeg_finish_decompress(info);
    context->Result.pitch = static_cast<int32_t>(pitch);
    return 0;
}
} // namespace

// Returns 1 when the stream is not a JPEG or cannot be rewound, -1 when reading fails, and 0 on
// success. The caller's image is written only on success.
int ReadJpegImage(STREAM* stream, RAW_IMAGE* image, int header_only)
{
    uint8_t marker[2];
    if (ImageStreamRead(stream, marker, 2) != 0 || marker[0] != 0xFF || marker[1] != 0xD8)
        return 1;
    // libjpeg parses the start marker itself, so the two bytes just read must be available again.
    if (ImageStreamSeek(stream, 0) != 0)
        return 1;
    TaggedBuffer<JPEG_CONTEXT> context(1, __FILE__, __LINE__);
    if (!context)
        return ImageReadError(READER, u"メモリの確保に失敗しました");
    JPEG_CONTEXT* c = context.Get();
    // Zeroing marks both buffers as not allocated and lets jpeg_destroy_decompress find nothing to
    // free if creation failed early.
    std::memset(static_cast<void*>(c), 0, sizeof(JPEG_CONTEXT));
    c->Info.err = jpeg_std_error(&c->Error.Base);
    c->Error.Base.error_exit = ErrorExit;
    c->Error.Base.output_message = OutputMessage;
    int status = Decode(c, stream, header_only);
    // Also needed after success: a header-only call never reaches jpeg_finish_decompress.
    jpeg_destroy_decompress(&c->Info);
    VU_FREE(c->Row);
    if (status != 0)
    {
        VU_FREE(c->Pixels);
        return -1;
    }
    c->Result.pixels = c->Pixels;
    *image = c->Result;
    return 0;
}
