// VuFormat.h - the library's printf-style formatter, working in any code set.
//
// The format is read and the result written in one code set; character and string arguments are
// converted from their own code set. The destination is never written past: output that does not
// fit is cut at a character boundary and always terminated. Results count units of the output
// code set (bytes for 8-bit sets and UTF-8), without the terminator; 0 when the destination cannot
// hold a terminator, -1 when the format is null (the destination then holds an empty string).
// Formatting allocates only for string arguments in another code set that convert to more than
// 512 bytes.
//
// Number output follows the conventions of the platform's C runtime: three-digit exponents
// ("1.5e+003"), "1.#INF00"-style special values, ties not rounded up ("%.1f" of 0.25 is "0.2").
// Every argument is read with its conversion's real type: int for 'c', 'C' and integers without
// a 64-bit size, long long for "ll"/"I64", double for floats, a pointer for 's', 'S' and 'p'.
#pragma once

#include <cstdarg>
#include <cstdint>

// Units of the destination of the unbounded forms.
#define FORMAT_NO_LIMIT 0x7FFFFFFF

// wideCall selects the code sets of the character and string arguments: in a narrow call 'c'
// and 's' are in charCodeSet and 'C' and 'S' in wideCodeSet; in a wide call the other way round.
int CsVFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
              int destinationUnits, const void* format, va_list arguments);
int CsFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination, int units,
             const void* format, ...);
int CsVFormatNoLimit(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
                     const void* format, va_list arguments);
int CsFormatNoLimit(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
                    const void* format, ...);

// Output in the wide (internal) code set, a wide call.
int VFormatWide(char16_t* destination, int units, const char16_t* format, va_list arguments);
int FormatWide(char16_t* destination, int units, const char16_t* format, ...);
int FormatWideNoLimit(char16_t* destination, const char16_t* format, ...);

// Output in the API (8-bit) code set, a narrow call.
int VFormatApi(char* destination, int units, const char* format, va_list arguments);
int FormatApi(char* destination, int units, const char* format, ...);

// Writes value in base 2 to 36 ('-' first when negative, lower-case letters above 9) and a
// terminator; the destination must hold 34 units. Returns destination, or null for a base
// outside 2-36 (then only the terminator is written).
void* CsIntToString(int codeSet, int value, void* destination, int base);
char16_t* IntToStringWide(int value, char16_t* destination, int base);

// The first run of decimal digits in text, negated when a '-' comes right before it; 0 for a
// null text or when there is no digit. Long runs wrap modulo 2^32 instead of overflowing.
int CsStringToInt(int codeSet, const void* text);
