// VuBaseImageConvertSse2.cpp - the SSE2 row loops of VuBaseImageVector.h, 8 pixels a step, and
// the choice between them and the AVX2 loops.
// Built at -O3 (cmake/VuDependencies.cmake).

#include "VuBaseImage.h"
#include "VuBaseImageVector.h"

#include <emmintrin.h>

namespace baseimage
{

namespace
{

// v x 255 / 31 and v x 255 / 63 as the scalar loops compute them: (v << 3) + (v x 1855 >> 13) and
// (v << 2) + (v x 49 >> 10); the products stay below 65,536.
inline __m128i Widen5(__m128i v)
{
    return _mm_add_epi16(_mm_slli_epi16(v, 3), _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(1855)), 13));
}

inline __m128i Widen6(__m128i v)
{
    return _mm_add_epi16(_mm_slli_epi16(v, 2), _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(49)), 10));
}

template <bool Is565> int WidenRow(const uint8_t* src, uint8_t* dst, int width, uint32_t constant)
{
    const __m128i five = _mm_set1_epi16(0x1F);
    // The top byte of every pixel, placed above red in the high halves.
    const __m128i top = _mm_set1_epi16(static_cast<short>((constant >> 24) << 8));
    int x = 0;
    for (; x + 8 <= width; x += 8)
    {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
        __m128i r, g;
        if constexpr (Is565)
        {
            r = Widen5(_mm_srli_epi16(p, 11));
            g = Widen6(_mm_and_si128(_mm_srli_epi16(p, 5), _mm_set1_epi16(0x3F)));
        }
        else
        {
            r = Widen5(_mm_and_si128(_mm_srli_epi16(p, 10), five));
            g = Widen5(_mm_and_si128(_mm_srli_epi16(p, 5), five));
        }
        const __m128i b = Widen5(_mm_and_si128(p, five));
        const __m128i low = _mm_or_si128(b, _mm_slli_epi16(g, 8)); // bytes B, G
        const __m128i high = _mm_or_si128(r, top);                 // bytes R, top
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x + 16), _mm_unpackhi_epi16(low, high));
    }
    return x;
}

template <bool Is565> inline __m128i Narrow4(__m128i v)
{
    __m128i out;
    if constexpr (Is565)
        out = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xF800)),
                           _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x07E0)));
    else
        out = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 9), _mm_set1_epi32(0x7C00)),
                           _mm_and_si128(_mm_srli_epi32(v, 6), _mm_set1_epi32(0x03E0)));
    out = _mm_or_si128(out, _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x001F)));
    // Sign-extended from 16 bits, so the signed pack keeps every value.
    return _mm_srai_epi32(_mm_slli_epi32(out, 16), 16);
}

template <bool Is565> int NarrowRow(const uint8_t* src, uint8_t* dst, int width, uint32_t filler)
{
    const __m128i fill = _mm_set1_epi16(static_cast<short>(filler));
    int x = 0;
    for (; x + 8 <= width; x += 8)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
        const __m128i out = _mm_packs_epi32(Narrow4<Is565>(a), Narrow4<Is565>(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_or_si128(out, fill));
    }
    return x;
}

} // namespace

const CONVERT_ROWS g_ConvertRowsSse2 = {WidenRow<true>,   WidenRow<false>, NarrowRow<true>,
                                        NarrowRow<false>, nullptr,         nullptr};

bool UseAvx2Loops()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !g_BaseImage.BaselineOnly;
}

const CONVERT_ROWS& ConvertRows()
{
    return UseAvx2Loops() ? g_ConvertRowsAvx2 : g_ConvertRowsSse2;
}

} // namespace baseimage
