// Start-up and shut-down: the order of every start and end call, the roll-back of a start-up
// that fails half way, repeated start/end cycles, the 24-bit refusal and the API lock.

#include "VuApiText.h"
#include "PlatformModules.h"
#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuGraphics.h"
#include "VuHandle.h"
#include "VuLib.h"
#include "VuLibrary.h"
#include "VuMemory.h"
#include "VuStubs.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Steps reported by the library land here in call order. The lifecycle tests compare the whole
// vector with the two lists below, so a missing, extra or swapped step fails. The fixture installs
// RecordStep as the callback and empties the vector before each test; a test that wants only the
// steps of a later call clears it again in between. The tests of the API lock and of ExitWithError
// further down use neither the fixture nor this trace.
std::vector<std::string> g_Trace;
void RecordStep(const char* step)
{
    g_Trace.push_back(step);
}

// The trace of a start with no stage skipped. FailingStage finds its step by name in this list and
// expects the trace up to that point, so a step added to its values must be spelled exactly as
// here.
const std::vector<std::string> kStartOrder = {
    "BuildCodeTables",
    "FillSineTable",
    "InitDefaultCodeSets",
    "LoadPlatformFunctions",
    "ArchiveInit",
    "FileFunctionsInstallDefault",
    "FileSaveCurrentDirectory",
    "LogOpen",
    "CheckRequestedScreenMode",
    "CheckDesktopDepth",
    "QueryCounterFrequency",
    "WriteSystemReport",
    "ScreenInstallDefaultRestoreCallback",
    "StartCom",
    "WindowStart",
    "InputStart",
    "SoundConverterStart",
    "SoundStart",
    "InitImageTables",
    "SoftImageStart",
    "MovieStart",
    "GraphicsStart",
    "TextInputStart",
    "WindowForceForeground",
    "ScreenLogStart",
    "SetDrawScreen(-2)",
    "SetDrawScreen(-4)",
    "ModelStart",
};

// Not the start order reversed: input starts before sound and also ends before it. A failed start
// is expected to run this whole list too, so the end steps are traced even for stages that never
// came up.
const std::vector<std::string> kEndOrder = {
    "WindowSetEnding",
    "SoftImageDeleteAll",
    "ScreenLogEnd",
    "NetworkEnd",
    "MidiStop",
    "ModelEnd",
    "GraphicsEnd",
    "EndImageTables",
    "SoftImageEnd",
    "MovieEnd",
    "InputEnd",
    "SoundEnd",
    "SoundConverterEnd",
    "WindowEnd",
    "EndCom",
    "ProcessRemainingMessages",
    "WindowUnregisterClass",
    "WindowDestroyRemaining",
    "FileRestoreCurrentDirectory",
    "ArchiveEnd",
    "DumpAllocations",
    "TextInputEnd",
    "MemoryEnd",
    "UnloadPlatformFunctions",
};

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        PlatformTestSetFastClock(true);
        LogPath = UseFreshLog("lifecycle");
        SetWindowClassNameW(VU_W("VuTestLifecycle")); // the double-start check is machine-wide
        g_Trace.clear();
        LifecycleSetTrace(RecordStep);
        LifecycleSetFailStep(nullptr);
    }
    // The trace is taken off first, so this last EndLibrary records nothing. The call is made
    // whether or not the test left the library running, because an end without a start returns 0
    // and does nothing.
    void TearDown() override
    {
        LifecycleSetTrace(nullptr);
        LifecycleSetFailStep(nullptr);
        EndLibrary();
        // Keeps the 24-bit request of ConfiguredDepthOf24IsRefused from reaching later tests in
        // the same process, whose starts would be refused.
        ScreenSetRequestedMode(0, 0, 0, 0);
        PlatformTestResetAll();
    }
    std::string LogPath;
};

std::vector<std::string> Concat(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}
} // namespace

TEST_F(Lifecycle, StartAndEndRunEveryStageInOrder)
{
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    EXPECT_EQ(g_Trace, kStartOrder);
    EXPECT_EQ(IsLibraryStarted(), 1);
    // Drops the start steps, so that the next comparison sees those of the end alone.
    g_Trace.clear();
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(g_Trace, kEndOrder);
    EXPECT_EQ(IsLibraryStarted(), 0);

    std::string log = ReadLogUtf8(LogPath);
    EXPECT_NE(log.find("ＶＵライブラリの初期化処理開始\r\n"), std::string::npos);
    EXPECT_NE(log.find("ＶＵライブラリの初期化処理終了\r\n"), std::string::npos);
}

TEST_F(Lifecycle, SecondStartAndEndWithoutStartDoNothing)
{
    // SetUp has just emptied the trace, so any step found after this call would come from an end
    // that had nothing to end.
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(g_Trace.empty());
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    g_Trace.clear();
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_TRUE(g_Trace.empty());
}

TEST_F(Lifecycle, SkippedStagesFollowTheConfiguration)
{
    SetNoInput(1);
    SetNoSound(1);
    SetNoGraphics(1);
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    // The stages have already run or been skipped by now, so putting the settings back does not
    // affect the checks below. Together the three settings must leave out all eight stages listed.
    SetNoInput(0);
    SetNoSound(0);
    SetNoGraphics(0);
    for (const char* skipped : {"InputStart", "SoundStart", "SoundConverterStart", "GraphicsStart",
                                "ModelStart", "InitImageTables", "SoftImageStart", "MovieStart"})
        EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), skipped), 0) << skipped;
}

// A stage that fails after others came up takes those down again, so a second start works and
// nothing is left allocated or registered.
class FailingStage : public Lifecycle, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(FailingStage, RollsBackAndAllowsAnotherStart)
{
    const std::string step = GetParam();
    LifecycleSetFailStep(step.c_str());
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(IsLibraryStarted(), 0);

    auto failedAt = std::find(kStartOrder.begin(), kStartOrder.end(), step);
    ASSERT_NE(failedAt, kStartOrder.end());
    // The + 1 keeps the failing step itself, which is traced before it fails. For "WindowStart",
    // the 15th entry, the expected trace is 15 start steps followed by all 24 end steps, 39 in
    // all.
    std::vector<std::string> started(kStartOrder.begin(), failedAt + 1);
    EXPECT_EQ(g_Trace, Concat(started, kEndOrder));
    // Checked before the second start below, which allocates and registers again.
    EXPECT_EQ(GetAllocCount(), 0);
    EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);
    EXPECT_NE(ReadLogUtf8(LogPath).find("ＶＵライブラリの初期化処理失敗\r\n"), std::string::npos);

    LifecycleSetFailStep(nullptr);
    g_Trace.clear();
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_EQ(g_Trace, kStartOrder);
}

// The step also becomes the end of the test's name, where googletest takes only letters, digits
// and underscores. A step such as "SetDrawScreen(-2)" would need another name generator.
INSTANTIATE_TEST_SUITE_P(EachFailingStage, FailingStage,
                         ::testing::Values("WindowStart", "InputStart", "GraphicsStart", "ModelStart"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

TEST_F(Lifecycle, RepeatedCyclesLeaveNothingBehind)
{
    for (int cycle = 0; cycle < 3; cycle++)
    {
        ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 1);
        ASSERT_EQ(EndLibrary(), 0);
        EXPECT_EQ(GetAllocCount(), 0) << "cycle " << cycle;
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 0) << "cycle " << cycle;
    }
    // The dump of each end names no block: the line after the header is the totals line.
    std::string log = ReadLogUtf8(LogPath);
    std::regex emptyDump("Alloc memory dump\r\n[0-9]+:\tTotal size:0\\(0\\.000kb\\)  Alloc num:0\r\n");
    // The log is set up once, in SetUp, so the dumps of all three ends gather in one file and give
    // one match each. A dump that lists a block has a line between header and totals, does not
    // match, and lowers the count.
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), emptyDump), std::sregex_iterator()),
              3)
        << log;
}

TEST_F(Lifecycle, ConfiguredDepthOf24IsRefused)
{
    ScreenSetRequestedMode(640, 480, 24, 0);
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(GetLastErrorCode(), 0x01010001);
    // The text kept in memory is the general failure message with its plain line feed. The reason,
    // the 24-bit mode, is looked for in the log, where lines end in CR LF.
    EXPECT_EQ(Utf8(VuFromApi(GetLastErrorText())), "ＶＵライブラリの初期化処理失敗\n");
    std::string log = ReadLogUtf8(LogPath);
    EXPECT_NE(log.find("ＶＵライブラリは２４ビットカラーモードに対応していません\r\n"), std::string::npos);
    // Refused before anything was started.
    EXPECT_EQ(std::count(g_Trace.begin(), g_Trace.end(), "WindowStart"), 0);
}

TEST_F(Lifecycle, UnlistedDefaultModeIsReportedInTheLog)
{
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    EXPECT_NE(ReadLogUtf8(LogPath).find("設定されている画面設定 640x480 16bit color"), std::string::npos);
}

TEST_F(Lifecycle, ComFailureIsToleratedAndLogged)
{
    // A negative HRESULT means failure. The start must still return 0, leaving the log line as the
    // trace of it.
    PlatformTestFailPoint("CoInitializeEx", -1);
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    EXPECT_NE(ReadLogUtf8(LogPath).find("ＣＯＭの初期化... 失敗\r\n"), std::string::npos);
}

TEST_F(Lifecycle, WorksWithoutOptionalModules)
{
    // Hidden before the start, because LoadPlatformFunctions runs as one of its first stages.
    PlatformHideModule(u"ntdll.dll", true);
    PlatformHideModule(u"ole32.dll", true);
    ASSERT_EQ(StartLibrary(), 0) << ReadLogUtf8(LogPath);
    EXPECT_EQ(GetOsVersionCode(), 268);
}

// ---- The API lock ----

TEST(ApiLockTest, RecursesForTheOwner)
{
    // Each ApiLock needs its own ApiUnlock: two locks give a depth of 2, the first unlock leaves
    // the lock held, and the second frees it.
    ApiLock();
    ApiLock();
    EXPECT_EQ(g_ApiLock.Depth, 2);
    ApiUnlock();
    EXPECT_EQ(g_ApiLock.Held, 1);
    ApiUnlock();
    EXPECT_EQ(g_ApiLock.Held, 0);
    ApiLockDestroy();
    EXPECT_EQ(g_ApiLock.Created, 0);
}

TEST(ApiLockTest, WaitersEnterInArrivalOrder)
{
    // Held by this thread while the others start, so that all six have to queue.
    ApiLock();
    // Guards the vector apart from the API lock, so a fault in the lock under test shows up as a
    // wrong order and not as a data race.
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; i++)
    {
        // The index is copied because the loop goes on counting while the thread waits; the rest
        // is shared by reference and outlives the joins below.
        threads.emplace_back(
            [&, i]
            {
                ApiLock();
                {
                    std::lock_guard<std::mutex> guard(orderMutex);
                    order.push_back(i);
                }
                ApiUnlock();
            });
        // Each thread must be queued before the next one starts.
        for (int spin = 0; spin < 2000 && g_ApiLock.WaitCount != i + 1; spin++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait above gives up after 2,000 sleeps of at least 1 ms each, so a thread that never
        // queues is noticed here.
        ASSERT_EQ(g_ApiLock.WaitCount, i + 1);
    }
    // Lets the first waiter in; each waiter's own unlock then admits the next.
    ApiUnlock();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ApiLockDestroy();
}

TEST(ApiLockTest, DestroyIsSkippedWhileAThreadWaits)
{
    ApiLock();
    std::atomic<bool> entered{false};
    std::thread waiter(
        [&]
        {
            ApiLock();
            entered = true;
            ApiUnlock();
        });
    // Without this wait the unlock could come before the thread has queued, and nobody would be
    // waiting at the destroy.
    while (g_ApiLock.WaitCount == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ApiUnlock();
    ApiLockDestroy(); // may run while the waiter is still inside: must not pull its event away
    waiter.join();
    EXPECT_TRUE(entered);
    // After the join nobody holds the lock or waits for it, so this call must leave it destroyed
    // whether or not the first one was skipped.
    ApiLockDestroy();
    EXPECT_EQ(g_ApiLock.Created, 0);
}

TEST(ExitWithErrorTest, LogsTheTextAndEndsWithMinusOne)
{
    std::string logPath = UseFreshLog("exit");
    // The ending after 3,000 characters shows whether a long message is cut short.
    std::u16string longText(3000, u'x');
    longText += u"終わり";
    // The call runs in a child process, since it ends the process it runs in. The parent therefore
    // checks the log through the file and not through memory. An exit code of -1 arrives as 255
    // because only its low eight bits are passed on.
    EXPECT_EXIT(ExitWithError(VuToApi(longText.c_str())), ::testing::ExitedWithCode(255), "");
    std::string log = ReadLogUtf8(logPath);
    EXPECT_NE(log.find("x終わり\r\n"), std::string::npos);
}
