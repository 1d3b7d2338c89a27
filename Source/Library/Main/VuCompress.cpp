// VuCompress.cpp - the decoder of the LZ block format.
//
// One forward pass. The positions of the escape byte are found 64 input bytes at a time, as a
// bit mask computed apart from the token decoding, so finding where a literal run ends is a bit
// scan rather than a compare that waits for the previous token. Literal runs and matches are
// copied in 16-byte chunks (matches with a period below 16 grow it first) whenever the output
// has room for the overshoot; the bytes written past the current position are not yet output
// and are overwritten by what follows. Near the ends of the input or the output every token is
// decoded byte by byte with every check, so the fast loop needs no input checks at all.
//
// The trusting and the checking decoder share the code: the checks are compiled in or out.

#include "VuBytes.h"
#include "VuCompress.h"
#include "VuLog.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Input bytes whose escapes one mask records.
constexpr ptrdiff_t WINDOW_BYTES = 64;
// A literal run is copied in whole chunks up to the end of its window, then a token of at most
// 6 bytes (its distance read with one 4-byte load) may follow: with this much input left the
// fast loop reads freely.
constexpr ptrdiff_t FAST_INPUT_MARGIN = 2 * WINDOW_BYTES + 16;
// And with this much output room a literal run's chunks never pass the end.
constexpr ptrdiff_t FAST_OUTPUT_MARGIN = WINDOW_BYTES + 16;
constexpr uint32_t DISTANCE_MASK[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
// Room past a match's end that the wide match copies may overwrite.
constexpr ptrdiff_t MATCH_SLACK = 32;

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

inline void Copy16(uint8_t* dst, const uint8_t* src)
{
    uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(dst, chunk, 16);
}

// Bit i set when in[i] is the escape, for i = 0..63.
inline uint64_t EscapeMask(const uint8_t* in, uint8_t escape)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(escape));
    uint64_t mask = 0;
    for (int part = 0; part < 4; part++)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
                << (16 * part);
    }
    return mask;
#else
    // Exact per byte (no borrow between bytes): high bit of each byte of the word that equals
    // the escape, gathered into one bit per byte.
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t spread = 0x0101010101010101ull * escape;
    uint64_t mask = 0;
    for (int word = 0; word < 8; word++)
    {
        const uint64_t x = Load64(in + 8 * word) ^ spread;
        const uint64_t zero = ~(((x & LOW7) + LOW7) | x | LOW7);
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++)
        {
            const uint64_t high =
                std::endian::native == std::endian::little ? zero >> (8 * i + 7) : zero >> (8 * (7 - i) + 7);
            bits |= (high & 1) << i;
        }
        mask |= bits << (8 * word);
    }
    return mask;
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
            // Most matches are short: two chunks whatever the length (the second reads what the
            // first wrote when the distance is below 32, which is what a forward copy reads).
            Copy16(dst, from);
            Copy16(dst + 16, from + 16);
            for (dst += 32, from += 32; dst < stop; dst += 16, from += 16)
                Copy16(dst, from);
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
    if (end - in >= FAST_INPUT_MARGIN && outEnd - dst >= FAST_OUTPUT_MARGIN)
    {
        const uint8_t* window = in;
        uint64_t escapes = EscapeMask(window, escape);
        do
        {
            ptrdiff_t offset = in - window;
            if (offset >= WINDOW_BYTES)
            {
                window = in;
                escapes = EscapeMask(window, escape);
                offset = 0;
            }
            const uint64_t ahead = escapes >> offset;
            // The literals up to the next escape, or to the end of the window when there is none.
            const ptrdiff_t run = ahead != 0 ? std::countr_zero(ahead) : WINDOW_BYTES - offset;
            // Two chunks whatever the run: a branch on its length would be guessed wrong often.
            Copy16(dst, in);
            Copy16(dst + 16, in + 16);
            if (run > 32)
            {
                Copy16(dst + 32, in + 32);
                Copy16(dst + 48, in + 48);
            }
            in += run;
            dst += run;
            if (ahead == 0)
                continue;
            // *in is the escape.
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
            const size_t distance = (LoadLe32(in) & DISTANCE_MASK[fieldBytes]) + 1;
            in += fieldBytes;
            if constexpr (Checked)
            {
                if (distance > static_cast<size_t>(dst - out) || length > static_cast<size_t>(outEnd - dst))
                    return -1;
            }
            CopyMatch(dst, distance, length, outEnd);
            dst += length;
        } while (end - in >= FAST_INPUT_MARGIN && outEnd - dst >= FAST_OUTPUT_MARGIN);
    }
    while (in < end)
    {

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
    read.UnpackedSize = LoadLe32(bytes);
    read.PackedSize = LoadLe32(bytes + 4);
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
    const uint32_t unpacked = LoadLe32(bytes);
    const uint32_t packed = LoadLe32(bytes + 4);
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
