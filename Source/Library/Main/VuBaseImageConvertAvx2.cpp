// VuBaseImageConvertAvx2.cpp - the AVX2 row loops of VuBaseImageVector.h, 16 pixels a step
// (8 for 24-bit pixels), chosen at run time. Built at -O3 (cmake/VuDependencies.cmake).

#include "VuBaseImageVector.h"

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif

namespace baseimage
{

namespace
{

// The widening rule of the scalar loops; see VuBaseImageConvertSse2.cpp.
__attribute__((target("avx2"))) inline __m256i Widen5(__m256i v)
{
    // The product stays in 16 bits because v is at most 31: 31 x 1855 = 57,505, and the logical
    // shift by 13 treats it as unsigned. So 31 gives 248 + 7 = 255.
    return _mm256_add_epi16(_mm256_slli_epi16(v, 3),
                            _mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(1855)), 13));
}

__attribute__((target("avx2"))) inline __m256i Widen6(__m256i v)
{
    // For v up to 63 the product is at most 3,087, so nothing is lost in a 16-bit lane; 63 gives
    // 252 + 3 = 255.
    return _mm256_add_epi16(_mm256_slli_epi16(v, 2),
                            _mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(49)), 10));
}

// Returns how many pixels it wrote, a multiple of 16 that may be 0; ShortToWideLoop carries on
// from that pixel.
template <bool Is565>
__attribute__((target("avx2"))) int WidenRow(const uint8_t* src, uint8_t* dst, int width, uint32_t constant)
{
    const __m256i five = _mm256_set1_epi16(0x1F);
    // Takes just the top byte of constant and puts it in the high byte of each lane: 0xFF000000
    // becomes 0xFF00. Lower bits would be lost, so the caller must pass them as zero.
    const __m256i top = _mm256_set1_epi16(static_cast<short>((constant >> 24) << 8));
    int x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x));
        __m256i r, g;
        if constexpr (Is565)
        {
            r = Widen5(_mm256_srli_epi16(p, 11));
            g = Widen6(_mm256_and_si256(_mm256_srli_epi16(p, 5), _mm256_set1_epi16(0x3F)));
        }
        else
        {
            // Bit 15 is not part of red here, so the mask has to drop it; in 5-6-5 the shift by 11
            // already leaves just the five red bits.
            r = Widen5(_mm256_and_si256(_mm256_srli_epi16(p, 10), five));
            g = Widen5(_mm256_and_si256(_mm256_srli_epi16(p, 5), five));
        }
        const __m256i b = Widen5(_mm256_and_si256(p, five));
        // Low holds green and blue, high holds the top byte and red, so interleaving their 16-bit
        // lanes forms 0xTTRRGGBB pixels, TT being the top byte.
        const __m256i low = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        const __m256i high = _mm256_or_si256(r, top);
        // The unpacks work within each half: pixels 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i first = _mm256_unpacklo_epi16(low, high);
        const __m256i second = _mm256_unpackhi_epi16(low, high);
        // Selector 0x20 joins the lower halves (pixels 0-7) and 0x31 the upper halves (pixels
        // 8-15).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    return x;
}

// Turns eight 32-bit pixels into 16-bit values, still one per 32-bit lane. Low channel bits are
// cut off without rounding: 0x00FF8040 becomes 0xFC08 in 5-6-5. The masks also remove the source's
// top byte.
template <bool Is565> __attribute__((target("avx2"))) inline __m256i Narrow8(__m256i v)
{
    __m256i out;
    if constexpr (Is565)
        out = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xF800)),
                              _mm256_and_si256(_mm256_srli_epi32(v, 5), _mm256_set1_epi32(0x07E0)));
    else
        out = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 9), _mm256_set1_epi32(0x7C00)),
                              _mm256_and_si256(_mm256_srli_epi32(v, 6), _mm256_set1_epi32(0x03E0)));
    return _mm256_or_si256(out, _mm256_and_si256(_mm256_srli_epi32(v, 3), _mm256_set1_epi32(0x001F)));
}

template <bool Is565>
__attribute__((target("avx2"))) int NarrowRow(const uint8_t* src, uint8_t* dst, int width, uint32_t filler)
{
    const __m256i fill = _mm256_set1_epi16(static_cast<short>(filler));
    int x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
        // Values below 65,536 pack unchanged; the pack interleaves the halves, the permute
        // puts pixels 0-15 back in order.
        const __m256i packed = _mm256_packus_epi32(Narrow8<Is565>(a), Narrow8<Is565>(b));
        // The quadwords arrive as a0-3, b0-3, a4-7, b4-7; 0xD8 selects 0, 2, 1, 3.
        const __m256i out = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), _mm256_or_si256(out, fill));
    }
    return x;
}

__attribute__((target("avx2"))) int ExpandRow(const uint8_t* src, uint8_t* dst, int width, uint32_t constant)
{
    // Eight pixels are 24 bytes; the 32-byte load reads 8 more, so it stops 3 pixels early.
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    // The byte shuffle can't cross 128-bit halves, so spread first gives each half the 12 bytes of
    // its four pixels. An index of -1 writes zero, leaving the top byte free for constant.
    const __m256i place = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i add = _mm256_set1_epi32(static_cast<int>(constant));
    int x = 0;
    // Eleven pixels are 33 bytes, enough for the 32-byte load; ten would be 30 and the load would
    // run past the row.
    for (; x + 11 <= width; x += 8)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 3 * x));
        const __m256i pixels = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), place);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_or_si256(pixels, add));
    }
    return x;
}

__attribute__((target("avx2"))) int ShrinkRow(const uint8_t* src, uint8_t* dst, int width)
{
    // Each 32-byte store holds 24 bytes of pixels and 8 that the next store overwrites, so it
    // stops 3 pixels early.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Dwords 3 and 7 are zero after the shuffle, so this closes the gap and leaves 8 zero bytes at
    // the end. At least three pixels (9 bytes) are still to come after a step, so those zeros land
    // on pixels written later.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int x = 0;
    for (; x + 11 <= width; x += 8)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * x), packed);
    }
    return x;
}

} // namespace

// The entries are positional and the 5-6-5 and 5-5-5 loops share a signature, so swapping a pair
// would still compile and give wrong colours.
const CONVERT_ROWS g_ConvertRowsAvx2 = {WidenRow<true>,   WidenRow<false>, NarrowRow<true>,
                                        NarrowRow<false>, ExpandRow,       ShrinkRow};

} // namespace baseimage
