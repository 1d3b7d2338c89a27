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

// ASCII values as units of UnitSize bytes in the given byte order; next gives the i-th value.
template <int UnitSize, bool BigEndian, typename NEXT> void StoreUnits(uint8_t* at, int64_t count, NEXT next)
{
    for (int64_t i = 0; i < count; ++i, at += UnitSize)
    {
        uint8_t unit[UnitSize] = {};
        unit[BigEndian ? UnitSize - 1 : 0] = next(i);
        std::memcpy(at, unit, UnitSize);
    }
}

template <typename NEXT> void StoreUnitsOf(FORMAT_WRITER* writer, int64_t count, NEXT next)
{
    uint8_t* at = writer->Base + writer->Used;
    switch (writer->UnitSize * 2 + writer->BigEndian)
    {
        case 4:
            StoreUnits<2, false>(at, count, next);
            break;
        case 5:
            StoreUnits<2, true>(at, count, next);
            break;
        case 8:
            StoreUnits<4, false>(at, count, next);
            break;
        case 9:
            StoreUnits<4, true>(at, count, next);
            break;
        default:
            StoreUnits<1, false>(at, count, next);
            break;
    }
    writer->Used += count * writer->UnitSize;
}

// count units that all fit.
void StoreAscii(FORMAT_WRITER* writer, const char* text, int64_t count)
{
    if (writer->UnitSize == 1)
    {
        std::memcpy(writer->Base + writer->Used, text, static_cast<size_t>(count));
        writer->Used += count;
        return;
    }
    StoreUnitsOf(writer, count, [text](int64_t i) { return static_cast<uint8_t>(text[i]); });
}

void StoreRepeated(FORMAT_WRITER* writer, uint8_t value, int64_t count)
{
    if (writer->UnitSize == 1)
    {
        std::memset(writer->Base + writer->Used, value, static_cast<size_t>(count));
        writer->Used += count;
        return;
    }
    StoreUnitsOf(writer, count, [value](int64_t) { return value; });
}
// How many of count ASCII units fit in front of the terminator; the output is cut when not all do.
int64_t UnitsThatFit(FORMAT_WRITER* writer, int64_t count)
{
    int64_t fit = FormatUnitsLeft(writer);
    if (count <= fit)
        return count;
    writer->Cut = 1;
    return fit;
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
    int64_t fit = UnitsThatFit(writer, count);
    StoreRepeated(writer, static_cast<uint8_t>(code), fit);
    return fit == count;
}

bool FormatPutAscii(FORMAT_WRITER* writer, const char* text, int64_t length)
{
    if (writer->Cut)
        return false;
    int64_t fit = UnitsThatFit(writer, length);
    StoreAscii(writer, text, fit);
    return fit == length;
}

bool FormatPutRawChar(FORMAT_WRITER* writer, const uint8_t* bytes, int byteCount)
{
    if (byteCount > 0 && FormatPutRaw(writer, bytes, byteCount))
        return true;
    writer->Cut = 1;
    return false;
}

bool FormatPutRaw(FORMAT_WRITER* writer, const uint8_t* bytes, int64_t byteCount)
{
    if (writer->Cut || byteCount + writer->TerminatorBytes > writer->Capacity - writer->Used)
        return false;
    std::memcpy(writer->Base + writer->Used, bytes, static_cast<size_t>(byteCount));
    writer->Used += byteCount;
    return true;
}
