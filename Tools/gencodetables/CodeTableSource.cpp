// CodeTableSource.cpp - one forward table from glibc iconv.

#include "CodeTableSource.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace
{
bool IsLead(const CODE_TABLE_SOURCE& source, uint8_t byte)
{
    // The XOR moves 0x81-0x9F to 0xA1-0xBF and 0xE0-0xFC to 0xC0-0xDC, one unbroken run; adding
    // 0x5F wraps it to 0-0x3B, so one compare covers both ranges. 0x81 gives 0, 0xFC gives 0x3B,
    // while 0xA0 gives 0xDF and fails.
    if (source.LeadBytes == 1)
        return static_cast<uint8_t>((byte ^ 0x20) + 0x5F) < 0x3C;
    if (source.LeadBytes == 2)
        return byte >= 0x80;
    return false;
}

// The code point iconv decodes `bytes` to, when it decodes all of them to exactly one character;
// else 0.
uint32_t DecodeOne(iconv_t cd, const uint8_t* bytes, int length)
{
    // One descriptor serves every code of the table, so it is reset here; state left by an earlier
    // failed decode would otherwise affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {static_cast<char>(bytes[0]), static_cast<char>(length > 1 ? bytes[1] : 0)};
    unsigned char out[16];
    char* inPointer = in;
    size_t inLeft = static_cast<size_t>(length);
    char* outPointer = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof(out);
    if (iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return 0;
    // Flush any pending state; a shift sequence would make the result more than one character.
    if (iconv(cd, nullptr, nullptr, &outPointer, &outLeft) == static_cast<size_t>(-1))
        return 0;
    // UTF-32 takes four bytes per character, so any other count means none or several.
    if (sizeof(out) - outLeft != 4)
        return 0;
    return static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
           (static_cast<uint32_t>(out[2]) << 16) | (static_cast<uint32_t>(out[3]) << 24);
}
} // namespace

bool CodeByteForm(const CODE_TABLE_SOURCE& source, uint32_t code, uint8_t bytes[2], int* length)
{
    // Code 0 is refused, so entry 0 of the table stays 0. On false, bytes and length are left
    // unset.
    if (code == 0 || code >= static_cast<uint32_t>(source.Entries))
        return false;
    if (code < 0x100)
    {
        if (IsLead(source, static_cast<uint8_t>(code)))
            return false;
        bytes[0] = static_cast<uint8_t>(code);
        *length = 1;
        return true;
    }
    uint8_t lead = static_cast<uint8_t>(code >> 8);
    uint8_t trail = static_cast<uint8_t>(code);
    if (!IsLead(source, lead) || trail == 0)
        return false;
    bytes[0] = lead;
    bytes[1] = trail;
    *length = 2;
    return true;
}

bool ReadForwardTable(const CODE_TABLE_SOURCE& source, std::vector<uint16_t>& forward)
{
    // Naming the byte order keeps iconv from writing a byte order mark, which DecodeOne would
    // count as a second character.
    iconv_t cd = iconv_open("UTF-32LE", source.IconvName);
    if (cd == reinterpret_cast<iconv_t>(-1))
    {
        std::fprintf(stderr, "gencodetables: iconv does not know %s (errno %d)\n", source.IconvName, errno);
        return false;
    }
    forward.assign(static_cast<size_t>(source.Entries), 0);
    for (uint32_t code = 1; code < static_cast<uint32_t>(source.Entries); code++)
    {
        uint8_t bytes[2];
        int length;
        if (!CodeByteForm(source, code, bytes, &length))
            continue;
        uint32_t point = DecodeOne(cd, bytes, length);
        // For set 932, code 0x82A0 becomes bytes 82 A0 and stores 0x3042. Points above 0xFFFF
        // would be cut short in a 16-bit entry, so they stay 0.
        if (point != 0 && point <= 0xFFFF)
            forward[code] = static_cast<uint16_t>(point);
    }
    iconv_close(cd);
    return true;
}
