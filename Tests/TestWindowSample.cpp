// The sample program's body (SampleMain, which WinMain or main calls), run in window mode the
// way an application chooses it before start-up. Tests/Scripts/test_sample_xvfb.sh runs this
// under a virtual X display, compares the screen with test1.bmp and closes the window; on its own
// (no folder given) it is skipped.

#define VU_SAMPLE_NO_MAIN 1
#include "../Sample/Main.cpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(WindowSample, RunsInWindowMode)
{
    const char* folder = std::getenv("VU_SAMPLE_WINDOW_MODE_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "run by Tests/Scripts/test_sample_xvfb.sh";
    ASSERT_EQ(chdir(folder), 0);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(SampleMain(), 0);
}
