// TestFileLifecycle.cpp - the file layer in a started library: the "File" handle type exists
// while the library runs and goes with it, and what was left open is closed at the end.

#include "PlatformTest.h"
#include "TestFileTree.h"
#include "TestLogFile.h"
#include "VuFile.h"
#include "VuHandle.h"
#include "VuLib.h"
#include "VuMemory.h"

#include <gtest/gtest.h>

namespace
{
TEST(FileLifecycle, TheFileTypeLivesWithTheLibrary)
{
    PlatformTestResetAll();
    PlatformTestSetFastClock(true);
    std::string log = UseFreshLog("file-lifecycle");
    TestFileTree tree("lifecycle", u'T');
    tree.Write("open.txt", {1, 2, 3});
    // The file layer needs none of the devices.
    SetNoWindow(1);
    SetNoGraphics(1);
    SetNoSound(1);
    SetNoInput(1);
    for (int cycle = 0; cycle < 2; cycle++)
    {
        ASSERT_EQ(StartLibrary(), 0);
        EXPECT_EQ(FileAccessIsStarted(), 1);
        EXPECT_EQ(GetHandleCount(HANDLE_TYPE_FILE), 0);
        EXPECT_EQ(GetFileFunctions()->FileOpen, GetArchiveFileFunctions()->FileOpen);
        FILEHANDLE file = FileOpen(tree.Path("open.txt").c_str(), 0, 1, 0);
        ASSERT_NE(file, 0u);
        ASSERT_GE(AddFileHandleForFile(file), 0);
        ASSERT_NE(FileOpen(tree.Path("open.txt").c_str(), 1, 1, 0), 0u); // left open
        ASSERT_EQ(EndLibrary(), 0);
        EXPECT_EQ(FileAccessIsStarted(), 0);
        EXPECT_EQ(GetHandleCount(HANDLE_TYPE_FILE), -1);
        EXPECT_EQ(IsAnyHandleTypeRegistered(), 0);
        EXPECT_EQ(g_ArchiveFiles.OpenCount, 0);
        EXPECT_EQ(GetAllocCount(), 0) << "cycle " << cycle;
    }
    EXPECT_NE(ReadLogUtf8(log).find("ファイルアクセス処理の初期化...成功"), std::string::npos);
    SetNoWindow(0);
    SetNoGraphics(0);
    SetNoSound(0);
    SetNoInput(0);
    PlatformTestResetAll();
}
} // namespace
