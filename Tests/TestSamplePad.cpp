// The sample's own wait for a key (WaitForKeyPress) with the library started headless: a pad
// button or a key held since before start-up keeps it waiting, letting go alone does not end
// it, and the next press does (-1 for a pad, the key code for a key). A watchdog closes the
// window when the wait does not end, so a fault fails the test instead of hanging it.

#include "TestPadsLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

int WaitForKeyPress(); // Sample/Main.cpp

namespace
{
void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class SamplePad : public PadsLibraryFixture
{
protected:
    SamplePad() : PadsLibraryFixture("samplepad", "VuTestSamplePad") {}
    void SetUp() override
    {
        PadsLibraryFixture::SetUp();
        ScriptKeyboard();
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
    VIRTUAL_PAD* pad = Add(controller ? VIRTUAL_PAD::Controller() : VIRTUAL_PAD::Joystick("Stick", 2, 4, 1));
    ASSERT_TRUE(pad->Attached());
    const int held = controller ? SDL_CONTROLLER_BUTTON_A : 0;
    const int next = controller ? SDL_CONTROLLER_BUTTON_Y : 3;
    pad->Button(held, true);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(GetJoypadNum(), 1);
    const int result = RunWait(
        [&](const std::atomic<bool>& returned)
        {
            Sleep(300);
            EXPECT_FALSE(returned) << "a button held from before start-up ended the wait";
            pad->Button(held, false);
            Sleep(150);
            EXPECT_FALSE(returned) << "letting go ended the wait";
            pad->Button(next, true);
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
    Add(VIRTUAL_PAD::Controller());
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
