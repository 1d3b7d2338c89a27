// VuChar.h - code sets: identifiers, per-character primitives, string conversion, unit-width
// string routines and the default code sets.
//
// Every string ends with one zero unit of its code set (1, 2 or 4 zero bytes). Text pointers are
// byte pointers and need no alignment. A character code is the character's bytes read big-endian
// for the table sets (932, 936, 949, 950, 1252, 32764) and the Unicode code point otherwise.
// An unsupported code set has unit width -1: decoding gives 0, encoding writes nothing, mapping
// gives 0 and the unit-width routines do nothing.
//
// Decoding never reads past a terminator: a lead byte, a high surrogate or a UTF-8 lead whose
// trail is the terminator counts as a character that cannot be decoded (code 0, byte count 0).
#pragma once

#include <cstddef>
#include <cstdint>

// The code-set ids are public: VuLib.h.
#include "VuLib.h"

#define CHARSET_DEFAULT 0
#define CHARSET_SHIFT_JIS 1
#define CHARSET_HANGUL 2
#define CHARSET_BIG5 3
#define CHARSET_GB2312 4
#define CHARSET_WINDOWS_1252 5
#define CHARSET_WESTERN_ALT 6
#define CHARSET_UTF8 7
#define CHARSET_COUNT 8

// The library-wide code-set state. All 0 until the defaults are chosen.
struct CODESET_STATE
{
    int ApiCodeSet;      // code set of the application's 8-bit strings
    int InternalCodeSet; // code set of the library's wide strings (always 1200 once chosen)
    int CurrentCharset;  // CHARSET_*, 0 = not chosen yet
};
extern CODESET_STATE g_CodeSets;

// Tables and defaults. BuildCodeTables builds the conversion tables once per process (safe to
// call from several threads; later calls return at once): 0, or -1 when a built-in table was
// damaged (that table then maps nothing). Readers of a default that is still 0 choose the
// defaults first.
int BuildCodeTables();
int CodeTablesBuilt();
int InitDefaultCodeSets();
int SetApiCodeSet(int codeSet); // -1 for an unsupported code set (nothing changes)
int GetApiCodeSet();
int GetInternalCodeSet();
int GetCurrentCharset();
int GetCharsetCodeSet(int charset);     // the code set of a CHARSET_* value; 0 for the default, -1 unknown
int GetCharsetFontCharset(int charset); // the platform font charset value; -1 unknown

// Per-character primitives.
int GetCodeSetUnitSize(int codeSet); // 1, 2 or 4; -1 unsupported
int GetCharByteCount(const void* text, int codeSet);
uint32_t DecodeChar(const void* text, int codeSet, int* byteCount);
int EncodeChar(uint32_t code, int codeSet, void* out);
int EncodeCharLimited(uint32_t code, int codeSet, void* out, int outBytes);
uint32_t ConvertCharCode(uint32_t code, int fromSet, int toSet);

// Strings. ConvertString returns the bytes written including the terminator, 0 when dstBytes
// cannot hold a terminator, -1 for a null source or when both sets are the same unsupported set.
// With a null dst it only counts, as if the buffer had dstBytes bytes.
int ConvertString(const void* src, int srcSet, void* dst, int dstBytes, int dstSet);
int CountChars(const void* text, int codeSet);
const void* AdvanceChars(const void* text, int codeSet, int n);
int DecodeToCodePoints(const void* text, int codeSet, uint32_t* out);

// Unit-width string routines. They work unit by unit (a unit is read in the set's byte order);
// sizes ending in Bytes are in bytes, counts n in units. The copies return dst.
void* CsStrCopy(int codeSet, void* dst, const void* src);
void* CsStrCopyBounded(int codeSet, void* dst, int dstBytes, const void* src);
void* CsStrCopyN(int codeSet, void* dst, const void* src, int n);
void* CsStrCopyNBounded(int codeSet, void* dst, int dstBytes, const void* src, int n);
void* CsStrAppend(int codeSet, void* dst, const void* src);
void* CsStrAppendBounded(int codeSet, void* dst, int dstBytes, const void* src);
int CsStrLength(int codeSet, const void* s);
int CsStrCompare(int codeSet, const void* a, const void* b);
int CsStrCompareNarrow(int codeSet, const void* s, const char* narrow);
int CsStrCompareN(int codeSet, const void* a, const void* b, int n);
void* CsStrFind(int codeSet, const void* haystack, const void* needle);
void* CsStrFindChar(int codeSet, const void* s, uint32_t code);
void* CsStrUpper(int codeSet, void* s);

// The same routines bound to the API code set (8-bit strings)...
char* ApiStrCopy(char* dst, const char* src);
char* ApiStrCopyBounded(char* dst, int dstBytes, const char* src);
char* ApiStrCopyN(char* dst, const char* src, int n);
char* ApiStrCopyNBounded(char* dst, int dstBytes, const char* src, int n);
char* ApiStrAppend(char* dst, const char* src);
char* ApiStrAppendBounded(char* dst, int dstBytes, const char* src);
int ApiStrLength(const char* s);
int ApiStrCompare(const char* a, const char* b);
int ApiStrCompareNarrow(const char* s, const char* narrow);
int ApiStrCompareN(const char* a, const char* b, int n);
char* ApiStrFind(const char* haystack, const char* needle);
char* ApiStrFindChar(const char* s, uint32_t code);
char* ApiStrUpper(char* s);

// ...and to the internal code set (the library's wide strings).
char16_t* WideStrCopy(char16_t* dst, const char16_t* src);
char16_t* WideStrCopyBounded(char16_t* dst, int dstBytes, const char16_t* src);
char16_t* WideStrCopyN(char16_t* dst, const char16_t* src, int n);
char16_t* WideStrCopyNBounded(char16_t* dst, int dstBytes, const char16_t* src, int n);
char16_t* WideStrAppend(char16_t* dst, const char16_t* src);
char16_t* WideStrAppendBounded(char16_t* dst, int dstBytes, const char16_t* src);
int WideStrLength(const char16_t* s);
int WideStrCompare(const char16_t* a, const char16_t* b);
int WideStrCompareNarrow(const char16_t* s, const char* narrow);
int WideStrCompareN(const char16_t* a, const char16_t* b, int n);
char16_t* WideStrFind(const char16_t* haystack, const char16_t* needle);
char16_t* WideStrFindChar(const char16_t* s, uint32_t code);
char16_t* WideStrUpper(char16_t* s);

// ==== 8-bit arguments of public functions =========================================================
// Every public function that takes an 8-bit string converts it from the API code set to the
// internal one with this helper, then calls its wide form:
//
//     int LoadThing(const char* name)
//     {
//         API_STRING_TO_WIDE(wideName, name);
//         if (wideName.Failed())
//             return -1;
//         return LoadThingW(wideName.Get());
//     }
//
// Strings of up to 496 units use the 1,024-byte buffer inside the helper (on the caller's stack);
// longer ones a tagged allocation charged to the caller's file and line, freed with the helper.
// A null argument stays null.
constexpr int API_STRING_STACK_BYTES = 1024;
constexpr int API_STRING_MARGIN_UNITS = 16;

class ApiStringToWide
{
public:
    ApiStringToWide(const char* text, const char* file, int line);
    ~ApiStringToWide();
    ApiStringToWide(const ApiStringToWide&) = delete;
    ApiStringToWide& operator=(const ApiStringToWide&) = delete;

    const char16_t* Get() const { return Text; } // null for a null argument or a failure
    bool Failed() const { return AllocationFailed; }
    bool OnHeap() const { return Heap != nullptr; }

private:
    char16_t Stack[API_STRING_STACK_BYTES / sizeof(char16_t)];
    char16_t* Heap = nullptr;
    const char16_t* Text = nullptr;
    bool AllocationFailed = false;
};
#define API_STRING_TO_WIDE(var, text) ApiStringToWide var((text), __FILE__, __LINE__)

// Text handed back to the application: the internal string converted into the caller's buffer of
// dstBytes bytes in the API code set. Returns ConvertString's result.
int WideToApiString(const char16_t* src, char* dst, int dstBytes);
