// CodeTableSource.h - reading the forward tables of the table code sets from glibc iconv.
#pragma once

#include <cstdint>
#include <vector>

struct CODE_TABLE_SOURCE
{
    int CodeSet;
    const char* IconvName;
    int Entries;   // 65536 for the double-byte sets, 256 for the single-byte ones
    int LeadBytes; // 0: none; 1: Shift-JIS lead bytes; 2: every byte with the high bit set
};

// In the library's build order.
inline constexpr CODE_TABLE_SOURCE CODE_TABLE_SOURCES[] = {
    {932, "WINDOWS-31J", 65536, 1}, {936, "CP936", 65536, 2}, {949, "CP949", 65536, 2},
    {950, "CP950", 65536, 2},       {1252, "CP1252", 256, 0}, {32764, "ISO-8859-15", 256, 0},
};

// True when the library reads `code` of the set as one character (see main.cpp); then `bytes`
// and `length` hold its byte form.
bool CodeByteForm(const CODE_TABLE_SOURCE& source, uint32_t code, uint8_t bytes[2], int* length);

// Fills `forward` (source.Entries entries). False, with a message, when iconv cannot be opened.
bool ReadForwardTable(const CODE_TABLE_SOURCE& source, std::vector<uint16_t>& forward);
