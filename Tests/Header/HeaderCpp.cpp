// A C++11 application of the library that sees nothing but VuLib.h (built with -std=c++11
// -pedantic -Werror and only Include/ on the include path): the declarations are C functions, the
// wide type is the platform's UTF-16 unit, and VU_W literals pass straight to the W functions.

#include "VuLib.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#ifdef _WIN32
static_assert(std::is_same<VU_WCHAR, wchar_t>::value, "Windows strings are wchar_t");
#else
static_assert(std::is_same<VU_WCHAR, char16_t>::value, "library strings are char16_t");
#endif
static_assert(std::is_same<decltype(VU_W("a")), const VU_WCHAR (&)[2]>::value, "VU_W makes VU_WCHAR text");
static_assert(std::is_same<decltype(GetLastErrorText()), const VU_WCHAR*>::value,
              "text comes back as VU_WCHAR");
static_assert(std::is_same<decltype(&LogFormatW), int (*)(const VU_WCHAR*, ...)>::value,
              "variadic C function");
static_assert(std::is_same<decltype(GetDisplayMode(0, 0)), DISPLAY_MODE>::value, "records are typedef'd");

constexpr int VERSION_NUMBER = VULIB_VERSION_MAJOR * 10000 + VULIB_VERSION_MINOR * 100 + VULIB_VERSION_PATCH;
static_assert(VERSION_NUMBER >= 100, "the version macros are integer constants");

namespace
{
int g_Failures = 0;

void Check(bool condition, const char* what, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "HeaderCpp.cpp:%d: failed: %s\n", line, what);
    g_Failures++;
}
#define CHECK(condition) Check((condition), #condition, __LINE__)
} // namespace

int main()
{
    SetNoWindow(1);
    SetNoGraphics(1);
    SetNoSound(1);
    SetNoInput(1);
    CHECK(SetLogFileName(VU_W("HeaderCpp.log")) == 0);
    CHECK(StartLibrary() == 0);

    // U+1F600 from a VU_W literal: a surrogate pair, four bytes of UTF-8.
    const VU_WCHAR* smile = VU_W("\U0001F600");
    char utf8[8] = {};
    CHECK(ConvertString(smile, CODESET_UTF16LE, utf8, sizeof utf8, CODESET_UTF8) == 5);
    CHECK(std::strcmp(utf8, "\xF0\x9F\x98\x80") == 0);
    CHECK(CountChars(smile, CODESET_UTF16LE) == 1);

    CHECK(SetArchiveExtensionW(VU_W("PAK")) == 0);
    CHECK(SetArchiveExtensionW(nullptr) == 0);
    CHECK(LogWriteW(VU_W("C++ の一行\n")) == -1);

    // The project (and every package made from it) carries the header's version.
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d", VULIB_VERSION_MAJOR, VULIB_VERSION_MINOR,
                  VULIB_VERSION_PATCH);
    CHECK(std::strcmp(version, VU_PROJECT_VERSION) == 0);

    CHECK(EndLibrary() == 0);
    CHECK(IsLibraryStarted() == 0);
    return g_Failures == 0 ? 0 : 1;
}
