// VuFormat.cpp - the formatter's walk over the format and its bounded writer.
//
// The format is decoded into 32-bit codes first (a 4,096-byte stack array, or a tagged
// allocation for long formats), so every code set is walked the same way. Output goes through
// FORMAT_WRITER, which places each character only when a terminator still fits behind it.

#include "VuFormat.h"
#include "VuFormatInternal.h"

#include "VuChar.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
// Expands a printf-style format into a caller's buffer in a chosen code set. CsVFormat copies
// ordinary text and hands each specification to ReadSpecification, which gathers the options into
// a FORMAT_SPEC and lets Convert pick a helper. The helpers share one writer and one argument
// list, so arguments are consumed in format order. Once the writer sets Cut it refuses all further
// output, and the walk ends with a terminator behind the last whole character. The remaining entry
// points choose code sets or a limit and pass everything on to CsVFormat.
constexpr int kWorkArrayBytes = 4096;
constexpr int kWorkArrayMargin = 64;
constexpr int kMaxDigitRun = 1024;
constexpr int kLongestCharBytes = 8;

// The work array: the format decoded into codes with a terminating 0.
class CodeArray
{
public:
    CodeArray(const void* format, int codeSet)
    {
        // With no target the decoder only reports the bytes needed; the second call below does the
        // storing.
        int bytes = DecodeToCodePoints(format, codeSet, nullptr);
        if (bytes < 4)
        {
            Failed = true; // the size did not fit the count: far beyond anything allocatable
            return;
        }
        size_t needed = static_cast<size_t>(bytes) + kWorkArrayMargin;
        // The margin counts towards the size, so a decoded format of up to 4032 bytes, or 1008
        // codes, stays on the stack.
        if (needed <= sizeof Stack)
        {
            Codes = Stack;
        }
        else
        {
            Heap = static_cast<uint32_t*>(VU_ALLOC(needed));
            if (Heap == nullptr)
            {
                Failed = true;
                return;
            }
            Codes = Heap;
        }
        Codes[0] = 0;
        DecodeToCodePoints(format, codeSet, Codes);
    }
    ~CodeArray() { VU_FREE(Heap); }
    // Codes may point into the object's own Stack, and Heap is freed by the destructor, so a copy
    // would refer to the wrong array or free the block twice.
    CodeArray(const CodeArray&) = delete;
    CodeArray& operator=(const CodeArray&) = delete;

    const uint32_t* Get() const { return Codes; }
    bool FailedToAllocate() const { return Failed; }

private:
    uint32_t Stack[kWorkArrayBytes / 4];
    uint32_t Empty = 0;
    // Until storage is ready this points at a lone 0, so Get yields an empty format even after a
    // failure.
    uint32_t* Codes = &Empty;
    uint32_t* Heap = nullptr;
    bool Failed = false;
};

bool IsDigit(uint32_t code)
{
    return code >= '0' && code <= '9';
}

// At most kMaxDigitRun digits, in wrapping 32-bit arithmetic.
int ReadDigitRun(const uint32_t* codes, int* position)
{
    // Unsigned arithmetic keeps overflow defined: 4294967297 wraps to 1, and 4294967295 comes back
    // as -1, the value that also stands for an option not given.
    uint32_t value = 0;
    int count = 0;
    while (count < kMaxDigitRun && IsDigit(codes[*position]))
    {
        value = value * 10 + (codes[*position] - '0');
        ++*position;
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

enum class SpecEnd
{
    Converted, // a conversion or 'Z' was handled; the walk goes on after it
    Abandoned, // the character at the position is handled as ordinary text
};

// Reads the conversion after the '%' at codes[*position] and converts it. On return
// *position is the next character the walk handles.
SpecEnd ReadSpecification(const uint32_t* codes, int* position, FORMAT_WRITER* writer,
                          const FORMAT_CONTEXT* context, va_list* arguments)
{
    FORMAT_SPEC spec = {};
    // -1 marks a width or precision that was not given, as 0 is a valid value for both.
    spec.Width = -1;
    spec.Precision = -1;
    // These three enforce the order of the parts: started ends the flags, precisionSeen sends
    // numbers to the precision instead of the width, and sizeSeen bars further numbers.
    bool started = false;
    bool precisionSeen = false;
    bool sizeSeen = false;
    int i = *position + 1;
    for (;;)
    {
        uint32_t c = codes[i];
        switch (c)
        {
            case ' ':
            case '#':
            case '+':
            case '-':
                // A flag after the width ends the specification: "%5-d" converts nothing and
                // prints "-d".
                if (started)
                {
                    *position = i;
                    return SpecEnd::Abandoned;
                }
                if (c == ' ')
                    spec.Space = 1;
                else if (c == '#')
                    spec.Alternate = 1;
                else if (c == '+')
                    spec.Plus = 1;
                else
                    spec.Minus = 1;
                ++i;
                continue;
            case '*':
                // Arguments that an earlier '*' took are not given back when the specification is
                // abandoned.
                if (sizeSeen)
                {
                    *position = i;
                    return SpecEnd::Abandoned;
                }
                // The value is stored as it was passed, negative or not. A '*' does not set
                // started, so flags may still follow it.
                if (precisionSeen)
                    spec.Precision = va_arg(*arguments, int);
                else
                    spec.Width = va_arg(*arguments, int);
                ++i;
                continue;
            case '.':
                if (precisionSeen)
                {
                    *position = i;
                    return SpecEnd::Abandoned;
                }
                started = true;
                precisionSeen = true;
                // A '.' without digits means precision 0, so "%.f" differs from "%f", which keeps
                // -1.
                spec.Precision = 0;
                ++i;
                continue;
            case 'I':
            case 'h':
            case 'l':
            case 'w':
                started = true;
                // A size also closes the precision, so a '.' behind it abandons the specification:
                // "%l.3f" prints ".3f".
                precisionSeen = true;
                sizeSeen = true;
                if (c == 'I')
                {
                    // The second look ahead happens only when the first matched, so it cannot run
                    // past the terminating 0.
                    if (codes[i + 1] == '6' && codes[i + 2] == '4')
                    {
                        spec.Size = FORMAT_SIZE_64;
                        i += 3;
                    }
                    else if (codes[i + 1] == '3' && codes[i + 2] == '2')
                    {
                        spec.Size = FORMAT_SIZE_32;
                        i += 3;
                    }
                    else
                    {
                        // Only the 'I' is consumed here. In "%I6d" the '6' then follows a size, so
                        // the specification is abandoned and "6d" is printed.
                        spec.Size = FORMAT_SIZE_32;
                        ++i;
                    }
                }
                else if (c == 'h')
                {
                    spec.Size = FORMAT_SIZE_16;
                    ++i;
                }
                else if (c == 'l' && codes[i + 1] == 'l')
                {
                    spec.Size = FORMAT_SIZE_64;
                    i += 2;
                }
                else
                {
                    ++i; // 'l' and 'w' change nothing
                }
                continue;
            // Ends the specification with no output and no conversion argument read; the text
            // behind the letter goes on as usual.
            case 'Z':
                *position = i + 1;
                return SpecEnd::Converted;
            default:
                break;
        }
        if (IsDigit(c))
        {
            if (sizeSeen)
            {
                *position = i;
                return SpecEnd::Abandoned;
            }
            if (precisionSeen)
            {
                spec.Precision = ReadDigitRun(codes, &i);
            }
            else if (!started && c == '0')
            {
                // A leading 0 is a flag, not part of the width, and leaves started unset: "%05d"
                // sets Zero here and reads width 5 on the next turn, while "%10d" goes straight to
                // width 10.
                spec.Zero = 1;
                ++i;
            }
            else
            {
                started = true;
                spec.Width = ReadDigitRun(codes, &i);
            }
            continue;
        }
        if (IsConversionLetter(c))
        {
            spec.Conversion = c;
            Convert(writer, &spec, context, arguments);
            *position = i + 1;
            return SpecEnd::Converted;
        }
        *position = i;
        // This also catches the end of the format: a lone '%' at the end leaves the position on
        // the terminating 0, so the walk stops and prints nothing for it.
        return SpecEnd::Abandoned;
    }
}
} // namespace

// ---- The bounded writer -----------------------------------------------------------------------

bool FormatPutCode(FORMAT_WRITER* writer, uint32_t code)
{
    // Cut is never cleared here, so a shorter character cannot slip in after a longer one was
    // refused.
    if (writer->Cut)
        return false;
    // The limited encoder writes nothing when the character and a terminator would not both fit;
    // with room for the longest character (six bytes) the plain encoder does the same job faster.
    int64_t room = writer->Capacity - writer->Used - writer->TerminatorBytes;
    uint8_t* at = writer->Base + writer->Used;
    // With 10 bytes and a 2-byte terminator, the first character sees a room of 8 and takes the
    // plain encoder. Once 2 bytes are used the room is 6 and the limited encoder takes over.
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

// A count of zero or less writes nothing and succeeds, so callers can pass a computed padding
// length without checking it.
bool FormatPutRepeated(FORMAT_WRITER* writer, uint32_t code, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!FormatPutCode(writer, code))
            return false;
    return true;
}

bool FormatPutAscii(FORMAT_WRITER* writer, const char* text, int length)
{
    // The cast to uint8_t keeps a char above 127 from being sign-extended into a huge code.
    for (int i = 0; i < length; ++i)
        if (!FormatPutCode(writer, static_cast<uint8_t>(text[i])))
            return false;
    return true;
}

// Copies a character already encoded for the output, without conversion, and writes it whole or
// not at all.
bool FormatPutRawChar(FORMAT_WRITER* writer, const uint8_t* bytes, int byteCount)
{
    if (writer->Cut)
        return false;
    // With 3 bytes left and a 1-byte terminator, a 2-byte character fits and a 3-byte one sets
    // Cut.
    if (byteCount <= 0 || byteCount + writer->TerminatorBytes > writer->Capacity - writer->Used)
    {
        writer->Cut = 1;
        return false;
    }
    std::memcpy(writer->Base + writer->Used, bytes, static_cast<size_t>(byteCount));
    writer->Used += byteCount;
    return true;
}

// ---- The formatter ----------------------------------------------------------------------------

int CsVFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
              int destinationUnits, const void* format, va_list arguments)
{
    int unitSize = GetCodeSetUnitSize(outputCodeSet);
    if (destination == nullptr || destinationUnits <= 0 || unitSize <= 0)
        return 0;

    FORMAT_WRITER writer = {};
    writer.Base = static_cast<uint8_t*>(destination);
    // Widened before multiplying, so a very large unit count does not overflow. The writer counts
    // bytes throughout, and units return only in the result.
    writer.Capacity = static_cast<int64_t>(destinationUnits) * unitSize;
    writer.CodeSet = outputCodeSet;
    writer.UnitSize = unitSize;
    // The encoder takes an int limit, so the 64-bit capacity is clamped to 8 before it is
    // narrowed.
    int terminatorLimit = writer.Capacity < 8 ? static_cast<int>(writer.Capacity) : 8;

    if (format == nullptr)
    {
        EncodeCharLimited(0, outputCodeSet, destination, terminatorLimit);
        return -1;
    }
    // The whole format is decoded before the destination is first written, so a format stored in
    // the destination buffer is still read intact.
    CodeArray work(format, outputCodeSet);
    // This return leaves the destination untouched, without a terminator, unlike the one for a
    // null format.
    if (work.FailedToAllocate())
        return -1;
    // Writing the terminator first measures its size in this code set and shows whether the buffer
    // can hold even an empty result.
    writer.TerminatorBytes = EncodeCharLimited(0, outputCodeSet, destination, terminatorLimit);
    if (writer.TerminatorBytes <= 0)
        return 0;

    FORMAT_CONTEXT context = {wideCall, charCodeSet, wideCodeSet};
    va_list args;
    // A va_list parameter may have decayed to a pointer, so its address is not reliably a
    // va_list*. A local copy gives the helpers a proper one.
    va_copy(args, arguments);
    const uint32_t* codes = work.Get();
    int position = 0;
    while (codes[position] != 0 && FormatHasRoom(&writer))
    {
        uint32_t c = codes[position];
        if (c == '%' && codes[position + 1] == '%')
        {
            // Both signs are skipped, and c, still '%', is written once below.
            position += 2;
        }
        else if (c == '%')
        {
            // Once a character has not fitted, nothing after it is written either: the output
            // stays a prefix of the full text.
            ReadSpecification(codes, &position, &writer, &context, &args);
            if (writer.Cut)
                break;
            continue; // an abandoned specification hands its character back to the walk
        }
        else
        {
            ++position;
        }
        // The loop is left with break rather than return, so that va_end and the final terminator
        // are still reached.
        if (!FormatPutCode(&writer, c))
            break;
    }
    va_end(args);

    // The writer always leaves room for the terminator at Used.
    EncodeCharLimited(
        0, outputCodeSet, writer.Base + writer.Used,
        static_cast<int>(writer.Capacity - writer.Used < 8 ? writer.Capacity - writer.Used : 8));
    // Counts units written, without the terminator. A cut result gives the shortened length, not
    // the length the full text would have needed.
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
