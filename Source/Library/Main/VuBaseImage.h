// VuBaseImage.h - pixel formats, raw images and the conversions between them.
//
// PIXEL_FORMAT describes one pixel in memory; RAW_IMAGE is a block of pixels in such a format.
// Everything that loads, creates or converts an image passes through these two records. Nothing
// here draws: software images and the graphics back ends consume the results.
//
// Ownership: a RAW_IMAGE made here (CreateRawImage*, DecompressBlockImage, the readers) owns its
// pixels, allocated with the tagged allocator, and is freed with ReleaseRawImage. A view made by
// RawImageSubView shares its parent's pixels and is never released.
//
// Results: 0 (or a handle, count or value) on success, -1 on failure. Operations on a format they
// do not handle return -1 without writing. Sizes of untrusted images go through RawImageDataSize
// and friends, which compute in 64 bits and fail rather than wrap.
//
// Tables: InitImageTables builds the clamp, multiply, divide and YUV tables once at start-up; they
// are read-only afterwards. PremultiplyRawImage needs them.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include <cstddef>
#include <cstdint>

#include "Win32Gdi.h"

// ==== Records ==================================================================================

// compression
#define PIXEL_COMPRESSION_NONE 0
#define PIXEL_COMPRESSION_DXT1 1
#define PIXEL_COMPRESSION_DXT2 2
#define PIXEL_COMPRESSION_DXT3 3
#define PIXEL_COMPRESSION_DXT4 4
#define PIXEL_COMPRESSION_DXT5 5

#define PIXEL_PALETTE_SIZE 256

struct PIXEL_FORMAT
{
    uint8_t compression;     // PIXEL_COMPRESSION_*
    uint8_t channel_count;   // channel-array formats: 1-4 channels in the order R, G, B, A; else 0
    uint8_t channel_bits;    // channel-array formats: 8, 16 or 32; else 0
    uint8_t is_float;        // channels are half (16) or single (32) floats
    uint8_t bytes_per_pixel; // 1, 2, 3, 4, 8 or 16
    uint8_t color_bits;      // 8, 16, 24, 32; 4 for DXT1 and 8 for DXT2-DXT5
    uint8_t filler_shift;
    uint8_t filler_width;
    uint8_t red_width, green_width, blue_width, alpha_width; // 0 = channel absent
    uint8_t red_shift, green_shift, blue_shift, alpha_shift;
    uint32_t red_mask, green_mask, blue_mask, alpha_mask, filler_mask;
    int32_t max_palette_index;               // 255 for 8-bit palette formats, else 0
    uint8_t palette[PIXEL_PALETTE_SIZE * 4]; // B, G, R, A per entry (little-endian 0xAARRGGBB)
};

struct RAW_IMAGE
{
    PIXEL_FORMAT format;
    int32_t width;
    int32_t height;
    int32_t pitch;      // bytes from one row to the next; 0 for DXT data
    void* pixels;       // top row; owned unless the record is a view
    int32_t mip_count;  // levels stored one after the other; 0 and 1 both mean one level
    int32_t cube_faces; // 6 for a cube map, else 0
};

struct FLOAT_COLOR
{
    float r, g, b, a;
};
FLOAT_COLOR MakeFloatColor(float r, float g, float b, float a);

// ==== Standard formats ==========================================================================
// Every builder sets compression, channel_count, channel_bits and is_float to 0 and the fields
// of its format; it leaves the rest as they were, so start from a cleared record.
int MakeFormatPalette8(PIXEL_FORMAT* format); // palette left as it is
int MakeFormatGrey8(PIXEL_FORMAT* format);    // palette entry i = (i, i, i, 0)
int MakeFormatRgb888(PIXEL_FORMAT* format);   // 24-bit R8G8B8 (bytes B, G, R)
int MakeFormatXrgb8888(PIXEL_FORMAT* format);
int MakeFormatArgb8888(PIXEL_FORMAT* format);
int MakeFormatRgb555(PIXEL_FORMAT* format); // 16-bit X1R5G5B5 (BMP, TGA)
int MakeFormatRgb565(PIXEL_FORMAT* format); // 16-bit R5G6B5 (BMP)

// Clears the whole record first. With channel_count and channel_bits both non-zero: a
// channel-array format (masks ignored). Otherwise a mask format of color_bits (8, 16, 24 or 32):
// each shift is the mask's lowest bit, each width its run of set bits from there. Masks may
// overlap (a single-channel format sets all four to the same mask); masks from files must pass
// CheckFormatMasks first. -1 for other bit counts and impossible channel layouts.
//
// An 8-bit mask format is a palette format (the pixel is an index and the masks describe the
// palette entries) unless all its masks lie within the low 8 bits: that is a direct 8-bit pixel,
// e.g. one 8-bit channel with every mask 0xFF.
int MakeFormatFromMasks(PIXEL_FORMAT* format, int color_bits, uint32_t red_mask, uint32_t green_mask,
                        uint32_t blue_mask, uint32_t alpha_mask, int channel_count, int channel_bits,
                        int is_float);
// 0 when the masks are usable for a color_bits-bit pixel: each within the bit count, contiguous,
// and no two overlapping (zero masks allowed). -1 otherwise.
int CheckFormatMasks(int color_bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                     uint32_t alpha_mask);
int RecomputeFillerMask(PIXEL_FORMAT* format);
bool IsSameFormat(const PIXEL_FORMAT* a, const PIXEL_FORMAT* b); // layout only (palette ignored)
bool FormatHasAlpha(const PIXEL_FORMAT* format);                 // alpha mask, 4 channels, or DXT2-DXT5
bool IsFormatArgb8888(const PIXEL_FORMAT* format);               // exactly A8R8G8B8

// ==== Raw images ================================================================================
// Allocates width x height pixels (not cleared) with pitch = (width x bytes + 3) / 4 x 4,
// mip_count and cube_faces 0. Plain formats only.
int CreateRawImage(int width, int height, const PIXEL_FORMAT* format, RAW_IMAGE* image);
int CreateRawImageArgb(int width, int height, RAW_IMAGE* image);
int CreateRawImageXrgb(int width, int height, RAW_IMAGE* image);
int ReleaseRawImage(RAW_IMAGE* image); // frees the pixels if any and clears the record

// Exact data sizes. Every level's sides are halved from the true size down to 1; DXT levels count
// 4 x 4 blocks rounded up (8 bytes each for DXT1, 16 for DXT2-DXT5); plain levels are rows of
// level width x bytes_per_pixel, except level 0 which uses the given pitch. A cube map stores each
// face followed by its own mip chain (as DDS files do). mip_count 0 and 1 are one level,
// cube_faces 0 one face. All -1 for bad arguments, an unknown compression or a total above
// RAW_IMAGE_MAX_DATA_SIZE.
#define RAW_IMAGE_MAX_DATA_SIZE (int64_t{1} << 40)
int64_t RawImageLevelSize(const PIXEL_FORMAT* format, int width, int height, int pitch, int level);
int64_t RawImageFormatDataSize(const PIXEL_FORMAT* format, int width, int height, int pitch, int mip_count,
                               int cube_faces);
int64_t RawImageDataSize(const RAW_IMAGE* image);
// Offset of (face, level) from pixels; -1 when out of range.
int64_t RawImageLevelOffset(const RAW_IMAGE* image, int face, int level);

// A view of the rectangle [left, right) x [top, bottom): plain images with mip_count <= 1 only.
int RawImageSubView(const RAW_IMAGE* source, int left, int top, int right, int bottom, RAW_IMAGE* view);

// The rectangle is clipped to the image; one that starts right of or below it, or with w or h <= 0,
// gives -1. Fill values come from PackColor; 1-byte formats get the byte r (a palette index).
int ClearRawImageRect(RAW_IMAGE* image, int x, int y, int w, int h);
int FillRawImage(RAW_IMAGE* image, int r, int g, int b, int a);
int FillRawImageRect(RAW_IMAGE* image, int x, int y, int w, int h, int r, int g, int b, int a);

// DXT images are decompressed in place first. Output pointers may be null.
int SetRawImagePixel(RAW_IMAGE* image, int x, int y, int r, int g, int b, int a);
int GetRawImagePixel(RAW_IMAGE* image, int x, int y, int* r, int* g, int* b, int* a);
// 0xAARRGGBB with each channel left-aligned in its byte, for 2- to 4-byte pixels; 0 otherwise.
uint32_t GetPixelRgb(const RAW_IMAGE* image, int x, int y);
int HighestPaletteIndex(const RAW_IMAGE* image); // plain 1-byte images; -1 for others
int MirrorRawImage(RAW_IMAGE* image);            // left-right, 1- to 4-byte pixels

// ==== Colours ===================================================================================
uint32_t PackColor(const PIXEL_FORMAT* format, int r, int g, int b, int a);
int UnpackColor(const PIXEL_FORMAT* format, uint32_t value, int* r, int* g, int* b, int* a);
uint32_t PackArgb(int r, int g, int b, int a);
// The colour value the drawing functions take: 0xFF000000 | RGB with a hardware back end, else the
// software screen's pixel value (SetScreenColorFormat).
uint32_t PackScreenColor(int r, int g, int b);
int UnpackScreenColor(uint32_t value, int* r, int* g, int* b);
// The software renderer names its screen format here; null (the default) means a hardware back end.
void SetScreenColorFormat(const PIXEL_FORMAT* format);

float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value); // values too large for a half saturate to infinity

// ==== Conversion ================================================================================
#define DITHER_NONE 0
#define DITHER_ORDERED 1
#define DITHER_CARRY 2

struct CONVERT_OPTIONS
{
    int mirror;         // write each row right to left
    int key_to_alpha;   // source pixels equal to key_color get alpha 0
    uint32_t key_color; // 0x00RRGGBB with key_to_alpha, else a raw source pixel value
    int dither_mode;    // DITHER_*
    int alpha_only;     // red, green and blue become 0
    int red_as_alpha;   // alpha = the source's red channel value
    int skip_key;       // source pixels equal to key_color leave the destination unchanged
    int remap_palette;  // 8-bit to 8-bit: map indices through the palettes when they differ
};

// Converts the source rectangle [left, right) x [top, bottom) to the destination at (dst_x,
// dst_y). The caller guarantees that both rectangles lie inside their buffers (BlitRawImage
// clips). alpha / alpha_format: an optional image whose red channel supplies alpha (null for none).
// options may be null (all off). Returns -1 for an empty rectangle or an unhandled pair of
// formats, the largest index written for 8-bit palette to 8-bit palette, else 0.
int ConvertPixels(void* dst, int dst_pitch, const PIXEL_FORMAT* dst_format, const void* src, int src_pitch,
                  const PIXEL_FORMAT* src_format, const void* alpha, int alpha_pitch,
                  const PIXEL_FORMAT* alpha_format, int dst_x, int dst_y, int left, int top, int right,
                  int bottom, const CONVERT_OPTIONS* options);

// Copies a rectangle of source (null = all of it) to (dst_x, dst_y) of destination, clipped
// against both images; DXT operands are decompressed first. 0 when nothing remains.
int BlitRawImage(int dst_x, int dst_y, const int* src_rect /* left, top, right, bottom */, RAW_IMAGE* source,
                 RAW_IMAGE* destination);

// DXT1-DXT5 to A8R8G8B8 (every face and mip level). free_old: free the compressed data.
int DecompressBlockImage(RAW_IMAGE* image, int free_old);
// Decodes one 4 x 4 block into 16 pixels 0xAARRGGBB (row by row). compression DXT1-DXT5.
int DecodeDxtBlock(int compression, const uint8_t* block, uint32_t* out);
// Decodes one width x height level, its blocks row after row ((width + 3) / 4 across), into
// A8R8G8B8 rows of dst (dst_pitch at least width x 4); only the texels inside the level are
// written. compression DXT1-DXT5.
int DecodeDxtLevel(int compression, const void* blocks, int width, int height, void* dst, int dst_pitch);
int PremultiplyRawImage(RAW_IMAGE* image);
// 2 x 2 down-scale of a width x height source area (each 1 or even) for 16- and 32-bit pixels.
int HalveImage(const PIXEL_FORMAT* format, void* dst, int dst_pitch, const void* src, int src_pitch,
               int dst_x, int dst_y, int src_x, int src_y, int width, int height);

// ==== DIB bridges (Windows/VuBaseImageWin.cpp) ==================================================
// header must have room for 256 palette entries (sizeof(BITMAPINFOHEADER) + 1,024 bytes).
// Returns 1 when *bits is a new tagged buffer (free it with VU_FREE), 0 when it is the image's
// own pixels, -1 on failure.
#define DIB_HEADER_BLOCK_SIZE 1068
int RawImageToDibBits(const RAW_IMAGE* image, BITMAPINFO* header, void** bits, int force_copy, int force_24);
// Top-down 16-bit (5-5-5 or masks), 24-bit and 32-bit BI_BITFIELDS DIBs are described directly
// (bits referenced, or copied when copy is set; a referencing image must not be released); every
// other DIB is drawn through GDI into a new R8G8B8 image. info_size and bits_size are the bytes
// readable at bitmap_info and bits: headers, masks, palettes and rows are checked against them.
int DibToRawImage(const BITMAPINFO* bitmap_info, size_t info_size, const void* bits, size_t bits_size,
                  RAW_IMAGE* image, int copy);
// A DIB section holding (header, bits) as RawImageToDibBits makes them (header a
// DIB_HEADER_BLOCK_SIZE block), mirrored left-right when asked; format as for CreateDIBGraph.
HBITMAP CreateDIBGraphFromDib(const BITMAPINFO* header, const void* bits, int mirror, PIXEL_FORMAT* format);

// ==== Lookup tables =============================================================================
struct YUV_TABLES // 14-bit fixed point, limited-range BT.601
{
    int32_t Gu[256]; // (128 - k) x 6406
    int32_t Rv[256]; // (k - 128) x 26148
    int32_t Gv[256]; // (128 - k) x 13320
    int32_t Bu[256]; // (k - 128) x 33062
    int32_t Y[256];  // (k - 16) x 19070
};
struct BASE_IMAGE_STATE
{
    int TablesBuilt;
    const PIXEL_FORMAT* ScreenFormat; // software screen format, null with a hardware back end
    int ConvertGeneralOnly;           // tests and benchmarks: bypass the specialised loops
    int BaselineOnly;                 // tests: the SSE2 loops even where AVX2 is there
};
extern BASE_IMAGE_STATE g_BaseImage;
extern uint8_t MULTIPLY_TABLE[256][256]; // [a][b] = b x a / 255
extern uint8_t DIVIDE_TABLE[256][256];   // [a][b] = min(255, 255 x a / b), 0 where b = 0
extern uint8_t CLAMP_TABLE_STORAGE[1280];
extern YUV_TABLES g_YuvTables;
// Clamp table for -512..767.
inline uint8_t ClampTable(int value)
{
    return CLAMP_TABLE_STORAGE[value + 512];
}
int InitImageTables(); // -1 when already built
int EndImageTables();

// ==== YUV frames ================================================================================
// Frame layouts of the movie decoders, with their chroma shapes.
#define YUV_LAYOUT_YV12 2 // planar Y, V, U; chroma half width, half height
#define YUV_LAYOUT_NV12 3 // Y plane, interleaved U/V plane; half width, half height
#define YUV_LAYOUT_YUY2 4 // packed Y0 U Y1 V; half width, full height
#define YUV_LAYOUT_UYVY 5 // packed U Y0 V Y1
#define YUV_LAYOUT_YVYU 6 // packed Y0 V Y1 U
#define YUV_LAYOUT_NV11 7 // Y plane, interleaved U/V plane; quarter width, full height
#define YUV_LAYOUT_FIRST 2
#define YUV_LAYOUT_LAST 7

// One frame as planes: plane 0 is Y (or the packed data); NV12/NV11 plane 1 is U/V interleaved;
// YV12 plane 1 is V and plane 2 U.
struct YUV_FRAME
{
    int Layout;
    int Width;
    int Height;
    const uint8_t* Plane[3];
    int Stride[3];
};
// Describes a contiguous frame buffer of buffer_size bytes with luma row length stride (chroma
// strides: YV12 stride / 2, NV12 stride, NV11 stride / 2; packed: stride for the whole row).
// -1 when the buffer is too small or the layout unknown.
int DescribeYuvFrame(YUV_FRAME* frame, int layout, const uint8_t* buffer, size_t buffer_size, int width,
                     int height, int stride);
// Chroma plane size (in U/V pairs) of a layout for a width x height frame.
int YuvChromaSize(int layout, int width, int height, int* chroma_width, int* chroma_height);
// To A8R8G8B8 rows (alpha 255) of destination (at least the frame's size), full-range BT.601.
int ConvertYuvFrame(const YUV_FRAME* frame, RAW_IMAGE* destination);
// Into a luma plane (width x height bytes) and an interleaved chroma plane (U first, chroma size
// from YuvChromaSize, 2 bytes per pair).
int SplitYuvFrame(const YUV_FRAME* frame, uint8_t* luma, int luma_pitch, uint8_t* chroma, int chroma_pitch);

// ==== DIB graphs (Windows/VuBaseImageWin.cpp) ====================================================
// Loads an image file (file_name) or memory image (memory, memory_size) through the reader chain
// into a new DIB section, mirrored left-right when asked. With format: BI_BITFIELDS with its masks
// for 16-bit and 32-bit formats, else 24 bits (format is then overwritten with R8G8B8). Null on
// failure.
HBITMAP CreateDIBGraph(const char16_t* file_name, const void* memory, size_t memory_size, int mirror,
                       PIXEL_FORMAT* format);
