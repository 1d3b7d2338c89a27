// VuWindow.cpp - the window layer's state, window start and end, the queries of the start-up
// and shut-down sequences, the switch between window mode and full screen, the foreground push,
// the mouse cursor and the settings the application makes before start-up.
//
// Window start keeps the settings and clears the run state; every later step records what it
// brought up, so that window end (also when a start-up failed half way) takes down exactly that.

#include "VuWindow.h"
#include "VuApiText.h"
#include "VuASyncLoad.h"
#include "VuChar.h"
#include "VuDisplayModes.h"
#include "VuFile.h"
#include "VuGraphics.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuPlatformFunctions.h"
#include "VuSystemInfo.h"

#include <cstring>

// Being a global it starts out zeroed, so the Set functions can fill Settings before WindowStart
// has run. WindowStart keeps that part and gives the other members their start values.
WINDOW_STATE g_Window;

// Settings.StyleType is the index into this table, so the order of the rows is part of the
// interface: moving a row changes what a stored number means. Row 8 is the one that opens
// maximised.
const WINDOW_STYLE g_WindowStyles[WINDOW_STYLE_TYPE_COUNT] = {
    {0x80CA0000u, 0x100u, SW_SHOW}, {0x80080000u, 0x100u, SW_SHOW}, {0x80080000u, 0x0u, SW_SHOW},
    {0x80CA0000u, 0x80u, SW_SHOW},  {0x80080000u, 0x80u, SW_SHOW},  {0x80C80000u, 0x100u, SW_SHOW},
    {0x80CA0000u, 0x100u, SW_SHOW}, {0x80CB0000u, 0x100u, SW_SHOW}, {0x81CB0000u, 0x100u, SW_SHOWMAXIMIZED},
    {0x80CA0000u, 0x100u, SW_SHOW}, {0x80CB0000u, 0x100u, SW_SHOW}, {0x80C00000u, 0x100u, SW_SHOW},
};

namespace
{
// WindowEnd pumps until the posted WM_CLOSE has destroyed the window; a platform that lost the
// message must not hold shut-down for ever.
constexpr int END_PUMP_LIMIT = 2000;
// Rounds of WindowDestroyRemaining. Each round that destroys a window sleeps 100 ms, so 16 rounds
// hold shut-down for about 1.6 seconds at most.
constexpr int DESTROY_REMAINING_LIMIT = 16;

// Both entry points are looked up at run time and may be null, so each use checks the pointer
// first. The WINAPI convention has to stay, or the call through the cast pointer would corrupt the
// stack on 32-bit builds.
typedef BOOL(WINAPI* ENABLE_IME_FUNCTION)(HWND window, BOOL enable);
typedef BOOL(WINAPI* REGISTER_TOUCH_FUNCTION)(HWND window, ULONG flags);

// Remembers whether CreateMainWindow really took a requested client size into account.
// WindowClearRequestedClientSize reads it to drop a used request and keep one that is still
// waiting.
int ClientSizeApplied = 0;

// What the screen reads of the window.
HWND LinkWindow()
{
    return WindowGetDrawWindow();
}
int LinkIsActive()
{
    return WindowIsActive();
}
void LinkWaitWhileInactive()
{
    ActiveWait();
}
int LinkIsWindowMode()
{
    return g_Window.Settings.WindowMode;
}
void LinkExtendRate(double* x, double* y)
{
    WindowExtendRates(x, y);
}
// Either flag is enough. Closed is also set where no window gets destroyed, for example when
// WindowEnd hands the application's own window back.
int LinkIsDestroying()
{
    return g_Window.Destroyed || g_Window.Closed;
}
void LinkEnableFileDrop()
{
    if (g_Window.Settings.DropFilesEnabled && g_Window.Window)
        DragAcceptFiles(g_Window.Window, TRUE);
}
// The initialisers go by position, so their order must match the members of SCREEN_WINDOW_LINK.
// WindowStart hands the table to the screen and WindowEnd withdraws it with null.
const SCREEN_WINDOW_LINK kScreenLink = {LinkWindow,        LinkIsActive,   LinkWaitWhileInactive,
                                        LinkIsWindowMode,  LinkExtendRate, LinkIsDestroying,
                                        LinkEnableFileDrop};

// Copies at most 255 units and terminates the result, cutting longer names off. A null source
// gives an empty name.
void CopyName(char16_t* destination, const char16_t* source)
{
    int i = 0;
    if (source)
        for (; i < WINDOW_NAME_UNITS - 1 && source[i] != 0; i++)
            destination[i] = source[i];
    destination[i] = 0;
}

// ImeEnabled records the requested state even when the platform function or the window is absent.
// WindowEnd relies on it to decide whether the input method must be turned back on.
void EnableIme(int enable)
{
    auto entry = reinterpret_cast<ENABLE_IME_FUNCTION>(g_PlatformFunctions.WINNLSEnableIME);
    if (entry && g_Window.Window)
        entry(g_Window.Window, enable ? TRUE : FALSE);
    g_Window.ImeEnabled = enable;
}

void ReportMemory()
{
    MEMORYSTATUSEX status = {};
    // The platform rejects the call unless the structure's size is filled in first. On failure the
    // log line below prints whatever g_SystemInfo already held.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status))
    {
        g_SystemInfo.PhysicalMemoryTotal = static_cast<int64_t>(status.ullTotalPhys);
        g_SystemInfo.PhysicalMemoryAvailable = static_cast<int64_t>(status.ullAvailPhys);
    }
    LogWriteFormat(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                   static_cast<double>(g_SystemInfo.PhysicalMemoryTotal) / (1024.0 * 1024.0),
                   static_cast<double>(g_SystemInfo.PhysicalMemoryAvailable) / (1024.0 * 1024.0));
}

// Does nothing when the state is already applied. That matters because every ShowCursor call moves
// a counter, and repeated calls would pile up.
void ShowCursorState(int show)
{
    if (show == g_Window.CursorShown)
        return;
    // The platform keeps a display counter: move it across zero, however far it had gone.
    for (int i = 0; i < 64; i++)
    {
        // ShowCursor returns the new counter, and the cursor is visible from 0 upwards. Hiding
        // from a counter of 2 takes three calls, giving 1, 0 and -1; showing from -1 takes one.
        // The bound of 64 ends the loop if the counter does not reach the other side.
        int counter = ShowCursor(show ? TRUE : FALSE);
        if (show ? counter >= 0 : counter < 0)
            break;
    }
    g_Window.CursorShown = show;
}

// Fills in and registers the class for WindowProcedure. The icon is taken from the handle, then
// from the resource id, and falls back to the system's application icon when neither yields one.
int RegisterWindowClass()
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = g_Window.Instance;
    if (s.IconHandle)
        windowClass.hIcon = s.IconHandle;
    else if (s.IconId)
        windowClass.hIcon = LoadIconW(g_Window.Instance, MAKEINTRESOURCEW(s.IconId));
    if (windowClass.hIcon == nullptr)
        windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A null brush keeps the platform from painting the background, which would flicker between
    // two screen images.
    windowClass.hbrBackground = GetStockObject(NULL_BRUSH);
    windowClass.lpszClassName = s.ClassName;
    LogWrite(u"ウインドウクラスを登録します... ");
    if (RegisterClassExW(&windowClass) == 0)
    {
        LogWrite(u"登録に失敗しました\n");
        return -1;
    }
    // WindowUnregisterClass acts only when this is set, so a failed registration is not undone by
    // mistake.
    g_Window.ClassRegistered = 1;
    LogWrite(u"登録に成功しました\n");
    return 0;
}

// Works out the outer size before the position, because WindowPlacementPosition needs the whole
// window to place it. The menu is attached in window mode only; in full screen the window takes
// the plain screen size.
HWND CreateMainWindow()
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    DWORD style, exStyle;
    WindowCurrentStyle(&style, &exStyle);
    int x, y, width, height;
    if (s.WindowMode)
    {
        LogWrite(u"ウインドウモード起動用のウインドウを作成します\n");
        int clientWidth, clientHeight;
        WindowWantedClientSize(&clientWidth, &clientHeight, 0);
        // Set here and not in SetWindowClientSize, so a request made for a full-screen start
        // survives until a window has used it.
        ClientSizeApplied = s.ClientSizeRequested;
        RECT rect = {0, 0, clientWidth, clientHeight};
        // Grows the client rectangle to the outer one, so left and top usually turn negative. If
        // 640 x 480 becomes (-8, -31, 648, 488), the window is 656 x 519 and the frame sizes are
        // 16 and 39.
        AdjustWindowRectEx(&rect, style, s.Menu != nullptr, exStyle);
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
        g_Window.FrameWidth = width - clientWidth;
        g_Window.FrameHeight = height - clientHeight;
    }
    else
    {
        LogWrite(u"フルスクリーンモード用のウインドウを作成します\n");
        WindowScreenSize(&width, &height);
    }
    WindowPlacementPosition(width, height, &x, &y);
    return CreateWindowExW(exStyle, s.ClassName, s.Title, style, x, y, width, height, nullptr,
                           s.WindowMode ? s.Menu : nullptr, g_Window.Instance, nullptr);
}

// Hidden takes precedence over StartMinimized, and both over the show command of the style table.
// In full screen the table is ignored, so a style that opens maximised has no effect there.
void ShowMainWindow()
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    int command;
    if (s.Hidden)
        command = SW_HIDE;
    else if (s.StartMinimized)
        command = SW_MINIMIZE;
    else
    {
        LogWrite(u"ウインドウを表示します\n");
        // A style type outside the table falls back to row 0, so the index below stays in range.
        int type = s.StyleType >= 0 && s.StyleType < WINDOW_STYLE_TYPE_COUNT ? s.StyleType : 0;
        command = s.WindowMode ? g_WindowStyles[type].ShowCommand : SW_SHOW;
    }
    ShowWindow(g_Window.Window, command);
    UpdateWindow(g_Window.Window);
    auto registerTouch = reinterpret_cast<REGISTER_TOUCH_FUNCTION>(g_PlatformFunctions.RegisterTouchWindow);
    if (registerTouch)
        registerTouch(g_Window.Window, 0);
}

// Runs before ShowMainWindow so that the window first appears with its colour key and alpha
// already applied. The two can be combined, and with neither set the window is left untouched.
void ApplyLayeredAttributes()
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    if (!s.LayeredColorKeySet && !s.LayeredAlphaSet)
        return;
    DWORD flags = (s.LayeredColorKeySet ? LWA_COLORKEY : 0u) | (s.LayeredAlphaSet ? LWA_ALPHA : 0u);
    SetLayeredWindowAttributes(g_Window.Window, s.LayeredColorKey, static_cast<BYTE>(s.LayeredAlpha), flags);
}

// Step 7 of window start: the double-start check, the class, the window and its first state.
int StartMainWindow()
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    LogWrite(u"ソフトの二重起動検査... ");
    // The search goes by class name across the whole desktop, so two different programs with the
    // same class name also count as a double start. It has to come before the window is created,
    // or it would find our own.
    if (FindWindowW(s.ClassName, nullptr) != nullptr)
    {
        if (!s.AllowDoubleStart)
        {
            LogWriteError(VU_ERROR_DOUBLE_START, u"二重起動されています、ソフトを終了します\n");
            g_Window.Closed = 1;
            g_Library.QuitRequested = 1;
            return -1;
        }
        LogWrite(u"二重起動されていますが続行します\n");
    }
    else
    {
        LogWrite(u"二重起動はされていませんでした\n");
    }

    if (s.MenuEnabled && s.Menu == nullptr)
        s.Menu = CreateMenu();

    if (!s.TitleSet)
        CopyName(s.Title, WINDOW_DEFAULT_TITLE);

    // Stays set until the window has been shown, because both creating and showing it send
    // messages to the window procedure before this function goes on.
    g_Window.Creating = 1;
    if (s.UserWindow)
    {
        g_Window.Window = s.UserWindowHandle;
        if (g_Window.Window)
        {
            // The old procedure must be read before it is replaced: WindowEnd puts it back, since
            // the window belongs to the application and outlives the library.
            g_Window.PreviousProcedure =
                reinterpret_cast<WNDPROC>(GetWindowLongPtrW(g_Window.Window, GWLP_WNDPROC));
            SetWindowLongPtrW(g_Window.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
        }
    }
    else
    {
        if (RegisterWindowClass() != 0)
        {
            g_Window.Closed = 1;
            g_Library.QuitRequested = 1;
        }
        else
        {
            g_Window.Window = CreateMainWindow();
        }
    }
    // Reached by a failed registration, a failed creation and a missing user window alike.
    // Creating must be cleared here too, as the normal path does it further down.
    if (g_Window.Window == nullptr)
    {
        g_Window.Creating = 0;
        g_Window.Closed = 1;
        g_Library.QuitRequested = 1;
        LogWriteError(VU_ERROR_WINDOW_CREATE, u"ウインドウの作成に失敗しました\n");
        return -1;
    }
    LogWrite(u"ウインドウの作成に成功しました\n");
    ApplyLayeredAttributes();
    if (!s.UserWindow)
        ShowMainWindow();
    g_Window.Creating = 0;

    // Set after creation, so these values replace anything the messages of creation have left in
    // them.
    g_Window.ClosePosted = 0;
    g_Window.Destroyed = 0;
    g_Window.Active = 1;
    if (!s.WindowMode)
    {
        LogWrite(u"カーソルを不可視にしました\n");
        ShowCursorState(0);
    }
    LogWrite(u"ＩＭＥを無効にしました\n");
    // The conditional covers the whole || expression: the input method stays on when the window
    // starts minimised or text input wants it, and is turned off otherwise.
    EnableIme(s.StartMinimized || g_WindowServices.KeepImeEnabled() ? 1 : 0);
    WindowUpdateGeometry();
    // Has the last word on the cursor: it was hidden above for full screen, but an explicit
    // SetMouseVisible(1) shows it again here.
    WindowApplyMouseVisible();
    if (!s.UserWindow && !s.Hidden && !s.StartMinimized)
    {
        BringWindowToTop(g_Window.Window);
        WindowApplyZOrder(g_Window.Window);
    }
    if (s.DropFilesEnabled)
        DragAcceptFiles(g_Window.Window, TRUE);
    return 0;
}

// Pumps until the window procedure has seen WM_DESTROY for the WM_CLOSE posted here.
void CloseMainWindow()
{
    if (g_Window.Window == nullptr || g_Window.Destroyed || !IsWindow(g_Window.Window))
        return;
    // WM_CLOSE may already be on its way, and a second one is not posted.
    if (!g_Window.ClosePosted)
    {
        g_Window.ClosePosted = 1;
        PostMessageW(g_Window.Window, WM_CLOSE, 0, 0);
    }
    for (int i = 0; i < END_PUMP_LIMIT && !g_Window.Destroyed; i++)
        if (ProcessMessages() != 0)
            break;
    // Fallback for when the pump stopped early or hit its limit. The platform lets only the thread
    // that created a window destroy it, so this must run on the window thread.
    if (!g_Window.Destroyed && IsWindow(g_Window.Window))
        DestroyWindow(g_Window.Window);
}
} // namespace

// ==== Lifecycle =================================================================================

int WindowStart()
{
    // The settings are saved on the stack, since the memset wipes the whole structure including
    // them. This works only while WINDOW_STATE holds plain data without constructors.
    WINDOW_SETTINGS kept = g_Window.Settings;
    std::memset(&g_Window, 0, sizeof(g_Window));
    g_Window.Settings = kept;
    // The values for which zero would be wrong. With CursorShown at 0, the first
    // ShowCursorState(0) would return without hiding anything. LayerStarted is set this early so
    // that WindowEnd cleans up even if a step below fails.
    g_Window.InactiveSince = -1;
    g_Window.CursorShown = 1;
    g_Window.LayerStarted = 1;
    ClientSizeApplied = 0;

    g_Window.Instance =
        g_PlatformFunctions.GetModuleHandleW ? g_PlatformFunctions.GetModuleHandleW(nullptr) : nullptr;
    g_Window.ThreadId = GetCurrentThreadId();
    ScreenSetWindowLink(&kScreenLink);
    if (AsyncInit(g_Window.ThreadId) == 0)
        g_Window.AsyncStarted = 1;
    // The file layer starts with the window layer, so the "File" handle type exists in every
    // started library.
    if (FileAccessInit() == 0)
        g_Window.FileLayerStarted = 1;

    WINDOW_SETTINGS& s = g_Window.Settings;
    // The class name comes from the application, else from a non-empty title, else from the
    // default. It is stored in the settings, which are kept, so a later start in the same process
    // finds it set and does not derive it again.
    if (s.ClassName[0] == 0)
        CopyName(s.ClassName, s.TitleSet && s.Title[0] ? s.Title : WINDOW_DEFAULT_CLASS_NAME);

    ReportMemory();
    SelectTimer();
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDCHANGE);

    // Returns without undoing anything: the flags set so far tell WindowEnd what to take down.
    if (!g_Library.NoWindow && StartMainWindow() != 0)
        return -1;

    if (AsyncStartThreads(g_SystemInfo.LogicalProcessors) != 0)
    {
        LogWriteError(VU_ERROR_ASYNC_THREAD, u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        g_Window.Closed = 1;
        g_Library.QuitRequested = 1;
        return -1;
    }
    g_Window.AsyncThreadsStarted = 1;
    return 0;
}

// Safe to follow a start that failed half way, because each step checks the flag or handle of what
// it undoes. LayerStarted is cleared at the end, so a second call takes the early return.
int WindowEnd()
{
    if (!g_Window.LayerStarted)
    {
        // Nothing came up; the pump must still report the end (shut-down pumps until it does).
        g_Window.Closed = 1;
        return 0;
    }
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDCHANGE);
    // Before the input method is turned back on below: deleting the last line editor may turn it
    // off, and the text services must be released while COM is still up.
    g_WindowServices.EndTextInput();
    WINDOW_SETTINGS& s = g_Window.Settings;
    if (g_Library.NoWindow)
    {
        g_Window.Closed = 1;
        g_Library.QuitRequested = 1;
    }
    else
    {
        if (g_Window.Window && !g_Window.ImeEnabled)
            EnableIme(1);
        ShowCursorState(1);
        // The cursor clip belongs to the whole desktop, not to the window, so it has to be lifted
        // before the window goes.
        WindowReleaseCursorClip();
        WindowSetSystemKeyHook(0);
        // The platform destroys a menu together with the window it is attached to. Detaching it
        // first leaves the handle valid, and it is then destroyed here only when MenuEnabled is
        // set.
        if (s.Menu && g_Window.Window && IsWindow(g_Window.Window))
            SetMenu(g_Window.Window, nullptr);
        if (s.Menu && s.MenuEnabled)
        {
            DestroyMenu(s.Menu);
            s.Menu = nullptr;
        }
        if (s.UserWindow)
        {
            if (g_Window.Window && g_Window.PreviousProcedure && IsWindow(g_Window.Window))
                SetWindowLongPtrW(g_Window.Window, GWLP_WNDPROC,
                                  reinterpret_cast<LONG_PTR>(g_Window.PreviousProcedure));
            g_Window.Closed = 1;
            g_Library.QuitRequested = 1;
        }
        else
        {
            CloseMainWindow();
            // The quit message of WM_DESTROY is still queued: left there, it would end the first
            // pump of the next start-up in this process.
            MSG quit;
            if (!s.NoQuitMessage)
                PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
            // Must come after the window is gone, since the platform refuses to unregister a class
            // that still has windows.
            WindowUnregisterClass();
        }
    }
    WindowClearDroppedFiles();
    g_Window.Closed = 1;

    // The threads stop first, while the file layer and the loader they work with are still up.
    if (g_Window.AsyncThreadsStarted)
        AsyncStopThreads(); // serves the loading threads' main-thread requests while they finish
    if (g_Window.FileLayerStarted)
        FileAccessEnd(); // unregisters the "File" handle type
    if (g_Window.AsyncStarted)
        AsyncTerm(); // so that the next start can initialise the loader again
    g_Window.AsyncThreadsStarted = 0;
    g_Window.FileLayerStarted = 0;
    g_Window.AsyncStarted = 0;
    EndTimerPeriod();
    RestoreDesktopDisplayMode();
    ReleaseDisplayInfo();
    ScreenSetWindowLink(nullptr);
    g_Window.LayerStarted = 0;
    g_Window.Ending = 0;
    return 0;
}

// Sets 1, the value for a shut-down that the program began itself, as distinct from
// WINDOW_ENDING_BY_CLOSE.
void WindowSetEnding()
{
    g_Window.Ending = 1;
}

int WindowIsWindowMode()
{
    return g_Window.Settings.WindowMode;
}

void WindowClearClosedFlag()
{
    g_Window.Closed = 0;
}

int WindowIsClosed()
{
    return g_Window.Closed;
}

int WindowIsDestroyed()
{
    return g_Window.Destroyed;
}

int WindowHasUserWindow()
{
    return g_Window.Settings.UserWindow;
}

void WindowForceForeground()
{
    if (g_Window.Window)
        ForceForeground(g_Window.Window, 1);
}

// The position is dropped in every case, but the client size only if CreateMainWindow used it.
// After a full-screen start the requested size is still there.
void WindowClearRequestedClientSize()
{
    if (ClientSizeApplied)
        g_Window.Settings.ClientSizeRequested = 0;
    ClientSizeApplied = 0;
    g_Window.Settings.PositionSet = 0;
}

int WindowUnregisterClass()
{
    if (!g_Window.ClassRegistered)
        return 0;
    // On failure ClassRegistered stays 1, so a later call can try again.
    if (!UnregisterClassW(g_Window.Settings.ClassName, g_Window.Instance))
        return -1; // a window of the class still exists: shut-down destroys it and tries no more
    g_Window.ClassRegistered = 0;
    return 0;
}

int WindowDestroyRemaining()
{
    for (int i = 0; i < DESTROY_REMAINING_LIMIT; i++)
    {
        HWND found = FindWindowW(g_Window.Settings.ClassName, nullptr);
        // The name search can also return a window of another program with the same class, so the
        // loop stops at any window other than our own.
        if (found == nullptr || found != g_Window.Window || !IsWindow(found))
            break;
        DestroyWindow(found);
        Sleep(100);
    }
    g_Window.Window = nullptr;
    return 0;
}

// ==== Mode switch and foreground ================================================================

int ChangeWindowMode(int windowMode)
{
    // Reduced to 0 or 1 so that the comparison with the stored mode works: passing 2 while in
    // window mode counts as no change.
    windowMode = windowMode ? 1 : 0;
    // Before start-up this is a setting: the log is not open yet and nothing is switched.
    bool running = g_Library.Started || g_Library.Starting;
    if (running)
        LogWrite(u"ChangeWindowMode実行 \n");
    WINDOW_SETTINGS& s = g_Window.Settings;
    if (s.WindowMode == windowMode)
        return 0;
    s.WindowMode = windowMode;
    if (running)
        LogWrite(windowMode ? u"ウインドウモードフラグが立てられました\n"
                            : u"ウインドウモードフラグが倒されました\n");
    if (g_Window.Window && s.Menu && !s.UserWindow)
        SetMenu(g_Window.Window, windowMode ? s.Menu : nullptr);
    // Without a window of our own, or before start-up, changing the flag is the whole job;
    // CreateMainWindow reads it later.
    if (g_Window.Window == nullptr || s.UserWindow || !running)
        return 0;
    // Held over both steps, so code reached through their messages can tell that a switch is under
    // way. The style changes first, so that the screen is recreated on a window already in its new
    // form.
    g_Window.ModeSwitching = 1;
    WindowSwitchStyle(windowMode);
    int result = g_WindowServices.RecreateScreen();
    g_Window.ModeSwitching = 0;
    if (windowMode)
        WindowUpdateGeometry();
    else
        g_Window.MenuVisible = 0;
    WindowApplyMouseVisible();
    // A failure is reported, but the new mode is not rolled back: WindowMode keeps the requested
    // value.
    return result < 0 ? -1 : 0;
}

int GetWindowModeFlag()
{
    return g_Window.Settings.WindowMode;
}

void ForceForeground(HWND window, int topmost)
{
    if (window == nullptr)
        return;
    HWND foreground = GetForegroundWindow();
    DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
    // Joining the input queue of the foreground thread lets SetForegroundWindow succeed where the
    // platform would refuse a background program. It is skipped when both threads are the same, as
    // a thread cannot be attached to itself.
    bool attached = foregroundThread != 0 && foregroundThread != ownThread &&
                    AttachThreadInput(foregroundThread, ownThread, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    // For this setting the platform takes the value itself in the pointer argument, not an
    // address, hence the cast. The null pointer above therefore means a timeout of 0.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<LPVOID>(static_cast<uintptr_t>(timeout)), 0);
    // The queues must be separated again, or the two threads would go on sharing focus and
    // keyboard state.
    if (attached)
        AttachThreadInput(foregroundThread, ownThread, FALSE);
    if (topmost)
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

// ==== Mouse cursor ==============================================================================

void WindowApplyMouseVisible()
{
    const WINDOW_SETTINGS& s = g_Window.Settings;
    if (g_Window.Window == nullptr)
        return;
    // An explicit choice wins; otherwise the mode value itself serves as the flag, 1 showing the
    // cursor in a window and 0 hiding it in full screen.
    ShowCursorState(s.MouseVisibleSet ? s.MouseVisible : s.WindowMode);
}

// Confines the cursor only once it is already inside the client area, so a user pointing elsewhere
// is not pulled in. CursorClipped makes repeated calls cheap.
void WindowClipCursorIfWanted()
{
    if (!g_Window.Settings.ClipCursor || !g_Window.Settings.WindowMode || !g_Window.Active ||
        g_Window.Minimized || g_Window.CursorClipped || g_Window.Window == nullptr)
        return;
    POINT point;
    if (!GetCursorPos(&point))
        return;
    const RECT& r = g_Window.ClientRect;
    // Right and bottom are exclusive: with a client area from x 100 to 740, 739 is inside and 740
    // is not.
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
    {
        ClipCursor(&r);
        g_Window.CursorClipped = 1;
    }
}

void WindowReleaseCursorClip()
{
    if (!g_Window.CursorClipped)
        return;
    ClipCursor(nullptr);
    g_Window.CursorClipped = 0;
}

int SetMouseVisible(int flag)
{
    // -1 leaves the stored choice alone and just applies the current state again.
    if (flag != -1)
    {
        g_Window.Settings.MouseVisibleSet = 1;
        g_Window.Settings.MouseVisible = flag ? 1 : 0;
    }
    WindowApplyMouseVisible();
    return 0;
}

int SetClipCursor(int flag)
{
    // Switching it on takes effect at the next WindowClipCursorIfWanted, while switching it off
    // releases the cursor at once.
    g_Window.Settings.ClipCursor = flag ? 1 : 0;
    if (!flag)
        WindowReleaseCursorClip();
    return 0;
}

// ==== Queries ===================================================================================

HWND WindowGetHandle()
{
    return g_Window.Window;
}

HWND WindowGetDrawWindow()
{
    // The child window counts only together with a user window; a stored child without one is
    // ignored.
    if (g_Window.Settings.UserWindow && g_Window.Settings.UserChildWindow)
        return g_Window.Settings.UserChildWindow;
    return g_Window.Window;
}

int WindowIsActive()
{
    return g_Window.Active && !g_Window.Minimized;
}

void* GetMainWindowHandle()
{
    return g_Window.Window;
}

int GetWindowActive()
{
    return WindowIsActive();
}

int GetWindowMinimized()
{
    return g_Window.Minimized;
}

int GetWindowCloseRequested()
{
    return g_Window.Ending == WINDOW_ENDING_BY_CLOSE || g_Window.Closed;
}

// Both accumulators are cleared even when a pointer is null, so a caller that asks for one
// direction discards the other.
void WindowTakeWheel(int* vertical, int* horizontal)
{
    if (vertical)
        *vertical = g_Window.WheelVertical;
    if (horizontal)
        *horizontal = g_Window.WheelHorizontal;
    g_Window.WheelVertical = 0;
    g_Window.WheelHorizontal = 0;
}

// ==== Settings ==================================================================================

int SetWindowStyleType(int type)
{
    if (type < 0 || type >= WINDOW_STYLE_TYPE_COUNT)
        return -1;
    g_Window.Settings.StyleType = type;
    return 0;
}

int SetWindowZOrderType(int type)
{
    if (type < 0 || type > 3)
        return -1;
    g_Window.Settings.ZOrderType = type;
    // In window mode the order applies at once; otherwise it is just stored.
    if (g_Window.Window && g_Window.Settings.WindowMode)
        WindowApplyZOrder(g_Window.Window);
    return 0;
}

int SetWindowNoActivate(int flag)
{
    g_Window.Settings.NoActivate = flag ? 1 : 0;
    return 0;
}

int SetModeChangeAllowed(int flag, VU_WINDOW_CALLBACK callback, void* userData)
{
    g_Window.Settings.ModeChangeAllowed = flag ? 1 : 0;
    g_Window.Settings.ModeChangeCallback = callback;
    g_Window.Settings.ModeChangeUserData = userData;
    return 0;
}

int SetWindowThickFrame(int flag)
{
    g_Window.Settings.ThickFrame = flag ? 1 : 0;
    return 0;
}

int SetAlwaysRun(int flag)
{
    g_Window.Settings.AlwaysRun = flag ? 1 : 0;
    return 0;
}

int SetAllowDoubleStart(int flag)
{
    g_Window.Settings.AllowDoubleStart = flag ? 1 : 0;
    return 0;
}

int SetNoDestroyOnClose(int flag)
{
    g_Window.Settings.NoDestroyOnClose = flag ? 1 : 0;
    return 0;
}

int SetNoQuitMessage(int flag)
{
    g_Window.Settings.NoQuitMessage = flag ? 1 : 0;
    return 0;
}

int SetWindowHidden(int flag)
{
    g_Window.Settings.Hidden = flag ? 1 : 0;
    return 0;
}

int SetWindowStartMinimized(int flag)
{
    g_Window.Settings.StartMinimized = flag ? 1 : 0;
    return 0;
}

int SetWindowClassNameW(const VU_WCHAR* name)
{
    // The class of a running window cannot change.
    if (g_Window.LayerStarted && g_Window.Window)
        return -1;
    CopyName(g_Window.Settings.ClassName, VuFromApi(name));
    return 0;
}

int SetWindowClassName(const char* name)
{
    API_STRING_TO_WIDE(wideName, name);
    if (wideName.Failed())
        return -1;
    return SetWindowClassNameW(VuToApi(wideName.Get()));
}

int SetWindowTitleW(const VU_WCHAR* title)
{
    CopyName(g_Window.Settings.Title, VuFromApi(title));
    g_Window.Settings.TitleSet = 1;
    if (g_Window.Window && !g_Window.Settings.UserWindow)
        SetWindowTextW(g_Window.Window, g_Window.Settings.Title);
    return 0;
}

int SetWindowTitle(const char* title)
{
    API_STRING_TO_WIDE(wideTitle, title);
    if (wideTitle.Failed())
        return -1;
    return SetWindowTitleW(VuToApi(wideTitle.Get()));
}

// Refused while a window is open, because WindowEnd looks at UserWindow to choose between
// restoring the procedure and closing the window. A null window returns to a window created by the
// library.
int SetUserWindow(void* window, void* childWindow)
{
    if (g_Window.LayerStarted && g_Window.Window)
        return -1;
    WINDOW_SETTINGS& s = g_Window.Settings;
    s.UserWindow = window != nullptr;
    s.UserWindowHandle = static_cast<HWND>(window);
    s.UserChildWindow = static_cast<HWND>(childWindow);
    return 0;
}

int SetWindowClientSize(int width, int height)
{
    if (width < 0 || height < 0)
        return -1;
    WINDOW_SETTINGS& s = g_Window.Settings;
    // Both sides must be positive to make a request: 800 x 0 is accepted but withdraws an earlier
    // one. The open window is not resized here.
    s.ClientSizeRequested = width > 0 && height > 0;
    s.ClientWidth = width;
    s.ClientHeight = height;
    return 0;
}

int SetWindowKeepSize(int flag)
{
    g_Window.Settings.KeepSize = flag ? 1 : 0;
    return 0;
}

int SetWindowMinSize(int width, int height)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    // One side of 0 switches the whole limit off: 320 x 0 stores 0, 0, 0. SetWindowMaxSize works
    // the same way.
    s.MinSizeSet = width > 0 && height > 0;
    s.MinWidth = s.MinSizeSet ? width : 0;
    s.MinHeight = s.MinSizeSet ? height : 0;
    return 0;
}

int SetWindowMaxSize(int width, int height)
{
    WINDOW_SETTINGS& s = g_Window.Settings;
    s.MaxSizeSet = width > 0 && height > 0;
    s.MaxWidth = s.MaxSizeSet ? width : 0;
    s.MaxHeight = s.MaxSizeSet ? height : 0;
    return 0;
}

int SetMessageHook(VU_MESSAGE_HOOK hook)
{
    g_Window.Settings.MessageHook = hook;
    return 0;
}

int SetActivateCallback(VU_ACTIVATE_CALLBACK callback, void* userData)
{
    g_Window.Settings.ActivateCallback = callback;
    g_Window.Settings.ActivateUserData = userData;
    return 0;
}

int SetShutdownCallback(VU_WINDOW_CALLBACK callback, void* userData, const VU_WCHAR* apiReason)
{
    const char16_t* reason = VuFromApi(apiReason);
    WINDOW_SETTINGS& s = g_Window.Settings;
    s.ShutdownCallback = callback;
    s.ShutdownUserData = userData;
    int i = 0;
    if (reason)
        for (; i < WINDOW_REASON_UNITS - 1 && reason[i] != 0; i++)
            s.ShutdownReason[i] = reason[i];
    s.ShutdownReason[i] = 0;
    return 0;
}

int SetMenuCallback(VU_MENU_CALLBACK callback, void* userData)
{
    g_Window.Settings.MenuCallback = callback;
    g_Window.Settings.MenuUserData = userData;
    return 0;
}

int SetPauseImage(int graph)
{
    g_Window.Settings.PauseImage = graph;
    return 0;
}

int SetSystemKeySuppression(int flag, const VU_WCHAR* apiHookLibrary, void* data)
{
    const char16_t* hookLibrary = VuFromApi(apiHookLibrary);
    WINDOW_SETTINGS& s = g_Window.Settings;
    if (flag == 0 && s.SuppressSystemKeys)
        WindowSetSystemKeyHook(0);
    s.SuppressSystemKeys = flag ? 1 : 0;
    int i = 0;
    if (hookLibrary)
        for (; i < WINDOW_HOOK_LIBRARY_UNITS - 1 && hookLibrary[i] != 0; i++)
            s.HookLibrary[i] = hookLibrary[i];
    s.HookLibrary[i] = 0;
    s.HookLibraryData = data;
    if (flag && g_Window.Window && WindowIsActive())
        WindowSetSystemKeyHook(1);
    return 0;
}
