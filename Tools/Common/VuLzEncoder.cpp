// VuLzEncoder.cpp - hash-chain LZ encoder for the library's block format.
//
// Matches are found through a hash of the next 4 bytes: a head table gives the latest position
// with that hash and a window-sized ring of links gives each position's predecessor. Candidates
// are compared on their savings (bytes covered minus the token's size), since a far match costs
// up to two bytes more than a near one. With lazy evaluation a match is held back one position
// when the next position starts a better one. Every candidate is verified byte for byte, so a
// stale link in the ring can only cost a search step, never a wrong match.

#include "VuLzEncoder.h"
#include "VuCompress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace
{
constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
constexpr int HASH_BITS_MIN = 12;
constexpr int HASH_BITS_MAX = 20;
constexpr size_t WINDOW = COMPRESS_MAX_DISTANCE;

struct LZ_LEVEL
{
    int ChainDepth; // candidates looked at per position
    int NiceLength; // stop searching at a match this long
    int Lazy;       // hold a match back when the next position may start a better one
};

constexpr LZ_LEVEL LEVELS[10] = {
    {2, 8, 0},    {4, 16, 0},    {8, 32, 0},    {8, 32, 1},      {16, 64, 1},
    {32, 128, 1}, {128, 128, 1}, {256, 512, 1}, {1024, 2048, 1}, {4096, 8195, 1},
};

struct LZ_MATCH
{
    uint32_t Length; // 0: none
    uint32_t Distance;
    int Savings; // bytes saved against literals
};

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

inline int DistanceBytes(size_t distance)
{
    return distance <= 0x100 ? 1 : distance <= 0x10000 ? 2 : 3;
}

inline int TokenBytes(size_t length, size_t distance)
{
    return 2 + (length > static_cast<size_t>(COMPRESS_MAX_SHORT_MATCH) ? 1 : 0) + DistanceBytes(distance);
}

inline int Savings(size_t length, size_t distance)
{
    return static_cast<int>(length) - TokenBytes(length, distance);
}

// Bytes equal at a and b, up to `limit`.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t length = 0;
    while (length + 8 <= limit)
    {
        const uint64_t diff = Load64(a + length) ^ Load64(b + length);
        if (diff != 0)
        {
            if constexpr (std::endian::native == std::endian::little)
                return length + (static_cast<size_t>(std::countr_zero(diff)) >> 3);
            else
                return length + (static_cast<size_t>(std::countl_zero(diff)) >> 3);
        }
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        length++;
    return length;
}

class MatchFinder
{
public:
    MatchFinder(const uint8_t* data, size_t size, const LZ_LEVEL& level)
        : Data(data), Size(size), Level(level)
    {
        int bits = HASH_BITS_MIN;
        while (bits < HASH_BITS_MAX && (size_t{1} << bits) < size)
            bits++;
        HashShift = 32 - bits;
        size_t ring = 1;
        while (ring < size && ring < WINDOW)
            ring <<= 1;
        RingMask = ring - 1;
        // Links need no initial value: a link is read only for a position inserted before.
        Head.reset(new (std::nothrow) uint32_t[size_t{1} << bits]);
        Links.reset(new (std::nothrow) uint32_t[ring]);
        if (Head != nullptr)
            std::fill_n(Head.get(), size_t{1} << bits, NO_POSITION);
    }

    bool Ready() const { return Head != nullptr && Links != nullptr; }

    // Positions with 4 bytes left can be hashed.
    bool Hashable(size_t position) const { return position + 4 <= Size; }

    void Insert(size_t position)
    {
        const uint32_t hash = Hash(position);
        Links[position & RingMask] = Head[hash];
        Head[hash] = static_cast<uint32_t>(position);
    }

    LZ_MATCH Find(size_t position) const
    {
        LZ_MATCH best{0, 0, 0};
        const size_t limit = std::min(Size - position, static_cast<size_t>(COMPRESS_MAX_MATCH));
        const uint8_t* here = Data + position;
        const uint32_t first = Load32(here);
        size_t bestLength = 3;
        uint32_t candidate = Head[Hash(position)];
        for (int depth = Level.ChainDepth; depth > 0 && candidate != NO_POSITION; depth--)
        {
            const size_t distance = position - candidate;
            if (distance > WINDOW)
                break;
            const uint8_t* there = Data + candidate;
            // A longer match must agree on the 4 bytes that end just past the best so far.
            if (Load32(there) == first && Load32(there + bestLength - 3) == Load32(here + bestLength - 3))
            {
                const size_t length = MatchLength(there, here, limit);
                const int saved = Savings(length, distance);
                if (length >= static_cast<size_t>(COMPRESS_MIN_MATCH) && saved > best.Savings)
                {
                    best = {static_cast<uint32_t>(length), static_cast<uint32_t>(distance), saved};
                    bestLength = length;
                    if (length >= static_cast<size_t>(Level.NiceLength) || length == limit)
                        break;
                }
            }
            const uint32_t next = Links[candidate & RingMask];
            if (next == NO_POSITION || next >= candidate)
                break;
            candidate = next;
        }
        return best;
    }

private:
    uint32_t Hash(size_t position) const { return (Load32(Data + position) * 2654435761u) >> HashShift; }

    const uint8_t* Data;
    size_t Size;
    LZ_LEVEL Level;
    int HashShift = 0;
    size_t RingMask = 0;
    std::unique_ptr<uint32_t[]> Head;
    std::unique_ptr<uint32_t[]> Links;
};

class TokenWriter
{
public:
    TokenWriter(uint8_t* out, size_t capacity, uint8_t escape)
        : Start(out), Out(out), End(out + capacity), Escape(escape)
    {
    }

    bool Literal(uint8_t byte)
    {
        if (End - Out < 2)
            return Fits(byte == Escape ? 2 : 1) && LiteralUnchecked(byte);
        return LiteralUnchecked(byte);
    }

    bool Match(size_t length, size_t distance)
    {
        const size_t extra = length - COMPRESS_MIN_MATCH;
        const size_t field = distance - 1;
        const int fieldBytes = DistanceBytes(distance);
        unsigned code = static_cast<unsigned>((extra & 31) << 3) | static_cast<unsigned>(fieldBytes - 1);
        if (extra > 31)
            code |= 4;
        if (!Fits(TokenBytes(length, distance)))
            return false;
        *Out++ = Escape;
        *Out++ = static_cast<uint8_t>(code >= Escape ? code + 1 : code);
        if (extra > 31)
            *Out++ = static_cast<uint8_t>(extra >> 5);
        for (int i = 0; i < fieldBytes; i++)
            *Out++ = static_cast<uint8_t>(field >> (8 * i));
        return true;
    }

    size_t Written() const { return static_cast<size_t>(Out - Start); }

private:
    bool Fits(ptrdiff_t bytes) const { return End - Out >= bytes; }

    bool LiteralUnchecked(uint8_t byte)
    {
        *Out++ = byte;
        if (byte == Escape)
            *Out++ = byte;
        return true;
    }

    uint8_t* Start;
    uint8_t* Out;
    uint8_t* End;
    uint8_t Escape;
};

uint8_t LeastFrequentByte(const uint8_t* data, size_t size)
{
    // Four tables break the store-to-load chain on runs of one byte value.
    size_t counts[4 * 256] = {};
    size_t i = 0;
    for (; i + 4 <= size; i += 4)
    {
        counts[data[i]]++;
        counts[256 + data[i + 1]]++;
        counts[512 + data[i + 2]]++;
        counts[768 + data[i + 3]]++;
    }
    for (; i < size; i++)
        counts[data[i]]++;
    int best = 0;
    size_t bestCount = SIZE_MAX;
    for (int value = 0; value < 256; value++)
    {
        const size_t count = counts[value] + counts[256 + value] + counts[512 + value] + counts[768 + value];
        if (count < bestCount)
        {
            bestCount = count;
            best = value;
        }
    }
    return static_cast<uint8_t>(best);
}

void Store32LE(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Inserts the positions a match covers after its first two (which the search has inserted).
void InsertCovered(MatchFinder& finder, size_t from, size_t to)
{
    for (size_t position = from; position < to && finder.Hashable(position); position++)
        finder.Insert(position);
}

bool EncodeTokens(const uint8_t* data, size_t size, const LZ_LEVEL& level, TokenWriter& writer)
{
    MatchFinder finder(data, size, level);
    if (!finder.Ready())
        return false;
    size_t position = 0;
    LZ_MATCH pending{0, 0, 0}; // found at position - 1, not yet written
    while (position < size)
    {
        LZ_MATCH found{0, 0, 0};
        if (finder.Hashable(position))
        {
            if (pending.Length < static_cast<uint32_t>(level.NiceLength))
                found = finder.Find(position);
            finder.Insert(position);
        }
        if (pending.Length != 0)
        {
            if (found.Savings > pending.Savings)
            {
                if (!writer.Literal(data[position - 1]))
                    return false;
                pending = found;
                position++;
                continue;
            }
            if (!writer.Match(pending.Length, pending.Distance))
                return false;
            const size_t end = position - 1 + pending.Length;
            InsertCovered(finder, position + 1, end);
            position = end;
            pending = {0, 0, 0};
            continue;
        }
        if (found.Savings > 0)
        {
            if (level.Lazy && found.Length < static_cast<uint32_t>(level.NiceLength))
            {
                pending = found;
                position++;
                continue;
            }
            if (!writer.Match(found.Length, found.Distance))
                return false;
            InsertCovered(finder, position + 1, position + found.Length);
            position += found.Length;
            continue;
        }
        if (!writer.Literal(data[position]))
            return false;
        position++;
    }
    if (pending.Length != 0 && !writer.Match(pending.Length, pending.Distance))
        return false;
    return true;
}
} // namespace

int64_t LzCompress(const void* data, size_t bytes, void* out, size_t outCapacity, int level)
{
    if ((data == nullptr && bytes != 0) || out == nullptr || bytes > LZ_MAX_INPUT ||
        outCapacity < static_cast<size_t>(COMPRESS_HEADER_BYTES))
        return -1;
    level = std::clamp(level, 0, 9);
    const uint8_t* input = static_cast<const uint8_t*>(data);
    uint8_t* block = static_cast<uint8_t*>(out);
    const uint8_t escape = LeastFrequentByte(input, bytes);
    TokenWriter writer(block + COMPRESS_HEADER_BYTES, outCapacity - COMPRESS_HEADER_BYTES, escape);
    if (bytes != 0 && !EncodeTokens(input, bytes, LEVELS[level], writer))
        return -1;
    const size_t packed = COMPRESS_HEADER_BYTES + writer.Written();
    Store32LE(block, static_cast<uint32_t>(bytes));
    Store32LE(block + 4, static_cast<uint32_t>(packed));
    block[8] = escape;
    return static_cast<int64_t>(packed);
}

int LzCompressToVector(const void* data, size_t bytes, std::vector<uint8_t>& out, int level)
{
    if (bytes > LZ_MAX_INPUT)
        return -1;
    out.resize(LzCompressBound(bytes));
    const int64_t packed = LzCompress(data, bytes, out.data(), out.size(), level);
    if (packed < 0)
    {
        out.clear();
        return -1;
    }
    out.resize(static_cast<size_t>(packed));
    return 0;
}
