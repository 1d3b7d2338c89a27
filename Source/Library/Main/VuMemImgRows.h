// VuMemImgRows.h - the row loops around the leaves (MEMIMG_ROW_FUNCTIONS): run-table walks that
// copy opaque runs with wide moves and step over transparent runs at once, and the sampling of
// stretched rows. Built for the baseline instruction set and for AVX2 like the leaves
// (VuMemImgLeaves.h), in the namespace VU_MEMIMG_LEAF_NAMESPACE.
#pragma once

#include "VuMemImg.h"
#include "VuMemImgKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__) || defined(VU_MEMIMG_AVX2)
#include <immintrin.h>
#endif

#ifndef VU_MEMIMG_LEAF_NAMESPACE
#define VU_MEMIMG_LEAF_NAMESPACE MemImgBaseline
#endif

namespace VU_MEMIMG_LEAF_NAMESPACE
{
#include "VuMemImgVectors.h"

// The low halves of 32-bit words (5-6-5 pixels with alpha) as 16-bit pixels.
inline void MemImgCopyLowHalves(uint8_t* __restrict d, const uint8_t* __restrict s, int count)
{
    int i = 0;
#if defined(VU_MEMIMG_AVX2)
    for (; i + 16 <= count; i += 16)
    {
        // Sign-extended halves pack back unchanged.
        const __m256i a = _mm256_srai_epi32(
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4)), 16), 16);
        const __m256i b = _mm256_srai_epi32(
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4 + 32)), 16), 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 2),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
#endif
#if defined(__SSE2__) || defined(VU_MEMIMG_AVX2)
    for (; i + 8 <= count; i += 8)
    {
        const __m128i a = _mm_srai_epi32(
            _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4)), 16), 16);
        const __m128i b = _mm_srai_epi32(
            _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16)), 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < count; ++i)
    {
        uint32_t word;
        std::memcpy(&word, s + static_cast<size_t>(i) * 4, 4);
        const uint16_t half = static_cast<uint16_t>(word);
        std::memcpy(d + static_cast<size_t>(i) * 2, &half, 2);
    }
}

// ==== Run-table walks ===========================================================================
// Clipped: the drawn columns cut the rows (runs before the first column are passed over).
// Gathered: copy runs read the values gathered for them (RunPixels), not the image.
template <int CopyKind, bool Clipped, bool Gathered> void MemImgBlitRunsAs(const MEMIMG_RUN_BLIT* b)
{
    const uint8_t* codes = b->Codes;
    uint8_t* dst = b->Dst;
    const uint8_t* src = b->Src;
    const uint8_t* opaque = b->OpaqueSrc;
    const int first = b->First, last = b->Last;
    // The copies know their pixel sizes, which spares the walk a multiplication per run.
    const int dstBytes = CopyKind == MEMIMG_RUN_COPY_32     ? 4
                         : CopyKind == MEMIMG_RUN_COPY_LEAF ? b->DstBytes
                                                            : 2;
    const int srcBytes = CopyKind == MEMIMG_RUN_COPY_16     ? 2
                         : CopyKind == MEMIMG_RUN_COPY_LEAF ? b->SrcBytes
                                                            : 4;
    // Whether a row goes to the leaf whole is judged by the codes of the row before (a sprite's
    // rows are alike), which the walk finds at no cost; the first row is judged by its own.
    ptrdiff_t codesBefore = 0;
    if (b->WholeRowRunPixels > 0)
    {
        const void* end = std::memchr(codes, MEMIMG_RUN_END, static_cast<size_t>(b->Width) + 1);
        if (end == nullptr)
            return; // not a table this library built
        codesBefore = static_cast<const uint8_t*>(end) - codes;
    }
    for (int row = 0; row < b->Rows; ++row, dst += b->DstPitch, src += b->SrcPitch, opaque += b->SrcPitch)
    {
        const uint8_t* rowCodes = codes;
        if (b->WholeRowRunPixels > 0 && codesBefore * b->WholeRowRunPixels > b->Width)
        {
            const void* end = std::memchr(codes, MEMIMG_RUN_END, static_cast<size_t>(b->Width) + 1);
            if (end == nullptr)
                return;
            const MEMIMG_SPAN span = {dst, src + static_cast<intptr_t>(first) * srcBytes, nullptr,
                                      last - first};
            b->Leaf(&span, b->K);
            codes = static_cast<const uint8_t*>(end) + 1;
            codesBefore = codes - 1 - rowCodes;
            continue;
        }
        // Where the row's gathered values have got to.
        size_t values = 0;
        if constexpr (Gathered)
            values = b->RunRows[row];
        // Code by code: merging the 64-pixel pieces of a long run costs a loop whose end is hard
        // to predict, more than the extra copy does.
        int x = 0;
        for (int code = *codes++; code != MEMIMG_RUN_END; code = *codes++)
        {
            const int type = code & 0xC0;
            const int runStart = x;
            const int length = (code & 0x3F) + 1;
            x += length;
            if (type == MEMIMG_RUN_SKIP)
                continue;
            size_t runValues = 0;
            if constexpr (Gathered)
                if (type == MEMIMG_RUN_COPY)
                {
                    runValues = MemImgRunPixelsAt(values, runStart, srcBytes);
                    values = runValues + static_cast<size_t>(length) * srcBytes;
                }
            int start = runStart;
            if constexpr (Clipped)
            {
                if (x <= first)
                    continue;
                start = std::max(start, first);
            }
            if (start >= last)
            {
                while (*codes != MEMIMG_RUN_END)
                    ++codes;
                ++codes;
                break;
            }
            const int count = std::min(x, last) - start;
            uint8_t* d = dst + static_cast<intptr_t>(start - first) * dstBytes;
            const intptr_t offset = static_cast<intptr_t>(start) * srcBytes;
            if (type == MEMIMG_RUN_COPY)
            {
                const uint8_t* s =
                    Gathered ? b->RunPixels + runValues + static_cast<size_t>(start - runStart) * srcBytes
                             : opaque + offset;
                if constexpr (CopyKind == MEMIMG_RUN_COPY_32)
                    MemImgCopyFilled(d, s, count);
                else if constexpr (CopyKind == MEMIMG_RUN_COPY_16)
                    MemImgCopyBytes(d, s, static_cast<size_t>(count) * 2);
                else if constexpr (CopyKind == MEMIMG_RUN_COPY_WORD)
                    MemImgCopyLowHalves(d, s, count);
                else
                {
                    const MEMIMG_SPAN span = {d, s, nullptr, count};
                    b->OpaqueLeaf(&span, b->K);
                }
            }
            else
            {
                const MEMIMG_SPAN span = {d, src + offset, nullptr, count};
                b->Leaf(&span, b->K);
            }
        }
        codesBefore = codes - 1 - rowCodes;
    }
}

template <bool Clipped, bool Gathered> inline void MemImgBlitRunsClipped(const MEMIMG_RUN_BLIT* blit)
{
    switch (blit->CopyKind)
    {
        case MEMIMG_RUN_COPY_32:
            MemImgBlitRunsAs<MEMIMG_RUN_COPY_32, Clipped, Gathered>(blit);
            break;
        case MEMIMG_RUN_COPY_16:
            MemImgBlitRunsAs<MEMIMG_RUN_COPY_16, Clipped, Gathered>(blit);
            break;
        case MEMIMG_RUN_COPY_WORD:
            MemImgBlitRunsAs<MEMIMG_RUN_COPY_WORD, Clipped, Gathered>(blit);
            break;
        default:
            MemImgBlitRunsAs<MEMIMG_RUN_COPY_LEAF, Clipped, Gathered>(blit);
            break;
    }
}

template <bool Gathered> inline void MemImgBlitRunsFrom(const MEMIMG_RUN_BLIT* blit)
{
    if (blit->First > 0 || blit->Last < blit->Width)
        MemImgBlitRunsClipped<true, Gathered>(blit);
    else
        MemImgBlitRunsClipped<false, Gathered>(blit);
}

inline void MemImgBlitRuns(const MEMIMG_RUN_BLIT* blit)
{
    if (blit->RunPixels != nullptr)
        MemImgBlitRunsFrom<true>(blit);
    else
        MemImgBlitRunsFrom<false>(blit);
}

// ==== Stretched rows ============================================================================
template <typename T>
inline void MemImgGatherScalar(const uint8_t* row, int64_t fixed, int64_t step, int count, uint32_t orBits,
                               uint8_t* out)
{
    const T* src = reinterpret_cast<const T*>(row);
    T* dst = reinterpret_cast<T*>(out);
    for (int k = 0; k < count; ++k, fixed += step)
        dst[k] = static_cast<T>(src[fixed >> 16] | orBits);
}

#if defined(VU_MEMIMG_AVX2)
// 4-byte values, 8 at a time, with 32-bit positions (the caller checks that they fit). Enlarging
// (|step| at most 1.0), 8 neighbouring samples come from 8 neighbouring source values, which one
// load and one permute give; shrinking, a gather.
template <bool Mirrored>
inline int MemImgGather32Vectors(const uint8_t* row, int32_t fixed, int32_t step, int count, int sourceSize,
                                 uint32_t orBits, uint8_t* out)
{
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i advance = _mm256_set1_epi32(step * 8);
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(orBits));
    __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(fixed), lanes);
    int k = 0;
    if (step <= 65536 && step >= -65536 && sourceSize >= 8)
    {
        for (; k + 8 <= count; k += 8, fixed += step * 8)
        {
            const __m256i u = _mm256_srli_epi32(positions, 16);
            const int lowest = (Mirrored ? fixed + 7 * step : fixed) >> 16;
            const int base = std::min(lowest, sourceSize - 8);
            const __m256i values =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + static_cast<intptr_t>(base) * 4));
            const __m256i picked =
                _mm256_permutevar8x32_epi32(values, _mm256_sub_epi32(u, _mm256_set1_epi32(base)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<intptr_t>(k) * 4),
                                _mm256_or_si256(picked, bits));
            positions = _mm256_add_epi32(positions, advance);
        }
    }
    else
    {
        for (; k + 8 <= count; k += 8)
        {
            const __m256i u = _mm256_srli_epi32(positions, 16);
            const __m256i picked = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), u, 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<intptr_t>(k) * 4),
                                _mm256_or_si256(picked, bits));
            positions = _mm256_add_epi32(positions, advance);
        }
    }
    return k;
}
#endif

inline void MemImgGather(int bytes, const uint8_t* row, int64_t fixed, int64_t step, int count,
                         int sourceSize, uint32_t orBits, uint8_t* out)
{
    if (count <= 0)
        return;
    // The samples run one way, so the ends bound them all; outside that the caller is wrong, and
    // the samples are clamped rather than read past the row.
    const int64_t lastFixed = fixed + (count - 1) * step;
    if (std::min(fixed, lastFixed) < 0 || (std::max(fixed, lastFixed) >> 16) >= sourceSize)
    {
        for (int k = 0; k < count; ++k, fixed += step)
        {
            const int64_t u = std::clamp<int64_t>(fixed >> 16, 0, sourceSize - 1);
            std::memcpy(out + static_cast<intptr_t>(k) * bytes, row + u * bytes, static_cast<size_t>(bytes));
        }
        if (bytes == 4)
            for (int k = 0; k < count; ++k)
                reinterpret_cast<uint32_t*>(out)[k] |= orBits;
        return;
    }
    if (bytes == 1)
        MemImgGatherScalar<uint8_t>(row, fixed, step, count, 0, out);
    else if (bytes == 2)
        MemImgGatherScalar<uint16_t>(row, fixed, step, count, 0, out);
    else
    {
        int done = 0;
#if defined(VU_MEMIMG_AVX2)
        if (std::max(fixed, lastFixed) + 8 * std::abs(step) < (int64_t{1} << 31) &&
            std::abs(step) < (1 << 27))
        {
            const int32_t f = static_cast<int32_t>(fixed), s = static_cast<int32_t>(step);
            done = step < 0 ? MemImgGather32Vectors<true>(row, f, s, count, sourceSize, orBits, out)
                            : MemImgGather32Vectors<false>(row, f, s, count, sourceSize, orBits, out);
        }
#endif
        MemImgGatherScalar<uint32_t>(row, fixed + done * step, step, count - done, orBits,
                                     out + static_cast<intptr_t>(done) * 4);
    }
}
} // namespace VU_MEMIMG_LEAF_NAMESPACE

#define MEMIMG_DEFINE_ROW_FUNCTIONS(name)                                                                    \
    const MEMIMG_ROW_FUNCTIONS name = {&VU_MEMIMG_LEAF_NAMESPACE::MemImgBlitRuns,                            \
                                       &VU_MEMIMG_LEAF_NAMESPACE::MemImgGather};
