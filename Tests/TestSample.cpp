// The sample program's own entry: it returns 0 after a complete start-up and shut-down and -1
// when start-up fails; its log begins with the start-up line and holds the system report.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuLibrary.h"
#include "Win32Types.h"

#include <gtest/gtest.h>
#include <regex>

int WINAPI WinMain(HINSTANCE, HINSTANCE, char*, int);

namespace
{
class Sample : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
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
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
    std::string log = ReadLogUtf8(Path);
    EXPECT_TRUE(std::regex_search(log, std::regex("^[0-9]+:ＶＵライブラリの初期化処理開始\r\n"))) << log;
    EXPECT_NE(log.find("\tシステムの情報を出力します\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9]+:ＶＵライブラリの初期化処理終了\r\n")));
}

TEST_F(Sample, ReturnsMinusOneWhenStartUpFails)
{
    LifecycleSetFailStep("WindowStart");
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), -1);
    EXPECT_TRUE(std::regex_search(ReadLogUtf8(Path), std::regex("\n[0-9]+:ＶＵライブラリの初期化処理失敗\r\n")));
}
