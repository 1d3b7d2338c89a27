// The sample's own wait for a key (WaitForKeyPress) with the library started headless: a pad
// button or a key held since before start-up keeps it waiting, letting go alone does not end
// it, and the next press does (-1 for a pad, the key code for a key). A watchdog closes the
// window when the wait does not end, so a fault fails the test instead of hanging it.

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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>

int WaitForKeyPress(); // Sample/Main.cpp

namespace
{
std::mutex g_KeysLock;
BYTE g_Keys[256];

BOOL WINAPI ScriptedKeyboardState(BYTE* keys)
{
    std::lock_guard<std::mutex> lock(g_KeysLock);
    std::memcpy(keys, g_Keys, sizeof(g_Keys));
    return TRUE;
}

void SetKey(int virtualKey, bool down)
{
    std::lock_guard<std::mutex> lock(g_KeysLock);
    g_Keys[virtualKey] = down ? 0x80 : 0;
}

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class SamplePad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        PlatformUserTestReset();
        UseFreshLog("samplepad");
        std::string name = "VuTestSamplePad" + std::to_string(getpid());
        ClassName.assign(name.begin(), name.end());
        SetWindowClassNameW(ClassName.c_str());
        ChangeWindowMode(1);
        SetNoSound(1);
        SetNoGraphics(1);
        {
            std::lock_guard<std::mutex> lock(g_KeysLock);
            std::memset(g_Keys, 0, sizeof(g_Keys));
        }
        g_Input.Platform.GetKeyboardState = ScriptedKeyboardState;
        ASSERT_TRUE(PlatformSdlPadsStarted());
    }
    void TearDown() override
    {
        EndLibrary();
        Pad.reset();
        PlatformSdlPadsPumpNow();
        g_Input.Platform = INPUT_PLATFORM{GetKeyboardState, GetCursorPos};
        SetNoSound(0);
        SetNoGraphics(0);
        PlatformUserTestReset();
        PlatformTestResetAll();
    }

    // Runs the sample's wait on this thread (the window's) while `drive` acts on another; the
    // driver gets a flag that is set once the wait has returned.
    int RunWait(const std::function<void(const std::atomic<bool>& returned)>& drive)
    {
        std::atomic<bool> returned{false}, rescued{false};
        HWND window = WindowGetHandle();
        std::thread driver(
            [&]
            {
                drive(returned);
                for (int i = 0; i < 500 && !returned; i++)
                    Sleep(10);
                if (!returned)
                {
                    rescued = true;
                    PostMessageW(window, WM_CLOSE, 0, 0);
                }
            });
        const int result = WaitForKeyPress();
        returned = true;
        driver.join();
        EXPECT_FALSE(rescued) << "the wait did not end by itself";
        return result;
    }

    std::unique_ptr<VIRTUAL_PAD> Pad;
    std::u16string ClassName;
};

struct PAD_CASE
{
    const char* Name;
    bool Controller;
};

void PrintTo(const PAD_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class SamplePadKinds : public SamplePad, public ::testing::WithParamInterface<PAD_CASE>
{
};
} // namespace

TEST_P(SamplePadKinds, HeldButtonWaitsAndTheNextPressEndsTheWait)
{
    const bool controller = GetParam().Controller;
    Pad.reset(controller ? VIRTUAL_PAD::Controller() : VIRTUAL_PAD::Joystick("Stick", 2, 4, 1));
    ASSERT_TRUE(Pad->Attached());
    const int held = controller ? SDL_CONTROLLER_BUTTON_A : 0;
    const int next = controller ? SDL_CONTROLLER_BUTTON_Y : 3;
    Pad->Button(held, true);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(GetJoypadNum(), 1);
    const int result = RunWait(
        [&](const std::atomic<bool>& returned)
        {
            Sleep(300);
            EXPECT_FALSE(returned) << "a button held from before start-up ended the wait";
            Pad->Button(held, false);
            Sleep(150);
            EXPECT_FALSE(returned) << "letting go ended the wait";
            Pad->Button(next, true);
        });
    EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(Sample, SamplePadKinds,
                         ::testing::Values(PAD_CASE{"Controller", true}, PAD_CASE{"Joystick", false}),
                         [](const ::testing::TestParamInfo<PAD_CASE>& info)
                         { return std::string(info.param.Name); });

TEST_F(SamplePad, HeldKeyWaitsAndTheNextPressEndsTheWaitWithItsCode)
{
    // A pad at rest is attached as well: it must not end the wait either.
    Pad.reset(VIRTUAL_PAD::Controller());
    SetKey('A', true);
    ASSERT_EQ(StartLibrary(), 0);
    const int result = RunWait(
        [&](const std::atomic<bool>& returned)
        {
            Sleep(300);
            EXPECT_FALSE(returned) << "a key held from before start-up ended the wait";
            SetKey('A', false);
            Sleep(150);
            EXPECT_FALSE(returned) << "letting go ended the wait";
            SetKey('S', true);
        });
    EXPECT_EQ(result, 0x1F);
}

TEST_F(SamplePad, ClosingTheWindowEndsTheWaitWithZero)
{
    ASSERT_EQ(StartLibrary(), 0);
    HWND window = WindowGetHandle();
    std::thread closer(
        [window]
        {
            Sleep(100);
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
    EXPECT_EQ(WaitForKeyPress(), 0);
    closer.join();
}
