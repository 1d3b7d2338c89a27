// VuCharString.cpp - string routines that work in any code set by its unit width.
//
// Units are read in the set's byte order, so comparisons order UTF-16BE and UTF-32BE text by
// value like the other sets. Searching for a character and upper-casing go character by
// character, so a trail byte that looks like an ASCII letter is left alone.

#include "VuChar.h"
#include "VuCharCodec.h"

#include <cstring>

namespace
{
// Reads and writes the units of one code set.
struct UNITS
{
    int Size; // 1, 2 or 4; 0 for an unsupported set
    bool BigEndian;

    uint32_t Get(const void* s, int64_t index) const
    {
        const uint8_t* p = static_cast<const uint8_t*>(s) + index * Size;
        switch (Size)
        {
            case 1:
                return p[0];
            case 2:
                return ReadUnit16(p, BigEndian);
            default:
                return ReadUnit32(p, BigEndian);
        }
    }
    bool IsZero(const void* s, int64_t index) const
    {
        const uint8_t* p = static_cast<const uint8_t*>(s) + index * Size;
        for (int i = 0; i < Size; i++)
        {
            if (p[i] != 0)
                return false;
        }
        return true;
    }
    void Copy(void* dst, int64_t dstIndex, const void* src, int64_t srcIndex) const
    {
        std::memcpy(static_cast<uint8_t*>(dst) + dstIndex * Size,
                    static_cast<const uint8_t*>(src) + srcIndex * Size, Size);
    }
    void Zero(void* dst, int64_t index) const
    {
        std::memset(static_cast<uint8_t*>(dst) + index * Size, 0, Size);
    }
    // Units before the terminator, looking at no more than `limit` units.
    int64_t Length(const void* s, int64_t limit) const
    {
        int64_t n = 0;
        while (n < limit && !IsZero(s, n))
            n++;
        return n;
    }
};

UNITS UnitsOf(int codeSet)
{
    CODESET_KIND kind = GetCodeSetKind(codeSet);
    int size = KindUnitSize(kind);
    return UNITS{size > 0 ? size : 0, kind == CODESET_KIND_UTF16BE || kind == CODESET_KIND_UTF32BE};
}

constexpr int64_t UNBOUNDED = INT64_MAX;

int Sign(uint32_t a, uint32_t b)
{
    return a < b ? -1 : 1;
}

// Copies units while they and a terminator fit in `units` units, then terminates.
void CopyBoundedUnits(const UNITS& u, void* dst, int64_t units, const void* src)
{
    int64_t i = 0;
    while (i + 1 < units && !u.IsZero(src, i))
    {
        u.Copy(dst, i, src, i);
        i++;
    }
    u.Zero(dst, i);
}

void CopyNUnits(const UNITS& u, void* dst, const void* src, int64_t n)
{
    int64_t i = 0;
    for (; i < n && !u.IsZero(src, i); i++)
        u.Copy(dst, i, src, i);
    for (; i < n; i++)
        u.Zero(dst, i);
}
} // namespace

void* CsStrCopy(int codeSet, void* dst, const void* src)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0)
        return dst;
    int64_t i = 0;
    for (; !u.IsZero(src, i); i++)
        u.Copy(dst, i, src, i);
    u.Zero(dst, i);
    return dst;
}

void* CsStrCopyBounded(int codeSet, void* dst, int dstBytes, const void* src)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || dstBytes < u.Size)
        return dst;
    CopyBoundedUnits(u, dst, dstBytes / u.Size, src);
    return dst;
}

void* CsStrCopyN(int codeSet, void* dst, const void* src, int n)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || n <= 0)
        return dst;
    CopyNUnits(u, dst, src, n);
    return dst;
}

void* CsStrCopyNBounded(int codeSet, void* dst, int dstBytes, const void* src, int n)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || dstBytes < u.Size || n <= 0)
        return dst;
    int64_t limit = dstBytes / u.Size;
    CopyNUnits(u, dst, src, n < limit ? n : limit);
    return dst;
}

void* CsStrAppend(int codeSet, void* dst, const void* src)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0)
        return dst;
    int64_t end = u.Length(dst, UNBOUNDED);
    CsStrCopy(codeSet, static_cast<uint8_t*>(dst) + end * u.Size, src);
    return dst;
}

void* CsStrAppendBounded(int codeSet, void* dst, int dstBytes, const void* src)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || dstBytes < u.Size)
        return dst;
    // dst may fill its whole buffer without a terminator: look no further than the buffer.
    int64_t units = dstBytes / u.Size;
    int64_t end = u.Length(dst, units);
    if (end >= units - 1)
        return dst;
    CopyBoundedUnits(u, static_cast<uint8_t*>(dst) + end * u.Size, units - end, src);
    return dst;
}

int CsStrLength(int codeSet, const void* s)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || s == nullptr)
        return 0;
    return static_cast<int>(u.Length(s, INT32_MAX));
}

int CsStrCompare(int codeSet, const void* a, const void* b)
{
    return CsStrCompareN(codeSet, a, b, INT32_MAX);
}

int CsStrCompareNarrow(int codeSet, const void* s, const char* narrow)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0)
        return 0;
    const uint8_t* n = reinterpret_cast<const uint8_t*>(narrow);
    for (int64_t i = 0;; i++)
    {
        uint32_t x = u.Get(s, i);
        uint32_t y = n[i];
        if (x != y)
            return Sign(x, y);
        if (x == 0)
            return 0;
    }
}

int CsStrCompareN(int codeSet, const void* a, const void* b, int n)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0)
        return 0;
    for (int64_t i = 0; i < n; i++)
    {
        uint32_t x = u.Get(a, i);
        uint32_t y = u.Get(b, i);
        if (x != y)
            return Sign(x, y);
        if (x == 0)
            return 0;
    }
    return 0;
}

void* CsStrFind(int codeSet, const void* haystack, const void* needle)
{
    UNITS u = UnitsOf(codeSet);
    if (u.Size == 0 || u.IsZero(haystack, 0))
        return nullptr;
    int64_t needleLength = u.Length(needle, UNBOUNDED);
    const uint8_t* h = static_cast<const uint8_t*>(haystack);
    for (int64_t start = 0; !u.IsZero(h, start); start++)
    {
        int64_t i = 0;
        while (i < needleLength && !u.IsZero(h, start + i) &&
               std::memcmp(h + (start + i) * u.Size, static_cast<const uint8_t*>(needle) + i * u.Size,
                           u.Size) == 0)
            i++;
        if (i == needleLength)
            return const_cast<uint8_t*>(h + start * u.Size);
    }
    return nullptr;
}

void* CsStrFindChar(int codeSet, const void* s, uint32_t code)
{
    const uint8_t* p = static_cast<const uint8_t*>(s);
    for (;;)
    {
        int bytes;
        uint32_t c = DecodeChar(p, codeSet, &bytes);
        if (c == 0)
            return nullptr;
        if (c == code)
            return const_cast<uint8_t*>(p);
        p += bytes;
    }
}

void* CsStrUpper(int codeSet, void* s)
{
    uint8_t* p = static_cast<uint8_t*>(s);
    for (;;)
    {
        int bytes;
        uint32_t c = DecodeChar(p, codeSet, &bytes);
        if (c == 0)
            return s;
        // An overlong form keeps its bytes: only a letter of the same length is replaced.
        if (c >= 'a' && c <= 'z' && EncodeChar(c - 'a' + 'A', codeSet, nullptr) == bytes)
            EncodeChar(c - 'a' + 'A', codeSet, p);
        p += bytes;
    }
}
