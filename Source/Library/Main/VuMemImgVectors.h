// VuMemImgVectors.h - the vector registers of the software images' pixel loops: one small set of
// operations over 16-bit lanes, built on AVX2 in the files compiled for it (VU_MEMIMG_AVX2) and
// on SSE2 elsewhere, so every loop written on them is shared by both instruction sets. Without
// either (other processors) VU_MEMIMG_VECTORS stays 0 and the leaves keep their scalar loops.
//
// Also the moves that copy pixels as they are. Included only by VuMemImgLeaves.h and
// VuMemImgRows.h, inside VU_MEMIMG_LEAF_NAMESPACE; the intrinsics and standard headers are
// included by the files themselves, before any target pragma.
#pragma once

#if defined(VU_MEMIMG_AVX2)
#define VU_MEMIMG_VECTORS 1

// 8 X8R8G8B8 pixels, 16 16-bit lanes, 32 bytes.
struct MEMIMG_VEC
{
    typedef __m256i V;
    static constexpr int Bytes = 32;
    static V Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void Store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static void Stream(void* p, V v) { _mm256_stream_si256(static_cast<__m256i*>(p), v); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    // Lanes a, b, c, d repeated: one pixel's channels from byte 0 up.
    static V Set16x4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return _mm256_set1_epi64x(
            static_cast<int64_t>(uint64_t{d} << 48 | uint64_t{c} << 32 | uint64_t{b} << 16 | a));
    }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V SubSat16(V a, V b) { return _mm256_subs_epu16(a, b); }
    static V AddSat8(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V SubSat8(V a, V b) { return _mm256_subs_epu8(a, b); }
    static V Mul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V MulHi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
    template <int N> static V Shr16(V a) { return _mm256_srli_epi16(a, N); }
    template <int N> static V Shl16(V a) { return _mm256_slli_epi16(a, N); }
    static V Eq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static V Eq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
    static bool All(V mask) { return _mm256_movemask_epi8(mask) == -1; }
    static V Lo8(V a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
    static V Hi8(V a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
    static V Pack16(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
    // Lane 3 of each pixel (the alpha byte after Lo8 / Hi8) in all four of its lanes.
    static V SpreadLane3(V a) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xFF), 0xFF); }
    // One 32-bit lane per pixel from 8 bytes.
    static V Widen8To32(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static V Lookup(const uint32_t* table, const uint8_t* p)
    {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), Widen8To32(p), 4);
    }
    // Per-pixel bytes spread over the pixel's four lanes, for the pixels of Lo8 and of Hi8.
    static void Spread8(const uint8_t* p, V* lo, V* hi)
    {
        V w = Widen8To32(p);
        w = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
        *lo = _mm256_unpacklo_epi32(w, w);
        *hi = _mm256_unpackhi_epi32(w, w);
    }
};

#elif defined(__SSE2__)
#define VU_MEMIMG_VECTORS 1

// 4 X8R8G8B8 pixels, 8 16-bit lanes, 16 bytes.
struct MEMIMG_VEC
{
    typedef __m128i V;
    static constexpr int Bytes = 16;
    static V Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void Store(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void Stream(void* p, V v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Set16(uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static V Set16x4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        return _mm_setr_epi16(static_cast<short>(a), static_cast<short>(b), static_cast<short>(c),
                              static_cast<short>(d), static_cast<short>(a), static_cast<short>(b),
                              static_cast<short>(c), static_cast<short>(d));
    }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V SubSat16(V a, V b) { return _mm_subs_epu16(a, b); }
    static V AddSat8(V a, V b) { return _mm_adds_epu8(a, b); }
    static V SubSat8(V a, V b) { return _mm_subs_epu8(a, b); }
    static V Mul16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V MulHi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V Min16(V a, V b) { return _mm_min_epi16(a, b); }
    template <int N> static V Shr16(V a) { return _mm_srli_epi16(a, N); }
    template <int N> static V Shl16(V a) { return _mm_slli_epi16(a, N); }
    static V Eq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
    static V Eq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Select(V mask, V yes, V no)
    {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    }
    static bool All(V mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    static V Lo8(V a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
    static V Hi8(V a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
    static V Pack16(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
    static V SpreadLane3(V a) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xFF), 0xFF); }
    static V Widen8To32(const uint8_t* p)
    {
        int32_t bytes;
        std::memcpy(&bytes, p, 4);
        const V zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
    }
    static V Lookup(const uint32_t* table, const uint8_t* p)
    {
        return _mm_setr_epi32(static_cast<int>(table[p[0]]), static_cast<int>(table[p[1]]),
                              static_cast<int>(table[p[2]]), static_cast<int>(table[p[3]]));
    }
    static void Spread8(const uint8_t* p, V* lo, V* hi)
    {
        int32_t bytes;
        std::memcpy(&bytes, p, 4);
        V w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
        w = _mm_unpacklo_epi16(w, w);
        *lo = _mm_unpacklo_epi32(w, w);
        *hi = _mm_unpackhi_epi32(w, w);
    }
};

#else
#define VU_MEMIMG_VECTORS 0
#endif

#if VU_MEMIMG_VECTORS
// The pixels of one vector.
constexpr int kMemImgVecPixels = MEMIMG_VEC::Bytes / 4;

// x / 255 in each lane, 0 <= x <= 65025 (MemImgDiv255).
inline MEMIMG_VEC::V MemImgDiv255Vec(MEMIMG_VEC::V x)
{
    typedef MEMIMG_VEC X;
    return X::Shr16<8>(X::Add16(X::Add16(x, X::Set16(1)), X::Shr16<8>(x)));
}

// The factor as a weight out of 256 (MemImgFullWeight).
inline MEMIMG_VEC::V MemImgFullWeightVec(MEMIMG_VEC::V f)
{
    typedef MEMIMG_VEC X;
    return X::Sub16(f, X::Eq16(f, X::Set16(255)));
}
#endif

// ==== Copies ====================================================================================
// Copies of whole vectors: up to four vectors half from the start and half ending at the last
// byte (the halves overlap: a second store of the same bytes costs less than narrower moves or a
// loop); longer, the first vector alone, the rest from the next aligned address on (so no store
// straddles two cache lines) four at a time while they last, and one last vector ending at the
// last byte. The end vector is loaded first, so no load waits on the stores before it. Source and
// destination never overlap.
template <typename T> inline void MemImgMove(uint8_t* d, const uint8_t* s)
{
    T value;
    std::memcpy(&value, s, sizeof(T));
    std::memcpy(d, &value, sizeof(T));
}

#if VU_MEMIMG_VECTORS
// n bytes, at least one vector, ORed with bits on the way.
inline void MemImgMoveVectors(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n,
                              MEMIMG_VEC::V bits)
{
    typedef MEMIMG_VEC X;
    constexpr size_t v = X::Bytes;
    if (n <= 2 * v)
    {
        const X::V a = X::Load(s), b = X::Load(s + n - v);
        X::Store(d, X::Or(a, bits));
        X::Store(d + n - v, X::Or(b, bits));
        return;
    }
    if (n <= 4 * v)
    {
        const X::V a = X::Load(s), b = X::Load(s + v), c = X::Load(s + n - 2 * v), e = X::Load(s + n - v);
        X::Store(d, X::Or(a, bits));
        X::Store(d + v, X::Or(b, bits));
        X::Store(d + n - 2 * v, X::Or(c, bits));
        X::Store(d + n - v, X::Or(e, bits));
        return;
    }
    const X::V last = X::Load(s + n - v);
    size_t i = 0;
    if (n > 4 * v)
    {
        X::Store(d, X::Or(X::Load(s), bits));
        i = v - (reinterpret_cast<uintptr_t>(d) & (v - 1));
    }
    for (; i + 4 * v <= n; i += 4 * v)
    {
        const X::V a = X::Load(s + i), b = X::Load(s + i + v), c = X::Load(s + i + 2 * v),
                   e = X::Load(s + i + 3 * v);
        X::Store(d + i, X::Or(a, bits));
        X::Store(d + i + v, X::Or(b, bits));
        X::Store(d + i + 2 * v, X::Or(c, bits));
        X::Store(d + i + 3 * v, X::Or(e, bits));
    }
    for (; i + v <= n; i += v)
        X::Store(d + i, X::Or(X::Load(s + i), bits));
    X::Store(d + n - v, X::Or(last, bits));
}
#endif

inline void MemImgCopyBytes(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n)
{
#if VU_MEMIMG_VECTORS
    if (n >= MEMIMG_VEC::Bytes)
    {
        MemImgMoveVectors(d, s, n, MEMIMG_VEC::Zero());
        return;
    }
    if (n >= 16)
    {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), tail);
        return;
    }
#else
    if (n >= 16)
    {
        std::memcpy(d, s, n);
        return;
    }
#endif
    if (n >= 8)
    {
        MemImgMove<uint64_t>(d, s);
        MemImgMove<uint64_t>(d + n - 8, s + n - 8);
    }
    else if (n >= 4)
    {
        MemImgMove<uint32_t>(d, s);
        MemImgMove<uint32_t>(d + n - 4, s + n - 4);
    }
    else if (n >= 2)
    {
        MemImgMove<uint16_t>(d, s);
        MemImgMove<uint16_t>(d + n - 2, s + n - 2);
    }
    else if (n == 1)
        d[0] = s[0];
}

// X8R8G8B8 pixels with the filler bits set.
inline void MemImgCopyFilled(uint8_t* __restrict d, const uint8_t* __restrict s, int count)
{
    const size_t n = static_cast<size_t>(count) * 4;
#if VU_MEMIMG_VECTORS
    if (n >= MEMIMG_VEC::Bytes)
    {
        MemImgMoveVectors(d, s, n, MEMIMG_VEC::Set32(0xFF000000u));
        return;
    }
    if (n >= 16)
    {
        const __m128i filler = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(head, filler));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), _mm_or_si128(tail, filler));
        return;
    }
#endif
    uint32_t* out = reinterpret_cast<uint32_t*>(d);
    for (int i = 0; i < count; ++i)
    {
        uint32_t value;
        std::memcpy(&value, s + static_cast<size_t>(i) * 4, 4);
        out[i] = value | 0xFF000000u;
    }
}
