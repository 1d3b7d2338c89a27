// VuArchiveName.cpp - names inside archives: lookup keys, the code set of the names and the
// listing's pattern match.
//
// Names are handled one character at a time in the archive's own code set, so that the trail
// byte of a double-byte character (0x5C in many Shift-JIS characters) is never taken for a
// separator and never upper-cased.

#include "VuArchiveInternal.h"
#include "VuChar.h"

#include <cstring>

namespace
{
// Terminators are tested over a whole unit, because in a two-byte code set an ordinary character
// can contain one zero byte.
bool UnitIsZero(const uint8_t* text, int unit)
{
    for (int i = 0; i < unit; i++)
    {
        if (text[i] != 0)
            return false;
    }
    return true;
}
} // namespace

int ArchiveNextChar(const uint8_t* text, int codeSet, uint32_t* code)
{
    // A unit size that is not positive becomes 1, so the undecodable path below still moves
    // forward.
    int unit = GetCodeSetUnitSize(codeSet);
    if (unit <= 0)
        unit = 1;
    if (UnitIsZero(text, unit))
    {
        *code = 0;
        return 0;
    }
    int bytes = 0;
    uint32_t decoded = DecodeChar(text, codeSet, &bytes);
    // Returning one unit here keeps callers' loops advancing over bytes that do not decode. The
    // bytes are packed first byte highest, so a two-byte unit 0x12 0x34 gives 0x80001234; the top
    // bit stops it from equalling a separator or wildcard.
    if (bytes <= 0 || decoded == 0)
    {
        uint32_t raw = 0;
        for (int i = 0; i < unit; i++)
            raw = (raw << 8) | text[i];
        *code = ARCHIVE_RAW_CODE | raw;
        return unit;
    }
    *code = decoded;
    return bytes;
}

bool ArchiveIsSeparator(uint32_t code)
{
    return code == '\\' || code == '/';
}

// The switch works on the full 64-bit value before narrowing, so 4294968548 (2^32 + 1252) gives
// 932, not 1252.
int ArchiveCheckNameCodeSet(uint64_t stored)
{
    switch (stored)
    {
        case 932:
        case 936:
        case 949:
        case 950:
        case 1200:
        case 1201:
        case 1252:
        case 32764:
        case 32766:
        case 32767:
        case 65001:
            return static_cast<int>(stored);
        default:
            return 932;
    }
}

// Builds the key of one path component. On success or failure *end is left on the separator or
// terminator, not past it, so the caller has to step over a separator itself. An empty component
// succeeds with one unit and checksum 0.
int ArchiveMakeNameKey(const void* name, int codeSet, ARC_NAME_KEY* key, const void** end)
{
    const uint8_t* p = static_cast<const uint8_t*>(name);
    uint32_t length = 0;
    uint32_t sum = 0;
    int result = 0;
    for (;;)
    {
        uint32_t code;
        int bytes = ArchiveNextChar(p, codeSet, &code);
        if (bytes == 0 || ArchiveIsSeparator(code))
            break;
        if (length + static_cast<uint32_t>(bytes) > ARCHIVE_NAME_MAX_BYTES)
        {
            // Too long to be looked up: step over the rest so *end still lands on its end.
            result = -1;
            p += bytes;
            continue;
        }
        uint8_t* out = key->UpperName + length;
        // Upper-casing happens only when the capital takes as many bytes as the original, so the
        // length checked above stays right.
        if (code >= 'a' && code <= 'z' && EncodeChar(code - ('a' - 'A'), codeSet, nullptr) == bytes)
            EncodeChar(code - ('a' - 'A'), codeSet, out);
        else
            std::memcpy(out, p, static_cast<size_t>(bytes));
        // The sum runs over the upper-cased bytes, so names differing only in a-z case share a
        // checksum: "ab" and "AB" both give 65 + 66 = 131 in a single-byte code set.
        for (int i = 0; i < bytes; i++)
            sum += out[i];
        length += static_cast<uint32_t>(bytes);
        p += bytes;
    }
    if (end != nullptr)
        *end = p;
    if (result != 0)
    {
        key->NameUnits = 0;
        key->NameChecksum = 0;
        key->NameBytes = 0;
        return -1;
    }
    // The extra unit guarantees at least one zero byte: 3 bytes take 1 unit, 4 bytes take 2.
    uint32_t units = length / 4 + 1;
    std::memset(key->UpperName + length, 0, units * 4 - length);
    key->NameUnits = static_cast<uint16_t>(units);
    key->NameChecksum = static_cast<uint16_t>(sum & 0xFFFF);
    key->NameBytes = length;
    return 0;
}

int ArchiveUpperCopy(uint8_t* dst, size_t dstBytes, const uint8_t* src, size_t srcBytes, int codeSet)
{
    int unit = GetCodeSetUnitSize(codeSet);
    if (unit <= 0)
        unit = 1;
    size_t used = 0;
    while (used < srcBytes)
    {
        uint32_t code;
        int bytes = ArchiveNextChar(src + used, codeSet, &code);
        if (bytes == 0)
            break;
        // Source and destination share the offset `used`, and room for the terminator is reserved
        // with each character.
        if (used + static_cast<size_t>(bytes) > srcBytes || used + bytes + unit > dstBytes)
            return -1;
        if (code >= 'a' && code <= 'z' && EncodeChar(code - ('a' - 'A'), codeSet, nullptr) == bytes)
            EncodeChar(code - ('a' - 'A'), codeSet, dst + used);
        else
            std::memcpy(dst + used, src + used, static_cast<size_t>(bytes));
        used += static_cast<size_t>(bytes);
    }
    // This matters for an empty source, where the loop has checked nothing.
    if (used + unit > dstBytes)
        return -1;
    std::memset(dst + used, 0, static_cast<size_t>(unit));
    return 0;
}

// Running out of either string counts as a match, so pattern "AB" accepts "ABC". Codes are
// compared exactly, hence both sides must already be upper-cased.
bool ArchiveMatchPattern(const uint8_t* pattern, const uint8_t* name, int codeSet)
{
    const uint8_t* p = pattern;
    const uint8_t* s = name;
    uint32_t sc;
    if (ArchiveNextChar(s, codeSet, &sc) == 0)
        return true;
    for (;;)
    {
        uint32_t pc;
        int pb = ArchiveNextChar(p, codeSet, &pc);
        if (pb == 0)
            return true;
        if (pc == '*')
        {
            // Adjacent stars collapse into one; afterwards pc and pb describe the character to
            // search for.
            while ((pb = ArchiveNextChar(p, codeSet, &pc)) != 0 && pc == '*')
                p += pb;
            if (pb == 0)
                return true;
            // Advance the name to the first occurrence of the character after the run.
            for (;;)
            {
                int sb = ArchiveNextChar(s, codeSet, &sc);
                if (sb == 0)
                    return false;
                s += sb;
                if (sc == pc)
                    break;
            }
            p += pb;
        }
        else
        {
            // The name cannot be at its end here, since that is tested before the loop and after
            // each round, so '?' consumes a real character.
            int sb = ArchiveNextChar(s, codeSet, &sc);
            if (pc != '?' && pc != sc)
                return false;
            p += pb;
            s += sb;
        }
        if (ArchiveNextChar(s, codeSet, &sc) == 0)
            return true;
    }
}
