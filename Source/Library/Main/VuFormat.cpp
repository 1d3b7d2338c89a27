// VuFormat.cpp - the formatter's walk over the format.
//
// The format is read once, in its own code set. Runs of literal text whose bytes are what the
// output encoder would write for them are copied as they are; only conversions, and the rare
// character whose bytes are not in their plain form (an overlong UTF-8 sequence, a lone UTF-16
// lead surrogate), are decoded and handled one character at a time.

#include "VuFormat.h"
#include "VuFormatInternal.h"

#include "VuChar.h"
#include "VuCharCodec.h"

#include <cstring>

namespace
{
constexpr int kMaxDigitRun = 1024;

// Bytes of the literal characters at the start of text that may be copied to the output as they
// are: every character before the next '%' or the end of the format whose bytes are exactly the
// ones its code would be encoded to.
template <CODESET_KIND Kind> size_t LiteralRunKind(const uint8_t* text)
{
    const uint8_t* p = text;
    if constexpr (Kind == CODESET_KIND_SHIFT_JIS || Kind == CODESET_KIND_DOUBLE_BYTE)
    {
        for (;;)
        {
            uint8_t first = *p;
            if (first == 0 || first == '%')
                break;
            bool lead = Kind == CODESET_KIND_SHIFT_JIS ? IsShiftJisLeadByte(first) : first >= 0x80;
            if (!lead)
                ++p;
            else if (p[1] != 0)
                p += 2; // a trail byte, '%' included, belongs to its character
            else
                break;
        }
    }
    else if constexpr (Kind == CODESET_KIND_UTF16LE || Kind == CODESET_KIND_UTF16BE)
    {
        constexpr bool big = Kind == CODESET_KIND_UTF16BE;
        for (;;)
        {
            uint32_t unit = ReadUnit16(p, big);
            if (unit == 0 || unit == '%')
                break;
            if ((unit & 0xFC00) != 0xD800)
                p += 2;
            else if ((ReadUnit16(p + 2, big) & 0xFC00) == 0xDC00)
                p += 4;
            else
                break; // decoded with any second unit, and re-encoded differently
        }
    }
    else if constexpr (Kind == CODESET_KIND_UTF32LE || Kind == CODESET_KIND_UTF32BE)
    {
        for (;;)
        {
            uint32_t unit = ReadUnit32(p, Kind == CODESET_KIND_UTF32BE);
            if (unit == 0 || unit == '%')
                break;
            p += 4;
        }
    }
    else if constexpr (Kind == CODESET_KIND_UTF8)
    {
        for (;;)
        {
            uint8_t first = *p;
            if (first < 0x80)
            {
                if (first == 0 || first == '%')
                    break;
                ++p;
                continue;
            }
            // Overlong forms and continuation bytes without their marks decode to a code whose
            // encoding differs, and an overlong '%' starts a conversion.
            int bytes = 0;
            uint32_t code = DecodeCharKind<Kind>(p, &bytes);
            if (code == 0 || EncodedLengthKind<Kind>(code) != bytes)
                break;
            int i = 1;
            while (i < bytes && (p[i] & 0xC0) == 0x80)
                ++i;
            if (i < bytes)
                break;
            p += bytes;
        }
    }
    else // the single-byte sets
    {
        while (*p != 0 && *p != '%')
            ++p;
    }
    return static_cast<size_t>(p - text);
}

// The code of the character at text and its length in bytes; 0 at the end of the format and for
// a character that cannot be decoded, which ends the format too. A unit below 0x80 is an ASCII
// character of its own in every code set.
template <CODESET_KIND Kind> inline uint32_t PeekCode(const uint8_t* text, int* bytes)
{
    constexpr int unitSize = KindUnitSize(Kind);
    constexpr bool big = Kind == CODESET_KIND_UTF16BE || Kind == CODESET_KIND_UTF32BE;
    uint32_t unit = unitSize == 1 ? text[0] : (unitSize == 2 ? ReadUnit16(text, big) : ReadUnit32(text, big));
    if (unit < 0x80)
    {
        *bytes = unitSize;
        return unit;
    }
    return DecodeCharKind<Kind>(text, bytes);
}

// A position in the format with the character found there.
template <CODESET_KIND Kind> struct FORMAT_CURSOR
{
    const uint8_t* At;
    uint32_t Code;
    int Bytes;

    void Load() { Code = PeekCode<Kind>(At, &Bytes); }
    void Next()
    {
        At += Bytes;
        Load();
    }
    // The code count characters after this one (1 or 2); 0 past the end.
    uint32_t Ahead(int count) const
    {
        FORMAT_CURSOR ahead = *this;
        for (int i = 0; i < count && ahead.Code != 0; ++i)
            ahead.Next();
        return ahead.Code;
    }
};

bool IsDigit(uint32_t code)
{
    return code >= '0' && code <= '9';
}

// At most kMaxDigitRun digits, in wrapping 32-bit arithmetic.
template <CODESET_KIND Kind> int ReadDigitRun(FORMAT_CURSOR<Kind>* cursor)
{
    uint32_t value = 0;
    int count = 0;
    while (count < kMaxDigitRun && IsDigit(cursor->Code))
    {
        value = value * 10 + (cursor->Code - '0');
        cursor->Next();
        ++count;
    }
    return static_cast<int>(value);
}

// 'Z' is absent because ReadSpecification deals with it before it asks this function.
bool IsConversionLetter(uint32_t code)
{
    switch (code)
    {
        case 'c':
        case 'C':
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'p':
        case 's':
        case 'S':
        case 'n':
            return true;
        default:
            return false;
    }
}

// The list is passed by pointer so that what one helper consumes stays consumed for the next
// specification.
void Convert(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context,
             va_list* arguments)
{
    switch (spec->Conversion)
    {
        case 'c':
        case 'C':
            FormatCharacter(writer, spec, context, arguments);
            break;
        case 's':
        case 'S':
            FormatString(writer, spec, context, arguments);
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            FormatInteger(writer, spec, arguments);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            FormatFloat(writer, spec, arguments);
            break;
        default: // 'n': nothing is read or written
            break;
    }
}

// Reads the conversion whose '%' the cursor is on and converts it. On return the cursor is
// on the next character the walk handles: after the conversion, or on the character that
// abandoned the conversion, which the walk then handles as ordinary text.
template <CODESET_KIND Kind>
void ReadSpecification(FORMAT_CURSOR<Kind>* cursor, FORMAT_WRITER* writer, const FORMAT_CONTEXT* context,
                       va_list* arguments)
{
    FORMAT_SPEC spec = {};
    spec.Width = -1;
    spec.Precision = -1;
    bool started = false;
    bool precisionSeen = false;
    bool sizeSeen = false;
    cursor->Next();
    for (;;)
    {
        uint32_t c = cursor->Code;
        switch (c)
        {
            case ' ':
            case '#':
            case '+':
            case '-':
                if (started)
                    return;
                if (c == ' ')
                    spec.Space = 1;
                else if (c == '#')
                    spec.Alternate = 1;
                else if (c == '+')
                    spec.Plus = 1;
                else
                    spec.Minus = 1;
                cursor->Next();
                continue;
            case '*':
                if (sizeSeen)
                    return;
                if (precisionSeen)
                    spec.Precision = va_arg(*arguments, int);
                else
                    spec.Width = va_arg(*arguments, int);
                cursor->Next();
                continue;
            case '.':
                if (precisionSeen)
                    return;
                started = true;
                precisionSeen = true;
                spec.Precision = 0;
                cursor->Next();
                continue;
            case 'I':
            case 'h':
            case 'l':
            case 'w':
            {
                started = true;
                precisionSeen = true;
                sizeSeen = true;
                int length = 1;
                if (c == 'I')
                {
                    uint32_t first = cursor->Ahead(1);
                    uint32_t second = first == '6' || first == '3' ? cursor->Ahead(2) : 0;
                    spec.Size = first == '6' && second == '4' ? FORMAT_SIZE_64 : FORMAT_SIZE_32;
                    if ((first == '6' && second == '4') || (first == '3' && second == '2'))
                        length = 3;
                }
                else if (c == 'h')
                {
                    spec.Size = FORMAT_SIZE_16;
                }
                else if (c == 'l' && cursor->Ahead(1) == 'l')
                {
                    spec.Size = FORMAT_SIZE_64;
                    length = 2;
                }
                // 'l' and 'w' alone change nothing
                for (int i = 0; i < length; ++i)
                    cursor->Next();
                continue;
            }
            case 'Z':
                cursor->Next();
                return;
            default:
                break;
        }
        if (IsDigit(c))
        {
            if (sizeSeen)
                return;
            if (precisionSeen)
            {
                spec.Precision = ReadDigitRun(cursor);
            }
            else if (!started && c == '0')
            {
                spec.Zero = 1;
                cursor->Next();
            }
            else
            {
                started = true;
                spec.Width = ReadDigitRun(cursor);
            }
            continue;
        }
        if (IsConversionLetter(c))
        {
            spec.Conversion = c;
            Convert(writer, &spec, context, arguments);
            cursor->Next();
        }
        return;
    }
}

// Copies the whole characters of a literal run that fit in front of the terminator.
template <CODESET_KIND Kind> void PutLiteralPrefix(FORMAT_WRITER* writer, const uint8_t* text, size_t run)
{
    const uint8_t* end = text + run;
    while (text < end)
    {
        int bytes = 0;
        PeekCode<Kind>(text, &bytes);
        if (!FormatPutRawChar(writer, text, bytes))
            return;
        text += bytes;
    }
}
// Writes the formatted text of a format in the output code set Kind.
template <CODESET_KIND Kind>
void WalkFormat(FORMAT_WRITER* writer, const uint8_t* format, const FORMAT_CONTEXT* context, va_list* args)
{
    FORMAT_CURSOR<Kind> cursor = {format, 0, 0};
    while (FormatHasRoom(writer))
    {
        size_t run = LiteralRunKind<Kind>(cursor.At);
        if (run > 0)
        {
            if (!FormatPutRaw(writer, cursor.At, static_cast<int64_t>(run)))
            {
                PutLiteralPrefix<Kind>(writer, cursor.At, run);
                return;
            }
            cursor.At += run;
            continue;
        }
        cursor.Load();
        uint32_t c = cursor.Code;
        if (c == 0)
            return;
        if (c == '%' && cursor.Ahead(1) != '%')
        {
            // Once a character has not fitted, nothing after it is written either: the output
            // stays a prefix of the full text.
            ReadSpecification(&cursor, writer, context, args);
            if (writer->Cut)
                return;
            continue; // an abandoned conversion hands its character back to the walk
        }
        cursor.Next();
        if (c == '%')
            cursor.Next(); // "%%" writes one '%'
        if (!FormatPutCode(writer, c))
            return;
    }
}
} // namespace

// ---- The formatter ----------------------------------------------------------------------------

int CsVFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
              int destinationUnits, const void* format, va_list arguments)
{
    int unitSize = GetCodeSetUnitSize(outputCodeSet);
    if (destination == nullptr || destinationUnits <= 0 || unitSize <= 0)
        return 0;

    FORMAT_WRITER writer = {};
    writer.Base = static_cast<uint8_t*>(destination);
    writer.Capacity = static_cast<int64_t>(destinationUnits) * unitSize;
    writer.CodeSet = outputCodeSet;
    writer.UnitSize = unitSize;
    writer.UnitShift = unitSize == 4 ? 2 : unitSize / 2;
    // A terminator is one zero unit in every code set; a provisional one goes in first.
    writer.TerminatorBytes = unitSize;
    std::memset(destination, 0, static_cast<size_t>(unitSize));
    if (format == nullptr)
        return -1;

    CODESET_KIND kind = GetCodeSetKind(outputCodeSet);
    writer.BigEndian = kind == CODESET_KIND_UTF16BE || kind == CODESET_KIND_UTF32BE;
    FORMAT_CONTEXT context = {wideCall, charCodeSet, wideCodeSet};
    va_list args;
    va_copy(args, arguments);
    DispatchKind(
        kind,
        [&]<CODESET_KIND Kind>()
        {
            WalkFormat<Kind>(&writer, static_cast<const uint8_t*>(format), &context, &args);
            return 0;
        },
        0);
    va_end(args);

    // The writer always leaves room for the terminator at Used.
    std::memset(writer.Base + writer.Used, 0, static_cast<size_t>(writer.TerminatorBytes));
    return static_cast<int>(writer.Used / unitSize);
}

int CsFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination, int units,
             const void* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result =
        CsVFormat(outputCodeSet, wideCall, charCodeSet, wideCodeSet, destination, units, format, arguments);
    va_end(arguments);
    return result;
}

// The caller must provide room for the whole result, since the limit passed on does not reflect
// the real buffer.
int CsVFormatNoLimit(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
                     const void* format, va_list arguments)
{
    return CsVFormat(outputCodeSet, wideCall, charCodeSet, wideCodeSet, destination, FORMAT_NO_LIMIT, format,
                     arguments);
}

int CsFormatNoLimit(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
                    const void* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = CsVFormat(outputCodeSet, wideCall, charCodeSet, wideCodeSet, destination, FORMAT_NO_LIMIT,
                           format, arguments);
    va_end(arguments);
    return result;
}

// The format is read in the output code set, here the internal one; the API code set is passed on
// for 8-bit character arguments.
int VFormatWide(char16_t* destination, int units, const char16_t* format, va_list arguments)
{
    int wideSet = GetInternalCodeSet();
    return CsVFormat(wideSet, 1, GetApiCodeSet(), wideSet, destination, units, format, arguments);
}

int FormatWide(char16_t* destination, int units, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = VFormatWide(destination, units, format, arguments);
    va_end(arguments);
    return result;
}

// Nothing here knows the size of the destination, so the caller must bound the result through the
// format and its arguments.
int FormatWideNoLimit(char16_t* destination, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = VFormatWide(destination, FORMAT_NO_LIMIT, format, arguments);
    va_end(arguments);
    return result;
}

// The counterpart of VFormatWide: format and output use the API code set and wideCall is 0, while
// wide arguments keep the internal set.
int VFormatApi(char* destination, int units, const char* format, va_list arguments)
{
    int apiSet = GetApiCodeSet();
    return CsVFormat(apiSet, 0, apiSet, GetInternalCodeSet(), destination, units, format, arguments);
}

int FormatApi(char* destination, int units, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = VFormatApi(destination, units, format, arguments);
    va_end(arguments);
    return result;
}
