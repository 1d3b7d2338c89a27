// VuCharCodec.h - the per-character decode and encode steps, inline, shared by the public
// primitives and the conversion loops that must not pay for a dispatch per character.
#pragma once

#include "VuCharTables.h"

#include <cstdint>

// Turns code-set ids into a small set of kinds and supplies the decode and encode steps for each
// kind as templates. GetCodeSetKind classifies the id, DispatchKind turns that run-time kind into
// a template argument, and the chosen instance keeps only its own branch. A loop placed inside the
// dispatched callable therefore pays for one switch per string. Encoding takes two steps:
// EncodedLengthKind gives the length, and EncodeCharKind must receive that same length. Nothing
// here keeps state or checks buffer sizes.
enum CODESET_KIND
{
    CODESET_KIND_UNSUPPORTED,
    CODESET_KIND_SHIFT_JIS,
    CODESET_KIND_DOUBLE_BYTE, // 936, 949, 950: every high byte leads a pair
    CODESET_KIND_SINGLE_BYTE, // 1252, 32764
    CODESET_KIND_LATIN1,
    // IsUnicodeKind tests for this value or higher, so the Unicode kinds must stay together at the
    // end of the list, starting here.
    CODESET_KIND_UTF16LE,
    CODESET_KIND_UTF16BE,
    CODESET_KIND_UTF32LE,
    CODESET_KIND_UTF32BE,
    CODESET_KIND_UTF8,
};

constexpr CODESET_KIND GetCodeSetKind(int codeSet)
{
    switch (codeSet)
    {
        case 932:
            return CODESET_KIND_SHIFT_JIS;
        case 936:
        case 949:
        case 950:
            return CODESET_KIND_DOUBLE_BYTE;
        case 1252:
        case 32764:
            return CODESET_KIND_SINGLE_BYTE;
        case 32765:
            return CODESET_KIND_LATIN1;
        case 1200:
            return CODESET_KIND_UTF16LE;
        case 1201:
            return CODESET_KIND_UTF16BE;
        case 32766:
            return CODESET_KIND_UTF32LE;
        case 32767:
            return CODESET_KIND_UTF32BE;
        case 65001:
            return CODESET_KIND_UTF8;
        default:
            return CODESET_KIND_UNSUPPORTED;
    }
}

constexpr bool IsUnicodeKind(CODESET_KIND kind)
{
    return kind >= CODESET_KIND_UTF16LE;
}

// These are the kinds whose codes need a lookup table to reach Unicode. Latin-1 is left out
// because its codes already equal the first 256 code points.
constexpr bool IsTableKind(CODESET_KIND kind)
{
    return kind == CODESET_KIND_SHIFT_JIS || kind == CODESET_KIND_DOUBLE_BYTE ||
           kind == CODESET_KIND_SINGLE_BYTE;
}

constexpr int KindUnitSize(CODESET_KIND kind)
{
    switch (kind)
    {
        case CODESET_KIND_UNSUPPORTED:
            return -1;
        case CODESET_KIND_UTF16LE:
        case CODESET_KIND_UTF16BE:
            return 2;
        case CODESET_KIND_UTF32LE:
        case CODESET_KIND_UTF32BE:
            return 4;
        // Multi-byte sets and UTF-8 belong here too: their unit is a byte, even though a character
        // may take several.
        default:
            return 1;
    }
}

inline bool IsShiftJisLeadByte(uint8_t byte)
{
    // One comparison covers both lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC. Flipping bit 0x20
    // makes them adjacent (0xA1 to 0xBF, 0xC0 to 0xDC), and adding 0x5F modulo 256 moves them to
    // 0x00 to 0x3B. So 0x81 gives 0x00 and 0xFC gives 0x3B, while 0xA0 gives 0xDF and is rejected.
    // The cast back to 8 bits is what makes the sum wrap.
    return static_cast<uint8_t>((byte ^ 0x20) + 0x5F) < 0x3C;
}

// Builds the unit from single bytes, so p needs no alignment and the host's byte order does not
// matter. Bytes 42 30 read as little-endian give 0x3042.
inline uint32_t ReadUnit16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

inline uint32_t ReadUnit32(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// Stores the low 16 bits of unit; a code above 0xFFFF must be split into surrogates before it gets
// here.
inline void WriteUnit16(uint8_t* p, uint32_t unit, bool bigEndian)
{
    if (bigEndian)
    {
        p[0] = static_cast<uint8_t>(unit >> 8);
        p[1] = static_cast<uint8_t>(unit);
    }
    else
    {
        p[0] = static_cast<uint8_t>(unit);
        p[1] = static_cast<uint8_t>(unit >> 8);
    }
}

inline void WriteUnit32(uint8_t* p, uint32_t unit, bool bigEndian)
{
    if (bigEndian)
    {
        p[0] = static_cast<uint8_t>(unit >> 24);
        p[1] = static_cast<uint8_t>(unit >> 16);
        p[2] = static_cast<uint8_t>(unit >> 8);
        p[3] = static_cast<uint8_t>(unit);
    }
    else
    {
        p[0] = static_cast<uint8_t>(unit);
        p[1] = static_cast<uint8_t>(unit >> 8);
        p[2] = static_cast<uint8_t>(unit >> 16);
        p[3] = static_cast<uint8_t>(unit >> 24);
    }
}

// Bytes of the UTF-8 sequence a lead byte starts (1 to 6), or -1.
inline int Utf8SequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    // Bytes 0x80 to 0xBF only continue a sequence and cannot start one.
    if (lead < 0xC0)
        return -1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    if (lead < 0xFE)
        return 6;
    return -1;
}

// Decodes the character at p. Returns its code and sets *bytes to its length; at the terminator
// the code is 0 and *bytes the unit width; a character that cannot be decoded gives code 0 and
// *bytes 0. A trail that is the terminator makes the character undecodable, so decoding never
// reads past the end of the string.
template <CODESET_KIND Kind> inline uint32_t DecodeCharKind(const uint8_t* p, int* bytes)
{
    if constexpr (Kind == CODESET_KIND_SHIFT_JIS || Kind == CODESET_KIND_DOUBLE_BYTE)
    {
        uint8_t first = p[0];
        bool lead = Kind == CODESET_KIND_SHIFT_JIS ? IsShiftJisLeadByte(first) : first >= 0x80;
        // The terminator is never a lead byte, so it takes this path and gives code 0 with a
        // length of 1.
        if (!lead)
        {
            *bytes = 1;
            return first;
        }
        // Reading p[1] stays inside the string: the lead is not zero, so at least the terminator
        // follows.
        if (p[1] == 0)
        {
            *bytes = 0;
            return 0;
        }
        *bytes = 2;
        // The lead goes in the high byte, giving the code used by the mapping tables: bytes 82 A0
        // become 0x82A0.
        return (static_cast<uint32_t>(first) << 8) | p[1];
    }
    else if constexpr (Kind == CODESET_KIND_SINGLE_BYTE || Kind == CODESET_KIND_LATIN1)
    {
        *bytes = 1;
        return p[0];
    }
    else if constexpr (Kind == CODESET_KIND_UTF16LE || Kind == CODESET_KIND_UTF16BE)
    {
        constexpr bool big = Kind == CODESET_KIND_UTF16BE;
        uint32_t first = ReadUnit16(p, big);
        // The top six bits pick out high surrogates, 0xD800 to 0xDBFF. Every other unit, the
        // terminator included, is a character of its own.
        if ((first & 0xFC00) != 0xD800)
        {
            *bytes = 2;
            return first;
        }
        uint32_t second = ReadUnit16(p + 2, big);
        if (second == 0)
        {
            *bytes = 0;
            return 0;
        }
        *bytes = 4;
        // Each surrogate carries ten bits, and the pair counts from 0x10000: D83D DE00 gives 0x3D
        // << 10 = 0xF400, plus 0x200, plus 0x10000 = 0x1F600.
        return ((first & 0x3FF) << 10) + (second & 0x3FF) + 0x10000;
    }
    else if constexpr (Kind == CODESET_KIND_UTF32LE || Kind == CODESET_KIND_UTF32BE)
    {
        *bytes = 4;
        return ReadUnit32(p, Kind == CODESET_KIND_UTF32BE);
    }
    else if constexpr (Kind == CODESET_KIND_UTF8)
    {
        uint8_t first = p[0];
        if (first < 0x80)
        {
            *bytes = 1;
            return first;
        }
        int length = Utf8SequenceLength(first);
        if (length < 0)
        {
            *bytes = 0;
            return 0;
        }
        // Value bits of the lead: 5, 4, 3, 2 or 1 for lengths 2 to 6.
        uint32_t code = first & (0x7Fu >> length);
        for (int i = 1; i < length; i++)
        {
            uint8_t next = p[i];
            // Each trail is tested before the next is read, so a sequence cut short by the
            // terminator ends the loop there.
            if (next == 0)
            {
                *bytes = 0;
                return 0;
            }
            code = (code << 6) | (next & 0x3F);
        }
        *bytes = length;
        return code;
    }
    else
    {
        *bytes = 0;
        return 0;
    }
}

// Bytes the encoding of code needs (0 when it cannot be represented).
template <CODESET_KIND Kind> inline int EncodedLengthKind(uint32_t code)
{
    // A code below 0x100 is a single byte; anything larger is a lead and trail pair.
    if constexpr (Kind == CODESET_KIND_SHIFT_JIS || Kind == CODESET_KIND_DOUBLE_BYTE)
        return code < 0x100 ? 1 : 2;
    else if constexpr (Kind == CODESET_KIND_SINGLE_BYTE || Kind == CODESET_KIND_LATIN1)
        return 1;
    else if constexpr (Kind == CODESET_KIND_UTF16LE || Kind == CODESET_KIND_UTF16BE)
        return code <= 0xFFFF ? 2 : (code <= 0x10FFFF ? 4 : 0);
    else if constexpr (Kind == CODESET_KIND_UTF32LE || Kind == CODESET_KIND_UTF32BE)
        return 4;
    else if constexpr (Kind == CODESET_KIND_UTF8)
    {
        // Each limit is the first value that no longer fits: two bytes carry 11 value bits, three
        // carry 16, and six carry 31.
        if (code < 0x80)
            return 1;
        if (code < 0x800)
            return 2;
        if (code < 0x10000)
            return 3;
        if (code < 0x200000)
            return 4;
        if (code < 0x4000000)
            return 5;
        if (code < 0x80000000u)
            return 6;
        return 0;
    }
    else
        return 0;
}

// Writes the encoding of code (EncodedLengthKind bytes) to out.
template <CODESET_KIND Kind> inline void EncodeCharKind(uint32_t code, uint8_t* out, int length)
{
    if constexpr (Kind == CODESET_KIND_SHIFT_JIS || Kind == CODESET_KIND_DOUBLE_BYTE)
    {
        if (length == 1)
            out[0] = static_cast<uint8_t>(code);
        else
        {
            out[0] = static_cast<uint8_t>(code >> 8);
            out[1] = static_cast<uint8_t>(code);
        }
    }
    else if constexpr (Kind == CODESET_KIND_SINGLE_BYTE || Kind == CODESET_KIND_LATIN1)
        out[0] = static_cast<uint8_t>(code);
    else if constexpr (Kind == CODESET_KIND_UTF16LE || Kind == CODESET_KIND_UTF16BE)
    {
        constexpr bool big = Kind == CODESET_KIND_UTF16BE;
        if (length == 2)
            WriteUnit16(out, code, big);
        else
        {
            // Subtracting 0x10000 leaves 20 bits, split ten and ten: 0x1F600 gives 0xF600, so the
            // units are 0xD83D and 0xDE00. The low half can use code directly, since the
            // subtraction does not change its low ten bits.
            WriteUnit16(out, 0xD800 + ((code - 0x10000) >> 10), big);
            WriteUnit16(out + 2, 0xDC00 + (code & 0x3FF), big);
        }
    }
    else if constexpr (Kind == CODESET_KIND_UTF32LE || Kind == CODESET_KIND_UTF32BE)
        WriteUnit32(out, code, Kind == CODESET_KIND_UTF32BE);
    else if constexpr (Kind == CODESET_KIND_UTF8)
    {
        if (length == 1)
        {
            out[0] = static_cast<uint8_t>(code);
            return;
        }
        // Indexed by sequence length; entries 0 and 1 are placeholders, because one-byte codes
        // have already returned.
        static constexpr uint8_t leadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Filled from the last byte back, as each step takes the lowest six bits: 0x3042 gives
        // 0x82, then 0x81, and the remaining 3 joins the mark 0xE0 as 0xE3.
        for (int i = length - 1; i > 0; i--)
        {
            out[i] = static_cast<uint8_t>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        out[0] = static_cast<uint8_t>(leadMarks[length] | code);
    }
    else
    {
        (void)code;
        (void)out;
        (void)length;
    }
}

// Calls fn.template operator()<Kind>() for the kind of a code set; returns fallback when the set
// is unsupported.
template <typename Fn, typename R> inline R DispatchKind(CODESET_KIND kind, Fn&& fn, R fallback)
{
    switch (kind)
    {
        case CODESET_KIND_SHIFT_JIS:
            return fn.template operator()<CODESET_KIND_SHIFT_JIS>();
        case CODESET_KIND_DOUBLE_BYTE:
            return fn.template operator()<CODESET_KIND_DOUBLE_BYTE>();
        case CODESET_KIND_SINGLE_BYTE:
            return fn.template operator()<CODESET_KIND_SINGLE_BYTE>();
        case CODESET_KIND_LATIN1:
            return fn.template operator()<CODESET_KIND_LATIN1>();
        case CODESET_KIND_UTF16LE:
            return fn.template operator()<CODESET_KIND_UTF16LE>();
        case CODESET_KIND_UTF16BE:
            return fn.template operator()<CODESET_KIND_UTF16BE>();
        case CODESET_KIND_UTF32LE:
            return fn.template operator()<CODESET_KIND_UTF32LE>();
        case CODESET_KIND_UTF32BE:
            return fn.template operator()<CODESET_KIND_UTF32BE>();
        case CODESET_KIND_UTF8:
            return fn.template operator()<CODESET_KIND_UTF8>();
        default:
            return fallback;
    }
}
