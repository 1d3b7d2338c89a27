// VuArchiveKey.cpp - the archive scrambling keys and the XOR that applies them.
//
// The built-in values below are part of the archive format as this library writes it: the tools
// that build archives call the same functions, so any change here makes older archives unreadable.

#include "VuArchive.h"

#include <bit>
#include <cstring>

namespace
{
// Start value of the key when the application gives no key string.
constexpr uint8_t BUILTIN_KEY_START[ARCHIVE_KEY_BYTES] = {0x56, 0x75, 0x41, 0x72, 0x63, 0x2D,
                                                          0x4B, 0x65, 0x79, 0x2D, 0x30, 0x31};
// The second key: twelve equal bytes, used as they are.
constexpr uint8_t BUILTIN_SECOND_KEY_BYTE = 0xC5;

constexpr uint8_t SwapNibbles(uint8_t b)
{
    return static_cast<uint8_t>((b << 4) | (b >> 4));
}
constexpr uint8_t ReverseBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}
constexpr uint8_t Not(uint8_t b)
{
    return static_cast<uint8_t>(~b);
}

// Every key position has an operation of its own, so that a key string of one repeated
// character does not give a key of one repeated byte.
uint8_t TransformKeyByte(int position, uint8_t b)
{
    switch (position)
    {
        case 0:
            return Not(b);
        case 1:
            return std::rotl(b, 3);
        case 2:
            return static_cast<uint8_t>(b ^ 0x5A);
        case 3:
            return SwapNibbles(b);
        case 4:
            return Not(std::rotl(b, 1));
        case 5:
            return static_cast<uint8_t>(std::rotr(b, 2) ^ 0xC3);
        case 6:
            return ReverseBits(b);
        case 7:
            return Not(static_cast<uint8_t>(b ^ 0x39));
        case 8:
            return std::rotl(b, 5);
        case 9:
            return static_cast<uint8_t>(SwapNibbles(b) ^ 0x96);
        case 10:
            return static_cast<uint8_t>(ReverseBits(b) ^ 0x0F);
        default:
            return Not(std::rotr(b, 1));
    }
}

// Bytes XORed per step: a multiple of the key length and of the widest lane, so the key pattern
// repeats exactly from one step to the next and every lane XORs the same bytes each time.
constexpr size_t PATTERN_BYTES = 192;

void BuildPattern(uint8_t pattern[PATTERN_BYTES], const uint8_t key[ARCHIVE_KEY_BYTES], uint64_t keyIndex)
{
    size_t start = static_cast<size_t>(keyIndex % ARCHIVE_KEY_BYTES);
    for (size_t i = 0; i < PATTERN_BYTES; i++)
        pattern[i] = key[(start + i) % ARCHIVE_KEY_BYTES];
}

typedef uint64_t LANE16 __attribute__((vector_size(16)));
typedef uint64_t LANE32 __attribute__((vector_size(32)));
typedef uint64_t LANE64 __attribute__((vector_size(64)));

// XORs whole turns of the pattern; returns the bytes done (the rest is shorter than a turn).
// Loads come before stores in each lane, so `out` may be `in`.
template <typename LANE>
[[gnu::always_inline]] inline size_t XorTurns(uint8_t* out, const uint8_t* in, size_t bytes,
                                              const uint8_t pattern[PATTERN_BYTES])
{
    constexpr size_t LANES = PATTERN_BYTES / sizeof(LANE);
    LANE lanes[LANES];
    std::memcpy(lanes, pattern, PATTERN_BYTES);
    size_t done = 0;
    for (; done + PATTERN_BYTES <= bytes; done += PATTERN_BYTES)
    {
        // Unrolled, so that the lanes live in registers.
#pragma GCC unroll 16
        for (size_t lane = 0; lane < LANES; lane++)
        {
            LANE value;
            std::memcpy(&value, in + done + sizeof(LANE) * lane, sizeof(LANE));
            value ^= lanes[lane];
            std::memcpy(out + done + sizeof(LANE) * lane, &value, sizeof(LANE));
        }
    }
    return done;
}

size_t XorTurnsBaseline(uint8_t* out, const uint8_t* in, size_t bytes, const uint8_t pattern[PATTERN_BYTES])
{
    return XorTurns<LANE16>(out, in, bytes, pattern);
}

#if defined(__x86_64__) || defined(__i386__)
// Archive reads are descrambled on the way in: at the width of the machine's copies.
__attribute__((target("avx2"))) size_t XorTurnsAvx2(uint8_t* out, const uint8_t* in, size_t bytes,
                                                    const uint8_t pattern[PATTERN_BYTES])
{
    return XorTurns<LANE32>(out, in, bytes, pattern);
}

__attribute__((target("avx512f"))) size_t XorTurnsAvx512(uint8_t* out, const uint8_t* in, size_t bytes,
                                                         const uint8_t pattern[PATTERN_BYTES])
{
    return XorTurns<LANE64>(out, in, bytes, pattern);
}

using XOR_TURNS = size_t (*)(uint8_t*, const uint8_t*, size_t, const uint8_t*);

XOR_TURNS PickXorTurns()
{
    if (__builtin_cpu_supports("avx512f"))
        return XorTurnsAvx512;
    return __builtin_cpu_supports("avx2") ? XorTurnsAvx2 : XorTurnsBaseline;
}
#endif
} // namespace

void ArchiveMakeKey(const char* keyString, uint8_t key[ARCHIVE_KEY_BYTES])
{
    size_t length = keyString != nullptr ? std::strlen(keyString) : 0;
    for (int i = 0; i < ARCHIVE_KEY_BYTES; i++)
    {
        uint8_t b = length == 0 ? BUILTIN_KEY_START[i] : static_cast<uint8_t>(keyString[i % length]);
        key[i] = TransformKeyByte(i, b);
    }
}

void ArchiveMakeSecondKey(uint8_t key[ARCHIVE_KEY_BYTES])
{
    std::memset(key, BUILTIN_SECOND_KEY_BYTE, ARCHIVE_KEY_BYTES);
}

void ArchiveScrambleCopy(void* dst, const void* src, size_t bytes, const uint8_t key[ARCHIVE_KEY_BYTES],
                         uint64_t keyIndex)
{
    uint8_t pattern[PATTERN_BYTES];
    BuildPattern(pattern, key, keyIndex);
    uint8_t* out = static_cast<uint8_t*>(dst);
    const uint8_t* in = static_cast<const uint8_t*>(src);
#if defined(__x86_64__) || defined(__i386__)
    static const XOR_TURNS xorTurns = PickXorTurns();
    const size_t done = xorTurns(out, in, bytes, pattern);
#else
    const size_t done = XorTurnsBaseline(out, in, bytes, pattern);
#endif
    // The rest starts a turn of the pattern again.
    size_t i = 0;
    for (; done + i + sizeof(LANE16) <= bytes; i += sizeof(LANE16))
    {
        LANE16 value, key;
        std::memcpy(&value, in + done + i, sizeof(LANE16));
        std::memcpy(&key, pattern + i, sizeof(LANE16));
        value ^= key;
        std::memcpy(out + done + i, &value, sizeof(LANE16));
    }
    for (; done + i < bytes; i++)
        out[done + i] = static_cast<uint8_t>(in[done + i] ^ pattern[i]);
}

void ArchiveScramble(void* data, size_t bytes, const uint8_t key[ARCHIVE_KEY_BYTES], uint64_t keyIndex)
{
    ArchiveScrambleCopy(data, data, bytes, key, keyIndex);
}
