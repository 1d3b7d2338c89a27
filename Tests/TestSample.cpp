// The sample program's own entry: it returns 0 after a complete start-up and shut-down and -1
// when start-up fails; its log begins with the start-up line and holds the system report.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuLibrary.h"
#include "Win32Types.h"

#include "VuLib.h"
#include "VuWindow.h"
#include "Win32User.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

int SampleMain(void); // Sample/Main.cpp: what WinMain or main runs

namespace
{
class Sample : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Path = UseFreshLog("sample");
    }
    void TearDown() override
    {
        LifecycleSetFailStep(nullptr);
        PlatformTestResetAll();
    }
    std::string Path;
};
} // namespace

TEST_F(Sample, RunsToTheEndAndReturnsZero)
{
    // Nothing presses a key here: close the window once the sample waits, as a user would.
    std::atomic<bool> done{false};
    std::thread closer(
        [&]
        {
            while (!done && !IsLibraryStarted())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!done)
                PostMessageW(WindowGetHandle(), WM_CLOSE, 0, 0);
        });
    int result = SampleMain();
    done = true;
    closer.join();
    EXPECT_EQ(result, 0);
    std::string log = ReadLogUtf8(Path);
    EXPECT_TRUE(std::regex_search(log, std::regex("^[0-9]+:ＶＵライブラリの初期化処理開始\r\n"))) << log;
    EXPECT_NE(log.find("\tシステムの情報を出力します\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9]+:ＶＵライブラリの初期化処理終了\r\n")));
}

TEST_F(Sample, ReturnsMinusOneWhenStartUpFails)
{
    LifecycleSetFailStep("WindowStart");
    EXPECT_EQ(SampleMain(), -1);
    EXPECT_TRUE(
        std::regex_search(ReadLogUtf8(Path), std::regex("\n[0-9]+:ＶＵライブラリの初期化処理失敗\r\n")));
}
