// VuImageRead.h - the image file readers: the reader chain, the load pipeline and the "_a" alpha
// companion.
//
// Readers take a STREAM, never a path, so disk files, archive members and memory images all feed
// the same code. The chain tries, in this order, the per-load application loaders, the global
// application loaders, then BMP, JPEG, PNG, TGA, DDS, TIFF and raw "BGRA". Before each attempt it
// seeks the stream back to 0 and clears the RAW_IMAGE; the first reader that returns 0 wins.
//
// What the readers take:
//   BMP   12-, 40-, 52-, 56-, 108- and 124-byte headers; 1, 2, 4, 8, 16, 24 and 32 bits; BI_RGB,
//         BI_RLE8, BI_RLE4, BI_BITFIELDS and BI_ALPHABITFIELDS (the file's own masks, checked).
//         1- to 8-bit images become 8-bit indices with the file's palette (biClrUsed entries when
//         set), fourth bytes 0.
//   JPEG  grey, YCbCr/RGB and Adobe (inverted) CMYK, baseline and progressive.
//   PNG   every colour type and depth, tRNS, interlaced; 16-bit samples keep their high byte.
//   TGA   types 1, 2, 9 and 10 with 15/16-, 24- and 32-bit colours, with or without footer.
//   DDS   DXT1-DXT5, RGB masks and the numeric Direct3D formats, mip chains and cube maps (each
//         face followed by its own chain), the data kept in file order.
//   TIFF  contiguous 8- and 16-bit grey, grey + alpha, RGB and RGBA read as straight samples;
//         everything else libtiff knows through its RGBA interface, alpha un-premultiplied.
//   BGRA  the 16-byte "BGRA" header with 8- or 16-bit channels.
//
// Untrusted input: every length, offset and count of a file is checked; every image size goes
// through CheckedImageSize (64-bit, capped by IMAGE_READ_STATE.MaxSide and MaxBytes) before any
// allocation, and the caps are handed to libpng, libjpeg and libtiff before they allocate. A
// reader that recognises its format but finds the data bad writes a log line and declines.
//
// Header-only mode fills the format, width and height (and the mip and cube counts) and leaves
// pixels null; it never reads pixel data.
//
// Threads: readers keep no state between calls; a load may run on a loading thread while the
// window thread loads another. The settings are read once per load (InitLoadImageParams) except
// check_bmp32_alpha and the size caps, which the readers read as they go.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include "VuBaseImage.h"
#include "VuFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// ==== Readers ===================================================================================
// A reader: 0 when it recognised and read the data, non-zero otherwise (after freeing everything
// it allocated). In header-only mode it leaves pixels null.
typedef int (*IMAGE_READER)(STREAM* stream, RAW_IMAGE* image, int header_only);
// Application loaders of one load; they are not told about header-only mode.
typedef int (*IMAGE_USER_LOADER)(STREAM* stream, RAW_IMAGE* image);

int ReadBmpImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadJpegImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadPngImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadTgaImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadDdsImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadTiffImage(STREAM* stream, RAW_IMAGE* image, int header_only);
int ReadBgraImage(STREAM* stream, RAW_IMAGE* image, int header_only);

// Which reader took an image (ReadImageStreamWithReader).
#define IMAGE_READER_NONE -1
#define IMAGE_READER_USER 0   // a per-load application loader
#define IMAGE_READER_GLOBAL 1 // a global application loader
#define IMAGE_READER_BMP 2
#define IMAGE_READER_JPEG 3
#define IMAGE_READER_PNG 4
#define IMAGE_READER_TGA 5
#define IMAGE_READER_DDS 6
#define IMAGE_READER_TIFF 7
#define IMAGE_READER_BGRA 8
const char* ImageReaderName(int reader); // "BMP", "JPEG", ...; "none" for others

// ==== Settings ==================================================================================
#define IMAGE_USER_LOADER_MAX 10
#define IMAGE_GLOBAL_LOADER_MAX 16
#define IMAGE_READ_DEFAULT_MAX_SIDE 65536
#define IMAGE_READ_DEFAULT_MAX_BYTES (int64_t{1} << 30)

struct IMAGE_READ_STATE
{
    int check_bmp32_alpha;   // a 32-bit BI_RGB BMP whose fourth bytes are all 0 reads as X8R8G8B8
    int premultiply_on_load; // loads convert to premultiplied alpha (default off)
    int use_trans_color;     // the transparent colour applies (graphics turns it on at start-up)
    uint32_t trans_color;    // 0x00RRGGBB
    int64_t MaxSide;         // largest width or height a reader accepts
    int64_t MaxBytes;        // largest pixel block a reader allocates
    // Consulted after the per-load loaders, in order, up to the first null.
    std::atomic<IMAGE_READER> GlobalLoaders[IMAGE_GLOBAL_LOADER_MAX + 1];
};
extern IMAGE_READ_STATE g_ImageRead;

int SetBmp32AlphaCheck(int flag);
int SetPremultiplyOnLoad(int flag);
int SetImageLoadTransColor(int use, uint32_t color);
// Caps for the readers (values <= 0 restore the defaults). 0.
int SetImageReadLimits(int64_t max_side, int64_t max_bytes);
// 0, or -1 when the list is full or the loader null. Removing an absent loader gives -1.
int AddGlobalImageLoader(IMAGE_READER loader);
int RemoveGlobalImageLoader(IMAGE_READER loader);

// ==== Loading ===================================================================================
// What one load carries, built from the settings by InitLoadImageParams.
struct LOAD_IMAGE_PARAMS
{
    IMAGE_USER_LOADER user_loaders[IMAGE_USER_LOADER_MAX];
    int user_loader_count;
    int header_only;
    const FILE_FUNCTIONS* file_functions; // opens the files; file_stream_ops must call the same set
    STREAM_OPS file_stream_ops;
    STREAM_OPS memory_stream_ops;
    int premultiply_on_load;
    int use_trans_color;
    uint32_t trans_color;
};
int InitLoadImageParams(LOAD_IMAGE_PARAMS* params);

// The reader chain: 0 when a reader accepted, -1 (logged) when none did. An accepted image has a
// positive size, and pixels unless header-only.
int ReadImageStream(const LOAD_IMAGE_PARAMS* params, STREAM* stream, RAW_IMAGE* image);
// The same, also naming the reader that took it (IMAGE_READER_*; reader may be null).
int ReadImageStreamWithReader(const LOAD_IMAGE_PARAMS* params, STREAM* stream, RAW_IMAGE* image, int* reader);

// Reads an image file (file_name through params->file_functions) or a memory image, then applies
// the load options: mirror left-right, premultiplication (or the transparent colour), and with
// to_dib top-down DIB data. Multi-level images (mip chains, cube maps) get the options on every
// level and face.
//
// Without to_dib the image goes to image_out. With to_dib, dib_out receives a tagged block of
// DIB_HEADER_BLOCK_SIZE bytes holding the BITMAPINFO and dib_bits_out the bits (a tagged block
// too); free both with VU_FREE; image_out, when given, is cleared. 0, or -1 with nothing kept.
int LoadRawImage(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                 size_t memory_size, int from_memory, int to_dib, int mirror, RAW_IMAGE* image_out,
                 BITMAPINFO** dib_out, void** dib_bits_out);

#define ALPHA_SOURCE_FILE 0   // the "_a" companion of file_name
#define ALPHA_SOURCE_MEMORY 1 // alpha_memory
// Loads the main image, then, when alpha_image_out is given, the alpha image (the companion file
// of file_name, or alpha_memory). An alpha image whose size differs from the main image is
// refused with a log line. -1 when the main image failed, 0 when an alpha image was loaded, 1
// otherwise (not wanted, absent, unreadable or refused).
int LoadRawImageWithAlpha(const LOAD_IMAGE_PARAMS* params, const char16_t* file_name, const void* memory,
                          size_t memory_size, int from_memory, const void* alpha_memory,
                          size_t alpha_memory_size, int alpha_source, RAW_IMAGE* image_out,
                          RAW_IMAGE* alpha_image_out, int mirror);

// "_a" before the extension of the last path component: "chara.png" -> "chara_a.png", "chara" ->
// "chara_a", "v1.2\chara" -> "v1.2\chara_a". buffer_size in bytes. 0, or -1 when it does not fit
// (buffer then empty).
int AlphaFileName(int buffer_size, const char16_t* file_name, char16_t* buffer);

// ==== Between the readers =======================================================================
// The one size check of every reader: width and height within 1..MaxSide and row_bytes x height x
// planes within MaxBytes, all in 64 bits. The total, or -1 with a log line naming the reader.
int64_t CheckedImageSize(const char16_t* reader, int64_t width, int64_t height, int64_t row_bytes,
                         int64_t planes);
// The same for a total computed by the caller (a mip chain): bytes when the sides and bytes are
// within the caps, else -1 with the same log line.
int64_t CheckedDataSize(const char16_t* reader, int64_t width, int64_t height, int64_t bytes);
// Logs "text in reader" and returns -1.
int ImageReadError(const char16_t* reader, const char16_t* text);

// Exact reads: 0 when all bytes came, else -1.
int ImageStreamRead(STREAM* stream, void* buffer, size_t bytes);
int ImageStreamSeek(STREAM* stream, int64_t position);
int64_t ImageStreamTell(STREAM* stream);
// The stream's length (the position is kept), -1 when unknown.
int64_t ImageStreamSize(STREAM* stream);

// Pitch of images the readers make: rows rounded up to 4 bytes.
inline int64_t ImageAlignedPitch(int64_t width, int64_t bytes_per_pixel)
{
    return (width * bytes_per_pixel + 3) / 4 * 4;
}
