// PlatformTestState.h - the values the test hooks of PlatformTest.h set, as the stand-ins read
// them, and the reset entry of each stand-in that keeps state of its own.
#pragma once

#include "Win32Types.h"

#include <atomic>

struct PLATFORM_TEST_STATE
{
    std::atomic<int64_t> ClockOffsetMilliseconds{0};
    std::atomic<bool> FastClock{false};
    std::atomic<int> DesktopBitsPerPixel{0}; // 0: the default
    std::atomic<UINT> OemCodePage{0};        // 0: the default
    std::atomic<UINT> AnsiCodePage{0};       // 0: the default
    std::atomic<bool> VersionSet{false};
    std::atomic<DWORD> VersionMajor{0}, VersionMinor{0}, VersionBuild{0}, VersionPlatform{0};
    std::atomic<bool> AnyFailPoint{false}; // lets the stand-ins skip the lookup on every call
};

PLATFORM_TEST_STATE& PlatformTestState();

// Reset entries of the stand-ins, called by PlatformTestResetAll.
void PlatformClockReset();
void PlatformDebugOutputReset();
void PlatformPathReset();
void PlatformGdiDesktopReset();
