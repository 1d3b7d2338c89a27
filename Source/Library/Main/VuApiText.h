// VuApiText.h - the public wide strings (VU_WCHAR) seen as the library's own UTF-16 text and back.
//
// VU_WCHAR is wchar_t on Windows and char16_t elsewhere; both are 16-bit UTF-16 there, so a public
// string is read in place as char16_t: nothing is copied at the boundary.
#pragma once

#include "VuLib.h"

static_assert(sizeof(VU_WCHAR) == sizeof(char16_t), "VU_WCHAR must be a UTF-16 unit");
static_assert(alignof(VU_WCHAR) == alignof(char16_t), "VU_WCHAR must be a UTF-16 unit");

inline const char16_t* VuFromApi(const VU_WCHAR* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

inline char16_t* VuFromApi(VU_WCHAR* text)
{
    return reinterpret_cast<char16_t*>(text);
}

inline const VU_WCHAR* VuToApi(const char16_t* text)
{
    return reinterpret_cast<const VU_WCHAR*>(text);
}

inline VU_WCHAR* VuToApi(char16_t* text)
{
    return reinterpret_cast<VU_WCHAR*>(text);
}
