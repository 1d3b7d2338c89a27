// VuLzEncoder.cpp - LZ encoder for the library's block format.
//
// Two match finders feed one parser. Near matches (within 64 KiB, where 4- and 5-byte matches
// still pay for their token) come from a hash chain keyed on 4 bytes, small enough to stay in
// the cache. Far matches (up to 16 MiB back, at least 6 bytes to pay) come from rows of recent
// positions keyed on 8 bytes. Candidates are compared on their savings (bytes covered minus the
// token's size), since a far match costs up to two bytes more than a near one. With lazy
// evaluation a match is held back one position when the next position starts a better one; the
// best level instead finds the least-cost parse over every position's matches, and the fast
// level skips the finders for one small hash table.
// Every candidate is verified byte for byte, so a stale link or row entry can only cost a search
// step, never a wrong match.

#include "VuLzEncoder.h"
#include "VuCompress.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
constexpr int FAR_ROW = 8; // entries per far row: 32 bytes
constexpr size_t PREFETCH_AHEAD = 8;
constexpr int NEAR_HASH_BITS = 16;
constexpr size_t NEAR_WINDOW = 0x10000; // the reach of a 2-byte distance field
constexpr size_t WINDOW = COMPRESS_MAX_DISTANCE;

struct LZ_LEVEL
{
    int ChainDepth; // candidates looked at per position in the near chain
    int FarDepth;   // and in the far chain
    int NiceLength; // stop searching at a match this long
    int Lazy;       // hold a match back when the next position may start a better one
    int Optimal;    // parse by least cost over every position's matches instead
};

constexpr LZ_LEVEL LEVELS[10] = {
    {1, 2, 8, 0, 0},    {2, 2, 16, 0, 0},   {4, 4, 32, 0, 0},   {8, 4, 32, 1, 0},     {12, 8, 64, 1, 0},
    {16, 8, 128, 1, 0}, {32, 8, 128, 1, 0}, {64, 8, 512, 1, 0}, {256, 8, 2048, 1, 0}, {256, 8, 512, 1, 1},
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

// One hash chain: the latest position of each hash and, in a ring as long as the chain's
// window, each position's predecessor with the same hash.
class HashChain
{
public:
    bool Create(int hashBits, size_t ringEntries)
    {
        Shift = 64 - hashBits;
        RingMask = ringEntries - 1;
        // Links need no initial value: a link is read only for a position inserted before.
        Head.reset(new (std::nothrow) uint32_t[size_t{1} << hashBits]);
        Links.reset(new (std::nothrow) uint32_t[ringEntries]);
        if (Head == nullptr || Links == nullptr)
            return false;
        std::fill_n(Head.get(), size_t{1} << hashBits, NO_POSITION);
        return true;
    }

    uint32_t Slot(uint64_t key) const
    {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> Shift);
    }
    uint32_t First(uint32_t slot) const { return Head[slot]; }
    uint32_t Next(uint32_t position) const { return Links[position & RingMask]; }

    void Insert(uint32_t slot, size_t position)
    {
        Links[position & RingMask] = Head[slot];
        Head[slot] = static_cast<uint32_t>(position);
    }

private:
    int Shift = 0;
    size_t RingMask = 0;
    std::unique_ptr<uint32_t[]> Head;
    std::unique_ptr<uint32_t[]> Links;
};

// Far candidates: rows of the most recent positions whose 8 bytes hash alike, newest first. An
// entry keeps the position's low 24 bits (enough within the 16 MiB window) and an 8-bit tag of
// a second hash, so a row is one cache line and most wrong candidates are dismissed without
// touching the data. Search and insertion of a position touch the same row.
class FarTable
{
public:
    bool Create(size_t size)
    {
        size_t entries = size_t{1} << 12;
        while (entries < size && entries < WINDOW)
            entries <<= 1;
        RowBits = std::countr_zero(entries / FAR_ROW);
        Rows.reset(AllocateTable(entries));
        if (Rows == nullptr)
            return false;
        std::fill_n(Rows.get(), entries, 0u); // 0: empty (tags are never 0)
        return true;
    }

    uint32_t* Row(uint64_t key) const
    {
        return Rows.get() + ((key * 0x9E3779B97F4A7C15ull) >> (64 - RowBits)) * FAR_ROW;
    }

    static uint32_t Tag(uint64_t key)
    {
        const uint32_t tag = static_cast<uint32_t>((key * 0xC2B2AE3D27D4EB4Full) >> 56);
        return tag != 0 ? tag : 1;
    }

    static void Insert(uint32_t* row, uint32_t tag, size_t position)
    {
        uint32_t older[FAR_ROW - 1]; // a fixed-size copy the compiler keeps in registers
        std::memcpy(older, row, sizeof(older));
        std::memcpy(row + 1, older, sizeof(older));
        row[0] = (tag << 24) | static_cast<uint32_t>(position & (WINDOW - 1));
    }

private:
    int RowBits = 0;
    struct FREE_TABLE
    {
        void operator()(uint32_t* table) const { std::free(table); }
    };
    // Searches and insertions land anywhere in the table: on huge pages where the system
    // offers them, so that they do not also miss the address translation cache.
    static uint32_t* AllocateTable(size_t entries)
    {
        constexpr size_t HUGE_PAGE = 2u << 20;
        const size_t bytes = entries * sizeof(uint32_t);
        if (bytes < HUGE_PAGE)
            return static_cast<uint32_t*>(std::malloc(bytes));
        void* table = std::aligned_alloc(HUGE_PAGE, bytes);
#if defined(__linux__)
        if (table != nullptr)
            madvise(table, bytes, MADV_HUGEPAGE);
#endif
        return static_cast<uint32_t*>(table);
    }

    std::unique_ptr<uint32_t[], FREE_TABLE> Rows;
};

// Near matches come from a chain keyed on 4 bytes over the last 64 KiB, where 4- and 5-byte
// matches still pay for their token; it stays in the cache. Far matches (at least 6 bytes to
// pay) come from the rows keyed on 8 bytes over the whole window.
class MatchFinder
{
public:
    MatchFinder(const uint8_t* data, size_t size, const LZ_LEVEL& level)
        : Data(data), Size(size), Level(level)
    {
        size_t nearRing = 1;
        while (nearRing < size && nearRing < NEAR_WINDOW)
            nearRing <<= 1;
        int nearBits = 10;
        while (nearBits < NEAR_HASH_BITS && (size_t{1} << nearBits) < size)
            nearBits++;
        Ok = Near.Create(nearBits, nearRing) && Far.Create(size);
    }

    bool Ready() const { return Ok; }

    // Positions with 4 bytes left can be hashed (the far rows need 8).
    bool Hashable(size_t position) const { return position + 4 <= Size; }

    void Insert(size_t position)
    {
        Near.Insert(Near.Slot(Load32(Data + position)), position);
        if (position + 8 <= Size)
        {
            const uint64_t key = Load64(Data + position);
            FarTable::Insert(Far.Row(key), FarTable::Tag(key), position);
        }
    }

    // The far row a coming position will use, to be warmed by the caller (a function that only
    // prefetches counts as free of effects to the compiler, and its calls are dropped).
    const void* RowToWarm(size_t position) const
    {
        if (position + 8 > Size)
            return Data;
        return Far.Row(Load64(Data + position));
    }

    LZ_MATCH Find(size_t position) const
    {
        SEARCH search{};
        search.Limit = std::min(Size - position, static_cast<size_t>(COMPRESS_MAX_MATCH));
        search.BestLength = 3;
        search.Best = {0, 0, 0};
        const uint8_t* here = Data + position;
        uint32_t candidate = Near.First(Near.Slot(Load32(here)));
        for (int depth = Level.ChainDepth; depth > 0 && candidate != NO_POSITION; depth--)
        {
            const size_t distance = position - candidate;
            if (distance > NEAR_WINDOW || Consider(here, distance, search))
                break;
            const uint32_t next = Near.Next(candidate);
            if (next == NO_POSITION || next >= candidate)
                break;
            candidate = next;
        }
        if (search.Done || position + 8 > Size)
            return search.Best;
        const uint64_t key = Load64(here);
        const uint32_t* row = Far.Row(key);
        const uint32_t tag = FarTable::Tag(key);
        for (int i = 0; i < Level.FarDepth; i++)
        {
            const uint32_t entry = row[i];
            if (entry == 0)
                break;
            if ((entry >> 24) != tag)
                continue;
            // The newest position at or before this one with the stored low bits.
            size_t distance = (position - entry) & (WINDOW - 1);
            if (distance == 0)
                distance = WINDOW;
            if (distance > position)
                continue; // from a position before the start
            if (Consider(here, distance, search))
                break;
        }
        return search.Best;
    }

    // For each size of distance field the longest match whose distance needs it, as far as the
    // search sees: entry k is longer than every entry before it (a shorter one is better taken
    // from the nearer, cheaper match). Returns the number of entries.
    int FindByReach(size_t position, LZ_MATCH found[3]) const
    {
        SEARCH search{};
        search.Limit = std::min(Size - position, static_cast<size_t>(COMPRESS_MAX_MATCH));
        search.BestLength = 3;
        const uint8_t* here = Data + position;
        int count = 0;
        // Candidates come nearest first, so their distance fields never shrink.
        auto take = [&](size_t distance)
        {
            const uint8_t* there = here - distance;
            const size_t tail = search.BestLength - 3;
            if (Load32(there) != Load32(here) || Load32(there + tail) != Load32(here + tail))
                return false;
            const size_t length = MatchLength(there, here, search.Limit);
            if (length <= search.BestLength)
                return false;
            const LZ_MATCH match = {static_cast<uint32_t>(length), static_cast<uint32_t>(distance), 0};
            if (count > 0 && DistanceBytes(found[count - 1].Distance) == DistanceBytes(distance))
                found[count - 1] = match;
            else
                found[count++] = match;
            search.BestLength = length;
            return length >= static_cast<size_t>(Level.NiceLength) || length == search.Limit;
        };
        uint32_t candidate = Near.First(Near.Slot(Load32(here)));
        bool done = false;
        for (int depth = Level.ChainDepth; depth > 0 && candidate != NO_POSITION && !done; depth--)
        {
            const size_t distance = position - candidate;
            if (distance > NEAR_WINDOW)
                break;
            done = take(distance);
            const uint32_t next = Near.Next(candidate);
            if (next == NO_POSITION || next >= candidate)
                break;
            candidate = next;
        }
        if (done || position + 8 > Size)
            return count;
        const uint64_t key = Load64(here);
        const uint32_t* row = Far.Row(key);
        const uint32_t tag = FarTable::Tag(key);
        // Only what lies beyond the near chain's reach: one distance size, so any order will do.
        for (int i = 0; i < Level.FarDepth; i++)
        {
            const uint32_t entry = row[i];
            if (entry == 0 || (entry >> 24) != tag)
                continue;
            size_t distance = (position - entry) & (WINDOW - 1);
            if (distance == 0)
                distance = WINDOW;
            if (distance <= NEAR_WINDOW || distance > position)
                continue;
            if (take(distance))
                break;
        }
        return count;
    }

private:
    struct SEARCH
    {
        size_t Limit;
        size_t BestLength;
        LZ_MATCH Best;
        bool Done;
    };

    // Takes the candidate `distance` back if it saves more; true when the search can stop.
    bool Consider(const uint8_t* here, size_t distance, SEARCH& search) const
    {
        const uint8_t* there = here - distance;
        // A longer match must agree on the 4 bytes that end just past the best so far.
        const size_t tail = search.BestLength - 3;
        if (Load32(there) != Load32(here) || Load32(there + tail) != Load32(here + tail))
            return false;
        const size_t length = MatchLength(there, here, search.Limit);
        const int saved = Savings(length, distance);
        if (length < static_cast<size_t>(COMPRESS_MIN_MATCH) || saved <= search.Best.Savings)
            return false;
        search.Best = {static_cast<uint32_t>(length), static_cast<uint32_t>(distance), saved};
        search.BestLength = length;
        search.Done = length >= static_cast<size_t>(Level.NiceLength) || length == search.Limit;
        return search.Done;
    }

    const uint8_t* Data;
    size_t Size;
    LZ_LEVEL Level;
    bool Ok = false;
    HashChain Near;
    FarTable Far;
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
    {
        __builtin_prefetch(finder.RowToWarm(position + PREFETCH_AHEAD));
        finder.Insert(position);
    }
}

// The fast level: each position looks at the two latest positions with the same 4-byte hash,
// the first match that pays is taken and stretched backwards over the literals before it, and
// the probes thin out while nothing matches, so data that does not compress costs little.
constexpr int FAST_HASH_BITS = 15;
constexpr int FAST_WAYS = 2;
constexpr unsigned FAST_SKIP_SHIFT = 5; // the step grows by one every 32 misses in a row
constexpr size_t FAST_COVERED = 64;

bool EncodeFast(const uint8_t* data, size_t size, TokenWriter& writer)
{
    constexpr size_t ENTRIES = size_t{FAST_WAYS} << FAST_HASH_BITS;
    std::unique_ptr<uint32_t[]> table(new (std::nothrow) uint32_t[ENTRIES]);
    if (table == nullptr)
        return false;
    // Position 0 is the default of every entry: a wrong candidate fails the 4-byte compare.
    std::fill_n(table.get(), ENTRIES, 0u);
    auto bucket = [&table](const uint8_t* at)
    { return table.get() + ((Load32(at) * 2654435761u) >> (32 - FAST_HASH_BITS)) * FAST_WAYS; };
    auto insert = [](uint32_t* entries, size_t position)
    {
        entries[1] = entries[0];
        entries[0] = static_cast<uint32_t>(position);
    };
    size_t anchor = 0; // first byte not yet written
    size_t position = 1;
    unsigned misses = 0;
    // Probes stop 8 bytes before the end, so a 4-byte load never needs a check; the rest go out as
    // literals.
    const size_t last = size > 8 ? size - 8 : 0;
    while (position < last)
    {
        uint32_t* entries = bucket(data + position);
        const uint32_t here = Load32(data + position);
        const size_t limit = std::min(size - position, static_cast<size_t>(COMPRESS_MAX_MATCH));
        LZ_MATCH best{0, 0, 0};
        for (int way = 0; way < FAST_WAYS; way++)
        {
            const size_t candidate = entries[way];
            const size_t distance = position - candidate;
            if (candidate >= position || distance > WINDOW || Load32(data + candidate) != here)
                continue;
            const size_t length = 4 + MatchLength(data + candidate + 4, data + position + 4, limit - 4);
            const int saved = Savings(length, distance);
            if (saved > best.Savings)
                best = {static_cast<uint32_t>(length), static_cast<uint32_t>(distance), saved};
        }
        insert(entries, position);
        if (best.Length == 0)
        {
            position += 1 + (misses++ >> FAST_SKIP_SHIFT);
            continue;
        }
        misses = 0;
        size_t start = position, length = best.Length;
        while (start > anchor && start > best.Distance &&
               data[start - 1] == data[start - 1 - best.Distance] &&
               length < static_cast<size_t>(COMPRESS_MAX_MATCH))
        {
            start--;
            length++;
        }
        for (; anchor < start; anchor++)
            if (!writer.Literal(data[anchor]))
                return false;
        if (!writer.Match(length, best.Distance))
            return false;
        anchor = start + length;
        // The positions a match covers go into the table too (text repeats within its matches),
        // up to a bound so that long runs stay cheap.
        const size_t covered = std::min(anchor, std::min(last, position + FAST_COVERED));
        for (position++; position < covered; position++)
            insert(bucket(data + position), position);
        position = anchor;
    }
    for (; anchor < size; anchor++)
        if (!writer.Literal(data[anchor]))
            return false;
    return true;
}

// The best level: least-cost parsing. Token costs are whole bytes and known in advance (a
// literal 1, or 2 for the escape; a match 2, plus 1 past 35 bytes, plus its distance field), so
// the cheapest way to reach every position of a stretch is found exactly for the matches the
// search offers, and read back from the stretch's end. A stretch ends after OPTIMAL_SPAN
// positions, or where a match of the nice length starts, which is taken as it is (a match that
// long rarely has a cheaper way round it, and lengths up to it are what each position tries).
constexpr size_t OPTIMAL_SPAN = 4096;

struct OPTIMAL_NODE
{
    uint32_t Cost;     // bytes to reach this position from the stretch's start
    uint32_t Length;   // of the step that reaches it: 0 a literal
    uint32_t Distance; // of that step's match
};

bool EncodeOptimal(const uint8_t* data, size_t size, const LZ_LEVEL& level, uint8_t escape,
                   TokenWriter& writer)
{
    MatchFinder finder(data, size, level);
    if (!finder.Ready())
        return false;
    const size_t nice = static_cast<size_t>(level.NiceLength);
    std::vector<OPTIMAL_NODE> nodes(OPTIMAL_SPAN + COMPRESS_MAX_MATCH + 1);
    std::vector<LZ_MATCH> steps; // one stretch's tokens, last first
    size_t position = 0;
    while (position < size)
    {
        const size_t span = std::min(size - position, OPTIMAL_SPAN);
        nodes[0] = {0, 0, 0};
        size_t reached = 0; // nodes [0, reached] hold a cost
        auto reach = [&](size_t at, uint32_t cost, uint32_t length, uint32_t distance)
        {
            while (reached < at)
                nodes[++reached].Cost = UINT32_MAX;
            if (cost < nodes[at].Cost)
                nodes[at] = {cost, length, distance};
        };
        size_t end = span;
        LZ_MATCH taken{0, 0, 0}; // the nice match that ends the stretch early
        for (size_t i = 0; i < span; i++)
        {
            const size_t here = position + i;
            const uint32_t cost = nodes[i].Cost;
            reach(i + 1, cost + (data[here] == escape ? 2 : 1), 0, 0);
            if (!finder.Hashable(here))
                continue;
            __builtin_prefetch(finder.RowToWarm(here + PREFETCH_AHEAD));
            LZ_MATCH found[3];
            const int count = finder.FindByReach(here, found);
            finder.Insert(here);
            if (count > 0 && found[count - 1].Length >= nice)
            {
                end = i;
                taken = found[count - 1];
                break;
            }
            size_t length = COMPRESS_MIN_MATCH;
            for (int k = 0; k < count; k++)
            {
                const size_t distance = found[k].Distance;
                for (; length <= found[k].Length; length++)
                    reach(i + length, cost + static_cast<uint32_t>(TokenBytes(length, distance)),
                          static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
            }
        }
        steps.clear();
        for (size_t at = end; at > 0;)
        {
            const OPTIMAL_NODE& node = nodes[at];
            steps.push_back({node.Length, node.Distance, 0});
            at -= node.Length != 0 ? node.Length : 1;
        }
        size_t at = position;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        {
            if (step->Length == 0)
            {
                if (!writer.Literal(data[at]))
                    return false;
                at++;
                continue;
            }
            if (!writer.Match(step->Length, step->Distance))
                return false;
            at += step->Length;
        }
        position += end;
        if (taken.Length != 0)
        {
            if (!writer.Match(taken.Length, taken.Distance))
                return false;
            InsertCovered(finder, position + 1, position + taken.Length);
            position += taken.Length;
        }
    }
    return true;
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
        __builtin_prefetch(finder.RowToWarm(position + PREFETCH_AHEAD));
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
    const LZ_LEVEL& settings = LEVELS[level];
    const bool encoded =
        bytes == 0 || (level <= LZ_LEVEL_FAST ? EncodeFast(input, bytes, writer)
                       : settings.Optimal     ? EncodeOptimal(input, bytes, settings, escape, writer)
                                              : EncodeTokens(input, bytes, settings, writer));
    if (!encoded)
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
