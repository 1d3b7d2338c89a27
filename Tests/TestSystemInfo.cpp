// The system report, the Windows version codes, the clocks and the timer choice.

#include "PlatformModules.h"
#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuLib.h"
#include "VuLog.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"
#include "VuWideDivide.h"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <thread>

namespace
{
// Checks the system report, the version detection, the clocks and the timer choice against a
// simulated platform. Each test begins with a reset platform, a freshly loaded function table and
// a fresh log, then calls the library and reads the outcome from return values, the log text or
// g_SystemInfo. The function table, the platform's settings and g_SystemInfo are shared by the
// whole process, so a test that hides a module or entry reloads the table before it calls the
// library.
class SystemInfo : public ::testing::Test
{
protected:
    // The table is dropped before the platform is reset and loaded only afterwards, so it is built
    // from a platform where nothing is hidden.
    void SetUp() override
    {
        UnloadPlatformFunctions();
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        Path = UseFreshLog("sysinfo");
        LoadPlatformFunctions();
    }
    // Ends with a loaded table, not an empty one, so code that runs after this fixture finds the
    // full set of platform functions again.
    void TearDown() override
    {
        UnloadPlatformFunctions();
        PlatformTestResetAll();
        LoadPlatformFunctions();
    }
    // Reloads the platform table after modules were hidden.
    void Reload()
    {
        UnloadPlatformFunctions();
        LoadPlatformFunctions();
    }
    std::string Path;
};
} // namespace

TEST_F(SystemInfo, ReportNamesTheMachine)
{
    WriteSystemReport();
    std::string log = ReadLogUtf8(Path);
    EXPECT_NE(log.find("システムの情報を出力します\r\n"), std::string::npos);
    // The version the application sees in VuLib.h.
    const std::string version = std::to_string(VULIB_VERSION_MAJOR) + "." +
                                std::to_string(VULIB_VERSION_MINOR) + "." +
                                std::to_string(VULIB_VERSION_PATCH);
    // Built from the version macros, so a new release number needs no change here.
    EXPECT_NE(log.find("\tＶＵライブラリ Ver" + version + "\r\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("\t論理プロセッサの数 : " + std::to_string(std::thread::hardware_concurrency()) + "\r\n"),
        std::string::npos);
    EXPECT_NE(log.find("\tＯＳ  Windows10 ( Build 19045  )\r\n"), std::string::npos) << log;
    // The processor's vendor string is always twelve characters, but its text depends on the
    // machine, so only its shape is matched.
    EXPECT_TRUE(std::regex_search(log, std::regex("\tＣＰＵベンダ：[A-Za-z ]{12}\r\n"))) << log;
    EXPECT_NE(log.find("ＳＳＥ２命令が使用可能です\r\n"), std::string::npos);
    EXPECT_EQ(g_SystemInfo.OsVersionCode, OS_VERSION_10);
    EXPECT_EQ(g_SystemInfo.HasSse2, 1);
    // Every indent the report opens must be closed again, or later log lines would stay shifted.
    EXPECT_EQ(g_Log.Indent, 0);
}

TEST_F(SystemInfo, VersionCodes)
{
    struct CASE
    {
        DWORD Major, Minor, Build, Platform;
        std::vector<const char*> Hidden; // ntdll/kernel32 entries taken away
        int Code;
        const char* Name;
    };
    // The all-zero rows expect the same system as a test that sets no version. Hiding
    // RtlGetVersion alone must not change the answer; with VerifyVersionInfoW gone too, it drops
    // to Windows8. Code and name are checked separately because they can differ in detail: 5.2
    // shares the XP code but is named plain "Windows".
    const CASE cases[] = {
        {0, 0, 0, 0, {}, OS_VERSION_10, "Windows10"},
        {0, 0, 0, 0, {"RtlGetVersion"}, OS_VERSION_10, "Windows10"},
        {0, 0, 0, 0, {"RtlGetVersion", "VerifyVersionInfoW"}, OS_VERSION_8, "Windows8"},
        {10, 1, 30000, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_10, "Windows10 After"},
        {10, 1, 30000, VER_PLATFORM_WIN32_NT, {"RtlGetVersion"}, OS_VERSION_10, "Windows10 After"},
        {6, 3, 9600, VER_PLATFORM_WIN32_NT, {"RtlGetVersion"}, OS_VERSION_81, "Windows8.1"},
        {6, 1, 7601, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_7, "Windows7"},
        {6, 0, 6002, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_VISTA, "WindowsVista"},
        {5, 1, 2600, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_XP, "WindowsXP"},
        {5, 2, 3790, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_XP, "Windows"},
        {5, 0, 2195, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_2000, "Windows2000"},
        {4, 0, 1381, VER_PLATFORM_WIN32_NT, {}, OS_VERSION_NT40, "Windows4.0"},
        {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, {}, OS_VERSION_WIN98, "Windows98"},
        {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, {}, OS_VERSION_WINME, "WindowsMe"},
    };
    for (const CASE& c : cases)
    {
        // Clears the entries hidden by the previous case, which would otherwise carry over.
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        PlatformTestSetVersion(c.Major, c.Minor, c.Build, c.Platform);
        for (const char* entry : c.Hidden)
        {
            // Each name is hidden in both modules, so a row need not say which one exports it.
            PlatformHideEntry(u"ntdll.dll", entry, true);
            PlatformHideEntry(u"kernel32.dll", entry, true);
        }
        Reload();
        // Cleared so that the code left by the previous case cannot satisfy this one.
        g_SystemInfo.OsVersionCode = 0;
        WriteSystemReport();
        EXPECT_EQ(g_SystemInfo.OsVersionCode, c.Code) << c.Major << "." << c.Minor;
        EXPECT_EQ(Utf8(g_SystemInfo.OsName), c.Name) << c.Major << "." << c.Minor;
    }
}

TEST_F(SystemInfo, MillisecondsWrapAt31Bits)
{
    const long long real = CurrentMilliseconds();
    // The offset is the wanted reading minus the real one, which puts the clock 8 ms below 2^31.
    PlatformTestSetClockOffset(0x7FFFFFF8ll - real);
    int before = CurrentMilliseconds();
    EXPECT_GE(before, 0x7FFFFFF0);
    // 0x80000005 has bit 31 set; with 31 bits kept, the clock reads about 5.
    PlatformTestSetClockOffset(0x80000005ll - real);
    int after = CurrentMilliseconds();
    EXPECT_LT(after, 1000);
    // From 0x7FFFFFF8 to 0x80000005 is 13 ms, while plain subtraction of the wrapped values would
    // give a large negative number.
    EXPECT_GE(MillisecondsSince(before, after), 0);
    EXPECT_LT(MillisecondsSince(before, after), 1000);
}

TEST_F(SystemInfo, MicrosecondsAreExactForAnyFrequency)
{
#ifdef __SIZEOF_INT128__
    // The compiler's 128-bit arithmetic is the oracle, over random operands and the divisors
    // where a reciprocal's correction steps matter: powers of two, all ones, one above and
    // below a power of two, and products whose quotient does not fit 64 bits.
    const auto expect = [](uint64_t a, uint64_t b, uint64_t c)
    {
        // The cast keeps the low 64 bits of the quotient, and both routines must do the same: all
        // ones times all ones over 1 gives 1.
        const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b / c;
        EXPECT_EQ(MulDiv64(a, b, c), static_cast<uint64_t>(exact)) << a << " * " << b << " / " << c;
        WIDE_DIVISOR divisor;
        WideDivisorSet(&divisor, c);
        EXPECT_EQ(WideMulDiv(a, b, &divisor), static_cast<uint64_t>(exact)) << a << " * " << b << " / " << c;
        // The 32-bit target's product.
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        uint64_t high, low;
        WideMultiplyPortable(a, b, &high, &low);
        EXPECT_EQ(high, static_cast<uint64_t>(product >> 64));
        EXPECT_EQ(low, static_cast<uint64_t>(product));
    };
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    for (int i = 0; i < 10000; i++)
    {
        // The random shifts spread the operands over all magnitudes, and setting the lowest bit
        // keeps the divisor from being zero.
        uint64_t a = random(), b = random() >> (random() % 64), c = (random() >> (random() % 64)) | 1;
        expect(a, b, c);
    }
    const uint64_t operands[] = {0, 1, 2, 999999, 1000000, 0xFFFFFFFFull, 0x100000000ull, 1ull << 63, ~0ull};
    // A shift of 4, for example, tries the divisors 16, 17, 15 and 2^60 - 1. At shift 0 the third
    // one would be zero, so it is raised to 1.
    for (int shift = 0; shift < 64; shift++)
        for (uint64_t c :
             {1ull << shift, (1ull << shift) + 1, (1ull << shift) - 1 + (shift == 0), ~0ull >> shift})
            for (uint64_t a : operands)
                for (uint64_t b : operands)
                    if (c != 0)
                        expect(a, b, c);
    // The shape of a tick conversion: ticks * 1000000 / frequency, so 25 ticks at 10000000 a
    // second are 2 microseconds.
    for (uint64_t frequency : {1000ull, 3579545ull, 10000000ull, 1000000000ull, 2399987000ull})
        for (int i = 0; i < 1000; i++)
            expect(random(), 1000000, frequency);
#endif
    // A zero divisor must answer all ones in both forms instead of dividing.
    WIDE_DIVISOR unprepared;
    WideDivisorSet(&unprepared, 0);
    EXPECT_EQ(WideMulDiv(5, 7, &unprepared), ~0ull);
    EXPECT_EQ(MulDiv64(5, 7, 0), ~0ull);
    QueryCounterFrequency();
    uint64_t first = CurrentMicroseconds();
    uint64_t second = CurrentMicroseconds();
    // Equality is allowed, since both reads can fall within one microsecond.
    EXPECT_GE(second, first);
}

TEST_F(SystemInfo, WithoutWinmmClocksAnswerAllOnesAndNothingWaits)
{
    PlatformHideModule(u"winmm.dll", true);
    Reload();
    EXPECT_EQ(CurrentMilliseconds(), -1);
    EXPECT_EQ(CurrentMicroseconds(), ~0ull);
    PlatformTestSetFastClock(false); // a wait on the clock would now never end
    // These calls have no expectations because returning at all is the result; a loop waiting for
    // the clock to advance would hang here.
    WriteSystemReport();
    SelectTimer();
    EndTimerPeriod();
}

TEST_F(SystemInfo, TimerTestPrefersTheFinerClock)
{
    PlatformTestSetFastClock(false);
    SelectTimer();
    EndTimerPeriod();
    std::string log = ReadLogUtf8(Path);
    EXPECT_NE(log.find("タイマーの精度を検査します\r\n"), std::string::npos);
    // The update counts vary with machine and load, so only the line's form is checked.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(
                 "精度結果 更新回数 マルチメディアタイマー：[0-9]+  パフォーマンスカウンター：[0-9]+\r\n")));
    // The performance counter counts nanoseconds here, far finer than the millisecond timer.
    EXPECT_NE(log.find("パフォーマンスカウンターを使用します タイマー精度 : 1000000.000000 KHz "),
              std::string::npos)
        << log;
    EXPECT_EQ(g_SystemInfo.UsePerformanceCounter, 1);
}
