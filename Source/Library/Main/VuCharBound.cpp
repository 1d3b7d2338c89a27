// VuCharBound.cpp - the unit-width string routines bound to the API code set (8-bit strings of
// the application) and to the internal code set (the library's wide strings).

#include "VuChar.h"

namespace
{
// Gives the unit-width string routines typed entry points, so callers pass char or char16_t
// pointers and no code-set id. Each wrapper asks for its code set, hands its arguments on
// unchanged and casts the untyped result back. The Api functions use the application's set and the
// Wide functions the library's internal one. Nothing is cached here: the set is fetched again on
// every call, so strings made under one API code set must not be handled after switching to
// another.
inline int Api()
{
    return GetApiCodeSet();
}

inline int Internal()
{
    return GetInternalCodeSet();
}
} // namespace

// ---- API code set ---------------------------------------------------------------------------------
char* ApiStrCopy(char* dst, const char* src)
{
    return static_cast<char*>(CsStrCopy(Api(), dst, src));
}

// dstBytes is the size of the whole buffer in bytes, whatever the unit width of the API code set.
char* ApiStrCopyBounded(char* dst, int dstBytes, const char* src)
{
    return static_cast<char*>(CsStrCopyBounded(Api(), dst, dstBytes, src));
}

// n counts units, not characters: in set 932 a two-byte character uses up two of them.
char* ApiStrCopyN(char* dst, const char* src, int n)
{
    return static_cast<char*>(CsStrCopyN(Api(), dst, src, n));
}

char* ApiStrCopyNBounded(char* dst, int dstBytes, const char* src, int n)
{
    return static_cast<char*>(CsStrCopyNBounded(Api(), dst, dstBytes, src, n));
}

char* ApiStrAppend(char* dst, const char* src)
{
    return static_cast<char*>(CsStrAppend(Api(), dst, src));
}

char* ApiStrAppendBounded(char* dst, int dstBytes, const char* src)
{
    return static_cast<char*>(CsStrAppendBounded(Api(), dst, dstBytes, src));
}

// Gives units; CountChars gives characters. One two-byte character in set 932 has length 2 here
// and count 1 there.
int ApiStrLength(const char* s)
{
    return CsStrLength(Api(), s);
}

int ApiStrCompare(const char* a, const char* b)
{
    return CsStrCompare(Api(), a, b);
}

int ApiStrCompareNarrow(const char* s, const char* narrow)
{
    return CsStrCompareNarrow(Api(), s, narrow);
}

int ApiStrCompareN(const char* a, const char* b, int n)
{
    return CsStrCompareN(Api(), a, b, n);
}

char* ApiStrFind(const char* haystack, const char* needle)
{
    return static_cast<char*>(CsStrFind(Api(), haystack, needle));
}

char* ApiStrFindChar(const char* s, uint32_t code)
{
    return static_cast<char*>(CsStrFindChar(Api(), s, code));
}

char* ApiStrUpper(char* s)
{
    return static_cast<char*>(CsStrUpper(Api(), s));
}

// ---- Internal code set ----------------------------------------------------------------------------
char16_t* WideStrCopy(char16_t* dst, const char16_t* src)
{
    return static_cast<char16_t*>(CsStrCopy(Internal(), dst, src));
}

// The size is in bytes although the pointers are char16_t: for a buffer of 32 units pass 64, which
// is what sizeof gives for an array.
char16_t* WideStrCopyBounded(char16_t* dst, int dstBytes, const char16_t* src)
{
    return static_cast<char16_t*>(CsStrCopyBounded(Internal(), dst, dstBytes, src));
}

// Here n counts 16-bit units, so a character above U+FFFF takes two and a limit can fall between
// its surrogates.
char16_t* WideStrCopyN(char16_t* dst, const char16_t* src, int n)
{
    return static_cast<char16_t*>(CsStrCopyN(Internal(), dst, src, n));
}

char16_t* WideStrCopyNBounded(char16_t* dst, int dstBytes, const char16_t* src, int n)
{
    return static_cast<char16_t*>(CsStrCopyNBounded(Internal(), dst, dstBytes, src, n));
}

char16_t* WideStrAppend(char16_t* dst, const char16_t* src)
{
    return static_cast<char16_t*>(CsStrAppend(Internal(), dst, src));
}

char16_t* WideStrAppendBounded(char16_t* dst, int dstBytes, const char16_t* src)
{
    return static_cast<char16_t*>(CsStrAppendBounded(Internal(), dst, dstBytes, src));
}

int WideStrLength(const char16_t* s)
{
    return CsStrLength(Internal(), s);
}

int WideStrCompare(const char16_t* a, const char16_t* b)
{
    return CsStrCompare(Internal(), a, b);
}

// Only s is in the internal code set; narrow stays an 8-bit string, so a plain literal can be
// compared without converting it first.
int WideStrCompareNarrow(const char16_t* s, const char* narrow)
{
    return CsStrCompareNarrow(Internal(), s, narrow);
}

int WideStrCompareN(const char16_t* a, const char16_t* b, int n)
{
    return CsStrCompareN(Internal(), a, b, n);
}

char16_t* WideStrFind(const char16_t* haystack, const char16_t* needle)
{
    return static_cast<char16_t*>(CsStrFind(Internal(), haystack, needle));
}

char16_t* WideStrFindChar(const char16_t* s, uint32_t code)
{
    return static_cast<char16_t*>(CsStrFindChar(Internal(), s, code));
}

char16_t* WideStrUpper(char16_t* s)
{
    return static_cast<char16_t*>(CsStrUpper(Internal(), s));
}
