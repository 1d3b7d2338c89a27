// Monitors and display modes from a scripted display: the lists keep only modes above 15 bits,
// queries outside them answer -1, a monitor attached between the two enumerations is not
// written past the list, the target monitor gives the placement rectangles, and the full-screen
// mode change refuses unsupported depths, drops a refused refresh rate and reports a refusal.

#include "PlatformModules.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "VuDisplayModes.h"
#include "VuLibrary.h"
#include "VuPlatformFunctions.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// A namespace-scope initialiser runs before main, so the dummy driver is named in the environment
// before a test can start video. The final 1 overwrites an inherited value. SetUp asserts the
// result, so a failed setenv stops the tests instead of letting them use a real display.
const bool g_DummyVideo = setenv("SDL_VIDEODRIVER", "dummy", 1) == 0;

// Entries 1, 3 and 4 have more than 15 bits, so three of the five should be listed. The 15-bit
// entry sits right on the limit and must be dropped with the 8-bit one.
const PLATFORM_TEST_DISPLAY_MODE kFirstModes[] = {
    {640, 480, 8, 60}, {640, 480, 16, 60}, {1024, 768, 15, 60}, {800, 600, 32, 75}, {1920, 1080, 32, 60},
};
const PLATFORM_TEST_DISPLAY_MODE kSecondModes[] = {{1280, 1024, 32, 75}};

// Builds two monitors side by side: the second starts at x 1920, where the first ends, and is
// 1280x1024. The mode pointers refer to static arrays, so copies of the returned structures stay
// valid.
std::vector<PLATFORM_TEST_MONITOR> TwoMonitors()
{
    PLATFORM_TEST_MONITOR first = {};
    first.Rect = {0, 0, 1920, 1080};
    first.WorkArea = {0, 0, 1920, 1040};
    first.Bits = 32;
    first.Refresh = 60;
    first.Modes = kFirstModes;
    first.ModeCount = 5;
    PLATFORM_TEST_MONITOR second = {};
    // WorkArea is left all zero here on purpose; the placement test expects the monitor's full
    // rectangle to be used in its place.
    second.Rect = {1920, 0, 3200, 1024};
    second.Bits = 32;
    second.Refresh = 75;
    second.Modes = kSecondModes;
    second.ModeCount = 1;
    return {first, second};
}

class DisplayModes : public ::testing::Test
{
protected:
    // The scripted monitors go in before the platform functions are loaded. Display information
    // and the target monitor are library globals, so they are put back too; otherwise lists built
    // by an earlier test would answer for this one.
    void SetUp() override
    {
        ASSERT_TRUE(g_DummyVideo);
        PlatformTestResetAll();
        PlatformUserTestReset();
        LogPath = UseFreshLog("displaymodes");
        // Held in a member because the monitors are handed over by pointer: the array then
        // outlives the test body and the resets in TearDown.
        Monitors = TwoMonitors();
        PlatformUserTestSetMonitors(Monitors.data(), static_cast<int>(Monitors.size()));
        LoadPlatformFunctions();
        ReleaseDisplayInfo();
        SetTargetMonitor(-1);
    }
    // Goes backwards: library state is released while the platform functions are still loaded, and
    // the simulated platform is reset last. ModeChanged is cleared by hand so that a test that
    // stopped halfway does not leave a mode change pending for the next one.
    void TearDown() override
    {
        ReleaseDisplayInfo();
        SetTargetMonitor(-1);
        g_Display.ModeChanged = 0;
        UnloadPlatformFunctions();
        PlatformModulesReset();
        PlatformUserTestReset();
        PlatformTestResetAll();
    }

    // Filters the record down to display changes and keeps their order, so element 0 is the first
    // attempt and element 1 the retry.
    std::vector<PLATFORM_RECORDED_CALL> DisplayCalls()
    {
        std::vector<PLATFORM_RECORDED_CALL> calls;
        for (int i = 0; i < PlatformUserTestRecordedCount(); i++)
        {
            PLATFORM_RECORDED_CALL call;
            if (PlatformUserTestRecordedCall(i, &call) && call.Kind == PLATFORM_CALL_CHANGE_DISPLAY_SETTINGS)
                calls.push_back(call);
        }
        return calls;
    }

    std::string LogPath;
    std::vector<PLATFORM_TEST_MONITOR> Monitors;
};

bool SameMode(const DISPLAY_MODE& a, const PLATFORM_TEST_DISPLAY_MODE& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.ColorBits == b.Bits && a.RefreshRate == b.Refresh;
}
} // namespace

TEST_F(DisplayModes, ListsEachMonitorsModesAboveFifteenBitsInOrder)
{
    ASSERT_EQ(GetMonitorCount(), 2);
    ASSERT_EQ(GetDisplayModeCount(0), 3);
    // The mode index comes first, the monitor second. Indexes count kept modes, not scripted ones:
    // mode 1 of monitor 0 is scripted entry 3, 800x600.
    EXPECT_TRUE(SameMode(GetDisplayMode(0, 0), kFirstModes[1]));
    EXPECT_TRUE(SameMode(GetDisplayMode(1, 0), kFirstModes[3]));
    EXPECT_TRUE(SameMode(GetDisplayMode(2, 0), kFirstModes[4]));
    ASSERT_EQ(GetDisplayModeCount(1), 1);
    EXPECT_TRUE(SameMode(GetDisplayMode(0, 1), kSecondModes[0]));

    std::string log = ReadLogUtf8(LogPath);
    EXPECT_NE(log.find("ディスプレイ情報のセットアップ開始\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tモニターの数：2  ディスプレイデバイスの数：2\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("　1920x1080　32bit　60Hz\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("　1280x1024　32bit　75Hz\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ディスプレイ情報のセットアップ完了\r\n"), std::string::npos) << log;
}

TEST_F(DisplayModes, QueriesOutsideTheListsAnswerMinusOne)
{
    // The pairs sit just outside each bound: monitor 0 has modes 0 to 2, monitor 1 has just mode
    // 0, and there is no monitor 2. The negative values check the lower side of both arguments.
    struct
    {
        int Index, Monitor;
    } outside[] = {{3, 0}, {-1, 0}, {1, 1}, {0, 2}, {0, -1}};
    for (const auto& q : outside)
    {
        DISPLAY_MODE mode = GetDisplayMode(q.Index, q.Monitor);
        EXPECT_EQ(mode.Width, -1) << q.Index << "," << q.Monitor;
        EXPECT_EQ(mode.Height, -1);
        EXPECT_EQ(mode.ColorBits, -1);
        EXPECT_EQ(mode.RefreshRate, -1);
    }
    EXPECT_EQ(GetDisplayModeCount(2), -1);
    EXPECT_EQ(GetDisplayModeCount(-1), -1);
    int w = 0, h = 0, d = 0, r = 0;
    // Out of range whichever way the pair is read: there is no monitor 3, and monitor 0 has no
    // mode 3.
    EXPECT_EQ(DisplayModeGet(0, 3, &w, &h, &d, &r), -1);
    EXPECT_EQ(DisplayModeGet(0, 0, &w, &h, &d, &r), 0);
    // Folds three results into one comparison: 640x480 at 16 bits gives 6400000 + 4800 + 1 =
    // 6404801. The refresh rate in r is not part of it.
    EXPECT_EQ(w * 10000 + h * 10 + d / 16, 640 * 10000 + 480 * 10 + 1);
}

namespace
{
// Attaches two more monitors while the library counts the display devices: between its count of
// the monitors and its second enumeration that fills the list.
std::vector<PLATFORM_TEST_MONITOR> g_Grown;
// Stands in for the system function and forwards each call to it. The change happens once: index 0
// marks the start of a device enumeration, and after the first one g_Grown holds four monitors, so
// the size test fails from then on.
BOOL WINAPI GrowingEnumDisplayDevices(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags)
{
    if (index == 0 && g_Grown.size() < 4)
    {
        g_Grown = TwoMonitors();
        std::vector<PLATFORM_TEST_MONITOR> more = TwoMonitors();
        // The extra pair goes to the free space left of x 0 and right of x 3200, so no two of the
        // four rectangles overlap.
        more[0].Rect = {-1920, 0, 0, 1080};
        more[1].Rect = {3200, 0, 4480, 1024};
        g_Grown.insert(g_Grown.end(), more.begin(), more.end());
        PlatformUserTestSetMonitors(g_Grown.data(), static_cast<int>(g_Grown.size()));
    }
    return EnumDisplayDevicesW(device, index, info, flags);
}
} // namespace

TEST_F(DisplayModes, MonitorAttachedDuringSetupIsNotWrittenPastTheList)
{
    g_Grown.clear();
    // SetUp has already loaded the functions, so they are unloaded, overridden and loaded again
    // for the replacement entry to be picked up.
    UnloadPlatformFunctions();
    PlatformOverrideEntry(u"User32.dll", "EnumDisplayDevicesW",
                          reinterpret_cast<void*>(&GrowingEnumDisplayDevices));
    LoadPlatformFunctions();
    ASSERT_EQ(SetupDisplayInfo(), 0);
    EXPECT_EQ(GetMonitorCount(), 2); // sized by the first count, filled no further
    // Shows that the hook really ran; without it a count of 2 would prove nothing.
    EXPECT_EQ(g_Grown.size(), 4u);
}

TEST_F(DisplayModes, TargetMonitorGivesThePlacementRectangles)
{
    RECT work, rect;
    int width, height, desktopWidth, desktopHeight;
    // SetUp chose target -1, which stands for monitor 0, so these are the first monitor's
    // rectangles.
    ASSERT_EQ(GetMonitorRect(&work, &rect, &width, &height, &desktopWidth, &desktopHeight), 0);
    EXPECT_EQ(work.bottom, 1040);
    EXPECT_EQ(rect.right, 1920);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(desktopHeight, 1080);

    EXPECT_EQ(SetTargetMonitor(1), 0);
    EXPECT_EQ(DisplayTargetMonitor(), 1);
    // The two desktop size outputs are optional and may be null.
    ASSERT_EQ(GetMonitorRect(&work, &rect, &width, &height, nullptr, nullptr), 0);
    EXPECT_EQ(rect.left, 1920);
    EXPECT_EQ(rect.right, 3200);
    EXPECT_EQ(work.left, 1920); // no work area of its own: the whole monitor
    EXPECT_EQ(height, 1024);

    // A refused target leaves the earlier choice in force, which the next line checks.
    EXPECT_EQ(SetTargetMonitor(2), -1);
    EXPECT_EQ(DisplayTargetMonitor(), 1);
    EXPECT_EQ(SetTargetMonitor(-1), 0);
    EXPECT_EQ(DisplayTargetMonitor(), 0);
}

TEST_F(DisplayModes, SystemsBeforeWindows2000HaveOneDesktopMonitor)
{
    // With an NT 4.0 version the two scripted monitors must not show up; a single entry with a
    // fixed name takes their place.
    PlatformTestSetVersion(4, 0, 1381, VER_PLATFORM_WIN32_NT);
    ASSERT_EQ(SetupDisplayInfo(), 0);
    ASSERT_EQ(GetMonitorCount(), 1);
    const MONITOR_INFO* monitor = DisplayMonitor(0);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(std::u16string(monitor->DeviceName), u"DISPLAY");
    EXPECT_EQ(monitor->Left, 0);
    EXPECT_EQ(monitor->Right, monitor->Width);
}

// One row of the mode change table: the request, the scripted answers and what must come of them.
// An AnswerCount of 0 scripts nothing, and the platform then accepts the change.
struct ModeChangeCase
{
    const char* Name;
    int Bits;
    int Refresh;
    LONG Answer;     // what the platform answers
    int AnswerCount; // for how many calls
    int WantResult;
    int WantCalls;
    int WantError; // LastErrorCode, 0: none
};

class DisplayModeChange : public DisplayModes, public ::testing::WithParamInterface<ModeChangeCase>
{
};

TEST_P(DisplayModeChange, FollowsTheFallBacks)
{
    const ModeChangeCase& c = GetParam();
    // The error code is a library global, so a code left by an earlier row would be taken for this
    // row's.
    g_Library.LastErrorCode = 0;
    PlatformUserTestRecord(true);
    if (c.AnswerCount)
        PlatformUserTestScriptDisplayChange(c.Answer, c.AnswerCount);
    EXPECT_EQ(ChangeScreenMode(800, 600, c.Bits, c.Refresh), c.WantResult);
    std::vector<PLATFORM_RECORDED_CALL> calls = DisplayCalls();
    // An assertion, not an expectation, because the checks below index into calls.
    ASSERT_EQ(static_cast<int>(calls.size()), c.WantCalls);
    EXPECT_EQ(GetLastErrorCode(), c.WantError);
    if (c.WantCalls >= 1)
    {
        EXPECT_EQ(calls[0].X, 800);
        EXPECT_EQ(calls[0].Y, 600);
        EXPECT_EQ(calls[0].Bits, static_cast<DWORD>(c.Bits));
        EXPECT_EQ(calls[0].Flags, CDS_FULLSCREEN);
        // The frequency field may be marked valid just when the caller asked for a rate above 0.
        EXPECT_EQ((calls[0].Fields & DM_DISPLAYFREQUENCY) != 0, c.Refresh > 0);
    }
    if (c.WantCalls == 2)
    {
        // The retry leaves the rate to the system: its field bit is gone, the value is 0, and the
        // flags are 0 instead of CDS_FULLSCREEN.
        EXPECT_EQ(calls[1].Fields & DM_DISPLAYFREQUENCY, 0u);
        EXPECT_EQ(calls[1].Frequency, 0u);
        EXPECT_EQ(calls[1].Flags, 0u);
    }
    PLATFORM_TEST_DISPLAY_MODE simulated;
    // A simulated mode exists exactly when the change succeeded, so a refused request must leave
    // the desktop as it was.
    EXPECT_EQ(PlatformUserTestSimulatedMode(&simulated), c.WantResult == 0);
    if (c.WantResult == 0)
    {
        EXPECT_EQ(simulated.Width, 800);
        EXPECT_EQ(g_Display.SettleCounter, DISPLAY_SETTLE_FRAMES);
        // Giving the desktop its mode back is one call with a null mode.
        PlatformUserTestClearRecord();
        EXPECT_EQ(RestoreDesktopDisplayMode(), 0);
        calls = DisplayCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Fields, 0u);
        EXPECT_FALSE(PlatformUserTestSimulatedMode(&simulated));
    }
}

// One scripted refusal makes two calls, the second accepted without a rate. Two refusals use up
// the retry and give the error. 24 and 8 bits are turned down before the platform is asked, hence
// 0 calls.
INSTANTIATE_TEST_SUITE_P(
    Window, DisplayModeChange,
    ::testing::Values(ModeChangeCase{"Accepted", 32, 60, 0, 0, 0, 1, 0},
                      ModeChangeCase{"Sixteen", 16, 0, 0, 0, 0, 1, 0},
                      ModeChangeCase{"RefusedRateDropped", 32, 60, DISP_CHANGE_BADMODE, 1, 0, 2, 0},
                      ModeChangeCase{"RefusedTwice", 32, 60, DISP_CHANGE_FAILED, 2, -1, 2,
                                     VU_ERROR_SCREEN_MODE_CHANGE},
                      ModeChangeCase{"TwentyFourBits", 24, 0, 0, 0, -1, 0, VU_ERROR_SCREEN_COLOR_MODE},
                      ModeChangeCase{"EightBits", 8, 0, 0, 0, -1, 0, VU_ERROR_SCREEN_COLOR_MODE}),
    [](const ::testing::TestParamInfo<ModeChangeCase>& info) { return std::string(info.param.Name); });
