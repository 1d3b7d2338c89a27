// PlatformTestHooks.cpp - the test controls of the stand-in platform: system values, clock
// offset and fast mode, named failure points, and the reset of every stand-in.

#include "PlatformTest.h"
#include "PlatformModules.h"
#include "PlatformTestState.h"
#include "Win32Ole.h"

#include <cstring>
#include <mutex>

namespace
{
constexpr int MAX_FAIL_POINTS = 32;
constexpr size_t MAX_FAIL_POINT_NAME = 63;

struct FAIL_POINT
{
    char Name[MAX_FAIL_POINT_NAME + 1];
    int Remaining; // -1: every call
};

// The first Count entries are in use, in no particular order; what lies beyond them is stale. Lock
// guards the whole table.
struct FAIL_POINT_STATE
{
    std::mutex Lock;
    FAIL_POINT Points[MAX_FAIL_POINTS];
    int Count = 0;
};

FAIL_POINT_STATE& FailPoints()
{
    static FAIL_POINT_STATE state;
    return state;
}

// The caller holds the table's lock. The pointer returned goes stale with a removal, which may
// move another entry into its place.
FAIL_POINT* FindPoint(FAIL_POINT_STATE& state, const char* name)
{
    for (int i = 0; i < state.Count; i++)
        if (std::strcmp(state.Points[i].Name, name) == 0)
            return &state.Points[i];
    return nullptr;
}

// The last entry fills the gap, so the used part stays contiguous without shifting. The flag drops
// with the last point.
void RemovePoint(FAIL_POINT_STATE& state, FAIL_POINT* point)
{
    *point = state.Points[state.Count - 1];
    state.Count--;
    if (state.Count == 0)
        PlatformTestState().AnyFailPoint = false;
}
} // namespace

PLATFORM_TEST_STATE& PlatformTestState()
{
    static PLATFORM_TEST_STATE state;
    return state;
}

void PlatformTestSetClockOffset(int64_t milliseconds)
{
    PlatformTestState().ClockOffsetMilliseconds = milliseconds;
}

void PlatformTestSetFastClock(bool fast)
{
    PlatformTestState().FastClock = fast;
}

void PlatformTestSetDesktopBitsPerPixel(int bits)
{
    PlatformTestState().DesktopBitsPerPixel = bits;
}

void PlatformTestSetOemCodePage(UINT codePage)
{
    PlatformTestState().OemCodePage = codePage;
}

void PlatformTestSetAnsiCodePage(UINT codePage)
{
    PlatformTestState().AnsiCodePage = codePage;
}

void PlatformTestSetVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId)
{
    PLATFORM_TEST_STATE& state = PlatformTestState();
    state.VersionMajor = major;
    state.VersionMinor = minor;
    state.VersionBuild = build;
    state.VersionPlatform = platformId;
    state.VersionSet = major != 0 || minor != 0 || build != 0 || platformId != 0;
}

void PlatformTestFailPoint(const char* point, int count)
{
    // The length limit lets the name and its terminator fit the fixed buffer that strcpy fills
    // below.
    if (point == nullptr || std::strlen(point) > MAX_FAIL_POINT_NAME)
        return;
    FAIL_POINT_STATE& state = FailPoints();
    std::lock_guard<std::mutex> lock(state.Lock);
    FAIL_POINT* existing = FindPoint(state, point);
    if (count == 0)
    {
        if (existing)
            RemovePoint(state, existing);
        return;
    }
    if (existing == nullptr)
    {
        // A new name is silently dropped once all 32 slots are taken; points already in the table
        // can still be changed.
        if (state.Count == MAX_FAIL_POINTS)
            return;
        existing = &state.Points[state.Count++];
        std::strcpy(existing->Name, point);
    }
    existing->Remaining = count < 0 ? -1 : count;
    PlatformTestState().AnyFailPoint = true;
}

bool PlatformTestShouldFail(const char* point)
{
    if (!PlatformTestState().AnyFailPoint.load(std::memory_order_relaxed) || point == nullptr)
        return false;
    FAIL_POINT_STATE& state = FailPoints();
    std::lock_guard<std::mutex> lock(state.Lock);
    FAIL_POINT* existing = FindPoint(state, point);
    if (existing == nullptr)
        return false;
    // A count of 2 fails two calls: the first leaves 1, the second reaches 0 and removes the
    // point, and the third finds nothing. The value -1 is not above 0, so it is not counted down.
    if (existing->Remaining > 0 && --existing->Remaining == 0)
        RemovePoint(state, existing);
    return true;
}

void PlatformTestClearFailPoints()
{
    FAIL_POINT_STATE& state = FailPoints();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Count = 0;
    PlatformTestState().AnyFailPoint = false;
}

void PlatformTestResetAll()
{
    PlatformTestSetClockOffset(0);
    PlatformTestSetFastClock(false);
    PlatformClockReset();
    PlatformTestSetDesktopBitsPerPixel(0);
    PlatformTestSetOemCodePage(0);
    PlatformTestSetAnsiCodePage(0);
    PlatformTestSetVersion(0, 0, 0, 0);
    PlatformTestClearFailPoints();
    PlatformTestCaptureDebugOutput(false);
    PlatformDebugOutputReset();
    PlatformPathReset();
    PlatformGdiDesktopReset();
    PlatformModulesReset();
    PlatformComReset();
}
