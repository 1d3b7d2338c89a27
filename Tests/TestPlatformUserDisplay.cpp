// The display stand-in: monitors from a script and from SDL, devices, modes, and the simulated
// display change (what it reports afterwards, scripted refusals, the reset with a null mode).

#include "PlatformGdiDesktop.h"
#include "PlatformModules.h"
#include "PlatformUserTest.h"
#include "Win32.h"

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// This runs during static initialization, before any test body, so SDL finds the dummy driver when
// its video starts and needs no real screen. The third argument replaces a value already set, and
// the result is kept so that SetUp can check it.
const int g_Driver = setenv("SDL_VIDEODRIVER", "dummy", 1);

// The order matters: the tests expect the 8-bit mode at index 0 and the 144 Hz mode at index 4.
// The first monitor takes all five entries, the second only the first two.
const PLATFORM_TEST_DISPLAY_MODE g_Modes[] = {
    {640, 480, 8, 60}, {640, 480, 16, 60}, {640, 480, 32, 60}, {1920, 1080, 32, 60}, {1920, 1080, 32, 144},
};

class UserDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_Driver, 0);
        PlatformUserTestReset();
        // The second monitor starts where the first ends and is 3200 - 1920 = 1280 wide. Its work
        // area is left empty on purpose, so that a test can see the monitor rectangle used
        // instead.
        PLATFORM_TEST_MONITOR monitors[] = {
            {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 32, 60, g_Modes, 5},
            {{1920, 0, 3200, 1024}, {}, 16, 75, g_Modes, 2},
        };
        PlatformUserTestSetMonitors(monitors, 2);
    }
    void TearDown() override { PlatformUserTestReset(); }
};

// The callbacks are plain functions and the tests pass 0 as their LPARAM, so the rectangles are
// gathered here. Clear it before each enumeration, or the counts add up.
std::vector<RECT> g_Enumerated;
BOOL CALLBACK Collect(HMONITOR, HDC, LPRECT rect, LPARAM)
{
    g_Enumerated.push_back(*rect);
    return TRUE;
}

// Returning FALSE ends the enumeration, so with two monitors set up just one rectangle is stored.
BOOL CALLBACK StopAtFirst(HMONITOR, HDC, LPRECT rect, LPARAM)
{
    g_Enumerated.push_back(*rect);
    return FALSE;
}

TEST_F(UserDisplay, MonitorsAreEnumeratedInOrderWithTheirInfo)
{
    g_Enumerated.clear();
    ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, Collect, 0));
    ASSERT_EQ(g_Enumerated.size(), 2u);
    EXPECT_EQ(g_Enumerated[1].left, 1920);
    EXPECT_EQ(g_Enumerated[1].right, 3200);
    g_Enumerated.clear();
    EnumDisplayMonitors(nullptr, nullptr, StopAtFirst, 0);
    EXPECT_EQ(g_Enumerated.size(), 1u);

    // Column 2000 lies in the second monitor's range of 1920 to 3200, while the point (5, 5) used
    // further down falls on the first.
    HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(second, nullptr);
    MONITORINFOEXW info{};
    // The size tells the call which structure it was given. Only the larger MONITORINFOEXW has
    // room for the device name.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(second, reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY2");
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.rcWork.bottom, 1024); // no work area given: the monitor
    MONITORINFO plain{};
    plain.cbSize = sizeof(plain);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{5, 5}, MONITOR_DEFAULTTONULL), &plain));
    EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(plain.rcWork.bottom, 1040);

    // A size too small for MONITORINFO has to fail even with a valid monitor. The full size is put
    // back afterwards, so the next failure can only come from the invented handle.
    plain.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoW(second, &plain));
    plain.cbSize = sizeof(plain);
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(uintptr_t{0x1234}), &plain));
    // The same point outside both monitors gives null or a monitor, depending only on the flag.
    EXPECT_EQ(MonitorFromPoint(POINT{-500, -500}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_NE(MonitorFromPoint(POINT{-500, -500}, MONITOR_DEFAULTTONEAREST), nullptr);
}

TEST_F(UserDisplay, DevicesAndModesMatchTheMonitors)
{
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 0, &device, 0));
    EXPECT_EQ(std::u16string(device.DeviceName), u"\\\\.\\DISPLAY1");
    EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE, 0u);
    ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 1, &device, 0));
    // Two monitors give the device indexes 0 and 1, so index 2 is the end of the list.
    EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 2, &device, 0));
    device.cb = 8;
    EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 0, &device, 0));

    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    std::vector<PLATFORM_TEST_DISPLAY_MODE> listed;
    // The mode index grows until the call returns FALSE past the last mode, which is how a caller
    // learns the length of the list.
    for (DWORD i = 0; EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", i, &mode); i++)
        listed.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                          static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)});
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].Bits, 8); // the list is as the device reports it; filtering is the caller's
    EXPECT_EQ(listed[4].Refresh, 144);
    // With no device name the answer is for the first monitor, and its current mode is the
    // scripted desktop size and depth, not an entry picked from the mode list.
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", 0, &mode));
    mode.dmSize = 20;
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 0, &mode));
}

// Builds a mode request in which dmFields names the members that count. A refresh of 0 leaves
// DM_DISPLAYFREQUENCY out, so the request does not ask for any particular rate.
DEVMODEA Request(DWORD width, DWORD height, DWORD bits, DWORD refresh)
{
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | (refresh ? DM_DISPLAYFREQUENCY : 0u);
    mode.dmBitsPerPel = bits;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmDisplayFrequency = refresh;
    return mode;
}

// Each entry holds the wParam, which is the new depth, and the lParam, which packs the width in
// the low word and the height in the high word.
std::vector<std::pair<WPARAM, LPARAM>> g_DisplayChanges;
LRESULT CALLBACK Listener(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE)
        g_DisplayChanges.push_back({wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(UserDisplay, ASimulatedChangeIsReportedUntilTheNullReset)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = Listener;
    windowClass.lpszClassName = u"TestPlatformUserDisplay";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, u"", WS_POPUP, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    g_DisplayChanges.clear();
    // Recording starts after the window exists, so the count checked at the end covers just the
    // two display changes. The device context calls in between are expected to add no entries.
    PlatformUserTestRecord(true);

    DEVMODEA mode = Request(640, 480, 16, 0);
    ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    PLATFORM_TEST_DISPLAY_MODE now{};
    ASSERT_TRUE(PlatformUserTestSimulatedMode(&now));
    EXPECT_EQ(now.Width, 640);
    EXPECT_EQ(now.Bits, 16);
    // The simulated mode also replaces the scripted work area: its bottom becomes 480, not the
    // desktop's 1040.
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
    EXPECT_EQ(info.rcMonitor.right, 640);
    EXPECT_EQ(info.rcWork.bottom, 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 640);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    // The request named no rate. 60 is both the desktop's rate and that of the listed 640 x 480
    // mode at 16 bits.
    EXPECT_EQ(GetDeviceCaps(dc, VREFRESH), 60);
    DeleteDC(dc);
    EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), HORZRES), 640);
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
    EXPECT_EQ(current.dmPelsHeight, 480u);
    // The registry settings stay those of the desktop while a simulated mode is active, so the
    // height is still 1080 here.
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_REGISTRY_SETTINGS, &current));
    EXPECT_EQ(current.dmPelsHeight, 1080u);
    ASSERT_EQ(g_DisplayChanges.size(), 1u);
    EXPECT_EQ(g_DisplayChanges[0].first, 16u);
    EXPECT_EQ(g_DisplayChanges[0].second, MAKELPARAM(640, 480));

    ASSERT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    // A null pointer asks only whether a simulated mode is active.
    EXPECT_FALSE(PlatformUserTestSimulatedMode(nullptr));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    // The reset is announced to the window too, which makes the second message.
    EXPECT_EQ(g_DisplayChanges.size(), 2u);

    ASSERT_EQ(PlatformUserTestRecordedCount(), 2);
    PLATFORM_RECORDED_CALL call;
    ASSERT_TRUE(PlatformUserTestRecordedCall(0, &call));
    EXPECT_EQ(call.Kind, PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS);
    EXPECT_EQ(call.X, 640);
    EXPECT_EQ(call.Bits, 16u);
    EXPECT_EQ(call.Fields, DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT);
    EXPECT_EQ(call.Flags, CDS_FULLSCREEN);
    ASSERT_TRUE(PlatformUserTestRecordedCall(1, &call));
    // A reset has no mode structure, so it is recorded with no fields set.
    EXPECT_EQ(call.Fields, 0u);
    DestroyWindow(window);
}

TEST_F(UserDisplay, ScriptedRefusalsAndBadRequestsChangeNothing)
{
    // The second argument limits the refusal to one call. The first request fails and leaves no
    // simulated mode, and the next one is answered normally.
    PlatformUserTestScriptDisplayChange(DISP_CHANGE_FAILED, 1);
    DEVMODEA mode = Request(640, 480, 32, 75);
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_FAILED);
    EXPECT_FALSE(PlatformUserTestSimulatedMode(nullptr));
    // The retry without the refresh rate is answered normally.
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_TRUE(PlatformUserTestSimulatedMode(nullptr));

    // Each entry spoils one property of a request, and the name is printed if that entry is not
    // refused.
    struct BAD
    {
        const char* Name;
        DEVMODEA Mode;
    } bad[] = {
        {"NoWidth", Request(0, 480, 32, 0)},
        {"HugeWidth", Request(0x7FFFFFFF, 480, 32, 0)},
        {"OddDepth", Request(640, 480, 13, 0)},
        {"ShortStructure",
         []
         {
             DEVMODEA m = Request(800, 600, 32, 0);
             m.dmSize = 40;
             return m;
         }()},
    };
    for (BAD& b : bad)
        EXPECT_EQ(ChangeDisplaySettingsA(&b.Mode, 0), DISP_CHANGE_BADMODE) << b.Name;
    PLATFORM_TEST_DISPLAY_MODE now{};
    PlatformUserTestSimulatedMode(&now);
    // The 640 x 480 mode accepted before the loop has to survive all the refused requests.
    EXPECT_EQ(now.Width, 640);

    // A test change is checked but not made.
    DEVMODEA test = Request(800, 600, 16, 0);
    EXPECT_EQ(ChangeDisplaySettingsA(&test, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    PlatformUserTestSimulatedMode(&now);
    EXPECT_EQ(now.Width, 640);

    // The second monitor by its device name.
    DEVMODEW wide{};
    wide.dmSize = sizeof(wide);
    // Only the size is requested, so the depth and the rate are left unnamed.
    wide.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    wide.dmPelsWidth = 1024;
    wide.dmPelsHeight = 768;
    EXPECT_EQ(ChangeDisplaySettingsExW(u"\\\\.\\DISPLAY2", &wide, nullptr, 0, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    // The first monitor is still simulated at 640 wide, but the second keeps its left edge at
    // 1920. The virtual screen therefore runs from 0 to 1920 + 1024 = 2944.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920 + 1024);
    // An unknown device is a bad parameter, unlike the bad modes above, although the mode itself
    // was just accepted for the second monitor.
    EXPECT_EQ(ChangeDisplaySettingsExW(u"\\\\.\\DISPLAY7", &wide, nullptr, 0, nullptr), DISP_CHANGE_BADPARAM);
}

TEST_F(UserDisplay, SdlDisplaysReportBytesPerPixelTimesEight)
{
    // An empty script removes the monitors made by SetUp, so that the displays come from SDL.
    PlatformUserTestSetMonitors(nullptr, 0);
    ASSERT_TRUE(PlatformSdlVideoStarted());
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    // The trap: SDL's own bits-per-pixel says 24 for XRGB.
    EXPECT_EQ(SDL_BITSPERPIXEL(desktop.format), 24u);
    HDC dc = CreateDCW(nullptr, u"\\\\.\\DISPLAY1", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    // An XRGB pixel has 24 bits of colour but takes 4 bytes, and 4 * 8 = 32 is the depth expected
    // here.
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), desktop.w);
    EXPECT_EQ(GetDeviceCaps(dc, DESKTOPVERTRES), desktop.h);
    DeleteDC(dc);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), SDL_GetNumVideoDisplays());
    EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), HORZRES), desktop.w);
    // Every size SDL lists is there at 16 and at 32 bits.
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    bool sixteen = false, thirtyTwo = false;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); i++)
    {
        sixteen = sixteen || mode.dmBitsPerPel == 16;
        thirtyTwo = thirtyTwo || mode.dmBitsPerPel == 32;
    }
    EXPECT_TRUE(sixteen && thirtyTwo);
}

TEST_F(UserDisplay, User32IsAModuleWithTheEntriesTheLibraryFetches)
{
    HMODULE module = LoadLibraryW(u"User32.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"WINNLSEnableIME", "UpdateLayeredWindow", "CreateWindowExW", "EnumDisplayDevicesW",
          "ShutdownBlockReasonCreate", "ShutdownBlockReasonDestroy", "SetTimer", "CloseTouchInputHandle",
          "GetTouchInputInfo", "IsTouchWindow", "RegisterTouchWindow", "UnregisterTouchWindow"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    // The module has to hand out the very function the program links to, so that calls by either
    // route reach the same code.
    EXPECT_EQ(GetProcAddress(module, "CreateWindowExW"), reinterpret_cast<FARPROC>(&CreateWindowExW));
    FreeLibrary(module);
}
} // namespace
