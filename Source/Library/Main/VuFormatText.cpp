// VuFormatText.cpp - the character and string conversions c C s S.
//
// An argument is in the 8-bit or the wide code set depending on the letter and on whether the
// caller is a wide function; it is mapped into the output code set before it is written.

#include "VuFormatInternal.h"

#include "VuChar.h"
#include "VuCharCodec.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
constexpr int kStringStackBytes = 512;
constexpr int kLongestCharBytes = 6;
constexpr int kLongestTerminatorBytes = 4;

// 'c' and 's' are in the caller's own code set, 'C' and 'S' in the other one.
int ArgumentCodeSet(const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context)
{
    bool upper = spec->Conversion == 'C' || spec->Conversion == 'S';
    bool wide = context->WideCall ? !upper : upper;
    return wide ? context->WideCodeSet : context->CharCodeSet;
}

bool IsZeroUnit(const uint8_t* unit, int unitSize)
{
    switch (unitSize)
    {
        case 1:
            return unit[0] == 0;
        case 2:
            return (unit[0] | unit[1]) == 0;
        default:
            return (unit[0] | unit[1] | unit[2] | unit[3]) == 0;
    }
}

// Units of the whole characters before the terminator, looking at no more than limit units. A
// character that the limit or the terminator would split is not counted.
template <CODESET_KIND Kind> int64_t WholeCharUnitsKind(const uint8_t* text, int64_t limit)
{
    constexpr int unitSize = KindUnitSize(Kind);
    int64_t units = 0;
    while (units < limit)
    {
        // Characters of one unit first, in a loop of their own: ASCII in the 8-bit sets, units
        // outside the lead surrogates in UTF-16.
        if constexpr (unitSize == 1)
            while (units < limit && text[units] != 0 && text[units] < 0x80)
                ++units;
        else if constexpr (unitSize == 2)
            for (uint32_t unit; units < limit; ++units)
            {
                unit = ReadUnit16(text + units * 2, Kind == CODESET_KIND_UTF16BE);
                if (unit == 0 || (unit & 0xFC00) == 0xD800)
                    break;
            }
        if (units >= limit)
            break;
        const uint8_t* at = text + units * unitSize;
        int charUnits = 1;
        if constexpr (unitSize == 1)
        {
            uint8_t first = at[0];
            if (first == 0)
                break;
            if (first >= 0x80)
            {
                if constexpr (Kind == CODESET_KIND_SHIFT_JIS)
                    charUnits = IsShiftJisLeadByte(first) ? 2 : 1;
                else if constexpr (Kind == CODESET_KIND_DOUBLE_BYTE)
                    charUnits = 2;
                else if constexpr (Kind == CODESET_KIND_UTF8)
                    charUnits = Utf8SequenceLength(first) > 1 ? Utf8SequenceLength(first) : 1;
            }
        }
        else if constexpr (unitSize == 2)
        {
            uint32_t unit = ReadUnit16(at, Kind == CODESET_KIND_UTF16BE);
            if (unit == 0)
                break;
            charUnits = (unit & 0xFC00) == 0xD800 ? 2 : 1;
        }
        else
        {
            if (IsZeroUnit(at, unitSize))
                break;
        }
        if (units + charUnits > limit)
            break;
        for (int u = 1; u < charUnits; ++u)
            if (IsZeroUnit(at + u * unitSize, unitSize))
                return units;
        units += charUnits;
    }
    return units;
}

int64_t WholeCharUnits(const uint8_t* text, int codeSet, int64_t limit)
{
    return DispatchKind(
        GetCodeSetKind(codeSet), [&]<CODESET_KIND Kind>() { return WholeCharUnitsKind<Kind>(text, limit); },
        static_cast<int64_t>(0));
}

// The string in the output code set, converted into a stack area or a tagged block as needed.
class ConvertedString
{
public:
    ConvertedString(const void* text, int fromSet, int toSet)
    {
        if (fromSet == toSet)
        {
            Data = static_cast<const uint8_t*>(text);
            return;
        }
        // Most arguments fit the stack area: one conversion into it is enough when it ended well
        // before the end of the area, where a character (at most six bytes) and a terminator
        // would still have fitted.
        int bytes = ConvertString(text, fromSet, Stack, kStringStackBytes, toSet);
        if (bytes <= 0)
            return;
        if (bytes <= kStringStackBytes - kLongestCharBytes - kLongestTerminatorBytes)
        {
            Data = Stack;
            return;
        }
        bytes = ConvertString(text, fromSet, nullptr, 0x7FFFFFFF, toSet);
        if (bytes <= 0)
            return;
        uint8_t* buffer = Stack;
        if (bytes > kStringStackBytes)
        {
            Heap = static_cast<uint8_t*>(VU_ALLOC(static_cast<size_t>(bytes)));
            if (Heap == nullptr)
                return;
            buffer = Heap;
        }
        if (ConvertString(text, fromSet, buffer, bytes, toSet) > 0)
            Data = buffer;
    }
    ~ConvertedString() { VU_FREE(Heap); }
    ConvertedString(const ConvertedString&) = delete;
    ConvertedString& operator=(const ConvertedString&) = delete;

    const uint8_t* Get() const { return Data; }

private:
    uint8_t Stack[kStringStackBytes];
    uint8_t* Heap = nullptr;
    const uint8_t* Data = nullptr;
};
} // namespace

void FormatCharacter(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context,
                     va_list* arguments)
{
    uint32_t raw = static_cast<uint32_t>(va_arg(*arguments, int));
    int codeSet = ArgumentCodeSet(spec, context);
    uint32_t code = 0;
    switch (GetCodeSetUnitSize(codeSet))
    {
        case 1:
            code = raw & 0xFF;
            break;
        case 2:
            code = raw & 0xFFFF;
            break;
        case 4:
            code = raw;
            break;
        default:
            break;
    }
    if (codeSet != writer->CodeSet)
        code = ConvertCharCode(code, codeSet, writer->CodeSet);

    int64_t pad = (spec->Width < 1 ? 1 : spec->Width) - 1;
    if (spec->Minus)
    {
        FormatPutCode(writer, code);
        FormatPutRepeated(writer, ' ', pad);
    }
    else
    {
        FormatPutRepeated(writer, spec->Zero ? '0' : ' ', pad);
        FormatPutCode(writer, code);
    }
}

void FormatString(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context,
                  va_list* arguments)
{
    const void* argument = va_arg(*arguments, const void*);
    if (argument == nullptr)
        return;
    int codeSet = ArgumentCodeSet(spec, context);
    ConvertedString converted(argument, codeSet, writer->CodeSet);
    const uint8_t* text = converted.Get();
    if (text == nullptr)
        return;

    // A precision counts units; without one the string runs to its terminator. Only whole
    // characters are written, so a precision that ends inside a character drops that character.
    int unitSize = writer->UnitSize;
    int64_t limit = spec->Precision >= 0 ? spec->Precision : INT64_MAX / 8;
    int64_t units = WholeCharUnits(text, writer->CodeSet, limit);
    int64_t pad = spec->Width >= 0 ? spec->Width - units : 0;

    if (!spec->Minus)
        FormatPutRepeated(writer, spec->Zero ? '0' : ' ', pad);
    if (!writer->Cut)
    {
        int64_t fit = FormatUnitsLeft(writer);
        // When it does not all fit: as many whole characters as do, and nothing after them.
        int64_t written = units <= fit ? units : WholeCharUnits(text, writer->CodeSet, fit);
        std::memcpy(writer->Base + writer->Used, text, static_cast<size_t>(written * unitSize));
        writer->Used += written * unitSize;
        if (written < units)
            writer->Cut = 1;
    }
    if (spec->Minus)
        FormatPutRepeated(writer, ' ', pad);
}
