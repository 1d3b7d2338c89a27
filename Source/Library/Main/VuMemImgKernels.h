// VuMemImgKernels.h - the leaves of the software images' pixel loops as the drivers see them:
// the key that names a leaf, the span it draws, the constants of a call and the table parts. The
// loops themselves are in VuMemImgLeaves.h.
//
// A leaf draws one span: Count destination pixels from Count source values (pixels, alpha words
// or palette indices, already gathered for stretched and textured primitives) and, with a blend
// image, Count ramp weights. The drivers decide everything else once per call.
//
// Leaves are instantiated in the VuMemImgDraw*.cpp files, one table part per destination layout
// and source kind, each built twice: for the baseline instruction set and for AVX2.
// VuMemImgDispatch.cpp indexes the parts of the set the processor runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// ==== Leaf keys =================================================================================
#define MEMIMG_SRC_DIRECT 0   // the destination's own pixel layout
#define MEMIMG_SRC_WORD 1     // 5-6-5 in the low half of a 32-bit word, the rest ignored (kind 0)
#define MEMIMG_SRC_ALPHA 2    // colour and alpha words
#define MEMIMG_SRC_PALETTE 3  // 8-bit indices into the call's palette
#define MEMIMG_SRC_CONSTANT 4 // the call's colour
#define MEMIMG_SRC_KINDS 5

#define MEMIMG_DST_KINDS 2
#define MEMIMG_LEAF_MODES 7 // blend modes 0, 1, 2, 3, 4, 10, 11
#define MEMIMG_LEAF_PART_SIZE (2 * MEMIMG_LEAF_MODES * 2 * 2 * 2)
#define MEMIMG_LEAF_COUNT (MEMIMG_DST_KINDS * MEMIMG_SRC_KINDS * MEMIMG_LEAF_PART_SIZE)

struct MEMIMG_LEAF_KEY
{
    int DstKind; // 0: 5-6-5, 1: X8R8G8B8
    int Source;  // MEMIMG_SRC_*
    int Key;     // 1: source values equal to the key keep the destination
    int Mode;    // mode index 0-6 (MemImgModeIndex)
    int Partial; // the parameter weights the mode (0 < P < 255 in modes 1, 2, 3, 10, 11)
    int Blend;   // a ramp weight per pixel
    int Bright;  // the source is scaled by the bright colour
};

// Blend mode (0-4, 10, 11) to mode index; -1 for the modes that draw nothing.
constexpr int MemImgModeIndex(int mode)
{
    return (mode >= 0 && mode <= 4) ? mode : mode == 10 ? 5 : mode == 11 ? 6 : -1;
}
constexpr int MemImgModeOfIndex(int index)
{
    return index <= 4 ? index : index == 5 ? 10 : 11;
}
constexpr bool MemImgModeIsAccumulate(int modeIndex)
{
    return modeIndex == 2 || modeIndex == 3;
}
constexpr bool MemImgModeUsesParam(int modeIndex)
{
    return modeIndex != 0 && modeIndex != 4;
}

constexpr bool MemImgLeafValid(const MEMIMG_LEAF_KEY& key)
{
    if (key.Source == MEMIMG_SRC_WORD && key.DstKind != 0)
        return false;
    if (key.Key != 0 && key.Source != MEMIMG_SRC_DIRECT && key.Source != MEMIMG_SRC_PALETTE)
        return false;
    // Palettes and colours are brightened once per call.
    if ((key.Source == MEMIMG_SRC_PALETTE || key.Source == MEMIMG_SRC_CONSTANT) && key.Bright != 0)
        return false;
    if (key.Source == MEMIMG_SRC_CONSTANT && key.Blend != 0)
        return false;
    if (key.Partial != 0 && !MemImgModeUsesParam(key.Mode))
        return false;
    return true;
}

constexpr int MemImgLeafPartIndex(const MEMIMG_LEAF_KEY& key)
{
    return (((key.Key * MEMIMG_LEAF_MODES + key.Mode) * 2 + key.Partial) * 2 + key.Blend) * 2 + key.Bright;
}
constexpr int MemImgLeafIndex(const MEMIMG_LEAF_KEY& key)
{
    return (key.DstKind * MEMIMG_SRC_KINDS + key.Source) * MEMIMG_LEAF_PART_SIZE + MemImgLeafPartIndex(key);
}
constexpr MEMIMG_LEAF_KEY MemImgLeafKeyOf(int index)
{
    MEMIMG_LEAF_KEY key{};
    key.Bright = index % 2;
    index /= 2;
    key.Blend = index % 2;
    index /= 2;
    key.Partial = index % 2;
    index /= 2;
    key.Mode = index % MEMIMG_LEAF_MODES;
    index /= MEMIMG_LEAF_MODES;
    key.Key = index % 2;
    index /= 2;
    key.Source = index % MEMIMG_SRC_KINDS;
    key.DstKind = index / MEMIMG_SRC_KINDS;
    return key;
}

// ==== Leaf interface ============================================================================
struct MEMIMG_SPAN
{
    uint8_t* Dst;
    const uint8_t* Src;    // Count source values (2 or 4 bytes, or 1-byte indices)
    const uint8_t* Weight; // Count ramp weights (blend image leaves only)
    int Count;
};

// Values fixed for one call.
struct MEMIMG_CONSTANTS
{
    uint32_t Key;            // colour bits of the key (palette sources: the index)
    const uint32_t* Palette; // 256 entries in the destination layout, brightened
    uint32_t Color;          // constant sources, brightened
    uint32_t Bright[3];      // bright bytes for the destination's channels, high to low
    uint32_t Param;          // blend parameter 1-254 for partial leaves
};

typedef void (*MEMIMG_LEAF)(const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* constants);
typedef std::array<MEMIMG_LEAF, MEMIMG_LEAF_PART_SIZE> MEMIMG_LEAF_PART;

// The parts, each defined in its own VuMemImgDraw*.cpp; the Avx2 set is chosen when the
// processor has it.
#define MEMIMG_PART_NAMES(suffix)                                                                            \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves565Direct##suffix;                                           \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves565Word##suffix;                                             \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves565Alpha##suffix;                                            \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves565Palette##suffix;                                          \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves565Constant##suffix;                                         \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves32Direct##suffix;                                            \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves32Alpha##suffix;                                             \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves32Palette##suffix;                                           \
    extern const MEMIMG_LEAF_PART g_MemImgLeaves32Constant##suffix;
MEMIMG_PART_NAMES()
MEMIMG_PART_NAMES(Avx2)

// ==== Row helpers ===============================================================================
// The loops around the leaves that move whole rows: run-table walks and stretched sampling.
// Built like the parts (VuMemImgDrawRows*.cpp), chosen with them.

// How the copy runs of a run-table walk are drawn.
#define MEMIMG_RUN_COPY_LEAF 0 // by the opaque leaf
#define MEMIMG_RUN_COPY_32 1   // X8R8G8B8 pixels copied with the filler bits set
#define MEMIMG_RUN_COPY_16 2   // 5-6-5 pixels copied as they are
#define MEMIMG_RUN_COPY_WORD 3 // the low halves of 32-bit words copied as 5-6-5 pixels

// One blit through a run table, without a blend image.
struct MEMIMG_RUN_BLIT
{
    const uint8_t* Codes; // the first code of the first row drawn
    int Rows;
    int Width;       // the source's width
    int First, Last; // the source columns drawn, [First, Last)
    uint8_t* Dst;    // the destination pixel of column First in the first row
    intptr_t DstPitch;
    int DstBytes;
    const uint8_t* Src;       // row of the first row drawn in the pixels the leaf reads
    const uint8_t* OpaqueSrc; // the same row in the pixels copy runs read
    // Or, when not null, the copy runs' values gathered (MEMIMG_BASE::run_pixels), and
    // RunRows[row] the offset there where each drawn row's values begin.
    const uint8_t* RunPixels;
    const uint32_t* RunRows;
    intptr_t SrcPitch;
    int SrcBytes;
    int CopyKind; // MEMIMG_RUN_COPY_*
    // Rows whose codes average fewer pixels than this go to Leaf whole (0: none); only where Leaf
    // draws every run's bits.
    int WholeRowRunPixels;
    MEMIMG_LEAF Leaf; // blend runs (and whole rows)
    MEMIMG_LEAF OpaqueLeaf;
    const MEMIMG_CONSTANTS* K;
};

// Where the gathered values of a copy run starting at column x go, the run before having ended
// at offset end: the first offset from there that lies as the column does in a cache line.
#define MEMIMG_RUN_PIXELS_ALIGN 64
constexpr size_t MemImgRunPixelsAt(size_t end, int x, int bytes)
{
    return end + ((static_cast<size_t>(x) * bytes - end) & (MEMIMG_RUN_PIXELS_ALIGN - 1));
}

struct MEMIMG_ROW_FUNCTIONS
{
    void (*BlitRuns)(const MEMIMG_RUN_BLIT* blit);
    // Count values of bytes (1, 2 or 4) sampled along a row: value k is row[(fixed + k x step) >> 16]
    // (step negative for a mirrored axis), every sample below sourceSize; 4-byte values are ORed
    // with orBits.
    void (*Gather)(int bytes, const uint8_t* row, int64_t fixed, int64_t step, int count, int sourceSize,
                   uint32_t orBits, uint8_t* out);
};
extern const MEMIMG_ROW_FUNCTIONS g_MemImgRows;
extern const MEMIMG_ROW_FUNCTIONS g_MemImgRowsAvx2;
// The set the processor runs.
const MEMIMG_ROW_FUNCTIONS* MemImgRows();

// The leaf of a key (null for keys that no call uses), and the plain per-pixel leaf of any key.
MEMIMG_LEAF MemImgFindLeaf(const MEMIMG_LEAF_KEY& key);
void MemImgPlainLeaf(const MEMIMG_LEAF_KEY* key, const MEMIMG_SPAN* span, const MEMIMG_CONSTANTS* constants);
// 1 when the AVX2 leaves are in use.
int MemImgUsesAvx2();
