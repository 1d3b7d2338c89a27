// VuMemImg.h - software images (MEMIMG): the CPU-side drawable image of the software renderer,
// its transfer from raw images, and the drawing primitives with every blend mode.
//
// A MEMIMG is a small record pointing into a shared MEMIMG_BASE; sub-images share their parent's
// base (reference-counted). Pixels are 16-bit 5-6-5 (kind 0) or 32-bit X8R8G8B8 (kind 1) colour,
// optionally with an 8-bit alpha or an 8-bit palette, or single 8- and 16-bit channels (kinds 2,
// 3) for masks and blend images.
//
// Drawing honours the software render state (g_MemImg): blend mode and parameter, clip area,
// bright colour and blend-image ramp. Every primitive also clips to the destination, the source
// and the blend image. The arithmetic of every mode is in docs/memimg-arithmetic.md; the pixel
// loops are templates (VuMemImgKernels.h) chosen once per call from a constant table.
//
// Results: 0 on success (also when clipping leaves nothing to draw), -1 for invalid images or
// arguments. Refused combinations (different pixel kinds, palette or alpha destinations) draw
// nothing and return -1.
#pragma once

#include "VuBaseImage.h"

#include <cstdint>

// ==== Records ==================================================================================
#define MEMIMG_MAGIC 0x12345678u

#define MEMIMG_KIND_565 0 // 16-bit R5G6B5 (32-bit words with alpha)
#define MEMIMG_KIND_32 1  // 32-bit X8R8G8B8 (A8R8G8B8 with alpha)
#define MEMIMG_KIND_8 2   // one 8-bit channel
#define MEMIMG_KIND_16 3  // one 16-bit channel
#define MEMIMG_KIND_COUNT 4

// Run-table codes: the top two bits give the type, the low six the run length minus 1.
#define MEMIMG_RUN_SKIP 0x00
#define MEMIMG_RUN_COPY 0x40
#define MEMIMG_RUN_BLEND 0x80
#define MEMIMG_RUN_END 0xC0
#define MEMIMG_RUN_MAX 64

#define MEMIMG_PALETTE_ENTRIES 256

struct MEMIMG_BASE
{
    int32_t ref_count;
    int32_t width, height; // the whole buffer
    int32_t pitch;         // bytes per row
    int32_t pitch_shift;   // log2(pitch) when a power of two, else -1
    const PIXEL_FORMAT* format;
    int32_t use_color_key;
    uint32_t color_key; // a pixel value of format (palette images: an index)
    int32_t pixel_kind; // MEMIMG_KIND_*
    int32_t is_palette;
    int32_t palette_entries; // highest index used + 1
    int32_t has_alpha;
    int32_t premul_valid;
    int32_t runs_valid;
    int32_t user_buffer;    // pixel_buffer belongs to the caller
    uint32_t* palette;      // 256 working entries (destination pixel values), then a saved copy
    uint8_t* pixel_buffer;  // height x pitch
    uint8_t* premul_buffer; // height x pitch; alpha images with work buffers
    uint8_t* run_table;     // (width + 5) x height; kinds 0 and 1 with work buffers
    // The pixels of the copy runs, in table order with the transparent runs cut to less than a
    // cache line, for keyed X8R8G8B8 images: a walk then reads little more than the pixels it
    // draws. Built with the run table while the key is on.
    uint8_t* run_pixels;
    size_t run_pixels_capacity; // bytes allocated
    uint32_t* run_rows;         // height entries: the offset in run_pixels where each row begins
    int32_t run_pixels_valid;   // run_pixels and run_rows follow the current run table
};

struct MEMIMG
{
    uint32_t magic; // MEMIMG_MAGIC while valid
    int32_t width;
    int32_t height;
    uint8_t* pixels;        // top-left pixel of this image inside the base's buffer
    uint8_t* premul_pixels; // the same place in the premultiplied copy, or null
    MEMIMG_BASE* base;
};

// Blend modes of the software renderer (5-9 are hardware-only: nothing is drawn).
#define MEMIMG_BLEND_NONE 0
#define MEMIMG_BLEND_ALPHA 1
#define MEMIMG_BLEND_ADD 2
#define MEMIMG_BLEND_SUB 3
#define MEMIMG_BLEND_MUL 4
#define MEMIMG_BLEND_INVERSE 10
#define MEMIMG_BLEND_MULALPHA 11

struct MEMIMG_RECT
{
    int Left, Top, Right, Bottom; // right and bottom exclusive
};

// One corner of a textured quadrilateral: destination position and source coordinate, pixels.
struct MEMIMG_VERTEX
{
    float X, Y;
    float U, V;
};
// MemImgDrawTriangles flags: split the quadrilateral along corners 1-3 instead of 0-2.
#define MEMIMG_TRIANGLES_SPLIT_13 1

struct MEMIMG_LINE
{
    int X1, Y1, X2, Y2;
    uint32_t Color;
};

// The software render state: one global record, written by the setters below.
struct MEMIMG_STATE
{
    int BlendMode;
    int BlendParam; // 0-255
    MEMIMG_RECT Clip;
    uint32_t Bright; // 0x00RRGGBB; 0xFFFFFF draws the source unchanged
    uint8_t Ramp[256];
    int DefaultKind;
    int TablesBuilt;
    int PlainLeaves;    // every primitive uses the plain per-pixel leaf (the reference)
    int BaselineLeaves; // the leaves built for the baseline instruction set even where AVX2 runs
    // Called with each chosen leaf's table index (-1 for the plain leaf); null: not called.
    void (*LeafObserver)(int leafIndex);
};
extern MEMIMG_STATE g_MemImg;

// ==== Management ================================================================================
// pitch -1: width x bytes per pixel rounded up to 16. Kinds 2 and 3 force is_palette and
// has_alpha to 0; is_palette forces has_alpha to 0. user_buffer: adopted, never freed (the
// caller keeps it height x pitch bytes large). -1 when the record is already valid, for bad sizes
// and when memory runs out (what was allocated is freed again).
int MemImgCreate(MEMIMG* image, int width, int height, int pitch, uint32_t color_key, int pixel_kind,
                 int is_palette, int has_alpha, int with_work_buffers, void* user_buffer);
// No key, palette, alpha or work buffers; pixel_kind -1 takes the default kind.
int MemImgCreateScreen(MEMIMG* image, int width, int height, int pixel_kind);
// view shares parent's base; -1 unless the rectangle lies inside the parent and view is free.
int MemImgSubImage(MEMIMG* view, const MEMIMG* parent, int x, int y, int w, int h);
int MemImgRelease(MEMIMG* image);
int MemImgIsValid(const MEMIMG* image); // 1 or 0
int MemImgBytesPerPixel(const MEMIMG* image);
// Plain fill (no blending) of the rectangle clipped to the image; null rect = whole image.
int MemImgFillRect(MEMIMG* image, const MEMIMG_RECT* rect, uint32_t value);
// Converts the rectangle (x, y, w, h) of raw into image at (dst_x, dst_y), clipped like
// BlitRawImage (and to alpha_raw, which supplies alpha when given). A transfer covering the
// whole image rebuilds the premultiplied copy and the run table.
int MemImgTransferRawImage(const RAW_IMAGE* raw, const RAW_IMAGE* alpha_raw, MEMIMG* image, int x, int y,
                           int w, int h, int dst_x, int dst_y, int key_to_alpha);
// Plain conversion copy of a rectangle of source (null = whole) to (x, y), clipped to both.
int MemImgCopyRect(MEMIMG* destination, const MEMIMG* source, const MEMIMG_RECT* rect, int x, int y);
// The format records of a kind (PIXEL_FORMAT, built on first use).
const PIXEL_FORMAT* MemImgFormat(int pixel_kind, int is_palette, int has_alpha);
// Rebuilds the run table and, for alpha images, the premultiplied copy from the pixels (also
// done by a whole-image transfer). -1 without the work buffers.
int MemImgRebuildWorkBuffers(MEMIMG* image);
// Marks the work buffers (run table, gathered runs, premultiplied copy) of an image whose pixels
// were changed as stale; whatever writes pixels outside these functions calls it too.
void MemImgTouch(MEMIMG* image);

// ==== Drawing ===================================================================================
int MemImgBlit(MEMIMG* destination, const MEMIMG* source, int x, int y, int transparent,
               const MEMIMG* blend_image);
// rect may run right-to-left or bottom-to-top, which mirrors the image on that axis.
int MemImgBlitStretched(MEMIMG* destination, const MEMIMG* source, const MEMIMG_RECT* rect, int transparent,
                        const MEMIMG* blend_image);
// Four corners: top-left, top-right, bottom-right, bottom-left.
int MemImgDrawTriangles(MEMIMG* destination, const MEMIMG* source, const MEMIMG_VERTEX* vertices,
                        int transparent, const MEMIMG* blend_image, int flags);
int MemImgFillBox(MEMIMG* destination, const MEMIMG_RECT* rect, uint32_t color);
int MemImgDrawLine(MEMIMG* destination, int x1, int y1, int x2, int y2, uint32_t color);
int MemImgDrawLines(MEMIMG* destination, const MEMIMG_LINE* lines, int count);
// x_shift / y_shift (0 or 1) move the right / lower half of the spans by one pixel (even sizes).
int MemImgDrawCircle(MEMIMG* destination, int x, int y, int radius, uint32_t color, int filled, int x_shift,
                     int y_shift);

// ==== State =====================================================================================
int MemImgSetBlendMode(int mode, int parameter);
int MemImgSetClipArea(const MEMIMG_RECT* rect); // null: no clip area beyond the destination
int MemImgSetBright(uint32_t rgb);
int MemImgSetBlendRamp(int border, int range);
int MemImgSetDefaultKind(int kind);
// Resets the render state and builds the shared formats; graphics start-up calls it.
int MemImgInitTables();
int MemImgEndTables();

// ==== Soft image handles ("SoftImage") ==========================================================
// Each handle holds one RAW_IMAGE, released with the handle.
int SoftImageStart(); // registers the handle type
int SoftImageDeleteAll();
int SoftImageEnd(); // deletes every handle and unregisters the type
// Takes ownership of image (the record is cleared); returns the handle or -1.
int SoftImageAdd(RAW_IMAGE* image);
RAW_IMAGE* SoftImageGet(int handle); // null for an invalid handle
int SoftImageDelete(int handle);
