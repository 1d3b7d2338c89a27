// VuBaseImageVector.h - the vector loops behind the specialised conversions of
// VuBaseImageConvertFast.cpp and the DXT decoder: an SSE2 build (every 64-bit x86 processor) and
// an AVX2 build chosen at run time. Both give exactly the pixels of the scalar loops.
//
// The headers of the AVX2 files stop at this one, so no shared inline function is ever compiled
// for AVX2 and picked by the linker for the whole program.
#pragma once

#include <cstdint>

namespace baseimage
{

// True when the processor has AVX2 and g_BaseImage.BaselineOnly is off.
bool UseAvx2Loops();

// ---- Conversion rows ----------------------------------------------------------------------------
// Each loop converts the leading pixels of one row, as many as its vector width allows without
// reading or writing past the row, and returns how many it did; the caller's scalar loop does the
// rest.

// 16-bit pixels widened to 32 bits: 0x00RRGGBB | constant (constant has only its top byte set).
typedef int (*WIDEN_ROW)(const uint8_t* src, uint8_t* dst, int width, uint32_t constant);
// 32-bit 8-8-8 pixels narrowed to 16 bits, the filler bits ORed in.
typedef int (*NARROW_ROW)(const uint8_t* src, uint8_t* dst, int width, uint32_t filler);
// 24-bit pixels to 32 bits: value | constant.
typedef int (*EXPAND_ROW)(const uint8_t* src, uint8_t* dst, int width, uint32_t constant);
// 32-bit pixels to 24 bits: the low three bytes.
typedef int (*SHRINK_ROW)(const uint8_t* src, uint8_t* dst, int width);

struct CONVERT_ROWS
{
    WIDEN_ROW Widen565;
    WIDEN_ROW Widen555;
    NARROW_ROW Narrow565;
    NARROW_ROW Narrow555;
    EXPAND_ROW Expand24; // these two are null where the instruction set has no byte shuffle
    SHRINK_ROW Shrink24;
};

extern const CONVERT_ROWS g_ConvertRowsSse2;
extern const CONVERT_ROWS g_ConvertRowsAvx2;

// The set for this processor.
const CONVERT_ROWS& ConvertRows();

// ---- DXT blocks ---------------------------------------------------------------------------------
// count whole blocks side by side (blocks consecutive in memory) into 4 rows of out, pitch bytes
// apart, 16 bytes per block.
typedef void (*DXT_BLOCK_ROW)(const uint8_t* blocks, int count, uint8_t* out, intptr_t pitch);

struct DXT_ROWS
{
    DXT_BLOCK_ROW Dxt1;
    DXT_BLOCK_ROW Dxt3;
    DXT_BLOCK_ROW Dxt5;
};

extern const DXT_ROWS g_DxtRowsAvx2;

} // namespace baseimage
