// VuFormatText.cpp - the character and string conversions c C s S.
//
// An argument is in the 8-bit or the wide code set depending on the letter and on whether the
// caller is a wide function; it is mapped into the output code set before it is written.

#include "VuFormatInternal.h"

#include "VuChar.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
constexpr int kStringStackBytes = 512;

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
int64_t WholeCharUnits(const uint8_t* text, int codeSet, int unitSize, int64_t limit)
{
    int64_t units = 0;
    while (units < limit && !IsZeroUnit(text + units * unitSize, unitSize))
    {
        int bytes = GetCharByteCount(text + units * unitSize, codeSet);
        int64_t charUnits = bytes >= unitSize ? bytes / unitSize : 1;
        if (units + charUnits > limit)
            break;
        for (int64_t u = 1; u < charUnits; ++u)
            if (IsZeroUnit(text + (units + u) * unitSize, unitSize))
                return units;
        units += charUnits;
    }
    return units;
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
        int bytes = ConvertString(text, fromSet, nullptr, 0x7FFFFFFF, toSet);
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
    int64_t units = WholeCharUnits(text, writer->CodeSet, unitSize, limit);
    int64_t pad = spec->Width >= 0 ? spec->Width - units : 0;

    if (!spec->Minus)
        FormatPutRepeated(writer, spec->Zero ? '0' : ' ', pad);
    int64_t bytes = units * unitSize;
    if (!writer->Cut && bytes + writer->TerminatorBytes <= writer->Capacity - writer->Used)
    {
        std::memcpy(writer->Base + writer->Used, text, static_cast<size_t>(bytes));
        writer->Used += bytes;
    }
    else
    {
        // It does not all fit: as many whole characters as do.
        int64_t position = 0;
        while (position < bytes)
        {
            int charBytes = GetCharByteCount(text + position, writer->CodeSet);
            if (charBytes < unitSize)
                charBytes = unitSize;
            if (!FormatPutRawChar(writer, text + position, charBytes))
                break;
            position += charBytes;
        }
    }
    if (spec->Minus)
        FormatPutRepeated(writer, ' ', pad);
}
