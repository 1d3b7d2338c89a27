// Window start and end: the double-start check against another process, the window of each mode
// with its size, position, style and first state, the failures that stop start-up, the
// application's own window, and the clipboard and dropped files of a running window.

#include "VuApiText.h"
#include "TestWindowFixture.h"
#include "VuDisplayModes.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the library under different settings and made-up monitors, then checks the window, the
// error code and the log it leaves. Settings go in before Start, and the result is read back
// through platform calls. The double-start check needs a window of the same class in another
// process, so the program runs itself again with a test filter and two extra environment
// variables. The two processes then signal each other through the files "ready" and "done" in a
// temporary directory.
extern char** environ;

namespace
{
// Set just for the second process; without it the helper test skips itself in an ordinary run.
const char* const kHelperDirVariable = "VU_WINDOW_TEST_HELPER_DIR";
const char* const kHelperClassVariable = "VU_WINDOW_TEST_HELPER_CLASS";

// The class the second process holds: named after the first, which passes it on.
std::u16string DoubleStartClass()
{
    // The first process finds nothing here and uses its own pid; the second must use the name it
    // was given, because its pid differs. With pid 1234 both arrive at VuTestDoubleStart1234.
    const char* given = std::getenv(kHelperClassVariable);
    std::string name = given ? given : "VuTestDoubleStart" + std::to_string(getpid());
    // Widening byte by byte is correct because the name is plain ASCII.
    return std::u16string(name.begin(), name.end());
}

bool WaitForFile(const std::filesystem::path& path, int milliseconds)
{
    for (int i = 0; i < milliseconds / 10; i++)
    {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look catches a file that appeared during the final sleep, and it is the only look
    // when fewer than 10 ms are given.
    return std::filesystem::exists(path);
}

// This test program run again as a second process that holds a window of DoubleStartClass().
class HelperProcess
{
public:
    // True means that the second process is up and already holds its window. After a false, the
    // destructor still ends a child that was started and removes the directory.
    bool Start()
    {
        // mkdtemp writes the real name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/vu-window-helper-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        Dir = pattern;
        std::string filter = "--gtest_filter=WindowDoubleStartHelper.HoldsTheClass";
        std::string variable = std::string(kHelperDirVariable) + "=" + Dir.string();
        std::u16string className = DoubleStartClass();
        std::string classVariable =
            std::string(kHelperClassVariable) + "=" + std::string(className.begin(), className.end());
        std::vector<char*> environment;
        for (char** e = environ; *e; e++)
            environment.push_back(*e);
        // The vector holds bare pointers into these strings, so both must stay alive and unchanged
        // until posix_spawn has returned.
        environment.push_back(variable.data());
        environment.push_back(classVariable.data());
        environment.push_back(nullptr);
        // /proc/self/exe is the running program itself, so the helper needs no separate executable
        // or known path.
        char* arguments[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output to /dev/null, so that its test report does not mix
        // with this one.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int result = posix_spawn(&Pid, "/proc/self/exe", &actions, nullptr, arguments, environment.data());
        posix_spawn_file_actions_destroy(&actions);
        return result == 0 && WaitForFile(Dir / "ready", 20000);
    }
    // The order matters: the child looks for "done" inside the directory, so removing that first
    // would leave it waiting for its full time limit. waitpid then collects the child, so no
    // zombie remains.
    ~HelperProcess()
    {
        if (Pid > 0)
        {
            FILE* done = std::fopen((Dir / "done").c_str(), "w");
            if (done)
                std::fclose(done);
            int status = 0;
            waitpid(Pid, &status, 0);
        }
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }

private:
    // 0 means that no child was started, and the destructor then has nothing to signal or wait
    // for.
    pid_t Pid = 0;
    std::filesystem::path Dir;
};

class WindowStart : public WindowFixture
{
};

LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int g_OwnProcedureCalls = 0;
LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A private message serves as the probe; the rest gets the default treatment and is not
    // counted.
    if (message == WM_USER + 1)
        g_OwnProcedureCalls++;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Answers null if the window cannot be made, which both callers check. The window belongs to the
// caller, who destroys it.
HWND CreatePlainWindow(const char16_t* className, WNDPROC procedure)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, className, u"own", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
}
} // namespace

TEST(WindowDoubleStartHelper, HoldsTheClass)
{
    const char* dir = std::getenv(kHelperDirVariable);
    if (dir == nullptr)
        GTEST_SKIP() << "the second process of WindowStart.SecondInstance*";
    // SDL's dummy driver needs no display. It has to be chosen before the first window is created.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::u16string className = DoubleStartClass();
    HWND window = CreatePlainWindow(className.c_str(), DefWindowProcW);
    ASSERT_NE(window, nullptr);
    std::filesystem::path path(dir);
    // Written only once the window exists, so the first process cannot begin its check too early.
    FILE* ready = std::fopen((path / "ready").c_str(), "w");
    ASSERT_NE(ready, nullptr);
    std::fclose(ready);
    // The limit of 60 s ends this process even if the first one dies without writing "done".
    WaitForFile(path / "done", 60000);
    DestroyWindow(window);
    UnregisterClassW(className.c_str(), nullptr);
}

TEST_F(WindowStart, SecondInstanceIsRefused)
{
    HelperProcess helper;
    ASSERT_TRUE(helper.Start());
    SetWindowClassNameW(VuToApi(DoubleStartClass().c_str()));
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(GetLastErrorCode(), VU_ERROR_DOUBLE_START);
    EXPECT_EQ(Window, nullptr);
    EXPECT_EQ(IsLibraryStarted(), 0);
    std::string log = Log();
    EXPECT_NE(log.find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ＶＵライブラリの初期化処理失敗\r\n"), std::string::npos);
}

TEST_F(WindowStart, SecondInstanceStartsWhenAllowed)
{
    HelperProcess helper;
    ASSERT_TRUE(helper.Start());
    SetWindowClassNameW(VuToApi(DoubleStartClass().c_str()));
    SetAllowDoubleStart(1);
    ASSERT_EQ(Start(), 0);
    EXPECT_NE(Log().find("ソフトの二重起動検査... 二重起動されていますが続行します\r\n"), std::string::npos);
}

struct WindowSizeCase
{
    const char* Name;
    double RateX, RateY;  // 0: not set
    int ClientW, ClientH; // 0: not requested
    int WantW, WantH;
};

class WindowModeSize : public WindowFixture, public ::testing::WithParamInterface<WindowSizeCase>
{
};

TEST_P(WindowModeSize, ClientSizeCentredInTheWorkArea)
{
    const WindowSizeCase& c = GetParam();
    PLATFORM_TEST_MONITOR monitor = {};
    monitor.Rect = {0, 0, 1920, 1080};
    // The work area is 40 pixels shorter than the monitor, so centring in the monitor by mistake
    // would put the window 20 pixels too low and fail below.
    monitor.WorkArea = {0, 0, 1920, 1040};
    monitor.Bits = 32;
    monitor.Refresh = 60;
    PlatformUserTestSetMonitors(&monitor, 1);
    if (c.RateX > 0)
        SetExtendRate(c.RateX, c.RateY);
    if (c.ClientW > 0)
        SetWindowClientSize(c.ClientW, c.ClientH);
    ASSERT_EQ(Start(), 0);
    RECT client, window;
    GetClientRect(Window, &client);
    GetWindowRect(Window, &window);
    EXPECT_EQ(client.right, c.WantW);
    EXPECT_EQ(client.bottom, c.WantH);
    EXPECT_EQ(window.left, (1920 - (window.right - window.left)) / 2);
    EXPECT_EQ(window.top, (1040 - (window.bottom - window.top)) / 2);
    // The style table has no WS_VISIBLE; showing the window adds it.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)), g_WindowStyles[0].Style | WS_VISIBLE);
    // The flag for accepting dropped files is masked out, so the comparison holds with or without
    // it.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_EXSTYLE)) & ~WS_EX_ACCEPTFILES,
              g_WindowStyles[0].ExStyle);
    // The client rectangle the input reads is the window's, in screen coordinates.
    int left, top, right, bottom;
    EXPECT_EQ(GetWindowClientRect(&left, &top, &right, &bottom), 0);
    EXPECT_EQ(right - left, c.WantW);
    EXPECT_EQ(bottom - top, c.WantH);
    // A requested client size serves start-up only.
    EXPECT_EQ(g_Window.Settings.ClientSizeRequested, 0);

    std::string log = Log();
    EXPECT_NE(log.find("ウインドウモード起動用のウインドウを作成します\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ウインドウの作成に成功しました\r\n"), std::string::npos);
    EXPECT_NE(log.find("ウインドウを表示します\r\n"), std::string::npos);
    EXPECT_NE(log.find("メモリ総量:"), std::string::npos);
}

// The rates give 640 x 1.5 = 960 and 480 x 2.0 = 960. In the last case they would give 960 x 720,
// but the requested client size wins.
INSTANTIATE_TEST_SUITE_P(Window, WindowModeSize,
                         ::testing::Values(WindowSizeCase{"ScreenSize", 0, 0, 0, 0, 640, 480},
                                           WindowSizeCase{"ExtendRates", 1.5, 2.0, 0, 0, 960, 960},
                                           WindowSizeCase{"RequestedClient", 1.5, 1.5, 800, 500, 800, 500}),
                         [](const ::testing::TestParamInfo<WindowSizeCase>& info)
                         { return std::string(info.param.Name); });

TEST_F(WindowStart, RequestedPositionPlacesTheWindow)
{
    SetWindowPosition(50, 60);
    ASSERT_EQ(Start(), 0);
    RECT window;
    GetWindowRect(Window, &window);
    EXPECT_EQ(window.left, 50);
    EXPECT_EQ(window.top, 60);
}

TEST_F(WindowStart, FullScreenWindowCoversTheMonitorWithoutCursor)
{
    // Both modes have 32 bits, which is what leaves the 16-bit check in the log without a match.
    const PLATFORM_TEST_DISPLAY_MODE modes[] = {{640, 480, 32, 60}, {1920, 1080, 32, 60}};
    PLATFORM_TEST_MONITOR monitor = {};
    monitor.Rect = {0, 0, 1920, 1080};
    monitor.Bits = 32;
    monitor.Refresh = 60;
    monitor.Modes = modes;
    monitor.ModeCount = 2;
    PlatformUserTestSetMonitors(&monitor, 1);
    ChangeWindowMode(0);
    ASSERT_EQ(Start(), 0);
    RECT window;
    GetWindowRect(Window, &window);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & WS_POPUP, WS_POPUP);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_EXSTYLE)) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    // ShowCursor changes a counter and returns the new value, so reading it means changing it.
    // Each probe here is followed by the opposite call, which puts the counter back.
    EXPECT_EQ(ShowCursor(TRUE), 0); // it was hidden (-1)
    ShowCursor(FALSE);
    SetMouseVisible(1);
    EXPECT_EQ(ShowCursor(FALSE), -1); // shown (0) again
    ShowCursor(TRUE);

    std::string log = Log();
    EXPECT_NE(log.find("フルスクリーンモード用のウインドウを作成します\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("カーソルを不可視にしました\r\n"), std::string::npos);
    // Start-up's mode check: 16 bits are not offered, 32 bits are.
    size_t sixteen = log.find("設定されている画面設定 640x480 16bit color\r\n");
    size_t none = log.find("対応している画面モードなし\r\n");
    size_t thirtyTwo = log.find("設定されている画面設定 640x480 32bit color\r\n");
    ASSERT_NE(thirtyTwo, std::string::npos) << log;
    EXPECT_LT(sixteen, none);
    // The one "none" line lies between the two headings and so belongs to 16 bits; finding no
    // second one shows that 32 bits had a match.
    EXPECT_LT(none, thirtyTwo);
    EXPECT_EQ(log.find("対応している画面モードなし", none + 1), std::string::npos);
}

TEST_F(WindowStart, HiddenAndMinimisedStarts)
{
    SetWindowHidden(1);
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(IsWindowVisible(Window));
    EXPECT_EQ(Log().find("ウインドウを表示します"), std::string::npos);
    EXPECT_EQ(g_Window.ImeEnabled, 0);
    EndLibrary();

    // Cleared so that the second start tests the minimised state alone.
    g_Window.Settings.Hidden = 0;
    SetWindowStartMinimized(1);
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(IsIconic(Window));
    EXPECT_EQ(g_Window.ImeEnabled, 1); // a minimised start keeps the input method
}

TEST_F(WindowStart, TitleNamesTheClassWhenNoneIsSet)
{
    std::u16string name = UniqueName("VuTestTitleClass");
    SetWindowClassNameW(VU_W(""));
    SetWindowTitleW(VuToApi(name.c_str()));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(FindWindowW(name.c_str(), nullptr), Window);
    char16_t title[64] = {};
    GetWindowTextW(Window, title, 64);
    EXPECT_EQ(std::u16string(title), name);
    SetWindowTitle("\x83\x5e\x83\x43\x83\x67\x83\x8b"); // Shift-JIS "タイトル"
    GetWindowTextW(Window, title, 64);
    EXPECT_EQ(std::u16string(title), u"タイトル");
}

TEST_F(WindowStart, ClassThatCannotBeRegisteredFailsTheStart)
{
    HWND none = nullptr;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = ClassName.c_str();
    // Takes the class name before the library can, so its own registration fails. No window is
    // made, so the double-start check finds none and the error is the one for window creation.
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(Window, none);
    EXPECT_EQ(GetLastErrorCode(), VU_ERROR_WINDOW_CREATE);
    EXPECT_NE(Log().find("ウインドウの作成に失敗しました\r\n"), std::string::npos);
    // Frees the name again; the second start would otherwise fail for the same reason.
    UnregisterClassW(ClassName.c_str(), nullptr);
    // Everything the failed start brought up went down again: the next one works.
    ASSERT_EQ(Start(), 0);
    EXPECT_NE(Window, none);
}

TEST_F(WindowStart, LoadingThreadsThatCannotStartFailTheStart)
{
    // Makes thread creation fail. The window is made earlier in start-up, so the roll-back has a
    // real window to remove.
    PlatformTestFailPoint("CreateThread", -1);
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(GetLastErrorCode(), VU_ERROR_ASYNC_THREAD);
    EXPECT_EQ(g_Window.Closed, 1);
    EXPECT_FALSE(IsWindow(Window)); // the window made before went with the roll-back
    PlatformTestClearFailPoints();
    ASSERT_EQ(Start(), 0);
    // The failed start left Closed at 1; an answer of 0 shows that this does not carry over to the
    // new window.
    EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(WindowStart, ApplicationsOwnWindowKeepsItsProcedure)
{
    g_OwnProcedureCalls = 0;
    HWND own = CreatePlainWindow(u"VuTestOwnWindow", CountingProcedure);
    ASSERT_NE(own, nullptr);
    SetUserWindow(own, nullptr);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Window, own);
    EXPECT_EQ(FindWindowW(ClassName.c_str(), nullptr), nullptr); // no class, no window of its own
    SendMessageW(own, WM_USER + 1, 0, 0);
    EXPECT_EQ(g_OwnProcedureCalls, 1);
    SetTimer(own, WINDOW_FRONT_SCREEN_TIMER_ID, 32, nullptr);
    PlatformUserTestAdvanceClock(32);
    EXPECT_EQ(PumpMessages(), 0);
    // The library's procedure handles its timer while the probe above still reached the
    // application's, so both run on the same window.
    EXPECT_EQ(g_WindowTestRecord.FrontTimer, 1); // the library's procedure runs as well
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(IsWindow(own));
    // Shut-down must put the original procedure back, since the window outlives the library and
    // would otherwise call into it.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(own, GWLP_WNDPROC)), &CountingProcedure);
    // The application made this window, so the application destroys it.
    DestroyWindow(own);
}

struct ClipboardCase
{
    const char* Name;
    // Includes the terminator, so a capacity of 4 leaves room for 3 units or bytes of text.
    int Capacity; // units (W) or bytes
    bool Wide;
    const char16_t* WantWide;
    const char* WantBytes; // Shift-JIS
};

class WindowClipboard : public WindowFixture, public ::testing::WithParamInterface<ClipboardCase>
{
};

TEST_P(WindowClipboard, CopiesAreBoundedByTheCapacity)
{
    const ClipboardCase& c = GetParam();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(SetClipboardTextW(VU_W("かなabc")), 0);
    if (c.Wide)
    {
        EXPECT_EQ(GetClipboardTextW(nullptr, 0), 6);
        char16_t buffer[16];
        for (char16_t& unit : buffer)
            unit = u'#';
        EXPECT_EQ(GetClipboardTextW(VuToApi(buffer), c.Capacity), 0);
        EXPECT_EQ(std::u16string(buffer), c.WantWide);
        for (int i = c.Capacity; i < 16; i++)
            EXPECT_EQ(buffer[i], u'#') << i;
    }
    else
    {
        EXPECT_EQ(GetClipboardText(nullptr, 0), 8); // 2 x 2 bytes + 3 + terminator
        char buffer[16];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(GetClipboardText(buffer, c.Capacity), 0);
        EXPECT_STREQ(buffer, c.WantBytes);
        for (int i = c.Capacity; i < 16; i++)
            EXPECT_EQ(buffer[i], '#') << i;
    }
}

// With 4 bytes there is room for 3: the first kana takes 2 and the next would need 2 more, so it
// is left out whole rather than split. With 6 bytes there is room for 5, which holds both kana and
// the "a".
INSTANTIATE_TEST_SUITE_P(Window, WindowClipboard,
                         ::testing::Values(ClipboardCase{"WideRoomy", 16, true, u"かなabc", nullptr},
                                           ClipboardCase{"WideCut", 4, true, u"かなa", nullptr},
                                           ClipboardCase{"WideOnlyTerminator", 1, true, u"", nullptr},
                                           ClipboardCase{"BytesRoomy", 16, false, nullptr,
                                                         "\x82\xa9\x82\xc8"
                                                         "abc"},
                                           ClipboardCase{"BytesCutAtCharacter", 4, false, nullptr,
                                                         "\x82\xa9"},
                                           ClipboardCase{"BytesCut", 6, false, nullptr,
                                                         "\x82\xa9\x82\xc8"
                                                         "a"}),
                         [](const ::testing::TestParamInfo<ClipboardCase>& info)
                         { return std::string(info.param.Name); });

TEST_F(WindowStart, EmptyClipboardAnswersMinusOne)
{
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(OpenClipboard(Window));
    EmptyClipboard();
    CloseClipboard();
    char16_t buffer[4];
    EXPECT_EQ(GetClipboardTextW(nullptr, 0), -1);
    EXPECT_EQ(GetClipboardTextW(VuToApi(buffer), 4), -1);
    ASSERT_EQ(SetClipboardText("abc"), 0);
    EXPECT_EQ(GetClipboardTextW(VuToApi(buffer), 0), -1); // a buffer without room
}

TEST_F(WindowStart, DroppedFilesStopAtAThousand)
{
    SetDropFilesEnabled(1);
    ASSERT_EQ(Start(), 0);
    for (int i = 0; i < WINDOW_DROPPED_FILES_MAX + 1; i++)
    {
        std::string path = "/tmp/dropped/" + std::to_string(i) + ".png";
        PlatformUserTestDropFile(Window, path.c_str());
        if (i % 50 == 49)
        {
            ASSERT_EQ(PumpMessages(), 0);
        }
    }
    ASSERT_EQ(PumpMessages(), 0);
    ASSERT_EQ(GetDroppedFileCount(), WINDOW_DROPPED_FILES_MAX);
    int units = GetDroppedFileW(999, nullptr, 0);
    ASSERT_GT(units, 0);
    std::u16string last(static_cast<size_t>(units), u'\0');
    EXPECT_EQ(GetDroppedFileW(999, VuToApi(last.data()), units), 0);
    EXPECT_NE(std::u16string(last.c_str()).find(u"999.png"), std::u16string::npos);
    EXPECT_EQ(GetDroppedFileW(1000, nullptr, 0), -1);
    char small[4];
    EXPECT_EQ(GetDroppedFile(0, small, 4), 0);
    EXPECT_EQ(std::strlen(small), 3u);
    EXPECT_EQ(ClearDroppedFiles(), 0);
    EXPECT_EQ(GetDroppedFileCount(), 0);
}
