// VuFormatInteger.cpp - the integer conversions d i o u x X p, and the two small conversions
// between integers and text.
//
// Magnitudes are unsigned 64-bit throughout, so the most negative values have a magnitude like
// any other. Leading zeros of a precision are written as a run, never stored, so a precision of
// any size needs no digit area.

#include "VuFormat.h"
#include "VuFormatInternal.h"

#include "VuChar.h"
#include "VuLog.h"

#include <algorithm>
#include <cstring>

namespace
{
// The digits of value in base, least significant first; 22 digits cover base 8 of 64 bits.
int CollectDigits(uint64_t value, unsigned base, const char* alphabet, char* digits)
{
    int count = 0;
    while (value != 0)
    {
        digits[count++] = alphabet[value % base];
        value /= base;
    }
    return count;
}

// The same for the bases of the conversions, with the divisions by a constant the compiler turns
// into multiplications, and in 32 bits once the value fits.
template <unsigned Base> int CollectDigitsIn(uint64_t value, const char* alphabet, char* digits)
{
    int count = 0;
    while (value > 0xFFFFFFFFu)
    {
        digits[count++] = alphabet[value % Base];
        value /= Base;
    }
    for (uint32_t small = static_cast<uint32_t>(value); small != 0; small /= Base)
        digits[count++] = alphabet[small % Base];
    return count;
}

// Most significant first.
int ConversionDigits(uint64_t value, unsigned base, const char* alphabet, char* digits)
{
    int count = base == 10  ? CollectDigitsIn<10>(value, alphabet, digits)
                : base == 16 ? CollectDigitsIn<16>(value, alphabet, digits)
                             : CollectDigitsIn<8>(value, alphabet, digits);
    std::reverse(digits, digits + count);
    return count;
}
} // namespace

void FormatInteger(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, va_list* arguments)
{
    uint32_t conversion = spec->Conversion;
    bool isSigned = conversion == 'd' || conversion == 'i';
    bool isPointer = conversion == 'p';
    bool alternate = spec->Alternate != 0;
    bool zero = spec->Zero != 0;
    bool plus = spec->Plus != 0;
    bool space = spec->Space != 0;
    int64_t precision = spec->Precision;
    if (isPointer)
        precision = 8;
    bool precisionGiven = precision >= 0;
    if (!precisionGiven)
        precision = 1;
    int64_t width = spec->Width < 0 ? 0 : spec->Width;
    if (spec->Minus || precisionGiven)
        zero = false;

    // The argument, read by the type it was passed as.
    uint64_t magnitude = 0;
    char sign = 0;
    if (isPointer)
    {
        magnitude = reinterpret_cast<uintptr_t>(va_arg(*arguments, void*));
    }
    else if (isSigned)
    {
        int64_t value;
        if (spec->Size == FORMAT_SIZE_64)
            value = va_arg(*arguments, long long);
        else if (spec->Size == FORMAT_SIZE_16)
            value = static_cast<int16_t>(va_arg(*arguments, int));
        else
            value = va_arg(*arguments, int);
        alternate = false;
        if (plus)
            space = false;
        if (value < 0)
        {
            magnitude = 0 - static_cast<uint64_t>(value);
            sign = '-';
        }
        else
        {
            magnitude = static_cast<uint64_t>(value);
            sign = plus ? '+' : (space ? ' ' : 0);
        }
    }
    else
    {
        if (spec->Size == FORMAT_SIZE_64)
            magnitude = va_arg(*arguments, unsigned long long);
        else if (spec->Size == FORMAT_SIZE_16)
            magnitude = static_cast<uint16_t>(va_arg(*arguments, unsigned int));
        else
            magnitude = va_arg(*arguments, unsigned int);
    }

    unsigned base = conversion == 'o' ? 8 : (conversion == 'u' || isSigned ? 10 : 16);
    bool upper = conversion == 'X' || isPointer;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    int digitCount = ConversionDigits(magnitude, base, alphabet, digits);
    if (magnitude == 0 && precisionGiven && precision == 0)
        digits[digitCount++] = '0';
    int64_t leadingZeros = precision > digitCount ? precision - digitCount : 0;

    char prefix[2];
    int prefixLength = 0;
    if (alternate && base == 8)
        prefix[prefixLength++] = '0';
    else if (alternate && base == 16)
    {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
    }

    int64_t pad = width - prefixLength - (sign != 0 ? 1 : 0) - leadingZeros - digitCount;
    if (pad < 0)
        pad = 0;
    if (!spec->Minus && !zero)
        FormatPutRepeated(writer, ' ', pad);
    if (sign != 0)
        FormatPutCode(writer, static_cast<uint8_t>(sign));
    FormatPutAscii(writer, prefix, prefixLength);
    if (zero)
        FormatPutRepeated(writer, '0', pad);
    FormatPutRepeated(writer, '0', leadingZeros);
    FormatPutAscii(writer, digits, digitCount);
    if (spec->Minus)
        FormatPutRepeated(writer, ' ', pad);
}

void* CsIntToString(int codeSet, int value, void* destination, int base)
{
    if (destination == nullptr)
        return nullptr;
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (base < 2 || base > 36)
    {
        EncodeChar(0, codeSet, out);
        LogWrite(u"基数が範囲外です in CsIntToString\n");
        return nullptr;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0)
    {
        magnitude = 0u - magnitude;
        out += EncodeChar('-', codeSet, out);
    }
    char digits[33];
    int count =
        CollectDigits(magnitude, static_cast<unsigned>(base), "0123456789abcdefghijklmnopqrstuvwxyz", digits);
    if (count == 0)
        digits[count++] = '0';
    while (count > 0)
        out += EncodeChar(static_cast<uint8_t>(digits[--count]), codeSet, out);
    EncodeChar(0, codeSet, out);
    return destination;
}

char16_t* IntToStringWide(int value, char16_t* destination, int base)
{
    return static_cast<char16_t*>(CsIntToString(GetInternalCodeSet(), value, destination, base));
}

int CsStringToInt(int codeSet, const void* text)
{
    if (text == nullptr)
        return 0;
    const uint8_t* at = static_cast<const uint8_t*>(text);
    auto next = [&](uint32_t* code)
    {
        int bytes = 0;
        *code = DecodeChar(at, codeSet, &bytes);
        if (*code == 0 || bytes <= 0)
            return false;
        at += bytes;
        return true;
    };

    uint32_t code = 0;
    bool more = next(&code);
    while (more && code != '-' && !(code >= '0' && code <= '9'))
        more = next(&code);
    if (!more)
        return 0;
    bool negative = code == '-';
    if (negative)
    {
        more = next(&code);
        if (!more || !(code >= '0' && code <= '9'))
            return 0;
    }
    uint32_t value = 0;
    while (more && code >= '0' && code <= '9')
    {
        value = value * 10 + (code - '0');
        more = next(&code);
    }
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}
