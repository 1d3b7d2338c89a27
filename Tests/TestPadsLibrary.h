// TestPadsLibrary.h - the library made ready to start headless, for the tests of its pads: SDL's
// dummy video driver, the fast clock, a window class of the program's own (the double-start
// check is machine-wide), no sound, no graphics, a fresh log, and no pad left over from an
// earlier test. The test starts the library itself; the fixture ends it, then unplugs the pads
// added through Add and puts the input and window settings back.
#pragma once

#include "VuApiText.h"
#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "TestVirtualPads.h"
#include "VuInput.h"
#include "VuLib.h"
#include "VuLibrary.h"
#include "VuWindow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The keyboard as the library's Win32 path reads it, held by the test (ScriptKeyboard).
inline std::mutex g_PadsLibraryKeysLock;
inline BYTE g_PadsLibraryKeys[256];

inline BOOL WINAPI PadsLibraryKeyboardState(BYTE* keys)
{
    std::lock_guard<std::mutex> lock(g_PadsLibraryKeysLock);
    std::memcpy(keys, g_PadsLibraryKeys, sizeof(g_PadsLibraryKeys));
    return TRUE;
}

class PadsLibraryFixture : public ::testing::Test
{
protected:
    // `logName` names the log's folder; the window class is `classBase` and the process id.
    PadsLibraryFixture(const char* logName, const char* classBase)
        : m_LogName(logName), m_ClassBase(classBase)
    {
    }

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        PlatformUserTestReset();
        LogPath = UseFreshLog(m_LogName);
        g_Window.Settings = WINDOW_SETTINGS{};
        const std::string name = m_ClassBase + std::to_string(getpid());
        ClassName.assign(name.begin(), name.end());
        SetWindowClassNameW(VuToApi(ClassName.c_str()));
        ChangeWindowMode(1);
        SetNoSound(1);
        SetNoGraphics(1);
        ASSERT_TRUE(PlatformSdlPadsStarted());
        PlatformSdlPadsPumpNow();
        ASSERT_EQ(PlatformSdlPadCount(), 0) << "a device is left from an earlier test";
    }
    void TearDown() override
    {
        EndLibrary();
        Pads.clear();
        PlatformSdlPadsPumpNow();
        g_Input.Platform = INPUT_PLATFORM{GetKeyboardState, GetCursorPos};
        g_Input.Settings = INPUT_SETTINGS{};
        g_Window.Settings = WINDOW_SETTINGS{};
        SetNoSound(0);
        SetNoGraphics(0);
        PlatformUserTestReset();
        PlatformTestResetAll();
    }

    // Keeps the pad until the test ends.
    VIRTUAL_PAD* Add(VIRTUAL_PAD* pad) { return KeepPad(Pads, pad); }
    // The library reads the keyboard from SetKey instead of the window layer, nothing held.
    static void ScriptKeyboard()
    {
        {
            std::lock_guard<std::mutex> lock(g_PadsLibraryKeysLock);
            std::memset(g_PadsLibraryKeys, 0, sizeof(g_PadsLibraryKeys));
        }
        g_Input.Platform.GetKeyboardState = PadsLibraryKeyboardState;
    }
    static void SetKey(int virtualKey, bool down)
    {
        std::lock_guard<std::mutex> lock(g_PadsLibraryKeysLock);
        g_PadsLibraryKeys[virtualKey] = down ? 0x80 : 0;
    }
    std::string Log() const { return ReadLogUtf8(LogPath); }

    std::string LogPath;
    std::u16string ClassName;
    HWND Window = nullptr;
    VIRTUAL_PADS Pads;

private:
    const char* m_LogName;
    std::string m_ClassBase;
};
