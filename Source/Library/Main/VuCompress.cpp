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

namespace
{
constexpr uint64_t ALL_ONES_BYTES = 0x0101010101010101ull;
constexpr uint64_t ALL_HIGH_BITS = 0x8080808080808080ull;
// A token is at most 6 bytes; with this much input left the fast loop reads freely.
constexpr ptrdiff_t FAST_INPUT_MARGIN = 16;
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
    const uint64_t escapeBytes = ALL_ONES_BYTES * escape;
    for (;;)
    {
        while (end - in >= FAST_INPUT_MARGIN && outEnd - dst >= 8)
        {
            const uint64_t word = Load64(in);
            const uint64_t hits = ZeroBytes(word ^ escapeBytes);
            Store64(dst, word);
            if (hits == 0)
            {
                in += 8;
                dst += 8;
                continue;
            }
            const unsigned run = FirstFlaggedByte(hits);
            in += run;
            dst += run;
            // *in is the escape; dst < outEnd because run < 8.
            unsigned code = in[1];
            in += 2;
            if (code == escape)
            {
                *dst++ = escape;
                continue;
            }
            code -= code > escape ? 1 : 0;
            size_t length = code >> 3;
            if (code & 4)
                length |= static_cast<size_t>(*in++) << 5;
            length += COMPRESS_MIN_MATCH;
            size_t distance;
            switch (code & 3)
            {
                case 0:
                    distance = in[0];
                    in += 1;
                    break;
                case 1:
                    distance = static_cast<size_t>(in[0]) | static_cast<size_t>(in[1]) << 8;
                    in += 2;
                    break;
                case 2:
                    distance = static_cast<size_t>(in[0]) | static_cast<size_t>(in[1]) << 8 |
                               static_cast<size_t>(in[2]) << 16;
                    in += 3;
                    break;
                default:
                    return -1;
            }
            distance += 1;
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
