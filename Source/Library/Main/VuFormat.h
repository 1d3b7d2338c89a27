// VuFormat.h - the library's printf-style formatter, working in any code set.
#pragma once

#include <cstdarg>
#include <cstdint>

int CsVFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination,
              int destinationUnits, const void* format, va_list arguments);
int CsFormat(int outputCodeSet, int wideCall, int charCodeSet, int wideCodeSet, void* destination, int units,
             const void* format, ...);
int VFormatWide(char16_t* destination, int units, const char16_t* format, va_list arguments);
int FormatWide(char16_t* destination, int units, const char16_t* format, ...);
int VFormatApi(char* destination, int units, const char* format, va_list arguments);
int FormatApi(char* destination, int units, const char* format, ...);
