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

// The digits for the bases of the conversions, most significant first, ending just before end;
// the divisions by a constant become multiplications, in 32 bits once the value fits.
template <unsigned Base> int DigitsBefore(uint64_t value, const char* alphabet, char* end)
{
    char* at = end;
    while (value > 0xFFFFFFFFu)
    {
        *--at = alphabet[value % Base];
        value /= Base;
    }
    for (uint32_t small = static_cast<uint32_t>(value); small != 0; small /= Base)
        *--at = alphabet[small % Base];
    return static_cast<int>(end - at);
}

int ConversionDigits(uint64_t value, unsigned base, const char* alphabet, char* end)
{
    return base == 10   ? DigitsBefore<10>(value, alphabet, end)
           : base == 16 ? DigitsBefore<16>(value, alphabet, end)
                        : DigitsBefore<8>(value, alphabet, end);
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
    // The sign and prefix go right in front of the digits (22 at most, for base 8), so the
    // usual conversion without zeros between them is written in one piece.
    char text[32];
    char* end = text + sizeof text;
    int digitCount = ConversionDigits(magnitude, base, alphabet, end);
    if (magnitude == 0 && precisionGiven && precision == 0)
        end[-++digitCount] = '0';
    char* digits = end - digitCount;
    int64_t leadingZeros = precision > digitCount ? precision - digitCount : 0;

    char head[3];
    int headLength = 0;
    if (sign != 0)
        head[headLength++] = sign;
    if (alternate && base == 8)
        head[headLength++] = '0';
    else if (alternate && base == 16)
    {
        head[headLength++] = '0';
        head[headLength++] = upper ? 'X' : 'x';
    }

    int64_t pad = width - headLength - leadingZeros - digitCount;
    if (pad < 0)
        pad = 0;
    int64_t zeros = leadingZeros + (zero ? pad : 0);
    if (!spec->Minus && !zero && pad > 0)
        FormatPutRepeated(writer, ' ', pad);
    if (zeros == 0)
    {
        digits -= headLength;
        std::memcpy(digits, head, static_cast<size_t>(headLength));
        FormatPutAscii(writer, digits, headLength + digitCount);
    }
    else
    {
        FormatPutAscii(writer, head, headLength);
        FormatPutRepeated(writer, '0', zeros);
        FormatPutAscii(writer, digits, digitCount);
    }
    if (spec->Minus && pad > 0)
        FormatPutRepeated(writer, ' ', pad);
}

void* CsIntToString(int codeSet, int value, void* destination, int base)
{
    if (destination == nullptr)
        return nullptr;
    uint8_t* out = static_cast<uint8_t*>(destination);
    // Must come before the digit loop: base 0 would divide by zero, base 1 would never finish, and
    // a base above 36 would read past the alphabet.
    if (base < 2 || base > 36)
    {
        EncodeChar(0, codeSet, out);
        LogWrite(u"基数が範囲外です in CsIntToString\n");
        return nullptr;
    }
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0)
    {
        // A minus sign is used in every base, not two's complement: -255 in base 16 gives "-ff".
        magnitude = 0u - magnitude;
        out += EncodeChar('-', codeSet, out);
    }
    // Base 2 of the lowest int needs 32 digits; with the sign and terminator that makes the 34
    // units required of the destination.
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
        // Both the terminator and a character that cannot be decoded end the text. Without the
        // byte check, a zero length would leave the position unchanged and the loops could run
        // forever.
        if (*code == 0 || bytes <= 0)
            return false;
        at += bytes;
        return true;
    };

    uint32_t code = 0;
    bool more = next(&code);
    // Anything before the number is skipped, not just blanks: "abc-12x" gives -12.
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
    // Negating while still unsigned lets "-2147483648" reach the lowest int without signed
    // overflow.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}
