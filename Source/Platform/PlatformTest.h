// PlatformTest.h - hooks of the platform layer for tests. The library never reads these; they
// change what the stand-in platform answers.
#pragma once

#include "Win32Types.h"

// Clocks: an offset (milliseconds) added to timeGetTime and the performance counter, to reach
// the 31-bit wrap; and a fast mode in which every timeGetTime call moves the clock on by 1 ms,
// so start-up's 100 ms processor-speed wait and timer test finish at once.
void PlatformTestSetClockOffset(int64_t milliseconds);
void PlatformTestSetFastClock(bool fast);

// System values the stand-ins report.
void PlatformTestSetDesktopBitsPerPixel(int bits); // 0 restores the default (32)
void PlatformTestSetOemCodePage(UINT codePage);    // 0 restores the default (932)
void PlatformTestSetAnsiCodePage(UINT codePage);   // 0 restores the default (932)
void PlatformTestSetVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId); // 0,0,0,0 = default

// Named failure points a stand-in consults ("CreateThread", "CreateEventW", "CreateFileW",
// "VirtualAlloc", "CoInitializeEx", "CoCreateInstance", ...). A point fails its next `count`
// calls (-1: every call until cleared; 0 clears it).
void PlatformTestFailPoint(const char* point, int count);
bool PlatformTestShouldFail(const char* point);
void PlatformTestClearFailPoints();

// Lines passed to OutputDebugStringW, kept for tests (UTF-8). The text stays valid until the next
// OutputDebugStringW or reset.
void PlatformTestCaptureDebugOutput(bool capture);
const char* PlatformTestDebugOutput();

// Restores every default above, the drive mappings of PlatformPath.h, the desktop metrics, the
// modules of PlatformModules.h and the COM class registry.
void PlatformTestResetAll();
