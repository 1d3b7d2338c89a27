// The window and message stand-ins: creation and destruction messages, the queue's order,
// close paths, activation (with the restore on focus-in), timers on the fake clock, messages
// across threads, key translation and the key table, mouse, text and drops.

#include "PlatformSdlKeys.h"
#include "PlatformUserTest.h"
#include "Win32.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// SDL's dummy driver, chosen before anything starts SDL video.
const int g_Driver = setenv("SDL_VIDEODRIVER", "dummy", 1);

// One call of the window procedure, kept with the id of the thread it ran on, so that a test can
// tell whether a message sent from another thread was handled by the thread that owns the window.
struct SEEN
{
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
    DWORD Thread;
};

// Procedure appends here in the order of its calls. Tests clear the list just before the step they
// examine, so what they find afterwards belongs to that step. It has no lock, so Procedure must
// run on one thread at a time.
std::vector<SEEN> g_Seen;
// When true, Procedure swallows WM_CLOSE, so a window outlives the request and the test can go on
// looking at it. SetUp puts it back to false.
bool g_KeepOnClose = false;
// Procedure's result for WM_USER + 1. SetUp does not touch it, so a test that sends that message
// sets its own value first.
LRESULT g_Answer = 0;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before anything is decided, so swallowed messages are listed too. It also keeps
    // nested calls in order: the default handling of WM_CLOSE destroys the window and sends
    // WM_DESTROY from inside this call, and WM_CLOSE must already stand ahead of it.
    g_Seen.push_back(SEEN{window, message, wParam, lParam, GetCurrentThreadId()});
    if (message == WM_CLOSE && g_KeepOnClose)
        return 0;
    if (message == WM_USER + 1)
        return g_Answer;
    return DefWindowProcW(window, message, wParam, lParam);
}

class UserMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setenv returned 0 if the dummy driver could be chosen. This also uses the constant whose
        // initialisation makes that call.
        ASSERT_EQ(g_Driver, 0);
        // The reset comes before the registration: a class name can be registered only once, so
        // the class of the test before must be gone or the assertion at the end of SetUp fails.
        PlatformUserTestReset();
        g_Seen.clear();
        g_KeepOnClose = false;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = Procedure;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = u"TestPlatformUserMessages";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
    }
    void TearDown() override { PlatformUserTestReset(); }

    // With the default style the frame takes 3 on each side and the caption 19 more at the top, so
    // the default size leaves a client area of 640 (646 - 6) by 480 (505 - 6 - 19).
    HWND Create(DWORD style = 0x80CA0000u, DWORD exStyle = 0x100u, int x = 10, int y = 20, int w = 646,
                int h = 505)
    {
        HWND window = CreateWindowExW(exStyle, u"TestPlatformUserMessages", u"Title", style, x, y, w, h,
                                      nullptr, nullptr, nullptr, nullptr);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // so cannot stand in a function that returns one. The caller gets the null window and goes
        // on.
        EXPECT_NE(window, nullptr);
        return window;
    }

    // Takes and dispatches everything waiting; returns the messages taken, in order.
    std::vector<MSG> Pump()
    {
        std::vector<MSG> taken;
        MSG message;
        // The loop ends only when nothing is left to take. WM_PAINT stays available until the
        // window is painted, so each message has to be dispatched here, and Procedure has to pass
        // paints on to the default handling, or this would not end.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            taken.push_back(message);
            // PeekMessageW returns true for WM_QUIT as well, unlike GetMessageW, so the loop has
            // to look for it. It is listed among the messages taken but not dispatched, as it
            // belongs to no window.
            if (message.message == WM_QUIT)
                break;
            // Translation comes before dispatch: it queues the character of a key press, which the
            // next turn of the loop then takes directly after the key.
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return taken;
    }

    // Filters g_Seen down to the messages named. The result follows the order of arrival, not that
    // of the argument, and has one entry for each occurrence, so a comparison checks order and
    // number at once. Name a message only once, or it is counted twice.
    static std::vector<UINT> Messages(std::initializer_list<UINT> only)
    {
        std::vector<UINT> list;
        for (const SEEN& seen : g_Seen)
            for (UINT wanted : only)
                if (seen.Message == wanted)
                    list.push_back(seen.Message);
        return list;
    }

    // The first record of the message, or null if there is none. The pointer leads into g_Seen, so
    // it must not be used after the list is cleared or another message has been recorded.
    static const SEEN* Find(UINT message)
    {
        for (const SEEN& seen : g_Seen)
            if (seen.Message == message)
                return &seen;
        return nullptr;
    }
};

TEST_F(UserMessages, CreationShowAndDestructionSendThePlatformSequence)
{
    HWND window = Create();
    // No Pump is needed before this check: these messages are sent straight to the procedure while
    // CreateWindowExW runs, not put in the queue.
    EXPECT_EQ(Messages({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    // The client area is the window less the frame of its style: 3 on each side, 19 of caption.
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    const SEEN* size = Find(WM_SIZE);
    EXPECT_EQ(size->WParam, static_cast<WPARAM>(SIZE_RESTORED));
    EXPECT_EQ(size->LParam, MAKELPARAM(640, 480));
    // The position in WM_MOVE is that of the client area, not of the window: 10 + 3 across and 20
    // + 3 + 19 down.
    EXPECT_EQ(Find(WM_MOVE)->LParam, MAKELPARAM(13, 42));

    g_Seen.clear();
    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // the first showing gives FALSE.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    // The list covers showing and destroying together and is used for both checks, so a focus loss
    // or destruction message that came during the showing would break the first comparison.
    const std::initializer_list<UINT> activation = {WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_NCACTIVATE,
                                                    WM_ACTIVATE,   WM_SETFOCUS,    WM_KILLFOCUS,
                                                    WM_DESTROY,    WM_NCDESTROY};
    EXPECT_EQ(Messages(activation),
              (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(Find(WM_ACTIVATEAPP)->WParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(LOWORD(Find(WM_ACTIVATE)->WParam), WA_ACTIVE);
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE), 0);

    g_Seen.clear();
    EXPECT_TRUE(DestroyWindow(window));
    // The window is deactivated and loses the focus before WM_DESTROY, and WM_NCDESTROY is the
    // last message. After that the handle no longer names a window and nothing is in the
    // foreground.
    EXPECT_EQ(Messages(activation), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP,
                                                       WM_KILLFOCUS, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(LOWORD(Find(WM_ACTIVATE)->WParam), WA_INACTIVE);
    EXPECT_EQ(Find(WM_ACTIVATEAPP)->WParam, static_cast<WPARAM>(FALSE));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(UserMessages, ClassesCompareWithoutCaseAndOutliveNoWindow)
{
    WNDCLASSEXW again{};
    again.cbSize = sizeof(again);
    again.lpfnWndProc = Procedure;
    again.lpszClassName = u"testplatformusermessages";
    // SetUp has registered the same name in mixed case, so the lower-case spelling counts as a
    // duplicate.
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    HWND window = Create();
    EXPECT_FALSE(UnregisterClassW(u"TestPlatformUserMessages", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_EQ(FindWindowW(u"TESTPLATFORMUSERMESSAGES", nullptr), window);
    // A null class name matches any class, so the title alone decides. When both are given both
    // must match, which is why the right class with the title "Other" finds nothing.
    EXPECT_EQ(FindWindowW(nullptr, u"Title"), window);
    EXPECT_EQ(FindWindowW(u"TestPlatformUserMessages", u"Other"), nullptr);
    DestroyWindow(window);
    EXPECT_EQ(FindWindowW(u"TestPlatformUserMessages", nullptr), nullptr);
    // The call refused above succeeds once the last window of the class is destroyed, and from
    // then on the name can no longer be used to create a window.
    EXPECT_TRUE(UnregisterClassW(u"TestPlatformUserMessages", nullptr));
    EXPECT_EQ(CreateWindowExW(0, u"TestPlatformUserMessages", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(UserMessages, CloseButtonPostsCloseAndDefaultHandlingDestroys)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    g_Seen.clear();
    PlatformUserTestClose(window);
    std::vector<MSG> taken = Pump();
    ASSERT_FALSE(taken.empty());
    // The shown window also waits to be painted, but posted messages are handed out before paints,
    // so the close is the first one taken.
    EXPECT_EQ(taken[0].message, WM_CLOSE);
    EXPECT_EQ(Messages({WM_CLOSE, WM_DESTROY}), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(window));
}

// A native window that went away from outside: its window is asked to close once, however often
// the loss is reported, and keeps no SDL window (nothing may be drawn into or asked of it).
TEST_F(UserMessages, NativeWindowGoneAsksForOneClose)
{
    // The default handling would destroy the window at the close. Keeping it lets the test look at
    // a window that is still valid but has lost its SDL window.
    g_KeepOnClose = true;
    HWND window = Create();
    HWND other = Create();
    ShowWindow(window, SW_SHOW);
    // The SDL window must exist at this point, or finding none after the loss would prove nothing.
    ASSERT_NE(PlatformSdlWindowOf(window), nullptr);
    g_Seen.clear();
    PlatformUserTestNativeWindowGone(window);
    PlatformUserTestNativeWindowGone(window);
    Pump();
    ASSERT_EQ(Messages({WM_CLOSE}).size(), 1u);
    EXPECT_EQ(Find(WM_CLOSE)->Window, window);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(PlatformSdlWindowOf(window), nullptr);
    // The loss concerns one window only: the other one keeps its SDL window.
    EXPECT_NE(PlatformSdlWindowOf(other), nullptr);
    // The application's own DestroyWindow still ends it.
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_NE(Find(WM_DESTROY), nullptr);
}

// The display connection broke: every top-level window (not a child) gets one close, and none
// keeps its SDL window.
TEST_F(UserMessages, DisplayLostClosesEveryTopLevelWindowOnce)
{
    g_KeepOnClose = true;
    HWND first = Create();
    HWND second = Create();
    // The child has the same class and so the same procedure. A close sent to it would be recorded
    // and would show up in the list compared below.
    HWND child = CreateWindowExW(0, u"TestPlatformUserMessages", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                 first, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    g_Seen.clear();
    PlatformUserTestDisplayLost();
    PlatformUserTestDisplayLost();
    Pump();
    std::vector<HWND> closed;
    for (const SEEN& seen : g_Seen)
        if (seen.Message == WM_CLOSE)
            closed.push_back(seen.Window);
    // Comparing the whole list checks three things: each top-level window is there, none is there
    // twice in spite of the second report, and the child is missing. The order is that of
    // creation.
    EXPECT_EQ(closed, (std::vector<HWND>{first, second}));
    EXPECT_EQ(PlatformSdlWindowOf(first), nullptr);
    EXPECT_EQ(PlatformSdlWindowOf(second), nullptr);
}

TEST_F(UserMessages, QuitSignalClosesEveryWindowAndQuitEndsGetMessage)
{
    g_KeepOnClose = true; // like an application that destroys its windows itself
    HWND first = Create();
    HWND second = Create();
    PlatformUserTestQuit();
    Pump();
    int closes = 0;
    for (const SEEN& seen : g_Seen)
        if (seen.Message == WM_CLOSE)
        {
            closes++;
            EXPECT_TRUE(seen.Window == first || seen.Window == second);
        }
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(IsWindow(first));

    // This needs a window that survived the closes, which is why g_KeepOnClose is set. The queue
    // is empty after Pump, so only this message and the quit are left to read.
    PostMessageW(first, WM_USER, 7, 0);
    PostQuitMessage(3);
    MSG message;
    // Posted messages come before WM_QUIT, which GetMessageW answers with 0.
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    // The exit code given to PostQuitMessage travels in wParam.
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(UserMessages, FocusInAfterMinimiseRestoresBeforeActivating)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    g_Seen.clear();
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    ASSERT_NE(Find(WM_SIZE), nullptr);
    EXPECT_EQ(Find(WM_SIZE)->WParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    // Minimising also takes the foreground away, so the focus that comes next is a real change and
    // not a repetition.
    EXPECT_EQ(GetForegroundWindow(), nullptr);

    g_Seen.clear();
    PlatformUserTestFocus(window, true);
    Pump();
    // WM_SIZE has to come first: an application told of its activation must find the window
    // already restored, not still iconic.
    EXPECT_EQ(Messages({WM_SIZE, WM_ACTIVATEAPP, WM_ACTIVATE}),
              (std::vector<UINT>{WM_SIZE, WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_EQ(Find(WM_SIZE)->WParam, static_cast<WPARAM>(SIZE_RESTORED));
    EXPECT_EQ(Find(WM_ACTIVATE)->WParam, static_cast<WPARAM>(WA_ACTIVE));
    EXPECT_FALSE(IsIconic(window));

    // Focus the window already has is not news.
    g_Seen.clear();
    PlatformUserTestFocus(window, true);
    Pump();
    EXPECT_TRUE(Messages({WM_SIZE, WM_ACTIVATEAPP, WM_ACTIVATE}).empty());

    PlatformUserTestFocus(window, false);
    Pump();
    // Losing the focus reverses the order of gaining it: the window hears first, then the
    // application.
    EXPECT_EQ(Messages({WM_ACTIVATE, WM_ACTIVATEAPP}), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP}));
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(UserMessages, TimersFireOnTheFakeClockOncePerRead)
{
    // The fake clock is switched on before the timer is set, so the period is counted from the
    // start on the clock that the test moves by hand.
    PlatformUserTestUseFakeClock(true);
    HWND window = Create();
    ASSERT_EQ(SetTimer(window, 0x7FFF, 32, nullptr), 0x7FFFu);
    MSG message;
    // One short of the period of 32, so nothing is due yet. The single step that follows makes it
    // exactly 32, and the timer is due at that point, not after it.
    PlatformUserTestAdvanceClock(31);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    PlatformUserTestAdvanceClock(1);
    // Looking without taking leaves the timer due.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.wParam, 0x7FFFu);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));

    // Missed periods give one message, and posted messages go first.
    PlatformUserTestAdvanceClock(500);
    PostMessageW(window, WM_USER, 0, 0);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));

    // Setting it again restarts the period.
    PlatformUserTestAdvanceClock(20);
    SetTimer(window, 0x7FFF, 32, nullptr);
    PlatformUserTestAdvanceClock(20);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(KillTimer(window, 0x7FFF));
    EXPECT_FALSE(KillTimer(window, 0x7FFF));
    PlatformUserTestAdvanceClock(1000);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

// These timers have no window, so their calls do not go through Procedure and need a list of their
// own.
std::vector<UINT_PTR> g_TimerCalls;
void CALLBACK TimerProcedure(HWND, UINT message, UINT_PTR id, DWORD)
{
    if (message == WM_TIMER)
        g_TimerCalls.push_back(id);
}

TEST_F(UserMessages, TimerProceduresRunFromDispatchOnTheSettingThread)
{
    PlatformUserTestUseFakeClock(true);
    g_TimerCalls.clear();
    // Without a window the id passed in is not used: SetTimer picks one and returns it, and
    // KillTimer below needs that value.
    UINT_PTR id = SetTimer(nullptr, 0, 10, TimerProcedure);
    ASSERT_NE(id, 0u);
    // A timer another thread set never fires here.
    std::thread([] { SetTimer(nullptr, 0, 10, TimerProcedure); }).join();
    PlatformUserTestAdvanceClock(10);
    std::vector<MSG> taken = Pump();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].hwnd, nullptr);
    EXPECT_EQ(g_TimerCalls, (std::vector<UINT_PTR>{id}));

    // A WM_TIMER whose procedure is not a live timer's is not called.
    MSG forged{nullptr, WM_TIMER, 12345, reinterpret_cast<LPARAM>(&TimerProcedure), 0, {}};
    DispatchMessageW(&forged);
    EXPECT_EQ(g_TimerCalls.size(), 1u);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(UserMessages, OtherThreadsPostIntoTheQueueAndSendThroughIt)
{
    HWND window = Create();
    const DWORD self = GetCurrentThreadId();
    // The value must not be zero, since the waiting loop below takes a zero in `sent` to mean that
    // no answer has come yet.
    g_Answer = 77;
    std::atomic<LRESULT> sent{0};
    std::thread other(
        [&]
        {
            PostMessageW(window, WM_USER, 1, 2);
            // SendMessageW blocks the other thread until the window's thread has run the
            // procedure, so this thread must keep visiting its queue before it joins. Joining
            // first would leave each waiting for the other.
            sent = SendMessageW(window, WM_USER + 1, 0, 0);
        });
    MSG message;
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
    // The sent message runs on this thread while it waits in the queue.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent == 0 && std::chrono::steady_clock::now() < until)
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    other.join();
    EXPECT_EQ(sent, 77);
    const SEEN* seen = Find(WM_USER + 1);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->Thread, self);
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234560)), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// One key press and what must come of it. Name also becomes part of the test's name, so it has to
// be unique and made of letters and digits only.
struct KEY_CASE
{
    const char* Name;
    std::vector<int> Held; // SDL scancodes pressed first, in order
    int Key;
    UINT KeyMessage;
    UINT CharMessage; // 0: no character
    WPARAM Character;
};

// Adds the key cases to the fixture above. Its SetUp and TearDown run around each case, so no key
// is still held from the case before.
class UserKeys : public UserMessages, public ::testing::WithParamInterface<KEY_CASE>
{
};

// Builds SDL's modifier bits from the keys held. Only left Ctrl, left Alt and left Shift are known
// here; another key in Held adds no bit, so a case that holds one needs a new branch.
int ModifiersOf(const std::vector<int>& held)
{
    int mods = 0;
    for (int key : held)
    {
        if (key == SDL_SCANCODE_LCTRL)
            mods |= KMOD_LCTRL;
        if (key == SDL_SCANCODE_LALT)
            mods |= KMOD_LALT;
        if (key == SDL_SCANCODE_LSHIFT)
            mods |= KMOD_LSHIFT;
    }
    return mods;
}

TEST_P(UserKeys, TranslateMessageMakesTheCharactersSdlGivesNoTextFor)
{
    const KEY_CASE& c = GetParam();
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    std::vector<int> down;
    for (int key : c.Held)
    {
        // The key is added before the event is made, so the press of a modifier already reports
        // that modifier as down.
        down.push_back(key);
        PlatformUserTestKey(window, key, true, ModifiersOf(down));
    }
    Pump(); // paints and the modifiers
    g_Seen.clear();
    PlatformUserTestKey(window, c.Key, true, ModifiersOf(down));
    Pump();
    ASSERT_FALSE(g_Seen.empty()) << c.Name;
    const SEEN& key = g_Seen[0];
    EXPECT_EQ(key.Message, c.KeyMessage) << c.Name;
    EXPECT_EQ(key.WParam, static_cast<WPARAM>(PlatformSdlScancodeToVirtualKey(c.Key)));
    // Bits 16 to 23 of lParam hold the scan code.
    EXPECT_EQ((key.LParam >> 16) & 0xFF, PlatformSdlScancodeToScanCode(c.Key, nullptr));
    // Bit 29 says that Alt is down. Alt+Enter and F10 both arrive as WM_SYSKEYDOWN, but F10 does
    // so with nothing held, so the bit is set for the first and clear for the second.
    EXPECT_EQ((key.LParam >> 29) & 1, c.KeyMessage == WM_SYSKEYDOWN && !c.Held.empty() ? 1 : 0) << c.Name;
    if (c.CharMessage == 0)
    {
        EXPECT_EQ(Find(WM_CHAR), nullptr) << c.Name;
        EXPECT_EQ(Find(WM_SYSCHAR), nullptr) << c.Name;
        return;
    }
    // The character follows its key at once.
    ASSERT_GE(g_Seen.size(), 2u) << c.Name;
    EXPECT_EQ(g_Seen[1].Message, c.CharMessage) << c.Name;
    EXPECT_EQ(g_Seen[1].WParam, c.Character) << c.Name;
}

// Ctrl with a letter gives the letter's place in the alphabet, 1 for A and 26 for Z, and Ctrl
// changes Enter from 13 to 10. Plain and shifted letters expect no character here, because theirs
// arrives as SDL text; making one from the key as well would type it twice.
INSTANTIATE_TEST_SUITE_P(
    Keys, UserKeys,
    ::testing::Values(
        KEY_CASE{"Enter", {}, SDL_SCANCODE_RETURN, WM_KEYDOWN, WM_CHAR, 13},
        KEY_CASE{"CtrlEnter", {SDL_SCANCODE_LCTRL}, SDL_SCANCODE_RETURN, WM_KEYDOWN, WM_CHAR, 10},
        KEY_CASE{"Backspace", {}, SDL_SCANCODE_BACKSPACE, WM_KEYDOWN, WM_CHAR, 8},
        KEY_CASE{"Tab", {}, SDL_SCANCODE_TAB, WM_KEYDOWN, WM_CHAR, 9},
        KEY_CASE{"Escape", {}, SDL_SCANCODE_ESCAPE, WM_KEYDOWN, WM_CHAR, 27},
        KEY_CASE{"CtrlA", {SDL_SCANCODE_LCTRL}, SDL_SCANCODE_A, WM_KEYDOWN, WM_CHAR, 1},
        KEY_CASE{"CtrlZ", {SDL_SCANCODE_LCTRL}, SDL_SCANCODE_Z, WM_KEYDOWN, WM_CHAR, 26},
        KEY_CASE{"AltEnter", {SDL_SCANCODE_LALT}, SDL_SCANCODE_RETURN, WM_SYSKEYDOWN, WM_SYSCHAR, 13},
        KEY_CASE{"LetterHasTextOfItsOwn", {}, SDL_SCANCODE_A, WM_KEYDOWN, 0, 0},
        KEY_CASE{"ShiftLetter", {SDL_SCANCODE_LSHIFT}, SDL_SCANCODE_B, WM_KEYDOWN, 0, 0},
        KEY_CASE{"F10IsASystemKey", {}, SDL_SCANCODE_F10, WM_SYSKEYDOWN, 0, 0}),
    [](const ::testing::TestParamInfo<KEY_CASE>& info) { return info.param.Name; });

TEST_F(UserMessages, KeyTableMovesAsKeyMessagesLeaveTheQueue)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    PlatformUserTestKey(window, SDL_SCANCODE_RSHIFT, true, KMOD_RSHIFT);
    MSG message;
    // Looking at the message without removing it must leave the key table alone, so that
    // GetKeyState agrees with the messages the program has taken so far.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYDOWN));
    // The message names the general Shift key only. Which side it was can be read from the key
    // table, where VK_SHIFT and VK_RSHIFT are both down.
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(VK_SHIFT));
    EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_NE(GetKeyState(VK_RSHIFT) & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_LSHIFT) & 0x8000, 0);
    PlatformUserTestKey(window, SDL_SCANCODE_RSHIFT, false, 0);
    Pump();
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);

    // Caps Lock toggles on each press.
    BYTE keys[256];
    PlatformUserTestKey(window, SDL_SCANCODE_CAPSLOCK, true, 0);
    PlatformUserTestKey(window, SDL_SCANCODE_CAPSLOCK, false, 0);
    Pump();
    ASSERT_TRUE(GetKeyboardState(keys));
    // The low bit is the toggle, on after one press. The high bit is clear because the key has
    // been released again.
    EXPECT_EQ(keys[VK_CAPITAL], 0x01);
    // The key up message says the key was down before (bit 30) and goes up (bit 31).
    PlatformUserTestKey(window, SDL_SCANCODE_A, false, 0);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYUP));
    EXPECT_EQ(static_cast<uint32_t>(message.lParam) >> 30, 3u);
}

TEST_F(UserMessages, TextArrivesAsUtf16Characters)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    g_Seen.clear();
    PlatformUserTestText(window, "a\xE3\x81\x82\xF0\x9F\x98\x80");
    Pump();
    std::vector<WPARAM> characters;
    for (const SEEN& seen : g_Seen)
        if (seen.Message == WM_CHAR)
            characters.push_back(seen.WParam);
    // The three-byte sequence becomes the single unit 0x3042. The four-byte one is U+1F600, beyond
    // 16 bits, so it arrives as two WM_CHAR messages: 0x1F600 - 0x10000 = 0xF600, whose upper ten
    // bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ(characters, (std::vector<WPARAM>{u'a', 0x3042, 0xD83D, 0xDE00}));
}

TEST_F(UserMessages, MouseMessagesCarryClientPointsAndWheelDeltas)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    // Takes the paint and whatever else the showing left, so that the list of messages taken below
    // holds mouse messages only.
    Pump();
    g_Seen.clear();
    PlatformUserTestMouseMove(window, 5, 6);
    PlatformUserTestMouseMove(window, 7, 8);
    PlatformUserTestMouseButton(window, SDL_BUTTON_LEFT, true, 100, 200);
    PlatformUserTestMouseWheel(window, 0, -2);
    std::vector<MSG> taken = Pump();
    std::vector<UINT> order;
    for (const MSG& m : taken)
        order.push_back(m.message);
    // The two moves were merged into the last one.
    EXPECT_EQ(order, (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEWHEEL}));
    EXPECT_EQ(taken[0].lParam, MAKELPARAM(7, 8));
    EXPECT_EQ(taken[1].lParam, MAKELPARAM(100, 200));
    EXPECT_NE(taken[1].wParam & MK_LBUTTON, 0u);
    // One wheel step is 120, so two steps down make -240.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(taken[2].wParam), -240);
    // Wheel positions are screen points: the client origin is (13, 42).
    EXPECT_EQ(taken[2].lParam, MAKELPARAM(113, 242));
    EXPECT_NE(GetKeyState(VK_LBUTTON) & 0x8000, 0);
    // The cursor was set for the client area before each message.
    EXPECT_NE(Find(WM_SETCURSOR), nullptr);
    EXPECT_EQ(LOWORD(Find(WM_SETCURSOR)->LParam), HTCLIENT);
}

TEST_F(UserMessages, AButtonPressedInsideGoesUpWhenReleasedOutside)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    RECT client{};
    GetClientRect(window, &client);
    PlatformUserTestMouseButton(window, SDL_BUTTON_LEFT, true, 10, 10);
    Pump();
    ASSERT_NE(GetKeyState(VK_LBUTTON) & 0x8000, 0);
    g_Seen.clear();
    // Dragged off the window before the release: the release still reaches the client.
    PlatformUserTestMouseButton(window, SDL_BUTTON_LEFT, false, client.right + 50, -20);
    Pump();
    EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0);
    ASSERT_NE(Find(WM_LBUTTONUP), nullptr);
    // A release outside without a press of ours stays a frame matter.
    g_Seen.clear();
    PlatformUserTestMouseButton(window, SDL_BUTTON_RIGHT, false, client.right + 50, -20);
    Pump();
    EXPECT_EQ(Find(WM_RBUTTONUP), nullptr);
}

TEST_F(UserMessages, DroppedFilesReachWindowsThatAcceptThem)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    // The window has not called DragAcceptFiles yet, so the drop must not reach it.
    PlatformUserTestDropFile(window, "/tmp/refused.txt");
    Pump();
    EXPECT_EQ(Find(WM_DROPFILES), nullptr);

    DragAcceptFiles(window, TRUE);
    PlatformUserTestDropFile(window, "/tmp/a b.txt");
    Pump();
    const SEEN* drop = Find(WM_DROPFILES);
    ASSERT_NE(drop, nullptr);
    HDROP files = reinterpret_cast<HDROP>(drop->WParam);
    // The index 0xFFFFFFFF asks for the number of files. With a null buffer, as below, the call
    // returns the length of a name without its terminator.
    EXPECT_EQ(DragQueryFileW(files, 0xFFFFFFFFu, nullptr, 0), 1u);
    const std::u16string expected = u"Z:\\tmp\\a b.txt";
    EXPECT_EQ(DragQueryFileW(files, 0, nullptr, 0), expected.size());
    char16_t buffer[64];
    ASSERT_EQ(DragQueryFileW(files, 0, buffer, 64), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    // A small buffer gets what fits and its terminator.
    char16_t small[5];
    // Five units hold four characters and the terminator, and the return value counts only the
    // characters copied.
    EXPECT_EQ(DragQueryFileW(files, 0, small, 5), 4u);
    EXPECT_EQ(std::u16string(small), u"Z:\\t");
    EXPECT_EQ(DragQueryFileW(files, 1, buffer, 64), 0u);
    // The receiver of WM_DROPFILES has to release the handle. Afterwards it no longer leads to any
    // files, so the count is 0.
    DragFinish(files);
    EXPECT_EQ(DragQueryFileW(files, 0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST_F(UserMessages, PlacementSendsOnlyWhatChanged)
{
    HWND window = Create();
    g_Seen.clear();
    // Position and size are those the window already has. The pair around the change is sent all
    // the same, but neither WM_MOVE nor WM_SIZE follows.
    SetWindowPos(window, nullptr, 10, 20, 646, 505, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(Messages({WM_MOVE, WM_SIZE}).empty());
    EXPECT_EQ(Messages({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
    g_Seen.clear();
    MoveWindow(window, 30, 40, 646, 505, TRUE);
    EXPECT_EQ(Messages({WM_MOVE, WM_SIZE}), (std::vector<UINT>{WM_MOVE}));
    // Again the client origin: 30 + 3 and 40 + 22.
    EXPECT_EQ(Find(WM_MOVE)->LParam, MAKELPARAM(33, 62));

    // A new style takes effect with SWP_FRAMECHANGED: the popup has no frame, so the client
    // area is the whole window.
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    RECT client;
    GetClientRect(window, &client);
    // The style is stored but the frame is not worked out again yet, so the client area still has
    // its old width.
    EXPECT_EQ(client.right, 640);
    g_Seen.clear();
    // SWP_NOMOVE and SWP_NOSIZE make the four zeros count for nothing. The window keeps its place
    // and size while the client area grows from 640 by 480 to the full 646 by 505, which is why
    // WM_SIZE is sent.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 646);
    EXPECT_EQ(client.bottom, 505);
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST), 0);
    ASSERT_NE(Find(WM_SIZE), nullptr);
    EXPECT_EQ(Find(WM_SIZE)->LParam, MAKELPARAM(646, 505));
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, 30);
    EXPECT_EQ(origin.y, 40);
    // Pointers do not fit the 32-bit window longs on this host.
    EXPECT_EQ(GetWindowLongW(window, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Procedure));
}

TEST_F(UserMessages, AdjustWindowRectExAddsTheFrameOfTheStyle)
{
    // The rectangles are a client area of 640 by 480 grown by its frame. The first has 3 on each
    // side and 19 of caption, so its top is -22; a thick frame makes the 3 a 4, and a menu adds
    // another 19 at the top, giving -41.
    struct FRAME_CASE
    {
        DWORD Style, ExStyle;
        BOOL Menu;
        RECT Expected;
    } cases[] = {
        {0x80CA0000u, 0x100u, FALSE, {-3, -22, 643, 483}},
        {0x80CA0000u | WS_THICKFRAME, 0x100u, FALSE, {-4, -23, 644, 484}},
        {0x80CA0000u, 0x100u, TRUE, {-3, -41, 643, 483}},
        {WS_POPUP, WS_EX_TOPMOST, FALSE, {0, 0, 640, 480}},
        {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, FALSE, {-3, -3, 643, 483}},
    };
    for (const FRAME_CASE& c : cases)
    {
        // The call changes the rectangle in place, so each case starts with a new one.
        RECT rect{0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, c.Style, c.Menu, c.ExStyle));
        EXPECT_EQ(rect.left, c.Expected.left) << std::hex << c.Style;
        EXPECT_EQ(rect.top, c.Expected.top) << std::hex << c.Style;
        EXPECT_EQ(rect.right, c.Expected.right) << std::hex << c.Style;
        EXPECT_EQ(rect.bottom, c.Expected.bottom) << std::hex << c.Style;
    }
}

TEST_F(UserMessages, PaintIsAskedForUntilTheWindowIsValidated)
{
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    // WM_PAINT is not taken out by reading it, only by painting.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    // The dispatch reaches DefWindowProcW through Procedure, and that validates the window.
    // Without it the next check would find WM_PAINT again.
    DispatchMessageW(&message); // the default handling paints
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
    InvalidateRect(window, nullptr, TRUE);
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(UserMessages, ClipboardRoundTripsUtf16ThroughSdl)
{
    HWND window = Create();
    const std::u16string text = u"日本語 text 😀";
    ASSERT_TRUE(OpenClipboard(window));
    ASSERT_TRUE(EmptyClipboard());
    // The size is in bytes and includes the terminating zero, which the reader relies on to find
    // the end of the text.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(char16_t));
    std::copy_n(text.c_str(), text.size() + 1, static_cast<char16_t*>(GlobalLock(block)));
    GlobalUnlock(block);
    // After success the clipboard owns the block, so the test does not free it.
    ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    ASSERT_TRUE(CloseClipboard());

    // Another thread cannot open it while this one has it open.
    ASSERT_TRUE(OpenClipboard(window));
    // Starts as true so that the check fails unless the thread really ran and was refused.
    bool otherOpened = true;
    std::thread([&] { otherOpened = OpenClipboard(nullptr) != FALSE; }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // The handle still belongs to the clipboard: it is read before CloseClipboard and not freed.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(data))), text);
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

    // SDL's clipboard can be asked only while its video runs. The text must be there in UTF-8, and
    // the copy SDL returns is the caller's to free.
    if (PlatformSdlVideoIsUp())
    {
        char* utf8 = SDL_GetClipboardText();
        EXPECT_STREQ(utf8, "日本語 text 😀");
        SDL_free(utf8);
    }
}

TEST_F(UserMessages, CursorCounterAndSystemParameters)
{
    // ShowCursor returns the counter after the change, so hiding twice gives -1 and -2, and one
    // showing only brings it back to -1.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);

    // The work area is 40 lower than the monitor, so the checks can tell SPI_GETWORKAREA (984)
    // from the full monitor.
    PLATFORM_TEST_MONITOR monitor{{0, 0, 1280, 1024}, {0, 0, 1280, 984}, 32, 60, nullptr, 0};
    PlatformUserTestSetMonitors(&monitor, 1);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 984);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    DWORD timeout = 0;
    // When setting, the pointer argument itself carries the value; when getting, it is the address
    // the value is written to.
    ASSERT_TRUE(
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<LPVOID>(uintptr_t{0}), 0));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 0u);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));
}
} // namespace
