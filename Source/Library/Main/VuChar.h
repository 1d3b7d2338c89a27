// VuChar.h - code sets: identifiers, per-character primitives, string conversion, unit-width
// string routines and the default code sets.
#pragma once

#include <cstddef>
#include <cstdint>

#define CODESET_SHIFT_JIS 932
#define CODESET_GB2312 936
#define CODESET_UHC 949
#define CODESET_BIG5 950
#define CODESET_WINDOWS_1252 1252
#define CODESET_WESTERN_ALT 32764
#define CODESET_LATIN1 32765
#define CODESET_UTF16LE 1200
#define CODESET_UTF16BE 1201
#define CODESET_UTF32LE 32766
#define CODESET_UTF32BE 32767
#define CODESET_UTF8 65001

#define CHARSET_DEFAULT 0
#define CHARSET_SHIFT_JIS 1
#define CHARSET_HANGUL 2
#define CHARSET_BIG5 3
#define CHARSET_GB2312 4
#define CHARSET_WINDOWS_1252 5
#define CHARSET_WESTERN_ALT 6
#define CHARSET_UTF8 7

// Tables and defaults.
int BuildCodeTables();
int InitDefaultCodeSets();
int SetApiCodeSet(int codeSet);
int GetApiCodeSet();
int GetInternalCodeSet();
int GetCurrentCharset();

// Per-character primitives.
int GetCodeSetUnitSize(int codeSet);
int GetCharByteCount(const void* text, int codeSet);
uint32_t DecodeChar(const void* text, int codeSet, int* byteCount);
int EncodeChar(uint32_t code, int codeSet, void* out);
int EncodeCharLimited(uint32_t code, int codeSet, void* out, int outBytes);
uint32_t ConvertCharCode(uint32_t code, int fromSet, int toSet);

// Strings.
int ConvertString(const void* src, int srcSet, void* dst, int dstBytes, int dstSet);
int CountChars(const void* text, int codeSet);
const void* AdvanceChars(const void* text, int codeSet, int n);
int DecodeToCodePoints(const void* text, int codeSet, uint32_t* out);
