// VuBaseImageDxtAvx2.cpp - whole DXT1, DXT3 and DXT5 blocks decoded with AVX2, chosen at run time
// (VuBaseImageVector.h). Built at -O3 (cmake/VuDependencies.cmake).
//
// A block's colour table sits in a vector; eight texels' 2-bit indices, shifted into place one
// per lane, pick their colours with one permute, and DXT5's 3-bit alpha codes their alpha the
// same way. Every value is the one the scalar decoder in VuBaseImageDxt.cpp computes.

#include "VuBytes.h"
#include "VuBaseImageVector.h"

#include <cstring>
#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif

namespace baseimage
{

namespace
{

// The divisions of the alpha table as 16-bit high multiplies: exact over every sum that occurs.
constexpr uint32_t DIVIDE_BY_7 = 9363;
constexpr uint32_t DIVIDE_BY_5 = 13108;
constexpr bool HighMultiplyDivides(uint32_t magic, uint32_t divisor)
{
    for (uint32_t x = 0; x <= divisor * 255; x++)
        if ((x * magic) >> 16 != x / divisor)
            return false;
    return true;
}
static_assert(HighMultiplyDivides(DIVIDE_BY_7, 7) && HighMultiplyDivides(DIVIDE_BY_5, 5));

// Per alpha mode (0: a0 <= a1, six values and 0, 255; 1: a0 > a1, eight values): the weights of
// a0 and a1 for codes 0-7, the divisor's multiplier, the lanes kept and the constant lanes.
struct ALPHA_MODE
{
    alignas(16) uint16_t Weight0[8];
    alignas(16) uint16_t Weight1[8];
    alignas(16) uint16_t Magic[8];
    alignas(16) uint16_t Keep[8];
    alignas(16) uint16_t Constant[8];
};
constexpr ALPHA_MODE ALPHA_MODES[2] = {
    {{5, 0, 4, 3, 2, 1, 0, 0},
     {0, 5, 1, 2, 3, 4, 0, 0},
     {DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5, DIVIDE_BY_5},
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 255}},
    {{7, 0, 6, 5, 4, 3, 2, 1},
     {0, 7, 1, 2, 3, 4, 5, 6},
     {DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7, DIVIDE_BY_7},
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     {0, 0, 0, 0, 0, 0, 0, 0}},
};

// (x x 21846) >> 16 = x / 3 for every sum of three channel values.
constexpr bool ThirdsAreExact()
{
    for (uint32_t x = 0; x <= 3 * 255; x++)
        if ((x * 21846) >> 16 != x / 3)
            return false;
    return true;
}
static_assert(ThirdsAreExact());

// The colour table in both halves: entries 0-3, then 0-3 again, computed in 16-bit lanes B, G,
// R, A per entry. The endpoints widen by the scalar rule, (v << 3) + (v x 1855 >> 13) for 5 bits
// and (v << 2) + (v x 49 >> 10) for 6 (exactly v x 255 / 31 and v x 255 / 63).
template <bool IsDxt1> __attribute__((target("avx2"))) inline __m256i ColorTable(const uint8_t* block)
{
    // c0 in lanes 0-2, c1 in lanes 4-6.
    const __m128i raw = _mm_cvtsi32_si128(static_cast<int>(LoadLe32(block)));
    const __m128i c =
        _mm_shuffle_epi8(raw, _mm_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 2, 3, 2, 3, 2, 3, -1, -1));
    // Each field to the top of its lane, then down: blue c & 31, green c >> 5 & 63, red c >> 11.
    const __m128i top = _mm_mullo_epi16(c, _mm_setr_epi16(2048, 32, 1, 0, 2048, 32, 1, 0));
    const __m128i field = _mm_mulhi_epu16(top, _mm_setr_epi16(32, 64, 32, 0, 32, 64, 32, 0));
    const __m128i whole = _mm_mullo_epi16(field, _mm_setr_epi16(8, 4, 8, 0, 8, 4, 8, 0));
    const __m128i part =
        _mm_mulhi_epu16(_mm_mullo_epi16(field, _mm_setr_epi16(1855, 49, 1855, 0, 1855, 49, 1855, 0)),
                        _mm_setr_epi16(8, 64, 8, 0, 8, 64, 8, 0));
    const __m128i ends = _mm_add_epi16(whole, part);       // e0 | e1
    const __m128i swapped = _mm_shuffle_epi32(ends, 0x4E); // e1 | e0
    const __m128i pair = _mm_add_epi16(ends, swapped);     // e0 + e1 in both halves
    // (2 e0 + e1) / 3 | (e0 + 2 e1) / 3
    __m128i mixes = _mm_mulhi_epu16(_mm_add_epi16(pair, ends), _mm_set1_epi16(21846));
    __m128i alpha = _mm_setzero_si128();
    if constexpr (IsDxt1)
    {
        // First colour not above the second: the mean twice, the second without alpha.
        const bool three = LoadLe16(block) <= LoadLe16(block + 2);
        const __m128i mean = _mm_srli_epi16(pair, 1);
        mixes = three ? mean : mixes;
        alpha = three ? _mm_setr_epi32(-16777216, -16777216, -16777216, 0) : _mm_set1_epi32(-16777216);
    }
    const __m128i table = _mm_or_si128(_mm_packus_epi16(ends, mixes), alpha);
    return _mm256_broadcastsi128_si256(table);
}

// Colours of texels 0-7 (rows 0 and 1) or 8-15 (rows 2 and 3) from the 2-bit indices.
__attribute__((target("avx2"))) inline __m256i PickColors(__m256i table, uint32_t indices, __m256i shifts)
{
    const __m256i codes = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(indices)), shifts);
    return _mm256_permutevar8x32_epi32(table, _mm256_and_si256(codes, _mm256_set1_epi32(3)));
}

// The eight alpha values of a DXT5 block at bit 24 of each lane.
__attribute__((target("avx2"))) inline __m256i AlphaTable(const uint8_t* block)
{
    const uint32_t a0 = block[0], a1 = block[1];
    const ALPHA_MODE& mode = ALPHA_MODES[a1 < a0 ? 1 : 0];
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(a0)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(mode.Weight0))),
                      _mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(a1)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(mode.Weight1))));
    __m128i values = _mm_mulhi_epu16(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(mode.Magic)));
    values = _mm_or_si128(_mm_and_si128(values, _mm_load_si128(reinterpret_cast<const __m128i*>(mode.Keep))),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(mode.Constant)));
    return _mm256_slli_epi32(_mm256_cvtepu16_epi32(values), 24);
}

// Two rows of texels: the low half to out, the high half a pitch further.
__attribute__((target("avx2"))) inline void StoreRows(uint8_t* out, intptr_t pitch, __m256i texels)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(texels));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pitch), _mm256_extracti128_si256(texels, 1));
}

__attribute__((target("avx2"))) void Dxt1Row(const uint8_t* blocks, int count, uint8_t* out, intptr_t pitch)
{
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i high = _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30);
    for (int i = 0; i < count; i++, blocks += 8, out += 16)
    {
        const __m256i table = ColorTable<true>(blocks);
        const uint32_t indices = LoadLe32(blocks + 4);
        StoreRows(out, pitch, PickColors(table, indices, low));
        StoreRows(out + 2 * pitch, pitch, PickColors(table, indices, high));
    }
}

__attribute__((target("avx2"))) void Dxt3Row(const uint8_t* blocks, int count, uint8_t* out, intptr_t pitch)
{
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i high = _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30);
    const __m256i nibbles = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i fifteen = _mm256_set1_epi32(15);
    for (int i = 0; i < count; i++, blocks += 16, out += 16)
    {
        const __m256i table = ColorTable<false>(blocks + 8);
        const uint32_t indices = LoadLe32(blocks + 12);
        for (int half = 0; half < 2; half++)
        {
            // 4-bit alpha x 17 at bit 24: the nibble at 24 and again at 28.
            __m256i alpha =
                _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(LoadLe32(blocks + 4 * half))), nibbles);
            alpha = _mm256_slli_epi32(_mm256_and_si256(alpha, fifteen), 24);
            alpha = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 4));
            const __m256i colors = PickColors(table, indices, half == 0 ? low : high);
            StoreRows(out + 2 * half * pitch, pitch, _mm256_or_si256(colors, alpha));
        }
    }
}

__attribute__((target("avx2"))) void Dxt5Row(const uint8_t* blocks, int count, uint8_t* out, intptr_t pitch)
{
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i high = _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30);
    const __m256i triples = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256i seven = _mm256_set1_epi32(7);
    for (int i = 0; i < count; i++, blocks += 16, out += 16)
    {
        const __m256i colorTable = ColorTable<false>(blocks + 8);
        const __m256i alphaTable = AlphaTable(blocks);
        const uint32_t indices = LoadLe32(blocks + 12);
        // Sixteen 3-bit codes in bytes 2-7: texels 0-7 in the low 24 bits, 8-15 in the next 24.
        uint64_t codes;
        std::memcpy(&codes, blocks, 8);
        codes >>= 16;
        for (int half = 0; half < 2; half++)
        {
            const uint32_t these = static_cast<uint32_t>(codes >> (24 * half));
            __m256i pick = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(these)), triples);
            const __m256i alpha = _mm256_permutevar8x32_epi32(alphaTable, _mm256_and_si256(pick, seven));
            const __m256i colors = PickColors(colorTable, indices, half == 0 ? low : high);
            StoreRows(out + 2 * half * pitch, pitch, _mm256_or_si256(colors, alpha));
        }
    }
}

} // namespace

const DXT_ROWS g_DxtRowsAvx2 = {Dxt1Row, Dxt3Row, Dxt5Row};

} // namespace baseimage
