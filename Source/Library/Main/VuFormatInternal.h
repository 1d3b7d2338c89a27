// VuFormatInternal.h - the pieces the formatter's files share: the bounded writer, the parsed
// conversion specification and the digit texts of floating-point values.
#pragma once

#include <cstdarg>
#include <cstdint>

// The destination as the formatter fills it. Every character is written only when it and a
// terminator still fit, so the terminator can always be placed at Used.
struct FORMAT_WRITER
{
    uint8_t* Base;
    int64_t Capacity; // bytes
    int64_t Used;     // bytes
    int TerminatorBytes;
    int CodeSet;
    int UnitSize;
    int UnitShift; // log2 of UnitSize
    int BigEndian; // byte order of the units of 2 and 4 bytes
    int Cut;       // a character did not fit: nothing more is written, so the output stays a prefix
};

// Encodes code at the current position. False (and Cut set) when it cannot be represented or
// does not fit together with a terminator, or when the output was cut already.
bool FormatPutCode(FORMAT_WRITER* writer, uint32_t code);
// Writes count copies of code; false once one does not fit.
bool FormatPutRepeated(FORMAT_WRITER* writer, uint32_t code, int64_t count);
// Writes ASCII text, as much of it as fits.
bool FormatPutAscii(FORMAT_WRITER* writer, const char* text, int64_t length);
// Copies one character that is already in the output code set.
bool FormatPutRawChar(FORMAT_WRITER* writer, const uint8_t* bytes, int byteCount);
// Copies whole characters already in the output code set when they all fit with a terminator;
// otherwise writes nothing and returns false without cutting, so the caller can place as many
// characters as fit one by one.
bool FormatPutRaw(FORMAT_WRITER* writer, const uint8_t* bytes, int64_t byteCount);
// Whole units left in front of the terminator.
inline int64_t FormatUnitsLeft(const FORMAT_WRITER* writer)
{
    return (writer->Capacity - writer->Used - writer->TerminatorBytes) >> writer->UnitShift;
}
// True while more than a terminator's worth of space is left.
inline bool FormatHasRoom(const FORMAT_WRITER* writer)
{
    return writer->Capacity - writer->Used > writer->TerminatorBytes;
}

enum FORMAT_SIZE
{
    FORMAT_SIZE_DEFAULT,
    FORMAT_SIZE_16,
    FORMAT_SIZE_32,
    FORMAT_SIZE_64,
};

struct FORMAT_SPEC
{
    int Alternate;
    int Zero;
    int Minus;
    int Plus;
    int Space;
    int Width;     // -1: none
    int Precision; // negative: none
    FORMAT_SIZE Size;
    uint32_t Conversion;
};

// The code sets a conversion needs besides the output's.
struct FORMAT_CONTEXT
{
    int WideCall;
    int CharCodeSet;
    int WideCodeSet;
};

// Conversions; each reads its argument and writes through the writer.
void FormatCharacter(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context,
                     va_list* arguments);
void FormatString(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, const FORMAT_CONTEXT* context,
                  va_list* arguments);
void FormatInteger(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, va_list* arguments);
void FormatFloat(FORMAT_WRITER* writer, const FORMAT_SPEC* spec, va_list* arguments);

// The digit text of a floating-point conversion: Head, then ZeroCount '0's, then Tail. Long
// precisions only lengthen the run of zeros past the value's exact decimal expansion (at most
// 1,074 fraction digits), so Head never grows with the precision.
#define FLOAT_HEAD_BYTES 1280
#define FLOAT_TAIL_BYTES 16
struct FLOAT_TEXT
{
    char Head[FLOAT_HEAD_BYTES];
    int HeadLength;
    int64_t ZeroCount;
    char Tail[FLOAT_TAIL_BYTES];
    int TailLength;
    int Negative;
};

// conversion is one of e E f g G a A; precision negative when none was given.
void BuildFloatText(double value, uint32_t conversion, int precision, int alternate, FLOAT_TEXT* text);

// The exact decimal expansion of a finite, non-negative double: its integer digits, then its
// fraction digits one at a time (a binary fraction of s bits has exactly s decimal digits).
#define DECIMAL_INT_DIGITS 320
#define DECIMAL_FRACTION_WORDS 36
struct EXACT_DECIMAL
{
    char IntDigits[DECIMAL_INT_DIGITS];        // '0'-'9', no leading zeros
    int IntCount;                              // 0 when the integer part is zero
    uint32_t Fraction[DECIMAL_FRACTION_WORDS]; // numerator over 2^FractionBits
    int FractionWords;
    int FractionBits;
    int FractionZero;
    char Pending[9];
    int PendingPosition;
    int PendingCount;
};

void ExactDecimalInit(EXACT_DECIMAL* decimal, double magnitude);
// The next fraction digit, '0'-'9'; '0' for ever once the expansion has ended.
char ExactDecimalNextFractionDigit(EXACT_DECIMAL* decimal);
bool ExactDecimalFractionRestIsZero(const EXACT_DECIMAL* decimal);
