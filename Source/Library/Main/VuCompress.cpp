// VuCompress.cpp - the decoder of the LZ block format.
//
// One forward pass. Literal runs are found eight bytes at a time (a word compare against the
// escape byte) and stored a word at a time; matches are copied in 16- or 8-byte chunks, growing
// short periods first, whenever the output has room for the chunk overshoot. The bytes written
// past the current position by a wide store are not yet output and are overwritten by what
// follows. Near the ends of the input or the output every token is decoded byte by byte with
// every check, so the fast loop needs no input checks at all.
//
// The trusting and the checking decoder share the code: the checks are compiled in or out.

#include "VuCompress.h"
#include "VuLog.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
constexpr ptrdiff_t LITERAL_STEP = 16;
#else
constexpr ptrdiff_t LITERAL_STEP = 8;
#endif
// A token is at most 6 bytes (its distance is read with one 4-byte load) and may start anywhere
// in a literal step; with this much input left the fast loop reads freely.
constexpr ptrdiff_t FAST_INPUT_MARGIN = LITERAL_STEP + 16;
constexpr uint32_t DISTANCE_MASK[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
// Room past a match's end that the wide match copies may overwrite.
constexpr ptrdiff_t MATCH_SLACK = 16;

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

inline void Store64(uint8_t* p, uint64_t value)
{
    std::memcpy(p, &value, 8);
}

inline uint32_t Load32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#if !defined(__SSE2__)
constexpr uint64_t ALL_ONES_BYTES = 0x0101010101010101ull;
constexpr uint64_t ALL_HIGH_BITS = 0x8080808080808080ull;

// High bit set in every byte of `x` that is zero (exact for the lowest such byte, which is the
// only one used).
inline uint64_t ZeroBytes(uint64_t x)
{
    return (x - ALL_ONES_BYTES) & ~x & ALL_HIGH_BITS;
}

// Index of the first byte in memory order flagged by ZeroBytes.
inline unsigned FirstFlaggedByte(uint64_t flags)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(std::countr_zero(flags)) >> 3;
    else
        return static_cast<unsigned>(std::countl_zero(flags)) >> 3;
}
#endif

// Copies LITERAL_STEP bytes from `in` to `dst` and returns how many of them come before the first
// escape (LITERAL_STEP when there is none); the bytes from the escape on are overwritten later.
inline unsigned CopyLiterals(const uint8_t* in, uint8_t* dst, uint8_t escape)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(escape)))));
    return hits != 0 ? static_cast<unsigned>(std::countr_zero(hits)) : static_cast<unsigned>(LITERAL_STEP);
#else
    const uint64_t word = Load64(in);
    Store64(dst, word);
    const uint64_t hits = ZeroBytes(word ^ (ALL_ONES_BYTES * escape));
    return hits != 0 ? FirstFlaggedByte(hits) : static_cast<unsigned>(LITERAL_STEP);
#endif
}

// Copies `length` bytes from `distance` back, with the meaning of a byte-by-byte forward copy.
// May write up to MATCH_SLACK - 1 bytes past the end when `limit` leaves that much room.
inline void CopyMatch(uint8_t* dst, size_t distance, size_t length, const uint8_t* limit)
{
    uint8_t* const stop = dst + length;
    const uint8_t* from = dst - distance;
    if (limit - stop >= MATCH_SLACK)
    {
        if (distance >= 16)
        {
            do
            {
                uint8_t chunk[16];
                std::memcpy(chunk, from, 16);
                std::memcpy(dst, chunk, 16);
                dst += 16;
                from += 16;
            } while (dst < stop);
            return;
        }
        if (distance == 1)
        {
            std::memset(dst, dst[-1], length);
            return;
        }
        // Grow a short period: after `distance` bytes are copied the pattern repeats with twice
        // the distance, so a few rounds reach a period of at least 8.
        while (distance < 8)
        {
            for (size_t i = 0; i < distance; i++)
                dst[i] = from[i];
            dst += distance;
            distance *= 2;
            if (dst >= stop)
                return;
        }
        from = dst - distance;
        do
        {
            Store64(dst, Load64(from));
            dst += 8;
            from += 8;
        } while (dst < stop);
        return;
    }
    if (distance >= length)
    {
        std::memcpy(dst, from, length);
        return;
    }
    while (dst < stop)
        *dst++ = *from++;
}

int LogCorrupt()
{
    return LogWrite(u"圧縮データが壊れています in DecodeCompressedBounded\n");
}

// Decodes the token stream [in, end) into [out, outEnd). Checked: -1 on anything malformed,
// including output that does not end exactly at outEnd. Unchecked: trusts the tokens, except
// that a distance-size of 3 still stops the decoding (it costs nothing to notice).
template <bool Checked>
int DecodeTokens(const uint8_t* in, const uint8_t* const end, const uint8_t escape, uint8_t* const out,
                 uint8_t* const outEnd)
{
    uint8_t* dst = out;
    for (;;)
    {
        while (end - in >= FAST_INPUT_MARGIN && outEnd - dst >= LITERAL_STEP)
        {
            const unsigned run = CopyLiterals(in, dst, escape);
            in += run;
            dst += run;
            if (run == LITERAL_STEP)
                continue;
            // *in is the escape; dst < outEnd because run < LITERAL_STEP.
            unsigned code = in[1];
            if (code == escape)
            {
                *dst++ = escape;
                in += 2;
                continue;
            }
            // Without branches on the token's shape: its sizes vary from token to token.
            code -= code > escape ? 1 : 0;
            const unsigned extended = (code >> 2) & 1;
            const size_t length = ((code >> 3) | (static_cast<size_t>(in[2]) << 5 & (size_t{0} - extended))) +
                                  COMPRESS_MIN_MATCH;
            in += 2 + extended;
            const unsigned fieldBytes = (code & 3) + 1;
            if (fieldBytes == 4)
                return -1;
            const size_t distance = (Load32LE(in) & DISTANCE_MASK[fieldBytes]) + 1;
            in += fieldBytes;
            if constexpr (Checked)
            {
                if (distance > static_cast<size_t>(dst - out) || length > static_cast<size_t>(outEnd - dst))
                    return -1;
            }
            CopyMatch(dst, distance, length, outEnd);
            dst += length;
        }
        if (in >= end)
            break;

        // One token near an end of the input or the output, checked byte by byte.
        const uint8_t first = *in++;
        if (first != escape)
        {
            if (Checked && dst == outEnd)
                return -1;
            *dst++ = first;
            continue;
        }
        if (Checked && in == end)
            return -1;
        unsigned code = *in++;
        if (code == escape)
        {
            if (Checked && dst == outEnd)
                return -1;
            *dst++ = escape;
            continue;
        }
        code -= code > escape ? 1 : 0;
        size_t length = code >> 3;
        if (code & 4)
        {
            if (Checked && in == end)
                return -1;
            length |= static_cast<size_t>(*in++) << 5;
        }
        length += COMPRESS_MIN_MATCH;
        const unsigned fieldBytes = (code & 3) + 1;
        if (fieldBytes == 4)
            return -1;
        if (Checked && static_cast<size_t>(end - in) < fieldBytes)
            return -1;
        size_t distance = 0;
        for (unsigned i = 0; i < fieldBytes; i++)
            distance |= static_cast<size_t>(in[i]) << (8 * i);
        in += fieldBytes;
        distance += 1;
        if constexpr (Checked)
        {
            if (distance > static_cast<size_t>(dst - out) || length > static_cast<size_t>(outEnd - dst))
                return -1;
        }
        CopyMatch(dst, distance, length, outEnd);
        dst += length;
    }
    if (Checked && dst != outEnd)
        return -1;
    return 0;
}
} // namespace

int ReadCompressHeader(const void* block, size_t blockBytes, COMPRESS_HEADER* header)
{
    if (block == nullptr || blockBytes < static_cast<size_t>(COMPRESS_HEADER_BYTES))
        return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    COMPRESS_HEADER read;
    read.UnpackedSize = Load32LE(bytes);
    read.PackedSize = Load32LE(bytes + 4);
    read.EscapeByte = bytes[8];
    if (read.PackedSize < static_cast<uint32_t>(COMPRESS_HEADER_BYTES) || read.PackedSize > blockBytes ||
        read.UnpackedSize > COMPRESS_MAX_UNPACKED)
        return -1;
    if (header != nullptr)
        *header = read;
    return 0;
}

int GetCompressedUnpackedSize(const void* block, size_t blockBytes)
{
    COMPRESS_HEADER header;
    if (ReadCompressHeader(block, blockBytes, &header) != 0)
        return -1;
    return static_cast<int>(header.UnpackedSize);
}

int DecodeCompressed(const void* block, void* out)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    const uint32_t unpacked = Load32LE(bytes);
    const uint32_t packed = Load32LE(bytes + 4);
    if (out == nullptr)
        return static_cast<int>(unpacked);
    uint8_t* dst = static_cast<uint8_t*>(out);
    if (DecodeTokens<false>(bytes + COMPRESS_HEADER_BYTES, bytes + packed, bytes[8], dst, dst + unpacked) !=
        0)
        return LogWrite(u"圧縮データのトークンが不正です in DecodeCompressed\n");
    return static_cast<int>(unpacked);
}

int DecodeCompressedBounded(const void* block, size_t blockBytes, void* out, size_t outBytes)
{
    COMPRESS_HEADER header;
    if (ReadCompressHeader(block, blockBytes, &header) != 0)
        return LogCorrupt();
    if (out == nullptr)
        return static_cast<int>(header.UnpackedSize);
    if (header.UnpackedSize > outBytes)
        return LogWrite(u"圧縮データの展開先のサイズが足りません in DecodeCompressedBounded\n");
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint8_t* dst = static_cast<uint8_t*>(out);
    if (DecodeTokens<true>(bytes + COMPRESS_HEADER_BYTES, bytes + header.PackedSize, header.EscapeByte, dst,
                           dst + header.UnpackedSize) != 0)
        return LogCorrupt();
    return static_cast<int>(header.UnpackedSize);
}
