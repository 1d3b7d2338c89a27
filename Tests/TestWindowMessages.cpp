// The window procedure and the pump at the message level: every way the window closes, the
// front-screen timer on the fake clock, the inactive wait, the activation ring (order, a full
// ring, a nested pump), Alt+Enter and the maximise box, characters and wheel for input, display
// changes that cannot be survived, full-screen deactivation, and shut-down of an inactive window.

#include "TestWindowFixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
// Drives the library's window with messages and checks what the pump answers and what reaches the
// other subsystems. SendMessageW enters the window procedure at once, PostMessageW queues for a
// later PumpMessages, and the PlatformUserTest calls play the user or the system. The effects are
// read from g_WindowTestRecord, g_Window and the log. PumpMessages answers 0 to go on and -1 at
// the end. Tests that count from zero reset the record after Start, so that nothing from start-up
// is mixed in.
intptr_t CountActivateMessages(void*, unsigned message, uintptr_t, intptr_t, int*)
{
    if (message == WM_ACTIVATE)
        g_WindowTestRecord.MessagesSeen++;
    // The handled flag is left alone, so the activation is still processed as usual and counting
    // does not change what is tested.
    return 0;
}

// Packs x into the low word and y into the high word, as mouse messages carry them: Point(3, 4) is
// 0x00040003.
LPARAM Point(int x, int y)
{
    return MAKELPARAM(x, y);
}

class WindowMessages : public WindowFixture
{
};

struct ClosePath
{
    const char* Name;
    std::function<void(HWND)> Close;
    bool Destroys; // the window procedure destroys the window (else only WM_QUIT is seen)
};

class WindowClosePaths : public WindowFixture, public ::testing::WithParamInterface<ClosePath>
{
};
} // namespace

TEST_P(WindowClosePaths, PumpReportsTheEndForEver)
{
    const ClosePath& path = GetParam();
    ASSERT_EQ(Start(), 0);
    // Takes whatever start-up left in the queue, so that the -1 below comes from the close path
    // alone.
    ASSERT_EQ(PumpMessages(), 0);
    path.Close(Window);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(g_Library.QuitRequested, 1);
    // WM_QUIT ends the pump while the window still exists, so for QuitMessage it is EndLibrary
    // below that has to destroy it.
    EXPECT_EQ(IsWindow(Window) == FALSE, path.Destroys);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_FALSE(IsWindow(Window));

    std::string log = Log();
    size_t closing = log.find("ウインドウを閉じようとしています\r\n");
    size_t destroyed = log.find("ウインドウが破棄されようとしています\r\n");
    size_t ready = log.find("ソフトを終了する準備が整いました\r\n");
    ASSERT_NE(destroyed, std::string::npos) << log;
    EXPECT_LT(destroyed, ready);
    if (path.Destroys)
    {
        // A missing closing line would leave closing at npos, the largest size_t, so this
        // comparison also proves that the line was written.
        EXPECT_LT(closing, destroyed);
    }
    // Shut-down ran to its end after the window had gone.
    EXPECT_NE(log.find("ＣＯＭを終了... 完了\r\n", ready), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowClosePaths,
    ::testing::Values(ClosePath{"CloseButton", [](HWND w) { PlatformUserTestClose(w); }, true},
                      ClosePath{"QuitEventAsFromSigterm", [](HWND) { PlatformUserTestQuit(); }, true},
                      ClosePath{"PostedClose", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, true},
                      // The native window destroyed by another program, the display connection
                      // killed: the library still shuts down as on a close.
                      ClosePath{"NativeWindowDestroyed", [](HWND w) { PlatformUserTestNativeWindowGone(w); },
                                true},
                      ClosePath{"DisplayConnectionLost", [](HWND) { PlatformUserTestDisplayLost(); }, true},
                      ClosePath{"QuitMessage", [](HWND) { PostQuitMessage(0); }, false}),
    [](const ::testing::TestParamInfo<ClosePath>& info) { return std::string(info.param.Name); });

// With this setting a close request is only noted: the pump goes on with 0, and
// GetWindowCloseRequested tells the application about it.
TEST_F(WindowMessages, CloseWithoutDestroyLeavesTheWindowToTheApplication)
{
    SetNoDestroyOnClose(1);
    ASSERT_EQ(Start(), 0);
    PlatformUserTestClose(Window);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_TRUE(IsWindow(Window));
    EXPECT_EQ(GetWindowCloseRequested(), 1);
    // Shut-down destroys it whatever the setting.
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_FALSE(IsWindow(Window));
}

TEST_F(WindowMessages, FrontScreenTimerReachesTheScreen)
{
    ASSERT_EQ(Start(), 0);
    SetTimer(Window, WINDOW_FRONT_SCREEN_TIMER_ID, 32, nullptr);
    SetTimer(Window, 5, 32, nullptr); // any other timer is the platform's default business
    // 31 ms is one short of the period, so nothing is due yet. The steps of 1 and 32 ms then bring
    // the clock to 32 and 64, one tick each.
    PlatformUserTestAdvanceClock(31);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(g_WindowTestRecord.FrontTimer, 0);
    PlatformUserTestAdvanceClock(1);
    ASSERT_EQ(PumpMessages(), 0);
    // Timer 5 has the same period and falls due at the same moment, so a count of 1 also shows
    // that its tick is not passed on.
    EXPECT_EQ(g_WindowTestRecord.FrontTimer, 1);
    PlatformUserTestAdvanceClock(32);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(g_WindowTestRecord.FrontTimer, 2);
}

TEST_F(WindowMessages, InactiveWaitServesTheBackgroundUntilActivated)
{
    ASSERT_EQ(Start(), 0);
    g_WindowTestRecord.Activations.clear();
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0); // outside the pump: handled at once
    EXPECT_EQ(GetWindowActive(), 0);
    EXPECT_EQ(g_WindowTestRecord.Activations, std::vector<int>{0});
    EXPECT_EQ(ActiveWaitNeeded(), 1);

    std::atomic<bool> posted{false};
    std::thread activator(
        [&]
        {
            // 150 ms is about six rounds of 24 ms, so the demand for at least 2 services below
            // leaves room for a slow machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // Set before the message is posted: a pump woken by that message is then sure to find
            // the flag true.
            posted = true;
            PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
        });
    int servicesBefore = g_WindowTestRecord.NetworkService;
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_TRUE(posted); // it did not return before the window was active again
    activator.join();
    EXPECT_EQ(GetWindowActive(), 1);
    EXPECT_EQ(g_WindowTestRecord.Activations, (std::vector<int>{0, 1}));
    // Every 24 ms of waiting serves the background subsystems.
    EXPECT_GE(g_WindowTestRecord.NetworkService - servicesBefore, 2);
}

TEST_F(WindowMessages, AlwaysRunAndOtherThreadsDoNotWait)
{
    ASSERT_EQ(Start(), 0);
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    // Another thread's pump reads its own queue once and leaves.
    std::thread other([] { EXPECT_EQ(PumpMessages(), 0); });
    // The window is still inactive here, so this join would hang if the other thread's pump waited
    // for an activation.
    other.join();

    SetAlwaysRun(1);
    EXPECT_EQ(ActiveWaitNeeded(), 0);
    // Should the pump wait after all, the watchdog ends the wait after 3 s (and the test fails).
    std::atomic<bool> returned{false}, rescued{false};
    std::thread watchdog(
        [&]
        {
            // Looking at the flag every 10 ms lets a passing test finish at once instead of
            // sitting out the limit.
            for (int i = 0; i < 300 && !returned; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned)
            {
                rescued = true;
                PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
            }
        });
    EXPECT_EQ(PumpMessages(), 0);
    returned = true;
    watchdog.join();
    // The flag is raised only by the watchdog, so false means that the pump came back by itself.
    EXPECT_FALSE(rescued);
}

TEST_F(WindowMessages, ActivationChangesWaitForTheEndOfThePumpInOrder)
{
    SetMessageHook(CountActivateMessages);
    ASSERT_EQ(Start(), 0);
    // The hook was already in place during Start and may have counted activations there; the
    // counts below need MessagesSeen to begin at 0.
    g_WindowTestRecord = WINDOW_TEST_RECORD{};
    for (WPARAM state : {WA_INACTIVE, WA_ACTIVE, WA_INACTIVE, WA_CLICKACTIVE})
        PostMessageW(Window, WM_ACTIVATE, state, 0);
    EXPECT_EQ(PumpMessages(), 0);
    // WA_CLICKACTIVE counts as active just like WA_ACTIVE, so the four posted states are recorded
    // as 0, 1, 0, 1.
    EXPECT_EQ(g_WindowTestRecord.Activations, (std::vector<int>{0, 1, 0, 1}));
    // None was handled while messages were still being dispatched.
    EXPECT_EQ(g_WindowTestRecord.MessagesAtChange, (std::vector<int>{4, 4, 4, 4}));
}

TEST_F(WindowMessages, FullActivationRingHandlesTheRestAtOnce)
{
    SetMessageHook(CountActivateMessages);
    ASSERT_EQ(Start(), 0);
    g_WindowTestRecord = WINDOW_TEST_RECORD{};
    // The total is 600, an even number, with inactive at even indexes and active at odd ones.
    const int total = WINDOW_ACTIVATION_RING_SIZE + 88;
    for (int i = 0; i < total; i++)
        PostMessageW(Window, WM_ACTIVATE, i % 2 == 0 ? WA_INACTIVE : WA_ACTIVE, 0);
    EXPECT_EQ(PumpMessages(), 0);
    // Every change is handled: the 88 that found the ring full at once, as each was dispatched,
    // then the 512 of the ring after the last message.
    const std::vector<int>& seen = g_WindowTestRecord.MessagesAtChange;
    ASSERT_EQ(static_cast<int>(seen.size()), total);
    // The first change without room is message 513, so entry 0 is 512 + 1 + 0 = 513 and entry 87
    // is 600.
    for (int i = 0; i < 88; i++)
        EXPECT_EQ(seen[static_cast<size_t>(i)], WINDOW_ACTIVATION_RING_SIZE + 1 + i);
    for (int i = 88; i < total; i++)
        EXPECT_EQ(seen[static_cast<size_t>(i)], total);
    // The ring holds the first 512 messages and is emptied last, so the final state comes from i =
    // 511, an odd index and thus WA_ACTIVE.
    EXPECT_EQ(GetWindowActive(), 1);
}

namespace
{
const UINT kNestedPumpMessage = WM_USER + 7;
// These three start at values the test does not accept, so it also fails if the hook never ran its
// inner pump.
int g_InnerResult = 99;
int g_InPumpAfterInner = -1;
size_t g_ActivationsAfterInner = 99;

// Runs an inner pump on the private message and notes the state straight after it, while the outer
// pump is still dispatching. Other messages pass through untouched.
intptr_t PumpInsideTheProcedure(void*, unsigned message, uintptr_t, intptr_t, int* handled)
{
    if (message != kNestedPumpMessage)
        return 0;
    // As the input method does: message processing from inside the window procedure.
    g_InnerResult = ProcessMessages();
    g_InPumpAfterInner = g_Window.InPumpMessages;
    g_ActivationsAfterInner = g_WindowTestRecord.Activations.size();
    *handled = 1;
    return 0;
}
} // namespace

TEST_F(WindowMessages, NestedPumpLeavesTheRingToTheOutermost)
{
    SetMessageHook(PumpInsideTheProcedure);
    ASSERT_EQ(Start(), 0);
    g_WindowTestRecord = WINDOW_TEST_RECORD{};
    PostMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    // Posted between the two activations, so one change is already waiting in the ring when the
    // inner pump starts and the other is still in the queue.
    PostMessageW(Window, kNestedPumpMessage, 0, 0);
    PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(g_InnerResult, 0);
    // The outer pump is still running, so the inner one must leave this at 1. A 0 here would make
    // later activations look as if they came from outside a pump.
    EXPECT_EQ(g_InPumpAfterInner, 1);
    EXPECT_EQ(g_ActivationsAfterInner, 0u);
    EXPECT_EQ(g_WindowTestRecord.Activations, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_Window.InPumpMessages, 0);
}

TEST_F(WindowMessages, ActivateAppChangesAreNotReported)
{
    ASSERT_EQ(Start(), 0);
    g_WindowTestRecord = WINDOW_TEST_RECORD{};
    // WM_ACTIVATEAPP changes the active state but adds nothing to Activations; that list grows
    // with WM_ACTIVATE alone.
    SendMessageW(Window, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(GetWindowActive(), 0);
    EXPECT_TRUE(g_WindowTestRecord.Activations.empty());
    SendMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(g_WindowTestRecord.Activations, std::vector<int>{1});
    // A minimised window's activation is none.
    SendMessageW(Window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
    EXPECT_EQ(g_WindowTestRecord.Activations, (std::vector<int>{1, 0}));
}

struct ModeSwitchCase
{
    const char* Name;
    int Allowed;
    bool ThroughKeys; // Alt+Enter as SDL delivers it, else WM_SYSCHAR sent directly
};

class WindowModeSwitch : public WindowFixture, public ::testing::WithParamInterface<ModeSwitchCase>
{
};

TEST_P(WindowModeSwitch, AltEnterSwitchesAtTheNextPump)
{
    const ModeSwitchCase& c = GetParam();
    SetModeChangeAllowed(c.Allowed, OnModeChange, nullptr);
    ASSERT_EQ(Start(), 0);
    auto altEnter = [&]
    {
        if (c.ThroughKeys)
        {
            PlatformUserTestKey(Window, 226 /* left Alt */, true, 0x0100 /* KMOD_LALT */);
            PlatformUserTestKey(Window, 40 /* Return */, true, 0x0100);
            PlatformUserTestKey(Window, 40, false, 0x0100);
            // The modifier stays set through Return's own release and goes away with the release
            // of Alt.
            PlatformUserTestKey(Window, 226, false, 0);
        }
        else
        {
            // 13 is the carriage return, and bit 29 of lParam says that Alt is down. The answer is
            // 0 whether or not the switch is allowed.
            EXPECT_EQ(SendMessageW(Window, WM_SYSCHAR, 13, 0x20000000), 0);
        }
    };
    altEnter();
    ASSERT_EQ(PumpMessages(), 0); // takes the keys (the switch waits for a pump of its own)
    ASSERT_EQ(PumpMessages(), 0);
    if (!c.Allowed)
    {
        EXPECT_EQ(GetWindowModeFlag(), 1);
        EXPECT_EQ(g_WindowTestRecord.ModeChanges, 0);
        return;
    }
    EXPECT_EQ(GetWindowModeFlag(), 0);
    // WS_POPUP is the top bit and makes the LONG negative; the cast to DWORD keeps the comparison
    // unsigned.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & WS_POPUP, WS_POPUP);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_EXSTYLE)) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_EQ(g_WindowTestRecord.ModeChanges, 1);
    // The request has been used up, so one more pump must neither switch back nor call
    // OnModeChange again.
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(g_WindowTestRecord.ModeChanges, 1);

    altEnter();
    ASSERT_EQ(PumpMessages(), 0);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(GetWindowModeFlag(), 1);
    // WS_CAPTION consists of two bits, so comparing with the whole mask demands both.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(g_WindowTestRecord.ModeChanges, 2);
    std::string log = Log();
    EXPECT_NE(log.find("ウインドウモードフラグが倒されました\r\n"), std::string::npos);
    EXPECT_NE(log.find("ウインドウスタイルをフルスクリーンモード用に変更します... 完了\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("ウインドウスタイルをウインドウモード用に変更します... 完了\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowModeSwitch,
    ::testing::Values(ModeSwitchCase{"Allowed", 1, false}, ModeSwitchCase{"AllowedKeys", 1, true},
                      ModeSwitchCase{"NotAllowed", 0, false}, ModeSwitchCase{"NotAllowedKeys", 0, true}),
    [](const ::testing::TestParamInfo<ModeSwitchCase>& info) { return std::string(info.param.Name); });

TEST_F(WindowMessages, MaximiseBoxSwitchesToFullScreenWhenAllowed)
{
    SetModeChangeAllowed(1, OnModeChange, nullptr);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & WS_MAXIMIZEBOX, WS_MAXIMIZEBOX);
    // Maximising is turned into a switch to full screen, with the same callback as Alt+Enter, and
    // here a single pump is enough.
    ShowWindow(Window, SW_MAXIMIZE);
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(GetWindowModeFlag(), 0);
    EXPECT_EQ(g_WindowTestRecord.ModeChanges, 1);
}

TEST_F(WindowMessages, CharactersReachTextInputFiltered)
{
    ASSERT_EQ(Start(), 0);
    for (int code : {1, 2, 10, 13, 8, int('a'), 0x3042, 27, 31, 4, 9})
        SendMessageW(Window, WM_CHAR, static_cast<WPARAM>(code), 0);
    // Line feed 10 arrives as carriage return 13, the codes 2, 31 and 4 are dropped, and the rest
    // pass unchanged: eleven sent, eight kept.
    EXPECT_EQ(g_WindowTestRecord.Chars, (std::vector<int>{1, 13, 13, 8, 'a', 0x3042, 27, 9}));
    // An arrow key produces no character, so it travels by WM_KEYDOWN and lands in a list of its
    // own.
    SendMessageW(Window, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(g_WindowTestRecord.ControlKeys, std::vector<int>{VK_LEFT});
}

TEST_F(WindowMessages, MouseButtonsAndWheelAreCollected)
{
    ASSERT_EQ(Start(), 0);
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, Point(3, 4));
    SendMessageW(Window, WM_LBUTTONUP, 0, Point(3, 4));
    SendMessageW(Window, WM_RBUTTONDOWN, MK_RBUTTON, Point(3, 4));
    SendMessageW(Window, WM_MBUTTONUP, 0, Point(3, 4));
    // The tens digit gives the button (1 left, 2 right, 4 middle) and the units digit is 0 for a
    // press and 1 for a release.
    EXPECT_EQ(g_WindowTestRecord.Buttons, (std::vector<int>{10, 11, 20, 41}));

    // The first two add up to 240; the opposite turn discards that sum instead of reducing it to
    // 120.
    for (int delta : {120, 120, -120})
        SendMessageW(Window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
    SendMessageW(Window, WM_MOUSEHWHEEL, MAKEWPARAM(0, 240), 0);
    int vertical = 0, horizontal = 0;
    WindowTakeWheel(&vertical, &horizontal);
    EXPECT_EQ(vertical, -120); // a turn the other way starts again
    EXPECT_EQ(horizontal, 240);
    // Taking the wheel empties the totals, so a turn is reported once.
    WindowTakeWheel(&vertical, &horizontal);
    EXPECT_EQ(vertical, 0);
}

TEST_F(WindowMessages, SizingKeepsTheScreensAspect)
{
    ASSERT_EQ(Start(), 0);
    RECT window;
    GetWindowRect(Window, &window);
    RECT proposed = window;
    // The screen is 640 x 480, so a client width of 960 is a rate of 1.5 and the height has to
    // follow to 720, which is 240 more.
    proposed.right += 320; // client 960 wide
    // The procedure corrects the rectangle in place and answers TRUE. With the right edge dragged,
    // the top left corner must stay.
    EXPECT_EQ(SendMessageW(Window, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&proposed)), TRUE);
    EXPECT_EQ(proposed.left, window.left);
    EXPECT_EQ(proposed.top, window.top);
    EXPECT_EQ((proposed.bottom - proposed.top) - (window.bottom - window.top), 240);
    double x = 0, y = 0;
    GetWindowScaleRate(&x, &y);
    EXPECT_DOUBLE_EQ(x, 1.5);
    EXPECT_DOUBLE_EQ(y, 1.5);
}

TEST_F(WindowMessages, DisplayDepthThatCannotBeSurvivedClosesOnce)
{
    ASSERT_EQ(Start(), 0);
    SendMessageW(Window, WM_DISPLAYCHANGE, 32, 0); // another depth that can be restored: goes on
    EXPECT_EQ(PumpMessages(), 0);
    SendMessageW(Window, WM_DISPLAYCHANGE, 24, 0);
    // The repeat must not be logged a second time, which the search from first + 1 checks.
    SendMessageW(Window, WM_DISPLAYCHANGE, 24, 0);
    EXPECT_EQ(PumpMessages(), -1);
    std::string log = Log();
    const std::string line =
        "復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST_F(WindowMessages, FullScreenDeactivationReleasesTheDisplayAndMinimises)
{
    SetNoGraphics(0); // the display is released only with graphics
    ChangeWindowMode(0);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & WS_POPUP, WS_POPUP);
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(g_WindowTestRecord.ReleaseDisplay, 1);
    EXPECT_TRUE(IsIconic(Window));
    EXPECT_EQ(g_Window.Paused, 1);

    // Posted rather than sent, so the change goes through the pump, which must restore the display
    // and the window before it returns.
    PostMessageW(Window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(g_WindowTestRecord.RestoreDisplay, 1);
    EXPECT_FALSE(IsIconic(Window));
    EXPECT_EQ(GetWindowActive(), 1);
    EXPECT_EQ(g_Window.Paused, 0);
}

TEST_F(WindowMessages, FullScreenWithoutRestoreFunctionEndsWhenDeactivated)
{
    ChangeWindowMode(0);
    ASSERT_EQ(Start(), 0);
    // Tells the library that the display cannot be restored, which turns losing activation in full
    // screen into the end of the program.
    g_WindowTestRecord.CanRestore = 0;
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_NE(Log().find("復元関数が登録されていないため終了します\r\n"), std::string::npos);
}

TEST_F(WindowMessages, ShutDownOfAnInactiveWindowDoesNotBlock)
{
    ASSERT_EQ(Start(), 0);
    SendMessageW(Window, WM_ACTIVATE, WA_INACTIVE, 0);
    ShowWindow(Window, SW_MINIMIZE);
    // Nothing will activate this window again, so shut-down would hang here if it entered the
    // inactive wait.
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_FALSE(IsWindow(Window));
    EXPECT_EQ(IsLibraryStarted(), 0);
}
