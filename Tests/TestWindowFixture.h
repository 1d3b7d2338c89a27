// TestWindowFixture.h - a started library with its main window, for the window tests: SDL's
// dummy video driver, the fake timer clock, a class name of the test's own (the double-start
// check is machine-wide), no sound and no graphics unless a test asks for them, and the window
// layer's services replaced by recorders.
#pragma once

#include "VuApiText.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "VuLib.h"
#include "VuLibrary.h"
#include "VuWindow.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

struct WINDOW_TEST_RECORD
{
    std::vector<int> Activations;      // the activation callback's states
    std::vector<int> MessagesAtChange; // messages the hook had seen at each change
    int MessagesSeen = 0;
    int FrontTimer = 0;
    int Refreshes = 0;
    int ReleaseDisplay = 0;
    int RestoreDisplay = 0;
    int NetworkService = 0;
    int ModeChanges = 0;
    std::vector<int> Chars;
    std::vector<int> ControlKeys;
    std::vector<int> Buttons; // button * 10 + released
    int CanRestore = 1;
};

inline WINDOW_TEST_RECORD g_WindowTestRecord;

// A name of this process's own: the double-start check sees the windows of every process, and
// test programs may run side by side.
inline std::u16string UniqueName(const char* base)
{
    std::string name = std::string(base) + std::to_string(getpid());
    return std::u16string(name.begin(), name.end());
}

class WindowFixture : public ::testing::Test
{
protected:
    static void OnActivate(int active, void*)
    {
        g_WindowTestRecord.Activations.push_back(active);
        g_WindowTestRecord.MessagesAtChange.push_back(g_WindowTestRecord.MessagesSeen);
    }
    static void OnModeChange(void*) { g_WindowTestRecord.ModeChanges++; }
    static int CountFrontTimer() { return ++g_WindowTestRecord.FrontTimer, 0; }
    static int CountRefresh() { return ++g_WindowTestRecord.Refreshes, 0; }
    static int CountRelease() { return ++g_WindowTestRecord.ReleaseDisplay, 0; }
    static int CountRestore() { return ++g_WindowTestRecord.RestoreDisplay, 0; }
    static int AnswerCanRestore() { return g_WindowTestRecord.CanRestore; }
    static void CountNetwork() { g_WindowTestRecord.NetworkService++; }
    static void RecordChar(int code) { g_WindowTestRecord.Chars.push_back(code); }
    static void RecordControlKey(int key) { g_WindowTestRecord.ControlKeys.push_back(key); }
    static void RecordButton(int button, int released, int, int)
    {
        g_WindowTestRecord.Buttons.push_back(button * 10 + released);
    }

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        PlatformUserTestReset();
        PlatformUserTestUseFakeClock(true);
        LogPath = UseFreshLog("window");
        g_WindowTestRecord = WINDOW_TEST_RECORD{};
        g_Window.Settings = WINDOW_SETTINGS{};
        ClassName = UniqueName("VuTestWindow");
        SetWindowClassNameW(VuToApi(ClassName.c_str()));
        ChangeWindowMode(1);
        SetActivateCallback(OnActivate, nullptr);
        SetNoSound(1);
        SetNoGraphics(1);
        WINDOW_SERVICES& s = g_WindowServices;
        s.FrontScreenTimer = CountFrontTimer;
        s.RefreshScreen = CountRefresh;
        s.ReleaseDisplay = CountRelease;
        s.RestoreDisplay = CountRestore;
        s.CanRestore = AnswerCanRestore;
        s.NetworkService = CountNetwork;
        s.PushChar = RecordChar;
        s.PushControlKey = RecordControlKey;
        s.MouseButton = RecordButton;
    }

    void TearDown() override
    {
        EndLibrary();
        WindowServicesReset();
        g_Window.Settings = WINDOW_SETTINGS{};
        SetNoSound(0);
        SetNoGraphics(0);
        PlatformUserTestReset();
        PlatformTestResetAll();
    }

    // Starts the library; the main window is then `Window`.
    int Start()
    {
        int result = StartLibrary();
        Window = WindowGetHandle();
        return result;
    }

    std::string Log() { return ReadLogUtf8(LogPath); }

    std::string LogPath;
    std::u16string ClassName;
    HWND Window = nullptr;
};
