// VuFormatWriter.cpp - the formatter's bounded writer.
//
// Every code set the formatter writes holds an ASCII character as one unit of the same value, so
// numbers, padding and the ASCII parts of conversions are stored as units directly; only other
// characters go through the code set's encoder.

#include "VuFormatInternal.h"

#include "VuChar.h"

#include <cstring>

namespace
{
constexpr int kLongestCharBytes = 8;

void StoreUnit(uint8_t* at, int unitSize, bool bigEndian, uint8_t value)
{
    std::memset(at, 0, static_cast<size_t>(unitSize));
    at[bigEndian ? unitSize - 1 : 0] = value;
}

// count units that all fit.
void StoreAscii(FORMAT_WRITER* writer, const char* text, int64_t count)
{
    uint8_t* at = writer->Base + writer->Used;
    switch (writer->UnitSize)
    {
        case 1:
            std::memcpy(at, text, static_cast<size_t>(count));
            break;
        case 2:
            for (int64_t i = 0; i < count; ++i, at += 2)
            {
                at[writer->BigEndian] = static_cast<uint8_t>(text[i]);
                at[!writer->BigEndian] = 0;
            }
            break;
        default:
            for (int64_t i = 0; i < count; ++i, at += writer->UnitSize)
                StoreUnit(at, writer->UnitSize, writer->BigEndian, static_cast<uint8_t>(text[i]));
            break;
    }
    writer->Used += count * writer->UnitSize;
}

void StoreRepeated(FORMAT_WRITER* writer, uint8_t value, int64_t count)
{
    uint8_t* at = writer->Base + writer->Used;
    if (writer->UnitSize == 1)
        std::memset(at, value, static_cast<size_t>(count));
    else
        for (int64_t i = 0; i < count; ++i, at += writer->UnitSize)
            StoreUnit(at, writer->UnitSize, writer->BigEndian, value);
    writer->Used += count * writer->UnitSize;
}
} // namespace

bool FormatPutCode(FORMAT_WRITER* writer, uint32_t code)
{
    if (code != 0 && code < 0x80)
    {
        char ascii = static_cast<char>(code);
        return FormatPutAscii(writer, &ascii, 1);
    }
    if (writer->Cut)
        return false;
    // The limited encoder writes nothing when the character and a terminator would not both fit;
    // with room for the longest character (six bytes) the plain encoder does the same job faster.
    int64_t room = writer->Capacity - writer->Used - writer->TerminatorBytes;
    uint8_t* at = writer->Base + writer->Used;
    int count = room >= kLongestCharBytes
                    ? EncodeChar(code, writer->CodeSet, at)
                    : EncodeCharLimited(code, writer->CodeSet, at, static_cast<int>(room));
    if (count <= 0)
    {
        writer->Cut = 1;
        return false;
    }
    writer->Used += count;
    return true;
}

bool FormatPutRepeated(FORMAT_WRITER* writer, uint32_t code, int64_t count)
{
    if (count <= 0)
        return true;
    if (code == 0 || code >= 0x80)
    {
        for (int64_t i = 0; i < count; ++i)
            if (!FormatPutCode(writer, code))
                return false;
        return true;
    }
    if (writer->Cut)
        return false;
    int64_t fit = FormatUnitsLeft(writer);
    StoreRepeated(writer, static_cast<uint8_t>(code), count < fit ? count : fit);
    if (count > fit)
    {
        writer->Cut = 1;
        return false;
    }
    return true;
}

bool FormatPutAscii(FORMAT_WRITER* writer, const char* text, int64_t length)
{
    if (writer->Cut)
        return false;
    int64_t fit = FormatUnitsLeft(writer);
    StoreAscii(writer, text, length < fit ? length : fit);
    if (length > fit)
    {
        writer->Cut = 1;
        return false;
    }
    return true;
}

bool FormatPutRawChar(FORMAT_WRITER* writer, const uint8_t* bytes, int byteCount)
{
    if (writer->Cut)
        return false;
    if (byteCount <= 0 || byteCount + writer->TerminatorBytes > writer->Capacity - writer->Used)
    {
        writer->Cut = 1;
        return false;
    }
    std::memcpy(writer->Base + writer->Used, bytes, static_cast<size_t>(byteCount));
    writer->Used += byteCount;
    return true;
}

bool FormatPutRaw(FORMAT_WRITER* writer, const uint8_t* bytes, int64_t byteCount)
{
    if (writer->Cut || byteCount + writer->TerminatorBytes > writer->Capacity - writer->Used)
        return false;
    std::memcpy(writer->Base + writer->Used, bytes, static_cast<size_t>(byteCount));
    writer->Used += byteCount;
    return true;
}
