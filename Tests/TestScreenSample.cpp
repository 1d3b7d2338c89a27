// The sample's road of the image, end to end through the started library on SDL's dummy video
// driver: LoadAndDrawImage of the repository's test1.bmp onto the front screen, shown by the
// 32 ms timer alone, in full screen at 16 and 32 bits and in window mode. The window's back store
// must hold the file's pixels at the top-left corner (at the screen's depth) and black beside it.
// Each case uses a class name of its own, so the double-start check never meets another run.

#include "VuApiText.h"
#include "PlatformUserTest.h"
#include "TestLogFile.h"
#include "VuGraphics.h"
#include "VuLib.h"
#include "Win32User.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
struct SampleCase
{
    int WindowMode;
    int Bits;
    const char16_t* ClassName;
};

// test1.bmp: a 24-bit bottom-up BMP; its pixel (x, y) as 0xRRGGBB.
struct Bmp24
{
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bytes;
    uint32_t At(int x, int y) const
    {
        const int rowBytes = (Width * 3 + 3) / 4 * 4;
        const uint8_t* p = &Bytes[54 + static_cast<size_t>(Height - 1 - y) * rowBytes + x * 3];
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
};

Bmp24 ReadSampleImage()
{
    Bmp24 bmp;
    std::ifstream in(std::string(VU_SOURCE_ROOT) + "Sample/test1.bmp", std::ios::binary);
    bmp.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bmp.Bytes.size() > 54)
    {
        bmp.Width = bmp.Bytes[18] | bmp.Bytes[19] << 8;
        bmp.Height = bmp.Bytes[22] | bmp.Bytes[23] << 8;
    }
    return bmp;
}

// Equal at the screen's depth: 16-bit screens keep 5, 6 and 5 bits of red, green and blue.
bool SameAtDepth(uint32_t got, uint32_t want, int bits)
{
    if (bits == 32)
        return got == want;
    const uint32_t mask = 0xF8FCF8u;
    return (got & mask) == (want & mask);
}

class ScreenSample : public ::testing::TestWithParam<SampleCase>
{
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        PlatformUserTestReset();
        static const PLATFORM_TEST_DISPLAY_MODE modes[] = {
            {640, 480, 16, 60}, {640, 480, 32, 60}, {1024, 768, 32, 60}};
        PLATFORM_TEST_MONITOR monitor{};
        monitor.Rect = {0, 0, 1024, 768};
        monitor.Bits = 32;
        monitor.Refresh = 60;
        monitor.Modes = modes;
        monitor.ModeCount = 3;
        PlatformUserTestSetMonitors(&monitor, 1);
        LogPath = UseFreshLog("screen-sample");
    }
    void TearDown() override
    {
        EndLibrary();
        ChangeWindowMode(0);
        PlatformUserTestReset();
    }
    std::string LogPath;
};
} // namespace

TEST_P(ScreenSample, TheImageIsOnTheWindowThroughTheFrontScreenTimer)
{
    const SampleCase& c = GetParam();
    const Bmp24 bmp = ReadSampleImage();
    ASSERT_GT(bmp.Width, 0);
    SetWindowClassNameW(VuToApi(c.ClassName));
    ChangeWindowMode(c.WindowMode);
    ScreenSetMode(640, 480, c.Bits, 0, 0);
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    HWND window = FindWindowW(c.ClassName, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(g_Screen.ColorBits, c.Bits);
    EXPECT_EQ(g_Screen.BackendNumber, GRAPHICS_BACKEND_SOFTWARE);
    PLATFORM_TEST_DISPLAY_MODE mode{};
    EXPECT_EQ(PlatformUserTestSimulatedMode(&mode), c.WindowMode == 0);
    if (c.WindowMode == 0)
    {
        EXPECT_EQ(mode.Width, 640);
        EXPECT_EQ(mode.Bits, c.Bits);
    }
    const std::u16string path = PlatformFormOf(std::string(VU_SOURCE_ROOT) + "Sample") + u"\\test1.bmp";
    ASSERT_EQ(LoadAndDrawImageW(0, 0, VuToApi(path.c_str()), 1), 0);

    // Nothing presents but the timer: pump until it has (it fires every 32 ms).
    const auto start = std::chrono::steady_clock::now();
    while (PlatformUserTestPresentCount(window) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    {
        ASSERT_EQ(PumpMessages(), 0);
        VuSleep(1);
    }
    ASSERT_GT(PlatformUserTestPresentCount(window), 0);
    for (int y = 0; y < bmp.Height; ++y)
        for (int x = 0; x < bmp.Width; ++x)
        {
            const int64_t got = PlatformUserTestWindowPixel(window, x, y);
            ASSERT_TRUE(SameAtDepth(static_cast<uint32_t>(got), bmp.At(x, y), c.Bits))
                << "at " << x << "," << y << ": " << std::hex << got << " for " << bmp.At(x, y);
        }
    EXPECT_EQ(PlatformUserTestWindowPixel(window, bmp.Width, 0), 0);
    EXPECT_EQ(PlatformUserTestWindowPixel(window, 0, bmp.Height), 0);
    EXPECT_EQ(EndLibrary(), 0);
    const std::string log = ReadLogUtf8(LogPath);
    EXPECT_NE(log.find("ＶＵライブラリの初期化処理終了"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenSample,
                         ::testing::Values(SampleCase{0, 16, u"VuScreenSampleFull16"},
                                           SampleCase{0, 32, u"VuScreenSampleFull32"},
                                           SampleCase{1, 32, u"VuScreenSampleWindow32"}),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                             return std::string(info.param.WindowMode ? "Window" : "FullScreen") +
                                    std::to_string(info.param.Bits);
                         });
